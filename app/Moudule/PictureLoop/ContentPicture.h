#pragma once

#include <QLabel>
#include <QString>

class QVImageLoader;

// The picture of a content tile. A name containing "default" is a resource picture; any other non-empty
// text is a remote address loaded through the image loader (a picture that fails leaves the view empty).
// The picture covers the view, cut evenly where its shape differs.
class ContentPicture : public QLabel
{
    Q_OBJECT
public:
    enum class Source { None, Resource, Remote };

    explicit ContentPicture(QWidget *parent = nullptr);

    // Which kind of picture a text names.
    static Source sourceOf(const QString &pic);

    // Shows the resource picture of that name.
    void showResource(const QString &name);
    // Starts loading the remote picture; an earlier load still running is forgotten.
    void showRemote(QVImageLoader &loader, const QString &address);

    // What the view was last told to show ("" while nothing) and whether a picture is on it now.
    QString shownName() const { return m_name; }
    bool hasPicture() const { return !m_picture.isNull(); }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void setPicture(const QPixmap &picture);
    // Puts the pixmap on the label; the view is opaque while an opaque pixmap covers it.
    void setShown(const QPixmap &shown);

    QString m_name;
    QPixmap m_picture;
    QObject *m_load = nullptr;
};

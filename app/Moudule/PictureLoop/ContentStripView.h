#pragma once

#include <QLabel>
#include <QList>
#include <QSize>
#include <QWidget>

#include "Moudule/PictureLoop/ContentContext.h"
#include "Moudule/PictureLoop/QVCycleScrllModel.h"

class ContentPicture;

// One tile of a news or video strip: the picture with the entry's text under it, framed by the title
// field (which shows no text).
class ContentStripItem : public QWidget
{
    Q_OBJECT
public:
    ContentStripItem(const ContentContext &context, QSize size, QWidget *parent = nullptr);

    // An entry without a picture leaves the tile as it was; a resource picture shows its text or none; a
    // remote picture shows the text when there is one.
    void setModel(const QVVideoModel &model);
    const QVVideoModel &model() const { return m_model; }

    QLabel *titleField() const { return m_titleField; }
    ContentPicture *csImage() const { return m_image; }
    QLabel *csDescription() const { return m_description; }
    // The whole text of the description (the label shows it elided when it is too long).
    QString descriptionText() const { return m_descriptionText; }

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void setDescription(const QString &text);

    ContentContext m_context;
    QVVideoModel m_model;
    QLabel *m_titleField;
    ContentPicture *m_image;
    QLabel *m_description;
    QString m_descriptionText;
};

// A strip of content tiles laid out in rows from left to right without scrolling: what falls below the
// strip's frame is cut off (tiles are made for the rows in the frame and one more, however long the list). The news and video strips differ only in their numbers.
class ContentStripView : public QWidget
{
    Q_OBJECT
public:
    struct Layout
    {
        QSize frame;      // the collection view
        QSize item;
        int top, left, bottom, right; // section insets
        int spacing;                  // between rows and between tiles
    };

    ContentStripView(const ContentContext &context, const Layout &layout, QWidget *parent = nullptr);

    // Replaces the entries. failed: the reply held no list; the strip is then empty and dataError() says so.
    void setDataSource(const QList<QVVideoModel> &entries, bool failed = false);
    void setErrorDataSource(const QList<QVVideoModel> &entries) { setDataSource(entries, false); }
    const QList<QVVideoModel> &content() const { return m_content; }
    bool dataError() const { return m_dataError; }

    QList<ContentStripItem *> items() const { return m_items; }
    // Where the tile at an index lies in the strip.
    QPoint itemOrigin(int index) const;
    // Tiles in one row.
    int columns() const;
    // Acts as a click on the entry at that index (out of range does nothing).
    void selectItem(int index);

private:
    ContentContext m_context;
    Layout m_layout;
    bool m_dataError = false;
    QList<QVVideoModel> m_content;
    QList<ContentStripItem *> m_items;
};

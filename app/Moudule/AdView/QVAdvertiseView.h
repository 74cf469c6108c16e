#pragma once

#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>

#include "Moudule/PictureLoop/ContentContext.h"

class ContentPicture;

// The start-up advert: a dark veil over the whole host view with the advert's picture (740 x 440) in the
// middle and a close button under it. A click on the picture opens the advert's link and closes the
// advert; the close button only closes it; clicks on the veil reach nothing. The advert follows the
// host's size and deletes itself when closed.
class QVAdvertiseView : public QWidget
{
    Q_OBJECT
public:
    // Covers the host (a child of it, on top of its other children).
    QVAdvertiseView(QWidget *host, const ContentContext &context);

    // Asks for the channel's adverts and, when the first one has a ".png" picture, lays its advert over
    // the host. Nothing shows (and nothing is said) on any failure or when the host has gone meanwhile.
    // shown, when given, hears the advert that was laid over the host.
    static void showStartupAdvert(QWidget *host, const ContentContext &context, const QString &channel,
                                  std::function<void(QVAdvertiseView *advert)> shown = {});

    // Makes the picture view and starts loading the picture on the first call; later calls return the
    // same view and ignore the address.
    ContentPicture *adImageView(const QString &pic);
    ContentPicture *imageView() const { return m_imageView; }

    void setUrl(const QString &url) { m_url = url; }
    QString url() const { return m_url; }

    // The picture's click: the advert's link (an empty link: the service's root page), then closing.
    void clickAction();
    // Closing: the advert leaves its host.
    void closeAction();

    QPushButton *imageBtn() const { return m_imageBtn; }
    QPushButton *closeBtn() const { return m_closeBtn; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    ContentContext m_context;
    QString m_url;
    ContentPicture *m_imageView = nullptr;
    QPushButton *m_imageBtn;
    QPushButton *m_closeBtn;
};

#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

class QVAlphaImageView;
class QVImageLoader;

// A picture view for pictures from the web: draws its picture scaled to fit its rectangle (aspect kept,
// centred); empty until a picture arrives.
class PictureView : public QWidget
{
    Q_OBJECT
public:
    explicit PictureView(QWidget *parent = nullptr);
    void setImage(const QImage &image);
    QImage image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_image;
};

namespace RemotePicture {

// The loader the activity and sign-in views use: one on the activity tools' web client (ActivityWeb).
QVImageLoader *loader();

// Loads the picture at `address` into the view, replacing what it shows, decoded just large enough to cover
// the view as it is placed now; an empty or unusable address, or a failed load, leaves the view empty. Only the latest address asked for a view is shown, whatever order
// the pictures arrive in. The view's address is kept as its "pictureAddress" property.
void load(PictureView *view, const QString &address);
void load(QVAlphaImageView *view, const QString &address);

} // namespace RemotePicture

#pragma once

#include <QPushButton>
#include <QWidget>

class QGraphicsOpacityEffect;

// Pointer-over dimming shared by QVButton and QVAlphaImageView: 70 % opacity while the pointer is inside,
// full opacity once it leaves. Qt tracks the widget's current rectangle itself, so the hover area follows
// every resize.
constexpr qreal kHoverAlpha = 0.7;

// A flat (textured square) push button that dims under the pointer.
class QVButton : public QPushButton
{
    Q_OBJECT
public:
    explicit QVButton(QWidget *parent = nullptr);
    explicit QVButton(const QString &text, QWidget *parent = nullptr);

    qreal alphaValue() const { return m_alpha; }
    void setAlphaValue(qreal alpha);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    qreal m_alpha = 1.0;
    QGraphicsOpacityEffect *m_effect = nullptr;
};

// An image view that dims under the pointer. The image is drawn centred, scaled down (keeping its aspect
// ratio) when it is larger than the view, never scaled up.
class QVAlphaImageView : public QWidget
{
    Q_OBJECT
public:
    explicit QVAlphaImageView(QWidget *parent = nullptr);

    QPixmap image() const { return m_image; }
    void setImage(const QPixmap &image);

    qreal alphaValue() const { return m_alpha; }
    void setAlphaValue(qreal alpha);

    QSize sizeHint() const override;

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_image;
    qreal m_alpha = 1.0;
};

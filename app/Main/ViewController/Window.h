#pragma once

#include <QColor>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QWidget>

class QPainter;

// A frameless top-level window with rounded corners (5 px), a soft shadow painted around it and a
// background that drags the window. Presses that no child takes (labels, plain panels) move the window;
// buttons and inputs keep theirs. Such windows take the keyboard like any other.
class Window : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kCornerRadius = 5;
    static constexpr int kShadowMargin = 10;

    explicit Window(QWidget *parent = nullptr);

    // Replaces the content (the old one is deleted later). The content is clipped to the rounded shape and
    // fills the window inside the shadow margin.
    void setContentView(QWidget *content);
    QWidget *contentView() const { return m_content; }

    // The content's rectangle in window coordinates.
    QRect contentRect() const;

    // The width of the shadow around the content (kShadowMargin unless set): 0 draws none, for a screen
    // that has no room for it. The window's size is the caller's.
    void setShadowMargin(int margin);
    int shadowMargin() const { return m_shadowMargin; }

    // Paints the shadow (margin wide) and the body of a window of this rectangle, the body in fill.
    static void paintFrame(QPainter &painter, const QRect &window, const QColor &fill, int margin = kShadowMargin);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutContent();
    void updateContentMask();

    QPointer<QWidget> m_content;
    int m_shadowMargin = kShadowMargin;
    // The painted shadow and body at the current ratio and fill: its corners around a one-pixel middle.
    QPixmap m_frame;
    QColor m_frameFill;
    bool m_dragging = false;
    QPoint m_dragOffset;
};

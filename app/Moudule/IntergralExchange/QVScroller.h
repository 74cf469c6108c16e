#pragma once

#include <QPointer>
#include <QScrollBar>

#include <memory>

#include "CommonTool/HelpMethod.h"

class QAbstractScrollArea;
class QVariantAnimation;
namespace UI {
class IClock;
}

// A vertical scroller that draws only its knob, never the slot, and lays itself over the right edge of a
// scroll area instead of taking room beside it. The knob fades when the scroller is not in use: after the
// content scrolls it stays for 1.5 s and fades out over 0.3 s; the pointer entering brings it back within
// 0.1 s, moving shows it at once, and leaving fades it out again.
class QVScroller : public QScrollBar
{
    Q_OBJECT
public:
    static constexpr int kWidth = 35;
    static constexpr double kShowSeconds = 1.5;
    static constexpr int kFadeOutMs = 300;
    static constexpr int kFadeInMs = 100;

    explicit QVScroller(QWidget *parent = nullptr, UI::IClock *clock = nullptr);
    ~QVScroller() override;

    // Lays a scroller over the area's right edge, kept in step with the area's own vertical scroll bar
    // (which is switched off). The scroller belongs to the area.
    static QVScroller *overlay(QAbstractScrollArea *area, UI::IClock *clock = nullptr);

    // The knob's opacity now and the one it is moving to.
    qreal alpha() const { return m_alpha; }
    qreal targetAlpha() const { return m_target; }
    bool fadeOutPending() const;

    QSize sizeHint() const override;

    // What the pointer and the content do to the knob (called by the events; tests call them directly).
    void pointerEntered();
    void pointerMoved();
    void pointerExited();
    void positionChanged();
    void fadeOut();

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void animateTo(qreal alpha, int milliseconds);
    void cancelFadeOut();
    void placeOver();

    UI::IClock *m_clock;
    QVariantAnimation *m_animation;
    qreal m_alpha = 1.0;
    qreal m_target = 1.0;
    std::shared_ptr<dispatchAfter> m_pendingFadeOut;
    QPointer<QAbstractScrollArea> m_area;
};

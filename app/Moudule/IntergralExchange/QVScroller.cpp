/*
 * Lays a floating knob over a scroll area and drives its visibility through one opacity value,
 * m_alpha. overlay() hides the area's own bar and couples the two both ways, so a change on either
 * side reaches positionChanged(), which shows the knob and schedules its fade-out on the clock.
 * The pointer events change the same opacity, and paintEvent() draws with whatever it holds at
 * that moment.
 */
#include "Moudule/IntergralExchange/QVScroller.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPainter>
#include <QVariantAnimation>

#include "UI/Clock.h"

QVScroller::QVScroller(QWidget *parent, UI::IClock *clock)
    : QScrollBar(Qt::Vertical, parent), m_clock(clock ? clock : &UI::mainClock()),
      m_animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("QVScroller"));
    setAttribute(Qt::WA_Hover);
    // Without tracking, mouseMoveEvent() would come only while a button is pressed.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_alpha = value.toReal();
        update();
    });
    connect(this, &QScrollBar::valueChanged, this, [this] { positionChanged(); });
}

QVScroller::~QVScroller()
{
    cancelFadeOut();
}

QVScroller *QVScroller::overlay(QAbstractScrollArea *area, UI::IClock *clock)
{
    auto *scroller = new QVScroller(area, clock);
    scroller->m_area = area;
    QScrollBar *own = area->verticalScrollBar();
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The range goes before the value because a slider clamps its value to its range: with the
    // default 0 to 99, a position of 500 would be stored as 99.
    scroller->setRange(own->minimum(), own->maximum());
    scroller->setPageStep(own->pageStep());
    scroller->setSingleStep(own->singleStep());
    scroller->setValue(own->value());
    connect(own, &QScrollBar::rangeChanged, scroller, [scroller](int min, int max) {
        scroller->setRange(min, max);
        scroller->setVisible(max > min);
    });
    // The two connections do not loop, since a scroll bar emits valueChanged only when its value
    // really changes.
    connect(own, &QScrollBar::valueChanged, scroller, &QScrollBar::setValue);
    connect(scroller, &QScrollBar::valueChanged, own, &QScrollBar::setValue);
    area->installEventFilter(scroller);
    area->viewport()->installEventFilter(scroller);
    scroller->placeOver();
    scroller->setVisible(own->maximum() > own->minimum());
    scroller->raise();
    return scroller;
}

bool QVScroller::fadeOutPending() const
{
    // The handle is kept after the task has run, so its presence alone does not mean that a
    // fade-out is still to come.
    return m_pendingFadeOut && m_pendingFadeOut->state() == 0;
}

QSize QVScroller::sizeHint() const
{
    return {kWidth, QScrollBar::sizeHint().height()};
}

void QVScroller::pointerEntered()
{
    // Without the cancel, a fade-out left over from scrolling would hide the knob under a resting
    // pointer.
    animateTo(1.0, kFadeInMs);
    cancelFadeOut();
}

void QVScroller::pointerMoved()
{
    // A running animation would overwrite the opacity at its next step, so it is stopped first.
    m_animation->stop();
    m_alpha = m_target = 1.0;
    update();
}

void QVScroller::pointerExited()
{
    // A fade-out still scheduled by scrolling stays scheduled.
    fadeOut();
}

// Every change replaces the scheduled fade-out, so the wait counts from the last one: changes at 0
// s and 1 s start the fade at 2.5 s.
void QVScroller::positionChanged()
{
    animateTo(1.0, kFadeInMs);
    cancelFadeOut();
    const QPointer<QVScroller> self(this);
    m_pendingFadeOut = m_clock->callLater(kShowSeconds, [self] {
        if (self)
            self->fadeOut();
    });
}

void QVScroller::fadeOut()
{
    animateTo(0.0, kFadeOutMs);
}

void QVScroller::animateTo(qreal alpha, int milliseconds)
{
    m_animation->stop();
    m_target = alpha;
    // Starting from the current opacity lets a fade turn round midway without a jump.
    m_animation->setStartValue(m_alpha);
    m_animation->setEndValue(alpha);
    m_animation->setDuration(milliseconds);
    m_animation->start();
}

void QVScroller::cancelFadeOut()
{
    if (m_pendingFadeOut)
        m_pendingFadeOut->cancel();
    m_pendingFadeOut.reset();
}

void QVScroller::placeOver()
{
    if (!m_area)
        return;
    const QRect viewport = m_area->viewport()->geometry();
    // QRect::right() is left + width - 1, hence the + 1: a viewport at x 0, 800 wide, puts the
    // scroller at 765.
    setGeometry(viewport.right() + 1 - kWidth, viewport.top(), kWidth, viewport.height());
}

void QVScroller::paintEvent(QPaintEvent *)
{
    // The knob only: a rounded bar whose length is the shown share of the content.
    const int range = maximum() - minimum();
    // Also keeps the division by range below from dividing by zero.
    if (range <= 0 || m_alpha <= 0.0)
        return;
    const qreal total = qreal(range + pageStep());
    // Range 600, page step 200 and height 400 give a length of 400 * 200 / 800 = 100; value 300
    // then gives a top of 300 * 300 / 600 = 150.
    const qreal length = qMax<qreal>(24, height() * pageStep() / total);
    const qreal top = (height() - length) * (value() - minimum()) / qreal(range);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_alpha);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 150));
    const qreal knobWidth = 8;
    painter.drawRoundedRect(QRectF(width() - knobWidth - 4, top + 2, knobWidth, length - 4), 4, 4);
}

void QVScroller::enterEvent(QEnterEvent *event)
{
    QScrollBar::enterEvent(event);
    pointerEntered();
}

void QVScroller::leaveEvent(QEvent *event)
{
    QScrollBar::leaveEvent(event);
    pointerExited();
}

void QVScroller::mouseMoveEvent(QMouseEvent *event)
{
    QScrollBar::mouseMoveEvent(event);
    pointerMoved();
}

bool QVScroller::eventFilter(QObject *watched, QEvent *event)
{
    // The viewport is laid out after the area's own resize: follow both.
    if (m_area && (watched == m_area || watched == m_area->viewport()) &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Move || event->type() == QEvent::Show))
        placeOver();
    return QScrollBar::eventFilter(watched, event);
}

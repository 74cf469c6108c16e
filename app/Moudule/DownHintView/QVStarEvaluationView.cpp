/*
 * Draws a row of gray stars with a yellow row over it, and turns a left click into a score. A
 * click and the drawing both go through step(), so a clicked score and the yellow width agree in
 * fifths of the row, however many stars there are. The setters store a score and ask for a
 * repaint; paintEvent then clamps the stored score before anything is drawn from it.
 */
#include "Moudule/DownHintView/QVStarEvaluationView.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "Controls/ImageNamed.h"

QVStarEvaluationView::QVStarEvaluationView(const QSize &size, qint64 numberOfStars, QWidget *parent)
    : QWidget(parent), m_numberOfStars(std::max<qint64>(numberOfStars, 1))
{
    setObjectName(QStringLiteral("starEvaluationView"));
    setFixedSize(size);
    setCursor(Qt::PointingHandCursor);
}

// The stored score is not rescaled; if it now lies above the new maximum, the next paint pulls it
// down.
void QVStarEvaluationView::setFullScore(double fullScore)
{
    m_fullScore = fullScore;
    ++m_repaintRequests;
    update();
}

void QVStarEvaluationView::setActualScore(double score)
{
    if (score == m_actualScore)
        return;
    m_actualScore = score;
    ++m_repaintRequests;
    update();
}

double QVStarEvaluationView::step(double x)
{
    if (x <= 0.2)
        return 0.2;
    if (x <= 0.4)
        return 0.4;
    if (x <= 0.6)
        return 0.6;
    if (x <= 0.8)
        return 0.8;
    return 1.0;
}

int QVStarEvaluationView::frontWidth() const
{
    // The inner max keeps the upper bound at zero or more, as std::clamp needs a bound that is not
    // below the lower one.
    const double clamped = std::clamp(m_actualScore, 0.0, std::max(m_fullScore, 0.0));
    const double fraction = m_fullScore > 0 ? clamped / m_fullScore : 0.0;
    // With a width of 200, a full score of 5 and a score of 3, the fraction is 0.6 and the width
    // 120. A score of 0 still gives one fifth, 40, because step() returns at least 0.2.
    return static_cast<int>(width() * step(fraction) + 0.5);
}

void QVStarEvaluationView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || width() <= 0)
        return;
    const double fraction = event->position().x() / width();
    setActualScore(step(fraction) * m_fullScore);
    // Called even when the click gave the same score and setActualScore returned early.
    if (m_onChange)
        m_onChange();
    update();
}

void QVStarEvaluationView::paintEvent(QPaintEvent *)
{
    // A score outside the range is kept at its edge.
    m_actualScore = std::clamp(m_actualScore, 0.0, std::max(m_fullScore, 0.0));
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPixmap gray = imageNamed(QStringLiteral("star_gray_single"));
    const QPixmap yellow = imageNamed(QStringLiteral("star_yellow_single"));
    const qreal cell = static_cast<qreal>(width()) / static_cast<qreal>(m_numberOfStars);
    auto drawRow = [&](const QPixmap &star) {
        for (qint64 i = 0; i < m_numberOfStars; ++i) {
            // Each star keeps its aspect, centred in its share of the row.
            QSizeF s = star.isNull() ? QSizeF(cell, height()) : QSizeF(star.size()) / star.devicePixelRatio();
            s.scale(QSizeF(cell, height()), Qt::KeepAspectRatio);
            const QRectF target(i * cell + (cell - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
            if (!star.isNull())
                painter.drawPixmap(target, star, star.rect());
        }
    };
    drawRow(gray);
    // The clip is set after the gray row, so it cuts only the yellow one.
    painter.setClipRect(QRect(0, 0, frontWidth(), height()));
    drawRow(yellow);
}

#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

// A row of stars in which a click sets the score: gray stars below, yellow stars above, the yellow row cut
// to a width that stands for the score in fifths of the row.
class QVStarEvaluationView : public QWidget
{
    Q_OBJECT
public:
    QVStarEvaluationView(const QSize &size, qint64 numberOfStars, QWidget *parent = nullptr);

    qint64 numberOfStars() const { return m_numberOfStars; }
    double fullScore() const { return m_fullScore; }
    void setFullScore(double fullScore);
    double actualScore() const { return m_actualScore; }
    // Stores the score and repaints, only when it differs from the stored one.
    void setActualScore(double score);
    // Told of every click, after the score has changed.
    void setOnChange(std::function<void()> onChange) { m_onChange = std::move(onChange); }

    // A fraction of the full row to a whole fifth: <=0.2 -> 0.2, <=0.4 -> 0.4, ..., else 1.0.
    static double step(double fraction);
    // Width of the yellow row for the stored score.
    int frontWidth() const;
    // Repaints asked for by score changes (for checking that an unchanged score asks for none).
    int repaintRequests() const { return m_repaintRequests; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    qint64 m_numberOfStars;
    double m_fullScore = 1.0;
    double m_actualScore = 1.0;
    int m_repaintRequests = 0;
    std::function<void()> m_onChange;
};

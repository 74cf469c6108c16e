#pragma once

#include <QColor>
#include <QLabel>
#include <QPushButton>

// A flat push button: title and font, normal and pressed background, optional title and border colours,
// corner radius, border width. Disabled, it is drawn with the colours given to setDisabledLook().
class QVFlatButton : public QPushButton
{
    Q_OBJECT
public:
    struct Look
    {
        QColor background;
        QColor pressedBackground;
        QColor title = Qt::white;
        QColor border = Qt::transparent;
        int borderWidth = 0;
        int cornerRadius = 0;
        qreal fontPoints = 16;
    };
    QVFlatButton(const QString &title, const Look &look, QWidget *parent = nullptr);
    void setLook(const Look &look);
    const Look &look() const { return m_look; }
    // Colours used while the button is disabled (background, border, title).
    void setDisabledLook(const QColor &background, const QColor &border, const QColor &title);

private:
    void applyStyle();
    Look m_look;
    QColor m_disabledBackground = Qt::gray;
    QColor m_disabledBorder = Qt::gray;
    QColor m_disabledTitle = Qt::white;
};

namespace ServiceViews {
// The two button looks of the service pages (session summary, appeal, notices): filled yellow
// (255, 196, 31) with a white title, and outlined: a yellow title and 1-point yellow border on the panel
// colour (43, 46, 59).
QVFlatButton::Look filledLook(int cornerRadius, qreal fontPoints);
QVFlatButton::Look outlinedLook(int cornerRadius, qreal fontPoints);
// A read-only one-line label showing plain text (server texts are never read as markup).
QLabel *makeLabel(QWidget *parent, const QString &objectName, const QString &text, qreal points,
                  const QColor &color, Qt::Alignment alignment);
// A plain filled rectangle (lines, boxes), optionally with rounded corners.
QWidget *makeBox(QWidget *parent, const QString &objectName, const QColor &fill, int cornerRadius = 0);
} // namespace ServiceViews

#pragma once

#include <QColor>
#include <QPushButton>

// A push button drawn from a small look, without a style sheet (a style sheet costs its parse, a style of
// its own and a polish of the button, and its first use loads the style-sheet code): no border, its words in
// the look's colour (another under the pointer, while enabled), its icon centred at the icon size, and behind
// them nothing, or a filled rectangle with rounded corners (another colour while pressed). The focus frame is
// the application style's, drawn over the whole button, as the style draws it for a button whose style sheet
// draws the rest; the ring of the keyboard conventions follows the corners (its "focusRadius").
class PlainButton : public QPushButton
{
    Q_OBJECT
public:
    struct Look
    {
        QColor text;
        QColor hoverText;   // invalid: the words keep their colour under the pointer
        QColor fill;        // invalid: nothing is drawn behind the words
        QColor pressedFill; // invalid: the fill keeps its colour while pressed
        qreal radius = 0;   // the fill's corners (points); at most half the button's height and width
        Qt::Alignment alignment = Qt::AlignHCenter; // of the words across the button; they are centred upright
    };

    explicit PlainButton(const Look &look, QWidget *parent = nullptr);
    PlainButton(const QString &text, const Look &look, QWidget *parent = nullptr);

    const Look &look() const { return m_look; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    Look m_look;
};

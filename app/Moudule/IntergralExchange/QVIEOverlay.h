#pragma once

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

// A dialog laid over a whole view: it takes the covered view's size, veils it with RGBA(31, 32, 39, 0.7),
// keeps every click for itself and draws its panel as a borderless box filled RGB(43, 46, 59). Frames
// of its elements are bottom-left frames in the dialog. Closing removes it from the covered view.
class QVIEOverlay : public QWidget
{
    Q_OBJECT
public:
    // The panel (box) with its divider line 80 above the panel's bottom edge.
    QFrame *box() const { return m_box; }
    QWidget *lineView() const { return m_lineView; }
    // Hides the dialog and deletes it once control returns to the event loop.
    void closeOverlay();
    bool isClosing() const { return m_closing; }

signals:
    void closed();

protected:
    QVIEOverlay(QWidget *cover, const QRectF &boxFrame);

    // Element makers; each adds the element to the dialog at the given bottom-left frame.
    QLabel *addLabel(const char *name, const QString &text, const QRectF &frame, qreal points, const QColor &color,
                     Qt::Alignment alignment);
    QLineEdit *addLineField(const char *name, const QRectF &frame);
    QPlainTextEdit *addAreaField(const char *name, const QRectF &frame);
    // The cancel-style button: title in white, panel background, 1-point yellow border, round ends.
    QPushButton *addCancelButton(const QRectF &frame);
    // A filled button with round ends.
    QPushButton *addFilledButton(const char *name, const QString &title, const QRectF &frame, const QColor &fill);
    // The divider line, in the box.
    void addLine();

    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QFrame *m_box = nullptr;
    QWidget *m_lineView = nullptr;
    bool m_closing = false;
};

// The style of a filled round button in its enabled or disabled colours.
QString IEFilledButtonStyle(const QColor &fill, const QColor &text);

/*
 * Provides the base of the exchange dialogs: a veil over the whole cover, a centred box, and
 * helpers that create styled labels, fields and buttons. Subclasses call the helpers with frames
 * in the main window's nominal area, measured from the bottom left, and BottomLeft::pinFrame
 * places them. The box is created first and most other elements are its later siblings, so they
 * appear on top of it. The overlay watches its cover to keep the same size, and closeOverlay ends
 * its life.
 */
#include "Moudule/IntergralExchange/QVIEOverlay.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include "UI/Design.h"

namespace {
const QColor kVeil = Design::veil();
const QColor kPanel = Design::rgb(43, 46, 59);
const QColor kExchangeYellow = Design::rgb(255, 203, 41);

// The kind is the widget's class name, used as the selector, so the border applies to that class
// of widget.
QString fieldStyle(const char *kind)
{
    return QStringLiteral("%1 { background: transparent; color: gray; border: 1px solid gray; padding: 2px; }")
        .arg(QLatin1String(kind));
}
} // namespace

// The 20px radius is half of the 40-high frames the dialogs give these buttons, which rounds their
// ends fully; a lower button would need a smaller radius.
QString IEFilledButtonStyle(const QColor &fill, const QColor &text)
{
    return QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 20px; padding: 0px; }")
        .arg(Design::cssColor(fill), Design::cssColor(text));
}

QVIEOverlay::QVIEOverlay(QWidget *cover, const QRectF &boxFrame) : QWidget(cover)
{
    // The veil is painted in paintEvent, so no style sheet background is wanted here.
    setAttribute(Qt::WA_StyledBackground, false);
    // The dialog's frames are given in the main window's nominal area, kept in the middle of the cover.
    BottomLeft::setNominalArea(this, BottomLeft::kMainWindowNominal);
    // Without a cover there is no size to take over and nothing to watch.
    if (cover) {
        setGeometry(0, 0, cover->width(), cover->height());
        cover->installEventFilter(this);
    }
    m_box = new QFrame(this);
    m_box->setObjectName(QStringLiteral("box"));
    m_box->setStyleSheet(QStringLiteral("QFrame#box { background: %1; border: none; border-radius: 3px; }")
                             .arg(Design::cssColor(kPanel)));
    BottomLeft::pinFrame(m_box, boxFrame);
}

// Can be called repeatedly: the flag lets only the first call through, so closed() is emitted
// once. Deletion is deferred because callers are still running inside the dialog's own methods,
// such as a button's click handler.
void QVIEOverlay::closeOverlay()
{
    if (m_closing)
        return;
    m_closing = true;
    hide();
    emit closed();
    deleteLater();
}

QLabel *QVIEOverlay::addLabel(const char *name, const QString &text, const QRectF &frame, qreal points,
                              const QColor &color, Qt::Alignment alignment)
{
    auto *label = new QLabel(text, this);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setFont(Design::font(points));
    Design::setTextColor(label, color);
    label->setAlignment(alignment);
    // The height decides: the 60 to 70 high text frames wrap, while captions 14 to 20 high stay on
    // one line.
    label->setWordWrap(frame.height() > 30);
    // A one-line caption grows about its middle to the height its font needs.
    QRectF placed = frame;
    const qreal needed = QFontMetricsF(label->font()).height() + 2;
    if (placed.height() < needed) {
        // For a frame at 390 with height 14 and a needed height of 20, the label goes to 387 with
        // height 20, so the middle stays at 397. QRectF::setY keeps the opposite edge and so
        // changes the height, which is why the height is set afterwards.
        placed.setY(placed.y() - (needed - placed.height()) / 2);
        placed.setHeight(needed);
    }
    BottomLeft::pinFrame(label, placed);
    return label;
}

QLineEdit *QVIEOverlay::addLineField(const char *name, const QRectF &frame)
{
    auto *field = new QLineEdit(this);
    field->setObjectName(QString::fromLatin1(name));
    field->setFont(Design::font(13));
    field->setFrame(false);
    field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    field->setStyleSheet(fieldStyle("QLineEdit"));
    BottomLeft::pinFrame(field, frame);
    return field;
}

QPlainTextEdit *QVIEOverlay::addAreaField(const char *name, const QRectF &frame)
{
    auto *field = new QPlainTextEdit(this);
    field->setObjectName(QString::fromLatin1(name));
    field->setFont(Design::font(13));
    field->setFrameShape(QFrame::NoFrame);
    // Tab moves on to the next widget instead of typing a tab character into the text.
    field->setTabChangesFocus(true);
    field->setStyleSheet(fieldStyle("QPlainTextEdit"));
    BottomLeft::pinFrame(field, frame);
    return field;
}

QPushButton *QVIEOverlay::addCancelButton(const QRectF &frame)
{
    auto *button = new QPushButton(QStringLiteral("取消"), this);
    button->setObjectName(QStringLiteral("CancelBtn"));
    button->setFont(Design::font(14));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: 1px solid %2;"
                                         " border-radius: 20px; padding: 0px; }")
                              .arg(Design::cssColor(kPanel), Design::cssColor(kExchangeYellow)));
    BottomLeft::pinFrame(button, frame);
    return button;
}

QPushButton *QVIEOverlay::addFilledButton(const char *name, const QString &title, const QRectF &frame,
                                          const QColor &fill)
{
    auto *button = new QPushButton(title, this);
    button->setObjectName(QString::fromLatin1(name));
    button->setFont(Design::font(14));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(IEFilledButtonStyle(fill, Design::rgb(31, 32, 39)));
    BottomLeft::pinFrame(button, frame);
    return button;
}

// A child of the box, unlike the labels and buttons, so its frame counts from the box's own
// corner. In the virtual dialog the box starts at 180 and the buttons end at 240, which is 60
// inside the box, so a line at 80 clears them by 20. The width of 340 matches both boxes.
void QVIEOverlay::addLine()
{
    m_lineView = new QWidget(m_box);
    m_lineView->setObjectName(QStringLiteral("lineView"));
    m_lineView->setAutoFillBackground(true);
    Design::setBackground(m_lineView, QColor(Qt::gray));
    BottomLeft::pinFrame(m_lineView, QRectF(0, 80, 340, 1));
}

void QVIEOverlay::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    Design::fillRepaint(painter, event, kVeil);
}

void QVIEOverlay::mousePressEvent(QMouseEvent *event)
{
    // The veil keeps clicks from the views below and does not close the dialog.
    event->accept();
}

// Accepted like the press; an ignored mouse event would travel on to the cover.
void QVIEOverlay::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}

bool QVIEOverlay::eventFilter(QObject *watched, QEvent *event)
{
    // Only a resize matters, since the overlay sits at the cover's origin and moves along with it
    // as a child. The event is not consumed, so the cover still handles its own resize.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(0, 0, parentWidget()->width(), parentWidget()->height());
    return QWidget::eventFilter(watched, event);
}

/*
 * Builds the small widgets the connect dialogs are assembled from and keeps the cloud-disk terms
 * state. The factories return widgets owned by the parent they are given, styled but not placed,
 * so the caller sets geometry. The terms functions work on one stored key, so dialogs that use
 * them agree on the state without knowing each other.
 */
#include "Main/ViewController/ConnectStyle.h"

#include "CommonTool/HelpMethod.h"
#include "Controls/QVButton.h"
#include "Manager/QVUserManager.h"
#include "UI/Design.h"

#include <QPushButton>

namespace ConnectStyle {

QLabel *plainLabel(QWidget *parent, qreal points, const QColor &color, Qt::Alignment align)
{
    QLabel *label = Design::plainLabel(parent, points, color, align);
    label->setAttribute(Qt::WA_TranslucentBackground);
    return label;
}

QVButton *roundButton(const QString &text, QWidget *parent, const QColor &fill, const QColor &textColor,
                      const QColor &border, int radius)
{
    auto *button = new QVButton(text, parent);
    Design::setFont(button, 15);
    // QColor's default constructor gives an invalid colour, which is how a caller leaves the
    // border out.
    const QString borderCss = border.isValid() ? QStringLiteral("1px solid %1").arg(Design::cssColor(border))
                                               : QStringLiteral("none");
    // The order of the arg calls matters: the three-string call fills %1 to %3, the radius then
    // takes %4 as the lowest marker left, and the disabled colours take %5 and %6.
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: %3; border-radius: %4px; }"
                                         "QPushButton:disabled { background: %5; color: %6; }")
                              .arg(Design::cssColor(fill), Design::cssColor(textColor), borderCss)
                              .arg(radius)
                              .arg(Design::cssColor(Design::rgb(90, 92, 100)), Design::cssColor(Design::rgb(160, 160, 165))));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QWidget *panel(QWidget *parent, const QColor &fill, int radius)
{
    auto *frame = new QWidget(parent);
    // The style sheet selects by this object name, so the fill and the radius stay on the frame
    // and do not cascade to its child widgets.
    frame->setObjectName(QStringLiteral("panel"));
    frame->setAttribute(Qt::WA_StyledBackground);
    frame->setStyleSheet(QStringLiteral("QWidget#panel { background: %1; border-radius: %2px; }")
                             .arg(Design::cssColor(fill))
                             .arg(radius));
    return frame;
}

QPushButton *termsTickBox(QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QStringLiteral("checkBtn"));
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    button->setIconSize(QSize(18, 18));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QLabel *termsLink(QWidget *parent, std::function<void()> activated)
{
    auto *link = new QLabel(parent);
    link->setObjectName(QStringLiteral("procolBtn"));
    link->setTextFormat(Qt::RichText);
    // The address "terms" is only a token: QLabel needs some href to emit linkActivated, and the
    // handler ignores the value.
    link->setText(QStringLiteral("<a href=\"terms\" style=\"text-decoration:none\">%1</a>").arg(CloudTerms::linkHtml()));
    Design::setFont(link, 14);
    link->setAlignment(Qt::AlignCenter);
    link->setCursor(Qt::PointingHandCursor);
    QObject::connect(link, &QLabel::linkActivated, link, [activated = std::move(activated)] {
        if (activated)
            activated();
    });
    return link;
}

void pinLine(QLabel *label, const QRectF &frame)
{
    QRectF placed = frame;
    // The line's height as the label lays it out (a sample of the interface's glyphs while it has no text).
    const QString text = label->text().isEmpty() ? QStringLiteral("计0") : label->text();
    // The huge rectangle keeps the measurement from being limited by the frame. With a frame 20
    // high and a line of 26, the placed frame becomes 26 high about the same centre, 3 more on
    // each side.
    const qreal line = label->fontMetrics().boundingRect(QRect(0, 0, 1 << 20, 1 << 20), label->alignment(), text).height();
    if (line > frame.height()) {
        placed.setHeight(line);
        placed.moveCenter(frame.center());
    }
    BottomLeft::pinFrame(label, placed);
}

} // namespace ConnectStyle

namespace CloudTerms {

bool accepted()
{
    return UserDefaults_getBool(kKey);
}

// Both copies are written before the notification goes out, so a listener that calls accepted()
// already reads the new value. The default holds "1" or "0", while the notification carries the
// bool itself.
void setAccepted(bool value, bool announce)
{
    // The process-wide flag too: what a window asks before an update (the login window's offer) reads it.
    QVUserManager::share()->setIsAgreeCloudProcal(value);
    UserDefaults_save(value ? QStringLiteral("1") : QStringLiteral("0"), kKey);
    if (announce)
        Notification_send(kChangedNotification, {{kKey, value}});
}

QString linkHtml()
{
    return QStringLiteral("<span style=\"color:#ffffff\">同意</span><span style=\"color:#ffc41f;"
                          " text-decoration:underline\">《Tarvik云盘服务条款》</span>");
}

} // namespace CloudTerms

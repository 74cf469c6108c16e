#include "Login/LoginOverlays.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>

#include "Controls/ImageNamed.h"
#include "Controls/Accessible.h"
#include "Controls/KeyboardConventions.h"
#include "Moudule/Notice/QVNoticeView.h"
#include "UI/Design.h"

namespace {
constexpr int kSpinnerStepMs = 80;
constexpr int kSpinnerSpokes = 12;
} // namespace

LoginHud::LoginHud(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("loginHud"));
    resize(kWidth, kHeight);
    m_label = new QLabel(QStringLiteral("账号正在登录中..."), this);
    m_label->setObjectName(QStringLiteral("loginHudLabel"));
    m_label->setAlignment(Qt::AlignCenter);
    Design::setFont(m_label, 14);
    Design::setTextColor(m_label, Qt::white);
    m_label->setGeometry(0, kHeight / 2 + 24, kWidth, 24);

    m_timer = new QTimer(this);
    m_timer->setInterval(kSpinnerStepMs);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 1) % kSpinnerSpokes;
        update();
    });
    m_timer->start();
}

QString LoginHud::text() const
{
    return m_label->text();
}

bool LoginHud::isSpinning() const
{
    return m_timer->isActive();
}

void LoginHud::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), Design::rgb(0, 0, 0, 0.45));
    // A rounded dark plate behind the spinner and the label.
    const QRectF plate(width() / 2.0 - 90, height() / 2.0 - 50, 180, 110);
    QPainterPath path;
    path.addRoundedRect(plate, 10, 10);
    painter.fillPath(path, Design::rgb(31, 32, 39, 0.9));
    const QPointF centre(width() / 2.0, height() / 2.0 - 8);
    for (int i = 0; i < kSpinnerSpokes; ++i) {
        const int age = (m_angle - i + kSpinnerSpokes) % kSpinnerSpokes;
        QColor colour = Design::rgb(255, 196, 31, 1.0 - age / double(kSpinnerSpokes));
        painter.save();
        painter.translate(centre);
        painter.rotate(i * 360.0 / kSpinnerSpokes);
        painter.setPen(QPen(colour, 3, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -10), QPointF(0, -18));
        painter.restore();
    }
}

void LoginHud::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}

LoginMessageBox::LoginMessageBox(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("loginMessageBox"));
    resize(kWidth, kHeight);
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("messageIcon"));
    Accessible::setDecorative(m_icon); // the box is heard as an alert with its text
    m_icon->setPixmap(imageNamed(QStringLiteral("errorIcon")));
    m_icon->setAlignment(Qt::AlignCenter);
    m_icon->setGeometry(0, 18, kWidth, 48);

    // Wrapped at any character; a text longer than the box ends its last visible line in "…".
    m_text = new QVElidedLabel(this);
    m_text->setObjectName(QStringLiteral("messageText"));
    m_text->setAlignment(Qt::AlignCenter);
    Design::setFont(m_text, 14);
    Design::setTextColor(m_text, Qt::white);
    m_text->setGeometry(24, 72, kWidth - 48, 70);

    m_button = new QPushButton(QStringLiteral("确定"), this);
    m_button->setObjectName(QStringLiteral("messageOkBtn"));
    m_button->setCursor(Qt::PointingHandCursor);
    Design::setFont(m_button, 14);
    m_button->setStyleSheet(QStringLiteral("QPushButton { color: rgb(31, 32, 39); background: rgb(255, 196, 31); border: none; border-radius: 15px; }"));
    m_button->setGeometry((kWidth - 120) / 2, kHeight - 48, 120, 30);
    connect(m_button, &QPushButton::clicked, this, &LoginMessageBox::dismiss);
    // One answer: Return and Escape both give it. A screen reader reads the message with its button.
    Accessible::setRole(this, QAccessible::AlertMessage);
    Keyboard::markPopUp(this, m_button, m_button);
    hide();
}

void LoginMessageBox::showMessage(const QString &text, std::function<void()> onDismiss)
{
    m_text->setFullText(text);
    Accessible::setName(this, text);
    // A message that replaces one not yet dismissed takes over its text, not its duty: the earlier
    // caller's action still runs at the dismissal, before this one's (a failure's overlay must not stay).
    std::function<void()> earlier = std::move(m_onDismiss);
    if (earlier && onDismiss)
        m_onDismiss = [earlier = std::move(earlier), later = std::move(onDismiss)] {
            earlier();
            later();
        };
    else
        m_onDismiss = earlier ? std::move(earlier) : std::move(onDismiss);
    if (QWidget *host = parentWidget())
        move((host->width() - width()) / 2, (host->height() - height()) / 2);
    show();
    raise();
    m_button->setFocus();
}

QString LoginMessageBox::errorMsg() const
{
    return m_text->fullText();
}

void LoginMessageBox::dismiss()
{
    hide();
    // Taken before running: the action may show another message with an action of its own.
    std::function<void()> action = std::move(m_onDismiss);
    m_onDismiss = nullptr;
    if (action)
        action();
}

void LoginMessageBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(path, Design::rgb(43, 46, 59));
    painter.setPen(QPen(Design::rgb(70, 74, 90), 1));
    painter.drawPath(path);
}

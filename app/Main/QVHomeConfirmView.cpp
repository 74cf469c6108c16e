#include "Main/QVHomeConfirmView.h"

#include <QLabel>

#include <algorithm>

#include "Controls/KeyboardConventions.h"
#include "Controls/QVButton.h"
#include "Main/ViewController/ConnectStyle.h"
#include "UI/Clock.h"
#include "UI/Design.h"

QVHomeConfirmView::QVHomeConfirmView(QWidget *host, UI::IClock *clock)
    : QVOverlayView(host, QColor(128, 128, 128, 128)), m_clock(clock ? clock : &UI::mainClock()), m_timer(m_clock)
{
    setObjectName(QStringLiteral("QVHomeConfirmView"));
    m_panel = ConnectStyle::panel(this, Design::rgb(43, 46, 59), 6);
    m_panel->setFixedSize(kPanelWidth, kPanelHeight);
    m_textLabel = new QLabel(m_panel);
    m_textLabel->setObjectName(QStringLiteral("textLabel"));
    m_textLabel->setTextFormat(Qt::RichText); // our own texts with a number, never outside input
    m_textLabel->setAlignment(Qt::AlignCenter);
    m_textLabel->setWordWrap(true);
    Design::setFont(m_textLabel, 14);
    m_textLabel->setGeometry(20, 20, kPanelWidth - 40, 100);
    m_enterBtn = ConnectStyle::roundButton(QStringLiteral("进入"), m_panel, Design::rgb(255, 203, 41),
                                           Design::rgb(31, 32, 39));
    m_enterBtn->setGeometry((kPanelWidth - 140) / 2, kPanelHeight - 64, 140, 40);
    connect(m_enterBtn, &QAbstractButton::clicked, this, &QVHomeConfirmView::enterAction);
    // Return enters; nothing but entering or the count running out closes it, so Escape does nothing.
    Keyboard::markPopUp(this, m_enterBtn, nullptr);
}

QVHomeConfirmView::~QVHomeConfirmView() = default;

void QVHomeConfirmView::layoutPanel()
{
    m_panel->move((width() - m_panel->width()) / 2, (height() - m_panel->height()) / 2);
}

QString QVHomeConfirmView::text() const
{
    return m_textLabel->text();
}

bool QVHomeConfirmView::showWithTimer(qint64 seconds)
{
    m_timer.stop();
    // A start of 0 or less expires at once: the view then stays with the expiry text until it is closed.
    m_interval = std::max<qint64>(0, seconds);
    setAtt();
    showOverHost();
    return m_interval > 0 || m_timer.isActive();
}

void QVHomeConfirmView::setAtt()
{
    if (m_interval > 0) {
        m_textLabel->setText(
            QStringLiteral("<span style=\"color:#ffffff\">您已分配云电脑成功！请点“进入”登录云电脑<br/></span>"
                           "<span style=\"color:#fac83d\">(%1)</span>"
                           "<span style=\"color:#ffffff\"> 秒未登录则退出排队</span>")
                .arg(m_interval));
        --m_interval;
        if (!m_timer.isActive())
            m_timer.start(1.0, [this] { setAtt(); });
        return;
    }
    closeView();
    m_textLabel->setText(QStringLiteral("<span style=\"color:#ffffff; font-size:18px\">由于您长时间未进入云电脑<br/></span>"
                                        "<span style=\"color:#ffffff\">系统已自动为您取消排队</span>"));
    emit expired();
}

void QVHomeConfirmView::enterAction()
{
    const bool counting = m_timer.isActive();
    closeView();
    // A view whose count has run out only closes: the machine it offered is gone.
    if (counting)
        emit enterRequested();
}

void QVHomeConfirmView::closeView()
{
    m_timer.stop();
    close();
}

/*
 * Builds a page with a panel that holds a text label and a link button, and keeps both in step
 * with the configuration and the web service's root address. The constructor lays out the widgets
 * and ends in refresh(), which paintEvent runs again on each paint. Because refresh() compares
 * before it sets, that loop settles once nothing has changed. A click on the link works out the
 * address anew instead of using the button's text.
 */
#include "Moudule/AboutUs/AboutUsView.h"

#include <QCoreApplication>

#include "CommonTool/CommonTool.h"
#include "CommonTool/HelpMethod.h"
#include "Moudule/AutoLogin/ConfigTool.h"
#include "Moudule/CustomerService/QVCustomerServiceView.h"
#include "Network/QVWebService.h"
#include "UI/Design.h"

AboutUsView::AboutUsView(const ContentContext &context, const QString &configPath, QWidget *parent)
    : UI::Page(parent),
      m_context(context),
      m_configPath(configPath),
      m_detailLabel(new QVElidedLabel),
      m_websiteBtn(makeContentLinkButton(QString(), "websiteBtn", nullptr)),
      m_backBtn(makeContentBackButton(this))
{
    setObjectName(QStringLiteral("AboutUsView"));
    resize(810, 570);
    Design::setBackground(this, Design::rgb(31, 32, 39));

    auto *panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("sub_box"));
    panel->setGeometry(105, 120, 600, 300);
    Design::setBackground(panel, Design::rgb(43, 46, 59));

    // Label and link button are made without a parent; handing them to the panel, itself a child
    // of the page, gives them their owner.
    m_detailLabel->setParent(panel);
    m_detailLabel->setObjectName(QStringLiteral("DetailLabel"));
    // Wrapped at any character; the last visible line of a text too long for it ends in "…".
    m_detailLabel->setAlignment(Qt::AlignCenter);
    m_detailLabel->setGeometry(30, 50, 540, 130);
    Design::setFont(m_detailLabel, 18);
    Design::setTextColor(m_detailLabel, Design::rgb(255, 255, 255));

    m_websiteBtn->setParent(panel);
    connect(m_websiteBtn, &QPushButton::clicked, this, &AboutUsView::showOfficeWeb);
    connect(m_backBtn, &QPushButton::clicked, this, &AboutUsView::backToMain);
    // Must follow the setParent calls: refresh() centres the link button by the width of its
    // parent.
    refresh();
}

QString AboutUsView::detailText(const QString &version, const QString &channel, const QString &qq)
{
    QString first = QStringLiteral("版本号：V%1").arg(version);
    if (!channel.isEmpty())
        first += QStringLiteral(" for %1").arg(channel);
    return first + QStringLiteral("\n联系QQ:") + qq;
}

void AboutUsView::refresh()
{
    ConfigTool config;
    config.ConfigRead(m_configPath.isEmpty() ? ConfigTool::defaultPath() : m_configPath);
    const QString detail = detailText(QCoreApplication::applicationVersion(), config.channel, CommonTool::supportQQ());
    // Compared with the full text, since the label may be showing a shortened one.
    if (detail != m_detailLabel->fullText())
        m_detailLabel->setFullText(detail);

    const QUrl root = ContentLinks::serviceRoot(m_context.web());
    const QString address = root.isValid() ? root.toString() : QString();
    m_websiteBtn->setEnabled(root.isValid());
    // The button's place depends only on its text and the panel's fixed width, so an unchanged
    // address needs no new layout.
    if (address == m_websiteBtn->text())
        return;
    m_websiteBtn->setText(address);
    m_websiteBtn->adjustSize();
    QWidget *panel = m_websiteBtn->parentWidget();
    // Relies on adjustSize() above for the new width: a button 200 wide in the 600 wide panel
    // lands at x = 200.
    m_websiteBtn->move((panel->width() - m_websiteBtn->width()) / 2, 210);
}

void AboutUsView::showOfficeWeb()
{
    ContentLinks::open(m_context.urlOpener(), ContentLinks::serviceRoot(m_context.web()));
}

void AboutUsView::backToMain()
{
    Notification_send(QLatin1String(ContentNotifications::kBackToMain));
}

void AboutUsView::paintEvent(QPaintEvent *event)
{
    UI::Page::paintEvent(event);
    // Only texts that changed are set, so a refresh here asks for no further repaint.
    refresh();
}

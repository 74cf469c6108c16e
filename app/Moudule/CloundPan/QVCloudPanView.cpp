/*
 * Builds the cloud-disk page and keeps its terms tick, its links and its layout for taller
 * windows. The constructor makes the parts in stacking order and reads the capacity and the
 * acceptance from the host; placeTallParts then moves the parts that depend on the height and does
 * so again on each resize. A click on the tick box changes the host's state, the stored setting
 * and the picture, then sends a notification that this page observes too. The back button and the
 * terms link just send notifications, while the explainer link opens a checked address.
 */
#include "Moudule/CloundPan/QVCloudPanView.h"

#include <QHostAddress>
#include <QLabel>
#include <QResizeEvent>

#include <algorithm>

#include "Category/NSMutableAttributedString+Set.h"
#include "CommonTool/CommonTool.h"
#include "CommonTool/HelpMethod.h"
#include "Controls/ImageNamed.h"
#include "Main/IMainHost.h"
#include "Moudule/DownHintView/QVFlatButton.h"
#include "UI/Design.h"

namespace {

const QColor kYellow = Design::rgb(255, 196, 31);

// "lead" in white, then "link" in yellow underlined, both at 14 points.
NSMutableAttributedString linkText(const QString &lead, const QString &link)
{
    NSMutableAttributedString text(lead + link);
    // Ranges count from the start of the joined text: a lead of 2 characters and a link of 14 give
    // {2, 14}. An empty lead gives {0, 0} for the white part and starts the link at 0.
    const NSRange linkRange{lead.size(), link.size()};
    text.nx_addFont(Design::font(14), text.nx_range())
        .nx_addForegroundColor(Qt::white, NSRange{0, lead.size()})
        .nx_addForegroundColor(kYellow, linkRange)
        .nx_addUnderline(kYellow, linkRange);
    return text;
}

QPushButton *linkButton(QWidget *parent, const QString &name, const NSMutableAttributedString &text)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    // QPushButton draws its title as plain text, so the two colours and the underline need a
    // rich-text label laid over it.
    auto *label = new QLabel(button);
    label->setObjectName(name + QStringLiteral("Label"));
    label->setTextFormat(Qt::RichText);
    label->setText(text.toHtml());
    label->setFont(Design::font(14));
    // Without this the label, which covers the button, would take the clicks.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A button's title is centred in it; "同意" thus stands clear of the tick box that reaches into the
    // button's left edge.
    label->setAlignment(Qt::AlignCenter);
    // The same 200 x 30 as the frames both links are pinned to; the label is in no layout and does
    // not follow the button's size.
    label->setGeometry(0, 0, 200, 30);
    return button;
}

} // namespace

QVCloudPanView::QVCloudPanView(ICloudPanHost *host, QWidget *parent) : UI::Page(parent), m_host(host)
{
    setObjectName(QStringLiteral("QVCloudPanView"));
    resize(kDesignWidth, kDesignHeight);
    // Minimum and maximum width are equal, which fixes the width; the height may grow, and
    // placeTallParts deals with the surplus.
    setMinimumSize(kDesignWidth, kDesignHeight);
    setMaximumWidth(kDesignWidth);
    // 1. Acceptance changes made elsewhere.
    observe(QString::fromLatin1(CloudPanNotifications::kIsAgreeCloudProcal),
            [this](const QVariantMap &info) { changeCheckImage(info); });

    // 2. Boxes: the page, the capacity strip and the links strip.
    m_low = ServiceViews::makeBox(this, QStringLiteral("low_box"), Design::rgb(31, 32, 39));
    m_high = ServiceViews::makeBox(this, QStringLiteral("high_box"), Design::rgb(43, 46, 59));
    QWidget *bottom = ServiceViews::makeBox(this, QStringLiteral("cloudPanView_box"), Design::rgb(43, 46, 59));
    // Frames are measured from the page's lower left corner with y going up, so y 0 to 100 is the
    // strip at the foot and stays right at any height.
    BottomLeft::pinFrame(bottom, QRectF(0, 0, 810, 100));

    auto *back = new QVFlatButton(QStringLiteral("返回"), [] {
        QVFlatButton::Look look;
        look.background = Design::rgb(43, 46, 59);
        look.title = Qt::white;
        look.fontPoints = 14;
        return look;
    }(), this);
    back->setObjectName(QStringLiteral("backAction"));
    m_back = back;
    connect(back, &QPushButton::clicked, this, &QVCloudPanView::backAction);

    // 3. The tasks table and the two links.
    m_table = new QVCloudPanTableView(m_host, this);
    m_procolBtn = linkButton(this, QStringLiteral("procolBtn"),
                             linkText(QStringLiteral("同意"), QStringLiteral("《Tarvik云盘服务条款》")));
    BottomLeft::pinFrame(m_procolBtn, QRectF(452, 58, 200, 30));
    connect(m_procolBtn, &QPushButton::clicked, this, &QVCloudPanView::procolAction);
    m_explainCloudPanBtn = linkButton(this, QStringLiteral("explainCloudPanBtn"),
                                      linkText(QString(), QStringLiteral("什么是Tarvik云盘？")));
    BottomLeft::pinFrame(m_explainCloudPanBtn, QRectF(650, 58, 200, 30));
    // The link's frame reaches past the page's right edge: its words stand in the middle of the part on the
    // page, clear of the edge.
    if (auto *words = m_explainCloudPanBtn->findChild<QLabel *>())
        words->setGeometry(0, 0, kDesignWidth - 650, 30);
    connect(m_explainCloudPanBtn, &QPushButton::clicked, this, &QVCloudPanView::explainCloudPanAction);

    // 4. Capacity, read once.
    m_startVolumeLabel = ServiceViews::makeLabel(this, QStringLiteral("startVolumeLabel"), QStringLiteral("初始容量：40G"),
                                                 14, Qt::white, Qt::AlignLeft);
    // With no host, or before the platform has sent its information, the map is empty and the
    // label reads 0G. It is not refreshed afterwards.
    m_currentVolume = ServiceViews::makeLabel(
        this, QStringLiteral("currentVolume"),
        QStringLiteral("当前云盘总容量：%1G").arg(capacityGiB(m_host ? m_host->CDSDic() : QVariantMap())), 14, kYellow,
        Qt::AlignLeft);
    // Needs the two boxes, the back button, the table and both capacity labels to exist, hence its
    // place after the last of them.
    placeTallParts();

    // 5. The tick box.
    m_checkBtn = new QPushButton(this);
    m_checkBtn->setObjectName(QStringLiteral("checkBtn"));
    m_checkBtn->setFlat(true);
    m_checkBtn->setIconSize(QSize(20, 20));
    m_checkBtn->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    // Spans x 435 to 455 and so overlaps the terms button, which starts at 452. Being made later,
    // the tick box lies on top and gets the clicks there.
    BottomLeft::pinFrame(m_checkBtn, QRectF(435, 61, 20, 20));
    connect(m_checkBtn, &QPushButton::clicked, this, &QVCloudPanView::checkAction);
    // The first picture comes from the host's state, not from the stored setting; without a host
    // it is unticked.
    setCheckImage(m_host && m_host->isAgreeCloudProcal());
}

void QVCloudPanView::resizeEvent(QResizeEvent *event)
{
    UI::Page::resizeEvent(event);
    placeTallParts();
}

void QVCloudPanView::placeTallParts()
{
    // At a height of 720 extra is 150: the capacity strip moves up to y 670 and the table, still
    // starting at 100, grows from 420 to 570 and ends right below it. At the design height or less
    // extra is 0.
    const qreal extra = std::max(0, height() - kDesignHeight);
    BottomLeft::pinFrame(m_low, QRectF(0, 0, kDesignWidth, kDesignHeight + extra));
    BottomLeft::pinFrame(m_high, QRectF(0, 520 + extra, kDesignWidth, 50));
    BottomLeft::pinFrame(m_back, QRectF(16, 530 + extra, 60, 30));
    BottomLeft::pinFrame(m_startVolumeLabel, QRectF(120, 530 + extra, 200, 30));
    BottomLeft::pinFrame(m_currentVolume, QRectF(340, 530 + extra, 300, 30));
    BottomLeft::pinFrame(m_table, QRectF(0, 100, kDesignWidth, 420 + extra));
}

qint64 QVCloudPanView::capacityGiB(const QVariantMap &cds)
{
    const QVariant size = cds.value(QStringLiteral("cloudDiskSize"));
    bool ok = false;
    // Going through text accepts the size as an integer or as a string. A missing entry gives an
    // empty text, which toLongLong rejects.
    const qint64 bytes = size.toString().trimmed().toLongLong(&ok);
    if (!ok)
        return 0;
    // Integer division rounds down: 42949672960 bytes give 40, one byte less gives 39.
    return bytes / 1024 / 1024 / 1024;
}

QUrl QVCloudPanView::explainerAddress()
{
    // The video is fetched over https; plain http only from a site on this machine (a local test cloud).
    const QUrl url(CommonTool::cloudPanExplainerAddress(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    // QHostAddress recognises numeric addresses, not names, so localhost is compared separately.
    // QUrl keeps scheme and host in lower case, which makes the plain comparisons sufficient.
    const bool local = QHostAddress(url.host()).isLoopback() || url.host() == QLatin1String("localhost");
    if (url.scheme() != QLatin1String("https") && !(url.scheme() == QLatin1String("http") && local))
        return {};
    return url;
}

void QVCloudPanView::setCheckImage(bool agreed)
{
    m_checkImage = agreed ? QStringLiteral("check") : QStringLiteral("uncheck");
    m_checkBtn->setIcon(QIcon(imageNamed(m_checkImage)));
}

void QVCloudPanView::backAction()
{
    Notification_send(QString::fromLatin1(CloudPanNotifications::kBackToMain));
}

void QVCloudPanView::checkAction()
{
    // Flips the host's state rather than the picture. Without a host there is nothing to flip, and
    // each click counts as agreement.
    const bool agreed = !(m_host && m_host->isAgreeCloudProcal());
    if (m_host)
        m_host->setIsAgreeCloudProcal(agreed);
    UserDefaults_save(agreed ? QStringLiteral("1") : QStringLiteral("0"), QString::fromLatin1(kAgreeKey));
    setCheckImage(agreed);
    // This page observes the notification as well, so changeCheckImage sets the same value once
    // more; it sends none itself, so the two do not call each other in a circle.
    Notification_send(QString::fromLatin1(CloudPanNotifications::kIsAgreeCloudProcal),
                      {{QStringLiteral("isAgreeCloudProcal"), agreed}});
}

void QVCloudPanView::changeCheckImage(const QVariantMap &userInfo)
{
    // A missing key reads as 0 and therefore as not agreed.
    const bool agreed = userInfo.value(QStringLiteral("isAgreeCloudProcal")).toInt() != 0;
    if (m_host)
        m_host->setIsAgreeCloudProcal(agreed);
    setCheckImage(agreed);
}

void QVCloudPanView::procolAction()
{
    // Locked before the notification goes out, so the second half of a double click finds the
    // button disabled.
    m_procolBtn->setEnabled(false);
    after(kLinkLockSeconds, [this] { m_procolBtn->setEnabled(true); });
    Notification_send(QString::fromLatin1(CloudPanNotifications::kCloudPanProcol));
}

void QVCloudPanView::explainCloudPanAction()
{
    const QUrl address = explainerAddress();
    // An address turned down by explainerAddress is empty and opens nothing; the link is locked
    // for the same time either way.
    if (!address.isEmpty())
        CommonTool::OpenUrlOrTell(address.toString(), &IMainHost::alertIfLive);
    m_explainCloudPanBtn->setEnabled(false);
    after(kLinkLockSeconds, [this] { m_explainCloudPanBtn->setEnabled(true); });
}

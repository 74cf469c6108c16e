// The parts of CommonTool that need the desktop: the browser, the screens and the message box.
#include "CommonTool/CommonTool.h"
#include "Platform/UrlOpener.h"

#include "CommonTool/ApplyTool.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

// Opens web addresses, reports the size of a screen, shows a modal box and installs the two arrow
// pictures. Each way of opening a page ends in OpenUrl: the recharge forms first build the
// signed-in address, and the "OrTell" forms add a message to the user on failure. Both cursor
// methods go through installArrow, which hands ApplyTool a description of one picture. Apart from
// the opener fetched through urlOpener(), the functions here share no state with one another.
Q_DECLARE_LOGGING_CATEGORY(lcCommonTool)

bool CommonTool::OpenUrl(const QString &address)
{
    const QUrl url = DesktopLinks::fromText(address);
    if (!url.isValid()) {
        // The address itself stays out of this message and the one below, because a recharge
        // address carries the password in its key.
        qCWarning(lcCommonTool) << "OpenUrl: not an address the desktop may open";
        return false;
    }
    // The opener is held in a local, so the one tested for being empty is also the one called.
    const UrlOpener opener = urlOpener();
    const bool opened = opener ? opener(url) : DesktopBrowser::open(url);
    if (!opened)
        qCWarning(lcCommonTool) << "OpenUrl: the browser could not be started";
    return opened;
}

bool CommonTool::recharge(int page, int loginType, const QString &money)
{
    return OpenUrl(rechargeAddress(page, loginType, money));
}

bool CommonTool::OpenUrlOrTell(const QString &address, const std::function<void(const QString &)> &tell)
{
    const bool opened = OpenUrl(address);
    // An address that OpenUrl rejects as invalid also ends here, not just a browser that fails to
    // start. The test of `tell` matters because calling an empty std::function throws.
    if (!opened && tell)
        tell(kNoBrowserText);
    return opened;
}

bool CommonTool::rechargeOrTell(int page, int loginType, const QString &money,
                                const std::function<void(const QString &)> &tell)
{
    return OpenUrlOrTell(rechargeAddress(page, loginType, money), tell);
}

QVariantList CommonTool::screenResolution()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    qCDebug(lcCommonTool) << "screenCount:" << screens.size();
    for (qsizetype i = 0; i < screens.size(); ++i) {
        const bool isMain = screens.at(i) == QGuiApplication::primaryScreen();
        qCDebug(lcCommonTool).noquote() << QStringLiteral("Screen #%1 (%2) Frame:").arg(i).arg(isMain ? "Main" : "not-main")
                                        << screens.at(i)->geometry();
    }
    // last() must not be called on an empty list, so without a screen the answer is 0 by 0.
    if (screens.isEmpty())
        return QVariantList{0.0, 0.0};
    // The available area leaves out space reserved by the desktop, such as panels, so it can be
    // smaller than the geometry traced above.
    const QRect visible = screens.last()->availableGeometry();
    return QVariantList{double(visible.width()), double(visible.height())};
}

void CommonTool::showAlert(const QString &text)
{
    QMessageBox box;
    box.setText(QStringLiteral("消息"));
    box.setInformativeText(text);
    QPushButton *ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    // Blocks the caller until the box is closed, while a nested event loop keeps running.
    box.exec();
    // Any outcome other than the first button is traced as "取消".
    qCDebug(lcCommonTool).noquote() << (box.clickedButton() == ok ? QStringLiteral("确定 clicked!") : QStringLiteral("取消 clicked!"));
}

namespace {

// Two 32 x 32 RGBA arrows (PNG), in the text form of a byte block.
const char *const kFirstArrow =
    "<89504e47 0d0a1a0a 0000000d 49484452 00000020 00000020 08060000 00737a7a f4000000 89494441 "
    "5478dae5 d7cb0a80 20104051 ffffa76f ab2022c7 699e5217 daeac1d0 6c8c4d62 07003b00 da109c75 "
    "21b8d681 e05e3582 a72a11cc aa422055 81605536 024d9967 05dab210 bc290381 a54804d6 a210788a "
    "40e0cd8b 20220fc2 b203a427 ee635475 1a4acb59 82584d52 07984c90 be0a9a81 73018a41 535701e3 "
    "abeabdbc fefb0adf fe2735be d2012af8 48e27f96 43780000 00004945 4e44ae42 6082>";
const char *const kSecondArrow =
    "<89504e47 0d0a1a0a 0000000d 49484452 00000020 00000020 08060000 00737a7a f4000000 85494441 "
    "5478daed d7410e80 200c0440 7ee2ffff e1bf4ae2 c1686805 b4ddc5a4 9b7065e7 544a2919 3db20280 "
    "8a10d937 2ae20030 11278085 b8011888 068046a8 0024c204 a0108f00 04a20b88 460c0122 11c38028 "
    "c41b80d0 00118869 803762a6 cc3afe6f 016d105d 0af18348 29c2018c 12cc24ec 5c0e01ac bdb2e5e2 "
    "ea39747e fd83ca7c 4e055fed c8ab854e 18570000 00004945 4e44ae42 6082>";

// `hotSpotX` and `points` are in points, not picture pixels: the second arrow is 32 pixels wide
// but described as 20 points. The vertical hot spot is 0 for both arrows, and `points` serves as
// width and height.
void installArrow(const char *picture, int hotSpotX, int points)
{
    const QVariantMap description{
        {QStringLiteral("Representations"), QVariantList{ApplyTool::dataWithHexString(QString::fromLatin1(picture))}},
        {QStringLiteral("HotSpotX"), hotSpotX},
        {QStringLiteral("HotSpotY"), 0},
        {QStringLiteral("PointsWide"), points},
        {QStringLiteral("PointsHigh"), points},
    };
    ApplyTool::shareApplyInstance()->applyCapeForIdentifier(description, QString::fromLatin1(ApplyTool::kArrowIdentifier),
                                                            false);
}

} // namespace

void CommonTool::setCursor()
{
    installArrow(kFirstArrow, 0, 23);
}

void CommonTool::resetBackCursor()
{
    installArrow(kSecondArrow, 3, 20);
}

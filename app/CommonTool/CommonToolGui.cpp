// The parts of CommonTool that need the desktop: the browser, the screens and the message box.
#include "CommonTool/CommonTool.h"
#include "Platform/UrlOpener.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

Q_DECLARE_LOGGING_CATEGORY(lcCommonTool)

bool CommonTool::OpenUrl(const QString &address)
{
    const QUrl url = DesktopLinks::fromText(address);
    if (!url.isValid()) {
        qCWarning(lcCommonTool) << "OpenUrl: not an address the desktop may open";
        return false;
    }
    const UrlOpener opener = urlOpener();
    const bool opened = opener ? opener(url) : QDesktopServices::openUrl(url);
    if (!opened)
        qCWarning(lcCommonTool) << "OpenUrl: the browser could not be started";
    return opened;
}

bool CommonTool::recharge(int page, int loginType, const QString &money)
{
    return OpenUrl(rechargeAddress(page, loginType, money));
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
    if (screens.isEmpty())
        return QVariantList{0.0, 0.0};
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
    box.exec();
    qCDebug(lcCommonTool).noquote() << (box.clickedButton() == ok ? QStringLiteral("确定 clicked!") : QStringLiteral("取消 clicked!"));
}

#include "Moudule/Setting/MachineRoomPages.h"

#include <QCoreApplication>
#include <QPointer>

#include "CommonTool/HelpMethod.h"
#include "Controls/ImageNamed.h"
#include "Main/IMainHost.h"
#include "Main/MainPages.h"
#include "Moudule/Setting/NewSetting/QVSetView.h"
#include "Moudule/Setting/QVSettingView.h"
#include "Moudule/Setting/RoomRecord.h"
#include "Moudule/Setting/RoomServices.h"

namespace {

const QString kUserUid = QStringLiteral("kNotificationName_UserUid");

// Page actions that reach the main window through the one that is current when they run.
std::function<void(const QString &)> alertAction()
{
    return [](const QString &text) {
        if (IMainHost *host = IMainHost::current())
            host->showAlert(text);
    };
}

std::function<void()> showAction(const char *slot)
{
    return [slot] {
        if (IMainHost *host = IMainHost::current())
            host->showPage(QString::fromLatin1(slot));
    };
}

std::function<void()> backAction()
{
    return [] {
        if (IMainHost *host = IMainHost::current())
            host->goBack();
    };
}

} // namespace

void registerMachineRoomPages()
{
    // Both pickers go with every switch away from them; a held spare of each is made ahead for the next visit.
    const auto listPage = [](bool held) {
        return [held](IMainHost &) -> QWidget * {
            return new QVSettingView(
                QVSettingView::Actions{alertAction(), backAction(), showAction(MainPages::kRoomMap)}, nullptr, nullptr,
                held);
        };
    };
    const auto mapPage = [](bool held) {
        return [held](IMainHost &) -> QWidget * {
            return new QVSetView(QVSetView::Actions{alertAction(), backAction(), showAction(MainPages::kRoomList)},
                                 nullptr, nullptr, held);
        };
    };
    MainPages::registerPage(QString::fromLatin1(MainPages::kRoomList), listPage(false));
    MainPages::registerSpare(QString::fromLatin1(MainPages::kRoomList), listPage(true));
    MainPages::registerPage(QString::fromLatin1(MainPages::kRoomMap), mapPage(false));
    MainPages::registerSpare(QString::fromLatin1(MainPages::kRoomMap), mapPage(true));
    MainPages::registerPreparation(QString::fromLatin1(MainPages::kRoomMap),
                                   [](qreal ratio, QSize page) { QVSetView::prepareArtwork(ratio, page); });
    // The list's pictures: its back arrow, its re-test gauge and the chosen tile's mark.
    MainPages::registerPreparation(QString::fromLatin1(MainPages::kRoomList), [](qreal, QSize) {
        for (const char *name : {"returnBtn", "testNormal", "check"})
            imageNamed(QString::fromLatin1(name));
    });

    // The room list arrives on the bridge's receive thread and is announced on the main thread.
    static QPointer<QObject> validator;
    if (!validator && QCoreApplication::instance()) {
        validator = new QObject(QCoreApplication::instance());
        Notification_register(kUserUid, validator.data(), [](const QVariantMap &) {
            RoomRules::validateSelection(UserDefaults_getArray(RoomKeys::kTestSpeedData));
        });
    }
}

namespace MachineRoom {

void setDefaultRoom()
{
    QVSettingModel::selectWithMid(RoomKeys::kAutomatic);
    IRoomServices &s = IRoomServices::current();
    if (s.isTesting())
        return;
    UserDefaults_save(QStringLiteral("0"), RoomKeys::kIsPing);
    UserDefaults_save(QStringLiteral("0"), RoomKeys::kIsHWTestSpeed);
    s.startListTest();
}

} // namespace MachineRoom

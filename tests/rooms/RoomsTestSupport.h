/*
 * Lets room-picker tests run without the rest of the client: fakes record what a page asks for,
 * and helpers build and store the rooms it reads. A test derives from RoomsFixture, whose SetUp
 * installs the fakes before a page is built, and fills the stored list through room() and
 * storeRooms(). The page then reaches the outside through the installed services, while results
 * and notices reach it as named notifications that the test sends itself. NotificationSpy collects
 * the notifications going the other way. Services, user and store are process-wide, so each SetUp
 * resets them and TearDown takes the installed pointers out again.
 */
#pragma once

#include <QAbstractTextDocumentLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <vector>

#include "CommonTool/HelpMethod.h"
#include "Manager/QVUserManager.h"
#include "Main/QVSelectionModel.h"
#include "Moudule/Setting/RoomRecord.h"
#include "Moudule/Setting/RoomServices.h"
#include "support/ui/ManualClock.h"

namespace roomstest {

// The pickers' view of the rest of the client, recorded.
struct FakeRoomServices final : IRoomServices
{
    // isTesting() reads this and setTesting() writes it, so a run that a page starts or ends shows
    // here.
    bool testing = false;
    bool queued = false;
    bool resumable = false;
    int typeId = 2;
    QVariantList plates;

    struct Test
    {
        qint32 id;
        QString address;
        QString port;
    };
    // Tests in the order asked for. Nothing is measured and no answer comes back, so a run stays
    // on its room until the test sends a result or lets the clock pass the time limit.
    std::vector<Test> tested;
    QList<qint32> cancelled;
    int listTests = 0;
    int uploads = 0;
    QStringList queueRequests;

    bool isTesting() const override { return testing; }
    void setTesting(bool t) override { testing = t; }
    bool lineUp() const override { return queued; }
    bool reconnect() const override { return resumable; }
    int hardwareTypeId() const override { return typeId; }
    QVariantList webPlates() const override { return plates; }
    void testRoom(qint32 id, const QString &address, const QString &port) override { tested.push_back({id, address, port}); }
    void cancelRoomTest(qint32 id) override { cancelled.append(id); }
    void startListTest() override { ++listTests; }
    void uploadResults() override { ++uploads; }
    void requestQueueLengths(const QString &mid) override { queueRequests.append(mid); }
};

// A stored room dictionary as the bridge writes it.
inline QVariantMap room(int mid, const QString &name, int ping, int state, const QString &province = QStringLiteral("湖南省"),
                        const QString &city = QStringLiteral("长沙市"), const QStringList &plates = {QStringLiteral("标准")},
                        const QString &games = QStringLiteral("星海远征"))
{
    // A plate name outside the table below gets config_id 0, because QHash::value falls back to a
    // default int.
    QJsonArray configs;
    const QHash<QString, int> ids{{QStringLiteral("标准"), 2}, {QStringLiteral("尊享"), 4}, {QStringLiteral("免费"), 5}, {QStringLiteral("高级"), 6}};
    for (const QString &p : plates)
        configs.append(QJsonObject{{QStringLiteral("hw_config_typename"), p}, {QStringLiteral("config_id"), ids.value(p)}});
    const QJsonObject config{{QStringLiteral("idc_config"), configs}, {QStringLiteral("idc_line"), QJsonArray()}};
    const QJsonObject details{{QStringLiteral("province"), province}, {QStringLiteral("city"), city}, {QStringLiteral("game_example"), games}};
    // Details and config are stored as JSON text, not as nested maps. The port comes from the last
    // two digits of the id, so 101 gets 7001 and 110 gets 7010; ids 101 and 201 would share a
    // port.
    return QVariantMap{{QStringLiteral("mMid"), mid},
                       {QStringLiteral("mName"), name},
                       {QStringLiteral("mIP"), QStringLiteral("127.0.0.1")},
                       {QStringLiteral("mPort"), 7000 + mid % 100},
                       {QStringLiteral("mPing"), ping},
                       {QStringLiteral("mBidwidth"), 0},
                       {QStringLiteral("mIdcState"), state},
                       {QStringLiteral("mIDC_details"), QString::fromUtf8(QJsonDocument(details).toJson(QJsonDocument::Compact))},
                       {QStringLiteral("mIDC_config"), QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact))}};
}

// Replaces the whole stored list; an empty list clears it.
inline void storeRooms(const QVariantList &rooms) { UserDefaults_save(rooms, RoomKeys::kTestSpeedData); }

// Records a named notification's userInfos for as long as it lives.
struct NotificationSpy
{
    explicit NotificationSpy(const QString &name)
    {
        Notification_register(name, &owner, [this](const QVariantMap &info) { posts.append(info); });
    }
    QObject owner;
    QList<QVariantMap> posts;
};

// A clean slate: fake services installed, "tester" signed in as an account login leaves the session manager
// (the user record and the login flag), no automatic-choice setting stored on this machine yet (so the flag
// reads off, as for a fresh user), no stored rooms, automatic room id.
struct RoomsFixture : ::testing::Test
{
    // Declared in the fixture so that they outlive the test body, and with it any page the body
    // holds on its stack.
    FakeRoomServices services;
    QVUserManager user;
    qvtest::ManualClock clock;

    void SetUp() override
    {
        // Services and user go in first, so that the steps below, and any page built later, find
        // this test's fakes.
        IRoomServices::install(&services);
        QVUserManager::install(&user);
        QVUser record;
        record.loginType = 0;
        record.account = QStringLiteral("tester");
        record.userName = record.account;
        user.setUser(record);
        user.setLogin(true);
        storeRooms({});
        QVSettingModel::selectWithMid(QString());
        UserDefaults_save(QVariant(), QString::fromLatin1(QVUserManager::kAutoSelectMidKey));
        UserDefaults_save(QStringLiteral("0"), RoomKeys::kJumpFromScreen);
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown before it destroys the fixture, so the globals let go of these
        // members while they still exist.
        QVUserManager::install(nullptr);
        IRoomServices::install(nullptr);
    }
};

// A rich-text label's lines as the label lays them out at its width, in its font.
inline QStringList laidOutLines(const QLabel *label)
{
    QTextDocument doc;
    // QTextDocument adds a margin of its own by default, which would narrow the text and move the
    // line breaks.
    doc.setDocumentMargin(0);
    doc.setDefaultFont(label->font());
    doc.setHtml(label->text());
    doc.setTextWidth(label->contentsRect().width());
    doc.documentLayout()->documentSize(); // lays the text out
    QStringList lines;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        const QTextLayout *layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            // Line positions count from the start of their block, so they index block.text()
            // directly. A <br> stays inside its block as a LineSeparator character, which is
            // removed along with the space left at a wrap.
            lines << block.text().mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator).trimmed();
        }
    }
    return lines;
}

} // namespace roomstest

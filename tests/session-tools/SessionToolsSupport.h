#pragma once
// Shared pieces of the session-tools tests: an account whose values a test sets, a session controller that
// counts mouse releases, and the recording bridge installed for the settings and platform packets.

#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <memory>

#include "CommonTool/HelpMethod.h"
#include "support/FakeEngineEvents.h"
#include "ScreenView/PCSet/QVPCSetConfig.h"
#include "ScreenView/SessionAccount.h"
#include "ScreenView/SessionHooks.h"
#include "ScreenView/ScreenViewController/QVScreenViewController.h"

namespace toolstest {

struct FakeAccount : ISessionAccount
{
    quint64 hw = 2;
    quint64 way = 2;
    qint64 balance = 0;
    QString chest = QStringLiteral("12");
    int login = 0;
    bool vip = false;
    std::optional<ConfigFees> fees;
    bool newUser = false;
    bool answered = false;
    int answerSaves = 0;

    quint64 hwConfig() const override { return hw; }
    quint64 blType() const override { return way; }
    void setBlType(quint64 billingWay) override { way = billingWay; }
    QString couponText() const override { return QString::number(balance); }
    qint64 coupon() const override { return balance; }
    QString chestTimes() const override { return chest; }
    int loginType() const override { return login; }
    bool hasVipLevel() const override { return vip; }
    std::optional<ConfigFees> selectedConfigFees() const override { return fees; }
    bool isNewUser() const override { return newUser; }
    void setIsNewUser(bool isNew) override { newUser = isNew; }
    bool getEverydayAnswer() const override { return answered; }
    void saveEverydayAnswer() override
    {
        answered = true;
        ++answerSaves;
    }
};

// A session controller of its own (share() returns it while it lives) that counts released buttons.
class CountingScreen : public QVScreenViewController
{
public:
    int releases = 0;
    void releaseMouseup() override { ++releases; }
};

// Counts the posts of one notification and keeps their userInfo.
class Posts
{
public:
    explicit Posts(const QString &name) : m_name(name)
    {
        Notification_register(m_name, this, [this](const QVariantMap &info) { infos.append(info); });
    }
    ~Posts() { Notification_remove(m_name, this); }
    Posts(const Posts &) = delete;
    Posts &operator=(const Posts &) = delete;
    int count() const { return int(infos.size()); }
    QList<QVariantMap> infos;

private:
    QString m_name;
};

// The recording bridge and the fake account installed for one test, the hooks cleared.
struct ToolsFixture : ::testing::Test
{
    RecordingSessionCommands bridge;
    FakeAccount account;

    void SetUp() override
    {
        QVPCSetConfig::setCommands(&bridge, &bridge);
        ISessionAccount::install(&account);
        sessionHooks() = SessionHooks();
        sessionHooks().platform = &bridge;
    }
    void TearDown() override
    {
        sessionHooks() = SessionHooks();
        ISessionAccount::install(nullptr);
        QVPCSetConfig::setCommands(nullptr, nullptr);
    }

    // The calls of one method, each as its argument list.
    QList<QVariantList> callsOf(const QString &method) const
    {
        QList<QVariantList> found;
        for (const auto &call : bridge.calls) {
            if (call.method == method)
                found.append(call.args);
        }
        return found;
    }
};

} // namespace toolstest

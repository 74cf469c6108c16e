#pragma once

#include <QHash>
#include <QLabel>
#include <QStringList>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "CommonTool/HelpMethod.h"
#include "Main/MainPages.h"
#include "Main/AlertView/QVAlert.h"
#include "Main/ViewController/ViewController.h"
#include "Manager/QVUserManager.h"
#include "Main/QVSelectionModel.h"
#include "UI/Page.h"
#include "foundation/TestSupport.h"
#include "Moudule/NavigationToolView/ActivityPages.h"
#include "Main/FeaturePages.h"
#include "WebServicePeer.h"
#include "Network/QVWebService.h"
#include "Moudule/NavigationToolView/QVActivityView/ActivityWeb.h"
#include "Moudule/LuckyDraw/QVLuckDrawDataTool.h"
#include "support/ui/ManualClock.h"
#include "support/ui/UrlOpenerSpy.h"

namespace mainwindowtest {

// The account web service's test peer, and the client the activity and lucky-draw pages ask it through while
// this lives.
struct ActivityService
{
    peers::WebServicePeer peer;
    QVWebService client;

    bool start()
    {
        if (!peer.start())
            return false;
        client.setBaseUrl(peer.baseUrl());
        client.setCredentialsProvider([] {
            return QVWebCredentials{QStringLiteral("tester"), QStringLiteral("0"), QStringLiteral("secret-Passw0rd"),
                                    {}};
        });
        ActivityWeb::setService(&client);
        QVLuckDrawDataTool::setService(&client);
        return true;
    }
    ~ActivityService()
    {
        ActivityWeb::setService(nullptr);
        QVLuckDrawDataTool::setService(nullptr);
    }
};

// A page that counts how often its slot was built, and hears one notification and one timer of its own, so
// a test sees whether a released page still receives anything.
class ProbePage : public UI::Page
{
public:
    ProbePage(const QString &slot, QHash<QString, int> &built, QHash<QString, int> &heard, UI::IClock *clock)
        : m_slot(slot)
        , m_heard(heard)
    {
        setObjectName(QStringLiteral("probe_%1").arg(slot));
        ++built[slot];
        setClock(clock);
        observe(QStringLiteral("mainwindowtest.ping"), [this](const QVariantMap &) { ++m_heard[m_slot]; });
        after(5.0, [this] { ++m_heard[m_slot + QStringLiteral(".timer")]; });
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(slot, this));
    }

private:
    QString m_slot;
    QHash<QString, int> &m_heard;
};

// Collects the posts of one notification for as long as it lives.
class NotificationLog
{
public:
    explicit NotificationLog(const QString &name) : m_name(name)
    {
        Notification_register(m_name, this, [this](const QVariantMap &info) { posts.append(info); });
    }
    ~NotificationLog() { Notification_remove(m_name, this); }
    NotificationLog(const NotificationLog &) = delete;
    NotificationLog &operator=(const NotificationLog &) = delete;
    QList<QVariantMap> posts;

private:
    QString m_name;
};

// A main window with every outside party recorded: hand-overs, sign-out, login-window messages, record
// fetches, prompts and recharge pages, on a clock moved by hand. Slots get probe pages unless a test
// registers otherwise; nothing is fetched from the web at start-up.
class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QVUserManager::install(&user);
        QVSelectionModel::install(&selection);
        clearRegistry();
        for (const QString &slot : MainPages::allSlots())
            probeSlot(slot);
    }

    void TearDown() override
    {
        controller.reset();
        clearRegistry();
        QVSelectionModel::install(nullptr);
    }

    static void clearRegistry()
    {
        for (const QString &slot : MainPages::allSlots()) {
            MainPages::registerPage(slot, {});
            MainPages::registerPreparation(slot, {});
        }
        for (const char *name : {MainPages::kOverlaySignInResult, MainPages::kOverlaySignRule,
                                 MainPages::kOverlayActivityCoinRule, MainPages::kOverlayIntegralHelp,
                                 MainPages::kOverlayCloudTerms})
            MainPages::registerOverlay(QString::fromLatin1(name), {});
    }

    void probeSlot(const QString &slot)
    {
        MainPages::registerPage(slot, [this, slot](IMainHost &) -> QWidget * {
            return new ProbePage(slot, built, heard, &clock);
        });
    }

    void signIn(int loginType = 0, const QString &vipLevel = QStringLiteral("0"))
    {
        QVUser record;
        record.account = QStringLiteral("tester");
        record.loginType = loginType;
        record.vipLevel = vipLevel;
        user.setUser(record);
        user.setAccount(record.account);
        user.setLogin(true);
    }

    MainWindowDeps deps()
    {
        MainWindowDeps d;
        d.content.clock = contentClock ? contentClock : &clock;
        d.content.opener = &opener;
        d.user = &user;
        d.selection = &selection;
        d.handOver = [this](const QString &id) { events << QStringLiteral("handOver:") + id; };
        d.logOut = [this] { events << QStringLiteral("logOut"); };
        d.showInLoginWindow = [this](const QString &text) { events << QStringLiteral("loginMessage:") + text; };
        d.fetchLink = [this](QObject *, QVDownHintTool::LinkCompletion completion) {
            ++fetches;
            pendingLink = std::move(completion);
        };
        d.setDefaultRoom = [this] { events << QStringLiteral("defaultRoom"); };
        d.prompt = [this](QWidget *, const QString &title, const QString &text, std::function<void(bool)> answer) {
            events << QStringLiteral("prompt:%1:%2").arg(title, text);
            promptAnswer = std::move(answer);
        };
        d.recharge = [this](int page, int type) {
            events << QStringLiteral("recharge:%1:%2").arg(page).arg(type);
            return browserStarts;
        };
        d.startupFetches = false;
        return d;
    }

    ViewController &start(const MainWindowDeps &d)
    {
        controller = std::make_unique<ViewController>(d);
        controller->viewDidLoad();
        return *controller;
    }
    ViewController &start() { return start(deps()); }

    // The main window signed in with its real pages, asking `service` for its content, the start-up advert
    // not shown; not yet shown. probeStrip: the sidebar and the activity-coin page are probes (they ask for
    // their own things), and the window makes its start-up fetches.
    ViewController &startWithRealPages(ActivityService &service, bool probeStrip)
    {
        UserDefaults_save(QStringLiteral("1"), QStringLiteral("isJumpFromScreen"));
        registerMainWindowPages();
        registerActivityPages();
        if (probeStrip) {
            probeSlot(QString::fromLatin1(MainPages::kSidebar));
            probeSlot(QString::fromLatin1(MainPages::kActivityCoin));
        }
        signIn();
        MainWindowDeps d = deps();
        d.content.service = &service.client;
        d.startupFetches = probeStrip;
        return start(d);
    }


    // The record fetch answers.
    void answerLink(const std::optional<QVlinkModel> &record, const QString &failure = QString())
    {
        ASSERT_TRUE(pendingLink);
        auto completion = std::move(pendingLink);
        pendingLink = {};
        completion(record, failure);
    }

    bool shown(const QString &slot) const
    {
        QWidget *page = controller->page(slot);
        return page && page->isVisibleTo(controller.get());
    }

    ScopedUserDefaults defaults;
    QVUserManager user;
    QVSelectionModel selection;
    qvtest::ManualClock clock;
    UI::IClock *contentClock = nullptr; // the pages' clock: the one moved by hand unless set
    qvtest::UrlOpenerSpy opener;
    QHash<QString, int> built;
    QHash<QString, int> heard;
    QStringList events;
    bool browserStarts = true; // what the recharge opener answers
    int fetches = 0;
    QVDownHintTool::LinkCompletion pendingLink;
    std::function<void(bool)> promptAnswer;
    std::unique_ptr<ViewController> controller;
};

// A session record as the account web service returns it.
inline QVlinkModel linkRecord(const QString &linkId, const QString &start, const QString &end)
{
    QVlinkModel r;
    r.id = 12;
    r.hwConfigId = 6;
    r.switchId = 2;
    r.createDate = start;
    r.exitDate = end;
    r.couponFee = QStringLiteral("48");
    r.exitReason = QStringLiteral("用户主动下机");
    r.machineID = QStringLiteral("HN-CS-0217");
    r.linkID = linkId;
    return r;
}

} // namespace mainwindowtest

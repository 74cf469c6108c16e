// Screenshots of the session's tools over a stand-in for the remote picture (1440 x 900): the toolbar with
// a hover hint and the used time, the settings chosen, each reminder banner, the idle warning, the hang-up
// panel and its refusal. Each also checks that no text is clipped.

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "ScreenView/WillEndTimeRemind/EndTimeViews.h"
#include "ScreenView/FreeModeTiming/QVIdleTimeTool.h"
#include "ScreenView/QVScreenHelpView.h"
#include "ScreenView/QVTimePlaneView.h"
#include "ScreenView/SessionToolsHost.h"
#include "Network/QVWebService.h"
#include "Platform/PropertyList.h"
#include "WebServicePeer.h"
#include "support/qtloop.h"
#include "SessionToolsSupport.h"
#include "UI/ClipCheck.h"
#include "support/ui/ManualClock.h"
#include "support/ui/ScreenGrab.h"

using namespace toolstest;

namespace {

// Stands for the remote desktop under the tools: a wallpaper, a taskbar and two windows.
class FakeDesktop : public QWidget
{
public:
    explicit FakeDesktop(QWidget *parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QLinearGradient sky(0, 0, width(), height());
        sky.setColorAt(0, QColor(32, 84, 140));
        sky.setColorAt(1, QColor(18, 40, 74));
        p.fillRect(rect(), sky);
        p.fillRect(QRect(0, height() - 40, width(), 40), QColor(20, 22, 28));
        // Both windows fit inside the 1440 x 900 picture and clear of the taskbar, which starts at
        // y = 900 - 40 = 860; the lower one ends at 330 + 380 = 710.
        const QRect windows[] = {QRect(120, 260, 520, 360), QRect(760, 330, 560, 380)};
        for (const QRect &w : windows) {
            p.fillRect(w, QColor(236, 239, 244));
            p.fillRect(QRect(w.topLeft(), QSize(w.width(), 28)), QColor(60, 66, 80));
        }
    }
};

class SessionToolsScreens : public ToolsFixture
{
protected:
    void SetUp() override
    {
        // The base goes first because it installs the fake account and the recording bridge that
        // the host's tools work with.
        ToolsFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
        config = dir.filePath(QStringLiteral("config.plist"));
        // Written before a host exists, since the toolbar restores these settings while it loads.
        PropertyList::writeFile(config, QVariantMap{{QStringLiteral("ImageQuality"), true},
                                                    {QStringLiteral("Fps"), QStringLiteral("fps_high")},
                                                    {QStringLiteral("InternetSpeed"), QStringLiteral("internetSpeed_medium")}});
        account.balance = 1280;
        account.chest = QStringLiteral("36");
        window.resize(1440, 900);
        desktop = new FakeDesktop(&window);
        desktop->setGeometry(window.rect());
        // The reminders keep a static pointer to this fixture's clock, so TearDown has to set it
        // back to null before the clock member is destroyed.
        SessionReminders::setClock(&clock);
        // The activity-coin icon comes from the test web service, as signed in.
        ASSERT_TRUE(peer.start());
        QVWebService::share()->setBaseUrl(peer.baseUrl());
        QVWebService::share()->setCredentialsProvider([] {
            return QVWebCredentials{QStringLiteral("tester"), QStringLiteral("0"), QStringLiteral("secret-Passw0rd"), {}};
        });
    }
    void TearDown() override
    {
        // The web service is shared by the whole process, so the test login is taken out again for
        // whichever test runs next.
        QVWebService::share()->setCredentialsProvider({});
        SessionReminders::setClock(nullptr);
        ToolsFixture::TearDown();
    }
    // Builds the host over the window and returns once the first picture request has been seen.
    // Account values that should show from the start must be set before this call. The wait's
    // result is not checked, so without a request the test simply goes on after 5 seconds.
    std::unique_ptr<SessionToolsHost> makeHost()
    {
        SessionToolsHost::Options options;
        options.configPath = config;
        options.clock = &clock;
        auto host = std::make_unique<SessionToolsHost>(&window, options);
        window.show();
        // Until the icon has come (or a few seconds have passed).
        qvtest::pumpUntil([&] {
            for (const auto &request : peer.requestLog())
                if (request.endpoint.startsWith(QStringLiteral("img/")))
                    return true;
            return false;
        }, 5000);
        // The log shows that the request was made, not that the reply was drawn, so the event loop
        // runs a little longer for the icon to appear.
        qvtest::pumpFor(200);
        return host;
    }
    // Saves the window as session-tools-<name> and then looks for clipped text in the same state.
    // Both checks are EXPECTs, so one bad picture does not keep a test from taking its remaining
    // ones.
    void grab(const QString &name)
    {
        // Running marquees would put their labels at a different offset in each run. Stopping them
        // and moving the labels to the origin makes the picture repeatable and shows each text
        // from its start.
        for (QPropertyAnimation *marquee : window.findChildren<QPropertyAnimation *>()) {
            marquee->stop();
            if (auto *label = qobject_cast<QWidget *>(marquee->targetObject()))
                label->move(0, 0);
        }
        QTest::qWait(50);
        const QString file = qvtest::grabScreen(&window, QStringLiteral("session-tools-") + name);
        EXPECT_FALSE(file.isEmpty());
        const auto clipped = Design::findClippedText(&window);
        EXPECT_TRUE(clipped.isEmpty()) << Design::describe(clipped).toStdString();
    }

    peers::WebServicePeer peer;
    QTemporaryDir dir;
    QString config;
    qvtest::ManualClock clock;
    // Declared after the clock and therefore destroyed before it. The host made by a test is a
    // local of the test body, so it is gone before TearDown and before this window.
    QWidget window;
    // Owned by the window as its child, so it is never deleted here.
    FakeDesktop *desktop = nullptr;
};

TEST_F(SessionToolsScreens, ToolbarWithHintAndUsedTime)
{
    auto host = makeHost();
    FakeEngineEvents().useComputerTime(5580000); // 1 h 33 min
    // Type 8 is the hint for leaving temporarily, and no matching leave call follows, so the hint
    // is still up when the picture is taken.
    host->screenHelpView()->mouseEnteredDelegate(true, 8);
    grab(QStringLiteral("toolbar"));
}

TEST_F(SessionToolsScreens, ToolbarSettingsChosen)
{
    auto host = makeHost();
    QVScreenHelpView *toolbar = host->screenHelpView();
    // The file starts with high frame rate and medium speed; these clicks choose medium and low,
    // so the picture shows choices made by hand and not the restored ones.
    QTest::mouseClick(toolbar->fpsButton(2), Qt::LeftButton);
    QTest::mouseClick(toolbar->internetSpeedButton(1), Qt::LeftButton);
    QTest::mouseClick(toolbar->mouseButton(), Qt::LeftButton);
    toolbar->BoxStateToolDelegate(true, 1);
    grab(QStringLiteral("settings"));
}

TEST_F(SessionToolsScreens, EachReminderBanner)
{
    auto host = makeHost();
    host->helpView(); // the toolbar off, to see the banners alone
    struct Shot
    {
        const char *name;
        qint64 event;
        quint64 hw;
        quint64 way;
        qint64 balance;
    };
    // The pairs isolate one cause each: the two free banners differ only in the event (739 and
    // 738), the two coin banners only in the balance, 500 being above both fees of 100 and 150 and
    // 10 below both.
    const Shot shots[] = {{"banner-points", 738, 2, 2, 20}, {"banner-free", 739, 5, 2, 0},
                          {"banner-free-short", 738, 5, 2, 0}, {"banner-coins", 738, 2, 7, 500},
                          {"banner-coins-short", 738, 2, 7, 10}};
    account.fees = ISessionAccount::ConfigFees{100, 150};
    for (const Shot &shot : shots) {
        account.hw = shot.hw;
        account.way = shot.way;
        account.balance = shot.balance;
        host->reminders().showETView(shot.event, {});
        grab(QString::fromLatin1(shot.name));
        // Taken down before the next one is shown, so each picture holds a single banner.
        host->reminders().deallocView();
    }
    host->reminders().showPackageHeadTimeView({{QStringLiteral("packageType"), 1}, {QStringLiteral("packageMinutes"), 0}});
    grab(QStringLiteral("banner-package"));
    host->reminders().deallocView();
    host->reminders().showHETView(QVIdleTimeTool::kInWarning);
    grab(QStringLiteral("idle-warning"));
}

TEST_F(SessionToolsScreens, HangUpPanelAndItsRefusal)
{
    auto host = makeHost();
    // The same callback that the toolbar's hang-up button reaches through its delegate, called
    // directly to open the panel.
    host->TimePlaneDelegate(host->screenHelpView());
    grab(QStringLiteral("hangup"));
    QVTimePlaneView *panel = host->timePlaneView();
    // 0 hours and 5 minutes is the entry used to bring up the refusal in the second picture.
    panel->hourField()->setText(QStringLiteral("0"));
    panel->minuteField()->setText(QStringLiteral("5"));
    QTest::mouseClick(panel->confirmButton(), Qt::LeftButton);
    grab(QStringLiteral("hangup-refused"));
}

} // namespace

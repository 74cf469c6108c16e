// Screenshots of the in-session help over a stand-in for the remote picture at 1440 x 900: every guide
// page, the cloud-storage pages, the help menu, the daily quiz and its toast.

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include "ScreenView/HelpGuideView/GuideNames.h"
#include "ScreenView/HelpGuideView/QVHelpGuideMainView.h"
#include "ScreenView/HelpGuideView/QVHelpGuidePages.h"
#include "ScreenView/TarvikAskAndAnswer/QVQuesAndAnswerView.h"
#include "ScreenView/SessionToolsHost.h"
#include "UI/ClipCheck.h"
#include "../session-tools/SessionToolsSupport.h"
#include "support/ui/ManualClock.h"
#include "support/ui/ScreenGrab.h"

using namespace toolstest;
using namespace GuideNames;

namespace {

// Opens the in-session help overlays one at a time over a painted desktop and takes a screenshot
// of each. The fixture builds a fresh window, picture and host for every test. A test asks the
// host for an overlay and then calls grab, which also looks for clipped text in the whole window.
// No picture is compared with a stored one here, so a grab fails only on an empty result or on
// clipped text.
class Desktop : public QWidget
{
public:
    explicit Desktop(QWidget *parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QLinearGradient sky(0, 0, width(), height());
        sky.setColorAt(0, QColor(32, 84, 140));
        sky.setColorAt(1, QColor(18, 40, 74));
        p.fillRect(rect(), sky);
        p.fillRect(QRect(0, height() - 40, width(), 40), QColor(20, 22, 28));
        p.fillRect(QRect(200, 240, 600, 380), QColor(236, 239, 244));
    }
};

class GuideScreens : public ToolsFixture
{
protected:
    void SetUp() override
    {
        ToolsFixture::SetUp();
        // Both factors are stored as text before the host is made. 1440 / 1.333333 is about 1080
        // and 900 / 1.2 is 750.
        UserDefaults_save(QStringLiteral("1.333333"), kScaleWidthKey);
        UserDefaults_save(QStringLiteral("1.200000"), kScaleHeightKey);
        // The size must be set before Desktop takes the window's rect, because no layout resizes
        // it later. Desktop is also made before the host, so overlays added to the window
        // afterwards stack above it.
        window.resize(1440, 900);
        (new Desktop(&window))->setGeometry(window.rect());
        SessionToolsHost::Options options;
        options.clock = &clock;
        host = std::make_unique<SessionToolsHost>(&window, options);
        host->helpView(); // toolbar hidden: the overlays alone over the picture
        window.show();
    }
    void grab(const QString &name)
    {
        // Runs the event loop for 50 ms of real time so pending layouts and paints finish. The
        // manual clock does not move meanwhile.
        QTest::qWait(50);
        EXPECT_FALSE(qvtest::grabScreen(&window, QStringLiteral("guides-") + name).isEmpty());
        const auto clipped = Design::findClippedText(&window);
        EXPECT_TRUE(clipped.isEmpty()) << Design::describe(clipped).toStdString();
    }

    // Members are destroyed in reverse order, so the host goes first, while the clock and window
    // it was given by pointer still exist.
    qvtest::ManualClock clock;
    QWidget window;
    std::unique_ptr<SessionToolsHost> host;
};

TEST_F(GuideScreens, EveryGuidePage)
{
    const QPair<QString, const char *> pages[] = {
        {kHelpGuideFirst, "first"},          {kHelpGuideImageQuality, "image-quality"},
        {kHelpGuideTempLeave, "temp-leave"}, {kHelpGuideTimePlime, "time-plane"},
        {kHelpGuideDownMachine, "down"},     {kHelpGuideHelp, "help"},
        {kHelpGuideCloudStorage, "cloud-storage-1"},
    };
    for (const auto &[notification, name] : pages) {
        QPointer<QVHelpGuideOverlay> page = host->showGuidePage(notification, true);
        ASSERT_TRUE(page);
        grab(QString::fromLatin1(name));
        if (notification == kHelpGuideCloudStorage) {
            // The cast is unchecked: it relies on the host answering this notification with the
            // cloud-storage view. Its action leads to the second page, grabbed under its own name.
            static_cast<QVHelpGuideCloudStorageView *>(page.data())->cloudStorageAction();
            grab(QStringLiteral("cloud-storage-2"));
        }
        // Removes the page so that the next one is not grabbed over it. If the page has already
        // deleted itself, the QPointer is null and the delete does nothing.
        delete page.data();
    }
}

TEST_F(GuideScreens, HelpMenu)
{
    host->helpGuideMainView();
    grab(QStringLiteral("menu"));
}

TEST_F(GuideScreens, QuizAndItsToast)
{
    host->handleQuestionReply(QJsonObject{
        {QStringLiteral("retcode"), 0},
        {QStringLiteral("result"),
         QJsonObject{{QStringLiteral("content"),
                      QJsonArray{QJsonObject{{QStringLiteral("ask"), QStringLiteral("暂时离开时云电脑会怎样？")},
                                             {QStringLiteral("c_answer"), QStringLiteral("继续运行并计费")},
                                             {QStringLiteral("w_answer1"), QStringLiteral("自动关机")},
                                             {QStringLiteral("w_answer2"), QStringLiteral("暂停计费")},
                                             {QStringLiteral("type"), QStringLiteral("1")}}}}}}});
    ASSERT_NE(host->heldQuesAndAnswerView(), nullptr);
    grab(QStringLiteral("quiz"));
    host->addQuesResultView(QStringLiteral("回答正确"));
    // The guide's first page opens under the toast; the session would show it, here only the toast matters.
    grab(QStringLiteral("quiz-result"));
}

} // namespace

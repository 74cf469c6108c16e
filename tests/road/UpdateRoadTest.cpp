// The update road through the application against a test cloud that offers a newer version: the user's
// check from the version under the login form, the forced check when the platform says at sign-in (or at
// a relogin from the main window) that the client is too old, and the update window that takes over and
// downloads (the package trickles in, so the download can be seen and given up).

#include "RoadKit.h"

#include <QDir>
#include <QPushButton>

#include <algorithm>

#include <gtest/gtest.h>

#include "AppDelegate.h"
#include "Engine/Bridge/EngineApi.h"
#include "Main/AlertView/QVAlert.h"
#include "Main/ViewController/ViewController.h"
#include "Manager/QVLoginService.h"
#include "Manager/QVUserManager.h"
#include "Main/ViewController/ConfirmEnterScreen/QVPopAlertView.h"
#include "Main/ViewController/QVCloudServiceProcolView.h"
#include "Login/LoginOverlays.h"
#include "Login/LoginView.h"
#include "Login/LoginViewController.h"
#include "Controls/QVButton.h"
#include "Controls/QVWindowController.h"
#include "UpdateDownload/QVDownLoadViewController.h"
#include "UpdateDownload/QVDownLoadWindowController.h"
#include "WebServicePages.h"
#include "WebServicePeer.h"
#include "support/ui/UiActions.h"
#include "webupdate.h"

namespace {

const QString kPassword = QStringLiteral("secret-Passw0rd");

class UpdateRoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!road::g_display)
            GTEST_SKIP() << "no display for the road: " << road::g_displayNote;
    }

    // A cloud that offers a newer version: to the user's check, or forced at sign-in as well.
    enum class Offer { OnCheck, Forced };

    // The application against a cloud offering a newer version whose package trickles in.
    void launch(Offer offer)
    {
        cloudsim::TestCloudConfig config;
        if (offer == Offer::Forced)
            config.forceUpdate = true;
        else
            config.offerUpdate = true;
        road = std::make_unique<road::Road>(config);
        std::string why;
        ASSERT_TRUE(road->start(why)) << why;
        road->web().setFault(QStringLiteral("download/qvclient-%1.tar").arg(cloudsim::offeredVersion()),
                             peers::WebServicePeer::Fault::Trickle);
    }

    QVDownLoadViewController *updateContent() const
    {
        auto *controller = qobject_cast<QVDownLoadWindowController *>(road->delegate().mainWindowController());
        return controller ? controller->contentViewController() : nullptr;
    }

    // After the box was confirmed: the update window takes over and the package comes in; the stage is
    // grabbed while it does, then "取消" gives it up and nothing of it stays.
    void downloadAndCancel(const QString &stage)
    {
        ASSERT_TRUE(road::waitFor([this] { return updateContent() != nullptr; }, 5000)) << "no update window";
        QVDownLoadViewController *content = updateContent();
        EXPECT_FALSE(QVUserManager::share()->login()) << "the hand-over signs the user out";
        ASSERT_TRUE(road::waitFor([content] { return content->progress() > 0.1f; }, 15000))
            << "no bytes of the package: " << qPrintable(QVDownLoadViewController::stateName(content->state()));
        EXPECT_EQ(content->state(), QVDownLoadViewController::State::Downloading);
        EXPECT_TRUE(road::waitFor([this] { return LoginViewController::share() == nullptr; }, 5000))
            << "the login window stays";
        road::grabStage(road->currentWindow(), stage);
        ASSERT_TRUE(qvtest::ui::clickName(content, QStringLiteral("cancelBtn")));
        EXPECT_EQ(content->failure(), QVDownLoadViewController::Failure::Cancelled);
        const QString home = qEnvironmentVariable("QV_HOME_OVERRIDE");
        EXPECT_TRUE(QDir(home + QStringLiteral("/.cache/QVClient/updates"))
                        .entryList(QDir::Files | QDir::Hidden | QDir::System)
                        .isEmpty())
            << "a given-up download left a file";
    }

    std::unique_ptr<road::Road> road;
};

} // namespace

// The user clicks the version under the form; the service has a newer one: the confirmation box offers
// it. Before the cloud-service agreement counts as accepted in this run (it does not in a fresh run, whatever
// an earlier run stored: the main window reads that back), "确定" shows the terms over the login window and
// no update starts; after "同意" the user asks again, and "确定" hands over to the update window.
TEST_F(UpdateRoad, TheVersionOffersTheUpdateAndTheUpdateWindowDownloads)
{
    ASSERT_NO_FATAL_FAILURE(launch(Offer::OnCheck));
    UserDefaults_save(QStringLiteral("1"), QStringLiteral("isAgreeCloudProcal")); // as an earlier run left it
    LoginViewController *login = LoginViewController::share();
    ASSERT_NE(login, nullptr);
    const auto askAndConfirm = [this, login](const QString &stage) {
        if (!road::xClickWidget(login->loginView()->findChild<QWidget *>(QStringLiteral("versionLabel"))))
            return false;
        if (!road::waitFor([login] { return login->popAlertView() && login->popAlertView()->isVisible(); }, 15000))
            return false;
        EXPECT_EQ(login->popAlertView()->infoText(), QStringLiteral("当前版本号不是最新\n\n请重新下载!"));
        road::grabStage(road->currentWindow(), stage);
        return road::xClickWidget(login->popAlertView()->findChild<QWidget *>(QStringLiteral("ConfrmBtn")));
    };
    ASSERT_FALSE(QVUserManager::share()->isAgreeCloudProcal()) << "a fresh run starts with the terms not accepted";
    ASSERT_TRUE(askAndConfirm(QStringLiteral("update-offer"))) << "no answer to the version check, or no XTest";

    // The terms show over the login window, with their text from the account web service.
    QPointer<QVCloudServiceProcolView> terms;
    ASSERT_TRUE(road::waitFor([login, &terms] {
        const auto shown = login->findChildren<QVCloudServiceProcolView *>();
        terms = shown.isEmpty() ? nullptr : shown.last();
        return terms && terms->isVisible() && terms->confirmButton()->isEnabled();
    }, 10000)) << "\"确定\" showed no terms";
    EXPECT_EQ(terms->procolMsg(), peers::webServiceTermsText());
    EXPECT_EQ(updateContent(), nullptr) << "an update started before the cloud-service agreement";
    road::grabStage(road->currentWindow(), QStringLiteral("update-terms"));
    ASSERT_TRUE(road::xClickWidget(terms->confirmButton()));
    EXPECT_TRUE(road::waitFor([&terms] { return !terms; }, 5000)) << "the terms stayed after \"同意\"";
    EXPECT_TRUE(QVUserManager::share()->isAgreeCloudProcal());
    EXPECT_EQ(updateContent(), nullptr) << "\"同意\" went on with the update by itself";
    EXPECT_EQ(LoginViewController::share(), login);

    // Asked again, "确定" starts the update.
    ASSERT_TRUE(askAndConfirm(QStringLiteral("update-offer-again"))) << "no answer to the second version check";
    downloadAndCancel(QStringLiteral("update-download"));
}

// The platform tells the client at sign-in that it is too old: the forced check finds the newer version
// and the message box says so. The question stands until it is answered, also past the time the sign-in
// would have given up waiting for the platform; then "确定" hands over to the update window.
TEST_F(UpdateRoad, APlatformThatFindsTheClientTooOldForcesTheUpdate)
{
    ASSERT_NO_FATAL_FAILURE(launch(Offer::Forced));
    LoginViewController *login = LoginViewController::share();
    ASSERT_NE(login, nullptr);
    const qint64 signedInAt = road::steadyMs();
    ASSERT_TRUE(road->signIn(kPassword));
    const QString forced = QStringLiteral("当前版本不是最新版本，请点击确认重新下载！");
    const auto asking = [login, forced] {
        return login->alertView() && login->alertView()->isVisible() && login->alertView()->errorMsg() == forced;
    };
    ASSERT_TRUE(road::waitFor(asking, 15000))
        << "no forced update; the box says: " << qPrintable(login->alertView() ? login->alertView()->errorMsg() : QString());
    road::grabStage(road->currentWindow(), QStringLiteral("update-forced"));
    const qint64 pastTheTimeOut = signedInAt + QVLoginService::kAccountTimeoutMs + 2000 - road::steadyMs();
    EXPECT_FALSE(road::waitFor([&] { return !asking(); }, int(std::max<qint64>(pastTheTimeOut, 0))))
        << "the question gave way to: " << qPrintable(login->alertView()->errorMsg());
    road::grabStage(road->currentWindow(), QStringLiteral("update-forced-later"));
    ASSERT_TRUE(qvtest::ui::clickName(login, QStringLiteral("messageOkBtn")));
    downloadAndCancel(QStringLiteral("update-forced-download"));
}

// Signed in, the platform drops the link and answers the relogin with "too old": the main window's
// message box announces the newer version, and its "确定" hands over to the update window.
TEST_F(UpdateRoad, AClientFoundTooOldWhileSignedInIsToldInTheMainWindow)
{
    ASSERT_NO_FATAL_FAILURE(launch(Offer::OnCheck));
    ASSERT_TRUE(road->signIn(kPassword));
    ASSERT_TRUE(road->waitMainWindow(20000)) << "no main window after signing in";
    road->dismissPopUps();
    ViewController *main = ViewController::share();
    ASSERT_NE(main, nullptr);

    road->cloud().platform().setRequiredVersion(EngineClient::kEngineVersion + 1);
    road->cloud().platform().drop(peer::Link::Frontend);
    const QString forced = QStringLiteral("当前版本不是最新版本，请点击确认重新下载！");
    ASSERT_TRUE(road::waitFor(
        [main, forced] { return main->alertView() && main->alertView()->isVisible() && main->alertView()->errorMessage() == forced; },
        30000))
        << "no forced update in the main window; its box says: "
        << qPrintable(main->alertView() ? main->alertView()->errorMessage() : QString());
    road::grabStage(road->currentWindow(), QStringLiteral("update-forced-main"));
    main->alertView()->dismissSelfAction();
    ASSERT_TRUE(road::waitFor([this] { return updateContent() != nullptr; }, 5000)) << "no update window";
    EXPECT_FALSE(QVUserManager::share()->login()) << "the hand-over signs the user out";
    EXPECT_TRUE(road::waitFor([] { return ViewController::share() == nullptr; }, 5000)) << "the main window stays";
}

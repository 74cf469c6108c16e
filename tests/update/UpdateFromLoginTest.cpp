// The version check and the self-update as a user meets them: the login window the application makes,
// its form asking the live test web service when the version is clicked or when the engine reports that
// the client is too old, the boxes that answer, and the hand-over to the update window the window factory
// makes, which downloads, checks and installs the package with the application's own installer.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "AppDelegate.h"
#include "CommonTool/HelpMethod.h"
#include "Engine/Events/EngineEvents.h"
#include "Main/ViewController/ConfirmEnterScreen/QVPopAlertView.h"
#include "Login/LoginOverlays.h"
#include "Login/LoginView.h"
#include "Login/LoginViewController.h"
#include "Network/QVWebService.h"
#include "Controls/WindowFactory.h"
#include "UpdateDownload/QVDownLoadViewController.h"
#include "UpdateDownload/QVDownLoadWindowController.h"
#include "UpdateDownload/QVVersionCheck.h"
#include "UpdateDownload/UpdateSignature.h"
#include "WebServicePeer.h"
#include "foundation/TestSupport.h"
#include "Manager/QVUserManager.h"
#include "login/LoginTestSupport.h"
#include "support/ui/ScreenGrab.h"
#include "update-in-place/PackageKit.h"
#include "support/FakeEngineBridge.h"
#include "support/qtloop.h"
#include "support/scoped_env.h"
#include "support/ui/UiActions.h"

using State = QVDownLoadViewController::State;
using Failure = QVDownLoadViewController::Failure;
using Fault = peers::WebServicePeer::Fault;
namespace ui = qvtest::ui;

namespace {

const QString kForcedText = QStringLiteral("当前版本不是最新版本，请点击确认重新下载！");
const QString kNewerText = QStringLiteral("当前版本号不是最新\n\n请重新下载!");

using qvtest::ScopedEnv;

class UpdateFromLogin : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(peer.start());
        service.setBaseUrl(peer.baseUrl());
        ASSERT_EQ(QVWebService::share(), &service);
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
        EngineEvents::install(&events);
        QVDownLoadWindowController::registerWindow();
        Notification_register(VersionCheck::kNotificationName_UpdateVersion, this,
                              [this](const QVariantMap &) { log.append(QStringLiteral("update requested")); });
        Notification_register(QStringLiteral("kNotificationName_CloudPanProcol"), this,
                              [this](const QVariantMap &) { log.append(QStringLiteral("cloud agreement asked")); });
        // As when the process starts: the cloud-service agreement does not count as accepted yet.
        QVUserManager::share()->setIsAgreeCloudProcal(false);
    }

    void TearDown() override
    {
        QVUserManager::share()->setIsAgreeCloudProcal(false);
        Notification_removeAll(this);
        delegate.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EngineEvents::install(nullptr);
    }

    // The login window as the application's first window.
    void openLoginWindow()
    {
        LoginEnvironment env;
        env.runner = &runner;
        env.accounts = &accounts;
        env.settings = &settings;
        env.webRoot = [this] { return peer.baseUrl().toString() + QStringLiteral("/"); };
        env.deviceIdentity = [] { return QStringLiteral("A1:B2:C3:D4:E5:F6"); };
        env.storePlates = [](const QVariantList &) {};
        env.logOut = [this] {
            log.append(QStringLiteral("logged out with %1 current").arg(currentKind()));
        };
        delegate->setMainWindowController(std::make_unique<LoginWindowController>(env));
        login = LoginViewController::share();
        ASSERT_TRUE(login);
        ASSERT_TRUE(login->loginView());
        QObject::connect(login->loginView()->versionCheckRunner(), &QVVersionCheck::checked,
                         [this](VersionCheck::Mode, VersionCheck::Status status) { lastStatus = status; });
    }

    QString currentKind() const
    {
        QVWindowController *current = delegate->mainWindowController();
        if (qobject_cast<QVDownLoadWindowController *>(current))
            return QStringLiteral("update window");
        if (qobject_cast<LoginWindowController *>(current))
            return QStringLiteral("login window");
        return QStringLiteral("other");
    }

    // Waits for the answer of the check that is running.
    bool waitChecked()
    {
        return qvtest::pumpUntil([this] { return lastStatus.has_value(); }, 10000);
    }

    bool messageShows(const QString &text) const
    {
        return login && login->alertView() && login->alertView()->isVisible() && login->alertView()->errorMsg() == text;
    }

    bool questionShows(const QString &text) const
    {
        return login && login->popAlertView() && login->popAlertView()->isVisible()
               && login->popAlertView()->infoText() == text;
    }

    QList<peers::WebServicePeer::Request> requestsTo(const QString &endpoint) const
    {
        QList<peers::WebServicePeer::Request> found;
        for (const auto &request : peer.requestLog())
            if (request.endpoint == endpoint)
                found.append(request);
        return found;
    }

    QStringList endpoints() const
    {
        QStringList list;
        for (const auto &request : peer.requestLog())
            list.append(request.endpoint);
        return list;
    }

    QVDownLoadViewController *updateContent() const
    {
        auto *controller = qobject_cast<QVDownLoadWindowController *>(delegate->mainWindowController());
        return controller ? controller->contentViewController() : nullptr;
    }

    bool waitForUpdateWindow()
    {
        return qvtest::pumpUntil([this] { return updateContent() != nullptr; }, 10000);
    }

    // Through the forced update's box, as the user reaches the update window; waits for its end (nullptr when
    // a step never came).
    QVDownLoadViewController *runTheForcedUpdate(int endWithinMs)
    {
        openLoginWindow();
        if (HasFatalFailure())
            return nullptr;
        events.deliver(QStringLiteral("kNotificationName_ForceAppUpdate"));
        if (!qvtest::pumpUntil([this] { return messageShows(kForcedText); }, 10000)
            || !ui::clickName(login, QStringLiteral("messageOkBtn")) || !waitForUpdateWindow())
            return nullptr;
        QVDownLoadViewController *content = updateContent();
        const auto ended = [content] { return content->state() == State::Failed || content->state() == State::Done; };
        return qvtest::pumpUntil(ended, endWithinMs) ? content : nullptr;
    }

    // The client trusts the test service's signing key, through the setting a user would use.
    void trustTheServiceKey()
    {
        const QString keyFile = home.filePath(QStringLiteral("update-key.pem"));
        QFile key(keyFile);
        ASSERT_TRUE(key.open(QIODevice::WriteOnly));
        key.write(peer.publicKeyPem());
        trusted = std::make_unique<ScopedEnv>(UpdateSignature::kTrustedKeyFileVariable, keyFile.toLocal8Bit());
    }

    ScopedUserDefaults defaults;
    QTemporaryDir home;
    // Downloads land below this home; the application's installer is the one for a self-contained image,
    // pointed at a file of this home.
    ScopedEnv homeOverride{"QV_HOME_OVERRIDE", home.path().toLocal8Bit()};
    ScopedEnv appImage{"APPIMAGE", home.filePath(QStringLiteral("qvclient.AppImage")).toLocal8Bit()};
    peers::WebServicePeer peer;
    QVWebService service;
    EngineEvents events;
    FakeEngineBridge engine;
    std::unique_ptr<AppDelegate> delegate = [this] {
        AppDelegate::Services services;
        services.engine = &engine;
        return std::make_unique<AppDelegate>(services);
    }();
    logintest::FakeRunner runner;
    logintest::MemoryAccounts accounts;
    logintest::MemorySettings settings;
    QPointer<LoginViewController> login;
    std::optional<VersionCheck::Status> lastStatus;
    QStringList log;
    std::unique_ptr<ScopedEnv> trusted;
};

} // namespace

// A click on the version asks the service (version, package 3, channel) and every outcome answers in the
// box its rule names; no reply at all shows nothing.
TEST_F(UpdateFromLogin, ClickOnTheVersionAsksAndEveryOutcomeAnswers)
{
    struct Case
    {
        const char *what;
        QString version; // the client's
        QString latest;  // the service's
        Fault fault;
        QString message;  // the message box's text, or empty
        QString question; // the confirmation box's text, or empty
    };
    const QString current = QStringLiteral("当前客户端已是最新版本！");
    const Case cases[] = {
        {"newer version", QStringLiteral("1.0.0"), QStringLiteral("2.1.0"), Fault::None, {}, kNewerText},
        {"up to date", QStringLiteral("1.0.0"), QStringLiteral("1.0.0"), Fault::None, current, {}},
        {"noise around the answer", QStringLiteral("1.0.0"), QStringLiteral("1.0.0"), Fault::NoiseAroundBraces, current, {}},
        {"retcode as text", QStringLiteral("1.0.0"), QStringLiteral("1.0.0"), Fault::RetcodeAsText, current, {}},
        {"another retcode", QStringLiteral("dev"), QStringLiteral("2.1.0"), Fault::None, {}, QStringLiteral("没有相关信息")},
        {"HTML error page", QStringLiteral("1.0.0"), QStringLiteral("2.1.0"), Fault::NotJson, {}, {}},
        {"connection reset", QStringLiteral("1.0.0"), QStringLiteral("2.1.0"), Fault::ConnectionReset, {}, {}},
    };
    openLoginWindow();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(login->loginView()->versionLabel()->text(), QStringLiteral("V1.0.0"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        peer.clearFaults();
        peer.clearRequestLog();
        peer.setLatestVersion(c.latest);
        QCoreApplication::setApplicationVersion(c.version);
        if (c.fault != Fault::None)
            peer.setFault(QStringLiteral("renew_update"), c.fault, 2); // Qt resends a reset request once
        if (login->alertView() && login->alertView()->isVisible())
            login->alertView()->dismiss();
        if (login->popAlertView() && login->popAlertView()->isVisible())
            login->popAlertView()->CancelAction();
        lastStatus.reset();
        ASSERT_TRUE(ui::clickName(login->loginView(), QStringLiteral("versionLabel")));
        ASSERT_TRUE(waitChecked());
        const auto asked = requestsTo(QStringLiteral("renew_update"));
        ASSERT_FALSE(asked.isEmpty());
        // The channel of the shipped configuration file.
        const QList<QPair<QString, QString>> params = {{QStringLiteral("version"), c.version},
                                                       {QStringLiteral("package"), QStringLiteral("3")},
                                                       {QStringLiteral("channel"), QStringLiteral("linux-desktop")}};
        EXPECT_EQ(asked.first().params, params);
        if (!c.message.isEmpty()) {
            EXPECT_TRUE(messageShows(c.message))
                << qPrintable(login->alertView() ? login->alertView()->errorMsg() : QStringLiteral("no message"));
        } else {
            EXPECT_FALSE(login->alertView() && login->alertView()->isVisible()) << qPrintable(login->alertView()->errorMsg());
        }
        if (!c.question.isEmpty()) {
            EXPECT_TRUE(questionShows(c.question));
        } else {
            EXPECT_FALSE(login->popAlertView() && login->popAlertView()->isVisible());
        }
    }
    // A message box that said "up to date" starts nothing when dismissed.
    if (login->alertView() && login->alertView()->isVisible()) {
        ASSERT_TRUE(ui::clickName(login, QStringLiteral("messageOkBtn")));
    }
    EXPECT_TRUE(log.isEmpty());
}

// "取消" on the offer only closes it; "确定" hands the application over to the update window 0.3 s later,
// then signs the user out; the login window, and its listener with it, goes. The update window fetches
// the link, downloads and checks the package against the trusted key and gives it to the installer.
TEST_F(UpdateFromLogin, ConfirmedOfferHandsOverThenSignsOutAndDownloads)
{
    trustTheServiceKey();
    ASSERT_FALSE(HasFatalFailure());
    // The user accepted the cloud-service agreement earlier in this run.
    QVUserManager::share()->setIsAgreeCloudProcal(true);
    openLoginWindow();
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_TRUE(ui::clickName(login->loginView(), QStringLiteral("versionLabel")));
    ASSERT_TRUE(qvtest::pumpUntil([this] { return questionShows(kNewerText); }, 10000));
    ASSERT_TRUE(ui::clickName(login->popAlertView(), QStringLiteral("CancelBtn")));
    EXPECT_FALSE(login->popAlertView()->isVisible());
    EXPECT_TRUE(log.isEmpty()) << qPrintable(log.join(QLatin1Char('\n')));

    ASSERT_TRUE(ui::clickName(login->loginView(), QStringLiteral("versionLabel")));
    ASSERT_TRUE(qvtest::pumpUntil([this] { return questionShows(kNewerText); }, 10000));
    ASSERT_TRUE(ui::clickName(login->popAlertView(), QStringLiteral("ConfrmBtn")));
    EXPECT_EQ(log, QStringList{QStringLiteral("update requested")});
    EXPECT_EQ(currentKind(), QStringLiteral("login window")) << "the hand-over waits for the box to go";

    ASSERT_TRUE(waitForUpdateWindow());
    EXPECT_EQ(log, (QStringList{QStringLiteral("update requested"), QStringLiteral("logged out with update window current")}));
    ASSERT_TRUE(qvtest::pumpUntil([this] { return login.isNull(); }, 5000)) << "the login window stays";

    QVDownLoadViewController *content = updateContent();
    EXPECT_TRUE(content->window()->isVisible());
    ASSERT_TRUE(qvtest::pumpUntil([content] { return content->state() == State::Failed || content->state() == State::Done; }, 15000));
    // The test package is no self-contained image: the installer, reached with a verified package, says so.
    EXPECT_EQ(content->failure(), Failure::Install) << qPrintable(content->failureText());
    EXPECT_EQ(content->failureText(), QStringLiteral("安装包格式不正确"));
    const QString package = QStringLiteral("download/qvclient-2.1.0.tar");
    EXPECT_EQ(endpoints().mid(endpoints().indexOf(QStringLiteral("renew_version"))),
              (QStringList{QStringLiteral("renew_version"), package, package + QStringLiteral(".sig")}));
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("qvclient.AppImage"))));
}

// The engine's report that the client is too old runs the forced check: a newer version is announced in
// the message box, whose "确定" starts the update; an up-to-date or unanswered check shows nothing.
TEST_F(UpdateFromLogin, EngineReportRunsTheForcedCheck)
{
    openLoginWindow();
    ASSERT_FALSE(HasFatalFailure());
    struct Case
    {
        const char *what;
        QString version;
        QString latest;
        Fault fault;
    };
    const Case silent[] = {
        {"up to date", QStringLiteral("1.0.0"), QStringLiteral("1.0.0"), Fault::None},
        {"another retcode", QStringLiteral("dev"), QStringLiteral("2.1.0"), Fault::None},
        {"HTML error page", QStringLiteral("1.0.0"), QStringLiteral("2.1.0"), Fault::NotJson},
    };
    for (const Case &c : silent) {
        SCOPED_TRACE(c.what);
        peer.clearFaults();
        peer.setLatestVersion(c.latest);
        QCoreApplication::setApplicationVersion(c.version);
        if (c.fault != Fault::None)
            peer.setFault(QStringLiteral("renew_update"), c.fault);
        lastStatus.reset();
        events.deliver(QStringLiteral("kNotificationName_ForceAppUpdate"));
        ASSERT_TRUE(waitChecked());
        EXPECT_FALSE(login->alertView() && login->alertView()->isVisible()) << qPrintable(login->alertView()->errorMsg());
        EXPECT_FALSE(login->popAlertView() && login->popAlertView()->isVisible());
    }

    peer.clearFaults();
    peer.setLatestVersion(QStringLiteral("2.1.0"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    events.deliver(QStringLiteral("kNotificationName_ForceAppUpdate"));
    ASSERT_TRUE(qvtest::pumpUntil([this] { return messageShows(kForcedText); }, 10000));
    EXPECT_TRUE(log.isEmpty());
    ASSERT_TRUE(ui::clickName(login, QStringLiteral("messageOkBtn")));
    EXPECT_EQ(log, QStringList{QStringLiteral("update requested")});
    ASSERT_TRUE(waitForUpdateWindow());
    EXPECT_EQ(log.last(), QStringLiteral("logged out with update window current"));
}

// The update window the factory makes starts at once and, without the trusted key, never installs what
// the test service signs: the release key is the only one trusted by default.
TEST_F(UpdateFromLogin, FactoryWindowTrustsOnlyTheReleaseKeyByDefault)
{
    ASSERT_TRUE(WindowFactory::hasMaker(QString::fromLatin1(QVDownLoadWindowController::kIdentifier)));
    qunsetenv(UpdateSignature::kTrustedKeyFileVariable);
    openLoginWindow();
    ASSERT_FALSE(HasFatalFailure());
    VersionCheck::requestUpdate();
    ASSERT_TRUE(waitForUpdateWindow());
    QVDownLoadViewController *content = updateContent();
    ASSERT_TRUE(qvtest::pumpUntil([content] { return content->state() == State::Failed; }, 15000));
    EXPECT_EQ(content->failure(), Failure::SignatureBad);
    EXPECT_TRUE(QDir(home.filePath(QStringLiteral(".cache/QVClient/updates"))).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// A key setting that names no usable Ed25519 key (a file that is not there, a key of another kind, text that
// is no key) trusts no package at all: the update window reached through the forced update's box refuses the
// test service's package as badly signed, the installer never sees it, and nothing of it stays in the cache.
TEST_F(UpdateFromLogin, AKeySettingThatNamesNoUsableKeyTrustsNoPackage)
{
    struct Case
    {
        const char *what;
        QByteArray keyFile; // null: the file the setting names does not exist
    };
    const Case cases[] = {
        {"no such file", QByteArray()},
        {"a key of another kind",
         "-----BEGIN PUBLIC KEY-----\n"
         "MFwwDQYJKoZIhvcNAQEBBQADSwAwSAJBANY30hiy/8iRQSJxpNKZq/EExsZIv4/a\n"
         "kGEdRF1hkDAj8T3Kjrp+eUXGj6L4J8ykrwb5yDFBleuCPu8ve+lWImECAwEAAQ==\n"
         "-----END PUBLIC KEY-----\n"},
        {"text that is no key", "trust everything\n"},
    };
    const QDir cache(home.filePath(QStringLiteral(".cache/QVClient/updates")));
    const QString image = home.filePath(QStringLiteral("qvclient.AppImage"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString keyFile = home.filePath(QStringLiteral("named-key.pem"));
        QFile::remove(keyFile);
        if (!c.keyFile.isNull()) {
            QFile key(keyFile);
            ASSERT_TRUE(key.open(QIODevice::WriteOnly));
            ASSERT_EQ(key.write(c.keyFile), c.keyFile.size());
        }
        ScopedEnv named(UpdateSignature::kTrustedKeyFileVariable, keyFile.toLocal8Bit());
        QVDownLoadViewController *content = runTheForcedUpdate(15000);
        ASSERT_NE(content, nullptr) << "the update never ended";
        EXPECT_EQ(content->failure(), Failure::SignatureBad) << qPrintable(content->failureText());
        EXPECT_EQ(content->failureDetailLabel()->text(), QStringLiteral("安装包签名校验失败，未安装"));
        EXPECT_FALSE(QFile::exists(image)) << "the installer wrote the image";
        EXPECT_TRUE(cache.entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
}

// A client that runs from a self-contained image updates that image: the signed image the service offers,
// reached through the forced update's box, takes the old one's place whole and executable, and "完成" is
// offered; nothing of it stays in the cache.
TEST_F(UpdateFromLogin, AClientRunFromAnImageGetsTheNewImageInItsPlace)
{
    trustTheServiceKey();
    ASSERT_FALSE(HasFatalFailure());
    const QString image = home.filePath(QStringLiteral("qvclient.AppImage"));
    {
        QFile old(image);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray("\x7f" "ELF-old") + QByteArray(1000, 'o'));
    }
    const QByteArray newImage = QByteArray("\x7f" "ELF-2.1.0") + QByteArray(300 * 1024, 'n');
    peer.setUpdatePackage(QStringLiteral("2.1.0"), QStringLiteral("qvclient-2.1.0.AppImage"), newImage);
    QVDownLoadViewController *content = runTheForcedUpdate(15000);
    ASSERT_NE(content, nullptr) << "the update never ended";
    ASSERT_EQ(content->state(), State::Done) << qPrintable(content->failureText());
    EXPECT_TRUE(content->ConfirmBtn()->isVisible());
    QFile replaced(image);
    ASSERT_TRUE(replaced.open(QIODevice::ReadOnly));
    EXPECT_TRUE(replaced.readAll() == newImage) << "the image is not the one the service signed";
    EXPECT_TRUE(QFileInfo(image).isExecutable());
    EXPECT_TRUE(QDir(home.filePath(QStringLiteral(".cache/QVClient/updates"))).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// While the cloud-service agreement does not count as accepted in this run, confirming the offer asks for
// the agreement and nothing else: no update starts, the user stays signed in and the login window stays.
// The forced update's message box does not depend on the agreement.
TEST_F(UpdateFromLogin, OfferConfirmedBeforeTheCloudAgreementAsksForTheAgreementOnly)
{
    openLoginWindow();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(QVUserManager::share()->isAgreeCloudProcal());
    ASSERT_TRUE(ui::clickName(login->loginView(), QStringLiteral("versionLabel")));
    ASSERT_TRUE(qvtest::pumpUntil([this] { return questionShows(kNewerText); }, 10000));
    ASSERT_TRUE(ui::clickName(login->popAlertView(), QStringLiteral("ConfrmBtn")));
    EXPECT_FALSE(login->popAlertView()->isVisible());
    // Notifications are delivered as they are posted: the hand-over could only follow an update request.
    EXPECT_EQ(log, QStringList{QStringLiteral("cloud agreement asked")});
    EXPECT_EQ(currentKind(), QStringLiteral("login window"));

    // Asking again still starts nothing while the flag is NO; "取消" asks for nothing at all.
    ASSERT_TRUE(ui::clickName(login->loginView(), QStringLiteral("versionLabel")));
    ASSERT_TRUE(qvtest::pumpUntil([this] { return questionShows(kNewerText); }, 10000));
    ASSERT_TRUE(ui::clickName(login->popAlertView(), QStringLiteral("CancelBtn")));
    EXPECT_EQ(log, QStringList{QStringLiteral("cloud agreement asked")});
    EXPECT_EQ(currentKind(), QStringLiteral("login window"));
    EXPECT_FALSE(login.isNull());
}

// The installer the client makes for itself (pkexec apt-get with the package), reached through the forced
// update's message box: what pkexec did is the line under "更新失败" (pkexec missing, no authentication
// agent, the user's refusal, another status), with "重试" and "退出"; a successful install leaves no package
// in the cache. Pictures: <build>/screens/update-failed-*.png.
TEST_F(UpdateFromLogin, WhatPkexecDidShowsOnTheFailurePage)
{
    trustTheServiceKey();
    ASSERT_FALSE(HasFatalFailure());
    ScopedEnv debian{"APPIMAGE", QByteArray()}; // installed from the Debian package
    QTemporaryDir packages;
    QString why;
    const QString deb = packagetest::buildDeb(packages.path(), QStringLiteral("qvclient"), QStringLiteral("2.1.0"),
                                              packagetest::hostArchitecture(),
                                              {{QStringLiteral("usr/bin/qvclient"), "#!/bin/sh\n"}}, &why);
    ASSERT_FALSE(deb.isEmpty()) << qPrintable(why);
    QFile debFile(deb);
    ASSERT_TRUE(debFile.open(QIODevice::ReadOnly));
    peer.setUpdatePackage(QStringLiteral("2.1.0"), QFileInfo(deb).fileName(), debFile.readAll());
    // PATH holds what the install step runs besides pkexec (dpkg-deb reads the package, with tar), and
    // pkexec only as each case has it.
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    for (const QString &tool : {QStringLiteral("dpkg-deb"), QStringLiteral("tar")}) {
        const QString found = QStandardPaths::findExecutable(tool);
        ASSERT_FALSE(found.isEmpty()) << qPrintable(tool);
        ASSERT_TRUE(QFile::link(found, bin.filePath(tool)));
    }
    ScopedEnv path{"PATH", bin.path().toLocal8Bit()};
    const QString pkexec = bin.filePath(QStringLiteral("pkexec"));
    // The stand-in pkexec runs this script; an empty one: there is no pkexec.
    const auto standIn = [&pkexec](const QByteArray &script) {
        QFile::remove(pkexec);
        if (script.isEmpty())
            return true;
        QFile file(pkexec);
        return file.open(QIODevice::WriteOnly) && file.write(script) == script.size()
               && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    const QDir cache(home.filePath(QStringLiteral(".cache/QVClient/updates")));


    struct Case
    {
        const char *what;
        QByteArray pkexecScript; // empty: no pkexec at all
        QString line;
        QString screen;
    };
    const Case cases[] = {
        {"pkexec missing", {}, QStringLiteral("安装失败：系统中没有 pkexec"), QStringLiteral("update-failed-no-pkexec")},
        {"no authentication agent", "#!/bin/sh\necho 'Error executing command as another user: No authentication agent found.' >&2\nexit 127\n",
         QStringLiteral("安装失败：没有身份验证代理，未获授权"), QStringLiteral("update-failed-no-agent")},
        {"refused by the user", "#!/bin/sh\necho 'Error executing command as another user: Request dismissed' >&2\nexit 126\n",
         QStringLiteral("安装失败：授权已被用户拒绝"), QStringLiteral("update-failed-refused")},
        {"the package tool failed", "#!/bin/sh\nexit 100\n", QStringLiteral("安装失败（状态 100）"),
         QStringLiteral("update-failed-status")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(standIn(c.pkexecScript));
        QVDownLoadViewController *content = runTheForcedUpdate(60000);
        ASSERT_TRUE(content);
        ASSERT_EQ(content->state(), State::Failed);
        EXPECT_EQ(content->failure(), Failure::Install);
        EXPECT_TRUE(content->failureLabel()->isVisible());
        EXPECT_EQ(content->failureLabel()->text(), QStringLiteral("更新失败"));
        EXPECT_TRUE(content->failureDetailLabel()->isVisible());
        EXPECT_EQ(content->failureDetailLabel()->text(), c.line);
        EXPECT_TRUE(content->retryButton()->isVisible());
        EXPECT_TRUE(content->quitButton()->isVisible());
        EXPECT_FALSE(qvtest::grabScreen(content->window(), c.screen).isEmpty());
        EXPECT_TRUE(cache.entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    // pkexec agrees and the package tool installs: "完成" is offered and the package is gone from the cache.
    ASSERT_TRUE(standIn("#!/bin/sh\nexit 0\n"));
    QVDownLoadViewController *content = runTheForcedUpdate(60000);
    ASSERT_TRUE(content);
    ASSERT_EQ(content->state(), State::Done) << qPrintable(content->failureText());
    EXPECT_TRUE(content->ConfirmBtn()->isVisible());
    EXPECT_TRUE(cache.exists());
    EXPECT_TRUE(cache.entryList(QDir::Files | QDir::Hidden).isEmpty())
        << qPrintable(cache.entryList(QDir::Files | QDir::Hidden).join(QLatin1Char(' ')));
}

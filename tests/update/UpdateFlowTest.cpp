/*
 * Drives the update window through whole attempts, from asking for the link to starting the new
 * program, against servers run by the test. Everything the window needs comes in through
 * UpdateServices; its callbacks write into the fixture's lists and counters in place of starting a
 * program or quitting, so a view must not outlive its fixture. UpdateFlow talks to the general web
 * service peer, while UpdatePackageFaults points the same service object at a package server whose
 * replies each test sets. A test starts an attempt, pumps the event loop until a state is reached,
 * then checks the failure reason, the buttons, the download folder and the installer's record.
 */
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFocusFrame>
#include <QLabel>
#include <QPushButton>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "Controls/KeyboardConventions.h"
#include "Network/QVWebService.h"
#include "PackageSigner.h"
#include "UpdateDownload/QVDownLoadViewController.h"
#include "UpdateTestSupport.h"
#include "WebServicePeer.h"
#include "support/qtloop.h"
#include "support/ui/UiActions.h"
#include "support/ui/UrlOpenerSpy.h"

using State = QVDownLoadViewController::State;
using Failure = QVDownLoadViewController::Failure;
using Fault = peers::WebServicePeer::Fault;

namespace {

// The path as the peer logs it. It serves both as the key for staging a fault and as the expected
// log entry; the signature is the same path with ".sig" added.
const QString kPeerPackage = QStringLiteral("download/qvclient-2.1.0.tar");

// Asks whether the widget would show if its parent did, so the answer does not depend on the
// window being on screen. A null widget counts as not visible.
bool visible(QWidget *w)
{
    return w && w->isVisibleTo(w->parentWidget());
}

} // namespace

// The update window's road against the live test web service, with a fake installer and restart hooks.
class UpdateFlow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(peer.start());
        service.setBaseUrl(peer.baseUrl());
        // The folder is not created here, so an attempt starts without one.
        downloads = home.filePath(QStringLiteral("cache/updates"));
        installer->onInstall = [this] { events.append(QStringLiteral("install")); };
    }

    // The key is the one the client trusts, which need not be the one the server signs with. The
    // result is returned by value, so a test can change a limit before it builds the view.
    UpdateServices services(const QByteArray &key)
    {
        UpdateServices s;
        s.webService = &service;
        s.installer = installer;
        s.urlOpener = &opener;
        s.publicKeyPem = key;
        s.downloadDir = downloads;
        s.channel = [] { return QStringLiteral("official"); };
        s.startDetached = [this](const QString &program, const QStringList &arguments) {
            started.append(program);
            startedArguments = arguments;
            // Read when the program is started, not when the services are built, so a test can
            // make the start fail while the window is already open.
            return startWorks;
        };
        s.quit = [this] { ++quits; };
        return s;
    }

    std::unique_ptr<QVDownLoadViewController> makeView(const QByteArray &key)
    {
        auto view = std::make_unique<QVDownLoadViewController>(services(key));
        // Connected after construction and before download(), so the list begins with the first
        // change of the attempt. It is not cleared between views of the same test.
        QObject::connect(view.get(), &QVDownLoadViewController::stateChanged,
                         [this](State s) { states.append(s); });
        view->show();
        return view;
    }

    // Starts an attempt and waits until it settles (done or failed).
    static bool runToEnd(QVDownLoadViewController &view)
    {
        view.download();
        // Failed ends the wait as well, so a broken attempt is reported at once and not after a
        // timeout. True means settled, not successful: callers still check the state.
        return qvtest::pumpUntil([&] { return view.state() == State::Done || view.state() == State::Failed; });
    }

    QString fixedPath() const { return QDir(downloads).filePath(QStringLiteral("qvclient-update.pkg")); }

    QStringList endpoints() const
    {
        QStringList list;
        for (const auto &request : peer.requestLog())
            list.append(request.endpoint);
        return list;
    }

    // Declared first and so destroyed last: the folder is removed after the peer, the service and
    // the installer are gone.
    QTemporaryDir home;
    peers::WebServicePeer peer;
    QVWebService service;
    std::shared_ptr<updatetest::FakeUpdateInstaller> installer = std::make_shared<updatetest::FakeUpdateInstaller>();
    qvtest::UrlOpenerSpy opener;
    QString downloads;
    QStringList events;
    QStringList started;
    QStringList startedArguments;
    bool startWorks = true;
    int quits = 0;
    QList<State> states;
};

TEST_F(UpdateFlow, SignedPackageIsInstalledAndTheNewProgramStarted)
{
    auto view = makeView(peer.publicKeyPem());
    EXPECT_TRUE(visible(view->showProgressLabel()));
    EXPECT_EQ(view->showProgressLabel()->text(), QStringLiteral("更新中..."));
    ASSERT_TRUE(runToEnd(*view));
    ASSERT_EQ(view->state(), State::Done) << qPrintable(view->failureText());
    // The whole sequence is compared, so a skipped, repeated or reordered state fails, above all
    // installing before verifying.
    EXPECT_EQ(states, (QList<State>{State::FetchingLink, State::Downloading, State::FetchingSignature, State::Verifying,
                                    State::Installing, State::Done}));

    // The package landed under our own name and is what the installer got.
    EXPECT_EQ(view->fullPath(), fixedPath());
    ASSERT_EQ(installer->installedPaths, QStringList{fixedPath()});
    // The file is already gone at this point, so the fake must have read the bytes while it was
    // installing.
    EXPECT_TRUE(installer->installedBytes[0].startsWith("RELEASE-NOTES.txt"));
    // Installed, the package is not kept in the cache.
    EXPECT_FALSE(QFile::exists(fixedPath()));
    EXPECT_TRUE(QDir(downloads).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_EQ(events, QStringList{QStringLiteral("install")});
    EXPECT_FLOAT_EQ(view->progress(), 1.0f);

    const QList<peers::WebServicePeer::Request> log = peer.requestLog();
    // Three requests in this order: the link, the package, the signature. A second fetch of any of
    // them would fail the comparison.
    ASSERT_EQ(endpoints(), (QStringList{QStringLiteral("renew_version"), kPeerPackage, kPeerPackage + QStringLiteral(".sig")}));
    const QList<QPair<QString, QString>> params = {{QStringLiteral("package"), QStringLiteral("3")},
                                                   {QStringLiteral("version"), QStringLiteral("1")},
                                                   {QStringLiteral("channel"), QStringLiteral("official")}};
    EXPECT_EQ(log[0].params, params);

    // Done: "更新完成!" and "完成"; nothing of the other states is left.
    EXPECT_FALSE(visible(view->showProgressLabel()));
    EXPECT_FALSE(visible(view->activityIndicator()));
    EXPECT_TRUE(visible(view->showProgressLabel2()));
    EXPECT_EQ(view->showProgressLabel2()->text(), QStringLiteral("更新完成!"));
    EXPECT_FALSE(visible(view->retryButton()));
    // Reaching the end does not quit by itself; the click below does.
    EXPECT_EQ(quits, 0);
    ASSERT_TRUE(qvtest::ui::clickText(view.get(), QStringLiteral("完成")));
    // The path comes from the installer's outcome, not from the downloaded file.
    EXPECT_EQ(started, QStringList{QStringLiteral("/opt/qvclient/bin/qvclient-new")});
    EXPECT_TRUE(startedArguments.isEmpty());
    EXPECT_EQ(quits, 1);
}

TEST_F(UpdateFlow, FailedDownloadOffersRetryAndRetryWorks)
{
    // The download asks once: a connection reset before its answer fails it.
    peer.setFault(kPeerPackage, Fault::ConnectionReset, 1);
    auto view = makeView(peer.publicKeyPem());
    ASSERT_TRUE(runToEnd(*view));
    ASSERT_EQ(view->state(), State::Failed);
    EXPECT_EQ(view->failure(), Failure::Download);
    EXPECT_TRUE(visible(view->failureLabel()));
    EXPECT_EQ(view->failureLabel()->text(), QStringLiteral("更新失败"));
    EXPECT_TRUE(visible(view->retryButton()));
    EXPECT_TRUE(visible(view->quitButton()));
    // The download page is offered for a package that came but was refused, not for one that did
    // not arrive.
    EXPECT_FALSE(visible(view->downloadPageButton()));
    EXPECT_FALSE(visible(view->activityIndicator()));
    EXPECT_FALSE(QFile::exists(fixedPath()));
    EXPECT_TRUE(events.isEmpty()) << "nothing installed";

    ASSERT_TRUE(qvtest::ui::clickText(view.get(), QStringLiteral("重试")));
    // The click must leave Failed at once; otherwise this wait could end on the state of the first
    // attempt.
    ASSERT_TRUE(qvtest::pumpUntil([&] { return view->state() == State::Done || view->state() == State::Failed; }));
    EXPECT_EQ(view->state(), State::Done) << qPrintable(view->failureText());
    EXPECT_EQ(installer->installedPaths.size(), 1);
    EXPECT_EQ(events, QStringList{QStringLiteral("install")});
}

TEST_F(UpdateFlow, NoDownloadLinkEndsInTheFailedState)
{
    const Fault faults[] = {Fault::RetcodeNonZero, Fault::NotJson, Fault::MissingResult, Fault::ArrayReply,
                            Fault::ConnectionReset};
    for (Fault fault : faults) {
        const QString what = peers::WebServicePeer::faultName(fault);
        // The peer is shared by all passes: without clearing, an earlier fault or a logged request
        // could decide the result of a later one.
        peer.clearFaults();
        peer.clearRequestLog();
        peer.setFault(QStringLiteral("renew_version"), fault);
        auto view = makeView(peer.publicKeyPem());
        ASSERT_TRUE(runToEnd(*view)) << qPrintable(what);
        EXPECT_EQ(view->failure(), Failure::NoLink) << qPrintable(what);
        // Without a usable link the attempt must stop before it asks for the package.
        EXPECT_FALSE(endpoints().contains(kPeerPackage)) << qPrintable(what);
        EXPECT_TRUE(visible(view->retryButton())) << qPrintable(what);
        EXPECT_FALSE(visible(view->downloadPageButton())) << qPrintable(what);
    }
    EXPECT_TRUE(events.isEmpty());

    // "退出" ends the program through the hook.
    auto view = makeView(peer.publicKeyPem());
    // The last fault of the loop is still set, so this attempt fails too and brings up the button
    // clicked next.
    ASSERT_TRUE(runToEnd(*view));
    ASSERT_TRUE(qvtest::ui::clickText(view.get(), QStringLiteral("退出")));
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(started.isEmpty());
}

TEST_F(UpdateFlow, PackageFromAnotherKeyIsRefused)
{
    // The client trusts its own key, not the one this service signs with.
    peers::PackageSigner trusted;
    // The package and its signature match each other, but not the key the window was given, so an
    // intact download is still refused.
    auto view = makeView(trusted.publicKeyPem());
    ASSERT_TRUE(runToEnd(*view));
    EXPECT_EQ(view->failure(), Failure::SignatureBad);
    EXPECT_TRUE(installer->installedPaths.isEmpty());
    EXPECT_TRUE(events.isEmpty());
    EXPECT_FALSE(QFile::exists(fixedPath()));
}

TEST_F(UpdateFlow, InstallerAndRestartFailuresEndInTheFailedState)
{
    // The fields are success, the text for the user and the program to start. The window must show
    // the installer's text word for word.
    installer->outcome = {false, QStringLiteral("安装包格式不正确"), {}};
    auto view = makeView(peer.publicKeyPem());
    ASSERT_TRUE(runToEnd(*view));
    EXPECT_EQ(view->failure(), Failure::Install);
    EXPECT_EQ(view->failureDetailLabel()->text(), QStringLiteral("安装包格式不正确"));
    EXPECT_TRUE(visible(view->retryButton()));

    // The retry uses the same installer, which now succeeds, while startWorks makes the start of
    // the new program fail. The failure so moves from installing to restarting.
    installer->outcome = {true, {}, QStringLiteral("/opt/qvclient/bin/qvclient-new")};
    startWorks = false;
    ASSERT_TRUE(qvtest::ui::clickText(view.get(), QStringLiteral("重试")));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return view->state() == State::Done; }));
    ASSERT_TRUE(qvtest::ui::clickText(view.get(), QStringLiteral("完成")));
    // A finished update falls back to Failed when the new program does not start, and the running
    // client stays open.
    EXPECT_EQ(view->state(), State::Failed);
    EXPECT_EQ(view->failure(), Failure::Restart);
    EXPECT_EQ(quits, 0) << "a program that did not start is not left for";
}

// The update window by keyboard alone: each state's buttons answer Return and Escape, the first of them has
// the focus and wears the mark. Escape gives a running download up; after a failure it is "退出"; after the
// update it closes the window, which ends the client without starting the new copy ("完成" starts it); while
// the installer runs no key stops it.
TEST_F(UpdateFlow, EachStateAnswersReturnAndEscapeAsItsButtonsDo)
{
    peer.setFault(kPeerPackage, Fault::Trickle);
    auto view = makeView(peer.publicKeyPem());
    view->activateWindow();
    // Qt reports no focus widget while none of its windows is active, so the focus checks below
    // depend on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    // Keys go to the window, not to a chosen button, so the focus and the window's own key
    // handling decide what they do.
    const auto press = [&view](Qt::Key key) { QTest::keyClick(view->windowHandle(), key); };
    // Having the focus is not enough: the mark must surround this very button and be visible.
    const auto focusShownOn = [](QWidget *button) {
        const QFocusFrame *mark = Keyboard::focusMark();
        return QApplication::focusWidget() == button && mark && mark->widget() == button && mark->isVisible();
    };

    view->download();
    ASSERT_TRUE(qvtest::pumpUntil([&] { return view->progress() > 0.0f; })) << "no bytes of the package";
    EXPECT_TRUE(focusShownOn(view->cancelButton())) << "\"取消\" has no visible focus while downloading";
    press(Qt::Key_Escape);
    // Checked without pumping: the key has to end the download before the call returns.
    ASSERT_EQ(view->state(), State::Failed);
    EXPECT_EQ(view->failure(), Failure::Cancelled);
    EXPECT_TRUE(focusShownOn(view->retryButton())) << "\"重试\" has no visible focus after a failure";
    EXPECT_FALSE(QFile::exists(fixedPath()));

    press(Qt::Key_Return);
    EXPECT_NE(view->state(), State::Failed) << "Return did not try again";
    ASSERT_TRUE(qvtest::pumpUntil([&] { return view->state() == State::Downloading; }));
    press(Qt::Key_Escape);
    ASSERT_EQ(view->failure(), Failure::Cancelled);
    // Both presses of Escape so far gave up a running download. The next one arrives in the failed
    // state and is the first that may quit.
    EXPECT_EQ(quits, 0);
    press(Qt::Key_Escape);
    EXPECT_EQ(quits, 1) << "Escape after a failure is not \"退出\"";
    EXPECT_TRUE(started.isEmpty());
}

TEST_F(UpdateFlow, TheFinishedUpdateAnswersReturnAndEscapeAndTheInstallerNoKey)
{
    struct Case
    {
        const char *name;
        Qt::Key key;
        int quits;
        bool started;
    };
    const Case cases[] = {
        {"Return: \"完成\" starts the new copy", Qt::Key_Return, 1, true},
        {"Escape closes the window: the client ends, nothing started", Qt::Key_Escape, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The counters and the list belong to the fixture and would carry the first case's results
        // into the second.
        quits = 0;
        started.clear();
        // The fake keeps its answer back until answer() is called, so the window stays in
        // Installing while the keys are pressed.
        installer->holdAnswer = true;
        auto view = makeView(peer.publicKeyPem());
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        view->download();
        ASSERT_TRUE(qvtest::pumpUntil([&] { return view->state() == State::Installing; }));
        for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return})
            QTest::keyClick(view->windowHandle(), key);
        EXPECT_EQ(view->state(), State::Installing) << "a key stopped the installer";
        installer->answer();
        ASSERT_TRUE(qvtest::pumpUntil([&] { return view->state() == State::Done; }));
        // Return works through the focus, so "完成" must have it without a click or a Tab.
        EXPECT_EQ(QApplication::focusWidget(), view->ConfirmBtn());
        QTest::keyClick(view->windowHandle(), c.key);
        EXPECT_EQ(quits, c.quits);
        // Both keys end the client once; what differs is whether the new copy was started.
        EXPECT_EQ(!started.isEmpty(), c.started);
    }
}

// Package faults staged by a responder of our own.
class UpdatePackageFaults : public UpdateFlow
{
protected:
    void SetUp() override
    {
        // The base sets up the folder and the peer first. The service is pointed at the package
        // server afterwards, since the base's own setting would otherwise win.
        UpdateFlow::SetUp();
        ASSERT_TRUE(server.start());
        service.setBaseUrl(server.baseUrl());
        server.setLinkTo(QStringLiteral("/files/update.bin"));
        package = QByteArray("\x7f" "ELF") + QByteArray(256 * 1024, 'u');
    }

    // A null signature leaves the signature's route as it was; an empty but non-null one is served
    // as an empty file. Callers that want a missing signature must see to the route themselves.
    void serve(const updatetest::PackageServer::Route &packageRoute, const QByteArray &signature)
    {
        server.setRoute(QStringLiteral("/files/update.bin"), packageRoute);
        if (!signature.isNull()) {
            updatetest::PackageServer::Route sig;
            sig.body = signature;
            server.setRoute(QStringLiteral("/files/update.bin.sig"), sig);
        }
    }

    updatetest::PackageServer server;
    peers::PackageSigner signer;
    QByteArray package;
};

TEST_F(UpdatePackageFaults, BadPackagesAreNeverInstalled)
{
    using Route = updatetest::PackageServer::Route;
    using Mode = updatetest::PackageServer::Mode;
    peers::PackageSigner stranger;
    QByteArray tampered = package;
    // Offset 1000 lies in the run of 'u', so one byte differs and the length stays the same. The
    // signature served with it belongs to the untouched package.
    tampered[1000] = 'X';
    struct Case
    {
        const char *what;
        Route route;
        QByteArray signature; // null: no signature file (404)
        Failure expected;
        // True where a whole package came but could not be verified, false where the download
        // itself failed.
        bool pageOffered;
    };
    const Case cases[] = {
        {"tampered package", Route{200, tampered, {}, Mode::Full}, signer.sign(package), Failure::SignatureBad, true},
        {"signed by another key", Route{200, package, {}, Mode::Full}, stranger.sign(package), Failure::SignatureBad, true},
        {"missing signature", Route{200, package, {}, Mode::Full}, QByteArray(), Failure::SignatureMissing, true},
        {"empty signature", Route{200, package, {}, Mode::Full}, QByteArray(""), Failure::SignatureMissing, true},
        {"truncated download", Route{200, package, {}, Mode::Truncate}, signer.sign(package), Failure::Download, false},
        {"package not found", Route{404, "<html>gone</html>", {}, Mode::Full}, signer.sign(package), Failure::Download,
         false},
    };
    for (const Case &c : cases) {
        // serve() does not touch this route for a null signature, so the previous case's signature
        // would still be there for "missing signature".
        server.setRoute(QStringLiteral("/files/update.bin.sig"), Route{404, "<html>none</html>", {}, Mode::Full});
        serve(c.route, c.signature);
        opener.opened.clear();
        auto view = makeView(signer.publicKeyPem());
        ASSERT_TRUE(runToEnd(*view)) << c.what;
        EXPECT_EQ(view->state(), State::Failed) << c.what;
        EXPECT_EQ(view->failure(), c.expected) << c.what;
        EXPECT_TRUE(installer->installedPaths.isEmpty()) << c.what;
        EXPECT_TRUE(events.isEmpty()) << c.what;
        EXPECT_FALSE(QFile::exists(fixedPath())) << c.what << ": a refused package is not kept";
        EXPECT_TRUE(visible(view->retryButton())) << c.what;
        // Retry is offered in all cases, the download page only in those that expect it.
        EXPECT_EQ(visible(view->downloadPageButton()), c.pageOffered) << c.what;
        if (c.pageOffered) {
            // The product site, never the refused file's own address (the browser would fetch that file).
            ASSERT_TRUE(qvtest::ui::clickText(view.get(), QStringLiteral("打开下载页"))) << c.what;
            EXPECT_EQ(opener.opened, QList<QUrl>{QUrl(server.baseUrl().toString() + QStringLiteral("/"))}) << c.what;
            EXPECT_FALSE(opener.opened.contains(view->downloadLink())) << c.what;
        }
    }
}

TEST_F(UpdatePackageFaults, ServerSuggestedFileNameIsIgnored)
{
    updatetest::PackageServer::Route route;
    route.body = package;
    // Both forms of the header ask for a name two folders up, the second with encoded slashes.
    // From cache/updates that would be the test's home folder, which the search below covers.
    route.headers = {{"Content-Type", "application/octet-stream"},
                     {"Content-Disposition", "attachment; filename=\"../../evil.sh\"; filename*=UTF-8''..%2F..%2Fevil.sh"}};
    serve(route, signer.sign(package));
    auto view = makeView(signer.publicKeyPem());
    ASSERT_TRUE(runToEnd(*view));
    ASSERT_EQ(view->state(), State::Done) << qPrintable(view->failureText());
    EXPECT_EQ(installer->installedPaths, QStringList{fixedPath()});
    // The bytes are compared whole, so the hostile headers must not have changed what was
    // installed.
    EXPECT_EQ(installer->installedBytes, QList<QByteArray>{package});
    QStringList evil;
    for (QDirIterator it(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        if (path.contains(QStringLiteral("evil")))
            evil.append(path);
    }
    EXPECT_TRUE(evil.isEmpty()) << qPrintable(evil.join(QLatin1Char(' ')));
    // Nothing else was ever written there, and the installed package is gone too.
    EXPECT_TRUE(QDir(downloads).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(UpdatePackageFaults, OversizePackageIsCutOff)
{
    serve(updatetest::PackageServer::Route{200, package, {}, updatetest::PackageServer::Mode::Full},
          signer.sign(package));
    UpdateServices s = services(signer.publicKeyPem());
    // The package is 262148 bytes (4 + 256 * 1024) and the limit 262147, so a single byte too many
    // is enough to refuse it.
    s.maxPackageBytes = package.size() - 1;
    QVDownLoadViewController view(std::move(s));
    ASSERT_TRUE(runToEnd(view));
    EXPECT_EQ(view.failure(), Failure::Download);
    EXPECT_FALSE(QFile::exists(fixedPath()));
    EXPECT_TRUE(installer->installedPaths.isEmpty());

    // At the limit exactly it is accepted.
    UpdateServices fits = services(signer.publicKeyPem());
    // The limit is inclusive: 262148 bytes pass a limit of 262148.
    fits.maxPackageBytes = package.size();
    QVDownLoadViewController accepted(std::move(fits));
    ASSERT_TRUE(runToEnd(accepted));
    EXPECT_EQ(accepted.state(), State::Done) << qPrintable(accepted.failureText());
}

TEST_F(UpdatePackageFaults, ClosingTheWindowMidDownloadDropsTheAttempt)
{
    updatetest::PackageServer::Route route;
    route.body = package;
    route.mode = updatetest::PackageServer::Mode::Trickle;
    serve(route, signer.sign(package));
    auto view = makeView(signer.publicKeyPem());
    view->download();
    // Progress above zero means bytes have arrived, so the window is closed in the middle of the
    // transfer and not before it.
    ASSERT_TRUE(qvtest::pumpUntil([&] { return view->state() == State::Downloading && view->progress() > 0.0f; }));
    view.reset();
    // The transfer ends with the window: the server sees the connection go.
    ASSERT_TRUE(qvtest::pumpUntil([&] { return server.tricklesDropped() == 1; }, 5000));
    EXPECT_TRUE(installer->installedPaths.isEmpty());
    EXPECT_TRUE(events.isEmpty());
    // Hidden files are listed too, so a partial download under a temporary name would be found.
    EXPECT_TRUE(QDir(downloads).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// An attempt given up after the whole package has come (its signature still on the way, or the signature
// being checked), by "取消" or by closing the window: the package goes from the disk, and a check that ends
// afterwards installs nothing. The check runs on the shared thread pool, which the test keeps busy while the
// user gives up.
TEST_F(UpdatePackageFaults, AnAttemptGivenUpAfterThePackageCameLeavesNoFileAndInstallsNothing)
{
    using Route = updatetest::PackageServer::Route;
    using Mode = updatetest::PackageServer::Mode;
    struct Case
    {
        const char *what;
        // The state in which the user gives up; it also decides how the signature is served.
        State stage;
        bool closeWindow; // else "取消"
    };
    const Case cases[] = {
        {"cancelled while the signature comes", State::FetchingSignature, false},
        {"cancelled while the signature is checked", State::Verifying, false},
        {"window closed while the signature comes", State::FetchingSignature, true},
        {"window closed while the signature is checked", State::Verifying, true},
    };
    QThreadPool *pool = QThreadPool::globalInstance();
    // The pool is shared by the whole process, so its thread count is remembered and put back
    // after each pass.
    const int threads = pool->maxThreadCount();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        server.setRoute(QStringLiteral("/files/update.bin"), Route{200, package, {}, Mode::Full});
        server.setRoute(QStringLiteral("/files/update.bin.sig"),
                        Route{200, signer.sign(package), {}, c.stage == State::FetchingSignature ? Mode::Stall : Mode::Full});
        auto view = makeView(signer.publicKeyPem());
        // When the check is about to start, the pool's one thread is taken until the user has given up.
        QSemaphore held;
        QObject::connect(view.get(), &QVDownLoadViewController::stateChanged, [&](State s) {
            if (s != State::Verifying)
                return;
            // With one thread allowed and that thread waiting on the semaphore, the check is
            // queued behind it and cannot finish before the user gives up.
            pool->setMaxThreadCount(1);
            pool->start([&held] { held.acquire(); });
        });
        view->download();
        // Failed ends the wait too, so an attempt that breaks early is reported with its text.
        ASSERT_TRUE(qvtest::pumpUntil([&] { return view->state() == c.stage || view->state() == State::Failed; }));
        ASSERT_EQ(view->state(), c.stage) << qPrintable(view->failureText());
        ASSERT_TRUE(QFile::exists(fixedPath())) << "the package has come";
        if (c.closeWindow) {
            view.reset();
        } else {
            ASSERT_TRUE(qvtest::ui::clickName(view.get(), QStringLiteral("cancelBtn")));
            EXPECT_EQ(view->failure(), Failure::Cancelled);
        }
        // Looked at before the semaphore is released, so the file must go when the attempt is
        // given up and not when the check ends.
        EXPECT_FALSE(QFile::exists(fixedPath())) << "a given-up package stays on disk";
        // The check ends and its answer is delivered.
        held.release();
        // The blocking task refers to a semaphore local to this pass, so it must have ended before
        // the pass does. Where no check was started the pool is idle and this returns at once.
        pool->waitForDone();
        pool->setMaxThreadCount(threads);
        // An answer from the pool waits in the event queue. Without delivering it, the check below
        // could pass merely because the answer had not come yet.
        QCoreApplication::sendPostedEvents();
        EXPECT_TRUE(installer->installedPaths.isEmpty()) << "a given-up package was installed";
        // The view is null after the window was closed; in the cancelled cases a late answer must
        // not change the state or the reason.
        if (view) {
            EXPECT_EQ(view->state(), State::Failed);
            EXPECT_EQ(view->failure(), Failure::Cancelled);
        }
        EXPECT_TRUE(QDir(downloads).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
}

// A download link that is no absolute address is no link: "未能获取下载地址" is shown, nothing is fetched.
TEST_F(UpdatePackageFaults, ALinkThatIsNoAbsoluteAddressIsNoLink)
{
    // A good package and signature are in place, so nothing but the form of the link can stop the
    // attempt.
    serve(updatetest::PackageServer::Route{200, package, {}, updatetest::PackageServer::Mode::Full}, signer.sign(package));
    // Neither has a scheme or a host. Resolved against the service's address, the second would
    // name the very package being served, which is why the requested paths are checked.
    for (const char *link : {"files/update.bin", "/files/update.bin"}) {
        SCOPED_TRACE(link);
        server.setLink(QUrl(QString::fromLatin1(link)));
        auto view = makeView(signer.publicKeyPem());
        ASSERT_TRUE(runToEnd(*view));
        EXPECT_EQ(view->failure(), Failure::NoLink);
        EXPECT_EQ(view->failureDetailLabel()->text(), QStringLiteral("未能获取下载地址，请稍后重试"));
        EXPECT_FALSE(server.requestedPaths().contains(QStringLiteral("/files/update.bin")));
    }
    EXPECT_TRUE(installer->installedPaths.isEmpty());
}

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "Network/QVWebService.h"
#include "PackageSigner.h"
#include "UI/ClipCheck.h"
#include "UpdateDownload/QVDownLoadWindowController.h"
#include "UpdateTestSupport.h"
#include "support/qtloop.h"
#include "support/ui/ScreenGrab.h"
#include "support/ui/UrlOpenerSpy.h"

using State = QVDownLoadViewController::State;
using Route = updatetest::PackageServer::Route;
using Mode = updatetest::PackageServer::Mode;

// One picture per state of the update window, at the scale this run was started with.
class UpdateScreens : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(server.start());
        service.setBaseUrl(server.baseUrl());
        server.setLinkTo(QStringLiteral("/files/update.bin"));
        package = QByteArray("\x7f" "ELF") + QByteArray(64 * 1024, 'u');
    }

    void servePackage(const Route &route, const QByteArray &signature)
    {
        server.setRoute(QStringLiteral("/files/update.bin"), route);
        server.setRoute(QStringLiteral("/files/update.bin.sig"), Route{200, signature, {}, Mode::Full});
    }

    std::unique_ptr<QVDownLoadWindowController> makeWindow()
    {
        UpdateServices s;
        s.webService = &service;
        s.installer = std::make_shared<updatetest::FakeUpdateInstaller>();
        s.urlOpener = &opener;
        s.publicKeyPem = signer.publicKeyPem();
        s.downloadDir = home.filePath(QStringLiteral("updates"));
        s.channel = [] { return QStringLiteral("official"); };
        s.startDetached = [](const QString &, const QStringList &) { return true; };
        s.quit = [] {};
        auto controller = QVDownLoadWindowController::downloadWindowController(std::move(s));
        controller->showWindow();
        return controller;
    }

    // Writes the picture and checks the texts fit and the panel is the design's grey.
    void shoot(QVDownLoadWindowController &controller, const QString &name)
    {
        QWidget *window = controller.window();
        qvtest::pumpFor(100);
        const QString file = qvtest::grabScreen(window, name + QStringLiteral("-%1x").arg(window->devicePixelRatioF()));
        ASSERT_FALSE(file.isEmpty());
        const auto clipped = Design::findClippedText(window);
        EXPECT_TRUE(clipped.isEmpty()) << qPrintable(Design::describe(clipped));
        const QImage image(file);
        ASSERT_FALSE(image.isNull());
        const QVDownLoadViewController *view = controller.contentViewController();
        // A corner of the panel away from every control.
        const QPoint corner = view->box()->mapTo(window, QPoint(8, 8)) * window->devicePixelRatioF();
        EXPECT_EQ(image.pixelColor(corner).rgb(), QColor(100, 100, 100).rgb()) << qPrintable(name);
    }

    QTemporaryDir home;
    updatetest::PackageServer server;
    QVWebService service;
    peers::PackageSigner signer;
    qvtest::UrlOpenerSpy opener;
    QByteArray package;
};

TEST_F(UpdateScreens, EveryState)
{
    // Downloading, half the package in.
    servePackage(Route{200, package, {}, Mode::Stall}, signer.sign(package));
    {
        auto controller = makeWindow();
        auto *view = controller->contentViewController();
        ASSERT_TRUE(qvtest::pumpUntil([&] { return view->state() == State::Downloading && view->progress() > 0.4f; }));
        shoot(*controller, QStringLiteral("update-downloading"));
    }
    // Done.
    servePackage(Route{200, package, {}, Mode::Full}, signer.sign(package));
    {
        auto controller = makeWindow();
        auto *view = controller->contentViewController();
        ASSERT_TRUE(qvtest::pumpUntil([&] { return view->state() == State::Done; }));
        shoot(*controller, QStringLiteral("update-done"));
    }
    // Failed download: retry and quit.
    servePackage(Route{200, package, {}, Mode::Truncate}, signer.sign(package));
    {
        auto controller = makeWindow();
        auto *view = controller->contentViewController();
        ASSERT_TRUE(qvtest::pumpUntil([&] { return view->state() == State::Failed; }));
        shoot(*controller, QStringLiteral("update-failed-download"));
    }
    // Refused signature: the download page is offered too.
    peers::PackageSigner stranger;
    servePackage(Route{200, package, {}, Mode::Full}, stranger.sign(package));
    {
        auto controller = makeWindow();
        auto *view = controller->contentViewController();
        ASSERT_TRUE(qvtest::pumpUntil([&] { return view->state() == State::Failed; }));
        EXPECT_TRUE(view->downloadPageButton()->isVisible());
        shoot(*controller, QStringLiteral("update-failed-signature"));
    }
}

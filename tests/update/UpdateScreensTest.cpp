#include <QImage>
#include <QLabel>
#include <QPushButton>

#include <functional>

#include "UI/ClipCheck.h"
#include "UpdateDownload/QVDownLoadWindowController.h"
#include "UpdateTestSupport.h"
#include "support/qtloop.h"
#include "support/ui/ScreenGrab.h"

using State = QVDownLoadViewController::State;
using Route = updatetest::PackageServer::Route;
using Mode = updatetest::PackageServer::Mode;

// One picture per state of the update window, at the scale this run was started with.
class UpdateScreens : public updatetest::PackageFixture
{
protected:
    std::unique_ptr<QVDownLoadWindowController> makeWindow()
    {
        UpdateServices s = services(std::make_shared<updatetest::FakeUpdateInstaller>(), home.filePath(QStringLiteral("updates")));
        s.startDetached = [](const QString &, const QStringList &) { return true; };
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

    QByteArray package = QByteArray("\x7f" "ELF") + QByteArray(64 * 1024, 'u');
};

// Each state: how the package and its signature are served, when the window has reached the state, and
// whether it offers the download page.
TEST_F(UpdateScreens, EveryState)
{
    peers::PackageSigner stranger;
    struct Case
    {
        const char *name;
        Mode packageMode;
        peers::PackageSigner *signedBy;
        std::function<bool(QVDownLoadViewController *)> reached;
        bool downloadPageOffered;
    };
    const auto downloading = [](QVDownLoadViewController *v) { return v->state() == State::Downloading && v->progress() > 0.4f; };
    const auto done = [](QVDownLoadViewController *v) { return v->state() == State::Done; };
    const auto failed = [](QVDownLoadViewController *v) { return v->state() == State::Failed; };
    const QList<Case> cases = {
        {"update-downloading", Mode::Stall, &signer, downloading, false}, // half the package in
        {"update-done", Mode::Full, &signer, done, false},
        {"update-failed-download", Mode::Truncate, &signer, failed, false}, // retry and quit
        {"update-failed-signature", Mode::Full, &stranger, failed, true},   // the download page is offered too
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        serve(Route{200, package, {}, c.packageMode}, Route{200, c.signedBy->sign(package), {}, Mode::Full});
        auto controller = makeWindow();
        QVDownLoadViewController *view = controller->contentViewController();
        ASSERT_TRUE(qvtest::pumpUntil([&] { return c.reached(view); }));
        if (c.downloadPageOffered) {
            EXPECT_TRUE(view->downloadPageButton()->isVisible());
        }
        shoot(*controller, QString::fromLatin1(c.name));
    }
}

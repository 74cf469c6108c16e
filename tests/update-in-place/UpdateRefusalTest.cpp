// The update window with the Debian installer as the client runs it, against the test web service offering
// a package: the real dpkg-deb reads the package's control, the real apt-get and dpkg install into a scratch
// root through the fake pkexec. A good package is installed; a tampered one, one signed by another key, one
// for another architecture and one with another package name are refused with a failure the user can read,
// and the installed client stays as it was.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "Network/QVWebService.h"
#include "PackageKit.h"
#include "UpdateDownload/DebPackageFields.h"
#include "UpdateDownload/QVDownLoadViewController.h"
#include "UpdateDownload/UpdateInstaller.h"
#include "WebServicePeer.h"
#include "support/qtloop.h"
#include "support/scoped_env.h"
#include "support/ui/UiActions.h"
#include "support/ui/UrlOpenerSpy.h"

using State = QVDownLoadViewController::State;
using Failure = QVDownLoadViewController::Failure;

namespace {

// Absolute path as the package installs it. On disk the file lies below the scratch root, so code
// that needs the real file prefixes scratch.root().
const QString kProgram = QStringLiteral("/usr/bin/qvclient");
const QString kInstalledVersion = QStringLiteral("1.0.0");
const QString kNewVersion = QStringLiteral("1.0.1");

// Asks whether the widget is shown relative to its parent, so the answer does not depend on the
// windows above it being on screen. A null widget counts as not visible.
bool visible(QWidget *w)
{
    return w && w->isVisibleTo(w->parentWidget());
}

using qvtest::ScopedEnv;

} // namespace

// Starts each test with version 1.0.0 really installed in a scratch root of its own, so a test can
// tell an upgrade from an untouched client by version and by file content.
class UpdateRefusal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString why;
        ASSERT_TRUE(scratch.create(&why)) << qPrintable(why);
        ASSERT_TRUE(packages.isValid());
        arch = packagetest::hostArchitecture();
        ASSERT_FALSE(arch.isEmpty());
        // Packages are built for the host's architecture, so this has to agree with the one
        // compiled into the client before a test can rely on a matching package.
        ASSERT_EQ(arch, DebPackageFields::expectedArchitecture()) << "the client was built for another machine";
        installed = client(kInstalledVersion, arch, QStringLiteral("qvclient"), "installed");
        ASSERT_FALSE(installed.isEmpty());
        ASSERT_TRUE(scratch.dpkgInstall(installed, &why)) << qPrintable(why);
        ASSERT_EQ(scratch.installedVersion(), kInstalledVersion);
        // Baseline for the refusal cases, which compare the program byte for byte with this copy.
        // It must not be empty, or that comparison would prove nothing.
        installedBytes = scratch.fileBytes(kProgram);
        ASSERT_FALSE(installedBytes.isEmpty());

        ASSERT_TRUE(peer.start());
        service.setBaseUrl(peer.baseUrl());
        // The client's own environment: the fake pkexec first on PATH, apt pointed at the scratch root.
        const QProcessEnvironment env = scratch.clientEnvironment();
        // The guards are created here because their values exist only once the scratch root does.
        // Being the last members, they are destroyed before it.
        path = std::make_unique<ScopedEnv>("PATH", env.value(QStringLiteral("PATH")).toLocal8Bit());
        aptConfig = std::make_unique<ScopedEnv>("APT_CONFIG", env.value(QStringLiteral("APT_CONFIG")).toLocal8Bit());
    }

    // A client package: a program that names its version, below /usr/bin.
    QString client(const QString &version, const QString &architecture, const QString &name, const char *tag)
    {
        QString why;
        // The tag goes into the script, so packages of the same version with different tags still
        // carry different bytes.
        const QByteArray program = "#!/bin/sh\necho 'qvclient " + version.toUtf8() + " (" + tag + ")'\n";
        const QString deb = packagetest::buildDeb(packages.path(), name, version, architecture,
                                                  {{QStringLiteral("usr/bin/qvclient"), program}}, &why);
        // ASSERT_* cannot be used in a function that returns a value. A failed build is recorded
        // and the caller gets an empty path.
        EXPECT_FALSE(deb.isEmpty()) << qPrintable(why);
        return deb;
    }

    // The view borrows the fixture's service and opener, and its callbacks capture this, so it
    // must not outlive the test body.
    std::unique_ptr<QVDownLoadViewController> makeView()
    {
        UpdateServices s;
        s.webService = &service;
        // The installer the client makes for itself, only told where the client is installed.
        s.installer = std::make_shared<DebUpdateInstaller>(scratch.root() + kProgram);
        s.urlOpener = &opener;
        // With the peer's own public key, a package signed as Own passes the signature check and
        // one signed as OtherKey does not.
        s.publicKeyPem = peer.publicKeyPem();
        s.downloadDir = downloads.path();
        s.channel = [] { return QStringLiteral("official"); };
        // Records the program and reports success without starting a process; the arguments are
        // dropped.
        s.startDetached = [this](const QString &program, const QStringList &) {
            started.append(program);
            return true;
        };
        // Does nothing, so a restart requested by the window leaves the test process running.
        s.quit = [] {};
        auto view = std::make_unique<QVDownLoadViewController>(std::move(s));
        view->show();
        return view;
    }

    // True means only that the download ended, in Done or in Failed, so callers check the state
    // themselves. False means neither was reached within the limit.
    static bool runToEnd(QVDownLoadViewController &view)
    {
        view.download();
        return qvtest::pumpUntil([&] { return view.state() == State::Done || view.state() == State::Failed; }, 120000);
    }

    packagetest::ScratchRoot scratch;
    QTemporaryDir packages;
    QTemporaryDir downloads;
    QString arch;
    QString installed;
    QByteArray installedBytes;
    peers::WebServicePeer peer;
    QVWebService service;
    qvtest::UrlOpenerSpy opener;
    QStringList started;
    std::unique_ptr<ScopedEnv> path;
    std::unique_ptr<ScopedEnv> aptConfig;
};

TEST_F(UpdateRefusal, ASignedPackageOfThisClientIsInstalledByThePackageTool)
{
    const QString deb = client(kNewVersion, arch, QStringLiteral("qvclient"), "new");
    QFile file(deb);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    peer.setUpdatePackage(kNewVersion, QFileInfo(deb).fileName(), file.readAll());
    auto view = makeView();
    ASSERT_TRUE(runToEnd(*view));
    ASSERT_EQ(view->state(), State::Done) << qPrintable(view->failureText());
    EXPECT_EQ(scratch.installedVersion(), kNewVersion);
    EXPECT_EQ(scratch.fileBytes(kProgram), packagetest::fileInPackage(deb, kProgram));
    ASSERT_EQ(scratch.pkexecRuns().size(), 1);
    // The slash after -y shows that apt-get was given an absolute file path; a bare name would be
    // looked up in the repositories instead.
    EXPECT_TRUE(scratch.pkexecRuns().first().startsWith(QStringLiteral("apt-get install -y /")));
    EXPECT_TRUE(visible(view->ConfirmBtn()));
    view->ConfirmAction();
    // Exactly one start is expected, of the program inside the scratch root and not of the one on
    // the host.
    EXPECT_EQ(started, QStringList{scratch.root() + kProgram});
}

// All cases share one scratch root and one peer. Each therefore relies on the case before it
// having left 1.0.0 in place.
TEST_F(UpdateRefusal, PackagesThatAreNotThisClientsSignedPackageAreRefused)
{
    struct Case
    {
        const char *what;
        QString deb;
        peers::UpdateSigning signing;
        Failure failure;
        QString text;
        bool pageOffered;
    };
    // Picks an architecture that differs from the host's: an arm64 host gets amd64, and any other
    // host gets arm64.
    const QString other = arch == QLatin1String("arm64") ? QStringLiteral("amd64") : QStringLiteral("arm64");
    // Used by the first two cases, where the package itself is acceptable and only the signing
    // differs.
    const QString good = client(kNewVersion, arch, QStringLiteral("qvclient"), "new");
    const Case cases[] = {
        {"tampered after signing", good, peers::UpdateSigning::TamperedAfterSigning, Failure::SignatureBad,
         QStringLiteral("安装包签名校验失败，未安装"), true},
        {"signed by another key", good, peers::UpdateSigning::OtherKey, Failure::SignatureBad,
         QStringLiteral("安装包签名校验失败，未安装"), true},
        {"for another architecture", client(kNewVersion, other, QStringLiteral("qvclient"), "other-arch"),
         peers::UpdateSigning::Own, Failure::Install,
         QStringLiteral("安装包适用于 %1 架构，本机为 %2，未安装").arg(other, arch), false},
        {"with another package name", client(kNewVersion, arch, QStringLiteral("qvclient-tools"), "other-name"),
         peers::UpdateSigning::Own, Failure::Install, QStringLiteral("安装包不是本客户端（qvclient-tools），未安装"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile file(c.deb);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        peer.setUpdatePackage(kNewVersion, QFileInfo(c.deb).fileName(), file.readAll(), c.signing);
        // The opener outlives the views, so an address opened in an earlier case would upset the
        // count of one below.
        opener.opened.clear();
        auto view = makeView();
        ASSERT_TRUE(runToEnd(*view));
        EXPECT_EQ(view->state(), State::Failed);
        EXPECT_EQ(view->failure(), c.failure);
        // The user reads why, and nothing of the installed client moved.
        EXPECT_TRUE(visible(view->failureLabel()));
        EXPECT_EQ(view->failureDetailLabel()->text(), c.text);
        EXPECT_TRUE(visible(view->failureDetailLabel()));
        // The refusal has to come before any privileged command is run. The check covers earlier
        // cases too, as none of them may start one.
        EXPECT_TRUE(scratch.pkexecRuns().isEmpty()) << "the package tool ran: " << qPrintable(scratch.pkexecRuns().join(';'));
        EXPECT_EQ(scratch.installedVersion(), kInstalledVersion);
        // The version alone could still read 1.0.0 after an interrupted installation; dpkg's
        // status would then show a state other than installed.
        EXPECT_EQ(scratch.installedStatus(), QStringLiteral("install ok installed"));
        EXPECT_EQ(scratch.fileBytes(kProgram), installedBytes);
        EXPECT_FALSE(QFile::exists(view->fullPath())) << "a refused package is not kept";
        EXPECT_TRUE(started.isEmpty());
        // The button is offered for the two signature failures and must stay hidden when the
        // package itself is the wrong one.
        EXPECT_EQ(visible(view->downloadPageButton()), c.pageOffered);
        if (c.pageOffered) {
            // The download page is the product site, never the refused file's own address.
            ASSERT_TRUE(qvtest::ui::clickText(view.get(), QStringLiteral("打开下载页")));
            ASSERT_EQ(opener.opened.size(), 1);
            EXPECT_NE(opener.opened.first(), view->downloadLink());
            EXPECT_EQ(opener.opened.first(), QUrl(peer.baseUrl().toString() + QStringLiteral("/")));
        }
    }
}

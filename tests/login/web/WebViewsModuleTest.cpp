// How the client reaches its web pages: the module with the browser engine is loaded only once the login
// window has been painted, and its pages then take the placeholders' places; a module that cannot be loaded
// leaves a line saying so, and the password form and the way back from the WeChat page work as ever.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPointer>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "login/LoginTestSupport.h"
#include "Login/LoginView.h"
#include "Login/LoginViewController.h"
#include "Shell/WebViewsModule.h"
#include "foundation/TestSupport.h"
#include "support/ui/ManualClock.h"
#include "support/ui/UiActions.h"

using namespace logintest;
namespace ui = qvtest::ui;

namespace logintest {
extern bool g_engineMappedAtStart;
// The browser engine's core library is mapped into this process (module_main.cpp).
bool engineMapped();
// An OpenGL driver is mapped into this process (module_main.cpp).
bool openGLDriverMapped();
} // namespace logintest

namespace {

constexpr int kLoadTimeoutMs = 30000;

// Kilobytes of a library's file resident in a process (by default this one) in its read-only mappings (its
// code and constants); by default the browser engine's. -1 when its mappings cannot
// be read.
long long engineCodeResidentKb(const char *library = "/libQt6WebEngineCore.so", const QString &process = "self")
{
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(process));
    if (!smaps.open(QIODevice::ReadOnly))
        return -1;
    long long total = 0;
    bool engineCode = false;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields.at(0).contains('-') && !fields.at(0).endsWith(':')) {
            engineCode = fields.size() >= 6 && fields.at(5).contains(library) && !fields.at(1).contains('w');
            continue;
        }
        // Pages the process wrote (the relocated data the loader made read-only) are its own, not the file's.
        if (engineCode && fields.size() >= 2 && fields.at(0) == "Rss:")
            total += fields.at(1).toLongLong();
        else if (engineCode && fields.size() >= 2 && fields.at(0) == "Anonymous:")
            total -= fields.at(1).toLongLong();
    }
    return total;
}

// The browser engine's helper processes below this one, by process number.
QStringList engineHelpers()
{
    QMap<QString, QString> parentOf; // of every engine helper on the machine
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = status.readAll();
        if (!text.startsWith("Name:\tQtWebEngineProc\n"))
            continue;
        const qsizetype at = text.indexOf("\nPPid:\t");
        if (at >= 0)
            parentOf[pid] = QString::fromLatin1(text.mid(at + 7, text.indexOf('\n', at + 7) - at - 7));
    }
    QStringList below{QString::number(::getpid())};
    for (qsizetype i = 0; i < below.size(); ++i)
        for (auto it = parentOf.cbegin(); it != parentOf.cend(); ++it)
            if (it.value() == below.at(i))
                below.append(it.key());
    below.removeFirst();
    return below;
}

// Another process that maps the engine's library and has read all of it, as the engine's helper process or
// another program on the machine may: whatever this process does with its own pages, the system must not be
// what decides. Ends when it goes.
class LibrarySharer
{
public:
    LibrarySharer()
    {
        QFile maps(QStringLiteral("/proc/self/maps"));
        if (!maps.open(QIODevice::ReadOnly))
            return;
        QByteArray path;
        for (const QByteArray &line : maps.readAll().split('\n'))
            if (const qsizetype at = line.indexOf("/"); at > 0 && line.contains("/libQt6WebEngineCore.so"))
                path = line.mid(at).trimmed();
        int ready[2];
        int hold[2];
        if (path.isEmpty() || ::pipe(ready) != 0)
            return;
        if (::pipe(hold) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            // The child: only calls that are safe after a fork of a process with threads.
            ::close(ready[0]);
            ::close(hold[1]);
            const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
            struct stat st{};
            if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > 0) {
                auto *bytes = static_cast<const volatile unsigned char *>(
                    ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0));
                if (bytes != MAP_FAILED) {
                    unsigned sum = 0;
                    for (off_t i = 0; i < st.st_size; i += 4096)
                        sum += bytes[i];
                    (void)sum;
                    const char one = 1;
                    if (::write(ready[1], &one, 1) == 1) {
                        char c;
                        while (::read(hold[0], &c, 1) > 0) {
                        }
                    }
                }
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        m_hold = hold[1];
        pollfd p{ready[0], POLLIN, 0};
        char c = 0;
        m_ready = m_pid > 0 && ::poll(&p, 1, 20000) == 1 && ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
    }
    ~LibrarySharer()
    {
        if (m_hold >= 0)
            ::close(m_hold);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }
    bool ready() const { return m_ready; }

private:
    pid_t m_pid = -1;
    int m_hold = -1;
    bool m_ready = false;
};

// Serves one small page with the title "served" to every request.
class OnePageServer : public QTcpServer
{
public:
    OnePageServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = nextPendingConnection()) {
                connect(client, &QTcpSocket::readyRead, client, [this, client] {
                    if (!client->readAll().contains("\r\n\r\n"))
                        return;
                    ++requests;
                    const QByteArray page = "<html><head><title>served</title></head><body>page</body></html>";
                    client->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: "
                                  + QByteArray::number(page.size()) + "\r\n\r\n" + page);
                    client->disconnectFromHost();
                });
                connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            }
        });
        listen(QHostAddress::LocalHost);
    }
    QString root() const { return QStringLiteral("http://127.0.0.1:%1/").arg(serverPort()); }
    int requests = 0;
};

QWidget *childOfClass(QWidget *root, const char *className)
{
    for (QWidget *widget : root->findChildren<QWidget *>())
        if (qstrcmp(widget->metaObject()->className(), className) == 0)
            return widget;
    return nullptr;
}

class WebViewsModuleTest : public ::testing::Test, protected LoginSurroundings
{
protected:
    std::unique_ptr<WebViewsModule> module;
    std::unique_ptr<LoginViewController> window;

    // The pages' addresses lead nowhere unless given: only the module's loading is looked at.
    void open(const QString &moduleFile, const QString &root = QStringLiteral("http://127.0.0.1:9/"))
    {
        module = std::make_unique<WebViewsModule>(QStringList{moduleFile});
        webRoot = root;
        LoginEnvironment env = environment();
        env.webViews = module->makers();
        window = std::make_unique<LoginViewController>(env);
    }

    // The password form takes a login: typed account and password reach the login runner.
    void logInWithTheForm()
    {
        const int before = runner.accountCalls.size();
        window->loginView()->accountField()->setText(QStringLiteral("13800000000"));
        window->loginView()->passwordField()->setText(QStringLiteral("secret-1"));
        ASSERT_TRUE(ui::clickName(window.get(), QStringLiteral("loginBtn")));
        ASSERT_EQ(runner.accountCalls.size(), before + 1);
        EXPECT_EQ(runner.accountCalls.last().first, QStringLiteral("13800000000"));
        runner.finishAccount(std::nullopt, QStringLiteral("密码错误"));
        if (window->alertView())
            window->alertView()->dismiss();
    }

    bool settled() const
    {
        return module->state() == WebViewsModule::State::Ready || module->state() == WebViewsModule::State::Failed;
    }

    QWidget *rightBox() const { return window->findChild<QWidget *>(QStringLiteral("rightBox")); }
};

} // namespace

TEST_F(WebViewsModuleTest, TheEngineIsLoadedAfterTheFirstPaintAndThePaneFillsIn)
{
    ASSERT_FALSE(g_engineMappedAtStart) << "this program must not link the browser engine";
    open(QStringLiteral(QV_WEB_VIEWS_MODULE));
    EXPECT_EQ(module->state(), WebViewsModule::State::NotLoaded) << "nothing is loaded before the window shows";
    EXPECT_EQ(childOfClass(rightBox(), "QVAVPlayView"), nullptr);

    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The form works while the engine loads.
    logInWithTheForm();

    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(); }, kLoadTimeoutMs));
    ASSERT_EQ(module->state(), WebViewsModule::State::Ready) << module->error().toStdString();
    EXPECT_TRUE(engineMapped());
    QWidget *pane = childOfClass(rightBox(), "QVAVPlayView");
    ASSERT_NE(pane, nullptr) << "the module's pane took the placeholder's place";
    EXPECT_TRUE(pane->isVisible());
    EXPECT_EQ(pane->size(), rightBox()->size());
    // The pane makes its page view once it has been painted.
    EXPECT_TRUE(QTest::qWaitFor([&] { return childOfClass(pane, "WebPane") != nullptr; }, kLoadTimeoutMs));
    // The page is drawn in software, OpenGL never started for it: the engine's own view inside the page view
    // is shown without an OpenGL driver in the process.
    QWidget *page = childOfClass(pane, "WebPane");
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto views = page->findChildren<QWidget *>();
            return std::any_of(views.begin(), views.end(), [](QWidget *w) { return w->isVisible(); });
        },
        kLoadTimeoutMs));
    EXPECT_FALSE(openGLDriverMapped());

    // The WeChat page comes from the module that is already there.
    ASSERT_TRUE(ui::clickName(window.get(), QStringLiteral("wechatBtn")));
    ASSERT_TRUE(window->wechatLoginView());
    EXPECT_NE(childOfClass(window->wechatLoginView(), "WechatLoginView"), nullptr);
}

// Whatever is wrong with the module, the pages say so and nothing else changes.
TEST_F(WebViewsModuleTest, AnUnavailableModuleLeavesALineAndAWorkingForm)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString garbage = dir.filePath(QStringLiteral("qvwebviews.so"));
    {
        QFile file(garbage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("this is not a shared library\n");
    }
    const struct
    {
        const char *name;
        QString file;
    } cases[] = {
        {"missing", dir.filePath(QStringLiteral("nowhere/qvwebviews.so"))},
        {"not a library", garbage},
        {"a library without the entry", QStringLiteral(QV_NOT_WEB_VIEWS_MODULE)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        runner = FakeRunner();
        open(c.file);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return module->state() == WebViewsModule::State::Failed; }, kLoadTimeoutMs));
        EXPECT_FALSE(module->error().isEmpty());
        auto *line = rightBox()->findChild<QLabel *>(QStringLiteral("webPlaceholderText"));
        ASSERT_NE(line, nullptr);
        EXPECT_TRUE(line->isVisible());
        EXPECT_EQ(line->text(), WebViewsModule::kUnavailableText);
        EXPECT_EQ(line->textFormat(), Qt::PlainText);

        logInWithTheForm();

        // The WeChat page has the same line and its way back to the form.
        ASSERT_TRUE(ui::clickName(window.get(), QStringLiteral("wechatBtn")));
        QPointer<QWidget> wechat = window->wechatLoginView();
        ASSERT_TRUE(wechat);
        EXPECT_EQ(window->leftBoxFront(), wechat.data());
        auto *wechatLine = wechat->findChild<QLabel *>(QStringLiteral("webPlaceholderText"));
        ASSERT_NE(wechatLine, nullptr);
        EXPECT_EQ(wechatLine->text(), WebViewsModule::kUnavailableText);
        ASSERT_TRUE(ui::clickName(wechat, QStringLiteral("webBackBtn")));
        EXPECT_EQ(window->leftBoxFront(), window->loginView());

        window.reset();
        module.reset();
    }
}

// The window may close while the module is still loading, and the module may go before its pages.
TEST_F(WebViewsModuleTest, PagesOutliveTheirModuleAndTheModuleItsPages)
{
    open(QStringLiteral(QV_WEB_VIEWS_MODULE));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return module->state() != WebViewsModule::State::NotLoaded; }, kLoadTimeoutMs));
    window.reset(); // closed while loading (or just after)
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(); }, kLoadTimeoutMs));
    EXPECT_EQ(module->state(), WebViewsModule::State::Ready) << module->error().toStdString();

    open(QStringLiteral(QV_WEB_VIEWS_MODULE));
    module.reset(); // the makers now only make the line that says the pages are unavailable
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    auto *line = rightBox()->findChild<QLabel *>(QStringLiteral("webPlaceholderText"));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), WebViewsModule::kUnavailableText);
}

// While the login window stays up with its page shown, the code the engine ran to start and to load the page
// leaves the process's resident memory a few seconds after the page has loaded (most of it never runs again
// while the page stays as it is), and the pane goes on working: it loads its page again.
TEST_F(WebViewsModuleTest, ThePagesStartUpCodeLeavesWhileThePageStaysAndThePaneStillLoads)
{
    OnePageServer server;
    ASSERT_TRUE(server.isListening());
    open(QStringLiteral(QV_WEB_VIEWS_MODULE), server.root());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The pane is reached by its properties, signals and slots: this program links no part of the engine.
    QWidget *pane = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            pane = childOfClass(rightBox(), "WebPane");
            return pane != nullptr && pane->property("title").toString() == QStringLiteral("served");
        },
        kLoadTimeoutMs))
        << "the pane did not show its page";
    const long long loaded = engineCodeResidentKb();
    ASSERT_GT(loaded, 4096) << "the engine's code is hardly resident after showing a page";
    QMap<QString, long long> helpersLoaded; // the engine's code resident in each of its helpers
    for (const QString &helper : engineHelpers())
        if (const long long kb = engineCodeResidentKb("/libQt6WebEngineCore.so", helper); kb > 4096)
            helpersLoaded[helper] = kb;
    if (::geteuid() == 0) {
        ASSERT_FALSE(helpersLoaded.isEmpty()) << "no helper of the engine holds its code after showing a page";
    }
    // Qt Quick, which the engine's views draw through, goes with it.
    constexpr const char *kQuick = "/libQt6Quick.so";
    const long long quickLoaded = engineCodeResidentKb(kQuick);
    ASSERT_GT(quickLoaded, 512) << "Qt Quick's code is hardly resident after showing a page";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return engineCodeResidentKb() < loaded / 2 && engineCodeResidentKb(kQuick) < quickLoaded / 2; },
        kLoadTimeoutMs))
        << "the code stays resident with the page shown: the engine's " << engineCodeResidentKb() << " kB of "
        << loaded << ", Qt Quick's " << engineCodeResidentKb(kQuick) << " kB of " << quickLoaded;
    // So does the engine's code in the processes that load and draw the page. (A helper whose memory this
    // program may not read, as in the engine's sandbox for a user, is not looked at.)
    for (auto it = helpersLoaded.cbegin(); it != helpersLoaded.cend(); ++it) {
        SCOPED_TRACE(qPrintable(QStringLiteral("helper %1").arg(it.key())));
        const QString &helper = it.key();
        const long long before = it.value();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return engineCodeResidentKb("/libQt6WebEngineCore.so", helper) < before / 2; }, kLoadTimeoutMs))
            << "the helper keeps the engine's code resident with the page shown: "
            << engineCodeResidentKb("/libQt6WebEngineCore.so", helper) << " kB of " << before;
    }

    const int served = server.requests;
    QSignalSpy finished(pane, SIGNAL(loadFinished(bool)));
    ASSERT_TRUE(QMetaObject::invokeMethod(pane, "reload"));
    ASSERT_TRUE(finished.wait(kLoadTimeoutMs)) << "the pane no longer loads";
    EXPECT_TRUE(finished.first().first().toBool());
    EXPECT_GT(server.requests, served);
    EXPECT_EQ(pane->property("title").toString(), QStringLiteral("served"));
}

// The login window's pages are the only ones on the engine: once the last has gone (the window closed after
// sign-in) the engine's code leaves the process's resident memory, even while another process maps it, and
// the next login window's pane brings it back and shows its page.
TEST_F(WebViewsModuleTest, TheEnginesCodeLeavesWithTheLastPageAndComesBackForTheNext)
{
    OnePageServer server;
    ASSERT_TRUE(server.isListening());
    const auto showsItsPage = [&] {
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return false;
        return QTest::qWaitFor(
            [&] {
                QWidget *page = childOfClass(rightBox(), "WebPane");
                return page != nullptr && page->property("title").toString() == QStringLiteral("served");
            },
            kLoadTimeoutMs);
    };
    open(QStringLiteral(QV_WEB_VIEWS_MODULE), server.root());
    ASSERT_TRUE(showsItsPage()) << "the pane did not show its page";
    ASSERT_EQ(module->state(), WebViewsModule::State::Ready);
    const long long loaded = engineCodeResidentKb();
    EXPECT_GT(loaded, 4096) << "the engine's code is hardly resident after showing a page";

    {
        const LibrarySharer sharer;
        ASSERT_TRUE(sharer.ready());
        window.reset();
        ASSERT_TRUE(QTest::qWaitFor([&] { return engineCodeResidentKb() < loaded / 4; }, kLoadTimeoutMs))
            << "the engine's code stays resident without a page: " << engineCodeResidentKb() << " kB of " << loaded;
    }

    // The next login window's pane works as the first did.
    const int served = server.requests;
    LoginEnvironment env = environment();
    env.webViews = module->makers();
    window = std::make_unique<LoginViewController>(env);
    ASSERT_TRUE(showsItsPage()) << "the engine no longer shows a page";
    EXPECT_GT(server.requests, served);
    EXPECT_GT(engineCodeResidentKb(), loaded / 4);
}

// Updating in place, end to end, as a user does it: the client package the build made is installed into a
// scratch root with the real dpkg, and the installed qvclient runs on a private X server against the local
// test cloud (the cloudsim program), which offers the newer version whose package the same build made,
// signed with the cloud's own key (trusted by the client only through its settings). Real X input signs in
// (x_sign_in); the platform finds the client too old and the login window's message box says so (the
// user's own check would first ask for the cloud-service agreement, which a fresh process has not
// accepted); its "确定" is pressed, and the test waits for the update window to download, check,
// install (pkexec apt-get through the fake pkexec: apt-get and dpkg are the real ones) and offer "完成",
// and presses it: the new copy starts, only once the old one has closed the single-instance lock file (the
// kernel's order of the two through inotify), and its version check sends the new number. Screenshots:
// <build>/screens/road-package-update-*.png.
//
// The refused packages run the same road to the update window's failure, with the installed copy as it was.

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "PackageKit.h"
#include "support/eventually.h"
#include "support/private_xvfb.h"
#include "support/x_windows.h"

using namespace std::chrono_literals;

namespace {

const QString kProgram = QStringLiteral("/usr/bin/qvclient");

// The login window: the 1150 x 640 form inside a 10 point shadow. The version sits under the form at
// (100, 578) in the form, 90 x 18; the offer's box (480 x 280) is centred on the form with "确定" at
// (270, 220), 140 x 40, inside it.
constexpr int kShadow = 10;
constexpr int kLoginWidth = 1150 + 2 * kShadow;
constexpr int kLoginHeight = 640 + 2 * kShadow;
const QPoint kVersionLabel(kShadow + 145, kShadow + 587);
// "登录" at (40, 395), 230 x 40, in the form: drawn once the window is.
const QPoint kLoginButtonFill(kShadow + 50, kShadow + 415);
// The message box (360 x 200) is centred on the form, its "确定" (120 x 30) 48 points above its bottom.
const QPoint kMessageFill(kShadow + 395 + 20, kShadow + 220 + 100);
const QPoint kMessageConfirm(kShadow + 395 + 180, kShadow + 220 + 167);
const QPoint kMessageConfirmFill(kShadow + 395 + 135, kShadow + 220 + 167);
// The update window: the 480 x 270 panel inside the shadow. "完成" is at (200, 190), 80 x 40, in the
// panel; in the failed state "重试" covers (128, 196) whether or not "打开下载页" is offered.
constexpr int kUpdateWidth = 480 + 2 * kShadow;
constexpr int kUpdateHeight = 270 + 2 * kShadow;
const QPoint kDoneButton(kShadow + 240, kShadow + 210);
const QPoint kDoneFill(kShadow + 210, kShadow + 196);
const QPoint kRetryFill(kShadow + 128, kShadow + 196);

bool isOrange(QRgb c)
{
    return qRed(c) == 255 && qGreen(c) == 196 && qBlue(c) == 31;
}
bool isMessageBoxFill(QRgb c)
{
    return qRed(c) == 43 && qGreen(c) == 46 && qBlue(c) == 59;
}

int ignoreXError(Display *, XErrorEvent *)
{
    return 0;
}

// The X side of the road: windows by process, real input through XTest, pictures of windows.
class XDesk
{
public:
    bool open()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return false;
        XSetErrorHandler(ignoreXError);
        int event = 0, error = 0, major = 0, minor = 0;
        return XTestQueryExtension(m_display, &event, &error, &major, &minor);
    }
    ~XDesk()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }

    long windowPid(Window w) const { return qvtest::windowPid(m_display, w); }

    // A shown top-level window of the size whose process passes the filter, or None.
    Window find(int width, int height, const std::function<bool(long pid)> &process) const
    {
        return qvtest::shownTopLevel(m_display, width, height, process);
    }

    void click(Window w, QPoint at)
    {
        int x = 0, y = 0;
        Window child = None;
        if (!XTranslateCoordinates(m_display, w, DefaultRootWindow(m_display), at.x(), at.y(), &x, &y, &child))
            return;
        XRaiseWindow(m_display, w);
        XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
        XFlush(m_display);
        QThread::msleep(50);
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XFlush(m_display);
        QThread::msleep(50);
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        XFlush(m_display);
    }

    // The pointer to the screen's corner, away from every window's controls (a button under it is drawn
    // in its hover colour).
    void parkPointer()
    {
        XTestFakeMotionEvent(m_display, -1, 0, 0, CurrentTime);
        XFlush(m_display);
    }

    // A picture of the window, or of an area of it, taken in one request.
    QImage grab(Window w, QRect area = {}) const
    {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(m_display, w, &a) || a.map_state != IsViewable)
            return {};
        if (area.isNull())
            area = QRect(0, 0, a.width, a.height);
        XImage *image = XGetImage(m_display, w, area.x(), area.y(), area.width(), area.height(), AllPlanes, ZPixmap);
        if (!image)
            return {};
        QImage out(area.size(), QImage::Format_RGB32);
        for (int y = 0; y < area.height(); ++y)
            for (int x = 0; x < area.width(); ++x)
                out.setPixel(x, y, 0xff000000u | static_cast<QRgb>(XGetPixel(image, x, y)));
        XDestroyImage(image);
        return out;
    }

    QRgb pixel(Window w, QPoint at) const
    {
        XImage *image = XGetImage(m_display, w, at.x(), at.y(), 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return 0;
        const QRgb c = 0xff000000u | static_cast<QRgb>(XGetPixel(image, 0, 0));
        XDestroyImage(image);
        return c;
    }

private:
    Display *m_display = nullptr;
};

bool saveStage(const QImage &image, const QString &name)
{
    const QString dir = qEnvironmentVariable("QV_BINARY_DIR") + QStringLiteral("/screens");
    QDir().mkpath(dir);
    return !image.isNull() && image.save(dir + QStringLiteral("/road-") + name + QStringLiteral(".png"), "PNG");
}

QByteArray readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool processAlive(long pid)
{
    return pid > 0 && QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid))
           && !readText(QStringLiteral("/proc/%1/stat").arg(pid)).contains(") Z ");
}

// The hand-over of the single-instance lock at a restart, as the kernel saw it: one inotify queue watches
// the lock's folder for the lock file's closes (the old client's last one frees the lock) and the
// program's folder for the program's opens (every start of it opens the file), and queues the events in
// the order they happen. A copy started while the old client still holds the lock finds it taken.
class LockHandOver
{
public:
    LockHandOver(const QString &lockFile, const QString &program)
        : m_lockName(QFileInfo(lockFile).fileName().toLocal8Bit())
        , m_programName(QFileInfo(program).fileName().toLocal8Bit())
    {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0)
            return;
        const QByteArray lockDir = QFile::encodeName(QFileInfo(lockFile).absolutePath());
        const QByteArray programDir = QFile::encodeName(QFileInfo(program).absolutePath());
        m_watching = ::inotify_add_watch(m_fd, lockDir.constData(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) >= 0
                     && ::inotify_add_watch(m_fd, programDir.constData(), IN_OPEN | IN_MASK_ADD) >= 0;
    }
    ~LockHandOver()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    LockHandOver(const LockHandOver &) = delete;
    LockHandOver &operator=(const LockHandOver &) = delete;

    bool watching() const { return m_watching; }

    // Takes the events queued so far; true once the program has been opened (or the queue overflowed).
    bool programOpened()
    {
        alignas(inotify_event) char buffer[16 * 1024];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                const QByteArray name(event->len ? event->name : "");
                if (event->mask & IN_Q_OVERFLOW)
                    m_events.push_back(Event::Overflow);
                else if ((event->mask & IN_OPEN) && name == m_programName)
                    m_events.push_back(Event::ProgramOpened);
                else if ((event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) && name == m_lockName)
                    m_events.push_back(Event::LockClosed);
                at += ssize_t(sizeof(inotify_event)) + event->len;
            }
        }
        for (Event e : m_events)
            if (e == Event::ProgramOpened || e == Event::Overflow)
                return true;
        return false;
    }

    // The lock file was closed before the program was first opened.
    bool lockFreedFirst() const { return !m_events.empty() && m_events.front() == Event::LockClosed; }

    // The events in their order, for a failure's message.
    std::string order() const
    {
        std::string out;
        for (Event e : m_events) {
            out += out.empty() ? "" : ", ";
            out += e == Event::LockClosed      ? "lock file closed"
                   : e == Event::ProgramOpened ? "program opened"
                                               : "queue overflowed";
        }
        return out.empty() ? std::string("nothing") : out;
    }

private:
    enum class Event { LockClosed, ProgramOpened, Overflow };
    int m_fd = -1;
    bool m_watching = false;
    QByteArray m_lockName, m_programName;
    std::vector<Event> m_events;
};

// The single-instance lock file under the home that names the process as its holder, or empty.
QString lockFileHeldBy(const QString &home, long pid)
{
    QDirIterator it(home, {QStringLiteral("qvclient.lock")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (readText(path).startsWith(QByteArray::number(qint64(pid)) + '\n'))
            return path;
    }
    return {};
}

// The cloud's settings file: NAME='value' lines, as a shell reads them.
QProcessEnvironment readSettings(const QString &path, QProcessEnvironment env)
{
    for (const QByteArray &line : readText(path).split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        QByteArray value = line.mid(eq + 1);
        if (value.startsWith('\'') && value.endsWith('\''))
            value = value.mid(1, value.size() - 2).replace("'\\''", "'");
        env.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(value));
    }
    return env;
}

} // namespace

class UpdateInPlace : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!qvtest::startPrivateXvfb())
            s_noDisplay = true;
    }

    void SetUp() override
    {
        if (s_noDisplay)
            GTEST_SKIP() << "no X server (Xvfb) for the installed client";
        ASSERT_TRUE(desk.open()) << "no X display with XTest";
        base = QStringLiteral(QV_DEB);
        raised = QStringLiteral(QV_RAISED_DEB);
        ASSERT_TRUE(QFileInfo::exists(base)) << "no client package " << QV_DEB << " (build the target deb)";
        ASSERT_TRUE(QFileInfo::exists(raised)) << "no raised client package " << QV_RAISED_DEB;
        baseVersion = packagetest::packageField(base, QStringLiteral("Version"));
        raisedVersion = packagetest::packageField(raised, QStringLiteral("Version"));
        ASSERT_NE(baseVersion, raisedVersion);
        QString why;
        ASSERT_TRUE(scratch.create(&why)) << qPrintable(why);
        ASSERT_TRUE(scratch.dpkgInstall(base, &why)) << qPrintable(why);
        ASSERT_EQ(scratch.installedVersion(), baseVersion);
        installedBytes = scratch.fileBytes(kProgram);
        ASSERT_FALSE(installedBytes.isEmpty());
        logPath = scratch.path() + QStringLiteral("/client.log");
    }

    void TearDown() override
    {
        // The clients first (the first and any copy it started), then the cloud.
        for (long pid : {clientPid, newPid}) {
            if (processAlive(pid)) {
                ::kill(static_cast<pid_t>(pid), SIGTERM);
                if (!qvtest::eventually([pid] { return !processAlive(pid); }, 10s))
                    ::kill(static_cast<pid_t>(pid), SIGKILL);
            }
        }
        if (client.state() != QProcess::NotRunning)
            client.waitForFinished(10000);
        if (cloud.state() != QProcess::NotRunning) {
            cloud.terminate();
            if (!cloud.waitForFinished(10000))
                cloud.kill();
        }
        if (HasFailure())
            std::fprintf(stderr, "---- client log\n%s\n---- cloud log\n%s\n", readText(logPath).right(12000).constData(),
                         cloud.readAll().right(4000).constData());
    }

    // The cloud offering this package, signed as told; the client's environment from its settings.
    void startCloud(const QString &package, const QString &signing)
    {
        const QString settings = scratch.path() + QStringLiteral("/cloud.env");
        cloud.setProgram(qEnvironmentVariable("QV_CLOUDSIM_PATH"));
        cloud.setArguments({QStringLiteral("--force-update"), QStringLiteral("--update-package"), package,
                            QStringLiteral("--update-signing"), signing,
                            QStringLiteral("--client-home"), scratch.home(), QStringLiteral("--env-file"), settings});
        cloud.setProcessChannelMode(QProcess::MergedChannels);
        cloud.start();
        ASSERT_TRUE(cloud.waitForStarted(10000));
        ASSERT_TRUE(qvtest::eventually([&] { return readText(settings).contains("QV_UPDATE_TRUSTED_KEY_FILE="); }, 20s))
            << "the test cloud wrote no settings: " << cloud.readAll().constData();
        QProcessEnvironment env = scratch.clientEnvironment();
        env.insert(QStringLiteral("QV_HOME_OVERRIDE"), scratch.home());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qv.web.debug=true;qv.update*=true"));
        // The debug lines read from the client's output come to the terminal only when asked for.
        env.insert(QStringLiteral("QV_VERBOSE"), QStringLiteral("1"));
        clientEnv = readSettings(settings, env);
    }

    // The installed client, as the desktop entry starts it; its output (and its restarted copy's) in the log.
    void startClient()
    {
        client.setProgram(scratch.root() + kProgram);
        client.setProcessEnvironment(clientEnv);
        client.setWorkingDirectory(scratch.home());
        client.setStandardOutputFile(logPath, QIODevice::Append);
        client.setStandardErrorFile(logPath, QIODevice::Append);
        client.start();
        ASSERT_TRUE(client.waitForStarted(10000));
        clientPid = client.processId();
        const long pid = clientPid;
        ASSERT_TRUE(qvtest::eventually([&] { return loginWindow = desk.find(kLoginWidth, kLoginHeight, [pid](long p) { return p == pid; }); },
                                       60s))
            << "the installed client showed no login window";
    }

    // Signs in with real X input until the login window's message box announces the forced update (the
    // window is remade once while it starts, which can swallow the typing); stage grabbed; then its
    // "确定" until the update window is up.
    void takeTheForcedUpdate()
    {
        const long pid = clientPid;
        const auto boxShown = [&] {
            loginWindow = desk.find(kLoginWidth, kLoginHeight, [pid](long p) { return p == pid; });
            return loginWindow != None && isMessageBoxFill(desk.pixel(loginWindow, kMessageFill))
                   && isOrange(desk.pixel(loginWindow, kMessageConfirmFill));
        };
        bool announced = false;
        for (int attempt = 0; attempt < 3 && !announced; ++attempt) {
            QProcess signIn;
            signIn.setProcessEnvironment(clientEnv);
            signIn.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            signIn.start(QStringLiteral(QV_X_SIGN_IN_PATH), {QString::number(clientPid), QStringLiteral("4")});
            ASSERT_TRUE(signIn.waitForStarted(10000));
            announced = qvtest::eventually(boxShown, 30s);
            if (!signIn.waitForFinished(20000))
                signIn.kill();
        }
        ASSERT_TRUE(announced) << "no forced update announced after signing in";
        offerShown.start();
        saveStage(desk.grab(loginWindow), QStringLiteral("package-update-offer"));
        bool handedOver = false;
        for (int attempt = 0; attempt < 3 && !handedOver; ++attempt) {
            if (isOrange(desk.pixel(loginWindow, kMessageConfirmFill)))
                desk.click(loginWindow, kMessageConfirm);
            handedOver = qvtest::eventually([&] {
                updateWindow = desk.find(kUpdateWidth, kUpdateHeight, [pid](long p) { return p == pid; });
                return updateWindow != None;
            }, 5s);
        }
        ASSERT_TRUE(handedOver) << "no update window";
        // The message box's "确定" lies where the centred update window has its "完成".
        desk.parkPointer();
    }

    enum class End { Done, Failed };
    // Waits for the update window to settle; which way. Both buttons are read from one picture, and only
    // the same answer twice in a row counts: the failed state's download page button stands where "完成"
    // does, and a picture taken while that state's repaint reaches the X server can show it without "重试".
    std::optional<End> awaitTheEnd()
    {
        const QRect area = QRect(kRetryFill, kDoneFill).normalized();
        std::optional<End> end, last;
        qvtest::eventually([&] {
            const QImage picture = desk.grab(updateWindow, area);
            std::optional<End> now;
            if (!picture.isNull() && isOrange(picture.pixel(kRetryFill - area.topLeft())))
                now = End::Failed;
            else if (!picture.isNull() && isOrange(picture.pixel(kDoneFill - area.topLeft())))
                now = End::Done;
            if (now && now == last)
                end = now;
            last = now;
            return end.has_value();
        }, 120s);
        return end;
    }

    static inline bool s_noDisplay = false;
    XDesk desk;
    packagetest::ScratchRoot scratch;
    QString base, raised, baseVersion, raisedVersion;
    QByteArray installedBytes;
    QString logPath;
    QProcess cloud;
    QProcess client;
    QProcessEnvironment clientEnv;
    long clientPid = -1;
    long newPid = -1;
    Window loginWindow = None;
    Window updateWindow = None;
    QElapsedTimer offerShown;
};

TEST_F(UpdateInPlace, TheInstalledClientUpdatesItselfAndStartsTheNewVersion)
{
    ASSERT_NO_FATAL_FAILURE(startCloud(raised, QStringLiteral("own")));
    ASSERT_NO_FATAL_FAILURE(startClient());
    ASSERT_NO_FATAL_FAILURE(takeTheForcedUpdate());
    const std::optional<End> end = awaitTheEnd();
    saveStage(desk.grab(updateWindow), QStringLiteral("package-update-done"));
    ASSERT_EQ(end, End::Done) << "the update did not finish";
    const qint64 installedAfter = offerShown.elapsed();

    // The package tool installed the raised package into the scratch root, through the launcher.
    EXPECT_EQ(scratch.installedVersion(), raisedVersion);
    EXPECT_EQ(scratch.fileBytes(kProgram), packagetest::fileInPackage(raised, kProgram));
    EXPECT_NE(scratch.fileBytes(kProgram), installedBytes);
    ASSERT_EQ(scratch.pkexecRuns().size(), 1);
    EXPECT_TRUE(scratch.pkexecRuns().first().startsWith(QStringLiteral("apt-get install -y /")));
    // Installed, the downloaded package is gone from the cache.
    const QDir downloads(scratch.home() + QStringLiteral("/.cache/QVClient/updates"));
    EXPECT_TRUE(downloads.entryList(QDir::Files | QDir::Hidden).isEmpty())
        << qPrintable(downloads.entryList(QDir::Files | QDir::Hidden).join(QLatin1Char(' ')));

    // "完成": this copy ends and the installed one starts, once this copy has let go of the single-instance
    // lock (the kernel's order of the two, not a race the new copy may win).
    const long oldPid = clientPid;
    const QString lockFile = lockFileHeldBy(scratch.home(), oldPid);
    ASSERT_FALSE(lockFile.isEmpty()) << "no single-instance lock file names the client";
    LockHandOver handOver(lockFile, scratch.root() + kProgram);
    ASSERT_TRUE(handOver.watching()) << "cannot watch the lock's and the program's folders";
    bool restarted = false;
    for (int attempt = 0; attempt < 3 && !restarted; ++attempt) {
        desk.click(updateWindow, kDoneButton);
        restarted = qvtest::eventually([&] { return !processAlive(oldPid); }, 20s);
    }
    ASSERT_TRUE(restarted) << "the old client did not end";
    EXPECT_TRUE(qvtest::eventually([&] { return handOver.programOpened(); }, 60s)) << "the installed program was not started";
    EXPECT_TRUE(handOver.lockFreedFirst())
        << "the new copy started while the old client held the single-instance lock: " << handOver.order();
    Window newLogin = None;
    ASSERT_TRUE(qvtest::eventually([&] {
        newLogin = desk.find(kLoginWidth, kLoginHeight, [oldPid](long p) { return p > 0 && p != oldPid; });
        return newLogin != None;
    }, 60s))
        << "the new copy showed no login window";
    const qint64 roundTrip = offerShown.elapsed();
    newPid = desk.windowPid(newLogin);
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/exe").arg(newPid)).canonicalFilePath(),
              QFileInfo(scratch.root() + kProgram).canonicalFilePath());
    std::fprintf(stderr, "update round trip: offer shown -> installed %lld ms, -> new copy's login window %lld ms\n",
                 static_cast<long long>(installedAfter), static_cast<long long>(roundTrip));
    RecordProperty("offer_to_installed_ms", static_cast<int>(installedAfter));
    RecordProperty("offer_to_new_login_window_ms", static_cast<int>(roundTrip));

    // The new copy's version check sends the new number, the one under its form, and the cloud calls it
    // current.
    const QByteArray sent = "renew_update.php version=" + raisedVersion.toUtf8() + '&';
    EXPECT_TRUE(qvtest::eventually([&] { return isOrange(desk.pixel(newLogin, kLoginButtonFill)); }, 20s))
        << "the new copy's login window was not drawn";
    saveStage(desk.grab(newLogin), QStringLiteral("package-update-installed"));
    bool asked = false;
    for (int attempt = 0; attempt < 6 && !asked; ++attempt) {
        newLogin = desk.find(kLoginWidth, kLoginHeight, [this](long p) { return p == newPid; });
        desk.click(newLogin, kVersionLabel);
        asked = qvtest::eventually([&] { return readText(logPath).contains(sent); }, 5s);
    }
    EXPECT_TRUE(asked) << "the new copy's version check did not send " << sent.constData();
    const QImage before = desk.grab(newLogin);
    qvtest::eventually([&] { return desk.grab(newLogin) != before; }, 5s);
    saveStage(desk.grab(newLogin), QStringLiteral("package-update-installed-current"));
}

TEST_F(UpdateInPlace, RefusedPackagesLeaveTheInstalledClientAsItWas)
{
    // Packages for another architecture and with another name: the raised package's control changed.
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const auto variant = [&](const QString &field, const QString &value) -> QString {
        const QString tree = work.filePath(field);
        if (packagetest::run(QStringLiteral("dpkg-deb"), {QStringLiteral("--raw-extract"), raised, tree}).code != 0)
            return {};
        QFile control(tree + QStringLiteral("/DEBIAN/control"));
        if (!control.open(QIODevice::ReadOnly))
            return {};
        QByteArray text = control.readAll();
        control.close();
        const QByteArray head = field.toUtf8() + ": ";
        const qsizetype at = text.indexOf(head);
        const qsizetype end = text.indexOf('\n', at);
        text.replace(at, end - at, head + value.toUtf8());
        if (!control.open(QIODevice::WriteOnly | QIODevice::Truncate) || control.write(text) != text.size())
            return {};
        control.close();
        const QString name = field == QLatin1String("Package") ? value : QStringLiteral("qvclient");
        const QString arch = field == QLatin1String("Architecture") ? value
                                                                    : packagetest::packageField(raised, QStringLiteral("Architecture"));
        const QString out = work.filePath(QStringLiteral("%1_%2_%3.deb").arg(name, raisedVersion, arch));
        return packagetest::run(QStringLiteral("dpkg-deb"), {QStringLiteral("--root-owner-group"), QStringLiteral("-Zgzip"), QStringLiteral("-z1"), QStringLiteral("--build"), tree, out})
                       .code == 0
                   ? out
                   : QString();
    };
    const QString hostArch = packagetest::hostArchitecture();
    struct Case
    {
        const char *what;
        QString package;
        QString signing;
        const char *stage;
    };
    const Case cases[] = {
        {"tampered after signing", raised, QStringLiteral("tampered"), "package-update-refused-tampered"},
        {"signed by another key", raised, QStringLiteral("other-key"), "package-update-refused-other-key"},
        {"for another architecture",
         variant(QStringLiteral("Architecture"), hostArch == QLatin1String("arm64") ? QStringLiteral("amd64") : QStringLiteral("arm64")),
         QStringLiteral("own"), "package-update-refused-other-arch"},
        {"with another package name", variant(QStringLiteral("Package"), QStringLiteral("qvclient-tools")),
         QStringLiteral("own"), "package-update-refused-other-name"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.package.isEmpty());
        ASSERT_NO_FATAL_FAILURE(startCloud(c.package, c.signing));
        ASSERT_NO_FATAL_FAILURE(startClient());
        ASSERT_NO_FATAL_FAILURE(takeTheForcedUpdate());
        const std::optional<End> end = awaitTheEnd();
        saveStage(desk.grab(updateWindow), QString::fromLatin1(c.stage));
        EXPECT_EQ(end, End::Failed);
        EXPECT_TRUE(scratch.pkexecRuns().isEmpty());
        EXPECT_EQ(scratch.installedVersion(), baseVersion);
        EXPECT_EQ(scratch.installedStatus(), QStringLiteral("install ok installed"));
        EXPECT_EQ(scratch.fileBytes(kProgram), installedBytes);
        // Each case with a fresh client and cloud.
        TearDown();
        clientPid = -1;
    }
}

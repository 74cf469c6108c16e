// bench_road: one run of the road, timed. The test cloud is a cloudsim process (its encoder is not
// counted in the client's memory); the client is this process, its windows on a private Xvfb.
//
//   bench_road [--queue N] [--seconds-in-session S]
//
// Prints: start to login window, sign-in to main window, connect press to first picture (through the
// queue of N places, one a second), and the resident and peak memory after S seconds of 1080p60.

#include "RoadKit.h"
#include "support/private_xvfb.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ScreenView/QVScreenViewController.h"
#include "ScreenView/QVScreenWindow.h"
#include "ScreenView/VideoView.h"
#include "UI/Setting.h"
#include "WebPane.h"

namespace {

// A field of /proc/self/status in kilobytes ("VmRSS", "VmHWM"), -1 when missing.
long statusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Reads KEY=VALUE lines (values possibly in single quotes) of cloudsim's settings file.
QString envValue(const QByteArray &text, const QByteArray &key)
{
    for (QByteArray line : text.split('\n')) {
        if (!line.startsWith(key + '='))
            continue;
        line = line.mid(key.size() + 1).trimmed();
        if (line.startsWith('\'') && line.endsWith('\''))
            line = line.mid(1, line.size() - 2);
        return QString::fromUtf8(line);
    }
    return QString();
}

int fail(const char *what)
{
    std::fprintf(stderr, "bench_road: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    int queue = 3;
    int seconds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--queue") == 0)
            queue = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seconds-in-session") == 0)
            seconds = std::atoi(argv[i + 1]);
    }
    if (queue < 1 || queue > 30 || seconds < 1 || seconds > 600)
        return fail("usage: bench_road [--queue 1..30] [--seconds-in-session 1..600]");

    QTemporaryDir home;
    if (!home.isValid())
        return fail("no temporary folder");
    qputenv("QV_HOME_OVERRIDE", home.path().toLocal8Bit());
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!qvtest::startPrivateXvfb())
        return fail("Xvfb could not start (the bench needs a display with GL)");
    qputenv("QT_QPA_PLATFORM", "xcb");
    WebPane::prepareApplication();

    int status = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("QVClient"));

        const QString envFile = home.filePath(QStringLiteral("cloudsim.env"));
        QProcess cloud;
        cloud.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        cloud.setStandardOutputFile(QProcess::nullDevice());
        cloud.start(QStringLiteral(QV_CLOUDSIM_PATH),
                    {QStringLiteral("--env-file"), envFile, QStringLiteral("--video"), QStringLiteral("1920x1080"),
                     QStringLiteral("--fps"), QStringLiteral("60"), QStringLiteral("--queue"), QString::number(queue),
                     QStringLiteral("--no-notices")});
        if (!cloud.waitForStarted(5000))
            return fail("cloudsim did not start");
        if (!road::waitFor([&] { return QFile(envFile).size() > 0; }, 10000))
            return fail("cloudsim wrote no settings");
        QFile f(envFile);
        f.open(QIODevice::ReadOnly);
        const QByteArray env = f.readAll();
        const int port = envValue(env, "QV_TEST_PLATFORM_PORT").toInt();
        const QString web = envValue(env, "QV_ACCOUNT_SERVICE_URL");

        {
            road::Road road(port, web);
            std::string why;
            if (!road.start(why)) {
                std::fprintf(stderr, "bench_road: %s\n", why.c_str());
                status = 1;
            } else {
                const qint64 signInAt = road::steadyMs();
                road.signIn(envValue(env, "QV_CLOUDSIM_PASSWORD"));
                if (!road.waitMainWindow(30000)) {
                    status = fail("no main window");
                } else {
                    const qint64 mainAt = road::steadyMs();
                    if (!road.connectToSession(QStringLiteral("bench-"), why) || !road.waitPictures(1, 30000)) {
                        std::fprintf(stderr, "bench_road: no picture: %s\n", why.c_str());
                        status = 1;
                    } else {
                        const qint64 pictureAt = road::steadyMs();
                        QVScreenWindow *session = QVScreenWindow::current();
                        VideoView *video = session->controller()->videoView();
                        const uint64_t drawnBefore = video->picturesDrawn();
                        QTest::qWait(seconds * 1000);
                        const uint64_t drawn = video->picturesDrawn() - drawnBefore;
                        std::printf("bench_road: start to login window        %6lld ms\n",
                                    static_cast<long long>(road.startToLoginWindowMs()));
                        std::printf("bench_road: sign-in to main window       %6lld ms\n",
                                    static_cast<long long>(mainAt - signInAt));
                        std::printf("bench_road: connect press to first picture %4lld ms (queue of %d, one place a second)\n",
                                    static_cast<long long>(pictureAt - road.connectPressedAt()), queue);
                        std::printf("bench_road: in session %d s at 1920x1080/60: %.1f pictures drawn a second, "
                                    "memory %ld MB resident, %ld MB peak\n",
                                    seconds, double(drawn) / seconds, statusKb("VmRSS") / 1024, statusKb("VmHWM") / 1024);
                    }
                }
            }
        }
        UI::SettingsWriter::instance().flush();
        cloud.terminate();
        cloud.waitForFinished(5000);
    }
    qvtest::stopPrivateXvfb();
    return status;
}

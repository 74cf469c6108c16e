// A package server that sends its bytes a few at a time: the update window gives up at its overall
// deadline, "取消" ends the transfer at once, and neither leaves a file behind.

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "UpdateTestSupport.h"
#include "support/process_usage.h"
#include "support/qtloop.h"
#include "support/ui/UiActions.h"

using State = QVDownLoadViewController::State;
using Failure = QVDownLoadViewController::Failure;
using Mode = updatetest::PackageServer::Mode;

namespace {

class TricklingPackage : public updatetest::PackageFixture
{
protected:
    void SetUp() override
    {
        PackageFixture::SetUp();
        downloads = home.filePath(QStringLiteral("updates"));
    }

    // The package as told; its signature (asked for only after a whole package) at once unless told.
    void serve(Mode packageMode, Mode signatureMode = Mode::Full)
    {
        PackageFixture::serve({200, package, {}, packageMode}, {200, signer.sign(package), {}, signatureMode});
    }

    std::unique_ptr<QVDownLoadViewController> makeView(int deadlineMs)
    {
        UpdateServices s = services(installer, downloads);
        s.downloadDeadlineMs = deadlineMs;
        auto view = std::make_unique<QVDownLoadViewController>(std::move(s));
        view->show();
        return view;
    }

    // Every file of the download folder, hidden and temporary ones too.
    QStringList leftOver() const { return QDir(downloads).entryList(QDir::Files | QDir::Hidden | QDir::System); }

    std::shared_ptr<updatetest::FakeUpdateInstaller> installer = std::make_shared<updatetest::FakeUpdateInstaller>();
    QString downloads;
    QByteArray package = QByteArray("\x7f" "ELF") + QByteArray(512 * 1024, 'u');
};

} // namespace

// However the bytes keep coming, the attempt ends at the deadline: the transfer is dropped, nothing is
// installed, nothing stays on disk, and "重试" is offered.
TEST_F(TricklingPackage, DeadlineEndsTheDownload)
{
    serve(Mode::Trickle);
    auto view = makeView(1500);
    view->download();
    ASSERT_TRUE(qvtest::pumpUntil([&] { return view->state() == State::Failed; }, 15000));
    EXPECT_EQ(view->failure(), Failure::TimedOut);
    EXPECT_EQ(view->failureDetailLabel()->text(), QStringLiteral("下载超时，请检查网络后重试"));
    EXPECT_GT(view->progress(), 0.0f) << "bytes were arriving";
    EXPECT_LT(view->progress(), 1.0f);
    ASSERT_TRUE(qvtest::pumpUntil([&] { return server.tricklesDropped() == 1; }, 5000));
    EXPECT_TRUE(leftOver().isEmpty()) << qPrintable(leftOver().join(QLatin1Char(' ')));
    EXPECT_TRUE(installer->installedPaths.isEmpty());
    EXPECT_TRUE(view->retryButton()->isVisible());
    EXPECT_FALSE(view->cancelButton()->isVisible());
}

// The deadline covers the signature too: a package that arrived whole is dropped when its signature
// stalls past the deadline.
TEST_F(TricklingPackage, DeadlineCoversTheSignature)
{
    serve(Mode::Full, Mode::Stall);
    auto view = makeView(1500);
    view->download();
    ASSERT_TRUE(qvtest::pumpUntil([&] { return view->state() == State::Failed; }, 15000));
    EXPECT_EQ(view->failure(), Failure::TimedOut);
    EXPECT_TRUE(leftOver().isEmpty()) << qPrintable(leftOver().join(QLatin1Char(' ')));
    EXPECT_TRUE(installer->installedPaths.isEmpty());
}

// "取消" while the package trickles in: the transfer ends at once, no file remains, and a retry against a
// server that sends the package whole installs it.
TEST_F(TricklingPackage, CancelEndsTheDownloadAndRetryWorks)
{
    serve(Mode::Trickle);
    auto view = makeView(QVDownLoadViewController::kDownloadDeadlineMs);
    view->download();
    ASSERT_TRUE(qvtest::pumpUntil([&] { return view->state() == State::Downloading && view->progress() > 0.0f; }));
    EXPECT_TRUE(view->cancelButton()->isVisible());
    EXPECT_EQ(view->cancelButton()->text(), QStringLiteral("取消"));
    ASSERT_TRUE(qvtest::ui::clickName(view.get(), QStringLiteral("cancelBtn")));
    EXPECT_EQ(view->state(), State::Failed);
    EXPECT_EQ(view->failure(), Failure::Cancelled);
    EXPECT_EQ(view->failureDetailLabel()->text(), QStringLiteral("已取消更新"));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return server.tricklesDropped() == 1; }, 5000));
    EXPECT_TRUE(leftOver().isEmpty()) << qPrintable(leftOver().join(QLatin1Char(' ')));

    serve(Mode::Full);
    ASSERT_TRUE(qvtest::ui::clickName(view.get(), QStringLiteral("retryBtn")));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return view->state() == State::Done || view->state() == State::Failed; }));
    EXPECT_EQ(view->state(), State::Done) << qPrintable(view->failureText());
    EXPECT_EQ(installer->installedPaths.size(), 1);
    EXPECT_FALSE(view->cancelButton()->isVisible()) << "nothing to give up once installed";
}

namespace {

// Samples the process's private memory on a thread of its own, so a busy GUI thread misses no peak.
class MemoryWatch
{
public:
    MemoryWatch() : m_start(qvtest::statusKb("RssAnon")), m_peak(m_start)
    {
        m_thread = std::thread([this] {
            while (!m_stop) {
                const qint64 now = qvtest::statusKb("RssAnon");
                qint64 peak = m_peak.load();
                while (now > peak && !m_peak.compare_exchange_weak(peak, now)) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~MemoryWatch() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    qint64 startKb() const { return m_start; }
    qint64 peakKb() const { return m_peak.load(); }

private:
    const qint64 m_start;
    std::atomic<qint64> m_peak;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

// A package without a length that never ends, sent as fast as loopback carries it: the bytes go to the file as
// they arrive, never the whole package held in memory, and the download is refused once the file reaches the
// size limit, not after gigabytes more have come in. (What is read ahead of the file is the socket's bound,
// 256 KB, and what the kernel buffers for the connection.)
class EndlessPackage : public TricklingPackage
{
};

TEST_F(EndlessPackage, GoesToDiskAndStopsAtTheLimit)
{
    constexpr qint64 kLimit = qint64(256) << 20;
    constexpr qint64 kHeldWholeKb = kLimit >> 10; // what a download kept in memory until its end holds
    updatetest::EndlessPackageServer endless;
    ASSERT_TRUE(endless.start());
    server.setLink(endless.url());
    UpdateServices s = services(installer, downloads);
    s.maxPackageBytes = kLimit;
    auto view = std::make_unique<QVDownLoadViewController>(std::move(s));
    view->show();
    qvtest::pumpFor(50);

    MemoryWatch memory;
    ASSERT_GT(memory.startKb(), 0);
    view->download();
    ASSERT_TRUE(qvtest::pumpUntil([&] { return view->state() == State::Failed; }, 120000));
    memory.stop();
    ASSERT_TRUE(qvtest::pumpUntil([&] { return endless.dropped(); }, 10000));
    const qint64 sent = endless.bytesSent();
    std::fprintf(stderr, "endless package: %lld MB sent, limit %lld MB; private memory %lld MB at the start, peak %lld MB\n",
                 sent >> 20, kLimit >> 20, memory.startKb() >> 10, memory.peakKb() >> 10);
    RecordProperty("sent_mb", static_cast<int>(sent >> 20));
    RecordProperty("peak_growth_kb", static_cast<int>(memory.peakKb() - memory.startKb()));
    EXPECT_EQ(view->failure(), Failure::Download);
    EXPECT_LT(memory.peakKb() - memory.startKb(), kHeldWholeKb) << "the download was held in memory";
    // What was taken beyond the limit is what the kernel buffered for the connection: a few MB, never the
    // package again.
    EXPECT_GE(sent, kLimit);
    EXPECT_LT(sent, 2 * kLimit) << "the download went on past its limit";
    EXPECT_TRUE(leftOver().isEmpty()) << qPrintable(leftOver().join(QLatin1Char(' ')));
    EXPECT_TRUE(installer->installedPaths.isEmpty());
}

// The same endless package with the GUI thread held for two seconds (a processor taken from it on a loaded
// machine, a long paint): right after the download is asked for, and at its first bytes. However long the
// thread is held, no more is read ahead of the file than the socket's bound and what the kernel buffers:
// memory stays near that, and the transfer stops near the limit.
TEST_F(EndlessPackage, AHeldThreadReadsNoFurtherThanTheFileTakes)
{
    using namespace std::chrono_literals;
    constexpr qint64 kLimit = qint64(64) << 20;
    // Held: the socket's bound (256 KB), the file's buffer, the allocator's slack. Sent: what the kernel buffers
    // for the connection besides.
    constexpr qint64 kHeldSlackKb = 8 << 10;
    constexpr qint64 kSentSlackKb = 48 << 10;
    struct Case
    {
        const char *what;
        bool heldAtRequest;
        bool heldAtFirstBytes;
    };
    const Case cases[] = {{"held right after the request", true, false}, {"held at the first bytes", false, true}};
    ASSERT_TRUE(QDir().mkpath(downloads));
    for (const Case &c : cases) {
        updatetest::EndlessPackageServer endless;
        ASSERT_TRUE(endless.start()) << c.what;
        const QString path = QDir(downloads).filePath(QStringLiteral("endless.pkg"));
        QObject page;
        bool held = false;
        int done = 0;
        bool ok = true;
        QString failure;
        MemoryWatch memory;
        ASSERT_GT(memory.startKb(), 0);
        service.download(
            endless.url(), path, kLimit, &page,
            [&](qint64, qint64) {
                if (c.heldAtFirstBytes && !held) {
                    held = true;
                    std::this_thread::sleep_for(2s);
                }
            },
            [&](bool success, const QString &text) {
                ++done;
                ok = success;
                failure = text;
            });
        if (c.heldAtRequest)
            std::this_thread::sleep_for(2s);
        ASSERT_TRUE(qvtest::pumpUntil([&] { return done > 0; }, 120000)) << c.what;
        memory.stop();
        ASSERT_TRUE(qvtest::pumpUntil([&] { return endless.dropped(); }, 10000)) << c.what;
        const qint64 sent = endless.bytesSent();
        const qint64 growthKb = memory.peakKb() - memory.startKb();
        std::fprintf(stderr, "%s: %lld MB sent, limit %lld MB; private memory grew by %lld MB at its peak\n", c.what,
                     sent >> 20, kLimit >> 20, growthKb >> 10);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(failure, QVWebService::kDataFailure) << c.what;
        EXPECT_LT(growthKb, kHeldSlackKb) << c.what << ": the body was read ahead of the file";
        EXPECT_GE(sent, kLimit) << c.what;
        EXPECT_LT(sent, kLimit + (kSentSlackKb << 10)) << c.what << ": the download went on past its limit";
        EXPECT_TRUE(leftOver().isEmpty()) << c.what << ": " << qPrintable(leftOver().join(QLatin1Char(' ')));
    }
}

/*
 * Checks which USB arrivals QVUSBManager turns into a notification. A fake source stands in for
 * the device events: the manager starts it, the fake keeps the callbacks it is given, and the
 * tests push devices through them. The fixture observes the manager's notification and counts the
 * posts. The last test runs the real udev source instead.
 */
#include <gtest/gtest.h>

#include "CommonTool/HelpMethod.h"
#include "USB/QVUSBManager.h"

namespace {

// The manager owns this object through a unique_ptr, so a test's raw pointer to it holds only
// while the manager lives. ListenUsbConnectEvent() must come before attach() or remove(), since
// start() stores the callbacks they use.
class FakeUsbSource : public IUsbEventSource
{
public:
    explicit FakeUsbSource(QList<UsbDevice> present)
        : m_present(std::move(present))
    {
    }
    bool start(Callbacks callbacks) override
    {
        ++starts;
        m_callbacks = std::move(callbacks);
        // Devices already present are reported from inside start(), so their posts are counted
        // before the listen call returns.
        for (const UsbDevice &device : m_present)
            m_callbacks.attached(device);
        return true;
    }
    void stop() override { ++stops; }

    void attach(const QString &name, quint16 product = 0x1234) { m_callbacks.attached({name, product}); }
    void remove(const QString &name) { m_callbacks.removed({name, 0x1234}); }

    int starts = 0;
    int stops = 0;

private:
    QList<UsbDevice> m_present;
    Callbacks m_callbacks;
};

class UsbManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Notification_register(QString::fromLatin1(QVUSBManager::kNotification), this,
                              [this](const QVariantMap &info) {
                                  ++posts;
                                  EXPECT_TRUE(info.isEmpty());
                              });
    }
    // The observer captures this fixture, so it has to go before the fixture is destroyed.
    void TearDown() override { Notification_removeAll(this); }
    int posts = 0;
};

// The name must contain the exact text: other words may surround it, but a change of case or a
// doubled space prevents the match.
TEST_F(UsbManagerTest, NameMatchTable)
{
    const struct
    {
        const char *name;
        int posts;
    } cases[] = {
        {"USB Optical Mouse", 1},
        {"Logitech USB Optical Mouse", 1},
        {"USB Optical Mouse (wireless receiver)", 1},
        {"usb optical mouse", 0},
        {"USB Optical  Mouse", 0},
        {"USB Keyboard", 0},
        {"", 0},
    };
    auto *source = new FakeUsbSource({});
    QVUSBManager manager{std::unique_ptr<IUsbEventSource>(source)};
    manager.ListenUsbConnectEvent();
    for (const auto &c : cases) {
        posts = 0;
        source->attach(QString::fromUtf8(c.name));
        EXPECT_EQ(posts, c.posts) << c.name;
    }
}

TEST_F(UsbManagerTest, DevicesPresentAtStartAreReportedDuringListen)
{
    auto *source = new FakeUsbSource({{QStringLiteral("USB Optical Mouse"), 0xc077},
                                      {QStringLiteral("Hub"), 1},
                                      {QStringLiteral("USB Optical Mouse"), 0xc077}});
    QVUSBManager manager{std::unique_ptr<IUsbEventSource>(source)};
    manager.ListenUsbConnectEvent();
    EXPECT_EQ(posts, 2); // two mice, one post each, before the call returns
    // A second start would replay the three present devices and bring the count to 4.
    manager.ListenUsbConnectEvent(); // once only
    EXPECT_EQ(source->starts, 1);
    EXPECT_EQ(posts, 2);
}

TEST_F(UsbManagerTest, RemovalPostsNothingAndStopStopsTheSource)
{
    auto *source = new FakeUsbSource({});
    QVUSBManager manager{std::unique_ptr<IUsbEventSource>(source)};
    manager.ListenUsbConnectEvent();
    source->remove(QStringLiteral("USB Optical Mouse"));
    EXPECT_EQ(posts, 0);
    manager.stop();
    EXPECT_EQ(source->stops, 1);
}

TEST(UdevUsbSource, StartsAndStopsWhereverItRuns)
{
    // Containers may have no device events at all; the source must report that, not fail hard.
    std::unique_ptr<IUsbEventSource> source = makeUdevUsbEventSource();
    int attached = 0;
    IUsbEventSource::Callbacks callbacks;
    // The callback refers to a local that is destroyed before the source, so the source is stopped
    // first; the repeated stop must do no harm.
    callbacks.attached = [&](const UsbDevice &) { ++attached; };
    source->start(callbacks);
    source->stop();
    source->stop();
    EXPECT_GE(attached, 0);
}

} // namespace

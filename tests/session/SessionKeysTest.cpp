// The session keyboard's tables and modifier tracking.

#include <QFile>
#include <QKeyEvent>
#include <QTextStream>

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ScreenView/SessionKeys.h"

using namespace SessionKeys;

namespace {

std::map<int, int> readKeyTableCsv()
{
    std::map<int, int> rows;
    QFile file(QStringLiteral(QV_SESSION_TEST_DIR "/keytable.csv"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1String("key_number")))
            continue;
        const QStringList parts = line.split(QLatin1Char(','));
        EXPECT_EQ(parts.size(), 3) << line.toStdString();
        bool okNumber = false;
        bool okCode = false;
        const int number = parts.value(0).toInt(&okNumber);
        const int code = parts.value(2).toInt(&okCode, 16);
        EXPECT_TRUE(okNumber && okCode) << line.toStdString();
        EXPECT_TRUE(rows.emplace(number, code).second) << "duplicate row " << number;
    }
    return rows;
}

} // namespace

TEST(SessionKeyTable, EveryRowOfTheCsvVectorAndNoOther)
{
    const std::map<int, int> rows = readKeyTableCsv();
    ASSERT_EQ(rows.size(), 91u);
    // The keypad's plus: the table's row sends the main block's "=" (0x0D), so a user typing + on the keypad
    // would get = on the cloud computer; the client sends the keypad's own plus (0x4E) instead.
    const std::map<int, int> sentOtherwise = {{69, 0x4E}};
    EXPECT_EQ(rows.at(69), 0x0D);
    for (const auto &[number, code] : rows) {
        const auto other = sentOtherwise.find(number);
        const int expected = other == sentOtherwise.end() ? code : other->second;
        EXPECT_EQ(transferScancode(number), std::optional<int>(expected)) << "key number " << number;
    }
    EXPECT_EQ(keyTable().size(), rows.size());
    // Numbers without a row are not sent at all (no raw pass-through).
    for (int number = -1; number < 200; ++number) {
        if (!rows.count(number)) {
            EXPECT_EQ(transferScancode(number), std::nullopt) << "key number " << number;
        }
    }
}

// Linux evdev codes of the main block are set-1 scan codes themselves: the front table followed by the key
// table must give each key back (keypad keys land on the main block, as the table sends them).
TEST(SessionFrontTable, MainBlockKeysComeBackAsTheirOwnScanCodes)
{
    const std::set<int> notKeys = {29, 42, 54, 56, 58, 69, 70, 84, 85, 86};
    const std::map<int, int> keypadToMain = {{71, 0x08}, {72, 0x09}, {73, 0x0A}, {74, 0x0C}, {75, 0x05},
                                             {76, 0x06}, {77, 0x07}, {78, 0x4E}, {79, 0x02}, {80, 0x03},
                                             {81, 0x04}, {82, 0x0B}, {83, 0x34}};
    for (int evdev = 1; evdev <= 88; ++evdev) {
        if (notKeys.count(evdev))
            continue;
        const std::optional<int> number = evdevToKeyNumber(evdev);
        ASSERT_TRUE(number.has_value()) << "evdev " << evdev;
        const std::optional<int> code = transferScancode(*number);
        ASSERT_TRUE(code.has_value()) << "evdev " << evdev;
        const auto keypad = keypadToMain.find(evdev);
        EXPECT_EQ(*code, keypad != keypadToMain.end() ? keypad->second : evdev) << "evdev " << evdev;
    }
}

TEST(SessionFrontTable, NavigationKeysAndKeysWithoutCounterpart)
{
    struct Case
    {
        int evdev;
        std::optional<int> code;
    };
    const Case cases[] = {
        {96, 0x1C},          // keypad Enter: Enter, not extended
        {98, 0x35},          // keypad /
        {110, 0xD2},         // Insert
        {111, 0xD3},         // Delete
        {102, 0xC7},         // Home
        {107, 0xCF},         // End
        {104, 0xC9},         // Page Up
        {109, 0xD1},         // Page Down
        {103, 0xC8},         // Up
        {108, 0xD0},         // Down
        {105, 0xCB},         // Left
        {106, 0xCD},         // Right
        {87, 0x57},          // F11
        {88, 0x58},          // F12
        {69, std::nullopt},  // Num Lock
        {70, std::nullopt},  // Scroll Lock
        {86, std::nullopt},  // the ISO key beside left Shift
        {99, std::nullopt},  // Print Screen
        {119, std::nullopt}, // Pause
        {117, std::nullopt}, // keypad =
        {127, std::nullopt}, // Menu
        {183, std::nullopt}, // F13
    };
    for (const Case &c : cases) {
        const std::optional<int> number = evdevToKeyNumber(c.evdev);
        const std::optional<int> code = number ? transferScancode(*number) : std::nullopt;
        EXPECT_EQ(code, c.code) << "evdev " << c.evdev;
    }
    // Modifiers are not keys of the table: both sides of each are the same modifier.
    EXPECT_EQ(evdevModifier(42), Modifier::Shift);
    EXPECT_EQ(evdevModifier(54), Modifier::Shift);
    EXPECT_EQ(evdevModifier(97), Modifier::Control);
    EXPECT_EQ(evdevModifier(100), Modifier::Option);
    EXPECT_EQ(evdevModifier(126), Modifier::Command);
    EXPECT_EQ(evdevModifier(58), Modifier::CapsLock);
    EXPECT_EQ(evdevToKeyNumber(42), std::nullopt);
}

TEST(SessionFrontTable, EventsWithoutNativeCodeFallBackToTheUsLayout)
{
    const QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    EXPECT_EQ(classify(a).keyNumber, std::optional<int>(0));
    const QKeyEvent keypadPlus(QEvent::KeyPress, Qt::Key_Plus, Qt::KeypadModifier, QStringLiteral("+"));
    EXPECT_EQ(classify(keypadPlus).keyNumber, std::optional<int>(69));
    const QKeyEvent plus(QEvent::KeyPress, Qt::Key_Plus, Qt::ShiftModifier, QStringLiteral("+"));
    EXPECT_EQ(classify(plus).keyNumber, std::optional<int>(24));
    const QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_EQ(classify(shift).modifier, Modifier::Shift);
    // A native code wins over the layout's key: X keycode 38 is the A key whatever the layout calls it.
    const QKeyEvent native(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, 38, 0, 0, QStringLiteral("q"));
    EXPECT_EQ(classify(native).keyNumber, std::optional<int>(0));
    EXPECT_EQ(classify(native).physical, 30);
}

namespace {

struct ModStep
{
    Modifier modifier;
    int physical;
    bool press;
};

std::vector<KeyAction> run(ModifierTracker &tracker, const std::vector<ModStep> &steps)
{
    std::vector<KeyAction> out;
    for (const ModStep &step : steps) {
        for (const KeyAction &a : tracker.keyEvent(step.modifier, step.physical, step.press))
            out.push_back(a);
    }
    return out;
}

} // namespace

TEST(SessionModifiers, Sequences)
{
    struct Case
    {
        const char *name;
        std::vector<ModStep> steps;
        std::vector<KeyAction> sent;
    };
    const Case cases[] = {
        {"shift alone", {{Modifier::Shift, 42, true}, {Modifier::Shift, 42, false}}, {{true, 42}, {false, 42}}},
        {"shift held, then control: control and shift go out again; control up: its release only",
         {{Modifier::Shift, 42, true}, {Modifier::Control, 29, true}, {Modifier::Control, 29, false}},
         {{true, 42}, {true, 29}, {true, 42}, {false, 29}}},
        {"right-hand modifiers send the left codes",
         {{Modifier::Command, 126, true}, {Modifier::Command, 126, false}, {Modifier::Option, 100, true},
          {Modifier::Option, 100, false}, {Modifier::Control, 97, true}, {Modifier::Control, 97, false},
          {Modifier::Shift, 54, true}, {Modifier::Shift, 54, false}},
         {{true, 0xDB}, {false, 0xDB}, {true, 56}, {false, 56}, {true, 29}, {false, 29}, {true, 42}, {false, 42}}},
        {"both shifts: released when the second one is let go",
         {{Modifier::Shift, 42, true}, {Modifier::Shift, 54, true}, {Modifier::Shift, 42, false},
          {Modifier::Shift, 54, false}},
         {{true, 42}, {true, 42}, {false, 42}}},
        {"caps lock goes out per key event, not again at other modifier changes",
         {{Modifier::CapsLock, 58, true}, {Modifier::CapsLock, 58, false}, {Modifier::Shift, 42, true},
          {Modifier::Shift, 42, false}},
         {{true, 58}, {false, 58}, {true, 42}, {false, 42}}},
        {"caps lock held while shift goes down is not pressed again",
         {{Modifier::CapsLock, 58, true}, {Modifier::Shift, 42, true}, {Modifier::Shift, 42, false},
          {Modifier::CapsLock, 58, false}},
         {{true, 58}, {true, 42}, {false, 42}, {false, 58}}},
        {"a release of a modifier never pressed sends nothing", {{Modifier::Option, 56, false}}, {}},
    };
    for (const Case &c : cases) {
        ModifierTracker tracker;
        EXPECT_EQ(run(tracker, c.steps), c.sent) << c.name;
    }
}

TEST(SessionModifiers, ReleaseAllLetsGoOfEverythingTheRemoteHolds)
{
    ModifierTracker tracker;
    run(tracker, {{Modifier::Shift, 42, true}, {Modifier::Command, 125, true}, {Modifier::CapsLock, 58, true}});
    EXPECT_EQ(tracker.releaseAll(), (std::vector<KeyAction>{{false, 58}, {false, 0xDB}, {false, 42}}));
    EXPECT_TRUE(tracker.releaseAll().empty());
    // The physical keys are forgotten: their later key-up sends nothing.
    EXPECT_TRUE(tracker.keyEvent(Modifier::Shift, 42, false).empty());
}

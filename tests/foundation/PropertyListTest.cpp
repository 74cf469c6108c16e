/*
 * Checks that a QVariant tree written as property-list XML reads back with the same values and
 * types, and that what cannot be written or read is refused with an error text. Most type checks
 * go through roundTrip, which joins toXml and fromXml. An empty byte array signals a failed write
 * and an invalid QVariant a failed read. The last test takes the same conversion through files,
 * including a refused write over an existing file.
 */
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPoint>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Platform/PropertyList.h"

namespace {

// Uses EXPECT and not ASSERT because gtest's fatal checks need a function that returns void. After
// a failure it goes on, and the caller gets an invalid value.
QVariant roundTrip(const QVariant &value)
{
    QString error;
    const QByteArray xml = PropertyList::toXml(value, &error);
    EXPECT_FALSE(xml.isEmpty()) << error.toStdString();
    const QVariant back = PropertyList::fromXml(xml, &error);
    EXPECT_TRUE(back.isValid()) << error.toStdString() << "\n" << xml.toStdString();
    return back;
}

} // namespace

TEST(PropertyList, EveryTypeSurvivesARoundTrip)
{
    struct Case
    {
        const char *what;
        QVariant value;
        // The type after reading, which need not be the one written: an int comes back as
        // LongLong, and a number above the int64 range as ULongLong.
        int expectedType;
    };
    const QDateTime whole = QDateTime(QDate(2019, 3, 5), QTime(14, 2, 9), Qt::UTC);
    // The 123 ms would be lost in a format of whole seconds.
    const QDateTime withMs = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    // The length is given because the first byte is zero; without it the text would end there and
    // the array would be empty.
    const QByteArray binary("\x00\x01\x02\xfe\xff<&>", 8);
    const Case cases[] = {
        {"empty string", QStringLiteral(""), QMetaType::QString},
        {"xml specials", QStringLiteral("<a href=\"x\">&amp; ' </a>"), QMetaType::QString},
        {"cjk and blanks", QStringLiteral("  工具条(显示/隐藏)\n\t退出  "), QMetaType::QString},
        {"emoji", QStringLiteral("\U0001F600"), QMetaType::QString},
        {"int zero", QVariant(0), QMetaType::LongLong},
        {"int64 min", QVariant(std::numeric_limits<qint64>::min()), QMetaType::LongLong},
        {"int64 max", QVariant(std::numeric_limits<qint64>::max()), QMetaType::LongLong},
        {"uint64 max", QVariant(std::numeric_limits<quint64>::max()), QMetaType::ULongLong},
        {"real one", QVariant(1.0), QMetaType::Double},
        {"real tenth", QVariant(0.1), QMetaType::Double},
        {"real tiny", QVariant(5e-324), QMetaType::Double},
        {"real huge", QVariant(-1.7976931348623157e308), QMetaType::Double},
        {"real +inf", QVariant(std::numeric_limits<double>::infinity()), QMetaType::Double},
        {"real -inf", QVariant(-std::numeric_limits<double>::infinity()), QMetaType::Double},
        {"true", QVariant(true), QMetaType::Bool},
        {"false", QVariant(false), QMetaType::Bool},
        {"date", QVariant(whole), QMetaType::QDateTime},
        {"date with ms", QVariant(withMs), QMetaType::QDateTime},
        {"date not in UTC", QVariant(whole.toOffsetFromUtc(8 * 3600)), QMetaType::QDateTime},
        {"data", QVariant(binary), QMetaType::QByteArray},
        {"empty data", QVariant(QByteArray()), QMetaType::QByteArray},
        {"empty array", QVariant(QVariantList()), QMetaType::QVariantList},
        {"empty dict", QVariant(QVariantMap()), QMetaType::QVariantMap},
        {"nested", QVariant(QVariantMap{{QStringLiteral("list"), QVariantList{1, 1.0, true, QStringLiteral("1"), QVariantList{}}},
                                        {QStringLiteral(""), QVariantMap{{QStringLiteral("<k>"), binary}}}}),
         QMetaType::QVariantMap},
    };
    for (const Case &c : cases) {
        const QVariant back = roundTrip(c.value);
        // Equality alone is too weak, as QVariant converts between number types when comparing:
        // int 0 equals LongLong 0. For dates, equality means the same instant, so the one given at
        // +08:00 may come back in UTC.
        EXPECT_EQ(back.typeId(), c.expectedType) << c.what;
        EXPECT_EQ(back, c.value) << c.what;
    }
}

TEST(PropertyList, IntegerRealAndBooleanStayApart)
{
    // As numbers 1, 1.0 and true are all equal, so a writer that mixed them up would show only in
    // the type ids.
    const QVariantList back = roundTrip(QVariantList{1, 1.0, true, 0, 0.0, false}).toList();
    ASSERT_EQ(back.size(), 6);
    const int expected[] = {QMetaType::LongLong, QMetaType::Double, QMetaType::Bool,
                            QMetaType::LongLong, QMetaType::Double, QMetaType::Bool};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(back.at(i).typeId(), expected[i]) << i;
}

TEST(PropertyList, NotANumberSurvives)
{
    // NaN is not equal to itself and would fail the table's equality check, so it has a test of
    // its own.
    const QVariant back = roundTrip(std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(std::isnan(back.toDouble()));
}

TEST(PropertyList, OtherWritableKindsAreNormalised)
{
    // These kinds have no form of their own and come back as the nearest one: a string list as a
    // list, a hash as a map, a float as a double.
    EXPECT_EQ(roundTrip(QStringList{QStringLiteral("a"), QStringLiteral("b")}),
              QVariant(QVariantList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(roundTrip(QVariantHash{{QStringLiteral("a"), 1}}), QVariant(QVariantMap{{QStringLiteral("a"), 1}}));
    EXPECT_EQ(roundTrip(QVariant(2.5f)).typeId(), QMetaType::Double);
    EXPECT_EQ(roundTrip(QVariant(7u)).toLongLong(), 7);
}

TEST(PropertyList, RefusesWhatItCannotWrite)
{
    // One bad value deep inside refuses the whole container. The control character 0x07 is refused
    // because XML 1.0 has no way to hold it, not even escaped.
    const QVariant refused[] = {
        QVariant(),
        QVariant(QPoint(1, 2)),
        QVariant(QVariantList{1, QVariant()}),
        QVariant(QVariantMap{{QStringLiteral("a"), QVariant(QPoint())}}),
        QVariant(QStringLiteral("bell \x07")),
        QVariant(QDateTime()),
    };
    for (const QVariant &value : refused) {
        EXPECT_FALSE(PropertyList::isPropertyListValue(value)) << value.typeName();
        // A fresh string for each value, so a message left from an earlier round cannot satisfy
        // the check.
        QString error;
        EXPECT_TRUE(PropertyList::toXml(value, &error).isEmpty());
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(PropertyList, ReadsAConfigurationFileAsWrittenByOtherTools)
{
    // The raw string keeps the tabs and line breaks, which matter inside the data element: the
    // reader has to skip them between the base64 groups. AAEC gives the bytes 0, 1 and 2, and /w==
    // the single byte 255.
    const QByteArray config = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist SYSTEM "PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>isAutoLogin</key>
	<true/>
	<key>userName</key>
	<string>玩家01</string>
	<key>Fps</key>
	<string>60</string>
	<key>MouseMode</key>
	<false/>
	<key>rooms</key>
	<array>
		<integer>-3</integer>
		<real>2.5E1</real>
		<date>2019-03-05T14:02:09Z</date>
		<data>
		AAEC
		/w==
		</data>
	</array>
</dict>
</plist>
)";
    QString error;
    const QVariantMap map = PropertyList::fromXml(config, &error).toMap();
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(map.value(QStringLiteral("isAutoLogin")), QVariant(true));
    EXPECT_EQ(map.value(QStringLiteral("userName")).toString(), QStringLiteral("玩家01"));
    EXPECT_EQ(map.value(QStringLiteral("MouseMode")), QVariant(false));
    const QVariantList rooms = map.value(QStringLiteral("rooms")).toList();
    ASSERT_EQ(rooms.size(), 4);
    EXPECT_EQ(rooms.at(0), QVariant(qint64(-3)));
    // The exponent form is accepted: 2.5E1 is 25.
    EXPECT_EQ(rooms.at(1), QVariant(25.0));
    EXPECT_EQ(rooms.at(2).toDateTime(), QDateTime(QDate(2019, 3, 5), QTime(14, 2, 9), Qt::UTC));
    EXPECT_EQ(rooms.at(3).toByteArray(), QByteArray("\x00\x01\x02\xff", 4));
}

TEST(PropertyList, MalformedDocumentsAreErrorsNotCrashes)
{
    // The texts go wrong at different levels: no XML at all, a missing or empty plist root, a key
    // without a value or a value where a key belongs, content that does not fit its element (12x,
    // an integer beyond 64 bits, text inside true), an unknown element, two top-level values, a
    // document cut short and markup inside a string.
    const char *bad[] = {
        "",
        "not xml",
        "<dict></dict>",
        "<plist></plist>",
        "<plist><dict><key>a</key></dict></plist>",
        "<plist><dict><string>a</string><string>b</string></dict></plist>",
        "<plist><integer>12x</integer></plist>",
        "<plist><integer>99999999999999999999999</integer></plist>",
        "<plist><real>abc</real></plist>",
        "<plist><date>yesterday</date></plist>",
        "<plist><data>!!!</data></plist>",
        "<plist><true>x</true></plist>",
        "<plist><unknown/></plist>",
        "<plist><string>a</string><string>b</string></plist>",
        "<plist><array><string>a</string>",
        "<plist><string><b>x</b></string></plist>",
    };
    for (const char *text : bad) {
        QString error;
        EXPECT_FALSE(PropertyList::fromXml(QByteArray(text), &error).isValid()) << text;
        EXPECT_FALSE(error.isEmpty()) << text;
    }
    // Very deep nesting is refused instead of exhausting the stack.
    QByteArray deep = "<plist>";
    // 100000 levels, far beyond what a configuration needs. The limit has to apply while reading,
    // before the depth of the input becomes depth of calls.
    for (int i = 0; i < 100000; ++i)
        deep += "<array>";
    QString error;
    EXPECT_FALSE(PropertyList::fromXml(deep, &error).isValid());
}

TEST(PropertyList, FileWriteIsAtomicAndCreatesTheFolder)
{
    QTemporaryDir dir;
    // Neither sub nor folder exists yet, so the write has to create both levels.
    const QString path = dir.path() + QStringLiteral("/sub/folder/config.plist");
    ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{QStringLiteral("a"), 1}}));
    EXPECT_EQ(PropertyList::readFile(path).toMap().value(QStringLiteral("a")).toInt(), 1);

    // A refused value leaves the old file as it was, and no temporary file behind.
    QString error;
    // The refusal must come before the target is touched: the read below still finds 1, and the
    // folder still lists one file.
    EXPECT_FALSE(PropertyList::writeFile(path, QVariant(QPoint()), &error));
    EXPECT_EQ(PropertyList::readFile(path).toMap().value(QStringLiteral("a")).toInt(), 1);
    EXPECT_EQ(QDir(dir.path() + QStringLiteral("/sub/folder")).entryList(QDir::Files).size(), 1);

    EXPECT_FALSE(PropertyList::readFile(dir.path() + QStringLiteral("/missing.plist"), &error).isValid());
    EXPECT_FALSE(error.isEmpty());
}

// The typed packet builder and the older text-and-number builder: bytes of every type code, and the
// packets they refuse to build.
#include "PacketTestSupport.h"

#include "Engine/PlatformPackets/PlatformPacketBuilder.h"

namespace {

using Fields = QList<QVEngineSend>;

// One row of the byte table: the fields go in as code and value pairs, and body says what must
// come out. The test adds the header itself, so a row never spells out the id or the length.
struct TypedCase
{
    // Also becomes the test name suffix, so it must be unique within the suite and hold only
    // letters, digits and underscores.
    const char *name;
    Fields fields;
    const char *body; // hex of the body after the 4-byte header
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TypedCase. Without it a failing row would be printed as raw object bytes.
void PrintTo(const TypedCase &c, std::ostream *os)
{
    *os << c.name;
}

class TypedBuilder : public ::testing::TestWithParam<TypedCase>
{
};

TEST_P(TypedBuilder, WritesEachCodeAsItsTableSays)
{
    const TypedCase &c = GetParam();
    // 1234 is 0x04D2, which gives the little-endian id bytes D2 04 expected below. 128 is the
    // buffer size, far more than any row here needs.
    const auto packet = PlatformPacketBuilder::buildTyped(1234, 128, c.fields);
    // Must stop the test here, because the packet is dereferenced below.
    ASSERT_TRUE(packet.has_value());
    const QByteArray body = hex(c.body);
    QByteArray expected = hex("D2 04");
    // The length is little-endian and counts the body only, not the 4 header bytes: the 6-byte
    // body of the first row gives 06 00.
    expected.append(char(body.size() & 0xFF)).append(char(body.size() >> 8)).append(body);
    EXPECT_EQ(toHex(*packet), toHex(expected));
}

// The rows pin the conversions as well as the widths. Too-wide numbers keep their low bytes:
// 0x12345 under code 5 becomes 45 23, and 4294967297 under code 11 becomes 1. Text under a number
// code yields its leading integer, or 0 if there is none, while code 15 writes UTF-8 followed by a
// zero byte, so the number 581 takes four bytes.
INSTANTIATE_TEST_SUITE_P(
    Codes, TypedBuilder,
    ::testing::Values(
        TypedCase{"empty_text_u8_u32", {QVEngineSend(15, QString("")), QVEngineSend(3, 4), QVEngineSend(1, 36)}, "00 04 24 00 00 00"},
        TypedCase{"number_as_text", {QVEngineSend(15, 581)}, "35 38 31 00"},
        TypedCase{"text_as_number", {QVEngineSend(1, QString("7"))}, "07 00 00 00"},
        TypedCase{"text_leading_integer", {QVEngineSend(1, QString(" 17abc"))}, "11 00 00 00"},
        TypedCase{"text_not_a_number", {QVEngineSend(1, QString("abc"))}, "00 00 00 00"},
        TypedCase{"code11_low_32_bits", {QVEngineSend(11, qlonglong(4294967297LL))}, "01 00 00 00"},
        TypedCase{"code12_true", {QVEngineSend(12, 5)}, "01"},
        TypedCase{"code12_false", {QVEngineSend(12, false)}, "00"},
        TypedCase{"code0_low_byte", {QVEngineSend(0, 0x1FF)}, "FF"},
        TypedCase{"code4_signed_byte", {QVEngineSend(4, -1)}, "FF"},
        TypedCase{"code5_u16", {QVEngineSend(5, 0x12345)}, "45 23"},
        TypedCase{"code6_i16", {QVEngineSend(6, -2)}, "FE FF"},
        TypedCase{"code2_and_8_i32", {QVEngineSend(2, -1), QVEngineSend(8, 1)}, "FF FF FF FF 01 00 00 00"},
        TypedCase{"code7_u32", {QVEngineSend(7, 0x01020304)}, "04 03 02 01"},
        TypedCase{"code9_u64", {QVEngineSend(9, qulonglong(0x0102030405060708ULL))}, "08 07 06 05 04 03 02 01"},
        TypedCase{"code10_i64", {QVEngineSend(10, qlonglong(-2))}, "FE FF FF FF FF FF FF FF"},
        TypedCase{"code13_float", {QVEngineSend(13, 1.5)}, "00 00 C0 3F"},
        TypedCase{"code14_double", {QVEngineSend(14, QString("2.5"))}, "00 00 00 00 00 00 04 40"},
        TypedCase{"utf8_text", {QVEngineSend(15, QString::fromUtf8("电信"))}, "E7 94 B5 E4 BF A1 00"}),
    [](const ::testing::TestParamInfo<TypedCase> &info) { return std::string(info.param.name); });

TEST(TypedBuilderShape, NoListAndEmptyListAreTheBareHeader)
{
    // 567 is 0x0237, hence 37 02, followed by a zero body length. A missing list is a valid
    // request and not a refusal.
    EXPECT_EQ(toHex(*PlatformPacketBuilder::buildTyped(567, 128, std::nullopt)), "37 02 00 00");
    EXPECT_EQ(toHex(*PlatformPacketBuilder::buildTyped(567, 128, Fields{})), "37 02 00 00");
}

// A field list that must be refused, with the buffer size to try it against, since some rows are
// refused for their length alone.
struct Refusal
{
    const char *name;
    Fields fields;
    qint32 bufLength;
};

void PrintTo(const Refusal &c, std::ostream *os)
{
    *os << c.name;
}

class TypedBuilderRefuses : public ::testing::TestWithParam<Refusal>
{
};

TEST_P(TypedBuilderRefuses, SendsNothingAtAll)
{
    // Goes through PlatformRequests rather than calling the builder, so the check covers what
    // reaches the sink: a refused build must not leave a partial or empty packet there.
    RecordingSink sink;
    QVUserManager user;
    PlatformRequests requests(sink, user);
    requests.sendPlatformPacketWithPacketID(700, GetParam().bufLength, GetParam().fields);
    EXPECT_TRUE(sink.sent.empty());
}

// The 200-character text would need 4 + 200 + 1 = 205 bytes against 128. The last row reserves 1
// << 20 bytes, so the buffer is large enough and only the 16-bit length can be the reason for
// refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, TypedBuilderRefuses,
    ::testing::Values(
        // The first field is valid, but nothing of the packet may leave.
        Refusal{"second_field_code17", {QVEngineSend(3, 1), QVEngineSend(17, 1)}, 128},
        Refusal{"code16", {QVEngineSend(16, 1)}, 128},
        Refusal{"huge_code", {QVEngineSend(~0ULL, 1)}, 128},
        Refusal{"missing_value", {QVEngineSend(3, 1), QVEngineSend(1, QVariant())}, 128},
        Refusal{"value_not_number_or_text", {QVEngineSend(1, QVariantList{1})}, 128},
        // Longer than the buffer the caller reserved: refused instead of overrunning it.
        Refusal{"longer_than_buffer", {QVEngineSend(15, QString(200, QChar('a')))}, 128},
        // Beyond the 16-bit body length even with a large buffer: refused instead of wrapping the length.
        Refusal{"body_over_65535", {QVEngineSend(15, QString(70000, QChar('a')))}, 1 << 20}),
    [](const ::testing::TestParamInfo<Refusal> &info) { return std::string(info.param.name); });

TEST(TypedBuilderShape, FillsItsBufferExactly)
{
    // 4 + 123 + 1 = 128 bytes: fits; one more byte does not.
    EXPECT_TRUE(PlatformPacketBuilder::buildTyped(1, 128, Fields{QVEngineSend(15, QString(123, QChar('x')))}).has_value());
    // 4 + 124 + 1 = 129 bytes; the terminating zero of the text is what must not be forgotten in
    // the size check.
    EXPECT_FALSE(PlatformPacketBuilder::buildTyped(1, 128, Fields{QVEngineSend(15, QString(124, QChar('x')))}).has_value());
}

TEST(LegacyBuilder, WritesTextsAndInt32Numbers)
{
    // -1 is neither of the codes tested below, so it still being there at the end proves that the
    // callback did not run.
    int error = -1;
    const auto packet = PlatformPacketBuilder::buildLegacy([&](int code) { error = code; }, 128, 600,
                                                           QVariantList{QString("ab"), 5});
    ASSERT_TRUE(packet.has_value());
    // 600 is 0x0258. The body is 3 bytes of zero-terminated text plus a 4-byte number, so its
    // length is 7. No type codes are given here: the value's own type picks the encoding.
    EXPECT_EQ(toHex(*packet), "58 02 07 00 61 62 00 05 00 00 00");
    EXPECT_EQ(error, -1);
}

TEST(LegacyBuilder, ReportsTooSmallBufferWithOne)
{
    int error = -1;
    RecordingSink sink;
    QVUserManager user;
    PlatformRequests requests(sink, user);
    // The same values as above need 4 + 3 + 4 = 11 bytes, so a buffer of 10 is short by exactly
    // one.
    requests.sendPlatformPacketWithErrorBlock([&](int code) { error = code; }, 10, 600, QVariantList{QString("ab"), 5});
    EXPECT_EQ(error, 1);
    EXPECT_TRUE(sink.sent.empty());
}

TEST(LegacyBuilder, ReportsUnknownValueWithTwo)
{
    int error = -1;
    // The text in front is valid, so the refusal has to come from the map behind it; 128 bytes
    // rule out the too-small error.
    EXPECT_FALSE(PlatformPacketBuilder::buildLegacy([&](int code) { error = code; }, 128, 600,
                                                    QVariantList{QString("ab"), QVariantMap{}})
                     .has_value());
    EXPECT_EQ(error, 2);
    // Without a callback the refusal is silent but still sends nothing.
    EXPECT_FALSE(PlatformPacketBuilder::buildLegacy({}, 128, 600, QVariantList{QVariant()}).has_value());
}

} // namespace

/*
 * Pins down the wire format and buffer rules of ByteStream by writing values, then checking raw
 * bytes, read-back values, remaining length or capacity. Writes append and reads advance a
 * separate position, so one stream serves both directions. Fields carry no type tags, so a reader
 * must extract the same types in the order they were written.
 */
#include "bytestream.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

using UC::ByteStream;

namespace {

// Copies out the full size() bytes, so a comparison also catches stray trailing bytes.
std::vector<unsigned char> bytes(const ByteStream &bs)
{
    return {reinterpret_cast<const unsigned char *>(bs.data()),
            reinterpret_cast<const unsigned char *>(bs.data()) + bs.size()};
}

} // namespace

TEST(ByteStream, EncodesFieldsLittleEndianWithoutTags)
{
    struct Case
    {
        const char *name;
        std::function<void(ByteStream &)> write;
        std::vector<unsigned char> expected;
    };
    // Multi-byte values go out lowest byte first: 1.0f is 0x3F800000, hence 0, 0, 0x80, 0x3F.
    // Containers start with a two-byte element count. The literal case matters because C++ prefers
    // converting a char pointer to bool over building a std::string.
    const std::vector<Case> cases = {
        {"long travels as its low 32 bits", [](ByteStream &b) { b << static_cast<long>((1LL << 32) + 2); }, {2, 0, 0, 0}},
        {"int, string, byte", [](ByteStream &b) { b << 5 << std::string("ab") << static_cast<unsigned char>(7); },
         {5, 0, 0, 0, 0x61, 0x62, 0, 7}},
        {"empty string is one NUL", [](ByteStream &b) { b << std::string(); }, {0}},
        {"bool is one byte", [](ByteStream &b) { b << true << false; }, {1, 0}},
        {"uint16", [](ByteStream &b) { b << static_cast<unsigned short>(0x1234); }, {0x34, 0x12}},
        {"int64", [](ByteStream &b) { b << static_cast<long long>(-2); }, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"float", [](ByteStream &b) { b << 1.0f; }, {0, 0, 0x80, 0x3F}},
        {"vector of 3 uint16 has a uint16 count",
         [](ByteStream &b) { b << std::vector<unsigned short>{1, 2, 3}; }, {3, 0, 1, 0, 2, 0, 3, 0}},
        {"map writes key then value in key order",
         [](ByteStream &b) { b << std::map<unsigned char, unsigned char>{{2, 20}, {1, 10}}; }, {2, 0, 1, 10, 2, 20}},
        {"C string literal is a string, not a bool", [](ByteStream &b) { b << "hi"; }, {'h', 'i', 0}},
    };
    for (const Case &c : cases) {
        ByteStream bs(100);
        c.write(bs);
        EXPECT_EQ(bytes(bs), c.expected) << c.name;
    }
}

TEST(ByteStream, ReadsBackWhatWasWritten)
{
    ByteStream bs(100);
    bs << 5 << std::string("ab") << static_cast<unsigned char>(7);
    int i = 0;
    std::string s;
    unsigned char b = 0;
    bs >> i >> s >> b;
    EXPECT_EQ(i, 5);
    EXPECT_EQ(s, "ab");
    EXPECT_EQ(b, 7);
    // The int took 4 bytes, the string 3 with its NUL and the byte 1, which uses up all 8.
    EXPECT_EQ(bs.GetCanReadLen(), 0u);
}

TEST(ByteStream, ShortReadLeavesTargetAndPositionUnchanged)
{
    const char three[] = {0x11, 0x22, 0x33};
    ByteStream bs(three, 3);
    int v = 42;
    // An int needs 4 bytes and only 3 are there; the single-byte read below proves that none of
    // them was consumed.
    bs >> v;
    EXPECT_EQ(v, 42);
    EXPECT_EQ(bs.GetCanReadLen(), 3u);
    unsigned char first = 0;
    bs >> first;
    EXPECT_EQ(first, 0x11);
}

TEST(ByteStream, StringWithoutNulIsTakenWholeThenEmpty)
{
    ByteStream bs("abc", 3);
    std::string s = "x";
    bs >> s;
    EXPECT_EQ(s, "abc");
    // Unlike a short integer read, a string read from an exhausted stream overwrites its target,
    // with an empty string.
    bs >> s;
    EXPECT_EQ(s, "");
}

TEST(ByteStream, ZeroLengthOperationsChangeNothing)
{
    ByteStream bs(100);
    EXPECT_TRUE(bs.Write("x", 0));
    char c = 0;
    EXPECT_TRUE(bs.Read(&c, 0));
    EXPECT_EQ(bs.size(), 0u);
    EXPECT_EQ(bs.capacity(), 100u);
}

TEST(ByteStream, CanReadLenAndGrowthRule)
{
    ByteStream bs(100);
    const std::vector<char> ten(10, 'a');
    bs.Write(ten.data(), 10);
    char four[4];
    bs.Read(four, 4);
    // 10 bytes written less 4 read.
    EXPECT_EQ(bs.GetCanReadLen(), 6u);

    // A first overflowing write of n bytes into an empty 100-byte buffer gives max(n, 50).
    ByteStream small(100);
    const std::vector<char> big(120, 'b');
    small.Write(big.data(), 120);
    EXPECT_EQ(small.capacity(), 120u);
    ByteStream grown(100);
    grown.Write(ten.data(), 10);
    // The minimum growth is half the current capacity: 50 of 100 here, then 30 of 60 below.
    grown.Resize(0); // write position 10 + max(0, 50)
    EXPECT_EQ(grown.capacity(), 60u);
    const std::vector<char> hundred(100, 'c');
    grown.Write(hundred.data(), 95); // 10 + 95 > 60: grows to 10 + max(95, 30)
    EXPECT_EQ(grown.capacity(), 105u);
    EXPECT_EQ(grown.size(), 105u);
}

TEST(ByteStream, OversizeContainerIsRefusedWholly)
{
    ByteStream bs(100);
    // 65536 elements, one more than a two-byte count can express. Not even the count may be
    // written, or a reader would lose its place.
    std::vector<unsigned char> huge(0x10000, 1);
    bs << huge;
    EXPECT_EQ(bs.size(), 0u);
}

TEST(ByteStream, EncryptXorsWithRepeatingKey)
{
    ByteStream bs(100);
    char buf[] = {0, 0, 0, 0};
    char key[] = "ab";
    // XOR over zero bytes exposes the key stream: the final argument 1 starts at 'b', then the key
    // wraps round to 'a'.
    bs.encrypt(buf, 4, key, 1);
    EXPECT_EQ(std::string(buf, 4), "baba");
    char empty[] = "";
    bs.encrypt(buf, 4, empty, 0); // no key: unchanged, no division by zero
    EXPECT_EQ(std::string(buf, 4), "baba");
}

// SRP-6 login: the client and the test server's side against the vectors of the independent
// Python reference (srp6_reference.py), plus the number and hash wrappers' edge cases.

#include "platformpeer.h"
#include "srpserver.h"

#include "platform/Srp6/sha1hash.h"
#include "platform/Srp6/srp6.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// Checks the SRP-6 login arithmetic against reference vectors read from a text file, then against
// itself with random values. Each vector becomes a map of named text fields, and the parameterised
// tests run once per vector: first the single hash steps, then a whole client session, then the
// server's side. Results are compared as upper-case hex text, so the formatting of the number
// class is part of what is checked. The remaining tests need no vectors and cover rejected inputs,
// number parsing and limits, and one known SHA-1 digest.
struct Case
{
    std::map<std::string, std::string> fields;
    // Throws std::out_of_range for a missing key, so a vector lacking a field fails its test
    // instead of comparing against an empty string.
    const std::string &at(const std::string &key) const { return fields.at(key); }
    std::string &operator[](const std::string &key) { return fields[key]; }
    // Test names show the case name, not every number.
    friend void PrintTo(const Case &c, std::ostream *os) { *os << c.fields.at("case"); }
};

// Parses key=value lines, where a "case" key opens a new record and later keys fill it. Fields
// before the first "case" are dropped, and a file that can't be opened gives an empty list.
std::vector<Case> loadVectors()
{
    std::ifstream in(QV_SRP6_VECTORS);
    std::vector<Case> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        if (key == "case")
            cases.emplace_back();
        // The "case" line is stored too, since the test names are read from that field.
        if (!cases.empty())
            cases.back()[key] = line.substr(eq + 1);
    }
    return cases;
}

// Uses EXPECT because ASSERT can't be used in a function that returns a value; a bad string is
// reported and the test carries on.
BigNumber hex(const std::string &text)
{
    BigNumber n;
    EXPECT_TRUE(n.SetHexStr(text.c_str())) << text;
    return n;
}

// Turns each pair of hex digits into one byte, so "7077" gives "pw". An odd last digit is ignored.
std::string unhexText(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

class Srp6Vectors : public ::testing::TestWithParam<Case>
{
};

TEST_P(Srp6Vectors, ClientPiecesMatchReference)
{
    const Case &c = GetParam();
    const BigNumber N = hex(c.at("N")), g = hex(c.at("g")), s = hex(c.at("s")), A = hex(c.at("A")),
                    B = hex(c.at("B"));
    const std::string password = unhexText(c.at("password"));

    EXPECT_EQ(SRPUtils::makePrivateKey(password, s).AsHexStr(), c.at("x"));
    EXPECT_EQ(SRPUtils::calc_u(A, B).AsHexStr(), c.at("u"));
    // S, K and M1 come from the vector, not from the previous step, so an error in one step
    // doesn't make the later ones fail as well.
    EXPECT_EQ(SRPUtils::calc_K(hex(c.at("S"))).AsHexStr(), c.at("K"));
    EXPECT_EQ(SRPUtils::calc_M1(N, g, s, A, B, hex(c.at("K"))).AsHexStr(), c.at("M1"));
    EXPECT_EQ(SRPUtils::calc_M2(A, hex(c.at("M1")), hex(c.at("K"))).AsHexStr(), c.at("M2"));
    EXPECT_EQ(std::to_string(A.GetNumBytes()), c.at("Abytes"));
}

TEST_P(Srp6Vectors, ClientProofMatchesReferenceAndWipesPassword)
{
    const Case &c = GetParam();
    SRPClientSession session;
    session.setConstants(SRPConstants(hex(c.at("N")), hex(c.at("g")), hex(c.at("k"))));
    session.setPassword(unhexText(c.at("password")));
    // Passing the vector's a in place of a random private value makes A and both proofs
    // reproducible.
    ASSERT_TRUE(session.calcSRPVerifierValueWith(hex(c.at("s")), hex(c.at("B")), hex(c.at("a"))));
    EXPECT_EQ(session.A().AsHexStr(), c.at("A"));
    EXPECT_EQ(session.M1().AsHexStr(), c.at("M1"));
    EXPECT_EQ(session.M2().AsHexStr(), c.at("M2"));
    EXPECT_FALSE(session.hasPassword());
}

TEST_P(Srp6Vectors, ServerSideMatchesReferenceAndAcceptsTheProof)
{
    const Case &c = GetParam();
    const SRPConstants constants(hex(c.at("N")), hex(c.at("g")), hex(c.at("k")));
    peer::SrpServerSide server(constants, unhexText(c.at("password")), hex(c.at("s")), hex(c.at("b")));
    EXPECT_EQ(server.v().AsHexStr(), c.at("v"));
    EXPECT_EQ(server.B().AsHexStr(), c.at("B"));
    EXPECT_TRUE(server.verify(hex(c.at("A")), hex(c.at("M1")), hex(c.at("M2"))));
    // S and K depend on the client's A, which the server first receives in verify, so they are
    // read after that call.
    EXPECT_EQ(server.S().AsHexStr(), c.at("S"));
    EXPECT_EQ(server.K().AsHexStr(), c.at("K"));

    // A proof for another password is refused.
    BigNumber wrong = hex(c.at("M1"));
    wrong += BigNumber(1);
    EXPECT_FALSE(server.verify(hex(c.at("A")), wrong, hex(c.at("M2"))));
}

// GoogleTest accepts only letters, digits and underscores here, and names must be unique: cases
// "a-b" and "a b" would both become "a_b" and clash.
std::string caseName(const ::testing::TestParamInfo<Case> &info)
{
    std::string name = info.param.at("case");
    // The cast matters because isalnum is undefined for negative char values.
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Reference, Srp6Vectors, ::testing::ValuesIn(loadVectors()), caseName);

TEST(Srp6Vectors, FileHoldsTheEdgeCases)
{
    const auto cases = loadVectors();
    ASSERT_GE(cases.size(), 4u);
    bool trimmed = false, shortA = false;
    for (const auto &c : cases) {
        // 19 is one byte short of a SHA-1 digest's 20; the next check wants an A one byte short of
        // 128. Losing either vector from the file fails this test.
        trimmed |= c.at("hxbytes") == "19";
        shortA |= c.at("Abytes") == "127";
    }
    EXPECT_TRUE(trimmed);
    EXPECT_TRUE(shortA);
}

// A full exchange with fresh random values on both sides.
TEST(Srp6, RandomExchangeAgreesAndUsesFreshPrivateValues)
{
    const SRPConstants constants(hex(peer::kDefaultGroupN), BigNumber(2), BigNumber(3));
    peer::SrpServerSide server(constants, "pässwörd");
    SRPClientSession first, second;
    // Both sessions answer the same salt and B, so a difference in A or M1 can only come from the
    // client's own random value.
    for (SRPClientSession *s : {&first, &second}) {
        s->setConstants(constants);
        s->setPassword("pässwörd");
        ASSERT_TRUE(s->calcSRPVerifierValue(server.s(), server.B()));
        EXPECT_TRUE(server.verify(s->A(), s->M1(), s->M2()));
    }
    EXPECT_NE(first.A(), second.A());
    EXPECT_NE(first.M1(), second.M1());
}

TEST(Srp6, WrongPasswordIsRefusedByTheServer)
{
    const SRPConstants constants(hex(peer::kDefaultGroupN), BigNumber(2), BigNumber(3));
    peer::SrpServerSide server(constants, "right");
    SRPClientSession client;
    client.setConstants(constants);
    client.setPassword("wrong");
    // The client can't tell that its password is wrong: the calculation succeeds, and only the
    // server's comparison exposes it.
    ASSERT_TRUE(client.calcSRPVerifierValue(server.s(), server.B()));
    EXPECT_FALSE(server.verify(client.A(), client.M1(), client.M2()));
}

TEST(Srp6, PrivateValueIsAtLeast256Bits)
{
    EXPECT_GE(SRPClientSession::kPrivateValueBytes * 8, 256);
    BigNumber a = SRPUtils::random(SRPClientSession::kPrivateValueBytes);
    // These checks fix the size at exactly 32 bytes, so raising kPrivateValueBytes means changing
    // them too. Bytes run from lowest to highest: byte 0 shows the value is odd, byte 31 that its
    // top bit is set.
    EXPECT_EQ(a.GetNumBytes(), 32);
    EXPECT_EQ(a.AsByteVector()[0] & 1, 1);
    EXPECT_GE(a.AsByteVector()[31], 0x80);
}

TEST(Srp6, ServerValueZeroModNFailsWithoutTouchingTheResults)
{
    const BigNumber N = hex(peer::kDefaultGroupN);
    // All three are zero modulo N; 2N catches a check that compares B with 0 and N without
    // reducing it.
    for (const BigNumber &B : {N, BigNumber(0), N * BigNumber(2)}) {
        SRPClientSession session;
        session.setConstants(SRPConstants(N, BigNumber(2), BigNumber(3)));
        session.setPassword("pw");
        EXPECT_FALSE(session.calcSRPVerifierValue(BigNumber(5), B));
        EXPECT_TRUE(session.A().isZero());
        EXPECT_TRUE(session.M1().isZero());
        EXPECT_TRUE(session.M2().isZero());
        // The password must be gone after a failed calculation as well.
        EXPECT_FALSE(session.hasPassword());
    }
}

TEST(Srp6, EmptyConstantsFailInsteadOfDividingByZero)
{
    SRPClientSession session;
    session.setPassword("pw");
    EXPECT_FALSE(session.calcSRPVerifierValue(BigNumber(5), BigNumber(7)));
    EXPECT_TRUE(session.makeVerifier().v.isZero());
}

TEST(BigNumber, TextAndByteForms)
{
    // Hex text is padded to whole bytes, except that zero is a single "0".
    EXPECT_EQ(BigNumber(10).AsHexStr(), "0A");
    EXPECT_EQ(BigNumber(0).AsHexStr(), "0");
    EXPECT_EQ(BigNumber(0).GetNumBytes(), 0);
    EXPECT_EQ(BigNumber(1234567).AsDecStr(), "1234567");

    const uint8_t bytes[] = {0x01, 0x02};
    BigNumber b;
    ASSERT_TRUE(b.SetBinary(bytes, 2));
    // The first byte is the lowest: 01 02 reads as 0x0201, or 513.
    EXPECT_EQ(b.AsDword(), 0x0201u);
    EXPECT_EQ(b.AsByteVector(), std::vector<uint8_t>({0x01, 0x02}));

    BigNumber q;
    q.SetQword(0x0000000100000002ull);
    // 2^32 + 2, so both 32-bit halves must survive.
    EXPECT_EQ(q.AsDecStr(), "4294967298");

    std::vector<uint8_t> big(BigNumber::kMaxBinaryBytes + 1, 1);
    // One byte over the limit. b still holds 0x0201 here, so the zero check below proves that a
    // refused input clears the old value.
    EXPECT_FALSE(b.SetBinary(big.data(), static_cast<int>(big.size())));
    EXPECT_TRUE(b.isZero());
}

TEST(BigNumber, HexTextIsCheckedWhole)
{
    BigNumber n;
    EXPECT_TRUE(n.SetHexStr("ff"));
    EXPECT_EQ(n.AsDword(), 255u);
    // A parser that stops at the first bad character would take "12G4" as 0x12; here one bad
    // character, sign, prefix or space rejects the whole text and leaves zero.
    for (const char *bad : {"", "12G4", "0x12", "-5", " 12"}) {
        EXPECT_FALSE(n.SetHexStr(bad)) << bad;
        EXPECT_TRUE(n.isZero()) << bad;
    }
    EXPECT_FALSE(n.SetHexStr(std::string(BigNumber::kMaxHexDigits + 1, '1').c_str()));
}

TEST(BigNumber, ArithmeticAndModExp)
{
    BigNumber seven(7), three(3);
    EXPECT_EQ((seven + three).AsDword(), 10u);
    EXPECT_EQ((seven - three).AsDword(), 4u);
    EXPECT_EQ((seven * three).AsDword(), 21u);
    EXPECT_EQ((seven % three).AsDword(), 1u);
    EXPECT_EQ(three.Exp(BigNumber(4)).AsDword(), 81u);
    // A negative base is reduced first: (3 - 7)^1 mod 5 = 1.
    EXPECT_EQ((three - seven).ModExp(BigNumber(1), BigNumber(5)).AsDword(), 1u);
    BigNumber d(22);
    d /= BigNumber(7);
    // Division drops the remainder: 22 / 7 gives 3.
    EXPECT_EQ(d.AsDword(), 3u);
}

TEST(Sha1Hash, KnownDigest)
{
    Sha1Hash h;
    h.UpdateData(std::string("abc"));
    h.Finalize();
    const uint8_t expect[20] = {0xA9, 0x99, 0x3E, 0x36, 0x47, 0x06, 0x81, 0x6A, 0xBA, 0x3E,
                                0x25, 0x71, 0x78, 0x50, 0xC2, 0x6C, 0x9C, 0xD0, 0xD8, 0x9D};
    EXPECT_EQ(0, std::memcmp(h.GetDigest(), expect, 20));
}

} // namespace

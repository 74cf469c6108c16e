// The login group a platform server sends in packet 300: a server that picks N, g and k must not be able
// to learn the password from the login. Each weak group is refused before the login request (so neither A
// nor the proof ever leaves), with the lost-connection text of a failed login and a log line that says
// why; the published groups and any other safe prime still sign in.
#define OPENSSL_SUPPRESS_DEPRECATED // the published groups, from OpenSSL's own copy of them
#include <openssl/bn.h>
#include <openssl/srp.h>

#include "fakes.h"
#include "platformpeer.h"
#include "unpublishedgroups.h"

#include "platform/Srp6/srpgroup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

namespace {

using namespace std::chrono_literals;
using peer::Link;
using UC::AppMsg::ErrorMessage;
using testutil::unpublishedSafePrime;

const char *const kLinkLost = "与服务器的连接已断开!";

// A 1,034-bit prime whose N - 1 is 2 times primes below 65,536: discrete logarithms are easy in it.
const char *const kSmoothPrime =
    "269D30921576FFCC8F4450CDDB37817EC2473AEBBA8061C67E0671B9C9BD3532A812A1BBC622DF282A0EC69B0FC1F28E"
    "CD27ADC2C8B0E28E8C93F061097CFF3C5A38DE95C5E56DE0EEC49C117427A676BE1CD2C450EB2E41073133908E4906CC"
    "84B47A30C35A6E113243538BD2A39777A9BDF649F5A5886F649F2B9A70C9B69EDDF";
// A 1,024-bit prime whose (N - 1) / 2 is composite.
const char *const kNonSafePrime =
    "DF47A08AAFBCB0477FEB3139A4403C8403BB3F8F0BF5593D447A4E586E6A16B8197F00F814DBC575875C407BF12E0E21"
    "F0C724483FA80FC096CFA0EAFC3183C8CC31CDA42195F73D4700202FCB0C1641C37CD72C752A0760CD93CCAB4FA044FE"
    "0BA0E153901CDA3CF003B131A193DD9DA95886765DC9FC40B282CEBA4C8F4C05";
// A 512-bit safe prime.
const char *const kShortSafePrime =
    "ECB5038086005763DDC69B16BA74929407EE55F801B0E5CE3D331F2644E78BDC042378B70E75043629E3113FF4087499"
    "ED1156CCED328CFB43197CC725CE63AF";
// A 1,024-bit safe prime of no published group.
const char *const kOtherSafePrime =
    "F7CB1DD097A32C0DE7D2DB1F26B113D1833E15BF748F6EF7096F12566FB9BB7F39F120E2E8D16BC93C00D16854CEAC8E"
    "332F493BB682592CE824AB430F471A20EEA742CCDA7613E8C065BE7BA01CE231F2208054FC9174D45A7AF990985BF725"
    "BB88BAB406AC0055671B63968784D9E84CABC845B7FDA2BD288123E44B41CB97";
// An odd 1,024-bit composite.
const char *const kComposite =
    "F7CB1DD097A32C0DE7D2DB1F26B113D1833E15BF748F6EF7096F12566FB9BB7F39F120E2E8D16BC93C00D16854CEAC8E"
    "332F493BB682592CE824AB430F471A20EEA742CCDA7613E8C065BE7BA01CE231F2208054FC9174D45A7AF990985BF725"
    "BB88BAB406AC0055671B63968784D9E84CABC845B7FDA2BD288123E44B41CB99";

std::string hexOf(const std::function<void(BigNumber &)> &make)
{
    BigNumber n;
    make(n);
    return n.AsHexStr();
}

BigNumber number(const char *hex)
{
    BigNumber n;
    n.SetHexStr(hex);
    return n;
}

class SrpGroupLogin : public ::testing::Test
{
protected:
    void start(peer::PlatformPeerConfig cfg)
    {
        server = std::make_unique<peer::PlatformPeer>(std::move(cfg));
        ASSERT_TRUE(server->start());
        conn.setMessageSink(&sink);
        conn.clientVersion = 36;
        conn.procLogin("tester", "secret-Passw0rd", "127.0.0.1", server->loginPort());
    }
    bool pumpUntil(const std::function<bool()> &pred, std::chrono::milliseconds timeout)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (pred())
                return true;
            conn.serviceLink();
        }
        return pred();
    }
    bool lost() const
    {
        for (const auto &text : sink.texts(ErrorMessage))
            if (text == kLinkLost)
                return true;
        return false;
    }

    testutil::FakeHooks hooks;
    testutil::RecordingSink sink;
    UC::Connection conn{hooks};
    std::unique_ptr<peer::PlatformPeer> server;
};

struct WeakGroup
{
    const char *name;
    std::string N, g, k;
    const char *reason; // what the log line says
};

std::vector<WeakGroup> weakGroups()
{
    const std::string published = peer::kDefaultGroupN;
    const BigNumber n = number(peer::kDefaultGroupN);
    return {
        {"SmoothPrime", kSmoothPrime, "02", "03", "not a safe prime"},
        {"Composite", kComposite, "02", "03", "not a safe prime"},
        {"NonSafePrime", kNonSafePrime, "02", "03", "not a safe prime"},
        {"TooShort", kShortSafePrime, "02", "03", "shorter than 1024 bits"},
        {"GeneratorOne", published, "01", "03", "g is not in"},
        {"GeneratorMinusOne", published, hexOf([&](BigNumber &v) { v = n - BigNumber(1); }), "03", "g is not in"},
        // -1 written as 2N - 1: the subgroup of order 2, given as a number above N.
        {"GeneratorOfTheSmallSubgroup", published,
         hexOf([&](BigNumber &v) { v = n + n - BigNumber(1); }), "03", "g is not in"},
        {"GeneratorZero", published, "00", "03", "g is not in"},
        {"MultiplierZero", published, "02", "00", "k is not in"},
        {"MultiplierN", published, "02", published, "k is not in"},
        {"NotHexadecimal", "XYZ", "02", "03", "not hexadecimal"},
        // The published group written with leading zeros past 2,048 digits, and a generator as long.
        {"TextOver2048Digits", std::string(2049 - published.size(), '0') + published, "02", "03",
         "longer than 2048 digits"},
        {"GeneratorOver2048Digits", published, std::string(2049, '2'), "03", "longer than 2048 digits"},
        // Safe primes, but too big to prove at a bounded cost (14 s of processor time at 8,192 bits) and of
        // no published group: refused before any proof.
        {"UnpublishedSafePrimeOf6144Bits", unpublishedSafePrime(6144), "02", "03", "longer than 4096 bits"},
        {"UnpublishedSafePrimeOf8192Bits", unpublishedSafePrime(8192), "02", "03", "longer than 4096 bits"},
    };
}

class SrpWeakGroup : public SrpGroupLogin, public ::testing::WithParamInterface<WeakGroup>
{
};

TEST_P(SrpWeakGroup, IsRefusedBeforeTheLoginRequest)
{
    const WeakGroup &group = GetParam();
    peer::PlatformPeerConfig cfg;
    cfg.groupN = group.N;
    cfg.groupG = group.g;
    cfg.groupK = group.k;
    start(cfg);
    ASSERT_TRUE(pumpUntil([&] { return lost(); }, 10s));
    EXPECT_TRUE(server->waitClosed(Link::Login, 2s));
    EXPECT_EQ(server->count(Link::Login, 3), 1);
    // Neither the login request nor A and the proof went out.
    EXPECT_EQ(server->count(Link::Login, 4), 0);
    EXPECT_EQ(server->count(Link::Login, 2), 0);
    EXPECT_EQ(sink.texts(ErrorMessage), std::vector<std::string>{kLinkLost});
    EXPECT_TRUE(hooks.logged("SRP group refused")) << group.name;
    EXPECT_TRUE(hooks.logged(group.reason)) << group.name;
    if (std::string(group.reason) != "not a safe prime") {
        EXPECT_FALSE(hooks.logged("proving N a safe prime")) << group.name << ": refused without a proof";
    }
    EXPECT_FALSE(conn.srpSession().hasPassword());
}

INSTANTIATE_TEST_SUITE_P(Attack, SrpWeakGroup, ::testing::ValuesIn(weakGroups()),
                         [](const ::testing::TestParamInfo<WeakGroup> &info) { return info.param.name; });

// A prime of `bits` bits that is no safe prime ((N - 1) / 2 composite): its proof runs to the test of q.
std::string primeButNotSafe(int bits)
{
    for (;;) {
        BIGNUM *n = BN_new();
        BIGNUM *q = BN_new();
        BN_CTX *ctx = BN_CTX_new();
        std::string hex;
        if (BN_generate_prime_ex(n, bits, 0, nullptr, nullptr, nullptr) == 1 && BN_rshift1(q, n) == 1
            && BN_check_prime(q, ctx, nullptr) == 0) {
            char *h = BN_bn2hex(n);
            hex = h;
            OPENSSL_free(h);
        }
        BN_CTX_free(ctx);
        BN_free(q);
        BN_free(n);
        if (!hex.empty())
            return hex;
    }
}

// Whether the group check proved N itself (it asks the stop check only while it proves) or went by a kept
// verdict.
bool provedAgain(const std::string &N)
{
    int asked = 0;
    SRPGroup::check(SRPConstants(number(N.c_str()), BigNumber(2), BigNumber(3)), [&asked] {
        ++asked;
        return false;
    });
    return asked > 0;
}

// A server that sends its weak group of no published table at every login is refused from the verdict kept
// on it, with no new proof, while fewer than 64 other moduli have been judged since; whichever verdict is the
// oldest is the one dropped, wherever its N sorts (this one, of 1,025 bits, sorts first in hexadecimal).
TEST_F(SrpGroupLogin, AWeakGroupSentAgainIsRefusedByTheKeptVerdictAndTheOldestVerdictGoes)
{
    const std::string oldest = primeButNotSafe(1024);
    const std::string weak = primeButNotSafe(1025);
    ASSERT_EQ(weak.substr(0, 2), "01");
    const auto randomOdd = [] {
        BigNumber n;
        n.SetRand(1024);
        return n.AsHexStr();
    };
    // 64 verdicts, the first on a prime so that its proof shows.
    ASSERT_TRUE(provedAgain(oldest));
    for (int i = 1; i < 64; ++i)
        SRPGroup::check(SRPConstants(number(randomOdd().c_str()), BigNumber(2), BigNumber(3)));

    const auto proofsLogged = [&] {
        return std::count_if(hooks.logs.begin(), hooks.logs.end(), [](const std::string &l) {
            return l.find("proving N a safe prime") != std::string::npos;
        });
    };
    const auto refusals = [&] { return sink.texts(ErrorMessage).size(); };
    peer::PlatformPeerConfig cfg;
    cfg.groupN = weak;
    start(cfg);
    ASSERT_TRUE(pumpUntil([&] { return refusals() == 1; }, 30s));
    EXPECT_EQ(proofsLogged(), 1);
    EXPECT_TRUE(hooks.logged("not a safe prime"));

    // One more modulus, then the same weak group again: refused at once from its verdict.
    SRPGroup::check(SRPConstants(number(randomOdd().c_str()), BigNumber(2), BigNumber(3)));
    conn.procLogin("tester", "secret-Passw0rd", "127.0.0.1", server->loginPort());
    ASSERT_TRUE(pumpUntil([&] { return refusals() == 2; }, 30s));
    EXPECT_EQ(proofsLogged(), 1) << "the weak group was proved again";
    EXPECT_EQ(server->count(Link::Login, 4), 0);

    // The first verdict was the oldest: it went to make room.
    EXPECT_TRUE(provedAgain(oldest));
    EXPECT_FALSE(provedAgain(weak));
}

struct GoodGroup
{
    std::string name, N, g, k;
};

std::vector<GoodGroup> goodGroups()
{
    std::vector<GoodGroup> groups;
    for (const char *bits : {"1024", "1536", "2048", "3072", "4096", "6144", "8192"}) {
        const SRP_gN *published = SRP_get_default_gN(bits);
        char *n = BN_bn2hex(published->N);
        char *g = BN_bn2hex(published->g);
        groups.push_back({std::string("Published") + bits, n, g, "03"});
        OPENSSL_free(n);
        OPENSSL_free(g);
    }
    // Any other safe prime, with a generator and multiplier a server may choose.
    groups.push_back({"OtherSafePrime", kOtherSafePrime, "05", "07"});
    groups.push_back({"UnpublishedSafePrimeOf2048Bits", unpublishedSafePrime(2048), "02", "03"});
    // The largest group of its own an operator may use.
    groups.push_back({"UnpublishedSafePrimeOf4096Bits", unpublishedSafePrime(4096), "02", "03"});
    return groups;
}

class SrpGoodGroup : public SrpGroupLogin, public ::testing::WithParamInterface<GoodGroup>
{
};

TEST_P(SrpGoodGroup, SignsIn)
{
    peer::PlatformPeerConfig cfg;
    cfg.groupN = GetParam().N;
    cfg.groupG = GetParam().g;
    cfg.groupK = GetParam().k;
    start(cfg);
    ASSERT_TRUE(pumpUntil([&] { return server->count(Link::Frontend, 100) == 1 || lost(); }, 30s));
    EXPECT_EQ(server->count(Link::Frontend, 100), 1);
    ASSERT_TRUE(server->proofAccepted());
    EXPECT_TRUE(*server->proofAccepted());
    EXPECT_FALSE(hooks.logged("SRP group refused"));
}

INSTANTIATE_TEST_SUITE_P(Attack, SrpGoodGroup, ::testing::ValuesIn(goodGroups()),
                         [](const ::testing::TestParamInfo<GoodGroup> &info) { return info.param.name; });

} // namespace

// What a login leaves behind and how long it lasts, through the real engine and bridge against the test
// platform server: the password in the client's memory after the attempt and after the sign-out, and a
// platform that challenges a login again after every proof (labels account and attack).
#include <QString>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "LoginRoadFixture.h"

using namespace std::chrono_literals;
using accounttest::LoginRoadTest;
using accounttest::Outcome;
using peer::Link;
using qvtest::pumpUntil;

namespace {

// The needle is kept masked, so that the scan never finds its own copy.
constexpr uint8_t kMask = 0xA5;

// A password no other part of this process has seen: letters and digits drawn at random.
std::string freshPassword()
{
    static const char kChars[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device device;
    std::string text = "Pw-";
    for (int i = 0; i < 16; ++i)
        text += kChars[device() % (sizeof kChars - 1)];
    return text;
}

// The password as the application holds it (UTF-16, as a QString's characters), masked.
std::vector<uint8_t> maskedUtf16(const std::string &latin1)
{
    std::vector<uint8_t> out;
    for (char c : latin1) {
        out.push_back(uint8_t(c) ^ kMask);
        out.push_back(uint8_t(0) ^ kMask);
    }
    return out;
}

// Copies of the masked text in this process's writable memory (heap, anonymous mappings, stacks), read
// through /proc/self/mem. The platform server of this process keeps the password too, as a server must, but
// as UTF-8: only the application's own form is looked for.
int copiesInMemory(const std::vector<uint8_t> &masked)
{
    std::ifstream maps("/proc/self/maps");
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (!maps || mem < 0) {
        ADD_FAILURE() << "cannot read this process's memory";
        if (mem >= 0)
            ::close(mem);
        return -1;
    }
    constexpr size_t kChunk = 1 << 20;
    std::vector<uint8_t> buffer(kChunk + masked.size());
    int copies = 0;
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        fields >> range >> perms >> offset >> device >> inode;
        std::getline(fields, path);
        path.erase(0, path.find_first_not_of(' '));
        if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w')
            continue;
        if (!path.empty() && path != "[heap]" && path.rfind("[stack", 0) != 0 && path.rfind("[anon", 0) != 0)
            continue; // files and the kernel's own pages
        unsigned long begin = 0, end = 0;
        if (std::sscanf(range.c_str(), "%lx-%lx", &begin, &end) != 2)
            continue;
        size_t carried = 0; // the tail of the previous chunk, so that a copy across chunks is seen
        for (unsigned long at = begin; at < end;) {
            const size_t want = std::min<unsigned long>(kChunk, end - at);
            const ssize_t got = ::pread(mem, buffer.data() + carried, want, off_t(at));
            if (got <= 0)
                break;
            const size_t have = carried + size_t(got);
            for (size_t i = 0; i + masked.size() <= have; ++i) {
                size_t k = 0;
                while (k < masked.size() && uint8_t(buffer[i + k] ^ kMask) == masked[k])
                    ++k;
                if (k == masked.size())
                    ++copies;
            }
            carried = std::min(have, masked.size() - 1);
            std::memmove(buffer.data(), buffer.data() + have - carried, carried);
            at += size_t(got);
        }
    }
    std::fill(buffer.begin(), buffer.end(), 0);
    ::close(mem);
    return copies;
}

class LoginAttackTest : public LoginRoadTest
{
protected:
    // The password handed to the login service as the login window hands it, then the caller's own
    // characters wiped (detached first, so that only the caller's copy is touched).
    void loginWith(const std::string &password, Outcome &o)
    {
        QString typed = QString::fromLatin1(password.data(), qsizetype(password.size()));
        service->loginWithAccount(QStringLiteral("tester"), typed, accountInto(o));
        QChar *chars = typed.data();
        std::fill(chars, chars + typed.size(), QChar(u'\0'));
    }
};

// How an attempt ends, and where the password may still be afterwards.
enum class Ending
{
    SignedInThenOut, // signed in (the record keeps it for the relogin and the web service), then "切换账号"
    Refused,         // "密码错误"
    NoAnswer,        // the platform never answers: "登录失败" at the time-out
};

class PasswordInMemoryTest : public LoginAttackTest, public ::testing::WithParamInterface<Ending>
{
};

TEST_P(PasswordInMemoryTest, NoCopyOutlivesTheAttemptOrTheSession)
{
    const Ending ending = GetParam();
    const std::string password = freshPassword();
    const std::vector<uint8_t> needle = maskedUtf16(password);
    peer::PlatformPeerConfig cfg;
    cfg.password = ending == Ending::Refused ? freshPassword() : password;
    cfg.sendServerState = ending != Ending::NoAnswer;
    start(cfg);
    ASSERT_FALSE(HasFatalFailure());

    Outcome o;
    loginWith(password, o);
    switch (ending) {
    case Ending::SignedInThenOut:
        ASSERT_TRUE(pumpUntil([&] { return o.calls == 1; }));
        ASSERT_TRUE(o.user) << o.failure.toStdString();
        // The signed-in session holds it (the scan sees it), and the relogin signs in with it.
        EXPECT_GE(copiesInMemory(needle), 1);
        server->drop(Link::Frontend);
        ASSERT_TRUE(pumpUntil([&] { return server->accepted(Link::Frontend) == 2 && user.login() && !service->reloginRunning(); }))
            << "the relogin did not sign in again";
        EXPECT_EQ(server->proofAccepted(), std::optional<bool>(true));
        service->loginOut();
        break;
    case Ending::Refused:
        ASSERT_TRUE(pumpUntil([&] { return o.calls == 1; }));
        EXPECT_EQ(o.failure, QStringLiteral("密码错误"));
        break;
    case Ending::NoAnswer:
        // (The initial data's link was the first.)
        ASSERT_TRUE(pumpUntil([&] { return server->accepted(Link::Login) >= 2; })) << "the login link never opened";
        clock.advance(QVLoginService::kAccountTimeoutMs / 1000.0);
        ASSERT_EQ(o.calls, 1);
        EXPECT_EQ(o.failure, QStringLiteral("登录失败"));
        // The attempt ends with its link: nothing more is proved on it.
        EXPECT_TRUE(server->waitClosed(Link::Login, kPeerWait)) << "the login link stayed open after the failure";
        break;
    }
    pumpUntil([] { return false; }, 100);
    EXPECT_EQ(copiesInMemory(needle), 0) << "the password is still in memory";
}

INSTANTIATE_TEST_SUITE_P(Endings, PasswordInMemoryTest,
                         ::testing::Values(Ending::SignedInThenOut, Ending::Refused, Ending::NoAnswer),
                         [](const ::testing::TestParamInfo<Ending> &info) {
                             switch (info.param) {
                             case Ending::SignedInThenOut: return std::string("SignedInThenOut");
                             case Ending::Refused: return std::string("Refused");
                             case Ending::NoAnswer: return std::string("NoAnswer");
                             }
                             return std::string("Unknown");
                         });

// A platform that verifies every proof and asks for a new one after each (its group again) gets a few proofs,
// not one after another for as long as it keeps the link: the login ends, its link closes, the password goes,
// and the window hears of the failure within the login's own wait.
TEST_F(LoginAttackTest, APlatformThatChallengesAfterEveryProofGetsAFewAndTheLoginEnds)
{
    const std::string password = freshPassword();
    peer::PlatformPeerConfig cfg;
    cfg.password = password;
    cfg.rechallenges.assign(1000, 300);
    start(cfg);
    ASSERT_FALSE(HasFatalFailure());
    Outcome o;
    loginWith(password, o);
    ASSERT_TRUE(server->waitFor(Link::Login, 2, kPeerWait)) << "no first proof";
    EXPECT_TRUE(server->waitClosed(Link::Login, kPeerWait)) << "the client kept answering on the login link";
    const int proofs = server->count(Link::Login, 2);
    // The engine answers a login's own round and three more.
    EXPECT_LE(proofs, 4) << "proofs on one login";
    EXPECT_GE(proofs, 2) << "a re-challenge within the bound was not answered";
    EXPECT_EQ(server->accepted(Link::Frontend), 0);
    // The window's answer comes at the login's time-out, with the failure's text.
    clock.advance(QVLoginService::kAccountTimeoutMs / 1000.0);
    ASSERT_EQ(o.calls, 1);
    EXPECT_FALSE(o.user);
    EXPECT_EQ(o.failure, QStringLiteral("登录失败"));
    EXPECT_FALSE(user.login());
    pumpUntil([] { return false; }, 100);
    EXPECT_EQ(server->count(Link::Login, 2), proofs) << "proofs after the failure";
    EXPECT_EQ(copiesInMemory(maskedUtf16(password)), 0) << "the password is still in memory";
}

} // namespace

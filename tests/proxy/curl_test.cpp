// curl, a real client, fetches from a loopback HTTP server through the proxy in each of its forms.
#include "proxy_kit.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace proxytest;

namespace {

// Looks in fixed directories, in this order, rather than in PATH. An empty result means no
// executable curl was found, and the test then skips.
std::string findCurl() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const std::string path = std::string(dir) + "/curl";
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

// exitCode stays -1 when curl could not be started and is -1 again when a signal ended it, so
// neither passes for a success.
struct CurlResult {
    int exitCode = -1;
    std::string out;
};

// Runs curl with an argument vector (no shell) and an environment without any proxy variables, so that
// only the proxy named on the command line is used. -q ignores any curlrc.
CurlResult runCurl(const std::string& curl, const std::vector<std::string>& args) {
    // curl honours -q only as its first argument, so it must stay ahead of the rest.
    std::vector<std::string> argv = {curl, "-q", "-sS", "--max-time", "30", "--noproxy", ""};
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers refer to the strings inside argv, which must not change or go away before the
    // spawn.
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::string path = "PATH=/usr/bin:/bin";
    std::string home = "HOME=/nonexistent";
    char* envp[] = {path.data(), home.data(), nullptr};

    int pipeFd[2];
    EXPECT_EQ(::pipe2(pipeFd, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The copy on descriptor 1 loses close-on-exec, while both original pipe ends close in curl.
    // Its stderr is not captured and stays that of the test.
    posix_spawn_file_actions_adddup2(&fa, pipeFd[1], 1);
    pid_t pid = -1;
    CurlResult res;
    const int rc = posix_spawn(&pid, curl.c_str(), &fa, nullptr, cargv.data(), envp);
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipeFd[1]);
    if (rc != 0) {
        ::close(pipeFd[0]);
        return res;
    }
    char buf[65536];
    // The pipe is drained before waitpid, since curl would block on a full pipe and never exit.
    // The read ends only because the parent has closed its own write end.
    ssize_t r;
    while ((r = ::read(pipeFd[0], buf, sizeof buf)) > 0) res.out.append(buf, static_cast<size_t>(r));
    ::close(pipeFd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    res.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return res;
}

}  // namespace

TEST(ProxyCurl, FetchesThroughEveryProxyForm) {
    const std::string curl = findCurl();
    if (curl.empty()) GTEST_SKIP() << "curl is not installed (scripts/setup installs it)";
    ProxyUnderTest proxy;
    HttpServer origin;
    const std::string p = std::to_string(proxy.port());
    const std::string o = std::to_string(origin.port());
    struct Case {
        std::vector<std::string> proxyArgs;
        std::string host;
        std::string path;
    };
    // The socks5-hostname and socks4a forms leave resolving "localhost" to the proxy;
    // --proxytunnel makes curl use CONNECT even for plain http.
    const Case cases[] = {
        {{"--socks5", "127.0.0.1:" + p}, "127.0.0.1", "/socks5"},
        {{"--socks5-hostname", "127.0.0.1:" + p}, "localhost", "/socks5-hostname"},
        {{"--socks4", "127.0.0.1:" + p}, "127.0.0.1", "/socks4"},
        {{"--socks4a", "127.0.0.1:" + p}, "localhost", "/socks4a"},
        {{"--proxy", "http://127.0.0.1:" + p}, "127.0.0.1", "/http-proxy"},
        {{"--proxy", "http://127.0.0.1:" + p, "--proxytunnel"}, "127.0.0.1", "/http-connect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proxyArgs[0] + " " + c.path);
        std::vector<std::string> args = c.proxyArgs;
        args.push_back("http://" + c.host + ":" + o + c.path);
        const CurlResult r = runCurl(curl, args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, HttpServer::bodyFor(c.path));
    }
    // Every fetch reached the origin with its own path, through the proxy.
    const auto reqs = origin.requests();
    ASSERT_EQ(reqs.size(), std::size(cases));
    // Runs are sequential, so requests arrive in case order. The trailing space keeps "/socks5"
    // from matching "/socks5-hostname".
    for (size_t i = 0; i < reqs.size(); ++i) EXPECT_EQ(reqs[i].head.rfind("GET " + cases[i].path + " ", 0), 0u);
}

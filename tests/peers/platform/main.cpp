// peer_platform_server: runs the test platform server until standard input closes.
// Prints "login <port>" and "frontend <port>" on start. Options:
//   --account NAME --password TEXT --service-port PORT --heartbeat-ms MS
//   --answer-requests 1   answer the application's platform requests (queue, packages, QR logins...)

#include "platformpeer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv)
{
    peer::PlatformPeerConfig cfg;
    cfg.heartbeatPeriod = std::chrono::milliseconds(5000);
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        const char *val = argv[i + 1];
        if (opt == "--account")
            cfg.account = val;
        else if (opt == "--password")
            cfg.password = val;
        else if (opt == "--service-port")
            cfg.serviceBasePort = std::atoi(val);
        else if (opt == "--heartbeat-ms")
            cfg.heartbeatPeriod = std::chrono::milliseconds(std::atoi(val));
        else if (opt == "--answer-requests") {
            if (std::atoi(val) != 0)
                cfg.answers = peer::RequestAnswers{};
        }
        else {
            std::fprintf(stderr, "unknown option %s\n", opt.c_str());
            return 2;
        }
    }
    peer::PlatformPeer server(cfg);
    if (!server.start()) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
        return 1;
    }
    std::printf("login %d\nfrontend %d\n", server.loginPort(), server.frontendPort());
    std::fflush(stdout);
    char buf[256];
    while (std::fgets(buf, sizeof buf, stdin) != nullptr) {
    }
    return 0;
}

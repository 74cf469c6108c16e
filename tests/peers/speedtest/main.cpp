// peer_speedtest_server: one speed-test endpoint on 127.0.0.1, for trying the client by hand.
//   peer_speedtest_server [--bytes N] [--delay-ms D] [--mode normal|silent|close|refuse]
// Prints "port <n>" and serves until standard input closes.

#include "speedtestpeer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

// Takes its options as name and value pairs, starts the endpoint and then just waits; the exit
// code is 2 for an unknown option, 1 if the endpoint cannot start.
int main(int argc, char **argv)
{
    qv::peers::SpeedTestPeer::Options options;
    // Steps by pairs; a last argument without a value is not looked at.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--bytes") {
            options.replyBytes = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (key == "--delay-ms") {
            options.delay = std::chrono::milliseconds(std::strtol(value.c_str(), nullptr, 10));
        } else if (key == "--mode") {
            using Mode = qv::peers::SpeedTestPeer::Mode;
            // Any other word, a misspelt one included, selects Normal.
            options.mode = value == "silent" ? Mode::Silent
                         : value == "close"  ? Mode::Close
                         : value == "refuse" ? Mode::Refuse
                                             : Mode::Normal;
        } else {
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
            return 2;
        }
    }
    qv::peers::SpeedTestPeer peer(options);
    if (!peer.start()) {
        std::fprintf(stderr, "cannot listen: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("port %d\n", peer.port());
    // Standard output is fully buffered when it is a pipe, so without the flush a script waiting
    // for the port would see nothing.
    std::fflush(stdout);
    std::string line;
    // Input lines are discarded; end of input is the signal to stop.
    while (std::getline(std::cin, line)) {
    }
    peer.stop();
    std::printf("connections %d requests %d replies %d\n", peer.connections(), peer.requests(), peer.replies());
    return 0;
}

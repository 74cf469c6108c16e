#pragma once
// The test platform as the road tests against the real engine start it, and pointing the engine at it.
// Header-only: the tests that use it link the engine and the platform peer already.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "misc.h"
#include "peers/platform/platformpeer.h"
#include "platform/Net/frontenddata.h"
#include "platform/Net/wire.h"

namespace qvtest {

// The signed-in account's record as the frontend link sends it, with only the user name set.
inline std::vector<uint8_t> userRecordBody(const std::string &name)
{
    UC::FCSelfMercenaryAttr attr;
    attr.setBit(0);
    attr.values.userName = name;
    UC::WireWriter w;
    attr.Write(w);
    return w.bytes();
}

// The platform's answers on (unless the test set its own), the record of "road-user" after a login, an
// empty initial configuration list, and service ports where nothing listens (the discard port) unless
// given.
inline peer::PlatformPeerConfig roadPlatformConfig(peer::PlatformPeerConfig cfg = {}, int serviceBasePort = 9)
{
    if (!cfg.answers)
        cfg.answers = peer::RequestAnswers{};
    cfg.userRecordBodies = {userRecordBody("road-user")};
    cfg.initHwConfigBody = {0, 0, 0, 0};
    cfg.serviceBasePort = serviceBasePort;
    return cfg;
}

// The engine's next links go to the platform on 127.0.0.1:port (the engine re-reads its test settings).
inline void pointEngineAtPlatform(int port)
{
    ::setenv("QV_TEST_PLATFORM_HOST", "127.0.0.1", 1);
    ::setenv("QV_TEST_PLATFORM_PORT", std::to_string(port).c_str(), 1);
    UC::TestSettings::reload();
}

// Back to the configured platform.
inline void pointEngineAtConfiguredPlatform()
{
    ::unsetenv("QV_TEST_PLATFORM_HOST");
    ::unsetenv("QV_TEST_PLATFORM_PORT");
    UC::TestSettings::reload();
}

} // namespace qvtest

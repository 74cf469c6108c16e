#pragma once
// Platform packet ids for the test peers, the test cloud and the tests, in one place: the application's own
// names (PlatformPacketNames.h) and beside them the packets of the sign-in, the hand-over and the service that
// the engine exchanges with the platform by itself.

#include "PlatformPacketNames.h"

#include <cstdint>

namespace peer::op {

using namespace PlatformPacket;

// The login link's sign-in: the client asks for the group, gives its account and its proof (SRP-6); the
// platform's group, its challenge (salt and server value) and its refusal.
constexpr uint16_t kProof = 2;
constexpr uint16_t kGroupRequest = 3;
constexpr uint16_t kAccount = 4;
constexpr uint16_t kSrpConstants = 300;
constexpr uint16_t kSrpChallenge = 303;
constexpr uint16_t kLoginRefused = 302;
// The frontend: the client's hello after the hand-over, the world server's refusal (kind 0: signed in
// elsewhere, any other: the world is full), the user record, a system notice and the server's state.
constexpr uint16_t kFrontendConnect = 100;
constexpr uint16_t kCreateUserError = 306;
constexpr uint16_t kUserRecord = 392;
constexpr uint16_t kSystemNotice = 476;
constexpr uint16_t kServerState = 478;
// The cloud computer's service: its address asked for and given, the platform letting go of it, the queue
// left, the service stopped.
constexpr uint16_t kServiceRequest = 1056;
constexpr uint16_t kServiceResult = 1057;
constexpr uint16_t kServiceDisconnected = 1059;
constexpr uint16_t kLeaveQueue = 1062;
constexpr uint16_t kServiceStop = 1065;

} // namespace peer::op

#pragma once
// Which SRP-6 groups the client accepts from the login server. Packet 300 carries N, g and k as the server
// chooses them; a server (or anyone on the path) that picks N may pick one whose discrete logarithm is easy
// (a prime N with a smooth N - 1, a composite N, a generator of a tiny subgroup) and then recovers the
// client's private value from A and the password offline from the proof. The client therefore takes only
// a safe group:
//   - N a safe prime (N = 2q + 1 with q prime) of 1,024 to 8,192 bits, or one of the published SRP groups
//     of 1,024 to 8,192 bits (taken by table, without the primality work);
//   - 1 < g < N - 1, so g has order q or 2q: what it generates holds the large subgroup (every published
//     group's generator has order 2q; only 1 and N - 1 generate the small subgroups);
//   - 0 < k < N: k = 0 would let a server that knows no verifier test password guesses offline.
// Proving a big N a safe prime is costly (an 8,192-bit one takes tens of seconds), so verdicts are kept per
// N for the life of the process; the check runs on the thread that runs the login.

#include "srp6.h"

namespace SRPGroup {

enum class Verdict {
    Accepted,
    TooShort,       // N below 1,024 bits
    TooLong,        // N above 8,192 bits
    NotSafePrime,   // N or (N - 1) / 2 is not prime
    BadGenerator,   // g outside 2 .. N - 2
    BadMultiplier,  // k outside 1 .. N - 1
};

constexpr int kMinBits = 1024;
constexpr int kMaxBits = 8192;

Verdict check(const SRPConstants &constants);
// A short English reason for the log.
const char *describe(Verdict verdict);
// True when N is one of the published SRP groups.
bool isKnownModulus(const BigNumber &N);

} // namespace SRPGroup

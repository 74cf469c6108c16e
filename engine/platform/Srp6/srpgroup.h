#pragma once
// Which SRP-6 groups the client accepts from the login server. Packet 300 carries N, g and k as the server
// chooses them; a server (or anyone on the path) that picks N may pick one whose discrete logarithm is easy
// (a prime N with a smooth N - 1, a composite N, a generator of a tiny subgroup) and then recovers the
// client's private value from A and the password offline from the proof. The client therefore takes only
// a safe group:
//   - one of the published SRP groups of 1,024 to 8,192 bits (taken by table, without the primality
//     work), or another safe prime N (N = 2q + 1 with q prime) of 1,024 to 4,096 bits;
//   - 1 < g < N - 1, so g has order q or 2q: what it generates holds the large subgroup (every published
//     group's generator has order 2q; only 1 and N - 1 generate the small subgroups);
//   - 0 < k < N: k = 0 would let a server that knows no verifier test password guesses offline.
// Proving N a safe prime is what costs: about 0.15 s of processor time at 2,048 bits, 0.85 s at 3,072,
// 1.9 s at 4,096, 6 s at 6,144 and 14 s at 8,192. An operator that picks a group of its own picks 1,024 or
// 2,048 bits in practice, and one that wants more takes a published group, which costs nothing here; so
// a group of no table is taken up to 4,096 bits only, which bounds the proof at about two seconds (once
// per N: the process keeps the verdicts on the 64 moduli proved last). The proof runs on the thread that
// runs the login, polls the caller's stop check between its rounds and is abandoned as soon as that says
// stop, so quitting never waits on it.

#include "srp6.h"

#include <functional>

namespace SRPGroup {

enum class Verdict {
    Accepted,
    TooShort,       // N below 1,024 bits
    TooLong,        // N above 8,192 bits
    TooLongToProve, // N above 4,096 bits and of no published group
    NotSafePrime,   // N or (N - 1) / 2 is not prime
    BadGenerator,   // g outside 2 .. N - 2
    BadMultiplier,  // k outside 1 .. N - 1
    Abandoned,      // the stop check said stop during the proof (no verdict is kept)
};

constexpr int kMinBits = 1024;
constexpr int kMaxBits = 8192;
constexpr int kMaxUnpublishedBits = 4096;

// stop (may be empty) is polled between the proof's rounds.
Verdict check(const SRPConstants &constants, const std::function<bool()> &stop = {});
// A short English reason for the log.
const char *describe(Verdict verdict);
// True when N is one of the published SRP groups.
bool isKnownModulus(const BigNumber &N);

} // namespace SRPGroup

#pragma once
// The server side of the platform's SRP-6 login, for the test platform server: verifier, server
// value B and the check of the client's proofs. It uses the engine's hash and key helpers; both
// sides are checked against the independent reference vectors, so a shared mistake shows.

#include "platform/Srp6/srp6.h"

#include <string>

namespace peer {

class SrpServerSide
{
public:
    // Salt s and private value b are given (tests) or drawn at random (the other constructor).
    SrpServerSide(const SRPConstants &constants, const std::string &password, const BigNumber &s, const BigNumber &b);
    SrpServerSide(const SRPConstants &constants, const std::string &password);

    const BigNumber &s() const { return m_s; }
    const BigNumber &v() const { return m_v; }
    const BigNumber &B() const { return m_B; }

    // Checks the client's A, M1 and M2. Refuses A = 0 (mod N).
    bool verify(const BigNumber &A, const BigNumber &M1, const BigNumber &M2);
    const BigNumber &S() const { return m_S; }
    const BigNumber &K() const { return m_K; }

private:
    void init(const std::string &password);

    SRPConstants m_c;
    BigNumber m_s;
    BigNumber m_b;
    BigNumber m_v;
    BigNumber m_B;
    BigNumber m_S;
    BigNumber m_K;
};

} // namespace peer

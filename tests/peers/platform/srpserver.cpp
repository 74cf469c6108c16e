/*
 * Runs the server half of an SRP-6 exchange: construction derives the verifier and B, which
 * verify() then combines with the client's A.
 */
#include "srpserver.h"

namespace peer {

SrpServerSide::SrpServerSide(const SRPConstants &constants, const std::string &password, const BigNumber &s,
                             const BigNumber &b)
    : m_c(constants), m_s(s), m_b(b)
{
    init(password);
}

SrpServerSide::SrpServerSide(const SRPConstants &constants, const std::string &password)
    : m_c(constants), m_s(SRPUtils::random(32)), m_b(SRPUtils::random(32))
{
    init(password);
}

void SrpServerSide::init(const std::string &password)
{
    const BigNumber x = SRPUtils::makePrivateKey(password, m_s);
    m_v = m_c.g.ModExp(x, m_c.N);
    // Adding k * v ties B to the password; the final reduction keeps it below N.
    m_B = (m_c.k * m_v + m_c.g.ModExp(m_b, m_c.N)) % m_c.N;
}

bool SrpServerSide::verify(const BigNumber &A, const BigNumber &M1, const BigNumber &M2)
{
    // Such an A would make S zero whatever the password; m_S and m_K stay untouched.
    if ((A % m_c.N).isZero())
        return false;
    const BigNumber u = SRPUtils::calc_u(A, m_B);
    m_S = (A * m_v.ModExp(u, m_c.N)).ModExp(m_b, m_c.N);
    m_K = SRPUtils::calc_K(m_S);
    const BigNumber m1 = SRPUtils::calc_M1(m_c.N, m_c.g, m_s, A, m_B, m_K);
    // Built on the server's own m1; S and K stay set even when a proof mismatches.
    const BigNumber m2 = SRPUtils::calc_M2(A, m1, m_K);
    return m1 == M1 && m2 == M2;
}

} // namespace peer

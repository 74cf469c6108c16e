/*
 * Computes the client's side of an SRP-6 login, and the salted verifier that a server stores for a
 * password. A session is given constants and a password, then turns the server's salt and B into
 * A, M1 and M2 for its getters. The SRPUtils functions keep no state; the order in which they feed
 * their hashes is part of the protocol, so both ends must match it.
 */
#include "srp6.h"

#include "sha1hash.h"

#include <openssl/crypto.h>

#include <array>

// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory about to be
// released.
void srpWipeString(std::string &text)
{
    if (!text.empty())
        OPENSSL_cleanse(text.data(), text.size());
    text.clear();
    text.shrink_to_fit();
}

void SRPConstants::cleanUp()
{
    N.Clear();
    g.Clear();
    k.Clear();
}

namespace SRPUtils {

namespace {

// High zero bytes vanish once a digest is a number: one ending in 00 enters the next hash as 19
// bytes, not 20.
BigNumber digestNumber(const Sha1Hash &h)
{
    BigNumber n;
    n.SetBinary(h.GetDigest(), Sha1Hash::kDigestLength);
    return n;
}

} // namespace

BigNumber random(int bytes)
{
    BigNumber n;
    n.SetRand(bytes * 8);
    return n;
}

BigNumber makePrivateKey(const std::string &password, const BigNumber &s)
{
    BigNumber salt(s);
    Sha1Hash h;
    h.UpdateBigNumbers({&salt});
    h.UpdateData(password);
    h.Finalize();
    return digestNumber(h);
}

SRPVerifier makeVerifier(const SRPConstants &constants, const std::string &password)
{
    SRPVerifier out;
    out.s = random(32);
    BigNumber x = makePrivateKey(password, out.s);
    out.v = constants.g.ModExp(x, constants.N);
    x.Clear();
    return out;
}

BigNumber calc_u(const BigNumber &A, const BigNumber &B)
{
    BigNumber a(A), b(B);
    Sha1Hash h;
    h.UpdateBigNumbers({&a, &b});
    h.Finalize();
    return digestNumber(h);
}

BigNumber calc_M1(const BigNumber &N, const BigNumber &g, const BigNumber &s, const BigNumber &A,
                  const BigNumber &B, const BigNumber &K)
{
    BigNumber n(N), gen(g), salt(s), a(A), b(B), key(K);
    Sha1Hash hn;
    hn.UpdateBigNumbers({&n});
    hn.Finalize();
    Sha1Hash hg;
    hg.UpdateBigNumbers({&gen});
    hg.Finalize();
    uint8_t x[Sha1Hash::kDigestLength];
    for (int i = 0; i < Sha1Hash::kDigestLength; ++i)
        x[i] = hn.GetDigest()[i] ^ hg.GetDigest()[i];
    // Through a number, so trailing zero bytes of the XOR fall away, as the servers expect.
    BigNumber hx;
    hx.SetBinary(x, Sha1Hash::kDigestLength);
    Sha1Hash h;
    h.UpdateBigNumbers({&hx, &salt, &a, &b, &key});
    h.Finalize();
    return digestNumber(h);
}

BigNumber calc_M2(const BigNumber &A, const BigNumber &M1, const BigNumber &K)
{
    BigNumber a(A), m(M1), key(K);
    Sha1Hash h;
    h.UpdateBigNumbers({&a, &m, &key});
    h.Finalize();
    return digestNumber(h);
}

BigNumber calc_K(const BigNumber &S)
{
    std::array<uint8_t, 32> t{};
    std::vector<uint8_t> bytes = S.AsByteVector();
    for (size_t i = 0; i < t.size() && i < bytes.size(); ++i)
        t[i] = bytes[i];
    OPENSSL_cleanse(bytes.data(), bytes.size());

    // Even bytes of t go through h1 and odd ones through h2, then the digests alternate: h1 fills
    // k[0], k[2] to k[38], h2 fills k[1] to k[39].
    std::array<uint8_t, 16> half{};
    for (size_t i = 0; i < 16; ++i)
        half[i] = t[2 * i];
    Sha1Hash h1;
    h1.UpdateData(half.data(), 16);
    h1.Finalize();
    for (size_t i = 0; i < 16; ++i)
        half[i] = t[2 * i + 1];
    Sha1Hash h2;
    h2.UpdateData(half.data(), 16);
    h2.Finalize();

    std::array<uint8_t, 40> k{};
    for (int i = 0; i < Sha1Hash::kDigestLength; ++i) {
        k[2 * i] = h1.GetDigest()[i];
        k[2 * i + 1] = h2.GetDigest()[i];
    }
    BigNumber K;
    K.SetBinary(k.data(), 40);
    OPENSSL_cleanse(t.data(), t.size());
    OPENSSL_cleanse(half.data(), half.size());
    OPENSSL_cleanse(k.data(), k.size());
    return K;
}

} // namespace SRPUtils

SRPClientSession::SRPClientSession()
{
    cleanUp();
}

SRPClientSession::~SRPClientSession()
{
    wipePassword();
}

void SRPClientSession::wipePassword()
{
    srpWipeString(m_password);
}

void SRPClientSession::cleanUp()
{
    wipePassword();
    m_constants.cleanUp();
    m_A.Clear();
    m_M1.Clear();
    m_M2.Clear();
}

void SRPClientSession::setPassword(const std::string &password)
{
    // Assigning a longer password may free the old buffer, so its bytes are wiped first.
    wipePassword();
    m_password = password;
}

bool SRPClientSession::calcSRPVerifierValue(const BigNumber &s, const BigNumber &B)
{
    BigNumber a = SRPUtils::random(kPrivateValueBytes);
    const bool ok = calcSRPVerifierValueWith(s, B, a);
    a.Clear();
    return ok;
}

// A, M1 and M2 belong together only after true; an early return can leave values from a previous
// attempt.
bool SRPClientSession::calcSRPVerifierValueWith(const BigNumber &s, const BigNumber &B, const BigNumber &a)
{
    const BigNumber &N = m_constants.N;
    const BigNumber &g = m_constants.g;
    const BigNumber &k = m_constants.k;
    // The constants are tested first because B % N needs a nonzero N. This path wipes the password
    // too, so each attempt needs a new setPassword.
    if (m_constants.isEmpty() || (B % N).isZero()) {
        wipePassword();
        return false;
    }

    BigNumber x = SRPUtils::makePrivateKey(m_password, s);
    wipePassword();

    m_A = g.ModExp(a, N);
    if (m_A.isZero()) {
        x.Clear();
        return false;
    }
    BigNumber u = SRPUtils::calc_u(m_A, B);
    if ((u % N).isZero()) {
        x.Clear();
        return false;
    }

    BigNumber gx = g.ModExp(x, N);
    // Removing k * g^x from B leaves the server's g^b. With N=23, g=5, k=3, x=2, b=3: gx=2,
    // B=3*2+10=16 and base=10. With a=4, u=2 the power is 8 and S=2, the same as the server's (A *
    // v^u)^b = 16^3 mod 23. The product is not reduced, so base can be negative before ModExp.
    BigNumber base = B - k * gx;
    BigNumber power = a + u * x;
    BigNumber S = base.ModExp(power, N);
    BigNumber K = SRPUtils::calc_K(S);
    x.Clear();
    gx.Clear();
    base.Clear();
    power.Clear();
    S.Clear();

    m_M1 = SRPUtils::calc_M1(N, g, s, m_A, B, K);
    if (m_M1.isZero()) {
        K.Clear();
        return false;
    }
    m_M2 = SRPUtils::calc_M2(m_A, m_M1, K);
    K.Clear();
    return true;
}

// Call this before calcSRPVerifierValue, which wipes the password it needs. Each successful call
// draws a new salt, so the same password gives different verifiers.
SRPVerifier SRPClientSession::makeVerifier() const
{
    if (m_constants.isEmpty() || m_password.empty())
        return SRPVerifier{};
    return SRPUtils::makeVerifier(m_constants, m_password);
}

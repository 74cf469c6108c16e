#pragma once
// The platform's SRP-6 login, client side, plus the pieces a server needs (used by the test
// platform server). This variant differs from textbook SRP-6: the server sends k with N and g,
// x = H(s | password) with no user name, every number is hashed least significant byte first
// without padding, the key K interleaves two hashes of the 32 low bytes of S, and M1 carries
// no user-name term. The client computes M2 itself and the server proves nothing.

#include "bignumber.h"

#include <string>

struct SRPConstants
{
    SRPConstants() = default;
    SRPConstants(const BigNumber &n, const BigNumber &gen, const BigNumber &mult) : N(n), g(gen), k(mult) {}
    void cleanUp();
    bool isEmpty() const { return N.isZero() || g.isZero() || k.isZero(); }

    BigNumber N; // modulus
    BigNumber g; // generator
    BigNumber k; // multiplier
};

struct SRPVerifier
{
    BigNumber v; // verifier
    BigNumber s; // salt
};

namespace SRPUtils {

// A random odd number of bytes * 8 bits with its top bit set.
BigNumber random(int bytes);
BigNumber makePrivateKey(const std::string &password, const BigNumber &s);
SRPVerifier makeVerifier(const SRPConstants &constants, const std::string &password);
BigNumber calc_u(const BigNumber &A, const BigNumber &B);
BigNumber calc_M1(const BigNumber &N, const BigNumber &g, const BigNumber &s, const BigNumber &A,
                  const BigNumber &B, const BigNumber &K);
BigNumber calc_M2(const BigNumber &A, const BigNumber &M1, const BigNumber &K);
// S shorter than 32 bytes is zero-padded at the high end.
BigNumber calc_K(const BigNumber &S);

} // namespace SRPUtils

class SRPClientSession
{
public:
    // Bytes of the private value a. The login needs nothing of its size; 32 bytes (256 bits)
    // keeps the discrete logarithm as hard as the group allows for the usual 1024-2048 bit N.
    static constexpr int kPrivateValueBytes = 32;

    SRPClientSession();
    ~SRPClientSession();
    SRPClientSession(const SRPClientSession &) = delete;
    SRPClientSession &operator=(const SRPClientSession &) = delete;

    void cleanUp();
    void setConstants(const SRPConstants &constants) { m_constants = constants; }
    const SRPConstants &constants() const { return m_constants; }
    // Copies the password; it is wiped by the next calcSRPVerifierValue, by cleanUp and by wipePassword.
    void setPassword(const std::string &password);
    bool hasPassword() const { return !m_password.empty(); }
    void wipePassword();

    // Computes A, M1 and M2 from the salt s and the server value B with a fresh private value.
    // Returns false when B = 0 (mod N), A = 0, u = 0 (mod N) or M1 = 0, or without constants.
    bool calcSRPVerifierValue(const BigNumber &s, const BigNumber &B);
    // The same with a given private value a (known-answer tests).
    bool calcSRPVerifierValueWith(const BigNumber &s, const BigNumber &B, const BigNumber &a);

    SRPVerifier makeVerifier() const;

    const BigNumber &A() const { return m_A; }
    const BigNumber &M1() const { return m_M1; }
    const BigNumber &M2() const { return m_M2; }

private:
    std::string m_password;
    SRPConstants m_constants;
    BigNumber m_A;
    BigNumber m_M1;
    BigNumber m_M2;
};

// Wipes a string's bytes before it is released.
void srpWipeString(std::string &text);

#pragma once
// Sha1Hash: SHA-1 through OpenSSL's EVP interface, for the SRP-6 login.

#include <cstdint>
#include <initializer_list>
#include <string>

class BigNumber;
struct evp_md_ctx_st;

class Sha1Hash
{
public:
    static constexpr int kDigestLength = 20;

    Sha1Hash();
    ~Sha1Hash();
    Sha1Hash(const Sha1Hash &) = delete;
    Sha1Hash &operator=(const Sha1Hash &) = delete;

    void Initialize();
    void UpdateData(const uint8_t *bytes, int length);
    // The text's bytes, without a terminating NUL.
    void UpdateData(const std::string &text);
    // Each number's significant bytes, least significant first, in the order given.
    void UpdateBigNumbers(std::initializer_list<BigNumber *> numbers);
    void Finalize();

    const uint8_t *GetDigest() const { return m_digest; }

private:
    evp_md_ctx_st *m_ctx;
    uint8_t m_digest[kDigestLength] = {};
};

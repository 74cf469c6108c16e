#pragma once
// BigNumber: an arbitrary-precision integer for the SRP-6 login, on OpenSSL's BIGNUM.
// Every number is wiped when it is destroyed or overwritten, because the login keeps secret values
// (the private key x, the private value a, the premaster S) in these objects.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct bignum_st;

class BigNumber
{
public:
    BigNumber();
    BigNumber(const BigNumber &other);
    explicit BigNumber(uint32_t value);
    ~BigNumber();

    void SetDword(uint32_t value);
    // Adds the high word, shifts left by 32 and adds the low word (on 0 this sets the value).
    void SetQword(uint64_t value);
    // Least significant byte first; longer input than kMaxBinaryBytes is refused (returns false, value 0).
    bool SetBinary(const uint8_t *bytes, int length);
    // Hexadecimal digits, most significant first. Returns false (value 0) unless the whole text
    // is hexadecimal and at most kMaxHexDigits long.
    bool SetHexStr(const char *text);
    // A random number of exactly bits bits, top bit set, odd.
    void SetRand(int bits);
    // Overwrites the value with zeros (the memory is cleansed, not just released).
    void Clear();

    BigNumber &operator=(const BigNumber &other);
    BigNumber operator+=(const BigNumber &other);
    BigNumber operator-=(const BigNumber &other);
    BigNumber operator*=(const BigNumber &other);
    BigNumber operator/=(const BigNumber &other);
    BigNumber operator%=(const BigNumber &other);
    BigNumber operator+(const BigNumber &other) const;
    BigNumber operator-(const BigNumber &other) const;
    BigNumber operator*(const BigNumber &other) const;
    BigNumber operator%(const BigNumber &other) const;
    bool operator==(const BigNumber &other) const;
    bool operator!=(const BigNumber &other) const { return !(*this == other); }

    BigNumber Exp(const BigNumber &power) const;
    // value^power mod m, a negative value first reduced into 0 .. m-1. A zero modulus gives 0.
    BigNumber ModExp(const BigNumber &power, const BigNumber &modulus) const;

    bool isZero() const;
    int GetNumBytes() const;
    uint32_t AsDword() const;
    // Exactly GetNumBytes() bytes, least significant first; owned by the number and replaced by the next call.
    const uint8_t *AsByteArray();
    std::vector<uint8_t> AsByteVector() const;
    // Uppercase hexadecimal in whole bytes, "0" for zero.
    std::string AsHexStr() const;
    std::string AsDecStr() const;

    bignum_st *raw() { return m_bn; }
    const bignum_st *raw() const { return m_bn; }

    static constexpr int kMaxBinaryBytes = 1000;
    // 2,048 digits: the largest published SRP group (8,192 bits).
    static constexpr int kMaxHexDigits = 2048;

private:
    void wipeCache();

    bignum_st *m_bn;
    std::vector<uint8_t> m_array;
};

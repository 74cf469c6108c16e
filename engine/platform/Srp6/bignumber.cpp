/*
 * Wraps one OpenSSL BIGNUM per object, owned from construction to destruction, and turns OpenSSL
 * failures into std::bad_alloc through check. The compound operators do the arithmetic in place,
 * and the binary ones apply them to a copy. Bytes go in and out least significant first, hex text
 * most significant first. AsByteArray also leaves the value's bytes in m_array, which wipeCache
 * cleanses before they are replaced or freed.
 */
#include "bignumber.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// OpenSSL fails only on allocation failure here; the engine has no way to continue without memory.
void check(int ok)
{
    if (!ok)
        throw std::bad_alloc();
}

struct Ctx
{
    Ctx() : ctx(BN_CTX_new()) { check(ctx != nullptr); }
    ~Ctx() { BN_CTX_free(ctx); }
    BN_CTX *ctx;
};

} // namespace

BigNumber::BigNumber() : m_bn(BN_new())
{
    check(m_bn != nullptr);
}

BigNumber::BigNumber(const BigNumber &other) : m_bn(BN_dup(other.m_bn))
{
    check(m_bn != nullptr);
}

BigNumber::BigNumber(uint32_t value) : BigNumber()
{
    SetDword(value);
}

BigNumber::~BigNumber()
{
    wipeCache();
    BN_clear_free(m_bn);
}

void BigNumber::wipeCache()
{
    // clear() alone would leave the old bytes in the vector's memory, so they are overwritten
    // first.
    if (!m_array.empty())
        OPENSSL_cleanse(m_array.data(), m_array.size());
    m_array.clear();
}

void BigNumber::SetDword(uint32_t value)
{
    check(BN_set_word(m_bn, value));
}

void BigNumber::SetQword(uint64_t value)
{
    // Starting from 0, 0x100000002 adds 1, shifts to 0x100000000, then adds 2. A nonzero start is
    // shifted up too and stays in the result.
    check(BN_add_word(m_bn, static_cast<uint32_t>(value >> 32)));
    check(BN_lshift(m_bn, m_bn, 32));
    check(BN_add_word(m_bn, static_cast<uint32_t>(value & 0xFFFFFFFFu)));
}

bool BigNumber::SetBinary(const uint8_t *bytes, int length)
{
    // A length of 0 is accepted even with a null pointer and gives the value 0.
    if (length < 0 || length > kMaxBinaryBytes || (length > 0 && bytes == nullptr)) {
        BN_clear(m_bn);
        return false;
    }
    check(BN_lebin2bn(bytes, length, m_bn) != nullptr);
    return true;
}

bool BigNumber::SetHexStr(const char *text)
{
    BN_clear(m_bn);
    if (text == nullptr)
        return false;
    const size_t len = std::strlen(text);
    if (len == 0 || len > static_cast<size_t>(kMaxHexDigits))
        return false;
    // The digit check also refuses a leading minus sign, which BN_hex2bn would accept.
    for (size_t i = 0; i < len; ++i) {
        const char c = text[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return false;
    }
    BIGNUM *parsed = nullptr;
    if (BN_hex2bn(&parsed, text) != static_cast<int>(len)) {
        BN_clear_free(parsed);
        return false;
    }
    check(BN_copy(m_bn, parsed) != nullptr);
    BN_clear_free(parsed);
    return true;
}

void BigNumber::SetRand(int bits)
{
    check(BN_rand(m_bn, bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD));
}

void BigNumber::Clear()
{
    BN_clear(m_bn);
    wipeCache();
}

BigNumber &BigNumber::operator=(const BigNumber &other)
{
    if (this != &other)
        check(BN_copy(m_bn, other.m_bn) != nullptr);
    return *this;
}

// Returns a copy of the updated number, not a reference: in (a += b) += c, the c is added to the
// copy and a holds only a + b.
BigNumber BigNumber::operator+=(const BigNumber &other)
{
    check(BN_add(m_bn, m_bn, other.m_bn));
    return *this;
}

BigNumber BigNumber::operator-=(const BigNumber &other)
{
    check(BN_sub(m_bn, m_bn, other.m_bn));
    return *this;
}

BigNumber BigNumber::operator*=(const BigNumber &other)
{
    Ctx c;
    check(BN_mul(m_bn, m_bn, other.m_bn, c.ctx));
    return *this;
}

BigNumber BigNumber::operator/=(const BigNumber &other)
{
    // BN_div fails on a zero divisor, and check would report that as a lack of memory, so the
    // result is set to 0 instead.
    if (BN_is_zero(other.m_bn)) {
        BN_clear(m_bn);
        return *this;
    }
    Ctx c;
    check(BN_div(m_bn, nullptr, m_bn, other.m_bn, c.ctx));
    return *this;
}

BigNumber BigNumber::operator%=(const BigNumber &other)
{
    if (BN_is_zero(other.m_bn)) {
        BN_clear(m_bn);
        return *this;
    }
    Ctx c;
    // The remainder takes the sign of the dividend: -7 % 3 gives -1, where ModExp would reduce the
    // same base to 2.
    check(BN_mod(m_bn, m_bn, other.m_bn, c.ctx));
    return *this;
}

BigNumber BigNumber::operator+(const BigNumber &other) const
{
    BigNumber t(*this);
    return t += other;
}

BigNumber BigNumber::operator-(const BigNumber &other) const
{
    BigNumber t(*this);
    return t -= other;
}

BigNumber BigNumber::operator*(const BigNumber &other) const
{
    BigNumber t(*this);
    return t *= other;
}

BigNumber BigNumber::operator%(const BigNumber &other) const
{
    BigNumber t(*this);
    return t %= other;
}

bool BigNumber::operator==(const BigNumber &other) const
{
    return BN_cmp(m_bn, other.m_bn) == 0;
}

BigNumber BigNumber::Exp(const BigNumber &power) const
{
    BigNumber r;
    Ctx c;
    check(BN_exp(r.m_bn, m_bn, power.m_bn, c.ctx));
    return r;
}

BigNumber BigNumber::ModExp(const BigNumber &power, const BigNumber &modulus) const
{
    BigNumber r;
    if (BN_is_zero(modulus.m_bn))
        return r;
    Ctx c;
    BigNumber base(*this);
    // BN_nnmod brings a negative base into 0 .. m-1 first.
    check(BN_nnmod(base.m_bn, base.m_bn, modulus.m_bn, c.ctx));
    check(BN_mod_exp(r.m_bn, base.m_bn, power.m_bn, modulus.m_bn, c.ctx));
    return r;
}

bool BigNumber::isZero() const
{
    return BN_is_zero(m_bn);
}

int BigNumber::GetNumBytes() const
{
    return BN_num_bytes(m_bn);
}

uint32_t BigNumber::AsDword() const
{
    // The sign is lost, and a value too large for one OpenSSL word reads as 0xFFFFFFFF because
    // BN_get_word then returns all ones.
    return static_cast<uint32_t>(BN_get_word(m_bn));
}

const uint8_t *BigNumber::AsByteArray()
{
    // For zero the array is empty and the pointer must not be read; use it with the length from
    // GetNumBytes(), which is then 0.
    wipeCache();
    m_array = AsByteVector();
    return m_array.data();
}

std::vector<uint8_t> BigNumber::AsByteVector() const
{
    std::vector<uint8_t> out(static_cast<size_t>(GetNumBytes()));
    // Writes the magnitude only, so -5 and 5 give the same single byte.
    if (!out.empty())
        check(BN_bn2lebinpad(m_bn, out.data(), static_cast<int>(out.size())) >= 0);
    return out;
}

std::string BigNumber::AsHexStr() const
{
    char *text = BN_bn2hex(m_bn);
    check(text != nullptr);
    std::string out(text);
    OPENSSL_free(text);
    return out;
}

std::string BigNumber::AsDecStr() const
{
    char *text = BN_bn2dec(m_bn);
    check(text != nullptr);
    std::string out(text);
    OPENSSL_free(text);
    return out;
}

/*
 * Computes a SHA-1 digest over byte runs, texts and big numbers fed in sequence. Construction
 * already starts a hash, so the order is UpdateData or UpdateBigNumbers, then Finalize, then
 * GetDigest; Initialize must come before the next hash.
 */
#include "sha1hash.h"

#include "bignumber.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <new>

Sha1Hash::Sha1Hash() : m_ctx(EVP_MD_CTX_new())
{
    if (m_ctx == nullptr)
        throw std::bad_alloc();
    Initialize();
}

Sha1Hash::~Sha1Hash()
{
    EVP_MD_CTX_free(m_ctx);
    OPENSSL_cleanse(m_digest, sizeof m_digest);
}

void Sha1Hash::Initialize()
{
    if (EVP_DigestInit_ex(m_ctx, EVP_sha1(), nullptr) != 1)
        throw std::bad_alloc();
}

void Sha1Hash::UpdateData(const uint8_t *bytes, int length)
{
    if (length > 0)
        EVP_DigestUpdate(m_ctx, bytes, static_cast<size_t>(length));
}

void Sha1Hash::UpdateData(const std::string &text)
{
    UpdateData(reinterpret_cast<const uint8_t *>(text.data()), static_cast<int>(text.size()));
}

void Sha1Hash::UpdateBigNumbers(std::initializer_list<BigNumber *> numbers)
{
    for (BigNumber *n : numbers) {
        // A zero has length 0 and adds nothing; 0x0102 adds 02, then 01.
        const int len = n->GetNumBytes();
        UpdateData(n->AsByteArray(), len);
    }
}

void Sha1Hash::Finalize()
{
    unsigned int len = 0;
    EVP_DigestFinal_ex(m_ctx, m_digest, &len);
}

/*
 * Generates an Ed25519 key pair with OpenSSL, signs byte arrays with it and checks signatures
 * against a PEM public key. Each instance makes its own key on construction, so its signatures
 * match only its own publicKeyPem(). If key generation fails, isValid() is false and both
 * publicKeyPem() and sign() return empty arrays.
 */
#include "PackageSigner.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace peers {

struct PackageSigner::Key
{
    EVP_PKEY *pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

PackageSigner::PackageSigner() : m_key(std::make_unique<Key>())
{
    m_key->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
}

// Defaulted here because destroying m_key needs the complete Key type.
PackageSigner::~PackageSigner() = default;

bool PackageSigner::isValid() const
{
    return m_key->pkey != nullptr;
}

QByteArray PackageSigner::publicKeyPem() const
{
    if (!m_key->pkey)
        return {};
    BIO *bio = BIO_new(BIO_s_mem());
    QByteArray pem;
    if (bio && PEM_write_bio_PUBKEY(bio, m_key->pkey) == 1) {
        char *data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        // The data still belongs to the BIO, so it is copied before BIO_free().
        pem = QByteArray(data, static_cast<qsizetype>(size));
    }
    BIO_free(bio);
    return pem;
}

QByteArray PackageSigner::sign(const QByteArray &data) const
{
    if (!m_key->pkey)
        return {};
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    QByteArray signature(64, '\0');
    // Goes in as the buffer's capacity, 64 bytes for Ed25519, and comes back as the length
    // written.
    size_t length = static_cast<size_t>(signature.size());
    // Ed25519 does its own hashing, so the digest stays null and the data is passed in a single
    // call.
    const bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, m_key->pkey) == 1
                    && EVP_DigestSign(ctx, reinterpret_cast<unsigned char *>(signature.data()), &length,
                                      reinterpret_cast<const unsigned char *>(data.constData()),
                                      static_cast<size_t>(data.size())) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok)
        return {};
    signature.resize(static_cast<qsizetype>(length));
    return signature;
}

bool PackageSigner::verify(const QByteArray &publicKeyPem, const QByteArray &data, const QByteArray &signature)
{
    BIO *bio = BIO_new_mem_buf(publicKeyPem.constData(), static_cast<int>(publicKeyPem.size()));
    EVP_PKEY *pkey = bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    // Text that does not parse as a PEM public key counts as a failed check.
    if (!pkey)
        return false;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    // Compared with 1 because OpenSSL can report errors as negative values, which would otherwise
    // convert to true.
    const bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1
                    && EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char *>(signature.constData()),
                                        static_cast<size_t>(signature.size()),
                                        reinterpret_cast<const unsigned char *>(data.constData()),
                                        static_cast<size_t>(data.size())) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}

} // namespace peers

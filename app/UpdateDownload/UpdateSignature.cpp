#include "UpdateDownload/UpdateSignature.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace UpdateSignature {

namespace {

// The public half of the release signing key. The private half is kept offline by whoever publishes
// releases; it never enters this source tree.
constexpr char kReleaseKeyPem[] = "-----BEGIN PUBLIC KEY-----\n"
                                  "MCowBQYDK2VwAyEAEkBRCwwXmM9VzIkLNQpVU+OIhZcYiaokw5x5ODlw9FI=\n"
                                  "-----END PUBLIC KEY-----\n";

struct PkeyFree
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree
{
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BioFree
{
    void operator()(BIO *bio) const { BIO_free(bio); }
};

std::unique_ptr<EVP_PKEY, PkeyFree> readEd25519Key(const QByteArray &pem)
{
    if (pem.isEmpty())
        return nullptr;
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    if (!bio)
        return nullptr;
    std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    // Only Ed25519: a key of another kind would make OpenSSL pick another scheme (and a digest).
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return nullptr;
    return key;
}

Result verifyBytes(const unsigned char *data, size_t size, const QByteArray &signature, const QByteArray &pem)
{
    if (signature.isEmpty())
        return Result::Missing;
    const auto key = readEd25519Key(pem);
    if (!key)
        return Result::BadKey;
    if (signature.size() != kSignatureSize)
        return Result::Invalid;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return Result::BadKey;
    static const unsigned char empty = 0;
    const int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                                    static_cast<size_t>(signature.size()), size ? data : &empty, size);
    return ok == 1 ? Result::Valid : Result::Invalid;
}

} // namespace

QByteArray builtInPublicKeyPem()
{
    return QByteArray(kReleaseKeyPem);
}

QByteArray trustedPublicKeyPem()
{
    const QString path = qEnvironmentVariable(kTrustedKeyFileVariable);
    if (path.isEmpty())
        return builtInPublicKeyPem();
    // A deployment (or the local test cloud) that names its own key trusts that key alone. A key that
    // cannot be read is trusted nowhere: no package verifies, nothing is installed.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("update packages: the key file named by %s cannot be read; no package will verify",
                 kTrustedKeyFileVariable);
        return QByteArrayLiteral("unreadable key file");
    }
    qInfo("update packages: checked against the key in %s (named by %s), not the release key", qPrintable(path),
          kTrustedKeyFileVariable);
    return file.read(16 * 1024);
}

Result verify(const QByteArray &data, const QByteArray &signature, const QByteArray &publicKeyPem)
{
    return verifyBytes(reinterpret_cast<const unsigned char *>(data.constData()), static_cast<size_t>(data.size()),
                       signature, publicKeyPem);
}

Result verifyFile(const QString &path, const QByteArray &signature, const QByteArray &publicKeyPem)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Result::Unreadable;
    const qint64 size = file.size();
    if (size == 0)
        return verify(QByteArray(), signature, publicKeyPem);
    // Ed25519 signs the whole message in one pass, so the package is mapped rather than read into memory.
    const uchar *mapped = file.map(0, size);
    if (!mapped)
        return Result::Unreadable;
    const Result result = verifyBytes(mapped, static_cast<size_t>(size), signature, publicKeyPem);
    file.unmap(const_cast<uchar *>(mapped));
    return result;
}

const char *name(Result result)
{
    switch (result) {
    case Result::Valid:
        return "valid";
    case Result::Missing:
        return "missing";
    case Result::Invalid:
        return "invalid";
    case Result::BadKey:
        return "bad key";
    case Result::Unreadable:
        return "unreadable";
    }
    return "?";
}

} // namespace UpdateSignature

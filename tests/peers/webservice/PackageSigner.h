#pragma once
// An Ed25519 key pair made at start-up that signs the update packages the test service serves.

#include <QByteArray>

#include <memory>

namespace peers {

class PackageSigner
{
public:
    PackageSigner(); // generates a fresh key pair
    ~PackageSigner();
    PackageSigner(const PackageSigner &) = delete;
    PackageSigner &operator=(const PackageSigner &) = delete;

    bool isValid() const;
    QByteArray publicKeyPem() const;           // SubjectPublicKeyInfo, PEM
    QByteArray sign(const QByteArray &data) const; // 64-byte detached signature; empty on failure

    // Checks a detached signature against a PEM public key (used by the tests and the program).
    static bool verify(const QByteArray &publicKeyPem, const QByteArray &data, const QByteArray &signature);

private:
    struct Key;
    std::unique_ptr<Key> m_key;
};

} // namespace peers

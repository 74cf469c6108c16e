#pragma once

#include <QByteArray>
#include <QString>

// Detached Ed25519 signatures over update packages. A package runs only when its signature verifies
// against the release key built into the client; the signature travels beside the package as
// "<package address>.sig" (the 64 raw signature bytes).
namespace UpdateSignature {

// Raw Ed25519 signatures are exactly this long; anything else is refused before OpenSSL sees it.
inline constexpr qsizetype kSignatureSize = 64;

enum class Result {
    Valid,
    Missing,    // no signature at all (empty)
    Invalid,    // wrong length, or it does not verify for these bytes and this key
    BadKey,     // the public key is not an Ed25519 key in PEM form
    Unreadable, // the package file cannot be read
};

// The setting naming a PEM file with the one key to trust instead of the release key (the local test
// cloud signs its packages with a key of its own).
inline constexpr const char *kTrustedKeyFileVariable = "QV_UPDATE_TRUSTED_KEY_FILE";

// The release key (SubjectPublicKeyInfo, PEM) the client trusts for its own updates.
QByteArray builtInPublicKeyPem();
// The key update packages are checked against: the one in the file kTrustedKeyFileVariable names when it
// is set, else the release key.
QByteArray trustedPublicKeyPem();

// Checks the signature over the bytes.
Result verify(const QByteArray &data, const QByteArray &signature, const QByteArray &publicKeyPem);
// Checks the signature over the whole file (mapped, not copied). Runs on any thread.
Result verifyFile(const QString &path, const QByteArray &signature, const QByteArray &publicKeyPem);

const char *name(Result result);

} // namespace UpdateSignature

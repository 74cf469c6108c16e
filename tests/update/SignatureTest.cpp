/*
 * Checks signature verification on bytes in memory and on files on disk. A signer with a key pair
 * made for the test signs a package; the tests then alter the data, the signature or the key and
 * compare the exact Result, so a refusal for the wrong reason fails too. The file test repeats the
 * idea through verifyFile(), where a file that cannot be read has a result of its own.
 */
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "PackageSigner.h"
#include "UpdateDownload/UpdateSignature.h"

using UpdateSignature::Result;

namespace {

// Works on a copy, so the caller's bytes stay as they were. Exclusive or with 1 always changes the
// byte ('p' becomes 'q') and keeps the length; the index must lie inside the array.
QByteArray flipped(QByteArray bytes, qsizetype at)
{
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
}

// An RSA public key: valid PEM, but not the kind of key update packages are signed with.
const QByteArray kRsaPublicKey = "-----BEGIN PUBLIC KEY-----\n"
                                 "MFwwDQYJKoZIhvcNAQEBBQADSwAwSAJBANY30hiy/8iRQSJxpNKZq/EExsZIv4/a\n"
                                 "kGEdRF1hkDAj8T3Kjrp+eUXGj6L4J8ykrwb5yDFBleuCPu8ve+lWImECAwEAAQ==\n"
                                 "-----END PUBLIC KEY-----\n";

} // namespace

TEST(UpdateSignature, AcceptsOnlyTheExactBytesUnderTheRightKey)
{
    peers::PackageSigner signer;
    peers::PackageSigner other;
    ASSERT_TRUE(signer.isValid());
    const QByteArray package = QByteArray("!<arch>\ndebian-binary   ") + QByteArray(5000, 'p');
    const QByteArray signature = signer.sign(package);
    // A case below cuts the signature to 63 bytes, which is one byte short only while the size is
    // 64.
    ASSERT_EQ(signature.size(), UpdateSignature::kSignatureSize);

    struct Case
    {
        const char *what;
        QByteArray data;
        QByteArray signature;
        QByteArray key;
        Result expected;
    };
    // Each case after the first changes one of the three inputs. An empty signature is Missing,
    // while a present but wrong one is Invalid whatever its length. A key that cannot be used is
    // BadKey; the built-in key is usable but did not sign this package, hence Invalid.
    const Case cases[] = {
        {"signed package", package, signature, signer.publicKeyPem(), Result::Valid},
        {"one bit changed in the package", flipped(package, 4000), signature, signer.publicKeyPem(), Result::Invalid},
        {"package cut short", package.left(package.size() - 1), signature, signer.publicKeyPem(), Result::Invalid},
        {"one bit changed in the signature", package, flipped(signature, 10), signer.publicKeyPem(), Result::Invalid},
        {"signature of another key", package, other.sign(package), signer.publicKeyPem(), Result::Invalid},
        {"signature one byte short", package, signature.left(63), signer.publicKeyPem(), Result::Invalid},
        {"signature with a byte more", package, signature + "x", signer.publicKeyPem(), Result::Invalid},
        {"an HTML page as signature", package, QByteArray("<html>404</html>"), signer.publicKeyPem(), Result::Invalid},
        {"no signature", package, QByteArray(), signer.publicKeyPem(), Result::Missing},
        {"key is not PEM", package, signature, QByteArray("not a key"), Result::BadKey},
        {"key of another kind", package, signature, kRsaPublicKey, Result::BadKey},
        {"no key", package, signature, QByteArray(), Result::BadKey},
        {"built-in release key", package, signature, UpdateSignature::builtInPublicKeyPem(), Result::Invalid},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UpdateSignature::verify(c.data, c.signature, c.key), c.expected) << c.what;
}

TEST(UpdateSignature, ChecksFilesAsTheyAreOnDisk)
{
    peers::PackageSigner signer;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 3 MB and 17 bytes is an odd length, so a reader working in blocks of 1024 or 4096 bytes
    // meets a short last block.
    const QByteArray package(3 * 1024 * 1024 + 17, 'q');
    const QString path = dir.filePath(QStringLiteral("pkg"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(package);
    }
    const QByteArray signature = signer.sign(package);
    EXPECT_EQ(UpdateSignature::verifyFile(path, signature, signer.publicKeyPem()), Result::Valid);

    // Changed after signing (the last byte): refused.
    {
        // ReadWrite keeps the content; WriteOnly alone would empty the file. Only the last 'q'
        // becomes 'r', so the length still matches and the content alone gives the change away.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(package.size() - 1);
        file.write("r");
    }
    EXPECT_EQ(UpdateSignature::verifyFile(path, signature, signer.publicKeyPem()), Result::Invalid);
    // A file that is not there is told apart from one whose signature is wrong.
    EXPECT_EQ(UpdateSignature::verifyFile(dir.filePath(QStringLiteral("none")), signature, signer.publicKeyPem()),
              Result::Unreadable);

    // An empty file has a signature of its own and is checked like any other.
    const QString empty = dir.filePath(QStringLiteral("empty"));
    {
        QFile file(empty);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(UpdateSignature::verifyFile(empty, signer.sign(QByteArray()), signer.publicKeyPem()), Result::Valid);
    // The package's signature does not fit the empty file, so emptiness alone is not accepted.
    EXPECT_EQ(UpdateSignature::verifyFile(empty, signature, signer.publicKeyPem()), Result::Invalid);
}

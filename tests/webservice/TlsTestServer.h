#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

// An HTTPS server on 127.0.0.1 with a freshly made self-signed certificate for "127.0.0.1": a client that
// checks certificates must refuse it, unless the machine trusts that certificate (certificate()). Counts
// received requests; answers each with a small JSON reply, or with the response set.
class TlsTestServer
{
public:
    TlsTestServer()
    {
        makeIdentity();
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(m_certificate);
        tls.setPrivateKey(m_key);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_server.setSslConfiguration(tls);
        QObject::connect(&m_server, &QSslServer::pendingConnectionAvailable, [this] {
            while (auto *socket = qobject_cast<QSslSocket *>(m_server.nextPendingConnection())) {
                QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    ++m_requests;
                    socket->write(m_response);
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_listening = m_server.listen(QHostAddress::LocalHost, 0);
    }

    bool listening() const { return m_listening && !m_certificate.isNull() && !m_key.isNull(); }
    QUrl baseUrl() const { return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(m_server.serverPort())); }
    int requests() const { return m_requests; }
    QSslCertificate certificate() const { return m_certificate; }
    // What every request is answered with from now on (status line, headers and body as given).
    void setResponse(const QByteArray &response) { m_response = response; }

private:
    void makeIdentity()
    {
        using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
        using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;
        using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;
        KeyPtr key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
        CertPtr cert(X509_new(), &X509_free);
        if (!key || !cert)
            return;
        X509_set_version(cert.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
        X509_set_pubkey(cert.get(), key.get());
        X509_NAME *name = X509_get_subject_name(cert.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"), -1,
                                   -1, 0);
        X509_set_issuer_name(cert.get(), name);
        if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
            return;
        BioPtr keyOut(BIO_new(BIO_s_mem()), &BIO_free);
        BioPtr certOut(BIO_new(BIO_s_mem()), &BIO_free);
        PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        PEM_write_bio_X509(certOut.get(), cert.get());
        m_key = QSslKey(read(keyOut.get()), QSsl::Ec);
        m_certificate = QSslCertificate(read(certOut.get()));
    }
    static QByteArray read(BIO *bio)
    {
        char *data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        return QByteArray(data, size);
    }

    QSslServer m_server;
    QSslCertificate m_certificate;
    QSslKey m_key;
    bool m_listening = false;
    int m_requests = 0;
    QByteArray m_response = "HTTP/1.1 200 OK\r\nContent-Length: 26\r\nConnection: close\r\n\r\n"
                            R"({"retcode":0,"result":"x"})";
};

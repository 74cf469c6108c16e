#pragma once
// Helpers of the update tests: a fake installer, a small HTTP responder for package faults the test web
// service does not stage, and the fixture pieces shared by the flow and screenshot tests.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "Network/QVWebService.h"
#include "PackageSigner.h"
#include "UpdateDownload/QVDownLoadViewController.h"
#include "UpdateDownload/UpdateInstaller.h"
#include "support/ui/UrlOpenerSpy.h"

namespace updatetest {

// Records what it was asked to install (with the file's bytes at that moment) and answers as told.
class FakeUpdateInstaller final : public IUpdateInstaller
{
public:
    QString packageFileName() const override { return QStringLiteral("qvclient-update.pkg"); }
    void install(const QString &packagePath, QObject *context, Done done) override;

    IUpdateInstaller::Outcome outcome{true, {}, QStringLiteral("/opt/qvclient/bin/qvclient-new")};
    QStringList installedPaths;
    QList<QByteArray> installedBytes;
    // Called when install is asked (the test records the order of events with it).
    std::function<void()> onInstall;
    // The installer runs until answer() (as one waiting for the user's authorisation does).
    bool holdAnswer = false;
    void answer();

private:
    std::function<void()> m_held;
};

// A one-route-per-path HTTP/1.1 responder on 127.0.0.1. Each route answers with a status, headers and a
// body; Truncate announces the whole body but sends half and closes; Stall sends half and then nothing;
// Trickle sends a few bytes at a time for as long as the client stays.
class PackageServer : public QObject
{
    Q_OBJECT
public:
    enum class Mode { Full, Truncate, Stall, Trickle };
    static constexpr int kTrickleBytes = 64;
    static constexpr int kTrickleMs = 50;
    struct Route
    {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        Mode mode = Mode::Full;
    };

    explicit PackageServer(QObject *parent = nullptr);
    bool start();
    QUrl baseUrl() const;
    void setRoute(const QString &path, const Route &route);
    // renew_version answering with a link to <base><packagePath>.
    void setLinkTo(const QString &packagePath);
    // renew_version answering with this link.
    void setLink(const QUrl &link);
    QStringList requestedPaths() const { return m_paths; }
    // Trickled connections that the client has closed.
    int tricklesDropped() const { return m_tricklesDropped; }

private:
    void serve(QTcpSocket *socket);

    QTcpServer m_server;
    QHash<QString, Route> m_routes;
    QStringList m_paths;
    int m_tricklesDropped = 0;
};

// A package that never ends: on its own thread, it answers one request on 127.0.0.1 with a 200 reply that
// has no Content-Length and sends bytes as fast as the client takes them, until the client closes.
class EndlessPackageServer
{
public:
    EndlessPackageServer();
    ~EndlessPackageServer();
    bool start();
    QUrl url() const;
    // Bytes of body the client has taken so far (what the kernel accepted from the server).
    qint64 bytesSent() const { return m_sent.load(); }
    // The client closed the connection.
    bool dropped() const { return m_dropped.load(); }

private:
    void run();

    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<qint64> m_sent{0};
    std::atomic<bool> m_dropped{false};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The web service pointed at a package server whose version check links to its package, a signer, a home
// folder and a URL opener: where the download-limit and screenshot tests start.
class PackageFixture : public ::testing::Test
{
protected:
    static constexpr const char *kPackagePath = "/files/update.bin";

    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(server.start());
        service.setBaseUrl(server.baseUrl());
        server.setLinkTo(QString::fromLatin1(kPackagePath));
    }

    // The package's route and its signature's.
    void serve(const PackageServer::Route &packageRoute, const PackageServer::Route &signatureRoute)
    {
        server.setRoute(QString::fromLatin1(kPackagePath), packageRoute);
        server.setRoute(QString::fromLatin1(kPackagePath) + QStringLiteral(".sig"), signatureRoute);
    }

    // What an update window needs against this server; it downloads into `downloads`.
    UpdateServices services(std::shared_ptr<IUpdateInstaller> installer, const QString &downloads)
    {
        UpdateServices s;
        s.webService = &service;
        s.installer = std::move(installer);
        s.urlOpener = &opener;
        s.publicKeyPem = signer.publicKeyPem();
        s.downloadDir = downloads;
        s.channel = [] { return QStringLiteral("official"); };
        s.quit = [] {};
        return s;
    }

    QTemporaryDir home;
    PackageServer server;
    QVWebService service;
    peers::PackageSigner signer;
    qvtest::UrlOpenerSpy opener;
};

} // namespace updatetest

#pragma once
// The test cloud's offer of a newer client on the account web service, for the programs that run both
// (cloudsim, the road tests). They build with the web service peer.
//
//   cloudsim::applyUpdateOffer(*web.peer(), config);            // the generated package
//   cloudsim::applyUpdateOffer(*web.peer(), config, &package);  // a Debian package the build made

#include "WebServicePeer.h"
#include "testcloud.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace cloudsim {

// The version offered: newer than any client of this tree. Its package is
// "<web service>/download/qvclient-<version>.tar", signed with the web service's own key.
inline QString offeredVersion()
{
    return QStringLiteral("2.1.0");
}

// A package of the caller's offered instead of the generated one: a Debian package named
// "<name>_<version>_<architecture>.deb" (as the package tools name them), offered as that version.
struct OfferedPackage
{
    QString version;
    QString fileName;
    QByteArray bytes;
    peers::UpdateSigning signing = peers::UpdateSigning::Own;
};

// Reads the package at path; false with the reason.
inline bool loadOfferedPackage(const std::string &path, peers::UpdateSigning signing, OfferedPackage &out,
                               std::string &why)
{
    const QFileInfo info(QString::fromStdString(path));
    const QStringList parts = info.completeBaseName().split(QLatin1Char('_'));
    if (info.suffix() != QLatin1String("deb") || parts.size() != 3 || parts.at(1).isEmpty()) {
        why = "an update package is named <name>_<version>_<architecture>.deb, not " + path;
        return false;
    }
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly)) {
        why = "cannot read " + path;
        return false;
    }
    out.version = parts.at(1);
    out.fileName = info.fileName();
    out.bytes = file.readAll();
    out.signing = signing;
    return true;
}

// With an offer (offerUpdate or forceUpdate) the version check answers "newer"; without one every client
// version counts as current. A package of the caller's, when given, is the one offered.
inline void applyUpdateOffer(peers::WebServicePeer &web, const TestCloudConfig &config,
                             const OfferedPackage *package = nullptr)
{
    const bool offering = config.offerUpdate || config.forceUpdate;
    if (offering && package)
        web.setUpdatePackage(package->version, package->fileName, package->bytes, package->signing);
    else
        web.setLatestVersion(offering ? offeredVersion() : QStringLiteral("0"));
}

// Writes the public key that signs the offered package (PEM) to a new file readable by its owner alone,
// for the client's QV_UPDATE_TRUSTED_KEY_FILE. False with the reason.
inline bool writeUpdateKey(const std::string &path, const QByteArray &pem, std::string &why)
{
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = "cannot create " + path;
        return false;
    }
    const bool ok = ::write(fd, pem.constData(), static_cast<size_t>(pem.size())) == pem.size();
    ::close(fd);
    if (!ok)
        why = "cannot write " + path;
    return ok;
}

} // namespace cloudsim

#pragma once
// The test cloud's offer of a newer client on the account web service, for the programs that run both
// (cloudsim, the road tests). They build with the web service peer.
//
//   cloudsim::applyUpdateOffer(*web.peer(), config);

#include "WebServicePeer.h"
#include "testcloud.h"

#include <QByteArray>
#include <QString>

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

// With an offer (offerUpdate or forceUpdate) the version check answers "newer"; without one every client
// version counts as current.
inline void applyUpdateOffer(peers::WebServicePeer &web, const TestCloudConfig &config)
{
    web.setLatestVersion(config.offerUpdate || config.forceUpdate ? offeredVersion() : QStringLiteral("0"));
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

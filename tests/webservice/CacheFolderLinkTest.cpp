// The user keeps the client's cache folder elsewhere and links it in: pictures are cached there through the
// link, the linked folder keeps the mode the user gave it, and every folder the client makes inside it is
// the user's alone (0700), whatever the target's mode.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include "Network/QVImageLoader.h"
#include "WebServiceTestSupport.h"
#include "support/scoped_env.h"

namespace {

unsigned modeOf(const QString &path)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode) : 0u;
}

TEST(CacheFolderLink, PicturesAreCachedThroughTheLinkInFoldersOfTheUsersAlone)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString elsewhere = home.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0755), 0);
    ASSERT_TRUE(QDir().mkpath(home.path() + QStringLiteral("/.cache")));
    const QString cache = home.path() + QStringLiteral("/.cache/QVClient");
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(cache).constData()), 0);
    const qvtest::ScopedEnv override("QV_HOME_OVERRIDE", QFile::encodeName(home.path()));

    ScopedUserDefaults defaults;
    peers::WebServicePeer peer;
    ASSERT_TRUE(peer.start());
    QVWebService client;
    client.setBaseUrl(peer.baseUrl());
    QVImageLoader loader(&client);
    QObject page;
    int calls = 0;
    QImage image;
    loader.load(QUrl(peer.baseUrl().toString() + QStringLiteral("/img/loader_banner.png")), &page,
                [&](const QImage &loaded, const QString &) {
                    ++calls;
                    image = loaded;
                });
    ASSERT_TRUE(spinUntil([&] { return calls > 0; }, 20000));
    EXPECT_FALSE(image.isNull());

    // Kept through the link, which is still the user's link to a folder that kept its mode.
    EXPECT_TRUE(QFileInfo(cache).isSymLink());
    EXPECT_EQ(modeOf(elsewhere), unsigned(S_IFDIR | 0755));
    const QFileInfoList made = QDir(elsewhere).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    ASSERT_FALSE(made.isEmpty()) << "nothing was cached";
    for (const QFileInfo &folder : made)
        EXPECT_EQ(modeOf(folder.filePath()), unsigned(S_IFDIR | 0700)) << folder.fileName().toStdString();
}

} // namespace

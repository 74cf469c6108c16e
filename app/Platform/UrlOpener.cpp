#include "Platform/UrlOpener.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QMutex>
#include <QStringList>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "CommonTool/CommonTool.h"
#include "Platform/AppPaths.h"
#include "Platform/ChildProcess.h"

Q_LOGGING_CATEGORY(lcUrlOpener, "qv.platform.url")

namespace DesktopLinks {

bool mayOpen(const QUrl &url)
{
    if (url.isEmpty() || !url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    if (scheme == QLatin1String("mailto"))
        return url.host().isEmpty() && url.path().contains(QLatin1Char('@'));
    return false;
}

QUrl fromText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    // A scheme is letters, digits, "+", "-" and "." before the first ":". One with a dot in it, or one
    // followed by a port number, is the host of an address written without its scheme.
    static const QRegularExpression schemePrefix(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):(.*)$"),
                                                 QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = schemePrefix.match(trimmed);
    static const QRegularExpression portThenPath(QStringLiteral("^[0-9]+(?:[/?#].*)?$"),
                                                 QRegularExpression::DotMatchesEverythingOption);
    const bool hasScheme = match.hasMatch() && !match.captured(1).contains(QLatin1Char('.'))
                           && !portThenPath.match(match.captured(2)).hasMatch();
    const QUrl url(hasScheme ? trimmed : QStringLiteral("https://") + trimmed, QUrl::StrictMode);
    if (!mayOpen(url)) {
        // Only the scheme is logged: the rest of a refused address may carry anything.
        qCWarning(lcUrlOpener) << "refused a link with scheme" << (hasScheme ? match.captured(1) : QStringLiteral("https"))
                               << "valid" << url.isValid();
        return {};
    }
    return url;
}

} // namespace DesktopLinks

bool DesktopUrlOpener::openUrl(const QUrl &url)
{
    if (!DesktopLinks::mayOpen(url)) {
        qCWarning(lcUrlOpener) << "not opening an address of scheme" << url.scheme();
        return false;
    }
    // One browser for the whole client: an opener installed through CommonTool (the road's) takes it.
    if (const CommonTool::UrlOpener opener = CommonTool::urlOpener())
        return opener(url);
    return DesktopBrowser::open(url);
}

namespace DesktopBrowser {

namespace {

const QString kPagePrefix = QStringLiteral("open-");
const QString kPageSuffix = QStringLiteral(".html");

// The pages this client wrote or took over from an earlier one, until they are removed.
QMutex g_ownPagesLock;
QStringList g_ownPages;

// The page goes when its time is up, or at the latest when the client quits.
void removeLater(const QString &page, qint64 ms)
{
    {
        QMutexLocker guard(&g_ownPagesLock);
        g_ownPages.append(page);
    }
    QTimer::singleShot(ms, QCoreApplication::instance(), [page] {
        QFile::remove(page);
        QMutexLocker guard(&g_ownPagesLock);
        g_ownPages.removeAll(page);
    });
}

// Removes the pages of earlier opens whose time is up (the timer of a client that ended early never fired);
// the younger ones are returned with the milliseconds they have left.
QList<std::pair<QString, qint64>> removeOldPages(const QString &folder)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<std::pair<QString, qint64>> younger;
    // The names are matched here rather than by a name filter, which would compile a pattern at every start.
    const QFileInfoList pages = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo &page : pages) {
        const QString name = page.fileName();
        if (page.isSymLink() || name.size() < kPagePrefix.size() + kPageSuffix.size()
            || !name.startsWith(kPagePrefix, Qt::CaseInsensitive) || !name.endsWith(kPageSuffix, Qt::CaseInsensitive))
            continue;
        const qint64 left = kForwardPageLifetimeMs - page.lastModified().toUTC().msecsTo(now);
        if (left <= 0)
            QFile::remove(page.filePath());
        else
            younger.append({page.filePath(), left});
    }
    return younger;
}

QByteArray forwardPage(const QUrl &url)
{
    const QString address = QString::fromLatin1(url.toEncoded(QUrl::FullyEncoded)).toHtmlEscaped();
    const QString host = url.host(QUrl::FullyEncoded).toHtmlEscaped();
    return QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
                          "<meta name=\"referrer\" content=\"no-referrer\">\n"
                          "<meta http-equiv=\"refresh\" content=\"0;url=%1\">\n"
                          "<title>%2</title></head>\n<body><a href=\"%1\">%2</a></body></html>\n")
        .arg(address, host)
        .toUtf8();
}

// Writes the page as a new private file; its path, or empty.
QString writeForwardPage(const QUrl &url)
{
    const QString folder = AppPaths::runtimeDir();
    if (folder.isEmpty()) {
        qCWarning(lcUrlOpener) << "no private folder for the page of an address with a key";
        return QString();
    }
    removeOldPages(folder);
    const QByteArray page = forwardPage(url);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString path = folder + QLatin1Char('/') + kPagePrefix
                             + QString::number(QRandomGenerator::system()->generate64(), 16) + kPageSuffix;
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            break;
        qsizetype written = 0;
        while (written < page.size()) {
            const ssize_t n = ::write(fd, page.constData() + written, size_t(page.size() - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            written += n;
        }
        ::close(fd);
        if (written == page.size())
            return path;
        QFile::remove(path);
        break;
    }
    qCWarning(lcUrlOpener) << "cannot write the page of an address with a key in" << folder;
    return QString();
}

// The desktop's opener; without one, the browser the user named in BROWSER, else the system's default.
QString browserProgram()
{
    QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (program.isEmpty()) {
        const QString named = qEnvironmentVariable("BROWSER").section(QLatin1Char(':'), 0, 0).trimmed();
        if (!named.isEmpty())
            program = named.contains(QLatin1Char('/')) ? named : QStandardPaths::findExecutable(named);
    }
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(QStringLiteral("x-www-browser"));
    return program;
}

} // namespace

void removeLeftOverPages()
{
    const QString folder = AppPaths::runtimeDir();
    if (folder.isEmpty())
        return;
    // The younger pages of a client that ended early go when their time is up, as that client would have
    // removed them.
    const auto younger = removeOldPages(folder);
    if (!QCoreApplication::instance())
        return;
    for (const auto &entry : younger)
        removeLater(entry.first, entry.second);
}

void removeOwnPages()
{
    QMutexLocker guard(&g_ownPagesLock);
    for (const QString &page : std::as_const(g_ownPages))
        QFile::remove(page);
    g_ownPages.clear();
}

bool needsForwardPage(const QUrl &url)
{
    return url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty();
}

bool open(const QUrl &url)
{
    if (!DesktopLinks::mayOpen(url)) {
        qCWarning(lcUrlOpener) << "not opening an address of scheme" << url.scheme();
        return false;
    }
    const QString program = browserProgram();
    if (program.isEmpty()) {
        qCWarning(lcUrlOpener) << "no browser to open" << url.scheme() << "address of" << url.host();
        return false;
    }
    QString page;
    if (needsForwardPage(url)) {
        page = writeForwardPage(url);
        if (page.isEmpty())
            return false;
    }
    const QString target = page.isEmpty() ? QString::fromLatin1(url.toEncoded(QUrl::FullyEncoded))
                                          : QUrl::fromLocalFile(page).toString(QUrl::FullyEncoded);
    if (!ChildProcess::startDetached(program, {target})) {
        qCWarning(lcUrlOpener) << "the desktop did not open" << url.scheme() << "address of" << url.host();
        if (!page.isEmpty())
            QFile::remove(page);
        return false;
    }
    // The browser reads the page within moments; it does not outlive its time.
    if (!page.isEmpty() && QCoreApplication::instance())
        removeLater(page, kForwardPageLifetimeMs);
    return true;
}

} // namespace DesktopBrowser

/*
 * Gets a package's name and architecture from dpkg-deb and judges whether they are this client's.
 * read() runs the tool as a child process and passes its output to parse(); refusal() turns the
 * fields into a text for the user, or an empty one when they fit. A tool that fails in whatever
 * way yields no fields.
 */
#include "UpdateDownload/DebPackageFields.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include "Platform/ChildProcess.h"

Q_LOGGING_CATEGORY(lcDebFields, "qv.update.install")

namespace DebPackageFields {

namespace {

// Reading a control file takes a moment; a tool that hangs does not hold the update window for good.
constexpr int kReadTimeoutMs = 30 * 1000;
// The two fields are a few dozen bytes; anything far longer is not what was asked for.
constexpr qint64 kMaxOutputBytes = 64 * 1024;

} // namespace

QString expectedArchitecture()
{
    return QStringLiteral(QV_DEB_ARCHITECTURE);
}

std::optional<Fields> parse(const QByteArray &output)
{
    Fields fields;
    for (const QByteArray &line : output.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        // Skips lines without a colon or with nothing before it, and indented ones, which continue
        // the previous field in a control file.
        if (colon <= 0 || line.startsWith(' ') || line.startsWith('\t'))
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QString value = QString::fromUtf8(line.mid(colon + 1).trimmed());
        if (name == "package")
            fields.package = value;
        else if (name == "architecture")
            fields.architecture = value;
    }
    // "Package: qvclient" alone gives none; with a line "Architecture: amd64" as well, both fields
    // are returned.
    if (fields.package.isEmpty() || fields.architecture.isEmpty())
        return std::nullopt;
    return fields;
}

QString refusal(const Fields &fields)
{
    // Both comparisons are exact and case-sensitive, and the name is checked first, so a foreign
    // package is reported as such whatever its architecture.
    if (fields.package != QLatin1String(kPackageName))
        return QStringLiteral("安装包不是本客户端（%1），未安装").arg(fields.package);
    if (fields.architecture != expectedArchitecture())
        return QStringLiteral("安装包适用于 %1 架构，本机为 %2，未安装").arg(fields.architecture, expectedArchitecture());
    return {};
}

void read(const QString &packagePath, QObject *context, std::function<void(std::optional<Fields>)> done)
{
    // An absolute path: never read as an option, whatever the file is called.
    const QStringList arguments{QStringLiteral("--field"), QFileInfo(packagePath).absoluteFilePath(),
                                QStringLiteral("Package"), QStringLiteral("Architecture")};
    // Two fields are requested, so dpkg-deb puts the field name before each value, as parse()
    // needs; for a single field it prints the bare value.
    ChildProcess::run(QStringLiteral("dpkg-deb"), arguments, context, kReadTimeoutMs, false, kMaxOutputBytes,
                      [done = std::move(done)](const ChildProcess::Outcome &outcome) {
                          // The specific causes are tested before the general failure, so that the
                          // log names the right one; done is called once in each branch.
                          if (!outcome.started) {
                              qCWarning(lcDebFields) << "dpkg-deb did not start:" << outcome.error;
                              done(std::nullopt);
                          } else if (outcome.timedOut) {
                              qCWarning(lcDebFields) << "dpkg-deb took too long; stopped";
                              done(std::nullopt);
                          } else if (!outcome.succeeded) {
                              qCWarning(lcDebFields).noquote()
                                  << "dpkg-deb cannot read the package:" << QString::fromLocal8Bit(outcome.errors.left(2000));
                              done(std::nullopt);
                          } else {
                              done(parse(outcome.output));
                          }
                      });
}

} // namespace DebPackageFields

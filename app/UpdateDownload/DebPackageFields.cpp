#include "UpdateDownload/DebPackageFields.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QTimer>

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
        if (colon <= 0 || line.startsWith(' ') || line.startsWith('\t'))
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QString value = QString::fromUtf8(line.mid(colon + 1).trimmed());
        if (name == "package")
            fields.package = value;
        else if (name == "architecture")
            fields.architecture = value;
    }
    if (fields.package.isEmpty() || fields.architecture.isEmpty())
        return std::nullopt;
    return fields;
}

QString refusal(const Fields &fields)
{
    if (fields.package != QLatin1String(kPackageName))
        return QStringLiteral("安装包不是本客户端（%1），未安装").arg(fields.package);
    if (fields.architecture != expectedArchitecture())
        return QStringLiteral("安装包适用于 %1 架构，本机为 %2，未安装").arg(fields.architecture, expectedArchitecture());
    return {};
}

void read(const QString &packagePath, QObject *context, std::function<void(std::optional<Fields>)> done)
{
    auto *process = new QProcess(context);
    auto reported = std::make_shared<bool>(false);
    const QPointer<QObject> guard(context);
    const bool guarded = context != nullptr;
    const auto finish = [process, reported, guard, guarded, done = std::move(done)](std::optional<Fields> fields) {
        if (*reported)
            return;
        *reported = true;
        process->deleteLater();
        if (!guarded || guard)
            done(std::move(fields));
    };
    QObject::connect(process, &QProcess::errorOccurred, process, [process, finish](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return; // a crash or kill also ends in finished()
        qCWarning(lcDebFields) << "dpkg-deb did not start:" << process->errorString();
        finish(std::nullopt);
    });
    QObject::connect(process, &QProcess::finished, process, [process, finish](int code, QProcess::ExitStatus status) {
        const QByteArray output = process->read(kMaxOutputBytes);
        if (status != QProcess::NormalExit || code != 0) {
            qCWarning(lcDebFields).noquote() << "dpkg-deb cannot read the package:"
                                             << QString::fromLocal8Bit(process->readAllStandardError().left(2000));
            finish(std::nullopt);
            return;
        }
        finish(parse(output));
    });
    auto *timer = new QTimer(process);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, process, [process, finish] {
        qCWarning(lcDebFields) << "dpkg-deb took too long; stopped";
        process->kill();
        finish(std::nullopt);
    });
    // An absolute path: never read as an option, whatever the file is called.
    process->setProgram(QStringLiteral("dpkg-deb"));
    process->setArguments({QStringLiteral("--field"), QFileInfo(packagePath).absoluteFilePath(),
                           QStringLiteral("Package"), QStringLiteral("Architecture")});
    timer->start(kReadTimeoutMs);
    process->start(QIODevice::ReadOnly);
}

} // namespace DebPackageFields

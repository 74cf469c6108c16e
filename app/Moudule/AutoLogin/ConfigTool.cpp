#include "Moudule/AutoLogin/ConfigTool.h"

#include <QFileInfo>
#include <QtDebug>

#include "Platform/AppPaths.h"
#include "Platform/PropertyList.h"
#include "Shell/CredentialStore.h"

namespace {

QString textValue(const QVariantMap &dict, const char *key)
{
    // A number where a text belongs (an account of digits written by hand) reads as its text; dates, data
    // and containers read as empty.
    const QVariant value = dict.value(QLatin1String(key));
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toString();
    default:
        return QString();
    }
}

} // namespace

QString ConfigTool::defaultPath()
{
    return AppPaths::configDir() + QStringLiteral("/config.plist");
}

bool ConfigTool::boolValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble() != 0.0;
    case QMetaType::QString: {
        const QString text = value.toString();
        int i = 0;
        while (i < text.size() && text.at(i).isSpace())
            ++i;
        if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
            ++i;
        while (i < text.size() && text.at(i) == QLatin1Char('0'))
            ++i;
        if (i >= text.size())
            return false;
        const QChar c = text.at(i);
        return c == QLatin1Char('Y') || c == QLatin1Char('y') || c == QLatin1Char('T') || c == QLatin1Char('t')
            || (c >= QLatin1Char('1') && c <= QLatin1Char('9'));
    }
    default:
        return false;
    }
}

void ConfigTool::ConfigRead(const QString &path, ICredentialStore *credentials)
{
    *this = ConfigTool();
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    const QVariant root = PropertyList::readFile(path);
    if (root.typeId() != QMetaType::QVariantMap) {
        qWarning("config: %s is not a dictionary; using empty settings", qPrintable(path));
        return;
    }
    const QVariantMap dict = root.toMap();
    isAutoLogin = boolValue(dict.value(QStringLiteral("isAutoLogin")));
    userName = textValue(dict, "userName");
    ImageQuality = boolValue(dict.value(QStringLiteral("ImageQuality")));
    Fps = textValue(dict, "Fps");
    InternetSpeed = textValue(dict, "InternetSpeed");
    MouseMode = boolValue(dict.value(QStringLiteral("MouseMode")));
    channel = textValue(dict, "channel");
    tunnelAllowLan = boolValue(dict.value(QStringLiteral("tunnelAllowLan")));

    if (!textValue(dict, "password").isEmpty())
        qWarning("config: the file holds a clear-text password; it is ignored (passwords live in the keyring)");
    if (credentials && !userName.isEmpty())
        password = credentials->password(userName).value_or(QString());
}

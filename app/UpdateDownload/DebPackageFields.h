#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// What a downloaded Debian package says it is, read from its control file before anything installs it:
// the package tool installs whatever package a file holds, under that package's own name, so a file that
// is not this client for this machine is refused first.
namespace DebPackageFields {

// The package this client is installed as, and the architecture this build was made for.
inline constexpr const char *kPackageName = "qvclient";
QString expectedArchitecture();

struct Fields
{
    QString package;
    QString architecture;
};

// The fields from the output of "dpkg-deb -f <file> Package Architecture"; none when either is missing.
std::optional<Fields> parse(const QByteArray &output);

// Empty when the fields are this client's for this machine, else why not (a text for the user).
QString refusal(const Fields &fields);

// Reads the fields of the package file with dpkg-deb (an argument vector, no shell). done runs later on the
// GUI thread with the fields, or none when the file is no readable package, unless the context has gone.
void read(const QString &packagePath, QObject *context, std::function<void(std::optional<Fields>)> done);

} // namespace DebPackageFields

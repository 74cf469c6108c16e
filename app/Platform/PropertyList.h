#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

// XML property lists (the "plist" files of the application: user defaults, config.plist and others).
// Value mapping, both ways:
//   <string>  QString            <integer> qint64 (quint64 above the signed range)
//   <real>    double             <true/>, <false/>  bool
//   <date>    QDateTime (UTC)    <data>    QByteArray (Base64)
//   <array>   QVariantList       <dict>    QVariantMap
// Writing also accepts int, uint, long, float, QStringList and QVariantHash. Anything else (an invalid
// QVariant included) is not a property-list value and is refused.
namespace PropertyList {

// True when the value, and everything inside it, can be written.
bool isPropertyListValue(const QVariant &value);

// The XML document for the value; an empty array and *error set when the value cannot be written.
QByteArray toXml(const QVariant &value, QString *error = nullptr);
// The value of an XML property list; an invalid QVariant and *error set when the text is not one.
QVariant fromXml(const QByteArray &xml, QString *error = nullptr);

// Atomic write (a new private file, 0600, renamed over the target; a link at the target is replaced, never
// followed); creates the parent folder when missing.
bool writeFile(const QString &path, const QVariant &value, QString *error = nullptr);
// Reads a property-list file; an invalid QVariant and *error set when missing, malformed, a link or not a
// plain file.
QVariant readFile(const QString &path, QString *error = nullptr);

} // namespace PropertyList

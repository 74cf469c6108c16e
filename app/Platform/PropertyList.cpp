/*
 * Converts QVariant trees to XML property lists and back, in memory or by way of files. Writing
 * first checks the whole tree and only then produces text, so the recursive writer has no failure
 * path of its own. Reading goes through a single-use parser object that keeps the first error and
 * drops any partial result. The file functions wrap these two conversions, and errors travel up
 * through an optional string that is cleared when a conversion succeeds.
 */
#include "Platform/PropertyList.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QStringList>
#include <QTimeZone>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QRegularExpression>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <limits>

namespace {

// Deeper nesting than this is refused on both sides: the reader recurses, and a hostile or damaged
// file must not exhaust the stack.
constexpr int kMaxDepth = 256;

// The check and the writer both switch on this, so they agree on what can be stored. Signed and
// unsigned integers are apart because neither 64-bit type holds the other's full range; both
// become <integer>.
enum class Kind { Invalid, String, Integer, Unsigned, Real, Bool, Date, Data, Array, Dict };

// Goes by the exact stored type and tries no conversion: a QUrl is Invalid although it could be
// turned into text, and so is an empty QVariant.
Kind kindOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return Kind::String;
    case QMetaType::Bool:
        return Kind::Bool;
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar:
        return Kind::Integer;
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return Kind::Unsigned;
    case QMetaType::Double:
    case QMetaType::Float:
        return Kind::Real;
    case QMetaType::QDateTime:
        return Kind::Date;
    case QMetaType::QByteArray:
        return Kind::Data;
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return Kind::Array;
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        return Kind::Dict;
    default:
        return Kind::Invalid;
    }
}

// XML 1.0 cannot carry most control characters, not even escaped; such a text could be written but
// never read back.
bool isXmlText(const QString &text)
{
    // Tab, line feed and carriage return pass; 0x1B, for example, is refused.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 && u != 0x9 && u != 0xA && u != 0xD)
            return false;
        if (u == 0xFFFE || u == 0xFFFF)
            return false;
    }
    return true;
}

// The outermost value has depth 0 and each array or dictionary adds one, so a string inside 256
// nested arrays passes and one inside 257 does not. readValue() counts the same way, so the
// nesting accepted here can be read back. writeValue() recurses without a limit and relies on this
// check.
bool isValue(const QVariant &value, int depth)
{
    if (depth > kMaxDepth)
        return false;
    switch (kindOf(value)) {
    case Kind::Invalid:
        return false;
    case Kind::String:
        return isXmlText(value.toString());
    case Kind::Date:
        // An invalid date has no text that readDate() would accept.
        return value.toDateTime().isValid();
    case Kind::Array: {
        const QVariantList list = value.toList();
        for (const QVariant &item : list) {
            if (!isValue(item, depth + 1))
                return false;
        }
        return true;
    }
    case Kind::Dict: {
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (!isXmlText(it.key()) || !isValue(it.value(), depth + 1))
                return false;
        }
        return true;
    }
    // Numbers, booleans and bytes need no look at their content: NaN and the infinities have words
    // of their own, and bytes travel as Base64.
    default:
        return true;
    }
}

// The words for NaN and the infinities are among those readReal() recognises; change them
// together.
QString realText(double d)
{
    if (std::isnan(d))
        return QStringLiteral("nan");
    if (std::isinf(d))
        return d > 0 ? QStringLiteral("+infinity") : QStringLiteral("-infinity");
    // The shortest text that reads back as the same double.
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

QString dateText(const QDateTime &date)
{
    // The text ends in a literal Z, so the time must be UTC first: 12:00 at two hours east is
    // written as 10:00:00Z.
    const QDateTime utc = date.toUTC();
    // Whole seconds as property lists have them; milliseconds only when there are some, so that the
    // value survives a round trip.
    if (utc.time().msec() == 0)
        return utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
    return utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// Writes one value and, by recursion, all it contains. Call it only with a value that
// isPropertyListValue() has accepted, since an Invalid one would be left out silently, leaving a
// <key> without its value.
void writeValue(QXmlStreamWriter &w, const QVariant &value)
{
    switch (kindOf(value)) {
    case Kind::String:
        w.writeTextElement(QStringLiteral("string"), value.toString());
        break;
    case Kind::Bool:
        // A boolean is carried by the element's name and has no text.
        w.writeEmptyElement(value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
        break;
    case Kind::Integer:
        w.writeTextElement(QStringLiteral("integer"), QString::number(value.toLongLong()));
        break;
    case Kind::Unsigned:
        w.writeTextElement(QStringLiteral("integer"), QString::number(value.toULongLong()));
        break;
    case Kind::Real:
        w.writeTextElement(QStringLiteral("real"), realText(value.toDouble()));
        break;
    case Kind::Date:
        w.writeTextElement(QStringLiteral("date"), dateText(value.toDateTime()));
        break;
    case Kind::Data:
        w.writeTextElement(QStringLiteral("data"), QString::fromLatin1(value.toByteArray().toBase64()));
        break;
    case Kind::Array: {
        const QVariantList list = value.toList();
        if (list.isEmpty()) {
            w.writeEmptyElement(QStringLiteral("array"));
            break;
        }
        w.writeStartElement(QStringLiteral("array"));
        for (const QVariant &item : list)
            writeValue(w, item);
        w.writeEndElement();
        break;
    }
    case Kind::Dict: {
        const QVariantMap map = value.toMap(); // sorted keys: the same content gives the same file
        if (map.isEmpty()) {
            w.writeEmptyElement(QStringLiteral("dict"));
            break;
        }
        w.writeStartElement(QStringLiteral("dict"));
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            w.writeTextElement(QStringLiteral("key"), it.key());
            writeValue(w, it.value());
        }
        w.writeEndElement();
        break;
    }
    case Kind::Invalid:
        break; // refused before writing starts
    }
}

// Walks the XML once from front to back, so an object serves a single read(). A value reader
// starts on the value's start tag and, when it succeeds, leaves the parser on the matching end
// tag; the loops for arrays and dictionaries depend on that to find the next item.
class Reader
{
public:
    explicit Reader(const QByteArray &xml) : m_xml(xml) {}

    QVariant read(QString *error)
    {
        QVariant result;
        // If nextElement() has already noted a cause, such as broken XML, fail() keeps it and the
        // general messages here have no effect.
        if (!nextElement()) {
            fail(QStringLiteral("no root element"));
        } else if (m_xml.name() != QLatin1String("plist")) {
            fail(QStringLiteral("root element is not <plist>"));
        } else if (!nextElement()) {
            fail(QStringLiteral("empty <plist>"));
        } else {
            result = readValue(0);
            if (m_error.isEmpty()) {
                // Nothing but the closing </plist> may follow.
                while (!m_xml.atEnd()) {
                    m_xml.readNext();
                    if (m_xml.isStartElement()) {
                        fail(QStringLiteral("more than one value in <plist>"));
                        break;
                    }
                    if (m_xml.isCharacters() && !m_xml.isWhitespace()) {
                        fail(QStringLiteral("stray text in <plist>"));
                        break;
                    }
                }
                // atEnd() is also true after a parser error, so a missing </plist> ends the loop
                // quietly and is noticed only here.
                if (m_error.isEmpty() && m_xml.hasError())
                    fail(m_xml.errorString());
            }
        }
        // Whatever was read before the failure is discarded; a caller gets the whole value or an
        // invalid QVariant.
        if (!m_error.isEmpty()) {
            if (error)
                *error = m_error;
            return QVariant();
        }
        if (error)
            error->clear();
        return result;
    }

private:
    void fail(const QString &why)
    {
        // Only the first failure counts, as later ones tend to follow from it. A parser error
        // takes precedence over `why`, and the line is where the parser stands now, so call this
        // before reading on.
        if (m_error.isEmpty()) {
            m_error = m_xml.hasError() ? m_xml.errorString() : why;
            m_error += QStringLiteral(" (line %1)").arg(m_xml.lineNumber());
        }
    }

    // Moves to the next start element; false at an end element of the enclosing one or at the end.
    bool nextElement()
    {
        // Comments, a DOCTYPE and the white space of indentation fall through and are skipped.
        // False stands for a proper end as well as for a failure; m_error tells which.
        while (!m_xml.atEnd()) {
            m_xml.readNext();
            if (m_xml.isStartElement())
                return true;
            if (m_xml.isEndElement())
                return false;
            if (m_xml.isCharacters() && !m_xml.isWhitespace()) {
                fail(QStringLiteral("unexpected text"));
                return false;
            }
        }
        if (m_xml.hasError())
            fail(m_xml.errorString());
        return false;
    }

    // Also moves the parser to the element's end tag. A child element inside, as in
    // <string><b/></string>, is an error.
    QString text()
    {
        const QString t = m_xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (m_xml.hasError())
            fail(m_xml.errorString());
        return t;
    }

    // Reads the element the reader stands on, up to and including its end.
    QVariant readValue(int depth)
    {
        if (depth > kMaxDepth) {
            fail(QStringLiteral("nesting too deep"));
            return QVariant();
        }
        const QStringView name = m_xml.name();
        if (name == QLatin1String("string"))
            return text();
        if (name == QLatin1String("integer"))
            return readInteger();
        if (name == QLatin1String("real"))
            return readReal();
        if (name == QLatin1String("true") || name == QLatin1String("false")) {
            // Worked out before text() is called: `name` is a view into the parser's storage, and
            // text() moves the parser on.
            const bool value = name == QLatin1String("true");
            // Called for <true/> as well, since this is what takes the parser to the end tag.
            if (!text().isEmpty())
                fail(QStringLiteral("text inside a boolean"));
            return value;
        }
        if (name == QLatin1String("date"))
            return readDate();
        if (name == QLatin1String("data")) {
            QString t = text();
            // Base64 in property lists is often wrapped and indented; with strict decoding below,
            // that white space would count as an error.
            t.remove(QRegularExpression(QStringLiteral("\\s")));
            const auto decoded = QByteArray::fromBase64Encoding(t.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded) {
                fail(QStringLiteral("bad Base64 in <data>"));
                return QVariant();
            }
            return decoded.decoded;
        }
        if (name == QLatin1String("array")) {
            QVariantList list;
            // The error is tested first so that the parser does not move on after a failed item.
            // An empty array ends at once and gives an empty list.
            while (m_error.isEmpty() && nextElement())
                list.append(readValue(depth + 1));
            return list;
        }
        if (name == QLatin1String("dict")) {
            QVariantMap map;
            while (m_error.isEmpty() && nextElement()) {
                if (m_xml.name() != QLatin1String("key")) {
                    fail(QStringLiteral("<dict> entry without <key>"));
                    break;
                }
                const QString key = text();
                // After text() the parser stands on </key>, so the next element must be the value.
                // In <dict><key>a</key></dict> the </dict> comes instead, and nextElement()
                // returns false.
                if (!m_error.isEmpty() || !nextElement()) {
                    fail(QStringLiteral("<key> without a value"));
                    break;
                }
                // When a key occurs twice, the later value replaces the earlier one.
                map.insert(key, readValue(depth + 1));
            }
            return map;
        }
        fail(QStringLiteral("unknown element <%1>").arg(name.toString()));
        return QVariant();
    }

    // Tries signed first and unsigned only for what does not fit: 5 comes back as qlonglong even
    // if it was written from an unsigned value, 9223372036854775808 as qulonglong, and
    // 18446744073709551616 is refused.
    QVariant readInteger()
    {
        const QString t = text().trimmed();
        bool ok = false;
        const qlonglong signedValue = t.toLongLong(&ok);
        if (ok)
            return signedValue;
        const qulonglong unsignedValue = t.toULongLong(&ok);
        if (ok)
            return unsignedValue;
        fail(QStringLiteral("bad <integer> \"%1\"").arg(t));
        return QVariant();
    }

    QVariant readReal()
    {
        const QString t = text().trimmed();
        const QString lower = t.toLower();
        if (lower == QLatin1String("nan"))
            return std::numeric_limits<double>::quiet_NaN();
        if (lower == QLatin1String("+infinity") || lower == QLatin1String("infinity") || lower == QLatin1String("inf")
            || lower == QLatin1String("+inf"))
            return std::numeric_limits<double>::infinity();
        if (lower == QLatin1String("-infinity") || lower == QLatin1String("-inf"))
            return -std::numeric_limits<double>::infinity();
        bool ok = false;
        const double d = t.toDouble(&ok);
        if (!ok) {
            fail(QStringLiteral("bad <real> \"%1\"").arg(t));
            return QVariant();
        }
        return d;
    }

    QVariant readDate()
    {
        const QString t = text().trimmed();
        // This format takes seconds with or without a fraction, which covers both forms dateText()
        // writes.
        QDateTime date = QDateTime::fromString(t, Qt::ISODateWithMs);
        if (!date.isValid()) {
            fail(QStringLiteral("bad <date> \"%1\"").arg(t));
            return QVariant();
        }
        // A time with an offset is brought to UTC: 12:00:00+02:00 becomes 10:00:00.
        return date.toUTC();
    }

    QXmlStreamReader m_xml;
    // Empty as long as nothing has failed; the reading loops test it to know when to stop.
    QString m_error;
};

} // namespace

namespace PropertyList {

bool isPropertyListValue(const QVariant &value)
{
    return isValue(value, 0);
}

QByteArray toXml(const QVariant &value, QString *error)
{
    if (!isPropertyListValue(value)) {
        // The type named is that of the outermost value, even when something nested inside it was
        // refused.
        if (error)
            *error = QStringLiteral("not a property-list value (type %1)")
                         .arg(QString::fromLatin1(value.typeName() ? value.typeName() : "invalid"));
        return QByteArray();
    }
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(-1); // one tab per level
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("plist"));
    w.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    writeValue(w, value);
    w.writeEndElement();
    w.writeEndDocument();
    if (w.hasError()) {
        if (error)
            *error = QStringLiteral("XML writer failed");
        return QByteArray();
    }
    if (error)
        error->clear();
    return out;
}

QVariant fromXml(const QByteArray &xml, QString *error)
{
    return Reader(xml).read(error);
}

bool writeFile(const QString &path, const QVariant &value, QString *error)
{
    const QByteArray xml = toXml(value, error);
    // Empty output is a sure sign of failure, since a successful toXml() yields at least the XML
    // declaration; `error` is already set by then.
    if (xml.isEmpty())
        return false;
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(folder);
        return false;
    }
    // A file of our own, made new (0600, never through a link), then renamed over the name: whatever stood
    // under the name before (a link someone planted included) is replaced, and nothing it pointed to is
    // written or has its mode changed.
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    // Until the rename has succeeded, every return below removes the temporary file.
    file.setAutoRemove(true);
    if (!file.open()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // The order matters: flush() passes Qt's buffer to the kernel, and fsync() then brings it to
    // the disk. Renaming before that could leave an empty or partial file under the final name
    // after a power failure.
    if (file.write(xml) != xml.size() || !file.flush() || ::fsync(file.handle()) != 0) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // The temporary file lies beside its target, so the rename stays within one file system and
    // swaps the name in one step: a reader finds the old content or the new, never a mixture.
    if (::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // The temporary name is gone after the rename, so the destructor has nothing left to remove.
    file.setAutoRemove(false);
    return true;
}

QVariant readFile(const QString &path, QString *error)
{
    // The settings shipped inside the program (":/...") are read as they are.
    if (path.startsWith(QLatin1Char(':'))) {
        QFile shipped(path);
        if (!shipped.open(QIODevice::ReadOnly)) {
            if (error)
                *error = shipped.errorString();
            return QVariant();
        }
        return fromXml(shipped.readAll(), error);
    }
    // Only a plain file is read, and a link is not followed.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    // The open descriptor is examined, not the path, so the check and the reading concern the same
    // file. O_NONBLOCK lets the open of a named pipe return without waiting for a writer, and the
    // pipe is then refused here.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // The message is made before close(), which could change errno.
        if (error)
            *error = fd < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : QStringLiteral("not a plain file");
        if (fd >= 0)
            ::close(fd);
        return QVariant();
    }
    QFile file;
    // From here on the QFile closes the descriptor; only if this open fails is that still left to
    // this function.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (error)
            *error = file.errorString();
        return QVariant();
    }
    // An empty file comes back as an error too, as it has no root element.
    return fromXml(file.readAll(), error);
}

} // namespace PropertyList

/*
 * Keeps the appeal counts in a property list, one entry per account and day. Reading returns the
 * whole list, and countIn() looks an entry up in a list the caller already holds. recordSuccess()
 * reads, changes and rewrites the complete file, so entries of other accounts and days are carried
 * over.
 */
#include "Moudule/DownHintView/QVAppealStore.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QVariantMap>

#include "Platform/AppPaths.h"
#include "Platform/PropertyList.h"

namespace {

Q_LOGGING_CATEGORY(lcAppeal, "qv.appeal")

const QString kUserName = QStringLiteral("userName");
const QString kDateTime = QStringLiteral("dateTime");
const QString kCount = QStringLiteral("applealingCout");

// Entries are matched by this text, so writing and searching must both use it; 7 March 2024 is
// "2024-03-07".
QString dayText(const QDate &day)
{
    return day.toString(QStringLiteral("yyyy-MM-dd"));
}

int findEntry(const QVariantList &list, const QString &account, const QDate &day)
{
    const QString date = dayText(day);
    for (int i = 0; i < list.size(); ++i) {
        const QVariantMap entry = list.at(i).toMap();
        if (entry.value(kUserName).toString() == account && entry.value(kDateTime).toString() == date)
            return i;
    }
    return -1;
}

} // namespace

QString QVAppealStore::defaultPath()
{
    return QDir(AppPaths::configDir()).filePath(QStringLiteral("userAppealing.plist"));
}

QVAppealStore::QVAppealStore(QString path) : m_path(std::move(path)) {}

QVariantList QVAppealStore::read() const
{
    if (!QFileInfo::exists(m_path))
        return {};
    QString error;
    const QVariant value = PropertyList::readFile(m_path, &error);
    // A missing file was handled above without a warning; this catches a file that fails to parse
    // or whose root is no array.
    if (value.typeId() != QMetaType::QVariantList) {
        qCWarning(lcAppeal) << "appeal list unreadable, counted as empty:" << error;
        return {};
    }
    return value.toList();
}

int QVAppealStore::countIn(const QVariantList &list, const QString &account, const QDate &day)
{
    const int index = findEntry(list, account, day);
    if (index < 0)
        return 0;
    // The count is stored as text; text that is no number counts as 0.
    return list.at(index).toMap().value(kCount).toString().trimmed().toInt();
}

bool QVAppealStore::recordSuccess(const QString &account, const QDate &day) const
{
    QVariantList list = read();
    const int index = findEntry(list, account, day);
    int count = 1;
    if (index >= 0) {
        // Read before the entry is removed, since the lookup needs it in the list. A stored "1"
        // becomes 2, and the new entry goes to the end.
        count = countIn(list, account, day) + 1;
        list.removeAt(index);
    }
    list.append(QVariantMap{{kUserName, account}, {kDateTime, dayText(day)}, {kCount, QString::number(count)}});
    QString error;
    if (!AppPaths::ensureDir(QFileInfo(m_path).absolutePath())) {
        qCWarning(lcAppeal) << "appeal list not written: its folder cannot be used";
        return false;
    }
    if (!PropertyList::writeFile(m_path, list, &error)) {
        qCWarning(lcAppeal) << "appeal list not written:" << error;
        return false;
    }
    return true;
}

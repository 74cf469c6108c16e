#pragma once

#include <QDate>
#include <QString>
#include <QVariantList>

// The per-day count of successful charge appeals, per account: a property-list array of dictionaries
// {userName, dateTime "yyyy-MM-dd", applealingCout "%d"} in the user's configuration folder. Entries of
// earlier days stay in the file and no longer count.
class QVAppealStore
{
public:
    static constexpr int kAppealsPerDay = 2;

    // <configDir>/userAppealing.plist.
    static QString defaultPath();

    explicit QVAppealStore(QString path = defaultPath());
    const QString &path() const { return m_path; }

    // The list as stored; empty when the file is missing or unreadable.
    QVariantList read() const;
    // Successful appeals of the account on that day in a list (the first matching entry; 0 when none).
    static int countIn(const QVariantList &list, const QString &account, const QDate &day);
    // Records one more successful appeal of the account on that day: the day's first entry of the account
    // is replaced by one with the count one higher, appended at the end; without one a new entry with "1"
    // is appended. The file is rewritten in one atomic write; false (and logged) when that fails.
    bool recordSuccess(const QString &account, const QDate &day) const;

private:
    QString m_path;
};

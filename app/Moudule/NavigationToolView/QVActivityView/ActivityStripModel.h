#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

#include "Moudule/NavigationToolView/QVActivityView/ActivityRecords.h"
#include "Moudule/LuckyDraw/LuckyDrawRecords.h"
#include "Moudule/NavigationToolView/QVActivityView/SignActivity/SignInRecords.h"

// What the activity strip shows, worked out from the three answers (no widgets).
//
// The running activities go into slots 1, 2, 3 in the order lucky draw, sign-in, campaign, without gaps; a
// sign-in counts only when switched on, a campaign only when switched on and in use. The rotation walks the
// same list. The fold button shows whenever any record came, switched on or not.
class ActivityStripModel
{
public:
    enum class Kind { LuckyDraw, SignIn, Coin };
    struct Entry
    {
        Kind kind;
        QString ico;
        int slot; // 1..3
    };

    void setRecords(const std::optional<QVLuckDrawData> &luck, const std::optional<QVSignActivityModel> &sign,
                    const std::optional<QVActivityCoinStatusModel> &coin);

    // The activities shown, in slot order (the rotation list).
    const QList<Entry> &entries() const { return m_entries; }
    bool foldButtonVisible() const { return m_anyRecord; }
    // The icon the folded strip starts with: the first record present in the order lucky draw, campaign,
    // sign-in, switched on or not; none when no record came.
    std::optional<QString> firstRotatingIcon() const { return m_firstIcon; }

    // "isLuckModel", "isSignActivityModel", "isActivityCoinStatusModel" -> "1" / "0".
    QVariantMap flags() const;
    // Writes the three flags to the user defaults.
    void writeFlags() const;

    // The rotation: the index of the entry the folded strip shows.
    qint64 changeIndex() const { return m_changeIndex; }
    // One tick: the next entry (back to the first after the last); none, and no change, when the list is
    // empty.
    std::optional<Entry> tick();
    // The entry at the rotation index; none when the list is empty.
    std::optional<Entry> rotatingEntry() const;

private:
    QList<Entry> m_entries;
    bool m_anyRecord = false;
    std::optional<QString> m_firstIcon;
    bool m_luck = false;
    bool m_sign = false;
    bool m_coin = false;
    qint64 m_changeIndex = 0;
};

/*
 * Works out the strip's entries, flags and rotation from three optional records. Everything is
 * rebuilt in setRecords(); the flags and the rotation then read that state, and only tick() moves
 * the index.
 */
#include "Moudule/NavigationToolView/QVActivityView/ActivityStripModel.h"

#include "CommonTool/HelpMethod.h"
#include "Moudule/NavigationToolView/QVActivityView/ActivityNames.h"

namespace {
QString flagText(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}
} // namespace

void ActivityStripModel::setRecords(const std::optional<QVLuckDrawData> &luck,
                                    const std::optional<QVSignActivityModel> &sign,
                                    const std::optional<QVActivityCoinStatusModel> &coin)
{
    m_entries.clear();
    // The old index could lie past the end of the new list, so the rotation starts over.
    m_changeIndex = 0;
    m_luck = luck.has_value();
    m_sign = sign && ActivityJson::integerValue(sign->switchType) == 1;
    m_coin = coin && coin->running();
    // The slot is the list size before the append plus one: without a lucky draw, sign-in takes
    // slot 1 and the campaign slot 2.
    if (m_luck)
        m_entries.append({Kind::LuckyDraw, luck->ico, int(m_entries.size()) + 1});
    if (m_sign)
        m_entries.append({Kind::SignIn, sign->ico, int(m_entries.size()) + 1});
    if (m_coin)
        m_entries.append({Kind::Coin, coin->ico, int(m_entries.size()) + 1});
    m_anyRecord = luck || sign || coin;
    // The campaign comes before sign-in here, unlike in the list. With both running and no lucky
    // draw, the first icon is the campaign's while entry 0 is sign-in.
    if (luck)
        m_firstIcon = luck->ico;
    else if (coin)
        m_firstIcon = coin->ico;
    else if (sign)
        m_firstIcon = sign->ico;
    else
        m_firstIcon.reset();
}

QVariantMap ActivityStripModel::flags() const
{
    return {{QString::fromLatin1(ActivityNames::kIsLuckModel), flagText(m_luck)},
            {QString::fromLatin1(ActivityNames::kIsSignActivityModel), flagText(m_sign)},
            {QString::fromLatin1(ActivityNames::kIsActivityCoinStatusModel), flagText(m_coin)}};
}

void ActivityStripModel::writeFlags() const
{
    // In the order the list is built: lucky draw, sign-in, campaign.
    const QVariantMap all = flags();
    for (const char *key : {ActivityNames::kIsLuckModel, ActivityNames::kIsSignActivityModel,
                            ActivityNames::kIsActivityCoinStatusModel})
        UserDefaults_save(all.value(QString::fromLatin1(key)), QString::fromLatin1(key));
}

std::optional<ActivityStripModel::Entry> ActivityStripModel::tick()
{
    // Nothing to rotate through: stay where we are.
    if (m_entries.isEmpty())
        return std::nullopt;
    // Stepping comes before reading, so with three entries the first tick after setRecords()
    // returns index 1, then 2, then 0.
    ++m_changeIndex;
    if (m_changeIndex > m_entries.size() - 1)
        m_changeIndex = 0;
    return m_entries.at(m_changeIndex);
}

std::optional<ActivityStripModel::Entry> ActivityStripModel::rotatingEntry() const
{
    // An empty list is caught here as well, since index 0 is not below size 0.
    if (m_changeIndex < 0 || m_changeIndex >= m_entries.size())
        return std::nullopt;
    return m_entries.at(m_changeIndex);
}

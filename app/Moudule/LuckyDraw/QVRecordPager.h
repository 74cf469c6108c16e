#pragma once

#include <QList>

#include <utility>

// Pages of a record list shown a fixed number of rows at a time, with a previous and a next button. It
// keeps the shown page's index and which of the two buttons show; the record pages own the rows and the
// buttons and follow it.
//
// Rules: a new pager shows page 1 with "previous" hidden and "next" shown, whatever the number of
// pages. "Next" moves one page on (never past the last page), shows both buttons and hides "next" on the
// last page; "previous" moves one page back (never before the first), shows both and hides "previous" on
// the first page. A reload keeps the page and the buttons unless the page no longer exists: it then
// moves to the last page there is (the first when there are none) and the buttons follow the rules above.
// A list of exactly one record hides both buttons; when a later reload brings any other number, the
// buttons come back as on a new pager ("previous" only off the first page), so no page is out of reach.
class QVRecordPager
{
public:
    static constexpr int kDefaultPageSize = 20;

    explicit QVRecordPager(int pageSize = kDefaultPageSize);

    // Back to page 1 with "previous" hidden and "next" shown.
    void reset();
    // The list was (re)loaded with `count` records.
    void setRecordCount(int count);
    void next();
    void previous();
    // Hides both buttons (a list of exactly one record needs neither).
    void hideBoth();

    int pageSize() const { return m_pageSize; }
    int recordCount() const { return m_count; }
    int pageCount() const;
    int index() const { return m_index; }
    bool previousVisible() const { return m_previousVisible; }
    bool nextVisible() const { return m_nextVisible; }
    // The first record of the shown page and the number of rows it has (0 when there are none).
    std::pair<int, int> rows() const;

    // The records of the shown page.
    template <typename T>
    QList<T> page(const QList<T> &records) const
    {
        const auto [first, count] = rows();
        return first < records.size() ? records.mid(first, count) : QList<T>();
    }

private:
    void followButtons();

    int m_pageSize;
    int m_count = 0;
    int m_index = 0;
    bool m_previousVisible = false;
    bool m_nextVisible = true;
    bool m_hiddenForOne = false; // both buttons were hidden for a single record
};

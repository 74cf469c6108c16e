/*
 * Clamps a page index to the pages the record count allows and derives the shown row range from
 * it; hiding both buttons is left to the caller, while setRecordCount() undoes it.
 */
#include "Moudule/LuckyDraw/QVRecordPager.h"

#include <algorithm>

// At least 1, because pageCount() divides by it.
QVRecordPager::QVRecordPager(int pageSize) : m_pageSize(std::max(1, pageSize)) {}

void QVRecordPager::reset()
{
    m_index = 0;
    m_previousVisible = false;
    m_nextVisible = true;
    m_hiddenForOne = false;
}

int QVRecordPager::pageCount() const
{
    // Rounds up: 41 records at 20 a page give 60 / 20 = 3 pages, and 0 records give 0.
    return (m_count + m_pageSize - 1) / m_pageSize;
}

void QVRecordPager::setRecordCount(int count)
{
    m_count = std::max(0, count);
    if (m_hiddenForOne && m_count != 1) {
        m_hiddenForOne = false;
        m_previousVisible = m_index != 0;
        m_nextVisible = true;
    }
    const int last = std::max(pageCount() - 1, 0);
    if (m_index > last) {
        m_index = last;
        followButtons();
    }
}

void QVRecordPager::next()
{
    const int last = pageCount() - 1; // -1 when there are no pages
    m_index = std::min(m_index + 1, std::max(last, 0));
    m_previousVisible = true;
    // With no pages the index stays 0, which differs from -1, so "next" stays shown.
    m_nextVisible = m_index != last;
}

void QVRecordPager::previous()
{
    m_index = std::max(m_index - 1, 0);
    m_nextVisible = true;
    m_previousVisible = m_index != 0;
}

void QVRecordPager::hideBoth()
{
    m_previousVisible = false;
    m_nextVisible = false;
    m_hiddenForOne = true;
}

void QVRecordPager::followButtons()
{
    m_previousVisible = m_index != 0;
    m_nextVisible = m_index != pageCount() - 1;
}

std::pair<int, int> QVRecordPager::rows() const
{
    const int first = m_index * m_pageSize;
    if (first >= m_count)
        return {first, 0};
    return {first, std::min(m_pageSize, m_count - first)};
}

#pragma once
// UC::ReconnectBackoff: when to try a connection again after failures. The first attempt is due at once;
// after a failure the next waits firstMs, and every further failure doubles the wait up to maxMs. A success
// (or a new destination) starts afresh. Times are milliseconds on whatever clock the owner passes in.

#include <algorithm>
#include <cstdint>

namespace UC {

class ReconnectBackoff
{
public:
    ReconnectBackoff(int firstMs, int maxMs) : m_firstMs(std::max(1, firstMs)), m_maxMs(std::max(std::max(1, firstMs), maxMs))
    {
    }

    bool due(int64_t nowMs) const { return m_failures == 0 || nowMs >= m_nextMs; }
    void failed(int64_t nowMs)
    {
        m_delayMs = m_failures == 0 ? m_firstMs : std::min<int64_t>(m_delayMs * 2, m_maxMs);
        ++m_failures;
        m_nextMs = nowMs + m_delayMs;
    }
    void reset()
    {
        m_failures = 0;
        m_delayMs = 0;
        m_nextMs = 0;
    }
    int failures() const { return m_failures; }
    // The wait after the last failure (0 before the first).
    int64_t delayMs() const { return m_delayMs; }

private:
    int64_t m_firstMs;
    int64_t m_maxMs;
    int m_failures = 0;
    int64_t m_delayMs = 0;
    int64_t m_nextMs = 0;
};

} // namespace UC

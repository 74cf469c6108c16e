/*
 * Records what a renderer presents, so that tests can wait for pictures and examine them from
 * another thread. present() first passes a gate that hold() closes and release() opens, then notes
 * the picture's details and stores them. One mutex guards the shared state, and one condition
 * variable serves the gate and both timed waits.
 */
#include "recordingsurface.h"

#include "videosource.h"

#include <sys/prctl.h>

#include <chrono>

namespace peer {

void RecordingSurface::configure(int width, int height)
{
    std::lock_guard guard(m_lock);
    m_configured.emplace_back(width, height);
}

void RecordingSurface::present(std::shared_ptr<const UC::DecodedFrame> frame)
{
    {
        std::unique_lock lock(m_lock);
        if (m_hold) {
            m_held = true;
            m_changed.notify_all();
            // The wait gives up m_lock, so release() and the readers still work while a picture is
            // held.
            m_changed.wait(lock, [&] { return !m_hold; });
            m_held = false;
        }
    }
    Record r;
    r.presentTime = UC::steadySeconds();
    r.width = frame->width;
    r.height = frame->height;
    r.decoderFrame = frame->frameNumber;
    r.sequence = frame->sequence;
    r.receiptTime = frame->receiptTime;
    // 16 bytes is the most PR_GET_NAME writes, terminator included.
    char name[16] = {};
    ::prctl(PR_GET_NAME, name, 0, 0, 0);
    r.thread = name;
    if (m_readNumbers)
        r.number = readFrameNumber(frame->planes[0], frame->strides[0], frame->width, frame->height);
    {
        std::lock_guard guard(m_lock);
        m_records.push_back(r);
        // Moved only after the last use of frame; the surface then shares ownership until the next
        // picture or clear().
        m_last = std::move(frame);
    }
    m_changed.notify_all();
}

void RecordingSurface::hold()
{
    std::lock_guard guard(m_lock);
    m_hold = true;
}

void RecordingSurface::release()
{
    {
        std::lock_guard guard(m_lock);
        m_hold = false;
    }
    // Waiters with different conditions share m_changed, so waking just one could pick the wrong
    // one.
    m_changed.notify_all();
}

bool RecordingSurface::waitHeld(int timeoutMs)
{
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_held; });
}

void RecordingSurface::clear()
{
    std::lock_guard guard(m_lock);
    // Drops only the kept picture; the records and configured sizes stay.
    m_last.reset();
}

bool RecordingSurface::waitForFrames(std::size_t n, int timeoutMs)
{
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_records.size() >= n; });
}

std::vector<RecordingSurface::Record> RecordingSurface::records() const
{
    std::lock_guard guard(m_lock);
    return m_records;
}

std::vector<int64_t> RecordingSurface::numbers() const
{
    std::lock_guard guard(m_lock);
    std::vector<int64_t> out;
    out.reserve(m_records.size());
    for (const Record &r : m_records)
        out.push_back(r.number);
    return out;
}

std::vector<std::pair<int, int>> RecordingSurface::configured() const
{
    std::lock_guard guard(m_lock);
    return m_configured;
}

std::size_t RecordingSurface::frameCount() const
{
    std::lock_guard guard(m_lock);
    return m_records.size();
}

std::shared_ptr<const UC::DecodedFrame> RecordingSurface::lastFrame() const
{
    std::lock_guard guard(m_lock);
    return m_last;
}

} // namespace peer

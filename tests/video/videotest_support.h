#pragma once
// Test helpers for the video path: a packet source fed by the tests (or produced on demand from
// a VideoSource), and a bit writer for hand-made parameter sets.

#include "videorender.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace vtest {

class FakeVideoSource final : public UC::VideoPacketSource
{
public:
    // Called on the serving thread when the queue is empty; returns the next unit or nothing.
    std::function<std::optional<std::vector<uint8_t>>()> produce;
    std::function<void()> onKeyRequest;

    void push(std::vector<uint8_t> unit)
    {
        {
            std::lock_guard guard(m_lock);
            m_queue.push_back(std::move(unit));
            ++m_arrivals;
        }
        m_cv.notify_all();
    }
    // Waits up to waitMs for a unit to arrive after the arrivals counted in seen; the count now.
    long long waitForArrival(long long seen, int waitMs)
    {
        std::unique_lock lock(m_lock);
        m_cv.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return m_arrivals != seen; });
        return m_arrivals;
    }

    bool take(UC::VideoUnit &unit, int waitMs) override
    {
        std::unique_lock lock(m_lock);
        if (m_queue.empty() && produce) {
            lock.unlock();
            std::optional<std::vector<uint8_t>> next = produce();
            lock.lock();
            if (next)
                m_queue.push_back(std::move(*next));
        }
        if (waitMs <= 0 ? m_queue.empty()
                        : !m_cv.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return !m_queue.empty(); }))
            return false;
        m_held = std::move(m_queue.front());
        m_queue.pop_front();
        unit.data = m_held.data();
        unit.length = int(m_held.size());
        unit.sequence = ++m_sequence;
        unit.sendTime = 0.0;
        m_lent = true;
        return true;
    }

    void giveBack() override
    {
        std::lock_guard guard(m_lock);
        if (m_lent)
            m_givenBack++;
        m_lent = false;
        m_held.clear();
    }

    void requestKeyFrame() override
    {
        keyRequests++;
        if (onKeyRequest)
            onKeyRequest();
    }
    void disconnect() override { disconnects++; }

    std::size_t pending()
    {
        std::lock_guard guard(m_lock);
        return m_queue.size();
    }
    long long givenBack()
    {
        std::lock_guard guard(m_lock);
        return m_givenBack;
    }

    std::atomic<int> keyRequests{0};
    std::atomic<int> disconnects{0};

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::deque<std::vector<uint8_t>> m_queue;
    std::vector<uint8_t> m_held;
    bool m_lent = false;
    long long m_givenBack = 0;
    long long m_arrivals = 0;
    int32_t m_sequence = 0;
};

// MSB-first bit writer with Exp-Golomb codes, for parameter sets built by hand.
class BitWriter
{
public:
    void u(int bits, uint64_t value)
    {
        for (int i = bits - 1; i >= 0; --i)
            bit((value >> i) & 1);
    }
    void ue(uint64_t value)
    {
        const uint64_t v = value + 1;
        int len = 0;
        while ((v >> len) > 1)
            len++;
        u(len, 0);
        u(len + 1, v);
    }
    void se(int64_t value) { ue(value > 0 ? uint64_t(2 * value - 1) : uint64_t(-2 * value)); }
    // rbsp_trailing_bits, then the bytes with emulation-prevention bytes inserted.
    std::vector<uint8_t> finish()
    {
        bit(1);
        while (m_bits != 0)
            bit(0);
        std::vector<uint8_t> out;
        int zeros = 0;
        for (uint8_t b : m_bytes) {
            if (zeros >= 2 && b <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return out;
    }

private:
    void bit(int b)
    {
        if (m_bits == 0)
            m_bytes.push_back(0);
        if (b)
            m_bytes.back() |= uint8_t(0x80 >> m_bits);
        m_bits = (m_bits + 1) & 7;
    }
    std::vector<uint8_t> m_bytes;
    int m_bits = 0;
};

} // namespace vtest

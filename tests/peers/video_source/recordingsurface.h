#pragma once
// peer::RecordingSurface: a UC::VideoSurface for tests and benchmarks. It reads the frame number
// drawn into each picture (VideoSource's test card) and records it with the picture's size and
// times, and the sizes it was configured with.

#include "decodedframe.h"
#include "videosurface.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace peer {

class RecordingSurface final : public UC::VideoSurface
{
public:
    struct Record
    {
        int64_t number = -1; // drawn frame number, -1 when unreadable
        int width = 0;
        int height = 0;
        uint64_t decoderFrame = 0;
        int32_t sequence = 0;
        double receiptTime = 0.0;
        double presentTime = 0.0; // steady clock seconds
        std::string thread;       // the name of the thread that presented it
    };

    explicit RecordingSurface(bool readNumbers = true) : m_readNumbers(readNumbers) {}

    void configure(int width, int height) override;
    void present(std::shared_ptr<const UC::DecodedFrame> frame) override;
    void clear() override;

    // Waits until at least n pictures were presented; false on time-out.
    bool waitForFrames(std::size_t n, int timeoutMs);
    std::vector<Record> records() const;
    // The drawn frame number of each picture, in order.
    std::vector<int64_t> numbers() const;
    std::vector<std::pair<int, int>> configured() const;
    std::size_t frameCount() const;
    std::shared_ptr<const UC::DecodedFrame> lastFrame() const;

    // A reader that stops reading: from hold() on, the next picture presented waits (and the engine's renderer
    // with it) until release(). waitHeld() waits until a picture is held; false on time-out.
    void hold();
    void release();
    bool waitHeld(int timeoutMs);

private:
    const bool m_readNumbers;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Record> m_records;
    std::vector<std::pair<int, int>> m_configured;
    std::shared_ptr<const UC::DecodedFrame> m_last;
    bool m_hold = false;
    bool m_held = false;
};

} // namespace peer

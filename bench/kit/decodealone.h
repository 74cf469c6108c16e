// The reference the video benches print beside the engine: libavcodec decoding a stream alone, with the
// settings the engine's decoder uses (its own configuration call) and nothing else around it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace benchkit {

class DecodeAlone
{
public:
    // Opened once, like the engine's decoder; every run should start with a key frame. Construct it
    // while no other thread of the process starts threads: the threads that appear while it opens are
    // taken as libavcodec's own.
    DecodeAlone();
    ~DecodeAlone();
    DecodeAlone(const DecodeAlone &) = delete;
    DecodeAlone &operator=(const DecodeAlone &) = delete;

    bool ok() const { return m_open; }
    // Seconds (steady clock) to decode units [begin, end); adds the pictures that came out to frames.
    double run(const std::vector<std::vector<uint8_t>> &units, std::size_t begin, std::size_t end,
               long long &frames);
    // Decodes one unit on the calling thread, handing each picture that comes out to `each` (valid during
    // the call only). False when the decoder refused the unit.
    bool decode(const std::vector<uint8_t> &unit, const std::function<void(const AVFrame &)> &each);
    // Processor time of the last run on every thread that decoded: the caller's and libavcodec's own
    // (its slice threads).
    double lastRunCpuSeconds() const { return m_lastCpu; }
    // Processor time, so far, of libavcodec's own threads of this decoder.
    double workersCpuSeconds() const;

private:
    AVCodecContext *m_ctx = nullptr;
    AVPacket *m_packet = nullptr;
    AVFrame *m_frame = nullptr;
    bool m_open = false;
    std::vector<pid_t> m_workers;
    double m_lastCpu = 0.0;
};

// Processor time of the whole process (every thread, user and system), in seconds.
double processCpuSeconds();
// Processor time (user and system) of the calling thread, in seconds.
double threadCpuSeconds();
// Processor time of the thread of this process with kernel id tid; 0 once it has ended.
double threadCpuSeconds(pid_t tid);
// Kernel ids of this process's threads.
std::vector<pid_t> threadIds();

} // namespace benchkit

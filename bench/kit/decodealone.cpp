/*
 * Decodes H.264 units with a libavcodec context of its own and measures the wall and processor
 * time this takes. The constructor opens the decoder once and finds its worker threads by
 * comparing the process's thread list before and after, and the later processor times rest on that
 * list. Both decoding paths lend one unit at a time to the same packet and frame, so calls must
 * not overlap. If opening failed, they decode nothing and return zero or false.
 */
#include "decodealone.h"

#include "decode_api.h"
#include "decodedframe.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace benchkit {

DecodeAlone::DecodeAlone()
{
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    m_ctx = avcodec_alloc_context3(codec);
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    if (codec == nullptr || m_ctx == nullptr || m_packet == nullptr || m_frame == nullptr)
        return;
    UC::configureVideoDecoderContext(m_ctx);
    // libavcodec starts its slice threads while it opens.
    std::vector<pid_t> before = threadIds();
    m_open = avcodec_open2(m_ctx, codec, nullptr) == 0;
    std::sort(before.begin(), before.end());
    for (const pid_t tid : threadIds()) {
        if (!std::binary_search(before.begin(), before.end(), tid))
            m_workers.push_back(tid);
    }
}

DecodeAlone::~DecodeAlone()
{
    // The libavcodec free functions accept null, so a partly failed constructor needs no special
    // case.
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    avcodec_free_context(&m_ctx);
}

double DecodeAlone::workersCpuSeconds() const
{
    double sum = 0.0;
    for (const pid_t tid : m_workers)
        sum += threadCpuSeconds(tid);
    return sum;
}

double DecodeAlone::run(const std::vector<std::vector<uint8_t>> &units, std::size_t begin, std::size_t end,
                        long long &frames)
{
    m_lastCpu = 0.0;
    if (!m_open)
        return 0.0;
    // Thread clocks are running totals, so the run's cost is the difference between two readings.
    const double cpu0 = threadCpuSeconds() + workersCpuSeconds();
    const double t0 = UC::steadySeconds();
    for (std::size_t i = begin; i < end && i < units.size(); ++i) {
        m_packet->data = const_cast<uint8_t *>(units[i].data());
        m_packet->size = int(units[i].size());
        avcodec_send_packet(m_ctx, m_packet);
        // A unit may yield no picture or several; draining them all makes room for the next
        // packet. The decoder is never flushed, so pictures it still holds at the end are not
        // counted.
        while (avcodec_receive_frame(m_ctx, m_frame) == 0) {
            frames++;
            av_frame_unref(m_frame);
        }
    }
    // The packet only borrowed the unit's bytes, so the pointer is dropped before the caller can
    // free them.
    m_packet->data = nullptr;
    m_packet->size = 0;
    const double wall = UC::steadySeconds() - t0;
    m_lastCpu = threadCpuSeconds() + workersCpuSeconds() - cpu0;
    return wall;
}

bool DecodeAlone::decode(const std::vector<uint8_t> &unit, const std::function<void(const AVFrame &)> &each)
{
    if (!m_open)
        return false;
    m_packet->data = const_cast<uint8_t *>(unit.data());
    m_packet->size = int(unit.size());
    // The result is kept until the end, because pictures already waiting are handed out even when
    // this unit is refused.
    const int sent = avcodec_send_packet(m_ctx, m_packet);
    m_packet->data = nullptr;
    m_packet->size = 0;
    while (avcodec_receive_frame(m_ctx, m_frame) == 0) {
        each(*m_frame);
        av_frame_unref(m_frame);
    }
    return sent == 0;
}

namespace {

double seconds(clockid_t clock)
{
    timespec ts{};
    if (::clock_gettime(clock, &ts) != 0)
        return 0.0;
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

} // namespace

double processCpuSeconds() { return seconds(CLOCK_PROCESS_CPUTIME_ID); }

double threadCpuSeconds() { return seconds(CLOCK_THREAD_CPUTIME_ID); }

double threadCpuSeconds(pid_t tid)
{
    // The kernel's clock id for one thread's scheduler time (what pthread_getcpuclockid returns for a
    // pthread_t): the inverted thread id above the per-thread flag (4) and the scheduler clock (2).
    // libavcodec's slice threads have no pthread_t we could ask for, only their kernel ids.
    const auto clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6u);
    // For tid 1000 the id is -1001 * 8 + 6 = -8002.
    return seconds(clock);
}

std::vector<pid_t> threadIds()
{
    std::vector<pid_t> ids;
    DIR *dir = ::opendir("/proc/self/task");
    if (dir == nullptr)
        return ids;
    while (const dirent *entry = ::readdir(dir)) {
        const long id = std::strtol(entry->d_name, nullptr, 10);
        // "." and ".." parse as 0 and are skipped here.
        if (id > 0)
            ids.push_back(pid_t(id));
    }
    ::closedir(dir);
    return ids;
}

} // namespace benchkit

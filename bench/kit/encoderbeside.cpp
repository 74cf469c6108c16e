#include "encoderbeside.h"

#include "videosource.h"

#include <chrono>

namespace benchkit {

EncoderBeside::EncoderBeside(const peer::VideoSourceOptions &options, int fps, const cpu_set_t *cpus)
{
    cpu_set_t where{};
    const bool place = cpus != nullptr;
    if (place)
        where = *cpus;
    m_thread = std::thread([this, options, fps, place, where] {
        // Before the encoder starts its threads: they run where this one does.
        if (place)
            ::sched_setaffinity(0, sizeof where, &where);
        peer::VideoSource source;
        if (!source.open(options))
            return;
        const auto period = std::chrono::nanoseconds(1000000000LL / (fps > 0 ? fps : 60));
        auto next = std::chrono::steady_clock::now();
        while (!m_stop.load()) {
            if (source.nextUnit().empty())
                return;
            m_encoded.fetch_add(1);
            next += period;
            const auto now = std::chrono::steady_clock::now();
            if (next < now)
                next = now; // behind (a loaded machine): on from now, never faster than the rate
            std::this_thread::sleep_until(next);
        }
    });
}

EncoderBeside::~EncoderBeside()
{
    m_stop.store(true);
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace benchkit

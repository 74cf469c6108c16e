// The test cloud's encoder at work beside a measurement. A session runs beside the cloud's encoder, which encodes
// the moving picture with several threads at the session's rate; a reference measured after the session, once the
// cloud has ended, runs on a machine that much quieter (its caches and memory bus its own). This encodes the same
// picture with the cloud's settings, paced at the same rate, on threads of its own (on the cloud's processors when
// they are given), and throws the units away, so that a reference can be measured under the session's conditions.
#pragma once

#include <sched.h>

#include <atomic>
#include <thread>

namespace peer {
struct VideoSourceOptions;
}

namespace benchkit {

class EncoderBeside
{
public:
    // Starts encoding at once; cpus (optional) is where its threads run.
    EncoderBeside(const peer::VideoSourceOptions &options, int fps, const cpu_set_t *cpus = nullptr);
    ~EncoderBeside();
    EncoderBeside(const EncoderBeside &) = delete;
    EncoderBeside &operator=(const EncoderBeside &) = delete;

    // Pictures encoded so far; 0 while the encoder did not open.
    long encoded() const { return m_encoded.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_encoded{0};
    std::thread m_thread;
};

} // namespace benchkit

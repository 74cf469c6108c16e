/*
 * Takes from the calling thread the two things that let it ask for real-time scheduling, the
 * RLIMIT_RTPRIO limit and CAP_SYS_NICE, and returns a sentence on how that went.
 */
#include "userscheduling.h"

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace benchkit {

std::string scheduleAsAUser()
{
    const rlimit none{0, 0};
    const bool limited = ::setrlimit(RLIMIT_RTPRIO, &none) == 0;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return "the real-time privilege could not be read";
    // The sets are arrays of 32-bit words: CAP_SYS_NICE is 23, so bit 23 of word 0.
    const int word = CAP_SYS_NICE / 32;
    const uint32_t bit = 1u << (CAP_SYS_NICE % 32);
    const bool had = (data[word].effective & bit) != 0;
    data[word].effective &= ~bit;
    // Left in the permitted set, the capability could be made effective again.
    data[word].permitted &= ~bit;
    data[word].inheritable &= ~bit;
    if (::syscall(SYS_capset, &header, data) != 0)
        return "THE REAL-TIME PRIVILEGE COULD NOT BE DROPPED: the engine's stream threads may run real-time";
    if (!limited)
        return "THE REAL-TIME PRIORITY LIMIT COULD NOT BE SET TO 0: the engine's stream threads may run real-time";
    return had ? "as a user's: the engine's real-time requests refused (the bench's privilege to grant them dropped)"
               : "as a user's: the engine's real-time requests refused";
}

} // namespace benchkit

#pragma once
// The process's descriptor limit. Services that hold a descriptor per client (the local proxy, the UDP
// gateway) raise the soft RLIMIT_NOFILE to the hard limit when they start (again is harmless), and size
// their reserves from the limit in force: the descriptors at the top of the limit are kept for the tunnel's own
// connections, and a client of another program never takes one.

#include <dirent.h>
#include <sys/resource.h>

#include <climits>

inline int raise_descriptor_limit()
{
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return 1024;
    if (rl.rlim_cur < rl.rlim_max) {
        rlimit want = rl;
        want.rlim_cur = rl.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &want) == 0)
            rl = want;
    }
    return rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > static_cast<rlim_t>(INT_MAX) ? INT_MAX
                                                                                     : static_cast<int>(rl.rlim_cur);
}

// The soft limit in force now, without raising it.
inline int current_descriptor_limit()
{
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return 1024;
    return rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > static_cast<rlim_t>(INT_MAX) ? INT_MAX
                                                                                     : static_cast<int>(rl.rlim_cur);
}

// The descriptors open in this process now (the entries of /proc/self/fd, less the one reading it); -1 when
// they cannot be counted.
inline int open_descriptor_count()
{
    DIR *d = ::opendir("/proc/self/fd");
    if (!d)
        return -1;
    int n = 0;
    while (const dirent *e = ::readdir(d)) {
        if (e->d_name[0] != '.')
            n++;
    }
    ::closedir(d);
    return n > 0 ? n - 1 : 0;
}

// What one bridged TCP connection of the tunnel holds: the tunnel's end of its link to the local proxy, the
// proxy's end of it, and the proxy's socket to the destination.
constexpr int kDescriptorsPerBridgedFlow = 3;
// What the tunnel's UDP holds at most: its link to the UDP gateway (both ends) and one socket of the gateway
// for each of the gateway client's connections (256 at most).
constexpr int kTunnelUdpDescriptors = 2 + 256;
// Bridged connections the tunnel admits however few descriptors there are.
constexpr int kMinBridgedFlows = 16;

// The descriptors no bridged connection may take: the session's channels, the platform link, the web
// service's connections, the windows and the pages keep working, whatever the cloud computer opens. An
// eighth of the limit, at least 96.
inline int session_descriptor_reserve(int limit)
{
    return limit / 8 > 96 ? limit / 8 : 96;
}

// The bridged connections that fit beside everything else: the limit, less what the rest of the process
// holds now (otherInUse), the tunnel's UDP at its most and the session's reserve, shared at
// kDescriptorsPerBridgedFlow each; never more than cap, never fewer than kMinBridgedFlows.
inline int bridged_flow_capacity(int limit, int otherInUse, int cap)
{
    const long long room = static_cast<long long>(limit) - otherInUse - kTunnelUdpDescriptors -
                           session_descriptor_reserve(limit);
    const long long flows = room > 0 ? room / kDescriptorsPerBridgedFlow : 0;
    if (flows >= cap)
        return cap;
    return flows > kMinBridgedFlows ? static_cast<int>(flows) : (cap < kMinBridgedFlows ? cap : kMinBridgedFlows);
}

// The descriptors kept for the tunnel under a limit: a quarter of it, at least 64.
inline int tunnel_descriptor_reserve(int limit)
{
    return limit / 4 > 64 ? limit / 4 : 64;
}

// Whether fd, just made (the lowest free number: every number below it is in use), leaves the tunnel's
// reserve intact.
inline bool leaves_descriptor_reserve(int fd, int limit, int reserve)
{
    return fd < limit - reserve;
}

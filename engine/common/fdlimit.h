#pragma once
// The process's descriptor limit. Services that hold a descriptor per client (the local proxy, the UDP
// gateway) raise the soft RLIMIT_NOFILE to the hard limit when they start (again is harmless), and size
// their reserves from the limit in force: the descriptors at the top of the limit are kept for the tunnel's own
// connections, and a client of another program never takes one.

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

#pragma once
// The process's descriptor limit. Services that hold a descriptor per client (the local proxy, the UDP
// gateway) raise the soft RLIMIT_NOFILE to the hard limit when they start (again is harmless), and size
// their reserves from the limit in force.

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

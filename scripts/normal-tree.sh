# Sourced by scripts/run, scripts/test and scripts/screens: configures the normal tree build/ with one set of
# flags, so that a run followed by the tests (or the reverse) compiles every source once.
#   configure_normal_tree [DIR]   (default: build)
# RelWithDebInfo, warnings as errors, line tables only as debug information (QV_DEBUG_LINES: backtraces keep
# file and line), no benchmarks (configure with -DQV_BENCH=ON for them), no precompiled headers (a
# precompiled header records the folder it was built in, so a fresh clone would compile every source that
# uses one again, ccache or not).
configure_normal_tree() {
  cmake -S . -B "${1:-build}" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON -DQV_DEBUG_LINES=ON \
        -DQV_BENCH=OFF -DQV_PCH=OFF >/dev/null
}

# What scripts/run needs of the normal tree: the client, its web-view module and the local test cloud.
QV_RUN_TARGETS=(qvclient qvwebviews cloudsim)

#pragma once
// Skipping a test whose environment lacks something (a browser engine, a display): fine on a developer's
// machine, where the line says why; in CI (CI set to anything but "", "0" or "false") the environment is made
// to have it, so a skip there would hide a broken environment or a broken client and counts as a failure.

#include <QByteArray>
#include <QtGlobal>

#include <gtest/gtest.h>

namespace qvtest {

inline bool runningInCi()
{
    const QByteArray value = qgetenv("CI").trimmed().toLower();
    return !value.isEmpty() && value != "0" && value != "false";
}

} // namespace qvtest

// Skips the test with `why`, or fails it when running in CI.
#define QV_SKIP_UNLESS_CI(why)                                                                                         \
    do {                                                                                                               \
        if (qvtest::runningInCi())                                                                                     \
            FAIL() << why << " (a skip in CI is a failure)";                                                           \
        GTEST_SKIP() << why;                                                                                           \
    } while (0)

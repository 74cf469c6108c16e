// The page tests' runner, drawing on a private Xvfb of the process's own (the tests ask the X server what
// it shows), or offscreen when only listing the tests.
#include <cstdio>

#include "support/private_xvfb.h"

#define main runPageTests
#include "support/ui/page_test_main.cpp"
#undef main

int main(int argc, char **argv)
{
    const bool listing = qvtest::listingOnly(argc, argv);
    if (!qvtest::usePrivateXvfb(listing) && !listing) {
        std::fprintf(stderr, "no private X server could be started\n");
        return 2;
    }
    const int result = runPageTests(argc, argv);
    qvtest::stopPrivateXvfb();
    return result;
}

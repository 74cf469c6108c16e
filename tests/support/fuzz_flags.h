// libFuzzer flags that suit one fuzzer better than libFuzzer's defaults. Its LLVMFuzzerInitialize calls
// preferFuzzerFlags, and libFuzzer then reads the flags as if they had been typed; a flag the command line
// sets itself (by its name) is left as the caller chose it.
#pragma once

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace QvFuzz {

// flags: "-name=value" texts that live as long as the process (string literals).
inline void preferFuzzerFlags(int *argc, char ***argv, std::initializer_list<const char *> flags)
{
    static std::vector<char *> args;
    args.assign(*argv, *argv + *argc);
    for (const char *flag : flags) {
        const char *equals = std::strchr(flag, '=');
        const std::size_t nameLength = equals ? std::size_t(equals - flag) + 1 : std::strlen(flag);
        bool given = false;
        for (int i = 1; i < *argc && !given; ++i)
            given = std::strncmp((*argv)[i], flag, nameLength) == 0;
        if (!given)
            args.insert(args.begin() + 1, const_cast<char *>(flag));
    }
    *argc = int(args.size());
    args.push_back(nullptr);
    *argv = args.data();
}

} // namespace QvFuzz

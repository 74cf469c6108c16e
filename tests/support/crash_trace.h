#pragma once
// A test program that crashes says where: on a fatal signal the stack of the thread that took it goes to standard
// error, and the process then ends by that signal as it would have (ctest reports it as before). A crash that
// comes once in many runs on a loaded machine leaves its stack in the run's log, where a rerun may never meet it
// again. The addresses of the program's own code are offsets into it (addr2line -e <program> -f -C <offset> names
// them for a build of the same commit). Under the address sanitizer its own report stands instead.
#include <csignal>
#include <execinfo.h>
#include <unistd.h>

namespace qvtest {

namespace crashtrace {

inline void onFatalSignal(int signal)
{
    static const char head[] = "\ntest program: fatal signal; the stack of the thread that took it:\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, head, sizeof head - 1);
    void *frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
    // The handler was reset on entry (SA_RESETHAND): the signal now ends the process.
    ::raise(signal);
}

} // namespace crashtrace

inline void installCrashTrace()
{
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The first backtrace() loads the unwinder, which a handler must not have to do.
    void *warm[1];
    ::backtrace(warm, 1);
    // A stack of its own, so that a stack overflow is reported too.
    static char alternate[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternate;
    stack.ss_size = sizeof alternate;
    ::sigaltstack(&stack, nullptr);
    struct sigaction action{};
    action.sa_handler = crashtrace::onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        ::sigaction(signal, &action, nullptr);
#endif
}

} // namespace qvtest

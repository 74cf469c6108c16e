// For fuzzers whose every input builds what it tests afresh and frees it again (the stack's IP and TCP
// input, the framing decoder, a gateway client, a stream channel), or frees within the input what it made
// for it (the platform-packet dispatcher, whose world lives on; the video decoder, whose decoders do): ASan's
// quarantine at 16 MB instead of 256 MB.
//
// One input of these targets frees a few hundred kilobytes at most, so a 16 MB quarantine still keeps
// every freed block poisoned for the rest of its input and for many inputs after it, as the default does.
// The default made each run allocate on memory never touched before until a quarter of a gigabyte had
// been freed: first-touch page faults were the largest single cost of a run (fuzz_tcp_input: 4,000 runs
// took 12.1 s of CPU with it and 6.6 s with 16 MB; the platform-packet dispatcher, whose runs write the
// user defaults, 8.2 s and 5.0 s for 3,000 runs). An ASAN_OPTIONS of the caller still overrides this.
extern "C" const char *__asan_default_options()
{
    return "quarantine_size_mb=16";
}

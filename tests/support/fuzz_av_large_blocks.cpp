// For fuzzers that run libavcodec: its large blocks (over 128 KiB) are kept and handed out again instead
// of going back to the system with every free.
//
// Under AddressSanitizer every block over 128 KiB is a fresh mapping of its own, unmapped again when it is
// freed, so each of its pages costs a page fault on first touch (tens of microseconds each on a virtual
// machine). libavcodec makes such blocks for every picture parameter set it reads (174 KiB, zeroed) and
// for every decoder it opens (the decoder's 750 KiB state, its tables, its picture pools): the video
// fuzzer spent most of its time in those faults and in zeroing new pages, whatever the input did.
//
// Here the allocation calls libavcodec makes into libavutil (av_malloc, av_mallocz, av_malloc_array,
// av_calloc, av_buffer_alloc, av_buffer_allocz, av_free, av_freep) are answered first by this file. A
// large block is made in a size class (its size rounded up to 4 KiB), and the rounding beyond the size
// asked for is poisoned, so an overrun is still reported. A large block that is freed is poisoned whole
// (any access to it is reported as a use after poison, as a use after free would be) and waits in a queue
// for its class; it is handed out again, zeroed where zeroed memory was asked for, only after kReuseDelay
// more blocks of that class have been freed, so a late access to it is still caught for as long as it
// waits. The queues hold at most kPoolBytes; the blocks that waited longest are really freed to make room.
// A second free of a waiting block is reported and aborts. Small blocks go to libavutil unchanged.
#include <sanitizer/allocator_interface.h>
#include <sanitizer/asan_interface.h>

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/mem.h>
}

namespace {

constexpr std::size_t kLargeBytes = std::size_t(128) << 10;
constexpr std::size_t kReuseDelay = 8;
constexpr std::size_t kPoolBytes = std::size_t(96) << 20;
// Every block av_malloc hands out has at least this alignment; a block with less (from av_realloc) is
// never kept, as it could not stand in for an av_malloc block.
constexpr std::uintptr_t kAlignment = 64;

template <typename F>
F real(const char *name)
{
    void *sym = dlsym(RTLD_NEXT, name);
    if (sym == nullptr) {
        std::fprintf(stderr, "fuzz_av_large_blocks: no %s in libavutil\n", name);
        std::abort();
    }
    return reinterpret_cast<F>(sym);
}

struct Pool
{
    std::mutex lock;
    uint64_t freed = 0;                                          // frees so far: a block's age
    std::map<std::size_t, std::deque<uint64_t>> waiting;         // class -> ages, oldest first
    std::map<uint64_t, std::pair<void *, std::size_t>> byAge;    // age -> block and class
    std::set<void *> members;
    std::size_t bytes = 0;
};

Pool &pool()
{
    static Pool *p = new Pool; // never destroyed: libavcodec may free blocks during exit
    return *p;
}

using MallocFn = void *(*)(std::size_t);
using FreeFn = void (*)(void *);

void realFree(void *p)
{
    static const FreeFn fn = real<FreeFn>("av_free");
    fn(p);
}

std::size_t sizeClass(std::size_t size)
{
    constexpr std::size_t kStep = 4096;
    return (size + kStep - 1) / kStep * kStep;
}

// A block for a large request: a kept one of its class, else a new one; the rounding is poisoned.
void *largeBlock(std::size_t size)
{
    const std::size_t cls = sizeClass(size);
    void *block = nullptr;
    {
        Pool &p = pool();
        std::lock_guard lock(p.lock);
        auto it = p.waiting.find(cls);
        if (it != p.waiting.end() && it->second.size() > kReuseDelay) {
            const uint64_t age = it->second.front();
            it->second.pop_front();
            block = p.byAge[age].first;
            p.byAge.erase(age);
            p.members.erase(block);
            p.bytes -= cls;
        }
    }
    if (block == nullptr) {
        static const MallocFn fn = real<MallocFn>("av_malloc");
        block = fn(cls);
        if (block == nullptr)
            return nullptr;
    }
    ASAN_UNPOISON_MEMORY_REGION(block, size);
    ASAN_POISON_MEMORY_REGION(static_cast<char *>(block) + size, cls - size);
    return block;
}

// Frees a block: a large one waits in the pool (the longest waiting ones make room), others go to libavutil.
void release(void *block)
{
    if (block == nullptr)
        return;
    const std::size_t cls =
        __sanitizer_get_ownership(block) != 0 ? sizeClass(__sanitizer_get_allocated_size(block)) : 0;
    if (cls <= kLargeBytes || cls > kPoolBytes / 4 || reinterpret_cast<std::uintptr_t>(block) % kAlignment != 0 ||
        __sanitizer_get_allocated_size(block) != cls) {
        realFree(block);
        return;
    }
    std::vector<void *> evicted;
    {
        Pool &p = pool();
        std::lock_guard lock(p.lock);
        if (!p.members.insert(block).second) {
            std::fprintf(stderr, "==fuzz_av_large_blocks: attempting double-free of %p (%zu bytes)\n", block, cls);
            std::abort();
        }
        ASAN_POISON_MEMORY_REGION(block, cls);
        const uint64_t age = ++p.freed;
        p.waiting[cls].push_back(age);
        p.byAge[age] = {block, cls};
        p.bytes += cls;
        while (p.bytes > kPoolBytes) {
            const auto oldest = p.byAge.begin();
            const auto [old, oldCls] = oldest->second;
            auto &queue = p.waiting[oldCls];
            queue.pop_front(); // the oldest of all is the oldest of its class
            if (queue.empty())
                p.waiting.erase(oldCls);
            p.byAge.erase(oldest);
            p.members.erase(old);
            p.bytes -= oldCls;
            ASAN_UNPOISON_MEMORY_REGION(old, oldCls);
            evicted.push_back(old);
        }
    }
    for (void *old : evicted)
        realFree(old);
}

void freeBufferData(void *, uint8_t *data)
{
    av_free(data);
}

} // namespace

extern "C" {

void *av_malloc(std::size_t size)
{
    static const MallocFn fn = real<MallocFn>("av_malloc");
    return size > kLargeBytes ? largeBlock(size) : fn(size);
}

void *av_mallocz(std::size_t size)
{
    static const MallocFn fn = real<MallocFn>("av_mallocz");
    if (size <= kLargeBytes)
        return fn(size);
    void *block = largeBlock(size);
    if (block != nullptr)
        std::memset(block, 0, size);
    return block;
}

void *av_malloc_array(std::size_t nmemb, std::size_t size)
{
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(nmemb, size, &bytes))
        return nullptr;
    return av_malloc(bytes);
}

void *av_calloc(std::size_t nmemb, std::size_t size)
{
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(nmemb, size, &bytes))
        return nullptr;
    return av_mallocz(bytes);
}

void av_free(void *ptr)
{
    release(ptr);
}

void av_freep(void *arg)
{
    void *ptr = nullptr;
    std::memcpy(&ptr, arg, sizeof ptr);
    std::memset(arg, 0, sizeof ptr);
    av_free(ptr);
}

AVBufferRef *av_buffer_alloc(std::size_t size)
{
    using Fn = AVBufferRef *(*)(std::size_t);
    static const Fn fn = real<Fn>("av_buffer_alloc");
    if (size <= kLargeBytes)
        return fn(size);
    auto *data = static_cast<uint8_t *>(av_malloc(size));
    if (data == nullptr)
        return nullptr;
    AVBufferRef *ref = av_buffer_create(data, size, freeBufferData, nullptr, 0);
    if (ref == nullptr)
        av_free(data);
    return ref;
}

AVBufferRef *av_buffer_allocz(std::size_t size)
{
    using Fn = AVBufferRef *(*)(std::size_t);
    static const Fn fn = real<Fn>("av_buffer_allocz");
    if (size <= kLargeBytes)
        return fn(size);
    AVBufferRef *ref = av_buffer_alloc(size);
    if (ref != nullptr)
        std::memset(ref->data, 0, size);
    return ref;
}

} // extern "C"

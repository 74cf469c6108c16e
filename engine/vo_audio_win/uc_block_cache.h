#pragma once
// Block cache: a fixed-size ring of length-prefixed blocks ({u32 length, bytes}, both wrapping
// byte-wise at the ring's end) with a lock of its own. The audio receive thread appends AAC
// frames, the decode thread takes them out. When a new block does not fit, every older block is
// dropped: stale audio is worth less than the newest frame.
//
// Threads: every operation may be called from any thread; each takes the cache's lock for its
// whole duration.

#include <cstdint>
#include <mutex>
#include <vector>

inline constexpr uint32_t LEN_BLOCK_SIZE = 4; // size of a block's length field

struct uc_block_cache
{
    std::recursive_mutex lock;
    uint32_t flags = 0; // bit 0: destroyed
    std::vector<uint8_t> buffer;
    uint32_t m_uSizeBufCache = 0;
    uint32_t m_uLenData = 0;  // every block's data plus its length field
    uint32_t m_uPosStart = 0; // ring offset of the oldest block's length field
};

// None for size 0.
uc_block_cache *uc_block_create(unsigned size);
void uc_block_destroy(uc_block_cache *cache);
void uc_block_reset(uc_block_cache *cache);
// 0, or -1 without a cache or data, or when len + 4 exceeds the ring (such a block can never be
// stored; nothing is dropped for it).
int uc_block_pushback(uc_block_cache *cache, const void *data, uint32_t len);
uint32_t uc_block_getalldata_length(uc_block_cache *cache);
// Length of the oldest block, 0 when empty.
uint32_t uc_block_get1stblock_size(uc_block_cache *cache);
// Number of blocks held (0 without a cache).
uint32_t uc_block_get_count(uc_block_cache *cache);
// Copies the oldest block to dst and removes it; 0 and nothing removed when the cache is empty,
// the block's length is 0 or it exceeds cap.
uint32_t uc_block_pop1stblock(uc_block_cache *cache, void *dst, uint32_t cap);

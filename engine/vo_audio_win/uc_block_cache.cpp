/*
 * Keeps blocks back to back in one circular byte buffer, each behind a four-byte little-endian
 * length, and hands them out oldest first. Operations on a live cache take its lock and check
 * their arguments; the helpers in the unnamed namespace expect the lock to be held and only do
 * offset arithmetic. The state is two numbers, the offset of the oldest length field and the bytes
 * in use, so the next write position is their sum modulo the ring size. Emptying the cache zeroes
 * both and leaves the bytes as they are.
 */
#include "uc_block_cache.h"

#include "misc.h"

#include <cstring>

namespace {

void _uc_block_safe_enter(uc_block_cache *c) { c->lock.lock(); }
void _uc_block_safe_exit(uc_block_cache *c) { c->lock.unlock(); }

// Copies n bytes into the ring at pos, wrapping at the end.
void ringWrite(uc_block_cache *c, uint32_t pos, const uint8_t *src, uint32_t n)
{
    const uint32_t size = c->m_uSizeBufCache;
    pos %= size;
    // The part that fits before the ring's end; the rest goes to offset 0. With size 10, pos 8 and
    // n 5, two bytes land at 8 and three at 0. Callers keep n within size, or the second copy
    // would overrun.
    const uint32_t first = n < size - pos ? n : size - pos;
    std::memcpy(c->buffer.data() + pos, src, first);
    if (n > first)
        std::memcpy(c->buffer.data(), src + first, n - first);
}

void ringRead(const uc_block_cache *c, uint32_t pos, uint8_t *dst, uint32_t n)
{
    const uint32_t size = c->m_uSizeBufCache;
    pos %= size;
    const uint32_t first = n < size - pos ? n : size - pos;
    std::memcpy(dst, c->buffer.data() + pos, first);
    if (n > first)
        std::memcpy(dst + first, c->buffer.data(), n - first);
}

// Writes the length just behind the data in use without advancing m_uLenData. Going through
// ringWrite lets the field itself straddle the ring's end.
void _uc_block_push_int32(uc_block_cache *c, uint32_t value)
{
    uint8_t bytes[LEN_BLOCK_SIZE];
    for (uint32_t i = 0; i < LEN_BLOCK_SIZE; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    ringWrite(c, c->m_uPosStart + c->m_uLenData, bytes, LEN_BLOCK_SIZE);
}

void _uc_block_push_newblock(uc_block_cache *c, const uint8_t *data, uint32_t len)
{
    _uc_block_push_int32(c, len);
    ringWrite(c, (c->m_uPosStart + c->m_uLenData) % c->m_uSizeBufCache + LEN_BLOCK_SIZE, data, len);
    // Grows only after both writes, since each works out its position from the old value. The
    // caller has already made sure the block fits.
    c->m_uLenData += len + LEN_BLOCK_SIZE;
}

// The length field at ring offset pos.
uint32_t lengthAt(const uc_block_cache *c, uint32_t pos)
{
    uint8_t bytes[LEN_BLOCK_SIZE];
    ringRead(c, pos, bytes, LEN_BLOCK_SIZE);
    uint32_t value = 0;
    for (uint32_t i = 0; i < LEN_BLOCK_SIZE; ++i)
        value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    return value;
}

uint32_t _uc_block_get_int32(const uc_block_cache *c) { return lengthAt(c, c->m_uPosStart); }

uint32_t _uc_block_get_1stblock_size(const uc_block_cache *c)
{
    if (c->m_uLenData < LEN_BLOCK_SIZE)
        return 0;
    return _uc_block_get_int32(c);
}

void _uc_block_pop_1stblock(uc_block_cache *c, uint8_t *dst, uint32_t len)
{
    ringRead(c, c->m_uPosStart + LEN_BLOCK_SIZE, dst, len);
    c->m_uLenData -= len + LEN_BLOCK_SIZE;
    // Tests the length already reduced above: an emptied ring starts over at offset 0. Otherwise
    // the start moves past field and data, so size 100, start 90 and len 20 give 114 % 100 = 14.
    c->m_uPosStart = c->m_uLenData == 0 ? 0 : (c->m_uPosStart + LEN_BLOCK_SIZE + len) % c->m_uSizeBufCache;
}

} // namespace

uc_block_cache *uc_block_create(unsigned size)
{
    if (size == 0)
        return nullptr;
    auto *c = new uc_block_cache;
    c->buffer.assign(size, 0);
    c->m_uSizeBufCache = size;
    return c;
}

void uc_block_destroy(uc_block_cache *cache)
{
    if (cache == nullptr)
        return;
    cache->flags |= 1u;
    delete cache;
}

void uc_block_reset(uc_block_cache *cache)
{
    if (cache == nullptr)
        return;
    _uc_block_safe_enter(cache);
    cache->m_uLenData = 0;
    cache->m_uPosStart = 0;
    _uc_block_safe_exit(cache);
}

int uc_block_pushback(uc_block_cache *cache, const void *data, uint32_t len)
{
    if (cache == nullptr || (data == nullptr && len > 0))
        return -1;
    std::lock_guard guard(cache->lock);
    // 64 bits wide, because a len close to the 32-bit limit would wrap to a small sum and pass the
    // size check.
    const uint64_t need = static_cast<uint64_t>(len) + LEN_BLOCK_SIZE;
    if (need > cache->m_uSizeBufCache)
        return -1;
    // A block that fills the ring exactly still fits: with size 100 and 76 bytes held, need 24 is
    // stored, need 25 empties the ring first.
    if (cache->m_uLenData + need > cache->m_uSizeBufCache) {
        writeToLog("m_uLenData:(%u) + uLenBufNeedSave:(%d) > pUCBC->m_uSizeBufCache:(%d)\n",
                   cache->m_uLenData, static_cast<int>(need), static_cast<int>(cache->m_uSizeBufCache));
        cache->m_uLenData = 0;
        cache->m_uPosStart = 0;
    }
    _uc_block_push_newblock(cache, static_cast<const uint8_t *>(data), len);
    return 0;
}

uint32_t uc_block_getalldata_length(uc_block_cache *cache)
{
    if (cache == nullptr)
        return 0;
    std::lock_guard guard(cache->lock);
    return cache->m_uLenData;
}

uint32_t uc_block_get1stblock_size(uc_block_cache *cache)
{
    if (cache == nullptr)
        return 0;
    std::lock_guard guard(cache->lock);
    return _uc_block_get_1stblock_size(cache);
}

uint32_t uc_block_get_count(uc_block_cache *cache)
{
    if (cache == nullptr)
        return 0;
    std::lock_guard guard(cache->lock);
    // Walk the length fields from the oldest block on.
    uint32_t count = 0;
    uint64_t offset = 0;
    // offset counts from the oldest block, not from the buffer's start. Blocks of 10 and 20 bytes
    // give offsets 0, 14 and 38, where 38 equals m_uLenData and ends the walk with a count of 2.
    while (offset + LEN_BLOCK_SIZE <= cache->m_uLenData) {
        offset += LEN_BLOCK_SIZE + static_cast<uint64_t>(
                                       lengthAt(cache, static_cast<uint32_t>((cache->m_uPosStart + offset) % cache->m_uSizeBufCache)));
        ++count;
    }
    return count;
}

uint32_t uc_block_pop1stblock(uc_block_cache *cache, void *dst, uint32_t cap)
{
    if (cache == nullptr || dst == nullptr)
        return 0;
    std::lock_guard guard(cache->lock);
    const uint32_t len = _uc_block_get_1stblock_size(cache);
    // The last test keeps the subtraction in the pop from going below zero should a length field
    // claim more than the ring holds.
    if (len == 0 || len > cap || len + LEN_BLOCK_SIZE > cache->m_uLenData)
        return 0;
    _uc_block_pop_1stblock(cache, static_cast<uint8_t *>(dst), len);
    return len;
}

#include "Platform/ProcessMemory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>

// Large blocks get mappings of their own and go back to the system when freed, also after a larger block was
// freed first (from then on the allocator's default would keep blocks up to that size in its arenas).
TEST(ProcessMemory, LargeBlocksGoBackToTheSystemAsTheyAreFreed)
{
    ProcessMemory::mapLargeBlocksApart();
    const std::size_t smallest = ProcessMemory::kOwnMappingBytes;
    for (const std::size_t size : {std::size_t(8) << 20, std::size_t(2) << 20, smallest}) {
        SCOPED_TRACE(size);
        const std::size_t before = mallinfo2().hblkhd;
        void *block = std::malloc(size);
        ASSERT_NE(block, nullptr);
        std::memset(block, 1, size);
        EXPECT_GE(mallinfo2().hblkhd, before + size);
        std::free(block);
        EXPECT_EQ(mallinfo2().hblkhd, before);
    }
}
#endif

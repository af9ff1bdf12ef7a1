#include "core/memory/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

TEST(MemoryManager, AllocatesAlignedReallocatesAndFrees)
{
    auto* block = static_cast<char*>(VISTREL_MALLOC_ALIGNED(MemLabelIdentifier::Default, 0, 4));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    block[0] = 'x';
    block = static_cast<char*>(VISTREL_REALLOC(MemLabelIdentifier::String, block, 64));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[0], 'x');
    VISTREL_FREE(MemLabelIdentifier::String, block);
}

TEST(MemoryManager, LabelNames)
{
    EXPECT_STREQ(GetMemLabelName(MemLabelIdentifier::TempAlloc), "TempAlloc");
    EXPECT_STREQ(GetMemLabelName(MemLabelIdentifier::PhysicalGPUMemory), "PhysicalGPUMemory");
    EXPECT_STREQ(GetMemLabelName(MemLabelId{300}), "Custom");
}

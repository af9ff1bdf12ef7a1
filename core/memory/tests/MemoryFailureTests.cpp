/*
 * Asks the memory manager for sizes it cannot serve and checks the two ways it may answer. With
 * ReturnNullIfOutOfMemory the caller gets null and keeps any old block, without it a report is
 * printed and the process stops. The stopping cases run in a child process whose standard error is
 * matched, so console output must be routed there first. The overrun test runs only with
 * AddressSanitizer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/memory/MemoryManager.h"
#include "core/memory/SanitizerSupport.h"
#include "core/memory/tests/MemoryTestSupport.h"
#include "core/threads/ThreadSanitizerSupport.h"

#if defined(__SANITIZE_ADDRESS__)
// Impossible requests must reach the memory manager's out-of-memory path as a
// null result instead of stopping in the sanitizer's allocator.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif

namespace
{
using L = MemLabelIdentifier;

// 2^62 leaves space for the added header room, so it passes the overflow check and fails for lack
// of memory. The size 100 bytes below the limit is already stopped by that check.
constexpr size_t kImpossibleSize = size_t{1} << 62;
constexpr size_t kOverflowingSize = SIZE_MAX - 100;

using MemoryFailures = ActiveMemoryManagerTest;
using MemoryFailuresDeathTest = ActiveMemoryManagerTest;

TEST_F(MemoryFailures, SilentNullWhenAskedFor)
{
    ConsoleCapture console;
    void* block = MemAllocate(kImpossibleSize, 16, L::Default, AllocateOptions::ReturnNullIfOutOfMemory, __FILE__, __LINE__);
    const std::string output = console.Text();
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(output.find("Could not allocate"), std::string::npos) << output;
    EXPECT_EQ(output.find("Overflow"), std::string::npos) << output;
}

TEST_F(MemoryFailures, FailedReallocateWithSilentNullKeepsTheOldBlock)
{
    auto* block = static_cast<char*>(VISTREL_MALLOC(L::Default, 16));
    block[0] = 'k';
    // Null here does not mean the old block is gone. It still belongs to the caller, who has to
    // free it.
    EXPECT_EQ(MemReallocate(block, kImpossibleSize, 16, L::Default, AllocateOptions::ReturnNullIfOutOfMemory, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(block[0], 'k');
    VISTREL_FREE(L::Default, block);
}

TEST_F(MemoryFailures, SizeOverflowWithSilentNullIsAWarning)
{
    ConsoleCapture console;
    void* block = MemAllocate(kOverflowingSize, 16, L::Default, AllocateOptions::ReturnNullIfOutOfMemory, __FILE__, __LINE__);
    // Each factor fits, but their product passes the address limit.
    void* zeroed = MemAllocateZeroed(SIZE_MAX / 2, 4, 16, L::Default, AllocateOptions::ReturnNullIfOutOfMemory, __FILE__, __LINE__);
    const std::string errors = console.Text();
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(zeroed, nullptr);
    // The option silences a lack of memory, not an overflow, which is still printed.
    EXPECT_NE(errors.find("Overflow in memory allocator."), std::string::npos);
}

TEST_F(MemoryFailuresDeathTest, OutOfMemoryReportListsEveryAllocatorAndStops)
{
    // The routing is part of the tested expression, so it happens in the child only and needs no
    // reset. The printed size is 2^62.
    EXPECT_DEATH((RouteConsoleToStandardError(), MemAllocate(kImpossibleSize, 16, L::Shader, AllocateOptions::None, "Renderer.cpp", 42)),
                 "Could not allocate memory: System out of memory!\nTrying to allocate: 4611686018427387904B with 16 alignment\\. "
                 "MemoryLabel: Shader\nAllocation happened at: Line:42 in Renderer\\.cpp\nMemory overview\n\n"
                 "\\[ ALLOC_TEMP_TLS \\] used: [0-9]+B \\| peak: [0-9]+B \\| reserved: [0-9]+B \n"
                 "\\[ ALLOC_DEFAULT \\] used: .*\\[ ALLOC_GFX \\] used: .*\\[ IOS new_delete \\] used: ");
}

TEST_F(MemoryFailuresDeathTest, SizeOverflowStops)
{
    RouteConsoleToStandardError();
    EXPECT_DEATH(MemAllocate(kOverflowingSize, 16, L::Default, AllocateOptions::None, __FILE__, __LINE__), "Overflow in memory allocator\\.");
    // Address 16 is no block. The call works only because the size is checked before the pointer
    // is used.
    EXPECT_DEATH(MemReallocate(reinterpret_cast<void*>(16), kOverflowingSize, 16, L::Default, AllocateOptions::None, __FILE__, __LINE__),
                 "Overflow in memory allocator\\.");
    // The routing was set in this process and would otherwise carry over into later tests.
    SetConsolePrintHook(nullptr);
}

void WriteOnePastTheEnd(MemLabelId label)
{
    auto* bytes = static_cast<volatile char*>(MemAllocate(24, 16, label, AllocateOptions::None, __FILE__, __LINE__));
    // The first byte after the 24 requested.
    bytes[24] = 1;
}

TEST_F(MemoryFailuresDeathTest, SanitizerSeesOverrunsOfEngineBlocks)
{
    if (!kAddressSanitizerBuild)
        GTEST_SKIP() << "only the AddressSanitizer build checks block bounds";
    for (MemLabelId label : {L::Default, L::Texture, L::NewDelete, L::TempAlloc, L::TempJob4Frame, L::TempJobAsync})
        EXPECT_DEATH(WriteOnePastTheEnd(label), "AddressSanitizer") << GetMemLabelName(label);
}

TEST_F(MemoryFailuresDeathTest, GlobalNewStopsWhenOutOfMemory)
{
    // Sanitizer builds accept any output, the others must print the engine's own message.
    EXPECT_DEATH(
        {
            RouteConsoleToStandardError();
            void* block = operator new(kImpossibleSize);
            operator delete(block);
        },
        kAddressSanitizerBuild || kThreadSanitizerBuild ? "" : "Could not allocate memory: System out of memory!");
}
}

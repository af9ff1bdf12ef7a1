/*
 * Checks how boot config values, the command line and the amount of physical memory change the
 * allocators a manager is set up with. Each fixture puts its setting in place in ConfigureStartup,
 * which has to take effect before the manager is initialized. The tests then compare the text
 * printed during set-up, kept in m_SetupOutput, with what the labels really resolve to.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/memory/MemoryManager.h"
#include "core/memory/MemorySetup.h"
#include "core/memory/StackAllocator.h"
#include "core/memory/TLSAllocator.h"
#include "core/memory/ThreadsafeLinearAllocator.h"
#include "core/memory/tests/MemoryTestSupport.h"

namespace
{
using L = MemLabelIdentifier;

// A block size of zero turns off the frame-based job allocators but leaves the background one
// alone, as it has a key of its own.
class JobAllocatorsDisabled : public ActiveMemoryManagerTest
{
    void ConfigureStartup() override { GetBootConfigData().Append("memorysetup-job-temp-allocator-block-size", "0"); }
};

TEST_F(JobAllocatorsDisabled, JobLabelsStayOnTheDefaultAllocator)
{
    EXPECT_NE(m_SetupOutput.find("memorysetup-job-temp-allocator-block-size have been set to size 0, disabeling fast job allocators. "
                                 "This can have severe performance impact"),
              std::string::npos);
    for (MemLabelId label : {L::TempJobAlloc, L::TempJob1Frame, L::TempJob2Frame, L::TempJob4Frame})
    {
        EXPECT_STREQ(AllocatorNameOf(label), "ALLOC_DEFAULT") << GetMemLabelName(label);
        // The labels already stand on the default allocator, so no further fallback is set.
        EXPECT_EQ(Manager().GetLabelEntry(label).mainThreadFallback, L::InvalidLabel);
    }
    EXPECT_STREQ(AllocatorNameOf(L::TempJobAsync), "ALLOC_TEMP_JOB_ASYNC (Background)");
}

class BackgroundAllocatorDisabled : public ActiveMemoryManagerTest
{
    void ConfigureStartup() override { GetBootConfigData().Append("memorysetup-job-temp-allocator-block-size-background", "0"); }
};

TEST_F(BackgroundAllocatorDisabled, AsyncLabelsStayOnTheDefaultAllocatorWithJobFallback)
{
    EXPECT_NE(m_SetupOutput.find("memorysetup-job-temp-allocator-block-size-background have been set to size 0"), std::string::npos);
    EXPECT_STREQ(AllocatorNameOf(L::TempBackgroundJobAlloc), "ALLOC_DEFAULT");
    EXPECT_STREQ(AllocatorNameOf(L::TempJobAsync), "ALLOC_DEFAULT");
    // The two labels differ here: TempJobAsync keeps its fallback to TempOverflow, while
    // TempBackgroundJobAlloc has none.
    EXPECT_EQ(Manager().GetLabelEntry(L::TempJobAsync).otherThreadFallback, L::TempOverflow);
    EXPECT_EQ(Manager().GetLabelEntry(L::TempBackgroundJobAlloc).otherThreadFallback, L::InvalidLabel);
}

// The memory size is a template parameter, so each size becomes its own fixture type. 2047 and
// 2048 MB lie on either side of the limit.
template<uint64_t PhysicalMemoryMB>
class DeviceMemory : public ActiveMemoryManagerTest
{
    void ConfigureStartup() override { SetPhysicalMemoryMBForTests(PhysicalMemoryMB); }

protected:
    // The unchecked cast holds as long as the job allocators are enabled, because TempJob4Frame
    // then resolves to a linear allocator.
    static size_t JobBlockSize()
    {
        return static_cast<ThreadsafeLinearAllocator<false>*>(Manager().GetAllocator(L::TempJob4Frame))->GetBlockSize();
    }
};

using SmallDevice = DeviceMemory<2047>;
using LargerDevice = DeviceMemory<2048>;

TEST_F(SmallDevice, UsesTheReducedJobBlockSize)
{
    // 256 KiB, an eighth of the configured 2 MiB.
    EXPECT_EQ(JobBlockSize(), 262144u);
}

TEST_F(LargerDevice, UsesTheConfiguredJobBlockSize)
{
    // Exactly 2048 MB already counts as the larger device and keeps the full 2 MiB.
    EXPECT_EQ(JobBlockSize(), 2097152u);
}

class MainThreadWithoutStack : public ActiveMemoryManagerTest
{
    void ConfigureStartup() override { GetBootConfigData().Append("memorysetup-temp-allocator-size-main", "0"); }
};

TEST_F(MainThreadWithoutStack, TempAllocGoesToTheFourFrameJobAllocator)
{
    EXPECT_EQ(Manager().GetTempAllocator()->GetCurrentThreadStack(), nullptr);
    // Without a stack even the main thread goes to its TempAlloc fallback, TempJob4Frame.
    void* block = VISTREL_MALLOC(L::TempAlloc, 256);
    EXPECT_STREQ(OwnerNameOf(block), "ALLOC_TEMP_JOB_4_FRAMES (JobTemp)");
    VISTREL_FREE(L::TempAlloc, block);
}

class DebugAllocatorMode : public ActiveMemoryManagerTest
{
    void ConfigureStartup() override
    {
        static const char* const arguments[] = {"player", "-debugallocator"};
        ParseCommandLine(2, arguments);
    }
};

TEST_F(DebugAllocatorMode, EveryLabelLandsInTheDebugAllocator)
{
    EXPECT_TRUE(Manager().IsDebugAllocatorMode());
    // No stack is made in this mode, so TempAlloc requests reach the debug allocator too.
    EXPECT_EQ(Manager().GetTempAllocator()->GetCurrentThreadStack(), nullptr);
    for (MemLabelId label : {L::TempAlloc, L::TempJob4Frame, L::Default, L::NewDelete, L::Texture})
    {
        void* block = MemAllocate(100, 16, label, AllocateOptions::None, __FILE__, __LINE__);
        EXPECT_STREQ(OwnerNameOf(block), "ALLOC_DEBUG") << GetMemLabelName(label);
        MemFree(block, label, __FILE__, __LINE__);
    }
    EXPECT_EQ(Manager().GetAllocator(L::Default)->AllocatedBytes(), 0u);
}

// The debug allocator is asked first about every block, those of the system heap too.
TEST_F(DebugAllocatorMode, SystemHeapBlocksAreLeftToTheSystemHeap)
{
    void* fromSystem = malloc(48);
    EXPECT_STREQ(OwnerNameOf(fromSystem), "IOS new_delete");
    // Shader is not the label of the system heap, so the free depends on the owner being found by
    // address.
    MemFree(fromSystem, L::Shader, __FILE__, __LINE__);
}

// The value is no number, so set-up must fall back to the default of 4194304 bytes.
class UnreadableSetupValue : public ActiveMemoryManagerTest
{
    void ConfigureStartup() override { GetBootConfigData().Append("memorysetup-temp-allocator-size-main", "lots"); }
};

TEST_F(UnreadableSetupValue, PrintsAndUsesTheDefault)
{
    EXPECT_NE(m_SetupOutput.find("\"memorysetup-temp-allocator-size-main=4194304\""), std::string::npos);
    // The printed text alone would not show which size was used, so the stack itself is asked.
    EXPECT_EQ(Manager().GetTempAllocator()->GetCurrentThreadStack()->GetInitialCommittedBytes(), 4194304u);
}

class LargeSetupValues : public ActiveMemoryManagerTest
{
    // Keys that are only printed, so the sizes need not be allocatable.
    void ConfigureStartup() override
    {
        // 3221225472 is 3 GiB and would turn negative in a signed 32-bit integer. 4294967312 is
        // 2^32 + 16 and would shrink to 16 in any 32-bit type.
        GetBootConfigData().Append("memorysetup-main-allocator-block-size", "3221225472");
        GetBootConfigData().Append("memorysetup-cache-allocator-block-size", "4294967312");
    }
};

TEST_F(LargeSetupValues, PrintWithoutWrapping)
{
    EXPECT_NE(m_SetupOutput.find("    \"memorysetup-main-allocator-block-size=3221225472\"\n"), std::string::npos) << m_SetupOutput;
    EXPECT_NE(m_SetupOutput.find("    \"memorysetup-cache-allocator-block-size=4294967312\"\n"), std::string::npos);
}

using MemorySetupOnce = ActiveMemoryManagerTest;

TEST_F(MemorySetupOnce, SecondInitializationChangesNothing)
{
    BaseAllocator* before = Manager().GetAllocator(L::Default);
    // A manager is already running, so this call must leave it as it is; the unchanged allocator
    // address shows that nothing was built anew.
    MemoryManager::LateStaticInitialize();
    EXPECT_EQ(Manager().GetAllocator(L::Default), before);
}
}

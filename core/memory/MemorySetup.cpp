/*
 * Replaces the bootstrap allocator with the engine's own allocators, sized by configuration keys
 * and steered by the command line. LateStaticInitialize creates the debug allocator if asked for,
 * then the thread-stack allocator, then the default, job and graphics allocators with their
 * labels, and last the main thread's stack. While the labels are being filled in m_Active is still
 * off, so requests made during set-up keep going to the bootstrap allocator. A debug run leaves
 * out the default set and the thread stacks.
 */
#include "core/memory/MemorySetup.h"

#include <unistd.h>

#include <cstring>

#include "core/memory/DebugAllocator.h"
#include "core/memory/IphoneNewLabelAllocator.h"
#include "core/memory/LowLevelAllocator.h"
#include "core/memory/MemoryManager.h"
#include "core/memory/StaticArena.h"
#include "core/memory/TLSAllocator.h"
#include "core/memory/ThreadsafeLinearAllocator.h"
#include "core/memory/VirtualAllocator.h"
#include "core/memory/ZerozaDefaultAllocator.h"
#include "core/log/Console.h"
#include "core/log/Log.h"
#include "core/config/BootConfig.h"
#include "core/config/CommandLine.h"
#include "core/threads/Thread.h"

namespace
{
using SizeParameter = BootConfigParameter<uint64_t>;

// Keys of the allocator set-up; the worker keys belong to the subsystems that
// start those threads and are registered here until they exist.
SizeParameter g_BucketGranularity("memorysetup-bucket-allocator-granularity", 16);
SizeParameter g_BucketCount("memorysetup-bucket-allocator-bucket-count", 8);
SizeParameter g_BucketBlockSize("memorysetup-bucket-allocator-block-size", 4194304);
SizeParameter g_BucketBlockCount("memorysetup-bucket-allocator-block-count", 1);
SizeParameter g_MainBlockSize("memorysetup-main-allocator-block-size", 16777216);
SizeParameter g_ThreadBlockSize("memorysetup-thread-allocator-block-size", 16777216);
SizeParameter g_GfxMainBlockSize("memorysetup-gfx-main-allocator-block-size", 16777216);
SizeParameter g_GfxThreadBlockSize("memorysetup-gfx-thread-allocator-block-size", 16777216);
SizeParameter g_CacheBlockSize("memorysetup-cache-allocator-block-size", 4194304);
SizeParameter g_TypetreeBlockSize("memorysetup-typetree-allocator-block-size", 2097152);
SizeParameter g_ProfilerBucketGranularity("memorysetup-profiler-bucket-allocator-granularity", 16);
SizeParameter g_ProfilerBucketCount("memorysetup-profiler-bucket-allocator-bucket-count", 8);
SizeParameter g_ProfilerBucketBlockSize("memorysetup-profiler-bucket-allocator-block-size", 4194304);
SizeParameter g_ProfilerBucketBlockCount("memorysetup-profiler-bucket-allocator-block-count", 1);
SizeParameter g_ProfilerBlockSize("memorysetup-profiler-allocator-block-size", 16777216);
SizeParameter g_ProfilerEditorBlockSize("memorysetup-profiler-editor-allocator-block-size", 1048576);
// The main thread's temporary stack, 4 MiB; 0 leaves that thread without one.
SizeParameter g_TempMainSize("memorysetup-temp-allocator-size-main", 4194304);
SizeParameter g_JobBlockSize("memorysetup-job-temp-allocator-block-size", 2097152);
SizeParameter g_BackgroundJobBlockSize("memorysetup-job-temp-allocator-block-size-background", 1048576);
// 256 KiB, used in place of both block sizes above, 2 MiB and 1 MiB by default.
SizeParameter g_SmallPlatformBlockSize("memorysetup-job-temp-allocator-reduction-small-platforms", 262144);
SizeParameter g_TempNavMeshWorker("memorysetup-temp-allocator-size-nav-mesh-worker", 65536);
SizeParameter g_TempAudioWorker("memorysetup-temp-allocator-size-audio-worker", 65536);
SizeParameter g_TempCloudWorker("memorysetup-temp-allocator-size-cloud-worker", 32768);
SizeParameter g_TempGfx("memorysetup-temp-allocator-size-gfx", 262144);
SizeParameter g_TempPreloadManager("memorysetup-temp-allocator-size-preload-manager", 262144);

constexpr uint64_t kSmallPlatformMemoryMB = 2047;
constexpr uint32_t kJobBlockCount = 64;
constexpr MemLabelId kTempOverflow = MemLabelIdentifier::TempOverflow;

using DefaultAllocator = ZerozaDefaultAllocator<LowLevelAllocator>;
using JobAllocator = ThreadsafeLinearAllocator<false>;

uint64_t ReadKey(const SizeParameter& parameter)
{
    return parameter.Get(0);
}

// In MiB; 0 means the real amount is measured.
uint64_t g_PhysicalMemoryOverrideMB;

// The small-platform block size replaces the configured one at 2,047 MiB or
// less; only the configured value decides whether the allocators exist.
uint64_t JobBlockSizeFor(uint64_t configured)
{
    // With the defaults, a device with 2048 MiB keeps job blocks of 2097152 bytes and one with
    // 2047 gets 262144. A failed measurement reads as 0 and so picks the small size as well.
    return GetPhysicalMemoryMB() <= kSmallPlatformMemoryMB ? ReadKey(g_SmallPlatformBlockSize) : configured;
}
}

void MemoryManager::LateStaticInitialize()
{
    MemoryManager& manager = GetMemoryManager();
    // A repeated call changes nothing. Once OnThreadExit has cleared the flag, the next call
    // builds the allocators anew.
    if (manager.m_Initialized)
        return;
    // The temp allocator must exist first, because SetupLabelAllocators puts its address into the
    // TempAlloc entry.
    SetupTempAllocators(manager);
    SetupLabelAllocators(manager);
    const uint64_t mainStackSize = ReadKey(g_TempMainSize);
    if (mainStackSize != 0 && !manager.m_DebugAllocatorMode)
        manager.m_TempAllocator->CreateThreadStackAllocator(mainStackSize, "ALLOC_TEMP_MAIN_THREAD");
}

void SetupTempAllocators(MemoryManager& manager)
{
    if (manager.m_TempAllocator != nullptr)
        return;
    // This has to come before the registration below: in debug mode GetAllocator takes registry
    // entry 0, which must be the debug allocator. The temp allocator is then entry 1, while in a
    // normal run it is entry 0.
    if (HasCommandLineFlag("debugallocator"))
        CreateDebugAllocators(manager);
    manager.m_TempAllocator = StaticArenaNew<TLSAllocator>(*manager.m_PageAllocator, "ALLOC_TEMP_TLS");
    manager.RegisterAllocator(manager.m_TempAllocator);
}

void CreateDebugAllocators(MemoryManager& manager)
{
    const core::string guard = GetFirstValueForArgument("debugallocator");
    auto* debug = StaticArenaNew<DebugAllocator>("ALLOC_DEBUG", DebugAllocator::GuardModeFromArgument(guard.empty() ? nullptr : guard.c_str()));
    manager.RegisterAllocator(debug);
    manager.PointAllLabelsAt(debug);
    manager.m_DebugAllocatorMode = true;
}

void SetupLabelAllocators(MemoryManager& manager)
{
    if (!manager.m_DebugAllocatorMode)
        CreateDefaultAllocators(manager);
    MemoryManager::LabelEntry& tempAlloc = manager.m_Labels[static_cast<int32_t>(MemLabelIdentifier::TempAlloc)];
    // The fields are the allocator, the transfer label, the main thread's fallback and the other
    // threads' fallback. A block that must outlive the temporary scope thus goes to TempJobAlloc.
    tempAlloc = {manager.m_TempAllocator, MemLabelIdentifier::TempJobAlloc, MemLabelIdentifier::TempJob4Frame, MemLabelIdentifier::TempJobAsync};
    // The flags are raised last. From m_Active on, requests follow the labels, so the table has to
    // be complete by now.
    manager.m_Initialized = true;
    manager.m_Active = true;
}

void CreateDefaultAllocators(MemoryManager& manager)
{
    MemoryManager::VirtualAllocator& pages = *manager.m_PageAllocator;
    BaseAllocator* bootstrap = manager.m_BootstrapAllocator;

    auto* defaultAllocator = StaticArenaNew<DefaultAllocator>("ALLOC_DEFAULT");
    manager.RegisterAllocator(defaultAllocator);
    LogFormat(kLogScriptingLog, "MemoryManager: Using 'Default' Allocator.");
    // Labels still on the bootstrap allocator move to the default one first, and the SetLabel
    // calls below then redirect single labels. A label that none of them names, or whose block
    // size key is 0, stays with ALLOC_DEFAULT.
    for (MemoryManager::LabelEntry& entry : manager.m_Labels)
        if (entry.allocator == bootstrap)
            entry.allocator = defaultAllocator;

    const uint64_t jobBlockSize = ReadKey(g_JobBlockSize);
    if (jobBlockSize != 0)
    {
        const size_t size = JobBlockSizeFor(jobBlockSize);
        auto* oneFrame = StaticArenaNew<JobAllocator>(size, kJobBlockCount, 1, true, "ALLOC_TEMP_JOB_1_FRAME", pages);
        auto* twoFrames = StaticArenaNew<JobAllocator>(size, kJobBlockCount, 2, true, "ALLOC_TEMP_JOB_2_FRAMES", pages);
        auto* fourFrames = StaticArenaNew<JobAllocator>(size, kJobBlockCount, 4, true, "ALLOC_TEMP_JOB_4_FRAMES (JobTemp)", pages);
        manager.RegisterAllocator(oneFrame);
        manager.RegisterAllocator(twoFrames);
        manager.RegisterAllocator(fourFrames);
        manager.SetLabel(MemLabelIdentifier::TempJob1Frame, oneFrame);
        manager.SetLabel(MemLabelIdentifier::TempJob2Frame, twoFrames);
        manager.SetLabel(MemLabelIdentifier::TempJob4Frame, fourFrames);
        // TempJobAlloc has no allocator of its own and shares the one behind TempJob4Frame.
        manager.SetLabel(MemLabelIdentifier::TempJobAlloc, fourFrames);
        // TempJobAsync gets its fallback here with the others, although its allocator is installed
        // further down.
        for (MemLabelId label : {MemLabelIdentifier::TempJobAlloc, MemLabelIdentifier::TempJob1Frame, MemLabelIdentifier::TempJob2Frame,
                                 MemLabelIdentifier::TempJob4Frame, MemLabelIdentifier::TempJobAsync})
            manager.SetFallbacks(label, kTempOverflow, kTempOverflow);
    }
    else
    {
        LogFormat(kLogScriptingWarning, "memorysetup-job-temp-allocator-block-size have been set to size 0, disabeling fast job "
                                                  "allocators. This can have severe performance impact");
    }

    const uint64_t backgroundBlockSize = ReadKey(g_BackgroundJobBlockSize);
    if (backgroundBlockSize != 0)
    {
        // Passes 15 and false where the three job allocators pass 1, 2 or 4 and true, and stands
        // behind two labels.
        auto* background = StaticArenaNew<JobAllocator>(JobBlockSizeFor(backgroundBlockSize), kJobBlockCount, 15, false,
                                                        "ALLOC_TEMP_JOB_ASYNC (Background)", pages);
        manager.RegisterAllocator(background);
        manager.SetLabel(MemLabelIdentifier::TempBackgroundJobAlloc, background);
        manager.SetLabel(MemLabelIdentifier::TempJobAsync, background);
        manager.SetFallbacks(MemLabelIdentifier::TempBackgroundJobAlloc, kTempOverflow, kTempOverflow);
    }
    else
    {
        LogFormat(kLogScriptingWarning, "memorysetup-job-temp-allocator-block-size-background have been set to size 0, disabeling "
                                                  "fast job allocators for background jobs. This can have severe performance impact");
    }

    // ALLOC_GFX is registered before the new/delete allocator, which claims any
    // system heap block: glibc cannot tell a foreign pointer from a heap block,
    // so ownership lookups must reach the tracking allocators first.
    auto* gfx = StaticArenaNew<DefaultAllocator>("ALLOC_GFX");
    manager.RegisterAllocator(gfx);
    for (MemLabelId label : {MemLabelIdentifier::DynamicGeometry, MemLabelIdentifier::VertexData, MemLabelIdentifier::ImmediateGeometry,
                             MemLabelIdentifier::Geometry, MemLabelIdentifier::BatchedGeometry, MemLabelIdentifier::Texture})
        manager.SetLabel(label, gfx);
    auto* newDelete = StaticArenaNew<IphoneNewLabelAllocator>("IOS new_delete");
    manager.RegisterAllocator(newDelete);
    manager.SetLabel(MemLabelIdentifier::NewDelete, newDelete);

    // Runs once the labels are set. A fallback found from RegularLabels upward is a fatal error;
    // the job labels linked above have lower numbers and are not visited.
    for (int32_t id = static_cast<int32_t>(MemLabelIdentifier::RegularLabels); id < kMemLabelBuiltinCount; ++id)
    {
        const MemoryManager::LabelEntry& entry = manager.m_Labels[id];
        const MemLabelId fallback = IsMainThread() ? entry.mainThreadFallback : entry.otherThreadFallback;
        if (fallback != MemLabelIdentifier::InvalidLabel)
            LogFormat(kLogError | kLogFatal, "Only Temp Allocators can have fallback labels");
    }
    // The loop over the table moved this label to ALLOC_DEFAULT with the rest. Putting it back
    // lets code still reach the bootstrap allocator by label in the active phase.
    manager.SetLabel(MemLabelIdentifier::Bootstrap, bootstrap);
    PrintMemorySetupParameters();
}

void CreateThreadTempAllocator(size_t size, const char* name)
{
    MemoryManager& manager = GetMemoryManager();
    // Before set-up, in debug mode and for size 0 nothing is created, so callers need no test of
    // their own.
    if (size != 0 && !manager.IsDebugAllocatorMode() && manager.GetTempAllocator() != nullptr)
        manager.GetTempAllocator()->CreateThreadStackAllocator(size, name);
}

void PrintMemorySetupParameters()
{
    // The twelve characters compared below are the whole prefix. A matching key is cast to
    // SizeParameter unchecked, so a parameter of another type must not use this prefix.
    PrintToConsole("[ZerozaMemory] Configuration Parameters - Can be set up in boot.config\n");
    // Every "memorysetup-" key is declared as a size parameter.
    for (const BootConfigParameterBase* parameter = GetBootConfigParameterList().head; parameter != nullptr; parameter = parameter->next)
        if (strncmp(parameter->key, "memorysetup-", 12) == 0)
            PrintToConsole("    \"%s=%llu\"\n", parameter->key,
                           static_cast<unsigned long long>(ReadKey(*static_cast<const SizeParameter*>(parameter))));
}

uint64_t GetPhysicalMemoryMB()
{
    if (g_PhysicalMemoryOverrideMB != 0)
        return g_PhysicalMemoryOverrideMB;
    // sysconf answers -1 when it cannot tell, which becomes 0 MiB here.
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    // Both factors are widened first, so the product cannot overflow where long has 32 bits. The
    // shift gives whole MiB, rounded down: 524288 pages of 4096 bytes make 2048.
    return (static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize)) >> 20;
}

void SetPhysicalMemoryMBForTests(uint64_t megabytes)
{
    // The value stays in force until a call with 0 brings back the measurement.
    g_PhysicalMemoryOverrideMB = megabytes;
}

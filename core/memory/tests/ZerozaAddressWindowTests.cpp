#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/memory/SanitizerSupport.h"
#include "core/memory/ZerozaDefaultAllocatorDefinitions.h"
#include "core/memory/tests/MemoryTestSupport.h"
#include "core/threads/ThreadSanitizerSupport.h"

namespace
{
// A system heap whose blocks come from arenas one 4 GiB address window apart,
// so that a test chooses which window each new block lands in. Tree nodes and
// other zero-filled blocks come from the real heap. A freed arena block is
// poisoned, so that reading it after its release is reported.
class WindowedHeap
{
public:
    static constexpr int kArenaCount = ZerozaDefaultAllocator<WindowedHeap>::kWindowCount + 1;
    static constexpr size_t kArenaBytes = 64 * 1024;
    static constexpr int kFail = -1;

    // The arenas new blocks and reallocated blocks come from (kFail: none).
    static inline int s_AllocateArena = 0;
    static inline int s_ReallocateArena = 0;
    // Zero-filled blocks (the ownership tree's nodes) fail while set.
    static inline bool s_ZeroedFails = false;
    // Runs as a resize starts, as another thread's work would meanwhile.
    static inline void (*s_DuringReallocate)() = nullptr;

    static bool MapArenas()
    {
        for (int arena = 0; arena < kArenaCount; ++arena)
        {
            void* wanted = ArenaStart(arena);
            void* mapped = mmap(wanted, kArenaBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
            if (mapped != wanted)
            {
                if (mapped != MAP_FAILED)
                    munmap(mapped, kArenaBytes);
                UnmapArenas(arena);
                return false;
            }
            s_Used[arena] = 0;
        }
        return true;
    }
    static void UnmapArenas(int count = kArenaCount)
    {
        for (int arena = 0; arena < count; ++arena)
        {
            UnpoisonMemoryRegion(ArenaStart(arena), kArenaBytes);
            munmap(ArenaStart(arena), kArenaBytes);
        }
    }

    static void* Allocate(size_t size) { return Carve(s_AllocateArena, size); }
    static void* Reallocate(void* pointer, size_t size)
    {
        if (s_DuringReallocate != nullptr)
            s_DuringReallocate();
        void* moved = Carve(s_ReallocateArena, size);
        if (moved == nullptr)
            return nullptr;
        const size_t oldSize = SizeOf(pointer);
        UnpoisonMemoryRegion(pointer, oldSize);
        memcpy(moved, pointer, size < oldSize ? size : oldSize);
        Free(pointer);
        return moved;
    }
    static void Free(void* pointer)
    {
        if (!InArena(pointer))
            return free(pointer);
        PoisonMemoryRegion(static_cast<uint8_t*>(pointer) - 16, SizeOf(pointer) + 16);
    }
    static void* AllocateZeroed(size_t count, size_t size) { return s_ZeroedFails ? nullptr : calloc(count, size); }

private:
    static inline size_t s_Used[kArenaCount] = {};

    // High enough to be clear of the executable, its libraries and the sanitizers' heaps.
    static uint8_t* ArenaStart(int arena) { return reinterpret_cast<uint8_t*>((uintptr_t{0x3000} + uintptr_t(arena)) << 32); }
    static bool InArena(const void* pointer)
    {
        const uintptr_t address = reinterpret_cast<uintptr_t>(pointer);
        return address >= reinterpret_cast<uintptr_t>(ArenaStart(0)) && address < reinterpret_cast<uintptr_t>(ArenaStart(kArenaCount));
    }
    static size_t SizeOf(const void* pointer) { return *reinterpret_cast<const size_t*>(static_cast<const uint8_t*>(pointer) - 16); }

    // Blocks carry their size in 16 bytes before them.
    static void* Carve(int arena, size_t size)
    {
        if (arena == kFail || s_Used[arena] + 16 + size > kArenaBytes)
            return nullptr;
        uint8_t* block = ArenaStart(arena) + s_Used[arena];
        s_Used[arena] += (16 + size + 15) & ~size_t{15};
        *reinterpret_cast<size_t*>(block) = size;
        return block + 16;
    }
};
} // namespace

template class ZerozaDefaultAllocator<WindowedHeap>;

namespace
{
using WindowedAllocator = ZerozaDefaultAllocator<WindowedHeap>;

class ZerozaAddressWindowsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Its shadow memory covers only the addresses it lays out itself.
        if (kThreadSanitizerBuild)
            GTEST_SKIP() << "the arenas lie outside the thread sanitizer's application memory";
        if (!WindowedHeap::MapArenas())
            GTEST_SKIP() << "the arenas' addresses are taken";
    }
    void TearDown() override
    {
        WindowedHeap::s_ZeroedFails = false;
        WindowedHeap::s_DuringReallocate = nullptr;
        if (IsSkipped())
            return;
        // Blocks this thread keeps would go back to the arenas when it ends.
        ThreadBlockCache<WindowedHeap>::Release();
        WindowedHeap::UnmapArenas();
    }

    // Claims every window but the one below 4 GiB (arena 0 fills window 1, and so on).
    static void ClaimEveryWindow(WindowedAllocator& allocator)
    {
        for (int arena = 0; arena < WindowedAllocator::kWindowCount - 1; ++arena)
        {
            WindowedHeap::s_AllocateArena = arena;
            void* block = allocator.Allocate(1024, 16);
            ASSERT_NE(block, nullptr) << arena;
            allocator.Deallocate(block);
        }
    }
};

using ZerozaAddressWindows = ZerozaAddressWindowsTest;
using ZerozaAddressWindowsDeathTest = ZerozaAddressWindowsTest;
} // namespace

// The system heap would move the block to an address no window can record,
// freeing the old one: the block moves to a recordable address instead, or the
// old one stays as it was.
TEST_F(ZerozaAddressWindows, ReallocationWithEveryWindowClaimedKeepsTheData)
{
    struct Case
    {
        const char* name;
        int allocateArena;
        bool moves;
    };
    const Case cases[] = {
        {"a recordable block is found", 0, true},
        {"no block is found", WindowedHeap::kFail, false},
    };
    for (const Case& c : cases)
    {
        WindowedAllocator allocator("windows");
        ClaimEveryWindow(allocator);
        WindowedHeap::s_AllocateArena = 0;
        auto* block = static_cast<uint8_t*>(allocator.Allocate(1024, 16));
        ASSERT_NE(block, nullptr);
        for (int index = 0; index < 1024; ++index)
            block[index] = static_cast<uint8_t>(index);

        WindowedHeap::s_AllocateArena = c.allocateArena;
        WindowedHeap::s_ReallocateArena = WindowedHeap::kArenaCount - 1;
        auto* resized = static_cast<uint8_t*>(allocator.Reallocate(block, 4096, 16));
        uint8_t* live = c.moves ? resized : block;
        ASSERT_NE(live, nullptr) << c.name;
        EXPECT_EQ(resized == nullptr, !c.moves) << c.name;
        EXPECT_TRUE(allocator.Owns(live)) << c.name;
        EXPECT_EQ(allocator.BlockSize(live), c.moves ? 4096u : 1024u) << c.name;
        for (int index = 0; index < 1024; ++index)
            ASSERT_EQ(live[index], static_cast<uint8_t>(index)) << c.name;
        allocator.Deallocate(live);
        EXPECT_EQ(allocator.AllocationCount(), 0u) << c.name;
    }
}

// A window was still free when the resize began, and another thread took it
// while the system heap moved the block out of every claimed window: the data
// moves on to a recordable block.
TEST_F(ZerozaAddressWindows, ReallocationWhileAnotherThreadTakesTheLastWindowKeepsTheData)
{
    WindowedAllocator allocator("windows");
    static WindowedAllocator* s_Allocator = nullptr;
    static void* s_Taken = nullptr;
    s_Allocator = &allocator;
    const int lastArena = WindowedAllocator::kWindowCount - 2;
    for (int arena = 0; arena < lastArena; ++arena)
    {
        WindowedHeap::s_AllocateArena = arena;
        void* block = allocator.Allocate(1024, 32);
        ASSERT_NE(block, nullptr) << arena;
        allocator.Deallocate(block);
    }
    WindowedHeap::s_AllocateArena = 0;
    auto* block = static_cast<uint8_t*>(allocator.Allocate(1024, 16));
    ASSERT_NE(block, nullptr);
    for (int index = 0; index < 1024; ++index)
        block[index] = static_cast<uint8_t>(index);

    WindowedHeap::s_DuringReallocate = [] {
        WindowedHeap::s_DuringReallocate = nullptr;
        WindowedHeap::s_AllocateArena = WindowedAllocator::kWindowCount - 2;
        s_Taken = s_Allocator->Allocate(64, 32);
        WindowedHeap::s_AllocateArena = 0;
    };
    WindowedHeap::s_ReallocateArena = WindowedHeap::kArenaCount - 1;
    auto* resized = static_cast<uint8_t*>(allocator.Reallocate(block, 4096, 16));
    ASSERT_NE(s_Taken, nullptr);
    ASSERT_NE(resized, nullptr);
    EXPECT_TRUE(allocator.Owns(resized));
    EXPECT_EQ(allocator.BlockSize(resized), 4096u);
    for (int index = 0; index < 1024; ++index)
        ASSERT_EQ(resized[index], static_cast<uint8_t>(index));
    allocator.Deallocate(resized);
    allocator.Deallocate(s_Taken);
    EXPECT_EQ(allocator.AllocationCount(), 0u);
}

// With a window still free the system heap resizes the block itself; when the
// moved block cannot be recorded, nor a recordable one found, the old one is
// already gone, so this stops rather than hand back a null that makes the
// caller copy freed memory.
TEST_F(ZerozaAddressWindowsDeathTest, MovedBlockThatCannotBeRecordedStops)
{
    EXPECT_DEATH(
        {
            RouteConsoleToStandardError();
            WindowedAllocator allocator("windows");
            WindowedHeap::s_AllocateArena = 0;
            void* block = allocator.Allocate(1024, 16);
            WindowedHeap::s_ReallocateArena = 5;
            WindowedHeap::s_ZeroedFails = true;
            WindowedHeap::s_AllocateArena = WindowedHeap::kFail;
            allocator.Reallocate(block, 4096, 16);
        },
        "A reallocated memory block could not be recorded");
}

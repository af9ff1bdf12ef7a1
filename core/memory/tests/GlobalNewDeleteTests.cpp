// Built without sanitizers: their runtimes bring a global new and delete of
// their own that would hide the engine's.

#include <gtest/gtest.h>

#include <cstdio>
#include <new>

#include "core/config/CommandLine.h"
#include "core/log/Console.h"
#include "core/memory/BaseAllocator.h"
#include "core/memory/MemoryManager.h"
#include "core/threads/Thread.h"

namespace
{
// The debug allocator serves every label and counts the bytes asked of it, so
// the size that reached the memory manager shows in its statistics.
class DebugAllocatorEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        SetCurrentThreadAsMainThread();
        // The flag has to be parsed before the memory manager is initialised, since the tests
        // below rely on the manager having started in debug allocator mode.
        const char* arguments[] = {"player", "-debugallocator", "0"};
        ParseCommandLine(3, arguments);
        MemoryManager::LateStaticInitialize();
    }
};

// Registered during static initialisation, so SetUp runs before the first test. GoogleTest owns
// the environment and deletes it; nothing here may.
const auto* const s_Environment = ::testing::AddGlobalTestEnvironment(new DebugAllocatorEnvironment);

BaseAllocator& NewDeleteAllocator()
{
    return *GetMemoryManager().GetAllocator(MemLabelIdentifier::NewDelete);
}

// Returns how far the allocator's byte count rises across one allocation. The difference is taken
// before the first expectation, because anything else allocated through new in between would be
// counted too. The release must bring the count back to where it began.
size_t BytesAskedBy(void* (*allocate)(), void (*release)(void*))
{
    const size_t before = NewDeleteAllocator().AllocatedBytes();
    void* block = allocate();
    const size_t asked = NewDeleteAllocator().AllocatedBytes() - before;
    EXPECT_EQ(GetMemoryManager().FindAllocatorOfPointer(block), &NewDeleteAllocator());
    release(block);
    EXPECT_EQ(NewDeleteAllocator().AllocatedBytes(), before) << "delete gives the block back";
    return asked;
}

// EXPECT_DEATH matches its pattern against the standard error of the dying process, so console
// output has to be sent there to be seen.
void RouteConsoleToStandardError()
{
    SetConsolePrintHook([](int32_t, const char* format, va_list args) {
        vfprintf(stderr, format, args);
        return int32_t{0};
    });
}

// 2 to the power 62, which is the 4611686018427387904 in the expected out-of-memory text.
constexpr size_t kImpossibleSize = size_t{1} << 62;
// Receives blocks that are never used: the compiler drops an allocation whose result goes nowhere.
void* volatile g_UnusedBlock;
} // namespace

TEST(EngineNewDelete, RunsInTheDebugAllocator)
{
    ASSERT_TRUE(GetMemoryManager().IsDebugAllocatorMode());
    EXPECT_STREQ(NewDeleteAllocator().GetName(), "ALLOC_DEBUG");
}

TEST(EngineNewDelete, SizeZeroBecomesFourExceptInTheNothrowForms)
{
    struct Case
    {
        const char* form;
        void* (*allocate)();
        void (*release)(void*);
        size_t asked;
    };
    // The throwing forms turn a request for 0 bytes into 4, while the nothrow forms reach the
    // allocator as 1. The 40-byte rows show that other sizes pass through unchanged, and they
    // release through the sized delete. The lambdas capture nothing, so they convert to the plain
    // function pointers of Case.
    const Case cases[] = {
        {"new", [] { return operator new(0); }, [](void* p) { operator delete(p); }, 4},
        {"new[]", [] { return operator new[](0); }, [](void* p) { operator delete[](p); }, 4},
        {"nothrow new", [] { return operator new(0, std::nothrow); }, [](void* p) { operator delete(p, std::nothrow); }, 1},
        {"nothrow new[]", [] { return operator new[](0, std::nothrow); }, [](void* p) { operator delete[](p, std::nothrow); }, 1},
        {"new 40", [] { return operator new(40); }, [](void* p) { operator delete(p, size_t{40}); }, 40},
        {"new[] 40", [] { return operator new[](40); }, [](void* p) { operator delete[](p, size_t{40}); }, 40},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BytesAskedBy(c.allocate, c.release), c.asked) << c.form;
}

TEST(EngineNewDelete, BlocksAreSixteenByteAligned)
{
    // Sizes below 16 are included because the alignment must not depend on the size asked for.
    for (size_t size : {1u, 3u, 24u, 100u})
    {
        char* block = new char[size];
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u) << size;
        delete[] block;
    }
}

TEST(EngineNewDeleteDeathTest, OutOfMemoryNamesTheLabelAndTheOperator)
{
    // Every form reports with the NewDelete label and its own text, then stops.
    struct Case
    {
        void (*allocate)();
        const char* text;
    };
    // The texts are regular expressions, hence the escaped brackets. The nothrow forms are
    // expected to stop the process as well, not to return null.
    const Case cases[] = {
        {[] { g_UnusedBlock = operator new(kImpossibleSize); }, "Overloaded New\n"},
        {[] { g_UnusedBlock = operator new[](kImpossibleSize); }, "Overloaded New\\[\\]\n"},
        {[] { g_UnusedBlock = operator new(kImpossibleSize, std::nothrow); }, "Overloaded New\n"},
        {[] { g_UnusedBlock = operator new[](kImpossibleSize, std::nothrow); }, "Overloaded New\\[\\]\n"},
    };
    for (const Case& c : cases)
    {
        // The comma expression runs in the child process, so the hook is set just before the
        // failing allocation and the parent's console stays as it was.
        EXPECT_DEATH((RouteConsoleToStandardError(), c.allocate()),
                     std::string("Trying to allocate: 4611686018427387904B with 16 alignment\\. MemoryLabel: NewDelete\n"
                                 "Allocation happened at: Line:0 in ") + c.text);
    }
}

#include "core/strings/DynamicArray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/memory/tests/MemoryTestSupport.h"
#include "core/strings/String.h"

TEST(DynamicArray, DefaultArrayOwnsNothingAndFirstPushAllocatesOne)
{
    dynamic_array<int> array;
    EXPECT_EQ(array.data(), nullptr);
    EXPECT_EQ(array.capacity(), 0u);
    EXPECT_FALSE(array.owns_data());
    EXPECT_EQ(array.get_memory_label(), MemLabelId::DynamicArray);
    array.push_back(7);
    EXPECT_EQ(array.capacity(), 1u);
    EXPECT_TRUE(array.owns_data());
    array.push_back(8);
    array.push_back(9);
    EXPECT_EQ(array.capacity(), 4u);
}

TEST(DynamicArray, ReserveRuleExactOrDoubling)
{
    struct Case
    {
        size_t from;
        size_t request;
        bool exact;
        size_t expected;
    };
    const Case cases[] = {{4, 5, false, 8}, {4, 5, true, 5}, {4, 9, false, 9}, {0, 3, false, 3}};
    for (const Case& c : cases)
    {
        dynamic_array<int> array(MemLabelId::Default);
        array.SetCapacity(c.from);
        array.Reserve(c.request, c.exact);
        EXPECT_EQ(array.capacity(), c.expected) << c.from << " " << c.request;
    }
}

TEST(DynamicArray, GrowingWrappedMemoryCopiesOnlyTheSizeAndLeavesItUntouched)
{
    int external[4] = {1, 2, 3, 4};
    {
        dynamic_array<int> array;
        array.AssignExternal(external, external + 2);
        EXPECT_FALSE(array.owns_data());
        EXPECT_EQ(array.capacity(), 2u);
        array.push_back(10);
        EXPECT_TRUE(array.owns_data());
        EXPECT_NE(array.data(), external);
        EXPECT_EQ((std::vector<int>(array.begin(), array.end())), (std::vector<int>{1, 2, 10}));
    }
    EXPECT_EQ((std::vector<int>(external, external + 4)), (std::vector<int>{1, 2, 3, 4}));

    // Destroying a wrapping array frees nothing (the sanitizer would report a bad free).
    dynamic_array<int> wrapper;
    wrapper.AssignExternal(external, external + 4);
    wrapper.ClearDeallocPOD();
    EXPECT_EQ(wrapper.data(), nullptr);
    EXPECT_FALSE(wrapper.owns_data());
}

TEST(DynamicArray, EngineStringElementsAreConstructedCopiedAndDestroyed)
{
    dynamic_array<core::string> names(MemLabelId::String);
    for (int i = 0; i < 20; ++i)
        names.EmplaceBackFromView(core::string_ref("a name long enough to live on the heap"));
    EXPECT_EQ(names.size(), 20u);
    EXPECT_EQ(names[19].get_memory_label(), MemLabelId::String);

    dynamic_array<core::string> copy(names);
    names.resize(3);
    EXPECT_EQ(names.size(), 3u);
    EXPECT_EQ(copy.size(), 20u);
    EXPECT_EQ(copy[19], "a name long enough to live on the heap");

    copy.erase(copy.begin(), copy.begin() + 18);
    EXPECT_EQ(copy.size(), 2u);
    copy.insert(copy.begin(), core::string("first"));
    EXPECT_EQ(copy[0], "first");
}

TEST(DynamicArray, ResizeFlavoursAndAssign)
{
    dynamic_array<int> array;
    array.resize(3);
    EXPECT_EQ((std::vector<int>(array.begin(), array.end())), (std::vector<int>{0, 0, 0}));
    array.resize_initialized(5, 9);
    EXPECT_EQ(array[4], 9);
    array.resize_uninitialized(2);
    EXPECT_EQ(array.size(), 2u);

    const int values[] = {5, 4, 3};
    array.assign(values, values + 3);
    std::sort(array.begin(), array.end());
    EXPECT_EQ(std::accumulate(array.begin(), array.end(), 0), 12);
    EXPECT_EQ(array.front(), 3);

    // Pushing an element of the array itself while it grows.
    dynamic_array<int> self{1};
    for (int i = 0; i < 10; ++i)
        self.push_back(self[0]);
    EXPECT_EQ(std::count(self.begin(), self.end(), 1), 11);
}

TEST(DynamicArray, AssignFromItsOwnElementsCopiesThemBeforeReplacing)
{
    // Heap-sized strings, so that reading a destroyed element is a use after free.
    const std::vector<std::string> texts = {"first text long enough for the heap", "second text long enough for the heap",
                                            "third text long enough for the heap", "fourth text long enough for the heap"};
    struct Case
    {
        size_t first;
        size_t last;
    };
    const Case cases[] = {{0, 4}, {1, 4}, {1, 3}, {3, 4}, {0, 1}, {2, 2}};
    for (const Case& c : cases)
    {
        dynamic_array<core::string> array(MemLabelId::String);
        for (const std::string& text : texts)
            array.EmplaceBackFromView(core::string_ref(text.data(), text.size()));
        array.assign(array.begin() + c.first, array.begin() + c.last);
        std::vector<std::string> got;
        for (const core::string& element : array)
            got.emplace_back(element.data(), element.size());
        EXPECT_EQ(got, std::vector<std::string>(texts.begin() + c.first, texts.begin() + c.last)) << c.first << " " << c.last;
        EXPECT_EQ(array.get_memory_label(), MemLabelId::String);
    }
}

// Elements whose self-move empties them (the standard library's strings) show
// an erase that moves elements onto themselves.
TEST(DynamicArray, EraseOfAnEmptyRangeLeavesEveryElement)
{
    const std::vector<std::string> texts = {"first text long enough for the heap", "second text long enough for the heap",
                                            "third text long enough for the heap"};
    for (size_t at = 0; at <= texts.size(); ++at)
    {
        dynamic_array<std::string> array(MemLabelId::String);
        for (const std::string& text : texts)
            array.push_back(text);
        std::string* const result = array.erase(array.begin() + at, array.begin() + at);
        EXPECT_EQ(result, array.begin() + at);
        EXPECT_EQ(std::vector<std::string>(array.begin(), array.end()), texts) << "empty range at " << at;
    }
}

TEST(DynamicArray, MoveBetweenLabels)
{
    dynamic_array<int> source{1, 2, 3};
    const int* block = source.data();
    dynamic_array<int> target(std::move(source));
    EXPECT_EQ(target.data(), block);
    EXPECT_TRUE(source.empty());

    dynamic_array<int> other(MemLabelId::String);
    other = std::move(target);
    EXPECT_EQ(other.size(), 3u);
    EXPECT_EQ(other.get_memory_label(), MemLabelId::String);
}

// Refilling an array that wraps memory of its caller must not construct into that
// memory: the caller's elements would be overwritten without being destroyed, and
// the new ones never destroyed (the leak checker reports both). The active
// manager gives the two labels allocators of their own.
using DynamicArrayAcrossAllocators = ActiveMemoryManagerTest;

TEST_F(DynamicArrayAcrossAllocators, ReplacingWrappedElementsLeavesTheWrappedMemoryAlone)
{
    const std::vector<std::string> external = {"first caller text long enough for the heap", "second caller text long enough for the heap",
                                               "third caller text long enough for the heap"};
    const std::vector<std::string> texts = {"first new text long enough for the heap", "second new text long enough for the heap"};
    struct Case
    {
        const char* name;
        std::function<void(dynamic_array<std::string>&, dynamic_array<std::string>&)> replace;
    };
    const Case cases[] = {
        {"copy", [](dynamic_array<std::string>& target, dynamic_array<std::string>& source) { target = source; }},
        {"move from a label of another allocator",
         [](dynamic_array<std::string>& target, dynamic_array<std::string>& source) { target = std::move(source); }},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> callers = external;
        {
            dynamic_array<std::string> source(MemLabelId::Texture);
            for (const std::string& text : texts)
                source.push_back(text);
            dynamic_array<std::string> target(MemLabelId::Default);
            target.AssignExternal(callers.data(), callers.data() + callers.size());
            ASSERT_FALSE(MemLabelsShareAllocator(source.data(), MemLabelId::Texture, MemLabelId::Default));
            c.replace(target, source);
            EXPECT_EQ(std::vector<std::string>(target.begin(), target.end()), texts) << c.name;
            EXPECT_TRUE(target.owns_data()) << c.name;
        }
        EXPECT_EQ(callers, external) << c.name;
    }
}

TEST(DynamicArray, PopBackOfWrappedElementsLeavesThemToTheirOwner)
{
    std::vector<std::string> callers = {"first caller text long enough for the heap", "second caller text long enough for the heap"};
    dynamic_array<std::string> wrapper(MemLabelId::String);
    wrapper.AssignExternal(callers.data(), callers.data() + callers.size());
    wrapper.pop_back();
    EXPECT_EQ(wrapper.size(), 1u);
    // The owner still destroys both: a second destruction would be a double free.
    EXPECT_EQ(callers[1], "second caller text long enough for the heap");
}

// After a shrink the wrapped memory still holds the caller's elements above the
// size: adding elements there would overwrite them undestroyed.
TEST(DynamicArray, RegrowingShrunkWrappedElementsLeavesTheCallersAlone)
{
    const std::vector<std::string> external = {"first caller text long enough for the heap", "second caller text long enough for the heap",
                                               "third caller text long enough for the heap"};
    const std::string added = "added text long enough for the heap";
    struct Case
    {
        const char* name;
        std::function<void(dynamic_array<std::string>&)> regrow;
    };
    const Case cases[] = {
        {"push_back", [&](dynamic_array<std::string>& array) { array.push_back(added); array.push_back(added); }},
        {"resize_initialized", [&](dynamic_array<std::string>& array) { array.resize_initialized(3, added); }},
        {"insert", [&](dynamic_array<std::string>& array) { array.insert(array.end(), added); array.insert(array.end(), added); }},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> callers = external;
        {
            dynamic_array<std::string> array(MemLabelId::String);
            array.AssignExternal(callers.data(), callers.data() + callers.size());
            array.resize(1);
            c.regrow(array);
            EXPECT_EQ(std::vector<std::string>(array.begin(), array.end()), (std::vector<std::string>{external[0], added, added})) << c.name;
            EXPECT_TRUE(array.owns_data()) << c.name;
        }
        EXPECT_EQ(callers, external) << c.name;
    }

    // A plain default-constructed element has nothing to leak, yet must not overwrite either.
    std::vector<std::string> callers = external;
    dynamic_array<std::string> array(MemLabelId::String);
    array.AssignExternal(callers.data(), callers.data() + callers.size());
    array.resize(1);
    array.resize(2);
    EXPECT_EQ(array[1], "");
    EXPECT_EQ(callers, external);
}

namespace
{
struct ThreeWords
{
    uint64_t words[3];
};

// The smallest element count whose byte size wraps around to a few bytes.
template<typename T>
constexpr size_t kWrappingCount = SIZE_MAX / sizeof(T) + 2;
}

TEST(DynamicArrayDeathTest, ElementCountWhoseByteSizeWrapsStops)
{
    // Each would otherwise get a block of a few bytes while believing it holds the count.
    struct Case { const char* name; std::function<void()> grow; };
    const std::vector<Case> cases{
        { "reserve", [] { dynamic_array<uint64_t> a; a.reserve(kWrappingCount<uint64_t>); } },
        { "resize_uninitialized", [] { dynamic_array<uint64_t> a; a.push_back(1); a.resize_uninitialized(kWrappingCount<uint64_t>); } },
        { "resize of a three-word element", [] { dynamic_array<ThreeWords> a; a.resize(kWrappingCount<ThreeWords>); } },
        { "sized constructor", [] { dynamic_array<uint64_t> a(kWrappingCount<uint64_t>, MemLabelId::Default); } },
        { "growing wrapped memory", [] {
              uint64_t external[2] = { 1, 2 };
              dynamic_array<uint64_t> a;
              a.AssignExternal(external, external + 2);
              a.reserve(kWrappingCount<uint64_t>);
          } },
        { "engine strings", [] { dynamic_array<core::string> a; a.reserve(kWrappingCount<core::string>); } },
    };
    for (const Case& c : cases)
    {
        EXPECT_DEATH((RouteConsoleToStandardError(), c.grow()), "Overflow in memory allocator\\.") << c.name;
    }
}

// A refused block or an overflowing count answers false and leaves the array
// whole; a granted one keeps the elements in the larger block.
using DynamicArrayTryReserve = ActiveMemoryManagerTest;

TEST_F(DynamicArrayTryReserve, RefusedBlockLeavesTheArrayAsItWas)
{
    uint64_t external[2] = { 7, 8 };
    const struct
    {
        const char* name;
        size_t count;
        bool reserved;
    } cases[] = {
        { "impossible block", (size_t{1} << 62) / sizeof(uint64_t), false },
        { "overflowing count", kWrappingCount<uint64_t>, false },
        { "fitting block", 100, true },
    };
    for (const auto& c : cases)
    {
        for (const bool wrapped : { false, true })
        {
            SCOPED_TRACE(std::string(c.name) + (wrapped ? ", wrapped memory" : ", owned block"));
            dynamic_array<uint64_t> numbers(MemLabelId::Default);
            if (wrapped)
                numbers.AssignExternal(external, external + 2);
            else
                numbers.assign(external, external + 2);
            const uint64_t* before = numbers.data();
            const size_t capacityBefore = numbers.capacity();
            EXPECT_EQ(numbers.TryReserve(c.count), c.reserved);
            EXPECT_EQ(numbers.capacity(), c.reserved ? c.count : capacityBefore);
            EXPECT_EQ(numbers.owns_data(), c.reserved || !wrapped);
            EXPECT_EQ(numbers.data() == before, !c.reserved);
            ASSERT_EQ(numbers.size(), 2u);
            EXPECT_EQ(numbers[0], 7u);
            EXPECT_EQ(numbers[1], 8u);
        }
        dynamic_array<core::string> texts(MemLabelId::String);
        texts.emplace_back("kept");
        EXPECT_EQ(texts.TryReserve(c.count), c.reserved) << c.name;
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0], "kept");
    }
    EXPECT_EQ(external[0], 7u);
    EXPECT_EQ(external[1], 8u);
}

namespace
{
// Counts its live objects; the copy that `s_CopiesBeforeThrow` reaches throws.
struct FragileCopy
{
    static inline int s_Live = 0;
    static inline int s_CopiesBeforeThrow = -1;

    explicit FragileCopy(int v) : value(v) { ++s_Live; }
    FragileCopy(const FragileCopy& other) : value(other.value)
    {
        if (s_CopiesBeforeThrow >= 0 && s_CopiesBeforeThrow-- == 0)
            throw std::runtime_error("copy refused");
        ++s_Live;
    }
    FragileCopy& operator=(const FragileCopy&) = default;
    ~FragileCopy() { --s_Live; }

    int value;
};
} // namespace

// A copy that throws while the elements move to a bigger block leaves the array
// as it was: the new block is freed, the copies made so far are destroyed, and
// the old elements stay whole (wrapped ones with their owner).
using DynamicArrayThrowingCopy = ActiveMemoryManagerTest;

TEST_F(DynamicArrayThrowingCopy, FailedGrowthKeepsTheElementsAndFreesTheNewBlock)
{
    const BaseAllocator& allocator = *Manager().GetAllocator(MemLabelId::Default);
    for (const bool wrapped : {true, false})
    {
        SCOPED_TRACE(wrapped ? "wrapped memory" : "owned block");
        std::vector<FragileCopy> callers = {FragileCopy(1), FragileCopy(2), FragileCopy(3)};
        {
            dynamic_array<FragileCopy> array(MemLabelId::Default);
            if (wrapped)
                array.AssignExternal(callers.data(), callers.data() + callers.size());
            else
                array.assign(callers.begin(), callers.end());
            const FragileCopy* const storage = array.data();
            const int live = FragileCopy::s_Live;
            const uint32_t blocks = allocator.AllocationCount();

            // The pushed value is copied first, then the second element throws.
            FragileCopy::s_CopiesBeforeThrow = 2;
            EXPECT_THROW(array.push_back(FragileCopy(4)), std::runtime_error);
            FragileCopy::s_CopiesBeforeThrow = -1;

            EXPECT_EQ(FragileCopy::s_Live, live);
            EXPECT_EQ(allocator.AllocationCount(), blocks);
            EXPECT_EQ(array.data(), storage);
            ASSERT_EQ(array.size(), 3u);
            EXPECT_EQ(array.owns_data(), !wrapped);
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(array[i].value, i + 1);
        }
        EXPECT_EQ(FragileCopy::s_Live, 3);
    }
}

// A copy into room the array already has that throws adds no element, whether
// there was room or the array grew first.
TEST_F(DynamicArrayThrowingCopy, FailedAppendAddsNoElement)
{
    for (const size_t room : {4u, 1u})
    {
        SCOPED_TRACE(room);
        {
            dynamic_array<FragileCopy> array(MemLabelId::Default);
            array.reserve(room);
            array.push_back(FragileCopy(1));
            const int live = FragileCopy::s_Live;
            // With room, the copy into place throws; growing, the move of the copy made first.
            FragileCopy::s_CopiesBeforeThrow = room > 1 ? 0 : 2;
            EXPECT_THROW(array.push_back(FragileCopy(2)), std::runtime_error);
            FragileCopy::s_CopiesBeforeThrow = -1;
            EXPECT_EQ(FragileCopy::s_Live, live);
            ASSERT_EQ(array.size(), 1u);
            EXPECT_EQ(array[0].value, 1);
        }
        EXPECT_EQ(FragileCopy::s_Live, 0);
    }
}

namespace
{
// A move that may throw and leaves its source empty, as a resource-stealing type's does.
struct StealingMove
{
    static inline int s_MovesBeforeThrow = -1;

    explicit StealingMove(int v) : value(v) {}
    StealingMove(const StealingMove&) = default;
    StealingMove(StealingMove&& other) noexcept(false) : value(other.value)
    {
        if (s_MovesBeforeThrow >= 0 && s_MovesBeforeThrow-- == 0)
            throw std::runtime_error("move refused");
        other.value = 0;
    }
    StealingMove& operator=(const StealingMove&) = default;

    int value;
};
} // namespace

// Growth copies elements whose move may throw: a move that throws halfway would
// leave the elements already moved emptied with no way back.
TEST(DynamicArray, GrowthCopiesElementsWhoseMoveMayThrow)
{
    dynamic_array<StealingMove> array(MemLabelId::Default);
    array.reserve(3);
    for (int i = 1; i <= 3; ++i)
        array.push_back(StealingMove(i));

    StealingMove::s_MovesBeforeThrow = 2;
    try
    {
        array.push_back(StealingMove(4));
    }
    catch (const std::runtime_error&)
    {
    }
    StealingMove::s_MovesBeforeThrow = -1;

    ASSERT_GE(array.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(array[i].value, i + 1) << i;
}

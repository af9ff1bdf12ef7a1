/*
 * Checks that a cache keeps one renderer list per camera key, and that it creates, empties and
 * destroys them through replaceable hooks. The fixture installs hooks that record into its own
 * trace, which they reach through a global pointer. Each test then drives a local cache and
 * compares the trace or the log.
 */
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/textures/InstanceRenderDataCache.h"

namespace
{
// Stands in for the renderer code's lists: each list is a number, and the test sees every call.
struct ListTrace
{
    // Entries stay here even after destroy, so no later list can reuse an old address and pointer
    // comparisons stay meaningful.
    std::vector<std::unique_ptr<int>> lists;
    // List number, then the first index passed to the clear.
    std::vector<std::pair<int, int32_t>> clears;
    std::vector<int> destroyed;
};
ListTrace* g_Trace = nullptr;

// Valid only for pointers made by the create hook below, which really point to an int.
int NumberOf(IntermediateRenderers& list) { return *reinterpret_cast<int*>(&list); }

class InstanceRenderDataCacheTest : public testing::Test
{
protected:
    InstanceRenderDataCacheTest()
    {
        g_Trace = &m_Trace;
        IntermediateRendererListHooks& hooks = GetIntermediateRendererListHooks();
        hooks.create = [] {
            // The number is the size before the push, so lists count 0, 1, 2 in creation order.
            g_Trace->lists.push_back(std::make_unique<int>(int(g_Trace->lists.size())));
            return reinterpret_cast<IntermediateRenderers*>(g_Trace->lists.back().get());
        };
        hooks.clearFrom = [](IntermediateRenderers& list, int32_t first) { g_Trace->clears.push_back({NumberOf(list), first}); };
        hooks.destroy = [](IntermediateRenderers* list) { g_Trace->destroyed.push_back(NumberOf(*list)); };
    }
    ~InstanceRenderDataCacheTest() override
    {
        // The hooks outlive the fixture, so they are reset before the trace they write to goes
        // away.
        GetIntermediateRendererListHooks() = IntermediateRendererListHooks{};
        g_Trace = nullptr;
    }

    ListTrace m_Trace;
};
} // namespace

TEST_F(InstanceRenderDataCacheTest, ListsAreEmptiedAfterUseAndRemovedWithTheirCamera)
{
    {
        InstanceRenderDataCache cache;
        IntermediateRenderers* camera5 = cache.GetOrCreate(5);
        EXPECT_EQ(cache.GetOrCreate(5), camera5);
        cache.GetOrCreate(7);
        EXPECT_EQ(m_Trace.lists.size(), 2u);

        cache.ClearFrom(5, 1);
        // Camera 9 has no list, so neither call may reach a hook.
        cache.ClearFrom(9, 0);
        cache.Remove(9);
        EXPECT_EQ(m_Trace.clears, (std::vector<std::pair<int, int32_t>>{{0, 1}}));

        m_Trace.clears.clear();
        cache.ClearAll();
        EXPECT_EQ(m_Trace.clears.size(), 2u);
        EXPECT_EQ(cache.GetListCount(), 2u) << "emptied, not freed";
        EXPECT_TRUE(m_Trace.destroyed.empty());

        m_Trace.clears.clear();
        cache.Remove(5);
        // Removal empties list 0 from index 0 as well as destroying it.
        EXPECT_EQ(m_Trace.clears, (std::vector<std::pair<int, int32_t>>{{0, 0}}));
        EXPECT_EQ(m_Trace.destroyed, std::vector<int>{0});
        EXPECT_EQ(cache.GetListCount(), 1u);
        EXPECT_NE(cache.GetOrCreate(5), camera5) << "a fresh list after removal";
        EXPECT_EQ(m_Trace.lists.size(), 3u);
    }
    // List 0 went with Remove; lists 1 and 2 go with the cache.
    EXPECT_EQ(m_Trace.destroyed.size(), 3u) << "the cache's end removes every list";
}

TEST_F(InstanceRenderDataCacheTest, WithoutRendererListsNothingIsQueuedAndThatIsSaidOnce)
{
    // Drops the hooks the fixture's constructor installed.
    GetIntermediateRendererListHooks() = IntermediateRendererListHooks{};
    ClearLogMessageOnce();
    LogCapture log;
    InstanceRenderDataCache cache;
    EXPECT_EQ(cache.GetOrCreate(3), nullptr);
    EXPECT_EQ(cache.GetOrCreate(4), nullptr);
    cache.ClearAll();
    cache.ClearFrom(3, 0);
    cache.Remove(3);
    EXPECT_EQ(cache.GetListCount(), 0u);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_NE(log.entries()[0].message.find("renderer lists are not available"), std::string::npos);
}

// Renderer lists on a context whose draw preparation is a fake that notes
// what it prepares, draws and releases.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "rendering/context/DrawRenderersRecord.h"
#include "rendering/context/ScriptableRenderContext.h"
#include "rendering/context/commands/CommandBufferExecution.h"
#include "rendering/context/commands/RendererLists.h"
#include "rendering/context/commands/RenderingCommandBuffer.h"
#include "rendering/context/tests/RenderContextTestFixture.h"

namespace
{
// A record the fake preparation knows by `id`; a positive id stands for a list with draws.
DrawRenderersRecord ListRecord(int32_t id)
{
    // The id travels in the lower queue bound and comes back as the number in events such as
    // "prepare draw 4".
    DrawRenderersRecord record;
    record.filtering.renderQueueLowerBound = id;
    return record;
}

class RendererListTest : public RenderContextTest
{
protected:
    RendererListTest()
    {
        // The fake prepared draw starts with its id.
        GetScriptableRenderContextHooks().preparedDrawHasDraws = [](ScriptableRenderContextArg& draw) {
            // Reads the id from the first four bytes of the prepared draw, so 4 reports draws and
            // 0 reports none.
            return *reinterpret_cast<const int32_t*>(&draw) > 0;
        };
    }
    // Records one draw and runs it at once, so its events are there when this returns and a test
    // can place the draw exactly between other steps.
    void DrawFromBuffer(const RendererListHandle& list)
    {
        RenderingCommandBuffer* buffer = RenderingCommandBuffer::Create();
        buffer->DrawRendererList(list);
        ExecuteCommandBufferImmediately(*buffer, RenderingCommandBuffer::kGraphicsQueue);
        buffer->Release();
    }
    ScriptableRenderContext context;
};
}

TEST_F(RendererListTest, APreparedListReportsWhetherItDraws)
{
    // The two ids lie on either side of the hook's "> 0" check, which gives one list of each
    // status.
    const RendererListHandle drawing = CreateRendererList(context, ListRecord(4));
    const RendererListHandle empty = CreateRendererList(context, ListRecord(0));
    EXPECT_EQ(QueryRendererListStatus(context, drawing), kRendererListInvalid) << "nothing prepared in this cycle yet";
    const RendererListHandle lists[] = { drawing, empty };
    PrepareRendererListsAsync(context, lists, 2);
    EXPECT_EQ(QueryRendererListStatus(context, drawing), kRendererListHasDraws);
    EXPECT_EQ(QueryRendererListStatus(context, empty), kRendererListEmpty);
    // Exactly two events, in the order of the array: creating the lists and querying them prepared
    // nothing.
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{ "prepare draw 4", "prepare draw 0" }));
    context.ExecuteCommands();
}

TEST_F(RendererListTest, HandlesAreValidOnlyInTheirContextsCurrentCycle)
{
    EXPECT_FALSE(IsRendererListValid(RendererListHandle{}));
    const RendererListHandle old = CreateRendererList(context, ListRecord(1));
    EXPECT_TRUE(IsRendererListValid(old));
    // This ends the cycle. The context itself lives on, so the handle turns invalid because of the
    // cycle and not because its context is gone.
    context.ExecuteCommands();
    EXPECT_FALSE(IsRendererListValid(old));
    TakeEvents();

    // The old handle's index now names a list of the new cycle: the query and the draw refuse it too.
    const RendererListHandle current = CreateRendererList(context, ListRecord(2));
    // With different indices the refusals below would not show that the cycle is checked, so the
    // test stops here if they differ.
    ASSERT_EQ(current.index, old.index);
    PrepareRendererListsAsync(context, &old, 1);
    EXPECT_TRUE(TakeEvents().empty()) << "an older handle prepares nothing";
    PrepareRendererListsAsync(context, &current, 1);
    EXPECT_EQ(QueryRendererListStatus(context, old), kRendererListInvalid);
    EXPECT_EQ(QueryRendererListStatus(context, current), kRendererListHasDraws);
    DrawFromBuffer(old);
    // Only the prepare of list 2 appears: drawing through the old handle neither drew that list
    // nor prepared anything.
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{ "prepare draw 2" }));

    // The handle is current in its own context, so the refusal here comes from asking a different
    // one.
    ScriptableRenderContext other;
    EXPECT_EQ(QueryRendererListStatus(other, current), kRendererListInvalid);
    context.ExecuteCommands();
}

TEST_F(RendererListTest, AListIsPreparedOnceAndDrawnOnce)
{
    const RendererListHandle list = CreateRendererList(context, ListRecord(3));
    // Covers both kinds of repeat: the same handle twice within one call, and again in a second
    // call.
    const RendererListHandle twice[] = { list, list };
    PrepareRendererListsAsync(context, twice, 2);
    PrepareRendererListsAsync(context, &list, 1);
    DrawFromBuffer(list);
    DrawFromBuffer(list);
    context.ExecuteCommands();
    const std::vector<std::string> events = TakeEvents();
    EXPECT_EQ(std::count(events.begin(), events.end(), "prepare draw 3"), 1);
    // Matches only events that begin with "draw 3", whatever follows the id; "prepare draw 3" and
    // "release draw 3" contain that text but do not start with it.
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.rfind("draw 3", 0) == 0; }), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "release draw 3"), 0) << "a drawn list is not released again";
}

// Drawing frees the prepared draw: a later query in the same cycle must not read it.
TEST_F(RendererListTest, ADrawnListIsQueriedWithoutItsFreedPreparedDraw)
{
    const RendererListHandle list = CreateRendererList(context, ListRecord(11));
    PrepareRendererListsAsync(context, &list, 1);
    ASSERT_EQ(QueryRendererListStatus(context, list), kRendererListHasDraws);
    DrawFromBuffer(list);
    EXPECT_EQ(QueryRendererListStatus(context, list), kRendererListEmpty) << "a drawn list holds no prepared draw";
    // Drawing changes the status to empty but does not end the handle, which stays valid until the
    // cycle is over.
    EXPECT_TRUE(IsRendererListValid(list));
    context.ExecuteCommands();
    const std::vector<std::string> events = TakeEvents();
    EXPECT_EQ(std::count(events.begin(), events.end(), "release draw 11"), 0) << "a drawn list is not released again";
}

TEST_F(RendererListTest, SubmitPreparesWhatWasNotPreparedAndReleasesWhatWasNeverDrawn)
{
    // List 5 is neither prepared nor drawn, 6 is prepared but not drawn, and 7 is drawn without
    // being prepared. Dropping the handle of 5 does not remove the list, which the submit still
    // has to prepare.
    CreateRendererList(context, ListRecord(5));
    const RendererListHandle early = CreateRendererList(context, ListRecord(6));
    const RendererListHandle drawnFirst = CreateRendererList(context, ListRecord(7));
    PrepareRendererListsAsync(context, &early, 1);
    DrawFromBuffer(drawnFirst);
    // The submit: it prepares 5, which nobody asked for, and then releases 5 and 6, since both
    // hold a prepared draw that was not used.
    context.ExecuteCommands();
    const std::vector<std::string> events = TakeEvents();
    EXPECT_EQ(std::count(events.begin(), events.end(), "prepare draw 5"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "prepare draw 7"), 0) << "drawn before it was prepared: stays undrawn";
    EXPECT_EQ(std::count(events.begin(), events.end(), "release draw 5"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "release draw 6"), 1);
}

// A command buffer outlives the frame's context: executing it later (a camera
// event, Graphics.ExecuteCommandBuffer) must not read the ended context.
TEST_F(RendererListTest, AListOfAnEndedContextIsRefusedWhenItsBufferRunsLater)
{
    // Built on the heap so that it can be ended in the middle of the test while the command buffer
    // still holds its handle.
    auto* frame = new ScriptableRenderContext;
    const RendererListHandle list = CreateRendererList(*frame, ListRecord(8));
    PrepareRendererListsAsync(*frame, &list, 1);
    RenderingCommandBuffer* buffer = RenderingCommandBuffer::Create();
    buffer->DrawRendererList(list);
    delete frame;
    // Discards the events of preparing the list and ending the context, so that the check below
    // sees only what the buffer runs cause.
    TakeEvents();

    // The second run shows that the message is logged once although the draw is refused both
    // times.
    for (int run = 0; run < 2; ++run)
        ExecuteCommandBufferImmediately(*buffer, RenderingCommandBuffer::kGraphicsQueue);
    buffer->Release();
    EXPECT_TRUE(TakeEvents().empty());
    EXPECT_FALSE(IsRendererListValid(list));
    EXPECT_EQ(CountMessages("renderer list was not drawn"), 1) << "logged once";
}

// The next frame's context may be built at the ended one's address, with its
// own list at the same index: the old handle must not draw it.
TEST_F(RendererListTest, AListIsNotTakenForThatOfALaterContextAtTheSameAddress)
{
    // Raw aligned storage lets two contexts live one after the other at the same address. Nothing
    // destroys them automatically, so each destructor is called by hand, the second one at the end
    // of the test.
    alignas(ScriptableRenderContext) unsigned char storage[sizeof(ScriptableRenderContext)];
    auto* first = new (storage) ScriptableRenderContext;
    const RendererListHandle old = CreateRendererList(*first, ListRecord(9));
    RenderingCommandBuffer* buffer = RenderingCommandBuffer::Create();
    buffer->DrawRendererList(old);
    first->~ScriptableRenderContext();

    auto* second = new (storage) ScriptableRenderContext;
    const RendererListHandle current = CreateRendererList(*second, ListRecord(10));
    // Context address and index are now equal in both handles, so the checks below pass only if
    // something beyond these two tells them apart.
    ASSERT_EQ(current.context, old.context);
    ASSERT_EQ(current.index, old.index);
    // The later list has to be ready to draw; otherwise the buffer run below would leave no events
    // even if the old handle were mistaken for this one.
    PrepareRendererListsAsync(*second, &current, 1);
    EXPECT_FALSE(IsRendererListValid(old));
    EXPECT_EQ(QueryRendererListStatus(*second, old), kRendererListInvalid);
    TakeEvents();
    ExecuteCommandBufferImmediately(*buffer, RenderingCommandBuffer::kGraphicsQueue);
    EXPECT_TRUE(TakeEvents().empty()) << "the old handle drew the later context's list";
    EXPECT_EQ(CountMessages("renderer list was not drawn"), 1);

    DrawFromBuffer(current);
    // The prepare event was taken earlier, so the single event left is the draw itself.
    EXPECT_EQ(TakeEvents().size(), 1u) << "the later context's own handle still draws";
    buffer->Release();
    second->~ScriptableRenderContext();
}

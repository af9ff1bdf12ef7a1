/*
 * Drives the async command scheduler against a device that keeps each buffer's bytes in memory and
 * logs each ended write. A test allocates ids, hands over items or a dependent batch, then waits
 * on an id or syncs, and the log shows when the writes were ended. Scheduled jobs fill the mapped
 * bytes, so contents are read only after a wait or a sync. Real and provisional ids are counted
 * apart: a sync restarts the real ones, ResetProvisionalIds the others.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <vector>

#include "core/jobs/JobSystem.h"
#include "graphics/device/DynamicVBO.h"
#include "graphics/device/GfxDeviceAsyncCommands.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/tests/JobQueueForTest.h"
#include "graphics/device/tests/StubGfxDevice.h"

namespace
{
// Maps each buffer to its own bytes and records the ended writes.
class MappingDevice : public StubGfxDevice
{
public:
    void* BeginBufferWriteRangeImpl(GfxBuffer* buffer, size_t offset, size_t size) override
    {
        std::vector<uint8_t>& bytes = memory[buffer];
        // Grows and never shrinks. Growing may move the bytes, so a second mapping of the same
        // buffer could invalidate the pointer a running job still writes to. Other buffers are not
        // affected, as each has its own vector.
        bytes.resize(std::max(bytes.size(), offset + size));
        return bytes.data() + offset;
    }
    void EndBufferWriteImpl(GfxBuffer* buffer, size_t bytesWritten) override { ended.push_back({buffer, bytesWritten}); }

    std::map<GfxBuffer*, std::vector<uint8_t>> memory;
    std::vector<std::pair<GfxBuffer*, size_t>> ended;
};

// Fills A with 7 and B with 8, so swapped outputs show up. An output that was not mapped is null
// and is skipped.
void FillWithSeven(void* userData)
{
    GfxDeviceAsyncCommandArg* arg = static_cast<GfxDeviceAsyncCommandArg*>(userData);
    if (arg->mappedA != nullptr)
        std::memset(arg->mappedA, 7, arg->sizeA);
    if (arg->mappedB != nullptr)
        std::memset(arg->mappedB, 8, arg->sizeB);
}

class AsyncCommandTest : public ::testing::Test
{
protected:
    void SetUp() override { SetGfxDevice(&device); }
    void TearDown() override
    {
        // Sync while the device is still set: jobs left pending by a test write into the device's
        // memory, and their writes have to be ended there.
        scheduler.SyncAsyncCommands(device);
        SetGfxDevice(nullptr);
    }

    // Commands that run at once take different slots: each writes buffers of its own.
    GfxAsyncCommandItem Item(uint32_t id, GfxDeviceAsyncCommandArg& arg, int32_t slot = 0)
    {
        GfxAsyncCommandItem item;
        item.commandId = id;
        // Only the address is kept, so the argument must outlive the command. The tests size their
        // argument arrays up front, because a growing vector would move them.
        item.arg = &arg;
        item.bufferA = &storageA[slot];
        // A covers bytes 4 to 19 and B bytes 0 to 7, so the checks on index 19 and index 7 look at
        // the last byte written.
        item.offsetA = 4;
        item.sizeA = 16;
        item.bufferB = &storageB[slot];
        item.sizeB = 8;
        return item;
    }

    // Declared first, so it exists before the device and the scheduler and is destroyed after
    // both.
    const JobQueueForTest queue;
    MappingDevice device;
    GfxDeviceAsyncCommandScheduler scheduler{MemLabelId::GfxDevice};
    // Buffers with closed write windows: each write reaches the device.
    struct TestBuffer : GfxBuffer
    {
        TestBuffer() : GfxBuffer(GfxBufferDesc{}) {}
    };
    // The largest batch that uses these has five items; a slot must stay below 5.
    TestBuffer storageA[5];
    TestBuffer storageB[5];
    GfxBuffer* bufferA = &storageA[0];
    GfxBuffer* bufferB = &storageB[0];
};
}  // namespace

TEST_F(AsyncCommandTest, ImmediateCommandsRunAndEndTheirWritesBeforeReturning)
{
    GfxDeviceAsyncCommandArg arg;
    const GfxAsyncCommandItem item = Item(scheduler.AllocateId(false), arg);
    // With the last argument false the work is done inside the call, so the results can be checked
    // without a wait.
    scheduler.ExecuteAsync(device, &FillWithSeven, &item, 1, false);
    EXPECT_EQ(device.memory[bufferA][4], 7);
    EXPECT_EQ(device.memory[bufferA][19], 7);
    EXPECT_EQ(device.memory[bufferB][7], 8);
    // The writes end in the order A, B, each with its own item's size.
    EXPECT_EQ(device.ended, (std::vector<std::pair<GfxBuffer*, size_t>>{{bufferA, 16}, {bufferB, 8}}));
    // Nothing is left pending for a later wait.
    scheduler.WaitOnAsyncCommand(device, item.commandId);
    EXPECT_EQ(device.ended.size(), 2u);
}

TEST_F(AsyncCommandTest, ProvisionalIdsFindTheirCommandAfterItRan)
{
    ASSERT_TRUE(IsMainGfxDeviceThread());
    const uint32_t first = scheduler.AllocateId(true);
    const uint32_t second = scheduler.AllocateId(true);
    // A provisional id is the marker bit combined with a running index, which starts at 0.
    EXPECT_EQ(first, kGfxAsyncCommandProvisionalBit | 0);
    EXPECT_EQ(second, kGfxAsyncCommandProvisionalBit | 1);

    GfxDeviceAsyncCommandArg args[2];
    const GfxAsyncCommandItem items[2] = {Item(first, args[0], 0), Item(second, args[1], 1)};
    scheduler.ExecuteAsync(device, &FillWithSeven, items, 2, true);
    // Waiting on the second command first shows that each id finds its own command, whatever the
    // order of the waits.
    scheduler.WaitOnAsyncCommand(device, second);
    EXPECT_EQ(device.ended.size(), 2u) << "only the waited command's writes end";
    scheduler.WaitOnAsyncCommand(device, second);
    EXPECT_EQ(device.ended.size(), 2u) << "a second wait ends nothing twice";
    scheduler.WaitOnAsyncCommand(device, first);
    EXPECT_EQ(device.ended.size(), 4u);

    // Both ids that mean no command return at once and end nothing.
    scheduler.WaitOnAsyncCommand(device, kGfxAsyncCommandNone);
    scheduler.WaitOnAsyncCommand(device, kGfxAsyncCommandNoneReal);
    scheduler.ResetProvisionalIds();
    // After the reset the index starts at 0 again, although two ids were handed out before.
    EXPECT_EQ(scheduler.AllocateId(true), kGfxAsyncCommandProvisionalBit | 0);
}

TEST_F(AsyncCommandTest, SyncEndsEveryPendingCommandAndRestartsRealIds)
{
    std::vector<GfxDeviceAsyncCommandArg> args(5);
    std::vector<GfxAsyncCommandItem> items;
    // The number of items so far serves as the slot, so the five commands write to five separate
    // pairs of buffers.
    for (GfxDeviceAsyncCommandArg& arg : args)
        items.push_back(Item(scheduler.AllocateId(false), arg, int32_t(items.size())));
    EXPECT_EQ(items.back().commandId, 4u);
    scheduler.ExecuteAsync(device, &FillWithSeven, items.data(), int32_t(items.size()), true);
    scheduler.SyncAsyncCommands(device);
    // Five commands with two buffers each end ten writes.
    EXPECT_EQ(device.ended.size(), 10u);
    EXPECT_EQ(device.memory[bufferA][4], 7);
    EXPECT_EQ(scheduler.AllocateId(false), 0u);
    // The command was ended by the sync, so a late wait on its old id must add nothing to the ten.
    scheduler.WaitOnAsyncCommand(device, items[2].commandId);
    EXPECT_EQ(device.ended.size(), 10u);
}

TEST_F(AsyncCommandTest, WaitingOnAnIdThatNeverRanReturns)
{
    ASSERT_TRUE(IsMainGfxDeviceThread());
    // Handed out, never executed: the id map has no entry for either yet.
    scheduler.WaitOnAsyncCommand(device, scheduler.AllocateId(true));
    scheduler.WaitOnAsyncCommand(device, scheduler.AllocateId(false));

    GfxDeviceAsyncCommandArg arg;
    const GfxAsyncCommandItem item = Item(scheduler.AllocateId(true), arg);
    scheduler.ExecuteAsync(device, &FillWithSeven, &item, 1, true);
    // A provisional index past the mapped ones.
    scheduler.WaitOnAsyncCommand(device, kGfxAsyncCommandProvisionalBit | 4096);
    // None of the waits above may touch the one command that is pending; its two writes end only
    // at the wait on its own id.
    EXPECT_TRUE(device.ended.empty());
    scheduler.WaitOnAsyncCommand(device, item.commandId);
    EXPECT_EQ(device.ended.size(), 2u);
}

TEST_F(AsyncCommandTest, EveryItemOfABatchRunsAndIsEndedWhateverItsId)
{
    constexpr uint32_t kNamed = 1;
    constexpr uint32_t kProvisional = 2;
    struct Case
    {
        const char* name;
        std::vector<uint32_t> ids;  // kNamed and kProvisional stand for ids allocated here
    } cases[] = {
        {"one item, no command", {kGfxAsyncCommandNone}},
        {"one item, no real command", {kGfxAsyncCommandNoneReal}},
        {"beside a real id", {kNamed, kGfxAsyncCommandNone}},
        {"beside a provisional id", {kGfxAsyncCommandNoneReal, kProvisional, kGfxAsyncCommandNone}},
        // The largest index is a real id's: the provisional one still needs its mapping.
        {"provisional beside larger real ids", {kNamed, kNamed, kProvisional}},
    };
    // Each batch is run both as scheduled jobs and at once inside the call.
    for (const bool schedule : {true, false})
        for (const Case& c : cases)
        {
            device.ended.clear();
            device.memory.clear();
            std::vector<GfxDeviceAsyncCommandArg> args(c.ids.size());
            std::vector<GfxAsyncCommandItem> items;
            for (uint32_t id : c.ids)
            {
                // Turns the two markers into freshly allocated ids; the ids that mean no command
                // pass through unchanged.
                const uint32_t commandId = id == kNamed ? scheduler.AllocateId(false) : id == kProvisional ? scheduler.AllocateId(true) : id;
                items.push_back(Item(commandId, args[items.size()], int32_t(items.size())));
            }
            scheduler.ExecuteAsync(device, &FillWithSeven, items.data(), int32_t(items.size()), schedule);
            size_t waitedEnds = 0;
            for (const GfxAsyncCommandItem& item : items)
            {
                scheduler.WaitOnAsyncCommand(device, item.commandId);
                const bool none = item.commandId == kGfxAsyncCommandNone || item.commandId == kGfxAsyncCommandNoneReal;
                // An item without a command cannot be waited on, so its two writes are not
                // expected until the sync.
                waitedEnds += none ? 0 : 2;
            }
            // For a real id beside an item without a command, the scheduled run has 2 ended writes
            // after the waits and 4 after the sync; the immediate run already has 4.
            EXPECT_EQ(device.ended.size(), schedule ? waitedEnds : 2 * items.size()) << c.name << ": a wait ends its own command's writes";
            scheduler.SyncAsyncCommands(device);
            scheduler.ResetProvisionalIds();

            EXPECT_EQ(device.ended.size(), 2 * items.size()) << c.name << ", scheduled " << schedule;
            for (size_t i = 0; i < items.size(); ++i)
            {
                EXPECT_EQ(device.memory[&storageA[i]][19], 7) << c.name << ", scheduled " << schedule << ", item " << i;
                EXPECT_EQ(device.memory[&storageB[i]][7], 8) << c.name << ", scheduled " << schedule << ", item " << i;
            }
            EXPECT_EQ(scheduler.AllocateId(false), 0u) << c.name << ", scheduled " << schedule;
            // The check above used up id 0; this sync restarts the count so that the next case
            // starts at 0 too.
            scheduler.SyncAsyncCommands(device);
        }
}

namespace
{
// Writes each item's index into its outputs and keeps the order the functions ran in.
struct DependentBatchRun
{
    GfxAsyncDependentItem* items = nullptr;
    std::vector<int32_t> calls;
    // Atomic because the items of a batch may run on several threads at once.
    std::atomic<int32_t> ran{0};
    bool toldFence = false;

    static void PerItem(void* userData, uint32_t index)
    {
        DependentBatchRun& run = *static_cast<DependentBatchRun*>(userData);
        const GfxAsyncDependentItem& item = run.items[index];
        // Writes index + 1, so that item 0 can be told from bytes that are still zero. An item
        // that asked for no elements has a null output and is skipped.
        if (item.outputA != nullptr)
            std::memset(item.outputA, int(index + 1), size_t(item.countA) * item.elementSizeA);
        if (item.outputB != nullptr)
            std::memset(item.outputB, int(index + 1), size_t(item.countB) * item.elementSizeB);
        ++run.ran;
    }
    // Adds -1 for each call, so a list of exactly one -1 means the completion ran once.
    static void Completion(void* userData) { static_cast<DependentBatchRun*>(userData)->calls.push_back(-1); }
    static void Scheduled(void* userData, const JobFence&) { static_cast<DependentBatchRun*>(userData)->toldFence = true; }
};
}  // namespace

TEST_F(AsyncCommandTest, DependentBatchesGetAlignedPartsOfTheirOutputs)
{
    GfxAsyncDependentItem items[3];
    // After the two outputs come the counts for A and B, then the element sizes. Item 0 needs 3 *
    // 4 = 12 bytes of A and 1 * 16 of B, item 1 nothing of A and 2 * 16 of B, item 2 takes 2 * 8
    // of A and nothing of B.
    items[0] = {nullptr, nullptr, 3, 1, 4, 16};
    items[1] = {nullptr, nullptr, 0, 2, 8, 16};
    items[2] = {nullptr, nullptr, 2, 0, 8, 2};
    // Has no address of its own, so the scheduler maps bufferA through the device and has to end
    // that write.
    DynamicBufferHandle ownA{bufferA, 1, 0, {}, 1, nullptr, 0};
    // 48 bytes are exactly what B needs: 16 for item 0 and 32 for item 1.
    uint8_t direct[48] = {};
    // Carries the address of direct, so B's parts are laid out there and the device sees no write
    // for bufferB.
    DynamicBufferHandle mappedB{bufferB, 1, 0, {}, 2, nullptr, uint64_t(reinterpret_cast<uintptr_t>(direct))};

    for (const bool schedule : {false, true})
    {
        device.ended.clear();
        device.memory.clear();
        DependentBatchRun run;
        run.items = items;
        GfxAsyncDependentBatch batch;
        batch.commandId = scheduler.AllocateId(false);
        batch.perItem = &DependentBatchRun::PerItem;
        batch.completion = &DependentBatchRun::Completion;
        batch.scheduled = &DependentBatchRun::Scheduled;
        batch.userData = &run;
        batch.items = items;
        batch.count = 3;
        batch.bufferA = &ownA;
        batch.bufferB = &mappedB;
        scheduler.ExecuteAsyncWithDependencies(device, batch, schedule);
        // The wait is made in both modes; for the scheduled run nothing below may be read before
        // it.
        scheduler.WaitOnAsyncCommand(device, batch.commandId);

        EXPECT_EQ(run.ran.load(), 3) << schedule;
        EXPECT_EQ(run.calls, std::vector<int32_t>{-1}) << schedule;
        // Expected in both modes, so the callback is also made when the batch runs inside the
        // call.
        EXPECT_TRUE(run.toldFence);
        // Taken after the run, because mapping is what gives the buffer its bytes.
        uint8_t* baseA = device.memory[bufferA].data();
        // A: 12 bytes of item 0, then item 2 at 16 (8-byte elements); B: item 0 at 0, item 1 at 16.
        EXPECT_EQ(items[0].outputA, baseA);
        EXPECT_EQ(items[1].outputA, nullptr);
        // Item 0 ends at 12, which is rounded up to 16, the next multiple of the 8-byte element
        // size.
        EXPECT_EQ(items[2].outputA, baseA + 16);
        EXPECT_EQ(items[1].outputB, direct + 16);
        EXPECT_EQ(items[2].outputB, nullptr);
        // The last byte of item 1's part, 16 + 32 - 1, holds its index + 1. The next check does
        // the same for item 2 at 16 + 16 - 1 = 31.
        EXPECT_EQ(direct[47], 2);
        EXPECT_EQ(baseA[31], 3);
        // Only the mapped buffer's write ends, with the whole total.
        EXPECT_EQ(device.ended, (std::vector<std::pair<GfxBuffer*, size_t>>{{bufferA, 32}})) << schedule;
    }
}

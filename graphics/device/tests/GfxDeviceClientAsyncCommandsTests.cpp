// Async commands through the device client: the buffers they fill hold the
// same bytes whether the device runs them itself, a forwarding client passes
// them on or the render thread's scheduler runs them, and a wait on a command's
// provisional id (on the render thread, in stream order) finds it done.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "graphics/device/DynamicVBO.h"
#include "graphics/device/GfxDeviceAsyncCommands.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GfxDeviceWorker.h"
#include "graphics/device/tests/ClientForMode.h"
#include "graphics/device/tests/JobQueueForTest.h"
#include "graphics/device/tests/MappedGfxDevice.h"

namespace
{
void FillWithCommandByte(void* data)
{
    auto* arg = static_cast<GfxDeviceAsyncCommandArg*>(data);
    if (arg->mappedA != nullptr)
        std::memset(arg->mappedA, 0x5A, arg->sizeA);
    if (arg->mappedB != nullptr)
        std::memset(arg->mappedB, 0xC3, arg->sizeB);
}

struct BatchData
{
    GfxAsyncDependentItem items[3];
    int32_t completions = 0;
};

void WriteItemIndex(void* data, uint32_t index)
{
    GfxAsyncDependentItem& item = static_cast<BatchData*>(data)->items[index];
    auto* out = static_cast<uint32_t*>(item.outputA);
    for (uint32_t i = 0; i < item.countA; ++i)
        out[i] = index * 100 + i;
}

void CountCompletion(void* data) { ++static_cast<BatchData*>(data)->completions; }

// 0: the device itself; 1: a client forwarding each call; 2: a client whose render thread replays.
class AsyncCommandsTest : public ::testing::TestWithParam<int32_t>
{
protected:
    void SetUp() override { client = MakeClientForMode(device, GetParam()); }
    GfxDevice& Target() { return DeviceForMode(device, client); }
    GfxBuffer* MakeBuffer(uint32_t size)
    {
        GfxBufferDesc desc;
        desc.size = size;
        GfxBuffer* buffer = Target().CreateBuffer(desc);
        device.UpdateBuffer(buffer, nullptr, 0);
        return buffer;
    }
    // What the buffer holds once the commands recorded so far have run.
    std::vector<uint8_t> Contents(GfxBuffer* buffer)
    {
        if (client)
            client->FinishCommands();
        return device.Find(buffer)->contents;
    }

    const JobQueueForTest queue;
    MappedGfxDevice device;
    std::unique_ptr<GfxDeviceClient> client;
};
}  // namespace

TEST_P(AsyncCommandsTest, CommandsFillTheirBufferRangesAndWaitsOnProvisionalIdsFindThemDone)
{
    GfxBuffer* buffer = MakeBuffer(64);
    GfxDeviceAsyncCommandScheduler& scheduler = GetGfxDeviceAsyncCommandScheduler();
    GfxDeviceAsyncCommandArg args[2];
    GfxAsyncCommandItem items[2];
    items[0] = {scheduler.AllocateId(true), &args[0], buffer, 0, 8, nullptr, 0, 0};
    items[1] = {scheduler.AllocateId(true), &args[1], buffer, 16, 4, buffer, 40, 8};
    Target().ExecuteAsync(&FillWithCommandByte, items, 2);
    for (GfxAsyncCommandItem& item : items)
        Target().WaitOnAsyncCommand(&item.commandId);

    std::vector<uint8_t> expected(64, 0);
    std::fill(expected.begin(), expected.begin() + 8, 0x5A);
    std::fill(expected.begin() + 16, expected.begin() + 20, 0x5A);
    std::fill(expected.begin() + 40, expected.begin() + 48, 0xC3);
    EXPECT_EQ(Contents(buffer), expected);
    Target().SyncAsyncCommands();
    Target().ReleaseBuffer(buffer);
}

TEST_P(AsyncCommandsTest, DependentBatchHandsEachItemItsOutputPartThenCompletes)
{
    GfxBuffer* buffer = MakeBuffer(128);
    // The caller's handle goes out of scope at once: the client sends a copy.
    auto handle = std::make_unique<DynamicBufferHandle>();
    handle->buffer = buffer;
    handle->owned = 1;
    BatchData data;
    const uint32_t counts[3] = {3, 0, 5};
    for (int32_t i = 0; i < 3; ++i)
        data.items[i] = {nullptr, nullptr, counts[i], 0, sizeof(uint32_t), 0};
    GfxAsyncDependentBatch batch;
    batch.commandId = GetGfxDeviceAsyncCommandScheduler().AllocateId(true);
    batch.perItem = &WriteItemIndex;
    batch.completion = &CountCompletion;
    batch.userData = &data;
    batch.items = data.items;
    batch.count = 3;
    batch.bufferA = handle.get();
    Target().ExecuteAsyncWithDependencies(batch);
    handle.reset();
    Target().WaitOnAsyncCommand(&batch.commandId);

    const std::vector<uint8_t> bytes = Contents(buffer);
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), bytes.size());
    EXPECT_EQ(std::vector<uint32_t>(words.begin(), words.begin() + 9), (std::vector<uint32_t>{0, 1, 2, 200, 201, 202, 203, 204, 0}));
    EXPECT_EQ(data.completions, 1);
    Target().SyncAsyncCommands();
    Target().ReleaseBuffer(buffer);
}

INSTANTIATE_TEST_SUITE_P(Modes, AsyncCommandsTest, ::testing::Values(0, 1, 2));

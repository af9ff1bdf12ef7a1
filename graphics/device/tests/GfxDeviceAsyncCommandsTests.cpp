#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "core/jobs/JobSystem.h"
#include "graphics/device/GfxDeviceAsyncCommands.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/tests/StubGfxDevice.h"

namespace
{
// Maps each buffer to its own bytes and records the ended writes.
class MappingDevice : public StubGfxDevice
{
public:
    void* BeginBufferWriteRange(GfxBuffer* buffer, size_t offset, size_t size) override
    {
        std::vector<uint8_t>& bytes = memory[buffer];
        bytes.resize(std::max(bytes.size(), offset + size));
        return bytes.data() + offset;
    }
    void EndBufferWrite(GfxBuffer* buffer, size_t bytesWritten) override { ended.push_back({buffer, bytesWritten}); }

    std::map<GfxBuffer*, std::vector<uint8_t>> memory;
    std::vector<std::pair<GfxBuffer*, size_t>> ended;
};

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
    static void SetUpTestSuite() { JobSystem::CreateJobQueue("Job", "Worker", 2, true); }
    static void TearDownTestSuite()
    {
        JobSystem::CleanupBeforeShutdown();
        JobSystem::Shutdown();
    }
    void SetUp() override { SetGfxDevice(&device); }
    void TearDown() override
    {
        scheduler.SyncAsyncCommands(device);
        SetGfxDevice(nullptr);
    }

    GfxAsyncCommandItem Item(uint32_t id, GfxDeviceAsyncCommandArg& arg)
    {
        GfxAsyncCommandItem item;
        item.commandId = id;
        item.arg = &arg;
        item.bufferA = bufferA;
        item.offsetA = 4;
        item.sizeA = 16;
        item.bufferB = bufferB;
        item.sizeB = 8;
        return item;
    }

    MappingDevice device;
    GfxDeviceAsyncCommandScheduler scheduler{MemLabelId::GfxDevice};
    GfxBuffer* bufferA = reinterpret_cast<GfxBuffer*>(uintptr_t(0x1000));
    GfxBuffer* bufferB = reinterpret_cast<GfxBuffer*>(uintptr_t(0x2000));
};
}  // namespace

TEST_F(AsyncCommandTest, ImmediateCommandsRunAndEndTheirWritesBeforeReturning)
{
    GfxDeviceAsyncCommandArg arg;
    const GfxAsyncCommandItem item = Item(scheduler.AllocateId(false), arg);
    scheduler.ExecuteAsync(device, &FillWithSeven, &item, 1, false);
    EXPECT_EQ(device.memory[bufferA][4], 7);
    EXPECT_EQ(device.memory[bufferA][19], 7);
    EXPECT_EQ(device.memory[bufferB][7], 8);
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
    EXPECT_EQ(first, kGfxAsyncCommandProvisionalBit | 0);
    EXPECT_EQ(second, kGfxAsyncCommandProvisionalBit | 1);

    GfxDeviceAsyncCommandArg args[2];
    const GfxAsyncCommandItem items[2] = {Item(first, args[0]), Item(second, args[1])};
    scheduler.ExecuteAsync(device, &FillWithSeven, items, 2, true);
    scheduler.WaitOnAsyncCommand(device, second);
    EXPECT_EQ(device.ended.size(), 2u) << "only the waited command's writes end";
    scheduler.WaitOnAsyncCommand(device, second);
    EXPECT_EQ(device.ended.size(), 2u) << "a second wait ends nothing twice";
    scheduler.WaitOnAsyncCommand(device, first);
    EXPECT_EQ(device.ended.size(), 4u);

    scheduler.WaitOnAsyncCommand(device, kGfxAsyncCommandNone);
    scheduler.WaitOnAsyncCommand(device, kGfxAsyncCommandNoneReal);
    scheduler.ResetProvisionalIds();
    EXPECT_EQ(scheduler.AllocateId(true), kGfxAsyncCommandProvisionalBit | 0);
}

TEST_F(AsyncCommandTest, SyncEndsEveryPendingCommandAndRestartsRealIds)
{
    std::vector<GfxDeviceAsyncCommandArg> args(5);
    std::vector<GfxAsyncCommandItem> items;
    for (GfxDeviceAsyncCommandArg& arg : args)
        items.push_back(Item(scheduler.AllocateId(false), arg));
    EXPECT_EQ(items.back().commandId, 4u);
    scheduler.ExecuteAsync(device, &FillWithSeven, items.data(), int32_t(items.size()), true);
    scheduler.SyncAsyncCommands(device);
    EXPECT_EQ(device.ended.size(), 10u);
    EXPECT_EQ(device.memory[bufferA][4], 7);
    EXPECT_EQ(scheduler.AllocateId(false), 0u);
    scheduler.WaitOnAsyncCommand(device, items[2].commandId);
    EXPECT_EQ(device.ended.size(), 10u);
}

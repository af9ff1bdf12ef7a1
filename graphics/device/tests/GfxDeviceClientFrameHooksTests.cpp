// The device client's statistics, shared-data releases, skinning steps, async
// waits and flushes, GPU fence waits and the frame's job wait: they reach the real device as
// the calls were made, on the render thread when threaded, without the main
// thread waiting for it (but for the job wait of native graphics jobs).

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/jobs/JobFence.h"
#include "core/math/Skinning.h"
#include "graphics/device/GfxDeviceAsyncCommands.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GpuProgram.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/RecordingClient.h"
#include "graphics/device/tests/ThreadingModeTest.h"

namespace
{
class FrameHookDevice : public RecordingGfxDevice
{
public:
    void IncrementSetPassCalls() override { Log("IncrementSetPassCalls"); }
    void AddShadowCasterStats(int32_t count) override { Log("AddShadowCasterStats", count); }
    void ReleaseSharedGeometryData(SharedObject* object) override { Release("ReleaseSharedGeometryData", object); }
    void ReleaseSharedTextureData(SharedObject* object) override { Release("ReleaseSharedTextureData", object); }
    void ReleaseSharedObject(SharedObject* object) override { Release("ReleaseSharedObject", object); }
    uint64_t StartSkinMesh(const SkinMeshInfo& info) override
    {
        Log("StartSkinMesh", info.vertexCount);
        return 42;
    }
    void FinishSkinMesh(uint64_t handle) override { Log("FinishSkinMesh", handle); }
    void ReleaseSkinningData(void* data) override { Log("ReleaseSkinningData", *static_cast<int*>(data)); }
    void UpdateSkinningPose(GfxBuffer* buffer, const void* pose) override
    {
        Log("UpdateSkinningPose", buffer == nullptr, *static_cast<const int*>(pose));
    }
    void WaitOnAsyncCommand(uint32_t* id) override { Log("WaitOnAsyncCommand", *id); }
    void SyncAsyncCommands() override { Log("SyncAsyncCommands"); }
    void WaitForFrameJobs() override { Log("WaitForFrameJobs"); }
    void WaitOnGPUFence(GfxGpuFence fence) override { Log("WaitOnGPUFence", fence); }

private:
    // The object's references when the device got it, then it is given back.
    void Release(const char* name, SharedObject* object)
    {
        Log(name, object->GetReferenceCount());
        object->Release();
    }
};

bool IsHandOver(const std::string& call) { return call.find("ThreadOwnership()") != std::string::npos; }

struct HookClient
{
    explicit HookClient(bool threaded) : client(StartRecordingClient(device, threaded)) {}
    ~HookClient() { client.reset(); }
    // Without the hand-overs around the one call still forwarded.
    std::vector<std::string> Replayed()
    {
        std::vector<std::string> operations;
        for (std::string& call : TakeReplayedCalls(*client, device))
            if (!IsHandOver(call))
                operations.push_back(std::move(call));
        return operations;
    }
    FrameHookDevice device;
    std::unique_ptr<GfxDeviceClient> client;
};

SharedObject* NewSharedObject() { return VISTREL_NEW(SharedObject, MemLabelId::Default)(MemLabelId::Default); }

void PlayFrameHookScript(GfxDevice& device, int& skinningData, int& pose)
{
    device.IncrementSetPassCalls();
    device.AddShadowCasterStats(7);
    // Each object is given with one reference more than the caller keeps.
    for (auto release : {&GfxDevice::ReleaseSharedGeometryData, &GfxDevice::ReleaseSharedTextureData, &GfxDevice::ReleaseSharedObject})
        (device.*release)(NewSharedObject());
    SkinMeshInfo info{};
    info.vertexCount = 3;
    device.SkinMesh(info);
    device.ReleaseSkinningData(&skinningData);
    device.UpdateSkinningPose(nullptr, &pose);
    uint32_t id = 5;
    device.WaitOnAsyncCommand(&id);
    device.SyncAsyncCommands();
    device.WaitOnGPUFence(9);
}
}  // namespace

TEST(GfxDeviceClientFrameHooks, EachStepReachesTheDeviceInOrderAndOnTheRenderThreadWhenThreaded)
{
    int skinningData = 11, pose = 12;
    FrameHookDevice reference;
    PlayFrameHookScript(reference, skinningData, pose);
    const std::vector<std::string> expected = reference.Calls();
    ASSERT_EQ(expected.size(), 12u);
    for (bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "forwarding");
        HookClient harness(threaded);
        PlayFrameHookScript(*harness.client, skinningData, pose);
        EXPECT_EQ(harness.Replayed(), expected);
        if (!threaded)
            continue;
        PlayFrameHookScript(*harness.client, skinningData, pose);
        harness.client->FinishCommands();
        // Only the start of skinning, which answers, runs on the main thread.
        for (const std::string& line : harness.device.Lines())
        {
            if (IsHandOver(line))
                continue;
            EXPECT_EQ(line.rfind("other ", 0) == 0, line.find("StartSkinMesh") == std::string::npos) << line;
        }
    }
}

TEST(GfxDeviceClientFrameHooks, AWaitOnNoCommandRecordsNothingAndAWaitInvalidatesTheCallersId)
{
    HookClient harness(true);
    for (uint32_t none : {kGfxAsyncCommandNone, kGfxAsyncCommandNoneReal})
    {
        uint32_t id = none;
        harness.client->WaitOnAsyncCommand(&id);
        EXPECT_EQ(id, none);
    }
    uint32_t id = 3;
    harness.client->WaitOnAsyncCommand(&id);
    EXPECT_EQ(id & kGfxAsyncCommandNoneReal, kGfxAsyncCommandNoneReal);
    harness.client->WaitOnAsyncCommand(&id);
    EXPECT_EQ(harness.Replayed(), (std::vector<std::string>{"WaitOnAsyncCommand(3)"}));
}

// With native graphics jobs the render thread's device waits for its jobs
// before the call returns; otherwise the frame's jobs are the client's own.
using FrameJobWaitTest = ThreadingModeTest;

TEST_P(FrameJobWaitTest, TheFramesJobWaitRunsWhereTheJobsAre)
{
    const bool nativeJobs = GetParam() == kGfxThreadingModeNativeGraphicsJobs;
    for (bool nvidia : {false, true})
    {
        SCOPED_TRACE(nvidia ? "native jobs disabled" : "native jobs allowed");
        const bool saved = GetGraphicsCaps().disableNativeGraphicsJobs;
        GetGraphicsCaps().disableNativeGraphicsJobs = nvidia;
        HookClient harness(true);
        harness.client->FinishCommands();
        harness.device.ClearLines();
        std::atomic<bool> ran{false};
        harness.client->ScheduleFrameJob([](void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); }, &ran, JobFence());
        harness.client->WaitForFrameJobs();
        const bool deviceWaits = nativeJobs && !nvidia;
        EXPECT_EQ(harness.device.Lines(), deviceWaits ? std::vector<std::string>{"other WaitForFrameJobs()"} : std::vector<std::string>{});
        EXPECT_TRUE(deviceWaits || ran.load());
        harness.client->GfxDevice::WaitForFrameJobs();
        GetGraphicsCaps().disableNativeGraphicsJobs = saved;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, FrameJobWaitTest,
                         ::testing::Values(kGfxThreadingModeClientThreaded, kGfxThreadingModeLegacyGraphicsJobs, kGfxThreadingModeNativeGraphicsJobs));

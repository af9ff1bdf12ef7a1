// The device client's statistics, shared-data releases, skinning steps, async
// waits and flushes, GPU fence waits and the frame's job wait: they reach the real device as
// the calls were made, on the render thread when threaded, without the main
// thread waiting for it (but for the job wait of native graphics jobs).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/jobs/JobFence.h"
#include "core/math/Skinning.h"
#include "graphics/device/GfxDeviceAsyncCommands.h"
#include "graphics/device/GfxDeviceClient.h"
#include "core/jobs/JobSystem.h"
#include "core/memory/MemoryManager.h"
#include "graphics/device/GpuProgram.h"
#include "graphics/device/GpuSkinning.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/JobQueueForTest.h"
#include "graphics/device/tests/RecordingClient.h"
#include "graphics/shaders/FastPropertyName.h"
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
    int32_t QuerySkinningMode(const SkinMeshInfo&) override
    {
        Log("QuerySkinningMode");
        return 7;
    }
    void ReleaseSkinningData(void* data) override { Log("ReleaseSkinningData", *static_cast<int*>(data)); }
    void UpdateSkinningPose(GfxBuffer* buffer, const void* pose) override
    {
        Log("UpdateSkinningPose", buffer == nullptr, *static_cast<const int*>(pose));
    }
    void WaitOnAsyncCommand(uint32_t* id) override { Log("WaitOnAsyncCommand", *id); }
    void SyncAsyncCommands() override { Log("SyncAsyncCommands"); }
    void WaitForFrameJobs() override { Log("WaitForFrameJobs"); }
    void WaitOnGPUFence(GfxGpuFence fence) override { Log("WaitOnGPUFence", fence); }
    void DispatchComputeProgram(GfxComputeProgram, uint32_t x, uint32_t y, uint32_t z) override { Log("DispatchComputeProgram", x, y, z); }
    void UpdateBufferById(GfxBufferID buffer, const void* data, size_t offset, size_t size) override
    {
        Log("UpdateBufferById", buffer, offset, size, *static_cast<const float*>(data));
    }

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

namespace
{
// A builtin shader whose dispatch reaches the device it is handed, as a compute
// shader's does; the kernel and the group count show which dispatch it was.
class DispatchingShader : public BuiltinComputeShader
{
public:
    void SetInt(int32_t, FastPropertyName, int32_t) override {}
    void SetFloat(int32_t, FastPropertyName, float) override {}
    void SetBuffer(int32_t, FastPropertyName, GfxBufferID) override {}
    void Dispatch(GfxDevice& device, int32_t kernel, uint32_t groups, uint32_t, uint32_t) override
    {
        device.DispatchComputeProgram(&m_Program, static_cast<uint32_t>(kernel), groups, 1);
    }
    GfxComputeProgram m_Program = this;
};

DispatchingShader s_DispatchingShader;
BuiltinComputeShader* LoadDispatchingShader(const char*) { return &s_DispatchingShader; }

// With the thread each call ran on, without the finish that waited for them.
std::vector<std::string> ReplayedLines(HookClient& harness)
{
    harness.client->FinishCommands();
    std::vector<std::string> lines = harness.device.Lines();
    lines.pop_back();
    return lines;
}

// Fills a pose once the test lets it, or after a while so a waiting main thread does not hang the test.
struct PoseJob
{
    float* matrices;
    std::atomic<bool> release{false};
    std::atomic<bool> ran{false};
};

void FillPoseWhenReleased(void* data)
{
    auto* job = static_cast<PoseJob*>(data);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!job->release.load() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    job->matrices[0] = 42.0f;
    job->ran.store(true);
}
}  // namespace

// Skinning and blend shapes dispatch through the client, so in threaded mode the
// dispatches are recorded and run on the render thread without a hand-over; the
// skinning-mode query is the client's own answer.
TEST(GfxDeviceClientGpuDeformation, TheDispatchesReachTheDeviceInOrderOnTheRenderThreadWhenThreaded)
{
    SetBuiltinComputeShaderLoader(&LoadDispatchingShader);
    for (bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "forwarding");
        HookClient harness(threaded);
        harness.client->SkinOnGPU({1, 2, 3, 4}, 65, 4, 1);
        harness.client->ApplyBlendShapesOnGPU(5, 6, 0, 10, 3, 0.5f);
        EXPECT_EQ(harness.client->QuerySkinningMode(SkinMeshInfo{}), 0);
        const std::string thread = threaded ? "other " : "main ";
        EXPECT_EQ(ReplayedLines(harness), (std::vector<std::string>{thread + "DispatchComputeProgram(12,2,1)", thread + "DispatchComputeProgram(1,1,1)"}));
    }
    SetBuiltinComputeShaderLoader(nullptr);
}

// The pose upload keeps its pose until the render thread has uploaded it; the
// main thread goes on while the job filling the pose still runs.
TEST(GfxDeviceClientGpuDeformation, APoseUploadWaitsForItsJobOnTheRenderThreadAndFreesThePose)
{
    const JobQueueForTest queue;
    for (bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "forwarding");
        HookClient harness(threaded);
        float matrices[2 * 16] = {};
        PoseJob job{matrices};
        // One reference for the upload; the test keeps the other to watch it drop.
        auto* pose = new (VISTREL_MALLOC_ALIGNED(MemLabelId::TempJobAlloc, sizeof(SkinPoseRecord), alignof(SkinPoseRecord)))
            SkinPoseRecord{MemLabelId::TempJobAlloc, {2}, matrices, 2, JobFence()};
        ScheduleJob(pose->fence, &FillPoseWhenReleased, &job);
        if (!threaded)
            job.release.store(true);
        harness.client->UploadSkinMatrices(nullptr, pose);
        if (threaded)
        {
            EXPECT_FALSE(job.ran.load()) << "the main thread waited for the pose's job";
            job.release.store(true);
        }
        const std::string thread = threaded ? "other " : "main ";
        EXPECT_EQ(ReplayedLines(harness), (std::vector<std::string>{thread + "UpdateBufferById(0,0,128,42)"}));
        EXPECT_EQ(pose->referenceCount.load(), 1);
        EXPECT_TRUE(pose->fence.IsEmpty());
        // The last reference frees the record (the sanitizers watch it).
        pose->referenceCount.fetch_sub(1);
        pose->~SkinPoseRecord();
        VISTREL_FREE(MemLabelId::TempJobAlloc, pose);
    }
}


// Graphics jobs through the device client: whether the jobs record on job
// clients spliced into the main stream, run as one batch on the render
// thread's device or run in turn on the client, the device sees each job's
// commands whole, in submission order, between the main thread's commands.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/math/Matrix4x4f.h"
#include "core/threads/tests/TestWatchdog.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GfxJobClientPool.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/device/TextureIDAllocator.h"
#include "graphics/device/ThreadedDisplayList.h"
#include "graphics/device/tests/CommandLogDevice.h"
#include "graphics/device/tests/RecordingClient.h"
#include "graphics/device/tests/ThreadingModeTest.h"
#include "graphics/meshes/VertexChannels.h"

namespace
{
struct ClearJob : GfxParallelRenderItem
{
    uint32_t first = 0;
    std::chrono::milliseconds pause{0};
    std::atomic<int32_t>* completed = nullptr;
    void OnCompleted() override { completed->fetch_add(1); }
};

// Two clears; a pause between them makes a slow job record while later ones are done.
void RunClearJob(void* item, void*)
{
    auto* job = static_cast<ClearJob*>(item);
    job->device->Clear(job->first, ColorRGBA(0, 0, 0, 0), 1, 0);
    std::this_thread::sleep_for(job->pause);
    job->device->Clear(job->first + 1, ColorRGBA(0, 0, 0, 0), 1, 0);
}

std::vector<std::string> Clears(const std::vector<std::string>& calls)
{
    std::vector<std::string> clears;
    for (const std::string& call : calls)
        if (call.rfind("Clear(", 0) == 0)
            clears.push_back(call.substr(6, call.find(',') - 6));
    return clears;
}

using GraphicsJobsTest = ThreadingModeTest;
using JobClientsTest = ThreadingModeTest;
}  // namespace

TEST_P(GraphicsJobsTest, JobsReplayWholeInSubmissionOrderBetweenTheMainThreadsCommands)
{
    RecordingClient harness(true);
    GfxDeviceClient& client = *harness.client;
    std::atomic<int32_t> completed{0};
    ClearJob jobs[3];
    const std::chrono::milliseconds pauses[3] = {std::chrono::milliseconds(30), std::chrono::milliseconds(0), std::chrono::milliseconds(5)};
    GfxParallelRenderItem* items[3];
    for (int32_t i = 0; i < 3; ++i)
    {
        jobs[i].first = 10 * (i + 1);
        jobs[i].pause = pauses[i];
        jobs[i].completed = &completed;
        items[i] = &jobs[i];
    }

    client.Clear(1, ColorRGBA(0, 0, 0, 0), 1, 0);
    client.ExecuteParallelRenderJobs(3, &RunClearJob, items, nullptr, JobFence());
    client.Clear(2, ColorRGBA(0, 0, 0, 0), 1, 0);

    EXPECT_EQ(Clears(harness.Replayed()), (std::vector<std::string>{"1", "10", "11", "20", "21", "30", "31", "2"}));
    // Job clients are handed back to the pool; the native batch runs on the real device; otherwise the client runs them.
    GfxDevice* const ranOn[] = {&client, nullptr, &harness.device};
    harness.client.reset();
    EXPECT_EQ(completed.load(), 3);
    for (const ClearJob& job : jobs)
        EXPECT_EQ(job.device, ranOn[GetParam() - kGfxThreadingModeClientThreaded]);
}

INSTANTIATE_TEST_SUITE_P(Modes, GraphicsJobsTest,
                         ::testing::Values(kGfxThreadingModeClientThreaded, kGfxThreadingModeLegacyGraphicsJobs,
                                           kGfxThreadingModeNativeGraphicsJobs));

// The job client's stream and the main stream after the splice start from the
// main client's depth bias, not from what the render thread has replayed.
TEST_P(JobClientsTest, ReSentRenderStateCarriesTheStoredDepthBias)
{
    CommandLogDevice device;
    auto client = StartRecordingClient(device, true);
    std::atomic<int32_t> completed{0};
    ClearJob job;
    job.first = 10;
    job.completed = &completed;
    GfxParallelRenderItem* items[] = {&job};
    client->SetGlobalDepthBias(1.5f, -2);
    client->ExecuteParallelRenderJobs(1, &RunClearJob, items, nullptr, JobFence());
    const std::vector<std::string> calls = TakeReplayedCalls(*client, device);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SetGlobalDepthBias(1.5,-2)"), 3);
    EXPECT_EQ(Clears(calls), (std::vector<std::string>{"10", "11"}));
    client.reset();
}

namespace
{
using SetDeviceValue = void (*)(GfxDevice&, int32_t);

struct ValueJob : GfxParallelRenderItem
{
    SetDeviceValue set = nullptr;
    int32_t value = 0;
    uint32_t clear = 0;
    std::atomic<int32_t>* completed = nullptr;
    void OnCompleted() override { completed->fetch_add(1); }
};

void RunValueJob(void* item, void*)
{
    auto* job = static_cast<ValueJob*>(item);
    job->set(*job->device, job->value);
    job->device->Clear(job->clear, ColorRGBA(0, 0, 0, 0), 1, 0);
}

// "clear:value" for each clear in the log, the value being the last argument
// of the last call to one of `setters` before it.
std::vector<std::string> ValueAtEachClear(const std::vector<std::string>& calls, const std::vector<std::string>& setters)
{
    std::string current = "none";
    std::vector<std::string> seen;
    for (const std::string& call : calls)
    {
        if (call.rfind("Clear(", 0) == 0)
        {
            seen.push_back(call.substr(6, call.find(',') - 6) + ":" + current);
            continue;
        }
        for (const std::string& setter : setters)
            if (call.rfind(setter + "(", 0) == 0)
            {
                const size_t start = call.find_last_of("(,") + 1;
                current = call.substr(start, call.size() - start - 1);
            }
    }
    return seen;
}

// A pass that sets no stencil state between the job's two clears.
void RunStencilReferenceJob(void* item, void*)
{
    auto* job = static_cast<ClearJob*>(item);
    job->device->SetStencilReference(5);
    job->device->Clear(10, ColorRGBA(0, 0, 0, 0), 1, 0);
    job->device->SetStencilReference(6);
    job->device->Clear(11, ColorRGBA(0, 0, 0, 0), 1, 0);
}
}  // namespace

// The real device applies its own stencil reference with the next
// depth-stencil state, so each reference must reach it before the draws that
// follow it and after the ones before, on the main stream and in a job's.
TEST_P(GraphicsJobsTest, StencilReferencesReachTheDeviceInOrderWithTheDraws)
{
    RecordingClient harness(true);
    GfxDeviceClient& client = *harness.client;
    std::atomic<int32_t> completed{0};
    ClearJob job;
    job.completed = &completed;
    GfxParallelRenderItem* items[] = {&job};
    client.SetStencilReference(3);
    client.Clear(1, ColorRGBA(0, 0, 0, 0), 1, 0);
    client.ExecuteParallelRenderJobs(1, &RunStencilReferenceJob, items, nullptr, JobFence());
    client.SetStencilReference(7);
    client.Clear(2, ColorRGBA(0, 0, 0, 0), 1, 0);

    EXPECT_EQ(ValueAtEachClear(harness.Replayed(), {"SetStencilReference"}), (std::vector<std::string>{"1:3", "10:5", "11:6", "2:7"}));
    harness.client.reset();
    EXPECT_EQ(completed.load(), 1);
}

// A job leaves its values on the device when its splice ends, and a pooled
// job client must start from its owner's values, not from what an earlier job
// left in it: a job setting the value it set before still reaches the device.
TEST_P(JobClientsTest, EachDrawSeesTheValuesItsOwnStreamSet)
{
    // A stencil state's reference becomes the device's reference too.
    const std::vector<std::string> stencilReferences = {"SetStencilReference", "SetStencilState"};
    const struct
    {
        const char* name;
        std::vector<std::string> setters;
        SetDeviceValue set;
        int32_t main, job, later;
    } cases[] = {
        {"reference", stencilReferences, [](GfxDevice& device, int32_t value) { device.SetStencilReference(value); }, 3, 5, 7},
        {"stencil state", stencilReferences,
         [](GfxDevice& device, int32_t value) { device.SetStencilState(device.CreateStencilState(GfxStencilState{}), value); }, 3, 5, 7},
        {"eye", {"SetStereoActiveEye"}, [](GfxDevice& device, int32_t value) { device.SetStereoActiveEye(value); }, 1, 2, 0},
        {"single pass", {"SetSinglePassStereo"}, [](GfxDevice& device, int32_t value) { device.SetSinglePassStereo(value); }, 2, 3, 0},
        {"multiplier", {"SetInstanceMultiplier"}, [](GfxDevice& device, int32_t value) { device.SetInstanceMultiplier(value); }, 2, 4, 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CommandLogDevice device;
        auto client = StartRecordingClient(device, true);
        std::atomic<int32_t> completed{0};
        std::vector<std::string> calls;
        const auto runJob = [&](uint32_t clear) {
            ValueJob job;
            job.set = c.set;
            job.value = c.job;
            job.clear = clear;
            job.completed = &completed;
            GfxParallelRenderItem* items[] = {&job};
            client->ExecuteParallelRenderJobs(1, &RunValueJob, items, nullptr, JobFence());
            client->Clear(clear + 1, ColorRGBA(0, 0, 0, 0), 1, 0);
            // The job client is back in the pool for the next job.
            const std::vector<std::string> replayed = TakeReplayedCalls(*client, device);
            calls.insert(calls.end(), replayed.begin(), replayed.end());
        };
        c.set(*client, c.main);
        runJob(10);
        c.set(*client, c.later);
        runJob(20);
        const std::string main = std::to_string(c.main), job = std::to_string(c.job), later = std::to_string(c.later);
        EXPECT_EQ(ValueAtEachClear(calls, c.setters), (std::vector<std::string>{"10:" + job, "11:" + main, "20:" + job, "21:" + later}));
        client.reset();
        EXPECT_EQ(completed.load(), 2);
    }
}

namespace
{
// Reads the viewport and scissor the job starts with, then changes them.
struct RectReadJob : GfxParallelRenderItem
{
    RectInt viewport;
    RectInt scissor;
    bool scissorEnabled = false;
    std::atomic<int32_t>* completed = nullptr;
    void OnCompleted() override { completed->fetch_add(1); }
};

void RunRectReadJob(void* item, void*)
{
    auto* job = static_cast<RectReadJob*>(item);
    job->viewport = job->device->GetViewport();
    job->scissor = job->device->GetScissorRect();
    job->scissorEnabled = job->device->IsScissorEnabled();
    job->device->SetViewport(RectInt{1, 1, 1, 1});
    job->device->DisableScissor();
}

std::vector<int32_t> Fields(const RectInt& rect) { return {rect.x, rect.y, rect.width, rect.height}; }
}  // namespace

// Jobs save the scissor and restore it when done: a job's client answers with
// its owner's viewport and scissor, each time it is handed out.
TEST_P(JobClientsTest, AJobStartsFromTheViewportAndScissorItsOwnerSet)
{
    RecordingClient harness(true);
    GfxDeviceClient& client = *harness.client;
    std::atomic<int32_t> completed{0};
    for (const int32_t size : {16, 32})
    {
        SCOPED_TRACE(testing::Message() << "size " << size);
        client.SetViewport(RectInt{0, 0, size, size});
        client.SetScissorRect(RectInt{2, 3, size / 2, size / 4});
        RectReadJob job;
        job.completed = &completed;
        GfxParallelRenderItem* items[] = {&job};
        client.ExecuteParallelRenderJobs(1, &RunRectReadJob, items, nullptr, JobFence());
        client.FinishCommands();
        EXPECT_EQ(Fields(job.viewport), (std::vector<int32_t>{0, 0, size, size}));
        EXPECT_EQ(Fields(job.scissor), (std::vector<int32_t>{2, 3, size / 2, size / 4}));
        EXPECT_TRUE(job.scissorEnabled);
    }
    harness.client.reset();
    EXPECT_EQ(completed.load(), 2);
}

namespace
{
struct StereoReadJob : GfxParallelRenderItem
{
    int32_t kind = kStereoMatrixView;
    float read[2] = {0, 0};
    std::atomic<int32_t>* completed = nullptr;
    void OnCompleted() override { completed->fetch_add(1); }
};

void RunStereoReadJob(void* item, void*)
{
    auto* job = static_cast<StereoReadJob*>(item);
    for (int32_t eye = 0; eye < 2; ++eye)
    {
        const Matrix4x4f* matrix = job->device->GetStereoMatrix(eye, job->kind);
        job->read[eye] = matrix != nullptr ? matrix->Get(0, 3) : -1;
    }
}
}  // namespace

// A job's client answers stereo matrices from its own state: it starts from
// what its owner set, each time it is handed out, not from an earlier job's.
TEST_P(JobClientsTest, AJobReadsTheStereoMatricesItsOwnerSet)
{
    RecordingClient harness(true);
    GfxDeviceClient& client = *harness.client;
    std::atomic<int32_t> completed{0};
    for (const int32_t kind : {kStereoMatrixView, kStereoMatrixWorldToCamera, kStereoMatrixCameraToWorld})
    {
        for (const float shift : {4.0f, 9.0f})
        {
            SCOPED_TRACE(testing::Message() << "kind " << kind << ", shift " << shift);
            for (int32_t eye = 0; eye < 2; ++eye)
            {
                Matrix4x4f matrix;
                matrix.SetIdentity();
                matrix.Get(0, 3) = shift + eye;
                client.SetStereoMatrix(eye, kind, matrix);
            }
            StereoReadJob job;
            job.kind = kind;
            job.completed = &completed;
            GfxParallelRenderItem* items[] = {&job};
            client.ExecuteParallelRenderJobs(1, &RunStereoReadJob, items, nullptr, JobFence());
            client.FinishCommands();
            EXPECT_EQ(job.read[0], shift);
            EXPECT_EQ(job.read[1], shift + 1);
        }
    }
    harness.client.reset();
    EXPECT_EQ(completed.load(), 6);
}

namespace
{
// Slow to finish: an owner that frees it once the replay is done must find it finished.
struct SlowToFinishJob : GfxParallelRenderItem
{
    std::atomic<bool> finished{false};
    void OnCompleted() override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        finished.store(true);
    }
};

void RunNothing(void*, void*) {}
}  // namespace

// The job's replay ends only after its item's last use, so an owner that waits
// for the replay alone may free the item.
TEST_P(JobClientsTest, TheReplayOfAJobEndsAfterItsItemIsDoneWith)
{
    RecordingClient harness(true);
    SlowToFinishJob job;
    GfxParallelRenderItem* items[] = {&job};
    harness.client->ExecuteParallelRenderJobs(1, &RunNothing, items, nullptr, JobFence());
    harness.Replayed();
    EXPECT_TRUE(job.finished.load());
    while (!job.finished.load())
        std::this_thread::yield();
}

namespace
{
struct ListCallJob : GfxParallelRenderItem
{
    ThreadedDisplayList* list = nullptr;
    std::atomic<bool> done{false};
    void OnCompleted() override { done.store(true); }
};

// Clears 10, calls the list from the job's thread, clears 11.
void RunListCallJob(void* item, void*)
{
    auto* job = static_cast<ListCallJob*>(item);
    job->device->Clear(10, ColorRGBA(0, 0, 0, 0), 1, 0);
    job->list->Call(nullptr);
    job->device->Clear(11, ColorRGBA(0, 0, 0, 0), 1, 0);
}
}  // namespace

// A job calling a list that the main thread recorded replays it in the job's
// place, between the job's own commands, not where the main stream stands when
// the job runs.
TEST_P(JobClientsTest, AListCalledByAJobReplaysBetweenTheJobsCommands)
{
    RecordingClient harness(true);
    GfxDeviceClient& client = *harness.client;
    ASSERT_TRUE(client.BeginDisplayListRecording());
    client.Clear(99, ColorRGBA(0, 0, 0, 0), 1, 0);
    ListCallJob job;
    ASSERT_TRUE(client.EndDisplayListRecording(&job.list, nullptr));
    GfxParallelRenderItem* items[] = {&job};
    client.ExecuteParallelRenderJobs(1, &RunListCallJob, items, nullptr, JobFence());
    // Nothing more goes into the main stream until the job is done with it.
    while (!job.done.load())
        std::this_thread::yield();
    job.list->Release();
    EXPECT_EQ(Clears(harness.Replayed()), (std::vector<std::string>{"99", "10", "99", "11"}));
}

namespace
{
// Holds the device in a call that needs it on the calling thread until a
// program is asked for, or for a while, and notes a program asked for meanwhile.
class HeldDevice : public RecordingGfxDevice
{
public:
    void SetBufferData(GfxBuffer*, const void*, size_t) override
    {
        held = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (!programAsked.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        held = false;
    }
    GpuProgram* CreateGpuProgram(int32_t type, const void* data, GpuProgramOutput& output) override
    {
        if (held.load())
            askedWhileHeld = true;
        programAsked = true;
        return RecordingGfxDevice::CreateGpuProgram(type, data, output);
    }

    std::atomic<bool> held{false};
    std::atomic<bool> programAsked{false};
    std::atomic<bool> askedWhileHeld{false};
};

void RunBufferDataJob(void* item, void*) { static_cast<GfxParallelRenderItem*>(item)->device->SetBufferData(nullptr, nullptr, 0); }

GpuProgramOutput& NoProgramOutput()
{
    static uint64_t storage[8];
    return *reinterpret_cast<GpuProgramOutput*>(storage);
}
}  // namespace

// A job takes the device for a call the client does not record: the render
// thread gives it up inside the job's stream. A program the main thread asks
// for meanwhile is made once the render thread has the device back, not
// beside the job's call.
TEST_P(JobClientsTest, AProgramRequestWaitsWhileAJobHoldsTheDevice)
{
    const TestWatchdog watchdog;
    HeldDevice device;
    auto client = StartRecordingClient(device, true);
    std::atomic<int32_t> completed{0};
    ClearJob job;
    job.completed = &completed;
    GfxParallelRenderItem* items[] = {&job};
    client->ExecuteParallelRenderJobs(1, &RunBufferDataJob, items, nullptr, JobFence());
    while (!device.held.load())
        std::this_thread::yield();
    EXPECT_EQ(client->CreateGpuProgram(5, "a", NoProgramOutput()), reinterpret_cast<GpuProgram*>(0x1005));
    EXPECT_FALSE(device.askedWhileHeld.load());
    client->FinishCommands();
    client.reset();
    EXPECT_EQ(completed.load(), 1);
}

namespace
{
// One job discards a surface's contents while the other binds it and asks its size.
struct SharedSurfaceJob : GfxParallelRenderItem
{
    RenderSurfaceBase* surface = nullptr;
    bool discards = false;
    int32_t widths = 0;
    std::atomic<int32_t>* completed = nullptr;
    void OnCompleted() override { completed->fetch_add(1); }
};

void RunSharedSurfaceJob(void* item, void*)
{
    auto* job = static_cast<SharedSurfaceJob*>(item);
    for (int32_t i = 0; i < 200; ++i)
    {
        if (job->discards)
        {
            job->device->DiscardContents(job->surface);
            continue;
        }
        SetRenderTargetsSimple(*job->device, 1, &job->surface, nullptr, 0, -1, 0, 0);
        job->widths += job->device->GetCurrentTargetWidth();
    }
}
}  // namespace

// A surface the owner never sized is described to a job from the stand-in
// itself, which other jobs may be marking at the same time: the job reads its
// size and leaves what others write alone.
TEST_P(JobClientsTest, AJobSizesAnUnlearntSurfaceWhileAnotherDiscardsIt)
{
    RecordingClient harness(true);
    GfxDeviceClient& client = *harness.client;
    RenderSurfaceBase* surface = client.AllocRenderSurface(true);
    std::atomic<int32_t> completed{0};
    SharedSurfaceJob jobs[2];
    GfxParallelRenderItem* items[2];
    for (int32_t i = 0; i < 2; ++i)
    {
        jobs[i].surface = surface;
        jobs[i].discards = i == 0;
        jobs[i].completed = &completed;
        items[i] = &jobs[i];
    }
    client.ExecuteParallelRenderJobs(2, &RunSharedSurfaceJob, items, nullptr, JobFence());
    client.FinishCommands();
    EXPECT_EQ(jobs[1].widths, 0) << "an unsized stand-in answers no size";
    client.DeallocRenderSurface(surface);
    harness.client.reset();
    EXPECT_EQ(completed.load(), 2);
}

namespace
{
// Where the bound targets render, as clears and blits ask the device.
struct BoundTarget
{
    int32_t mip = 0;
    int32_t face = -1;
    int32_t slice = 0;
    int32_t subPass = -1;
    int32_t height = 0;
    bool operator==(const BoundTarget&) const = default;
};

void PrintTo(const BoundTarget& t, std::ostream* os)
{
    *os << "mip " << t.mip << " face " << t.face << " slice " << t.slice << " sub-pass " << t.subPass << " height " << t.height;
}

BoundTarget AskBoundTarget(GfxDevice& device)
{
    return {device.GetActiveMipLevel(), device.GetActiveCubeFace(), device.GetActiveDepthSlice(), device.GetCurrentSubPass(),
            device.GetActiveTargetHeight()};
}

struct BoundTargetJob : GfxParallelRenderItem
{
    BoundTarget read;
    std::atomic<int32_t>* completed = nullptr;
    void OnCompleted() override { completed->fetch_add(1); }
};

void RunBoundTargetJob(void* item, void*)
{
    auto* job = static_cast<BoundTargetJob*>(item);
    job->read = AskBoundTarget(*job->device);
}
}  // namespace

// A job clears and blits into the level, face and slice its owner bound, and
// inside its owner's native pass: its client answers them as the owner does,
// each time the pool hands it out.
TEST_P(JobClientsTest, AJobAnswersTheBoundLevelFaceSliceAndSubPassItsOwnerHas)
{
    const bool hadNativePasses = GetGraphicsCaps().hasNativeRenderPass;
    GetGraphicsCaps().hasNativeRenderPass = true;
    RecordingClient harness(true);
    GfxDeviceClient& client = *harness.client;
    constexpr GraphicsFormat kRGBA8UNorm = 8;
    RenderSurfaceBase* color = client.CreateRenderColorSurface(0, 64, 32, 1, 1, -1, kTexDim2D, kRGBA8UNorm, 0);
    struct Case
    {
        const char* what;
        int32_t mip, face, slice;
        bool inPass;
    };
    const Case cases[] = {
        {"a face of a level bound", 2, 3, 0, false},
        {"every slice bound", 1, -1, -1, false},
        {"the first sub-pass of a pass", 1, 2, 4, true},
        {"the base level bound", 0, -1, 0, false},
    };
    std::atomic<int32_t> completed{0};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        RenderPassAttachment attachment;
        attachment.surface = color;
        attachment.target = RenderPassTarget::Pack(c.mip, c.face, c.slice);
        RenderSubPass subPass;
        subPass.colors.push_back(0);
        RenderPassSetup pass;
        pass.attachments = &attachment;
        pass.attachmentCount = 1;
        pass.subPasses = &subPass;
        pass.subPassCount = 1;
        if (c.inPass)
            ASSERT_TRUE(client.StartRenderPass(pass));
        else
            SetRenderTargetsSimple(client, 1, &color, nullptr, c.mip, c.face, c.slice, 0);
        BoundTargetJob job;
        job.completed = &completed;
        GfxParallelRenderItem* items[] = {&job};
        client.ExecuteParallelRenderJobs(1, &RunBoundTargetJob, items, nullptr, JobFence());
        client.FinishCommands();
        EXPECT_EQ(job.read, AskBoundTarget(client));
        if (c.inPass)
            client.FinishRenderPass();
    }
    client.DestroyRenderSurface(color);
    harness.client.reset();
    GetGraphicsCaps().hasNativeRenderPass = hadNativePasses;
    EXPECT_EQ(completed.load(), 4);
}

namespace
{
// Runs a pass of its own over `passSurface`, or frees `freed`.
struct PassOrFreeJob : GfxParallelRenderItem
{
    RenderSurfaceBase* passSurface = nullptr;
    RenderSurfaceBase* freed = nullptr;
    std::atomic<int32_t>* completed = nullptr;
    void OnCompleted() override { completed->fetch_add(1); }
};

void RunPassOrFreeJob(void* item, void*)
{
    auto* job = static_cast<PassOrFreeJob*>(item);
    if (job->freed != nullptr)
        return job->device->DestroyRenderSurface(job->freed);
    RenderPassAttachment attachment;
    attachment.surface = job->passSurface;
    RenderSubPass subPass;
    subPass.colors.push_back(0);
    RenderPassSetup pass;
    pass.attachments = &attachment;
    pass.attachmentCount = 1;
    pass.subPasses = &subPass;
    pass.subPassCount = 1;
    if (job->device->StartRenderPass(pass))
        job->device->FinishRenderPass();
}
}  // namespace

// A job freeing a surface inside its owner's pass looks no further than that
// pass: what an earlier job's own pass held, since freed, is not read.
TEST_P(JobClientsTest, AJobFreeingASurfaceInItsOwnersPassReadsNoEarlierJobsPass)
{
    const bool hadNativePasses = GetGraphicsCaps().hasNativeRenderPass;
    GetGraphicsCaps().hasNativeRenderPass = true;
    RecordingClient harness(true);
    GfxDeviceClient& client = *harness.client;
    constexpr GraphicsFormat kRGBA8UNorm = 8;
    const auto makeColor = [&] { return client.CreateRenderColorSurface(0, 16, 16, 1, 1, -1, kTexDim2D, kRGBA8UNorm, 0); };
    RenderSurfaceBase* ownerColor = makeColor();
    std::atomic<int32_t> completed{0};
    PassOrFreeJob first;
    first.passSurface = makeColor();
    first.completed = &completed;
    GfxParallelRenderItem* items[] = {&first};
    client.ExecuteParallelRenderJobs(1, &RunPassOrFreeJob, items, nullptr, JobFence());
    client.FinishCommands();
    client.DestroyRenderSurface(first.passSurface);
    client.FinishCommands();

    RenderPassAttachment attachment;
    attachment.surface = ownerColor;
    RenderSubPass subPass;
    subPass.colors.push_back(0);
    RenderPassSetup pass;
    pass.attachments = &attachment;
    pass.attachmentCount = 1;
    pass.subPasses = &subPass;
    pass.subPassCount = 1;
    ASSERT_TRUE(client.StartRenderPass(pass));
    PassOrFreeJob second;
    second.freed = makeColor();
    second.completed = &completed;
    items[0] = &second;
    client.ExecuteParallelRenderJobs(1, &RunPassOrFreeJob, items, nullptr, JobFence());
    client.FinishCommands();
    client.FinishRenderPass();
    client.DestroyRenderSurface(ownerColor);
    harness.client.reset();
    GetGraphicsCaps().hasNativeRenderPass = hadNativePasses;
    EXPECT_EQ(completed.load(), 2);
}

namespace
{
// Steps or ends the pass its device is in.
struct PassStepJob : GfxParallelRenderItem
{
    bool ends = false;
    int32_t subPassAfter = -2;
    std::atomic<int32_t>* completed = nullptr;
    void OnCompleted() override { completed->fetch_add(1); }
};

void RunPassStepJob(void* item, void*)
{
    auto* job = static_cast<PassStepJob*>(item);
    if (job->ends)
        job->device->FinishRenderPass();
    else
        job->device->StartNextSubPass();
    job->subPassAfter = job->device->GetCurrentSubPass();
}
}  // namespace

// A job inside its owner's pass can neither step nor end that pass: the owner
// goes on recording into it, and the job still answers the owner's sub-pass.
TEST_P(JobClientsTest, AJobCannotStepOrEndItsOwnersPass)
{
    const bool hadNativePasses = GetGraphicsCaps().hasNativeRenderPass;
    GetGraphicsCaps().hasNativeRenderPass = true;
    RecordingClient harness(true);
    GfxDeviceClient& client = *harness.client;
    constexpr GraphicsFormat kRGBA8UNorm = 8;
    RenderSurfaceBase* color = client.CreateRenderColorSurface(0, 16, 16, 1, 1, -1, kTexDim2D, kRGBA8UNorm, 0);
    RenderPassAttachment attachment;
    attachment.surface = color;
    RenderSubPass subPasses[2];
    subPasses[0].colors.push_back(0);
    subPasses[1].colors.push_back(0);
    RenderPassSetup pass;
    pass.attachments = &attachment;
    pass.attachmentCount = 1;
    pass.subPasses = subPasses;
    pass.subPassCount = 2;
    std::atomic<int32_t> completed{0};
    for (const bool ends : {false, true})
    {
        SCOPED_TRACE(ends ? "ends" : "steps");
        ASSERT_TRUE(client.StartRenderPass(pass));
        PassStepJob job;
        job.ends = ends;
        job.completed = &completed;
        GfxParallelRenderItem* items[] = {&job};
        client.ExecuteParallelRenderJobs(1, &RunPassStepJob, items, nullptr, JobFence());
        client.FinishCommands();
        EXPECT_EQ(job.subPassAfter, 0);
        EXPECT_EQ(harness.device.GetCurrentSubPass(), 0);
        client.FinishRenderPass();
        client.FinishCommands();
        EXPECT_EQ(harness.device.GetCurrentSubPass(), -1);
    }
    client.DestroyRenderSurface(color);
    harness.client.reset();
    GetGraphicsCaps().hasNativeRenderPass = hadNativePasses;
    EXPECT_EQ(completed.load(), 2);
}

// A job cannot open a pass of its own inside its owner's: the render thread's
// device would take it for the owner's, and ending it would end that one, so
// the owner's later steps and end would be refused there; an emulated one
// would leave the job's target bound for the owner's later draws.
TEST_P(JobClientsTest, AJobCannotBeginAPassInsideItsOwnersPass)
{
    struct Case
    {
        const char* what;
        bool nativePasses;
        // The render thread's device: emulated passes never reach it.
        int32_t subPassInPass, subPassAfterStep;
    };
    const Case cases[] = {
        {"native passes", true, 0, 1},
        {"emulated passes", false, -1, -1},
    };
    const bool hadNativePasses = GetGraphicsCaps().hasNativeRenderPass;
    std::atomic<int32_t> completed{0};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        GetGraphicsCaps().hasNativeRenderPass = c.nativePasses;
        RecordingClient harness(true);
        GfxDeviceClient& client = *harness.client;
        constexpr GraphicsFormat kRGBA8UNorm = 8;
        const auto makeColor = [&](int32_t side) { return client.CreateRenderColorSurface(0, side, side, 1, 1, -1, kTexDim2D, kRGBA8UNorm, 0); };
        RenderSurfaceBase* ownerColor = makeColor(16);
        RenderPassAttachment attachment;
        attachment.surface = ownerColor;
        RenderSubPass subPasses[2];
        subPasses[0].colors.push_back(0);
        subPasses[1].colors.push_back(0);
        RenderPassSetup pass;
        pass.attachments = &attachment;
        pass.attachmentCount = 1;
        pass.subPasses = subPasses;
        pass.subPassCount = 2;
        ASSERT_TRUE(client.StartRenderPass(pass));
        PassOrFreeJob job;
        job.passSurface = makeColor(32);
        job.completed = &completed;
        GfxParallelRenderItem* items[] = {&job};
        client.ExecuteParallelRenderJobs(1, &RunPassOrFreeJob, items, nullptr, JobFence());
        client.FinishCommands();
        EXPECT_EQ(harness.device.GetActiveTargetHeight(), 16);
        EXPECT_EQ(harness.device.GetCurrentSubPass(), c.subPassInPass);
        EXPECT_TRUE(client.StartNextSubPass());
        client.FinishCommands();
        EXPECT_EQ(harness.device.GetCurrentSubPass(), c.subPassAfterStep);
        client.FinishRenderPass();
        client.FinishCommands();
        EXPECT_EQ(harness.device.GetCurrentSubPass(), -1);
        client.DestroyRenderSurface(job.passSurface);
        client.DestroyRenderSurface(ownerColor);
    }
    GetGraphicsCaps().hasNativeRenderPass = hadNativePasses;
    EXPECT_EQ(completed.load(), 2);
}

INSTANTIATE_TEST_SUITE_P(Legacy, JobClientsTest, ::testing::Values(kGfxThreadingModeLegacyGraphicsJobs));

namespace
{
using OwnersDeviceJobsTest = ThreadingModeTest;
}  // namespace

// Jobs the client runs itself, and a native batch the render thread's device
// runs, use their owner's device: a job beginning, stepping or ending a pass
// there would take over the owner's pass, whose later steps and end would then
// be refused.
TEST_P(OwnersDeviceJobsTest, AJobCannotBeginStepOrEndItsOwnersPass)
{
    enum Action
    {
        kBegins,
        kSteps,
        kEnds
    };
    const struct
    {
        const char* what;
        Action action;
    } cases[] = {
        {"begins a pass of its own", kBegins},
        {"steps its owner's pass", kSteps},
        {"ends its owner's pass", kEnds},
    };
    const bool hadNativePasses = GetGraphicsCaps().hasNativeRenderPass;
    GetGraphicsCaps().hasNativeRenderPass = true;
    std::atomic<int32_t> completed{0};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        RecordingClient harness(true);
        GfxDeviceClient& client = *harness.client;
        constexpr GraphicsFormat kRGBA8UNorm = 8;
        const auto makeColor = [&](int32_t side) { return client.CreateRenderColorSurface(0, side, side, 1, 1, -1, kTexDim2D, kRGBA8UNorm, 0); };
        RenderSurfaceBase* ownerColor = makeColor(16);
        RenderPassAttachment attachment;
        attachment.surface = ownerColor;
        RenderSubPass subPasses[2];
        subPasses[0].colors.push_back(0);
        subPasses[1].colors.push_back(0);
        RenderPassSetup pass;
        pass.attachments = &attachment;
        pass.attachmentCount = 1;
        pass.subPasses = subPasses;
        pass.subPassCount = 2;
        EXPECT_TRUE(client.StartRenderPass(pass));
        PassOrFreeJob passJob;
        passJob.passSurface = makeColor(32);
        passJob.completed = &completed;
        PassStepJob stepJob;
        stepJob.ends = c.action == kEnds;
        stepJob.completed = &completed;
        GfxParallelRenderItem* items[] = {c.action == kBegins ? static_cast<GfxParallelRenderItem*>(&passJob) : &stepJob};
        client.ExecuteParallelRenderJobs(1, c.action == kBegins ? &RunPassOrFreeJob : &RunPassStepJob, items, nullptr, JobFence());
        client.FinishCommands();
        if (c.action != kBegins)
        {
            EXPECT_EQ(stepJob.subPassAfter, 0);
        }
        EXPECT_EQ(client.GetCurrentSubPass(), 0);
        EXPECT_EQ(harness.device.GetCurrentSubPass(), 0);
        EXPECT_EQ(harness.device.GetActiveTargetHeight(), 16);
        EXPECT_TRUE(client.StartNextSubPass());
        client.FinishCommands();
        EXPECT_EQ(harness.device.GetCurrentSubPass(), 1);
        client.FinishRenderPass();
        client.FinishCommands();
        EXPECT_EQ(harness.device.GetCurrentSubPass(), -1);
        client.DestroyRenderSurface(passJob.passSurface);
        client.DestroyRenderSurface(ownerColor);
    }
    GetGraphicsCaps().hasNativeRenderPass = hadNativePasses;
    EXPECT_EQ(completed.load(), 3);
}

INSTANTIATE_TEST_SUITE_P(OwnersDevice, OwnersDeviceJobsTest,
                         ::testing::Values(kGfxThreadingModeClientThreaded, kGfxThreadingModeNativeGraphicsJobs));

namespace
{
// Any builtin vector: nothing the client or the batch does recomputes it.
constexpr int32_t kWrittenVector = 0;

struct BuiltinsJob : GfxParallelRenderItem
{
    Vector4f seen;
    void OnCompleted() override {}
};

void RunBuiltinsJob(void* item, void*)
{
    auto* job = static_cast<BuiltinsJob*>(item);
    job->seen = job->device->GetTransformState().builtins.vectors[kWrittenVector];
}
}  // namespace

// Render settings write builtins (ambient) straight into the client's block:
// the native batch's jobs on the real device must start from that block.
TEST(GfxDeviceClientNativeJobs, TheBatchsJobsStartFromTheClientsBuiltins)
{
    const int32_t savedMode = GetGfxThreadingMode();
    SetGfxThreadingMode(kGfxThreadingModeNativeGraphicsJobs);
    {
        RecordingClient harness(true);
        GfxDeviceClient& client = *harness.client;
        client.GetTransformState().builtins.vectors[kWrittenVector] = Vector4f(0.3f, 0.32f, 0.36f, 1);
        BuiltinsJob job;
        GfxParallelRenderItem* items[] = {&job};
        client.ExecuteParallelRenderJobs(1, &RunBuiltinsJob, items, nullptr, JobFence());
        harness.client.reset();
        EXPECT_EQ(job.device, &harness.device);
        EXPECT_EQ(job.seen.x, 0.3f);
        EXPECT_EQ(job.seen.w, 1.0f);
    }
    SetGfxThreadingMode(savedMode);
}

TEST(GfxJobClientPool, JobClientsAreReusedAndOneReleasedTwiceIsReportedAndLeftAlone)
{
    RecordingClient harness(true);
    GfxDeviceClient& owner = *harness.client;
    GfxDeviceClient* first = AcquireClientDevice(owner);
    ASSERT_TRUE(first->IsJobClient());
    EXPECT_EQ(first->GetRealDevice(), owner.GetRealDevice());
    EXPECT_EQ(&first->GetWorker(), &owner.GetWorker());
    EXPECT_EQ(GetInUseClientDeviceCount(), 1u);

    ReleaseClientDevice(first);
    EXPECT_EQ(GetInUseClientDeviceCount(), 0u);
    const size_t freeClients = GetFreeClientDeviceCount();
    {
        const LogCapture log;
        ReleaseClientDevice(first);
        EXPECT_TRUE(log.Contains("Didn't find device in ReleaseClientDevice()"));
    }
    EXPECT_EQ(GetFreeClientDeviceCount(), freeClients);
    EXPECT_EQ(AcquireClientDevice(owner), first);
    ReleaseClientDevice(first);

    // The owner's teardown destroys its job clients.
    harness.client.reset();
    EXPECT_EQ(GetFreeClientDeviceCount(), freeClients - 1);
}

// A prepared client records on a thread of its own: the render thread waits at
// its splice for what it records, up to its end, then goes on with the main
// stream and gives the client back to the pool.
TEST(GfxDeviceClientDeferred, APreparedClientsCommandsReplayAtItsSpliceOnceItEnds)
{
    RecordingClient harness(true);
    GfxDeviceClient& client = *harness.client;
    const size_t inUse = GetInUseClientDeviceCount();
    client.Clear(1, ColorRGBA(0, 0, 0, 0), 1, 0);
    auto* deferred = static_cast<GfxDeviceClient*>(client.GetPreparedThreadedDeviceClient());
    ASSERT_NE(deferred, nullptr);
    ASSERT_TRUE(deferred->IsJobClient());
    client.Clear(2, ColorRGBA(0, 0, 0, 0), 1, 0);
    client.SubmitCommands();
    std::thread recorder([deferred] {
        deferred->Clear(10, ColorRGBA(0, 0, 0, 0), 1, 0);
        // The render thread has reached the splice and waits for the rest.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        deferred->Clear(11, ColorRGBA(0, 0, 0, 0), 1, 0);
        deferred->EndJobStream();
    });
    recorder.join();

    EXPECT_EQ(Clears(harness.Replayed()), (std::vector<std::string>{"1", "10", "11", "2"}));
    EXPECT_EQ(GetInUseClientDeviceCount(), inUse);
    // The pool hands the same client out again.
    auto* again = static_cast<GfxDeviceClient*>(client.GetPreparedThreadedDeviceClient());
    EXPECT_EQ(again, deferred);
    again->EndJobStream();
    harness.Replayed();
}

// The client may go while the render thread still replays a job's stream: the
// job clients go only once the render thread is done with every stream.
TEST(GfxDeviceClientDeferred, DestroyingTheClientWaitsForTheRenderThreadToFinishAJobsStream)
{
    RecordingGfxDevice device;
    auto client = StartRecordingClient(device, true);
    auto* deferred = static_cast<GfxDeviceClient*>(client->GetPreparedThreadedDeviceClient());
    ASSERT_NE(deferred, nullptr);
    deferred->Clear(10, ColorRGBA(0, 0, 0, 0), 1, 0);
    // Holds the render thread inside the job's stream.
    deferred->InvokeDeviceCallback(
        [](GfxDevice*, bool renderThreadHalf, void*) {
            if (renderThreadHalf)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        },
        nullptr);
    deferred->Clear(11, ColorRGBA(0, 0, 0, 0), 1, 0);
    deferred->EndJobStream();
    client.reset();
    EXPECT_EQ(Clears(device.Calls()), (std::vector<std::string>{"10", "11"}));
}

// The render thread counts every fence it runs; only fences the main client
// handed out may be counted, or each later one reports passed one fence early.
TEST(GfxDeviceClientFences, FencesOutsideTheMainStreamKeepItsFencesInStep)
{
    enum class Source
    {
        ReusedDisplayList,
        JobClient
    };
    for (Source source : {Source::ReusedDisplayList, Source::JobClient})
    {
        SCOPED_TRACE(source == Source::JobClient ? "job client" : "display list");
        RecordingClient harness(true);
        GfxDeviceClient& client = *harness.client;
        client.InsertCPUFence();
        if (source == Source::ReusedDisplayList)
        {
            ASSERT_TRUE(client.BeginDisplayListRecording());
            client.InsertCPUFence();
            ThreadedDisplayList* list = nullptr;
            client.EndDisplayListRecording(&list, nullptr);
            if (list != nullptr)
            {
                list->Call(nullptr);
                list->Call(nullptr);
                list->Release();
            }
        }
        else
        {
            auto* deferred = static_cast<GfxDeviceClient*>(client.GetPreparedThreadedDeviceClient());
            ASSERT_NE(deferred, nullptr);
            EXPECT_EQ(deferred->InsertCPUFence(), 0u);
            deferred->EndJobStream();
        }
        const GfxCpuFence last = client.InsertCPUFence();
        harness.Replayed();
        EXPECT_EQ(harness.device.GetLastCompletedCPUFence(), last);
        EXPECT_FALSE(client.HasCPUFencePassed(NextGfxCpuFence(last)));
    }
}

// A job's present is not one the main thread's present wait pairs with: the
// next frame begin after a main-thread present still waits until the render
// thread has made that present.
TEST(GfxDeviceClientDeferred, AJobsPresentLeavesTheMainThreadsPresentWaitPaired)
{
    const TestWatchdog watchdog(30);
    RecordingClient harness(true);
    GfxDeviceClient& client = *harness.client;
    auto* deferred = static_cast<GfxDeviceClient*>(client.GetPreparedThreadedDeviceClient());
    ASSERT_NE(deferred, nullptr);
    deferred->PresentFrame();
    deferred->EndJobStream();
    client.BeginFrame();
    client.EndFrame();
    client.FinishCommands();
    ASSERT_EQ(harness.device.presents.load(), 1);

    std::promise<void> opener;
    std::shared_future<void> open = opener.get_future().share();
    client.InvokeDeviceCallback(
        [](GfxDevice*, bool onRenderThread, void* gate) {
            if (onRenderThread)
                static_cast<std::shared_future<void>*>(gate)->wait();
        },
        &open);
    client.PresentFrame();
    std::thread openLater([&opener] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        opener.set_value();
    });
    client.BeginFrame();
    const int presentsAtFrameBegin = harness.device.presents.load();
    openLater.join();
    EXPECT_EQ(presentsAtFrameBegin, 2);
    client.EndFrame();
    harness.Replayed();
}

// A wait on a job client ends when the render thread has run the job's stream
// up to it, and the main thread's wait when it has run the main stream up to
// its own, whichever of the two waits started first.
TEST(GfxDeviceClientDeferred, AJobsWaitAndTheMainThreadsWaitEachEndOnTheirOwnCommand)
{
    const TestWatchdog watchdog(30);
    RecordingClient harness(true);
    GfxDeviceClient& client = *harness.client;
    auto* deferred = static_cast<GfxDeviceClient*>(client.GetPreparedThreadedDeviceClient());
    ASSERT_NE(deferred, nullptr);
    std::atomic<bool> jobWaitReturned{false};
    std::thread recorder([&] {
        // The main thread waits at its finish by now, behind the splice.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        deferred->Clear(10, ColorRGBA(0, 0, 0, 0), 1, 0);
        deferred->FinishCommands();
        jobWaitReturned.store(true);
        deferred->Clear(11, ColorRGBA(0, 0, 0, 0), 1, 0);
        deferred->EndJobStream();
    });
    client.FinishCommands();
    EXPECT_TRUE(jobWaitReturned.load());
    recorder.join();
    EXPECT_EQ(Clears(harness.Replayed()), (std::vector<std::string>{"10", "11"}));
}

namespace
{
// Answers the questions a job's draws and the loops that split work ask.
struct AnsweringDevice : RecordingGfxDevice
{
    VertexDeclaration* GetVertexDeclaration(const VertexChannelsInfo&) override { return reinterpret_cast<VertexDeclaration*>(0xD0); }
    GfxBuffer* GetDefaultVertexBuffer(int32_t index) override { return reinterpret_cast<GfxBuffer*>(0xB0 + 8 * index); }
    int32_t GetGraphicsJobCount(int32_t) override { return 3; }
    int32_t GetMinGraphicsJobItemCount() override { return 7; }
};
}  // namespace

// A job's draws ask for vertex declarations and default streams, set the
// stencil reference of every pass and read the stereo matrices they set; the
// main thread asks how to split work while jobs record; the culling set-up asks
// for the device flag; textures made or freed on any thread take or give back
// their ids. A hand-over of the real device for the answer would wait until the
// render thread reached the asker's place in the stream, behind every job
// spliced before it: each job's draws would wait for the jobs before it to end,
// and one thread recording two jobs out of order would never get its answer.
TEST(GfxDeviceClientDeferred, QuestionsAreAnsweredWhileAnEarlierJobStillRecords)
{
    const TestWatchdog watchdog(120);
    struct Case
    {
        const char* name;
        bool (*ask)(GfxDevice&);
    };
    const Case cases[] = {
        {"GetVertexDeclaration", [](GfxDevice& d) { return d.GetVertexDeclaration(VertexChannelsInfo()) == reinterpret_cast<VertexDeclaration*>(0xD0); }},
        {"GetDefaultVertexBuffer", [](GfxDevice& d) { return d.GetDefaultVertexBuffer(1) == reinterpret_cast<GfxBuffer*>(0xB8); }},
        {"GetGraphicsJobCount", [](GfxDevice& d) { return d.GetGraphicsJobCount(1000) == 3; }},
        {"GetMinGraphicsJobItemCount", [](GfxDevice& d) { return d.GetMinGraphicsJobItemCount() == 7; }},
        {"SetStencilReference",
         [](GfxDevice& d) {
             d.SetStencilReference(5);
             return true;
         }},
        {"CreateTextureID and FreeTextureID",
         [](GfxDevice& d) {
             const TextureID id = d.CreateTextureID();
             d.FreeTextureID(id);
             return id >= TextureIDAllocator::kFirstID;
         }},
        {"QueryDeviceFlag", [](GfxDevice& d) { return !d.QueryDeviceFlag(); }},
        {"GetStereoMatrix",
         [](GfxDevice& d) {
             Matrix4x4f view;
             view.SetIdentity();
             view.Get(0, 3) = 4;
             d.SetStereoMatrix(0, kStereoMatrixView, view);
             const Matrix4x4f* read = d.GetStereoMatrix(0, kStereoMatrixView);
             return read != nullptr && read->Get(0, 3) == 4;
         }},
    };
    for (const bool askedByAJob : {true, false})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (askedByAJob ? " on a job's client" : " on the main client"));
            AnsweringDevice device;
            auto client = StartRecordingClient(device, true);
            auto* earlier = static_cast<GfxDeviceClient*>(client->GetPreparedThreadedDeviceClient());
            ASSERT_NE(earlier, nullptr);
            GfxDeviceClient* later = askedByAJob ? static_cast<GfxDeviceClient*>(client->GetPreparedThreadedDeviceClient()) : nullptr;
            // Preparing a job asks for the back buffer once, under a hand-over of its own.
            const size_t before = device.LineCount();
            std::atomic<bool> answered{false};
            std::atomic<bool> earlierEnded{false};
            // The earlier job ends once the answer came, or after a while if it waits for the end.
            std::thread earlierJob([&] {
                for (int i = 0; i < 2000 && !answered.load(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                earlierEnded.store(true);
                earlier->EndJobStream();
            });
            EXPECT_TRUE(c.ask(later != nullptr ? *later : *client));
            EXPECT_FALSE(earlierEnded.load()) << "the answer waited for the earlier job to end";
            answered.store(true);
            earlierJob.join();
            if (later != nullptr)
                later->EndJobStream();
            client->FinishCommands();
            const std::vector<std::string> lines = device.Lines();
            for (size_t i = before; i < lines.size(); ++i)
                EXPECT_EQ(lines[i].find("ThreadOwnership"), std::string::npos) << lines[i];
        }
    }
}

// Where nothing records into a stream the render thread runs, nothing can be
// spliced: the device's answer is none, with its error, and nothing is recorded.
TEST(GfxDeviceClientDeferred, NoClientIsPreparedWhereNoMainStreamRecords)
{
    for (bool displayList : {false, true})
    {
        SCOPED_TRACE(displayList ? "display list" : "forwarding");
        RecordingClient harness(displayList);
        GfxDeviceClient& client = *harness.client;
        const size_t inUse = GetInUseClientDeviceCount();
        if (displayList)
        {
            ASSERT_TRUE(client.BeginDisplayListRecording());
        }
        const LogCapture log;
        EXPECT_EQ(client.GetPreparedThreadedDeviceClient(), nullptr);
        EXPECT_TRUE(log.Contains("GetPreparedThreadedDeviceClient is not supported by this GfxDevice"));
        EXPECT_EQ(GetInUseClientDeviceCount(), inUse);
        if (displayList)
        {
            ThreadedDisplayList* list = nullptr;
            ASSERT_TRUE(client.EndDisplayListRecording(&list, nullptr));
            if (list != nullptr)
                list->Release();
        }
        EXPECT_TRUE(harness.Replayed().empty());
    }
}

// A teardown racing a job that takes a pooled client: whichever goes first, the
// pooled client must not outlive the teardown. Each round starts both at once;
// rounds repeat until the one that slips between the take and the listing.
// The pooled client carries a mark a fresh one lacks: a client made after the
// teardown may get the destroyed one's address.
TEST(GfxJobClientPool, TeardownRacingAnAcquireDestroysThePooledClient)
{
    const TestWatchdog watchdog;
    RecordingClient harness(true);
    GfxDeviceClient& owner = *harness.client;
    GfxDeviceWorker& worker = owner.GetWorker();
    const size_t inUseBefore = GetInUseClientDeviceCount();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int32_t survivors = 0;
    while (survivors == 0 && std::chrono::steady_clock::now() < until)
    {
        GfxDeviceClient* pooled = AcquireClientDevice(owner);
        pooled->SetWireframe(true);
        ReleaseClientDevice(pooled);
        std::atomic<int32_t> ready{0};
        GfxDeviceClient* taken = nullptr;
        auto start = [&ready] {
            ready.fetch_add(1);
            while (ready.load() < 2) {}
        };
        std::thread job([&] {
            start();
            taken = AcquireClientDevice(owner);
        });
        start();
        DestroyClientDevices(worker);
        job.join();
        const bool listed = GetInUseClientDeviceCount() > inUseBefore;
        if (listed && taken->GetWireframe())
            ++survivors;
        // A client listed after the teardown goes back for the next round.
        if (listed)
            ReleaseClientDevice(taken);
    }
    EXPECT_EQ(survivors, 0);
}

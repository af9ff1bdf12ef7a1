// Parallel render jobs on the Metal device: with native graphics jobs each job
// records strips into its own sub-encoder of one parallel pass; the image must
// be the one the frame device draws alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/jobs/JobSystem.h"
#include "core/math/ColorRGBA.h"
#include "core/memory/MemoryManager.h"
#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/DynamicVBO.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDeviceAsyncCommands.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxResourceTable.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/meshes/VertexChannels.h"
#include "graphics/metal/BufferMetal.h"
#include "graphics/metal/GfxDeviceMetalBase.h"
#include "graphics/metal/MetalBindingState.h"
#include "graphics/metal/MetalContext.h"
#include "graphics/metal/MetalNativeRenderPass.h"
#include "graphics/metal/VertexDeclarationMetal.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "graphics/metal/tests/MetalStripScene.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/vulkan/Context.h"
#include "sdk/apple/metal/vulkan/Device.h"

namespace
{
constexpr int32_t kSize = 64;
constexpr int32_t kStrips = 96;

struct StripItem : MetalStripItem
{
    bool completed = false;
    void OnCompleted() override { completed = true; }
};

// Each kind of buffer a job's write takes its own way into.
enum class BufferKind
{
    kShared,
    kPrivate,
    kInPlace,
    kUnversioned,
};

struct BufferKindCase
{
    const char* name;
    BufferKind kind;
};
constexpr BufferKindCase kBufferKinds[] = {
    {"shared", BufferKind::kShared},
    {"private", BufferKind::kPrivate},
    {"in place", BufferKind::kInPlace},
    {"unversioned", BufferKind::kUnversioned},
};
// Renamed buffers are written in versions of their own by the frame and the jobs.
bool IsRenamed(BufferKind kind) { return kind == BufferKind::kShared || kind == BufferKind::kPrivate; }

class MetalParallelJobsTest : public MetalDeviceTest
{
protected:
    void SetUp() override
    {
        JobSystem::CreateJobQueue("Job", "Worker", 4, true);
        SetGfxThreadingMode(kGfxThreadingModeNativeGraphicsJobs);
        MetalDeviceTest::SetUp();
        scene = std::make_unique<MetalStripScene>(*device, *metal, kStrips, kSize);
        ASSERT_TRUE(scene->IsReady());
    }
    void TearDown() override
    {
        device->WaitForFrameJobs();
        device->FinishCommands();
        ReleaseMadeBuffers();
        m_ReadbackQueue.reset();
        m_Targets.clear();
        scene.reset();
        MetalDeviceTest::TearDown();
        SetGfxThreadingMode(kGfxThreadingModeDirect);
        JobSystem::CleanupBeforeShutdown();
        JobSystem::Shutdown();
    }

    RenderSurfaceBase* Target(uint32_t flags = 0)
    {
        RenderSurfaceBase* target = device->CreateRenderColorSurface(0, kSize, kSize, 1, 1, -1, kTexDim2D, 8, flags);
        m_Targets.emplace_back(target, [this](RenderSurfaceBase* surface) { device->DestroyRenderSurface(surface); });
        SetRenderTargetsSimple(*device, 1, &target, nullptr, 0, -1, 0, 0);
        device->Clear(kGfxClearColor, ColorRGBA(0.1f, 0.1f, 0.1f, 1), 1.0f, 0);
        return target;
    }
    // Strips [first, first + count) split over `jobs` items in order.
    std::vector<StripItem> Batch(int32_t first, int32_t count, int32_t jobs)
    {
        std::vector<StripItem> items(static_cast<size_t>(jobs));
        for (int32_t i = 0; i < jobs; ++i)
        {
            items[i].first = first + count * i / jobs;
            items[i].count = first + count * (i + 1) / jobs - items[i].first;
        }
        return items;
    }
    template<class Item>
    void Execute(std::vector<Item>& items, GfxParallelRenderJob job, void* userData)
    {
        std::vector<GfxParallelRenderItem*> pointers;
        for (Item& item : items)
            pointers.push_back(&item);
        device->ExecuteParallelRenderJobs(static_cast<int32_t>(items.size()), job, pointers.data(), userData, JobFence());
    }
    void Execute(std::vector<StripItem>& items) { Execute(items, MetalStripScene::DrawItem, scene.get()); }
    void StartWaitingJobWriter(struct WaitingJobWriter& job, BufferMetal* buffer, bool mapped, size_t reported);
    void WriteBesideAHeldJob(struct HeldJob& job, BufferMetal* buffer);
    // A 256-byte vertex buffer with its first version made.
    BufferMetal* MakeVertexBuffer(GfxBufferDesc& desc)
    {
        desc.size = 256;
        desc.target = kGfxBufferTargetVertex;
        desc.bufferID = AllocateGfxBufferID();
        auto* buffer = static_cast<BufferMetal*>(device->CreateBuffer(desc));
        device->UpdateBuffer(buffer, nullptr, 0);
        return buffer;
    }
    // 256 bytes of 5 in a buffer of `kind`, made while no pass is open, so
    // that private storage may be chosen; released by ReleaseMadeBuffers.
    BufferMetal* MakeFilledBuffer(BufferKind kind);
    // A filled buffer of `kind` over which the frame's GPU copy of 9s went out
    // in a submission that failed (its stderr is being captured).
    BufferMetal* MakeBufferWhoseGpuCopyFailed(BufferKind kind);
    // The buffer's 256 bytes as a read by id gives them; 0xEE where it gave none.
    std::vector<uint8_t> ReadById(BufferMetal* buffer);
    void ReleaseMadeBuffers();
    // Every byte of `version`, through the GPU when its storage is private.
    std::vector<uint8_t> ContentsOf(const BufferMetal::Version& version);
    std::vector<uint32_t> OneThreadImage(uint32_t flags = 0, uint32_t level = 0)
    {
        RenderSurfaceBase* target = Target(flags);
        scene->Draw(*device, 0, kStrips);
        return Read(TextureOf(target), level);
    }

    std::unique_ptr<MetalStripScene> scene;

private:
    std::vector<std::unique_ptr<RenderSurfaceBase, std::function<void(RenderSurfaceBase*)>>> m_Targets;
    struct MadeBuffer
    {
        BufferMetal* buffer;
        GfxBufferID id;
        DynamicVBOChunkMemory* chunk;
    };
    std::vector<MadeBuffer> m_Made;
    std::shared_ptr<MTLCommandQueue> m_ReadbackQueue;
};

TEST_F(MetalParallelJobsTest, JobsRenderTheImageOfOneThread)
{
    const std::vector<uint32_t> expected = OneThreadImage();
    ASSERT_NE(expected[0], expected[kSize - 1]) << "the strips must leave an order-dependent image";
    for (int32_t jobs : {1, 3, 8})
    {
        RenderSurfaceBase* target = Target();
        std::vector<StripItem> items = Batch(0, kStrips, jobs);
        Execute(items);
        EXPECT_NE(device->GetParallelRenderEncoder(), nullptr);
        device->WaitForFrameJobs();
        for (const StripItem& item : items)
        {
            EXPECT_TRUE(item.completed);
            EXPECT_NE(item.device, device.get()) << "items run on job devices";
        }
        EXPECT_EQ(Read(TextureOf(target)), expected) << jobs << " jobs";
        EXPECT_EQ(device->GetParallelRenderEncoder(), nullptr) << "finishing the frame ends the parallel pass";
    }
}

// The frame device draws between two batches of one pass, and empty batches
// pass at once: the order of the draws holds across all of them.
TEST_F(MetalParallelJobsTest, ConsecutiveBatchesShareOneParallelPass)
{
    const std::vector<uint32_t> expected = OneThreadImage();
    RenderSurfaceBase* target = Target();
    std::vector<StripItem> first = Batch(0, 30, 2);
    std::vector<StripItem> none;
    std::vector<StripItem> second = Batch(40, kStrips - 40, 3);
    Execute(first);
    MTLParallelRenderCommandEncoder* parallel = device->GetParallelRenderEncoder();
    ASSERT_NE(parallel, nullptr);
    scene->Draw(*device, 30, 10);
    Execute(none);
    Execute(second);
    EXPECT_EQ(device->GetParallelRenderEncoder(), parallel);
    EXPECT_EQ(Read(TextureOf(target)), expected);
}

// Programs first used inside the jobs: every job sees the program's whole
// pipeline record, however many set it up at once (ThreadSanitizer shows a
// job reading the record while another fills it).
TEST_F(MetalParallelJobsTest, ProgramsFirstUsedByManyJobsAtOnceDrawTheImageOfOneThread)
{
    const std::vector<uint32_t> expected = OneThreadImage();
    MetalStripScene fresh(*device, *metal, kStrips, kSize);
    ASSERT_TRUE(fresh.IsReady());
    RenderSurfaceBase* target = Target();
    std::vector<StripItem> items = Batch(0, kStrips, 8);
    Execute(items, MetalStripScene::DrawItem, &fresh);
    device->WaitForFrameJobs();
    EXPECT_EQ(Read(TextureOf(target)), expected);
}

// Inside a native render pass every draw takes the fragment function of the
// subpass's output remap, compiled on its first use: jobs reaching it at once
// must not compile it into the program twice over.
TEST_F(MetalParallelJobsTest, JobsFirstDrawingInASubpassShareItsRemappedFunctions)
{
    const std::vector<uint32_t> expected = OneThreadImage();
    GetGraphicsCaps().hasNativeRenderPass = true;
    MetalStripScene fresh(*device, *metal, kStrips, kSize);
    ASSERT_TRUE(fresh.IsReady());
    RenderPassAttachment attachment;
    attachment.surface = Target();
    attachment.loadAction = kRenderLoadLoad;
    attachment.storeAction = kRenderStoreStore;
    RenderSubPass subPass;
    subPass.colors.push_back(0);
    RenderPassSetup pass;
    pass.attachments = &attachment;
    pass.attachmentCount = 1;
    pass.subPasses = &subPass;
    pass.subPassCount = 1;
    pass.depthAttachment = -1;
    ASSERT_TRUE(device->StartRenderPass(pass));
    ASSERT_NE(device->GetOutputRemap(), kNoOutputRemap);
    std::vector<StripItem> items = Batch(0, kStrips, 8);
    Execute(items, MetalStripScene::DrawItem, &fresh);
    device->WaitForFrameJobs();
    device->FinishRenderPass();
    EXPECT_EQ(Read(TextureOf(attachment.surface)), expected);
    GetGraphicsCaps().hasNativeRenderPass = false;
}

// Tessellation kernels go to a compute command buffer of their own, committed
// ahead of the frame's: a batch of jobs in the same frame must not drop it,
// or the patches drawn before the batch read hull data no kernel wrote.
TEST_F(MetalParallelJobsTest, AsyncComputeWorkEncodedBeforeABatchStillRuns)
{
    Target();
    MetalContext& context = device->GetContext();
    ASSERT_NE(context.GetAsyncComputeEncoder(), nullptr);
    ASSERT_TRUE(context.IsComputeEncoderAsync());
    const std::shared_ptr<MTLCommandBuffer> kernels = context.GetEncodingCommandBuffer();
    ASSERT_NE(kernels, nullptr);
    std::vector<StripItem> items = Batch(0, kStrips, 2);
    Execute(items);
    device->WaitForFrameJobs();
    device->FinishCommands();
    EXPECT_EQ(kernels->status(), MTLCommandBufferStatusCompleted);
}

TEST_F(MetalParallelJobsTest, WithoutNativeJobsTheFrameDeviceRunsTheItems)
{
    const std::vector<uint32_t> expected = OneThreadImage();
    for (bool nvidia : {false, true})
    {
        GetGraphicsCaps().disableNativeGraphicsJobs = nvidia;
        SetGfxThreadingMode(nvidia ? kGfxThreadingModeNativeGraphicsJobs : kGfxThreadingModeLegacyGraphicsJobs);
        RenderSurfaceBase* target = Target();
        std::vector<StripItem> items = Batch(0, kStrips, 4);
        Execute(items);
        EXPECT_EQ(device->GetParallelRenderEncoder(), nullptr);
        for (const StripItem& item : items)
            EXPECT_EQ(item.device, device.get());
        EXPECT_EQ(Read(TextureOf(target)), expected) << (nvidia ? "nvidia" : "mode 3");
    }
}

struct StateItem : GfxParallelRenderItem
{
    bool invertProjection = false;
    bool invertCulling = false;
    float depthBias = 0, slopeDepthBias = 0;
    void OnCompleted() override {}
};

void ReadJobDeviceState(void* data, void*)
{
    auto* item = static_cast<StateItem*>(data);
    item->invertProjection = item->device->GetInvertProjectionMatrix();
    item->invertCulling = item->device->GetInvertCulling();
    item->device->GetGlobalDepthBias(item->depthBias, item->slopeDepthBias);
}

// A flipped render texture sets the projection flag: a job device without it
// winds the flipped geometry the wrong way and culls the front faces.
TEST_F(MetalParallelJobsTest, JobDevicesTakeTheFrameDevicesWindingAndDepthBias)
{
    Target();
    device->SetInvertProjectionMatrix(true);
    device->SetInvertCulling(true);
    device->SetGlobalDepthBias(1.5f, -2.0f);
    std::vector<StateItem> items(3);
    Execute(items, ReadJobDeviceState, nullptr);
    device->WaitForFrameJobs();
    device->SetInvertProjectionMatrix(false);
    device->SetInvertCulling(false);
    device->SetGlobalDepthBias(0, 0);
    for (const StateItem& item : items)
    {
        EXPECT_NE(item.device, device.get());
        EXPECT_TRUE(item.invertProjection);
        EXPECT_TRUE(item.invertCulling);
        EXPECT_EQ(item.depthBias, 1.5f);
        EXPECT_EQ(item.slopeDepthBias, -2.0f);
    }
}

struct DeclarationItem : GfxParallelRenderItem
{
    VertexDeclaration* declaration = nullptr;
    void OnCompleted() override {}
};

// A layout no draw of the frame device used yet, as a mesh drawn only by jobs has.
VertexChannelsInfo PositionAndUVLayout()
{
    VertexChannelsInfo layout{};
    layout.channels[0] = {0, 0, kVertexFormatFloat, 3};
    layout.channels[4] = {0, 12, kVertexFormatFloat, 2};
    return layout;
}

void AskJobDeviceForDeclaration(void* data, void*)
{
    auto* item = static_cast<DeclarationItem*>(data);
    item->declaration = item->device->GetVertexDeclaration(PositionAndUVLayout());
}

// Draws ignore a null declaration, so a job device without one drew nothing of
// such a mesh: a host whose every draw ran in jobs showed only the clear.
TEST_F(MetalParallelJobsTest, JobDevicesHandOutTheFrameDevicesVertexDeclarations)
{
    Target();
    std::vector<DeclarationItem> items(3);
    Execute(items, AskJobDeviceForDeclaration, nullptr);
    device->WaitForFrameJobs();
    VertexDeclaration* const shared = device->GetVertexDeclaration(PositionAndUVLayout());
    ASSERT_NE(shared, nullptr);
    for (const DeclarationItem& item : items)
    {
        EXPECT_NE(item.device, device.get());
        EXPECT_EQ(item.declaration, shared);
    }
}

// Takes a declaration as a draw does, then reads its layout a while later,
// as a job still encoding when the frame ends.
void ReadDeclarationLate(void* data, void* taken)
{
    auto* item = static_cast<DeclarationItem*>(data);
    VertexDeclaration* declaration = item->device->GetVertexDeclaration(PositionAndUVLayout());
    static_cast<std::atomic<bool>*>(taken)->store(true, std::memory_order_release);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (declaration != nullptr)
        item->declaration = static_cast<VertexDeclarationMetal*>(declaration)->channels.channels[4].dimension == 2 ? declaration : nullptr;
}

// A device destroyed right after a batch (the player quitting) must let its
// jobs finish first: what they still use goes with the device.
TEST_F(MetalParallelJobsTest, DestroyingTheDeviceWaitsForJobsStillEncoding)
{
    RenderSurfaceBase* target = device->CreateRenderColorSurface(0, kSize, kSize, 1, 1, -1, kTexDim2D, 8, 0);
    SetRenderTargetsSimple(*device, 1, &target, nullptr, 0, -1, 0, 0);
    std::vector<DeclarationItem> items(1);
    std::atomic<bool> taken{false};
    Execute(items, ReadDeclarationLate, &taken);
    while (!taken.load(std::memory_order_acquire))
        std::this_thread::yield();
    scene.reset();
    device->DestroyRenderSurface(target);
    device.reset();
    EXPECT_NE(items[0].declaration, nullptr) << "the job read its declaration whole";

    // A fresh device for the fixture to tear down.
    device = std::make_unique<GfxDeviceMetal>(MemLabelId::GfxDevice, metal->newCommandQueue());
    scene = std::make_unique<MetalStripScene>(*device, *metal, kStrips, kSize);
}

struct LateReaderItem : GfxParallelRenderItem
{
    GfxBuffer* buffer = nullptr;
    const std::atomic<bool>* released = nullptr;
    uint64_t sizeSeen = 0;
    void OnCompleted() override {}
};

void ReadBufferAfterItWasReleased(void* data, void*)
{
    auto* item = static_cast<LateReaderItem*>(data);
    while (!item->released->load(std::memory_order_acquire))
        std::this_thread::yield();
    item->sizeSeen = item->buffer->GetDesc().size;
}

// The render thread goes on while a batch's jobs draw: a buffer it releases
// then (a renderer destroyed, a skinned buffer resized) must outlive them.
TEST_F(MetalParallelJobsTest, ABufferReleasedWhileJobsDrawOutlivesThem)
{
    Target();
    GfxBufferDesc desc;
    GfxBuffer* buffer = MakeVertexBuffer(desc);
    ASSERT_EQ(GetGfxBufferTable().Get(desc.bufferID), buffer);
    std::atomic<bool> released{false};
    std::vector<LateReaderItem> items(2);
    for (LateReaderItem& item : items)
    {
        item.buffer = buffer;
        item.released = &released;
    }
    Execute(items, ReadBufferAfterItWasReleased, nullptr);
    device->ReleaseBuffer(buffer);
    EXPECT_EQ(GetGfxBufferTable().Get(desc.bufferID), nullptr) << "the id is free at once";
    ReleaseGfxBufferID(desc.bufferID);
    released.store(true, std::memory_order_release);
    device->WaitForFrameJobs();
    device->FinishCommands();
    for (const LateReaderItem& item : items)
        EXPECT_EQ(item.sizeSeen, 256u);
}

struct LateWriterItem : GfxParallelRenderItem
{
    BufferMetal* buffer = nullptr;
    const std::atomic<bool>* released = nullptr;
    bool mapped = false;
    void OnCompleted() override {}
};

void WriteBufferAfterItWasReleased(void* data, void*)
{
    auto* item = static_cast<LateWriterItem*>(data);
    while (!item->released->load(std::memory_order_acquire))
        std::this_thread::yield();
    const std::vector<uint8_t> bytes(16, 7);
    if (!item->mapped)
        item->device->UpdateBufferRange(item->buffer, bytes.data(), bytes.size(), 0, 0);
    else if (void* range = item->device->BeginBufferWriteRange(item->buffer, 0, bytes.size()))
    {
        std::memcpy(range, bytes.data(), bytes.size());
        item->device->EndBufferWrite(item->buffer, bytes.size());
    }
}

// A job still running when the render thread released a buffer it writes
// finds the write refused, as the render thread's own would be: the buffer
// takes no new version and nothing is copied into it.
TEST_F(MetalParallelJobsTest, JobsWritingABufferReleasedWhileTheyRunAreRefused)
{
    for (const bool inPlace : {false, true})
    {
        SCOPED_TRACE(inPlace ? "in place, mapped" : "updated");
        ClearLogMessageOnce();
        LogCapture log;
        Target();
        GfxBufferDesc desc;
        desc.size = 256;
        desc.target = kGfxBufferTargetVertex;
        desc.usage = inPlace ? kGfxBufferUsageInPlace : 0;
        desc.bufferID = AllocateGfxBufferID();
        auto* buffer = static_cast<BufferMetal*>(device->CreateBuffer(desc));
        device->UpdateBuffer(buffer, nullptr, 0);
        std::atomic<bool> released{false};
        std::vector<LateWriterItem> items(1);
        items[0].buffer = buffer;
        items[0].released = &released;
        items[0].mapped = inPlace;
        Execute(items, WriteBufferAfterItWasReleased, nullptr);
        device->ReleaseBuffer(buffer);
        ReleaseGfxBufferID(desc.bufferID);
        released.store(true, std::memory_order_release);
        device->WaitForFrameJobs();
        EXPECT_EQ(log.Count("write to a released buffer was refused"), 1);
        device->FinishCommands();
    }
}

struct VersionReaderItem : GfxParallelRenderItem
{
    BufferMetal* buffer = nullptr;
    const std::atomic<bool>* rewritten = nullptr;
    const BufferMetal::Version* seen = nullptr;
    void OnCompleted() override {}
};

void ReadVersionAfterTheFrameRewroteIt(void* data, void*)
{
    auto* item = static_cast<VersionReaderItem*>(data);
    while (!item->rewritten->load(std::memory_order_acquire))
        std::this_thread::yield();
    item->seen = item->buffer->GetCurrentVersion();
}

// The frame's device goes on while a batch's jobs draw: a buffer it rewrites
// then gets a version of the next number, and the jobs still bind the version
// their batch was made with.
TEST_F(MetalParallelJobsTest, JobsBindTheBufferVersionOfTheirBatch)
{
    Target();
    GfxBufferDesc desc;
    BufferMetal* buffer = MakeVertexBuffer(desc);
    const BufferMetal::Version* batchVersion = buffer->GetCurrentVersion();
    ASSERT_NE(batchVersion, nullptr);
    std::atomic<bool> rewritten{false};
    std::vector<VersionReaderItem> items(3);
    for (VersionReaderItem& item : items)
    {
        item.buffer = buffer;
        item.rewritten = &rewritten;
    }
    Execute(items, ReadVersionAfterTheFrameRewroteIt, nullptr);
    const std::vector<uint8_t> bytes(256, 9);
    device->UpdateBuffer(buffer, bytes.data(), 0);
    // Not an assertion: the jobs wait for the flag below.
    EXPECT_NE(buffer->GetCurrentVersion(), batchVersion) << "the write after the batch renames the buffer";
    rewritten.store(true, std::memory_order_release);
    device->WaitForFrameJobs();
    device->FinishCommands();
    for (const VersionReaderItem& item : items)
        EXPECT_EQ(item.seen, batchVersion);
    device->ReleaseBuffer(buffer);
    ReleaseGfxBufferID(desc.bufferID);
}

struct GpuWriteBinderItem : GfxParallelRenderItem
{
    BufferMetal* buffer = nullptr;
    void OnCompleted() override {}
};

// What a job's draw does with a random-write buffer: it binds the buffer for the GPU to write.
void BindTheBufferForGpuWrites(void* data, void*)
{
    auto* item = static_cast<GpuWriteBinderItem*>(data);
    auto& job = static_cast<GfxDeviceMetalBase&>(*item->device);
    job.GetContext().GetBindingState().BindBufferById(kMetalStageFragment, item->buffer->GetBufferID(), 0, true);
}

// Jobs of one batch bind the version their batch shares for GPU writes at
// once: each notes the write on that one version.
TEST_F(MetalParallelJobsTest, JobsOfOneBatchNoteGpuWritesOfTheirSharedVersion)
{
    Target();
    GfxBufferDesc desc;
    BufferMetal* buffer = MakeVertexBuffer(desc);
    const BufferMetal::Version* batchVersion = buffer->GetCurrentVersion();
    std::vector<GpuWriteBinderItem> items(8);
    for (GpuWriteBinderItem& item : items)
        item.buffer = buffer;
    Execute(items, BindTheBufferForGpuWrites, nullptr);
    device->WaitForFrameJobs();
    ASSERT_EQ(buffer->GetCurrentVersion(), batchVersion);
    EXPECT_TRUE(batchVersion->gpuWritePending);
    device->FinishCommands();
    device->ReleaseBuffer(buffer);
    ReleaseGfxBufferID(desc.bufferID);
}

struct VersionWriterItem : GfxParallelRenderItem
{
    BufferMetal* buffer = nullptr;
    uint8_t value = 0;
    const BufferMetal::Version* seen = nullptr;
    uint8_t firstByteSeen = 0;
    void OnCompleted() override {}
};

void WriteThenReadTheBuffer(void* data, void*)
{
    auto* item = static_cast<VersionWriterItem*>(data);
    const std::vector<uint8_t> bytes(256, item->value);
    item->device->UpdateBufferRange(item->buffer, bytes.data(), bytes.size(), 0, 0);
    item->seen = item->buffer->GetCurrentVersion();
    const uint8_t* contents = item->seen != nullptr ? item->seen->storage.Data() : nullptr;
    item->firstByteSeen = contents != nullptr ? contents[0] : 0;
}

// A job writes under its batch's number too, so what it binds next is what it wrote.
TEST_F(MetalParallelJobsTest, AJobBindsTheVersionItWrote)
{
    Target();
    GfxBufferDesc desc;
    BufferMetal* buffer = MakeVertexBuffer(desc);
    std::vector<VersionWriterItem> items(1);
    items[0].buffer = buffer;
    items[0].value = 7;
    Execute(items, WriteThenReadTheBuffer, nullptr);
    device->WaitForFrameJobs();
    device->FinishCommands();
    ASSERT_NE(items[0].seen, nullptr);
    EXPECT_EQ(items[0].firstByteSeen, 7);
    device->ReleaseBuffer(buffer);
    ReleaseGfxBufferID(desc.bufferID);
}

struct ContentsReaderItem : GfxParallelRenderItem
{
    BufferMetal* buffer = nullptr;
    std::atomic<bool>* started = nullptr;
    const std::atomic<bool>* written = nullptr;
    bool mapped = false;
    size_t reported = 16;
    const BufferMetal::Version* seen = nullptr;
    std::vector<uint8_t> contents;
    void OnCompleted() override {}
};

void KeepContents(ContentsReaderItem& item)
{
    item.seen = item.buffer->GetCurrentVersion();
    const uint8_t* bytes = item.seen != nullptr ? item.seen->storage.Data() : nullptr;
    if (bytes != nullptr)
        item.contents.assign(bytes, bytes + item.seen->storage.size);
}

void ReadTheBoundContents(void* data, void*) { KeepContents(*static_cast<ContentsReaderItem*>(data)); }

// Binds until the frame device says it wrote the buffer, at least once after that.
void BindWhileTheFrameWrites(void* data, void*)
{
    auto* item = static_cast<ContentsReaderItem*>(data);
    item->started->store(true, std::memory_order_release);
    do
        item->seen = item->buffer->GetCurrentVersion();
    while (!item->written->load(std::memory_order_acquire));
}

// Right after the frame's own write of the first 16 bytes: a job must not
// find the frame's mapped range open for it.
constexpr size_t kJobWriteOffset = 16;

// 16 bytes of `value` at `offset`, by an update or through a mapped range
// (of which only the first `reported` bytes are written and reported).
void WriteSixteen(GfxDevice& device, BufferMetal* buffer, uint8_t value, size_t offset, bool mapped, size_t reported = 16)
{
    const std::vector<uint8_t> bytes(16, value);
    if (!mapped)
    {
        device.UpdateBufferRange(buffer, bytes.data(), bytes.size(), offset, 0);
        return;
    }
    void* range = device.BeginBufferWriteRange(buffer, offset, bytes.size());
    ASSERT_NE(range, nullptr);
    std::memcpy(range, bytes.data(), reported);
    device.EndBufferWrite(buffer, reported);
}

// Writes 16 bytes of 7 amid the buffer (once the frame device says it wrote,
// when told to wait), then keeps what it binds.
void WriteAmidThenReadTheBuffer(void* data, void*)
{
    auto* item = static_cast<ContentsReaderItem*>(data);
    if (item->written != nullptr)
    {
        item->started->store(true, std::memory_order_release);
        while (!item->written->load(std::memory_order_acquire))
            std::this_thread::yield();
    }
    WriteSixteen(*item->device, item->buffer, 7, kJobWriteOffset, item->mapped, item->reported);
    KeepContents(*item);
}

// A batch of one job that writes amid the buffer once the frame device says it wrote.
struct WaitingJobWriter
{
    std::atomic<bool> started{false};
    std::atomic<bool> written{false};
    std::vector<ContentsReaderItem> items = std::vector<ContentsReaderItem>(1);
    const std::vector<uint8_t>& Contents() const { return items[0].contents; }
};

// Returns once the job runs and waits.
void MetalParallelJobsTest::StartWaitingJobWriter(WaitingJobWriter& job, BufferMetal* buffer, bool mapped, size_t reported)
{
    job.items[0].buffer = buffer;
    job.items[0].started = &job.started;
    job.items[0].written = &job.written;
    job.items[0].mapped = mapped;
    job.items[0].reported = reported;
    Execute(job.items, WriteAmidThenReadTheBuffer, nullptr);
    while (!job.started.load(std::memory_order_acquire))
        std::this_thread::yield();
}

// 256 bytes of 5 under the current number; a later number renames it.
BufferMetal* FillWithFives(GfxDevice& device, BufferMetal* buffer)
{
    const std::vector<uint8_t> old(256, 5);
    device.UpdateBufferRange(buffer, old.data(), old.size(), 0, 0);
    return buffer;
}

// 256 bytes of 5 with `length` of `value` from `offset`.
std::vector<uint8_t> FivesWith(uint8_t value, size_t offset, size_t length = 16)
{
    std::vector<uint8_t> bytes(256, 5);
    std::fill(bytes.begin() + offset, bytes.begin() + offset + length, value);
    return bytes;
}

std::vector<uint8_t> BytesOf(const BufferMetal::Version& version)
{
    return std::vector<uint8_t>(version.storage.Data(), version.storage.Data() + version.storage.size);
}

BufferMetal* MetalParallelJobsTest::MakeFilledBuffer(BufferKind kind)
{
    GetGraphicsCaps().isAppleGPU = kind != BufferKind::kPrivate;
    BufferMetal* buffer = nullptr;
    if (kind == BufferKind::kUnversioned)
    {
        DynamicVBOChunkMemory* chunk = nullptr;
        buffer = static_cast<BufferMetal*>(device->CreateDynamicChunkBuffer(&chunk, 256, 16, kGfxBufferTargetVertex, 0));
        m_Made.push_back({buffer, 0, chunk});
        EXPECT_TRUE(chunk->AcquireChunk(*buffer, 256));
    }
    else
    {
        GfxBufferDesc desc;
        desc.size = 256;
        // Written by GPU programs: private storage where the GPU has its own memory.
        desc.target = kind == BufferKind::kPrivate ? 0x10u : uint32_t(kGfxBufferTargetVertex);
        desc.usage = kind == BufferKind::kInPlace ? kGfxBufferUsageInPlace : 0;
        desc.bufferID = AllocateGfxBufferID();
        buffer = static_cast<BufferMetal*>(device->CreateBuffer(desc));
        m_Made.push_back({buffer, desc.bufferID, nullptr});
        device->UpdateBuffer(buffer, nullptr, 0);
    }
    EXPECT_EQ(buffer->IsVersioned(), kind != BufferKind::kUnversioned);
    EXPECT_EQ(buffer->GetCurrentVersion()->storage.IsPrivate(), kind == BufferKind::kPrivate);
    return FillWithFives(*device, buffer);
}

void FailNextSubmission(MTLDevice& metal) { static_cast<mtlvk::Device&>(metal).context().failNextSubmissions(VK_ERROR_DEVICE_LOST, 1); }

BufferMetal* MetalParallelJobsTest::MakeBufferWhoseGpuCopyFailed(BufferKind kind)
{
    BufferMetal* buffer = MakeFilledBuffer(kind);
    BufferMetal* nines = MakeFilledBuffer(kind);
    const std::vector<uint8_t> bytes(256, 9);
    device->UpdateBufferRange(nines, bytes.data(), bytes.size(), 0, 0);
    std::vector<StripItem> none;
    Target();
    Execute(none);
    device->FinishCommands();
    device->CopyBuffer(nines->GetBufferID(), buffer->GetBufferID());
    FailNextSubmission(*metal);
    testing::internal::CaptureStderr();
    device->SubmitCommands();
    return buffer;
}

std::vector<uint8_t> MetalParallelJobsTest::ReadById(BufferMetal* buffer)
{
    std::vector<uint8_t> out(256, 0xEE);
    device->GetBufferDataById(buffer->GetBufferID(), out.data(), out.size(), 0);
    return out;
}

void MetalParallelJobsTest::ReleaseMadeBuffers()
{
    for (const MadeBuffer& made : m_Made)
    {
        device->ReleaseBuffer(made.buffer);
        if (made.id != 0)
            ReleaseGfxBufferID(made.id);
        if (made.chunk != nullptr)
            VISTREL_DELETE(made.chunk, MemLabelId::GfxDevice);
    }
    m_Made.clear();
}

std::vector<uint8_t> MetalParallelJobsTest::ContentsOf(const BufferMetal::Version& version)
{
    if (!version.storage.IsPrivate())
        return BytesOf(version);
    const uint64_t size = version.storage.size;
    std::shared_ptr<MTLBuffer> shared = metal->newBufferWithLength(size, MTLResourceStorageModeShared);
    if (m_ReadbackQueue == nullptr)
        m_ReadbackQueue = metal->newCommandQueue();
    std::shared_ptr<MTLCommandBuffer> commands = m_ReadbackQueue->commandBuffer();
    std::shared_ptr<MTLBlitCommandEncoder> blit = commands->blitCommandEncoder();
    blit->copyFromBufferSourceOffsetToBufferDestinationOffsetSize(version.storage.buffer.get(), version.storage.offset, shared.get(), 0, size);
    blit->endEncoding();
    commands->commit();
    commands->waitUntilCompleted();
    const uint8_t* bytes = static_cast<const uint8_t*>(shared->contents());
    return std::vector<uint8_t>(bytes, bytes + size);
}

// A partial write renames the buffer and leaves the old bytes to carry: the
// version a later batch binds must have all of them.
TEST_F(MetalParallelJobsTest, JobsBindEveryByteOfAPartialWriteMadeBeforeTheirBatch)
{
    Target();
    GfxBufferDesc desc;
    BufferMetal* buffer = FillWithFives(*device, MakeVertexBuffer(desc));
    std::vector<StripItem> none;
    Execute(none);
    const std::vector<uint8_t> head(16, 9);
    device->UpdateBufferRange(buffer, head.data(), head.size(), 0, 0);
    std::vector<ContentsReaderItem> items(3);
    for (ContentsReaderItem& item : items)
        item.buffer = buffer;
    Execute(items, ReadTheBoundContents, nullptr);
    device->WaitForFrameJobs();
    device->FinishCommands();
    for (const ContentsReaderItem& item : items)
        EXPECT_EQ(item.contents, FivesWith(9, 0));
    device->ReleaseBuffer(buffer);
    ReleaseGfxBufferID(desc.bufferID);
}

// Buffers released with a carry pending leave the device's list: the batch
// finishes the carry of the one left and touches none of the released ones.
TEST_F(MetalParallelJobsTest, BuffersReleasedWithACarryPendingAreLeftOutOfTheBatch)
{
    Target();
    GfxBufferDesc descs[3];
    BufferMetal* buffers[3];
    for (int32_t i = 0; i < 3; ++i)
        buffers[i] = FillWithFives(*device, MakeVertexBuffer(descs[i]));
    std::vector<StripItem> none;
    Execute(none);
    const std::vector<uint8_t> head(16, 9);
    for (BufferMetal* buffer : buffers)
        device->UpdateBufferRange(buffer, head.data(), head.size(), 0, 0);
    // The first goes, then the last, which took the first one's place on the list.
    for (int32_t i : {0, 2})
    {
        device->ReleaseBuffer(buffers[i]);
        ReleaseGfxBufferID(descs[i].bufferID);
    }
    device->FinishCommands();
    std::vector<ContentsReaderItem> items(2);
    for (ContentsReaderItem& item : items)
        item.buffer = buffers[1];
    Execute(items, ReadTheBoundContents, nullptr);
    device->WaitForFrameJobs();
    device->FinishCommands();
    for (const ContentsReaderItem& item : items)
        EXPECT_EQ(item.contents, FivesWith(9, 0));
    device->ReleaseBuffer(buffers[1]);
    ReleaseGfxBufferID(descs[1].bufferID);
}

// The frame device renames the buffer with a partial write while a job binds
// it: the job keeps its batch's version, and the carry into the frame's new
// version is the frame's alone.
TEST_F(MetalParallelJobsTest, AJobBindsWhileTheFrameWritesPartOfTheBuffer)
{
    Target();
    GfxBufferDesc desc;
    BufferMetal* buffer = FillWithFives(*device, MakeVertexBuffer(desc));
    const BufferMetal::Version* batchVersion = buffer->GetCurrentVersion();
    std::atomic<bool> started{false};
    std::atomic<bool> written{false};
    std::vector<ContentsReaderItem> items(1);
    items[0].buffer = buffer;
    items[0].started = &started;
    items[0].written = &written;
    Execute(items, BindWhileTheFrameWrites, nullptr);
    while (!started.load(std::memory_order_acquire))
        std::this_thread::yield();
    const std::vector<uint8_t> head(16, 9);
    device->UpdateBufferRange(buffer, head.data(), head.size(), 0, 0);
    const BufferMetal::Version* frameVersion = buffer->GetCurrentVersion();
    written.store(true, std::memory_order_release);
    device->WaitForFrameJobs();
    device->FinishCommands();
    EXPECT_EQ(items[0].seen, batchVersion);
    ASSERT_NE(frameVersion, batchVersion);
    EXPECT_EQ(BytesOf(*frameVersion), FivesWith(9, 0));
    device->ReleaseBuffer(buffer);
    ReleaseGfxBufferID(desc.bufferID);
}

// A job's own partial write renames the buffer under its batch's number: what
// it binds next has the bytes it wrote and the old ones around them.
TEST_F(MetalParallelJobsTest, AJobsPartialWriteKeepsTheBytesAroundIt)
{
    Target();
    GfxBufferDesc desc;
    BufferMetal* buffer = FillWithFives(*device, MakeVertexBuffer(desc));
    const BufferMetal::Version* before = buffer->GetCurrentVersion();
    std::vector<ContentsReaderItem> items(1);
    items[0].buffer = buffer;
    std::vector<StripItem> none;
    Execute(none);
    Execute(items, WriteAmidThenReadTheBuffer, nullptr);
    device->WaitForFrameJobs();
    device->FinishCommands();
    EXPECT_NE(items[0].seen, before) << "the job's number is newer than the fill's";
    EXPECT_EQ(items[0].contents, FivesWith(7, kJobWriteOffset));
    device->ReleaseBuffer(buffer);
    ReleaseGfxBufferID(desc.bufferID);
}

// The frame device renames the buffer while a job of the batch before waits,
// then the job renames it too, under its older number: each side binds its
// own write (never the job's through the frame's mapped range, nor its short
// end on the frame's), and the frame's version outlives the pruning of the
// job's frame.
TEST_F(MetalParallelJobsTest, AJobWritingAfterTheFrameRenamedKeepsTheFramesVersionInFront)
{
    Target();
    struct Case
    {
        const char* name;
        bool mapped;
        size_t jobReported;
    } cases[] = {{"updates", false, 16}, {"mapped ranges", true, 16}, {"a job's mapped range ended short", true, 4}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GfxBufferDesc desc;
        BufferMetal* buffer = FillWithFives(*device, MakeVertexBuffer(desc));
        std::vector<StripItem> none;
        Execute(none);
        WaitingJobWriter job;
        StartWaitingJobWriter(job, buffer, c.mapped, c.jobReported);
        WriteSixteen(*device, buffer, 9, 0, c.mapped);
        job.written.store(true, std::memory_order_release);
        device->WaitForFrameJobs();
        device->FinishCommands();
        EXPECT_EQ(job.Contents(), FivesWith(7, kJobWriteOffset, c.jobReported));
        EXPECT_EQ(BytesOf(*buffer->GetCurrentVersion()), FivesWith(9, 0));
        // The job's frame completes: its version goes, the frame's stays bound.
        for (int32_t frame = 0; frame < 3; ++frame)
            Execute(none);
        device->FinishCommands();
        EXPECT_EQ(BytesOf(*buffer->GetCurrentVersion()), FivesWith(9, 0));
        device->ReleaseBuffer(buffer);
        ReleaseGfxBufferID(desc.bufferID);
    }
}

// Writes 16 bytes of its value at its offset and nothing else.
struct RangeWriterItem : GfxParallelRenderItem
{
    BufferMetal* buffer = nullptr;
    uint8_t value = 0;
    size_t offset = 0;
    void OnCompleted() override {}
};

void WriteTheRange(void* data, void*)
{
    auto* item = static_cast<RangeWriterItem*>(data);
    WriteSixteen(*item->device, item->buffer, item->value, item->offset, true);
}

// The frame copies 9s over the buffer on the GPU, then a job of the next
// batch writes 7s amid it: the version the job renames to has the 9s around
// its bytes, and so does what the frame reads back.
TEST_F(MetalParallelJobsTest, AJobsRenameCarriesTheGpuCopyRecordedBeforeItsBatch)
{
    std::vector<StripItem> none;
    for (const BufferKind kind : {BufferKind::kShared, BufferKind::kPrivate})
    {
        SCOPED_TRACE(kind == BufferKind::kShared ? "shared" : "private");
        BufferMetal* buffer = MakeFilledBuffer(kind);
        BufferMetal* nines = MakeFilledBuffer(kind);
        const std::vector<uint8_t> bytes(256, 9);
        device->UpdateBufferRange(nines, bytes.data(), bytes.size(), 0, 0);
        Target();
        Execute(none);
        device->CopyBuffer(nines->GetBufferID(), buffer->GetBufferID());
        std::vector<RangeWriterItem> items(1);
        items[0].buffer = buffer;
        items[0].value = 7;
        items[0].offset = kJobWriteOffset;
        Execute(items, WriteTheRange, nullptr);
        device->WaitForFrameJobs();
        device->FinishCommands();
        std::vector<uint8_t> expected(256, 9);
        std::fill(expected.begin() + kJobWriteOffset, expected.begin() + kJobWriteOffset + 16, 7);
        EXPECT_EQ(ContentsOf(*buffer->GetCurrentVersion()), expected);
        ReleaseMadeBuffers();
    }
}

struct OddRangesWriterItem : GfxParallelRenderItem
{
    struct Range
    {
        size_t offset, size, reported;
    };
    BufferMetal* buffer = nullptr;
    std::vector<Range> ranges;
    void OnCompleted() override {}
};

// Writes 7s into each range through a mapped write that reports its first bytes only.
void WriteTheOddRanges(void* data, void*)
{
    auto* item = static_cast<OddRangesWriterItem*>(data);
    for (const OddRangesWriterItem::Range& range : item->ranges)
    {
        void* bytes = item->device->BeginBufferWriteRange(item->buffer, range.offset, range.size);
        if (bytes != nullptr)
            std::memset(bytes, 7, range.reported);
        item->device->EndBufferWrite(item->buffer, bytes != nullptr ? range.reported : 0);
    }
}

// Metal copies buffers in 4-byte units: a job's write into private storage
// that starts or ends inside a unit (2-byte indices) reaches it in whole
// units, and the other bytes of those units keep their values.
TEST_F(MetalParallelJobsTest, AJobsWritesInsideCopyUnitsOfPrivateStorageKeepTheUnitsOtherBytes)
{
    using Range = OddRangesWriterItem::Range;
    const struct Case
    {
        const char* what;
        std::vector<Range> ranges;
    } cases[] = {
        {"one byte inside a unit", {{17, 1, 1}}},
        {"two bytes in the second half of a unit", {{22, 2, 2}}},
        {"two bytes across units", {{19, 2, 2}}},
        {"an index pair across three units", {{18, 8, 8}}},
        {"a write to the end from inside a unit", {{253, 3, 3}}},
        {"a write ended short inside a unit", {{17, 12, 5}}},
        {"two writes into one unit of the batch's version", {{17, 1, 1}, {18, 1, 1}}},
    };
    std::vector<StripItem> none;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        BufferMetal* buffer = MakeFilledBuffer(BufferKind::kPrivate);
        Target();
        Execute(none);
        std::vector<OddRangesWriterItem> items(1);
        items[0].buffer = buffer;
        items[0].ranges = c.ranges;
        testing::internal::CaptureStderr();
        Execute(items, WriteTheOddRanges, nullptr);
        device->WaitForFrameJobs();
        device->FinishCommands();
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors.find("4-byte units"), std::string::npos) << errors;
        std::vector<uint8_t> expected(256, 5);
        for (const Range& range : c.ranges)
            std::fill_n(expected.begin() + range.offset, range.reported, 7);
        EXPECT_EQ(ContentsOf(*buffer->GetCurrentVersion()), expected);
        ReleaseMadeBuffers();
    }
}

struct GpuWriteNoterItem : GfxParallelRenderItem
{
    BufferMetal* buffer = nullptr;
    std::atomic<bool>* started = nullptr;
    bool withCounter = false;
    void OnCompleted() override {}
};

// Binds the buffer as one the GPU writes, as a draw's random-write buffer is
// (with its counter in slot 1 when the item asks for one).
void BindAsWrittenByTheGpu(void* data, void*)
{
    auto* item = static_cast<GpuWriteNoterItem*>(data);
    if (item->started != nullptr)
        item->started->store(true, std::memory_order_release);
    const uint32_t slotWord = item->withCounter ? 2u << 16 : 0u;
    static_cast<GfxDeviceMetalBase*>(item->device)->GetContext().GetBindingState().BindBufferById(kMetalStageFragment, item->buffer->GetBufferID(), slotWord, true);
}

// A GPU write a job notes is waited for before the next batch, as the frame's
// own are: a job of that batch renaming the version copies its bytes.
TEST_F(MetalParallelJobsTest, GpuWritesAJobNotedAreWaitedForBeforeTheNextBatch)
{
    Target();
    GfxBufferDesc desc;
    BufferMetal* buffer = FillWithFives(*device, MakeVertexBuffer(desc));
    std::vector<StripItem> none;
    Execute(none);
    device->WaitForFrameJobs();
    uint64_t waits = device->GetGpuBufferWaits();
    Execute(none);
    EXPECT_EQ(device->GetGpuBufferWaits(), waits) << "a batch after none noted does not wait";

    std::vector<GpuWriteNoterItem> items(1);
    items[0].buffer = buffer;
    Execute(items, BindAsWrittenByTheGpu, nullptr);
    device->WaitForFrameJobs();
    waits = device->GetGpuBufferWaits();
    Execute(none);
    EXPECT_GT(device->GetGpuBufferWaits(), waits);
    device->WaitForFrameJobs();
    device->ReleaseBuffer(buffer);
    ReleaseGfxBufferID(desc.bufferID);
}

// A batch waits for the GPU only for noted writes its jobs could build on:
// the version a job of the batch would write or rename from. A version the
// frame replaced since, or a buffer released since, holds nothing they read.
TEST_F(MetalParallelJobsTest, ABatchWaitsOnlyForGpuWritesIntoVersionsItsJobsReach)
{
    enum class After
    {
        kNothing,
        kRewrittenWhole,
        kReleased,
    };
    struct Case
    {
        const char* what;
        After after;
        bool waits;
    } cases[] = {
        {"the noted version is still the buffer's", After::kNothing, true},
        {"the buffer was rewritten whole in a new version", After::kRewrittenWhole, false},
        {"the buffer was released", After::kReleased, false},
    };
    std::vector<StripItem> none;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Target();
        GfxBufferDesc desc;
        BufferMetal* buffer = FillWithFives(*device, MakeVertexBuffer(desc));
        Execute(none);
        device->WaitForFrameJobs();
        device->GetContext().GetBindingState().BindBufferById(kMetalStageFragment, buffer->GetBufferID(), 0, true);
        if (c.after == After::kRewrittenWhole)
        {
            device->SubmitCommands();
            const std::vector<uint8_t> nines(256, 9);
            device->UpdateBufferRange(buffer, nines.data(), nines.size(), 0, 0);
            ASSERT_TRUE(buffer->GetCurrentVersion()->version == device->GetVersionCounter());
        }
        if (c.after == After::kReleased)
        {
            device->ReleaseBuffer(buffer);
            ReleaseGfxBufferID(desc.bufferID);
        }
        const uint64_t waits = device->GetGpuBufferWaits();
        Execute(none);
        EXPECT_EQ(device->GetGpuBufferWaits() > waits, c.waits);
        device->WaitForFrameJobs();
        device->FinishCommands();
        if (c.after != After::kReleased)
        {
            device->ReleaseBuffer(buffer);
            ReleaseGfxBufferID(desc.bufferID);
        }
    }
}

struct SlowItem : GfxParallelRenderItem
{
    void OnCompleted() override {}
};

void RecordSlowly(void*, void*) { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

// The frame ends the parallel pass and frees its target while the batch's
// job still records: the pass ends on the submission thread after the job,
// and touches nothing of the freed surface; the target's texture still gets
// its mips.
TEST_F(MetalParallelJobsTest, APassTargetFreedWhileItsBatchRecordsIsNotReadWhenThePassEnds)
{
    constexpr uint32_t kAutoMips = kSurfaceCreateMipmap | kSurfaceCreateAutoGenerateMips;
    RenderSurfaceBase* target = device->CreateRenderColorSurface(0, kSize, kSize, 1, 1, -1, kTexDim2D, 8, kAutoMips);
    const std::shared_ptr<MTLTexture> texture = TextureOf(target);
    ASSERT_NE(texture, nullptr);
    ASSERT_GT(texture->mipmapLevelCount(), 1u);
    SetRenderTargetsSimple(*device, 1, &target, nullptr, 0, -1, 0, 0);
    device->Clear(kGfxClearColor, ColorRGBA(0, 1, 0, 1), 1.0f, 0);
    std::vector<SlowItem> items(1);
    Execute(items, RecordSlowly, nullptr);
    device->EndCurrentRenderPass(kMetalCommitNoWait);
    SetRenderTargetsSimple(*device, 0, nullptr, nullptr, 0, -1, 0, 0);
    device->DestroyRenderSurface(target);
    device->WaitForFrameJobs();
    device->FinishCommands();
    const uint32_t level = uint32_t(texture->mipmapLevelCount() - 1);
    EXPECT_EQ(Read(texture, level), std::vector<uint32_t>(1, rgba(0, 255, 0, 255))) << "the smallest level";
}

// The frame reads a buffer while a job of the batch notes a GPU write of the
// version it binds: the note and the read share the version's fields.
TEST_F(MetalParallelJobsTest, TheFrameReadsABufferWhileAJobNotesAGpuWriteOfIt)
{
    Target();
    GfxBufferDesc desc;
    BufferMetal* buffer = FillWithFives(*device, MakeVertexBuffer(desc));
    std::vector<StripItem> none;
    Execute(none);
    std::atomic<bool> started{false};
    std::vector<GpuWriteNoterItem> items(1);
    items[0].buffer = buffer;
    items[0].started = &started;
    Execute(items, BindAsWrittenByTheGpu, nullptr);
    while (!started.load(std::memory_order_acquire))
        std::this_thread::yield();
    std::vector<uint8_t> out(256, 0);
    device->GetBufferDataById(buffer->GetBufferID(), out.data(), out.size(), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(256, 5));
    device->WaitForFrameJobs();
    device->FinishCommands();
    device->ReleaseBuffer(buffer);
    ReleaseGfxBufferID(desc.bufferID);
}

// Jobs of one batch binding a buffer with a counter slot, which the buffer
// has no counter for yet, all bind the one counter made for the version.
TEST_F(MetalParallelJobsTest, JobsBindingACounterOfOneBufferShareOneCounter)
{
    Target();
    GfxBufferDesc desc;
    BufferMetal* buffer = FillWithFives(*device, MakeVertexBuffer(desc));
    ASSERT_EQ(buffer->GetCurrentVersion()->counter, nullptr);
    std::vector<StripItem> none;
    Execute(none);
    std::vector<GpuWriteNoterItem> items(4);
    for (GpuWriteNoterItem& item : items)
    {
        item.buffer = buffer;
        item.withCounter = true;
    }
    Execute(items, BindAsWrittenByTheGpu, nullptr);
    device->WaitForFrameJobs();
    device->FinishCommands();
    EXPECT_NE(buffer->GetCurrentVersion()->counter, nullptr);
    device->ReleaseBuffer(buffer);
    ReleaseGfxBufferID(desc.bufferID);
}

// Jobs of one batch writing one buffer, while the frame device writes too,
// each keep their own write state: renamed buffers share the batch's version
// (none is freed under another, and every job's bytes are in it, with the
// old ones around them), the others are written where they lie, beside the
// frame's own write of the same buffer. The frame writes a second renamed
// buffer of the kind, through its own write state and upload encoder.
TEST_F(MetalParallelJobsTest, JobsOfOneBatchWriteOneBufferTogether)
{
    std::vector<StripItem> none;
    constexpr size_t kFrameOffset = 224;
    for (const BufferKindCase& c : kBufferKinds)
    {
        for (int32_t round = 0; round < 10; ++round)
        {
            SCOPED_TRACE(testing::Message() << c.name << ", round " << round);
            BufferMetal* buffer = MakeFilledBuffer(c.kind);
            BufferMetal* frameWritten = IsRenamed(c.kind) ? MakeFilledBuffer(c.kind) : buffer;
            Target();
            Execute(none);
            std::vector<RangeWriterItem> items(4);
            std::vector<uint8_t> expected(256, 5);
            for (size_t i = 0; i < items.size(); ++i)
            {
                items[i].buffer = buffer;
                items[i].value = uint8_t(10 + i);
                items[i].offset = 32 * i;
                std::fill(expected.begin() + 32 * i, expected.begin() + 32 * i + 16, items[i].value);
            }
            Execute(items, WriteTheRange, nullptr);
            for (int32_t write = 0; write < 8; ++write)
                WriteSixteen(*device, frameWritten, 9, kFrameOffset, write % 2 == 0);
            device->WaitForFrameJobs();
            device->FinishCommands();
            if (!IsRenamed(c.kind))
                std::fill(expected.begin() + kFrameOffset, expected.begin() + kFrameOffset + 16, 9);
            else
                EXPECT_EQ(ContentsOf(*frameWritten->GetCurrentVersion()), FivesWith(9, kFrameOffset));
            EXPECT_EQ(ContentsOf(*buffer->GetCurrentVersion()), expected);
            ReleaseMadeBuffers();
        }
    }
}

// A job writes while the frame device has a mapped write open on the same
// buffer: the frame's write ends as it began, with what it reported, and the
// job's write is whole in the version its batch binds.
TEST_F(MetalParallelJobsTest, AJobWritesBesideTheFramesOpenWrite)
{
    for (const BufferKindCase& c : kBufferKinds)
    {
        if (!IsRenamed(c.kind))
            continue;
        SCOPED_TRACE(c.name);
        BufferMetal* buffer = MakeFilledBuffer(c.kind);
        Target();
        std::vector<StripItem> none;
        Execute(none);
        WaitingJobWriter job;
        StartWaitingJobWriter(job, buffer, true, 16);
        WriteSixteen(*device, buffer, 9, 0, true);
        auto* open = static_cast<uint8_t*>(device->BeginBufferWriteRange(buffer, 16, 32));
        if (open != nullptr)
            std::memset(open, 3, 4);
        job.written.store(true, std::memory_order_release);
        device->WaitForFrameJobs();
        ASSERT_NE(open, nullptr);
        device->EndBufferWrite(buffer, 4);
        device->FinishCommands();
        ASSERT_NE(job.items[0].seen, nullptr);
        EXPECT_EQ(ContentsOf(*job.items[0].seen), FivesWith(7, kJobWriteOffset));
        std::vector<uint8_t> expected = FivesWith(9, 0);
        std::fill(expected.begin() + 16, expected.begin() + 20, 3);
        EXPECT_EQ(ContentsOf(*buffer->GetCurrentVersion()), expected);
        ReleaseMadeBuffers();
    }
}

// A job writes an in-place buffer while the frame device's write of it is
// open and holds a token: the job throttles on a token of its own, and the
// frame's stays taken until the frame ends its write.
TEST_F(MetalParallelJobsTest, AJobWritingAnInPlaceBufferLeavesTheFramesTokenTaken)
{
    for (bool mapped : {false, true})
    {
        SCOPED_TRACE(mapped ? "mapped" : "update");
        BufferMetal* buffer = MakeFilledBuffer(BufferKind::kInPlace);
        Target();
        auto* open = static_cast<uint8_t*>(device->BeginBufferWriteThreadable(buffer, 0, 16));
        ASSERT_NE(open, nullptr);
        EXPECT_EQ(buffer->GetInPlaceTokens(), 1023);
        std::vector<ContentsReaderItem> items(1);
        items[0].buffer = buffer;
        items[0].mapped = mapped;
        Execute(items, WriteAmidThenReadTheBuffer, nullptr);
        device->WaitForFrameJobs();
        EXPECT_EQ(buffer->GetInPlaceTokens(), 1023) << "the frame's write is still open";
        std::memset(open, 9, 16);
        EXPECT_TRUE(device->EndBufferWriteThreadable(buffer, 16));
        EXPECT_EQ(buffer->GetInPlaceTokens(), 1024);
        device->FinishCommands();
        std::vector<uint8_t> expected = FivesWith(9, 0);
        std::fill(expected.begin() + kJobWriteOffset, expected.begin() + kJobWriteOffset + 16, 7);
        EXPECT_EQ(ContentsOf(*buffer->GetCurrentVersion()), expected);
        ReleaseMadeBuffers();
    }
}

TEST_F(MetalParallelJobsTest, EndingTheParallelPassGeneratesTheTargetsMips)
{
    constexpr uint32_t kAutoMips = kSurfaceCreateMipmap | kSurfaceCreateAutoGenerateMips;
    const std::vector<uint32_t> expected = OneThreadImage(kAutoMips, 1);
    RenderSurfaceBase* target = Target(kAutoMips);
    std::vector<StripItem> items = Batch(0, kStrips, 4);
    Execute(items);
    EXPECT_EQ(Read(TextureOf(target), 1), expected);
}

struct AsyncWaiterItem : GfxParallelRenderItem
{
    uint32_t command = kGfxAsyncCommandNone;
    void OnCompleted() override {}
};

void WaitForTheCommand(void* data, void*)
{
    auto* item = static_cast<AsyncWaiterItem*>(data);
    item->device->WaitOnAsyncCommand(&item->command);
}

void FillWithThrees(void* data)
{
    auto* arg = static_cast<GfxDeviceAsyncCommandArg*>(data);
    if (arg->mappedA != nullptr)
        std::memset(arg->mappedA, 3, arg->sizeA);
}

// The frame device begins an asynchronous command's write of part of the
// buffer, and whoever waits on the command first ends it: a job, through its
// job device, ends the frame's write as the frame would, the command's bytes
// in the frame's version with the old ones around them, and the frame's next
// write finds none of it left open.
TEST_F(MetalParallelJobsTest, AJobWaitingOnAnAsyncCommandEndsTheFramesWrite)
{
    for (BufferKind kind : {BufferKind::kShared, BufferKind::kPrivate})
    {
        for (bool jobWaits : {false, true})
        {
            SCOPED_TRACE(testing::Message() << (kind == BufferKind::kPrivate ? "private" : "shared") << (jobWaits ? ", job waits" : ", frame waits"));
            BufferMetal* buffer = MakeFilledBuffer(kind);
            Target();
            std::vector<StripItem> none;
            Execute(none);
            GfxDeviceAsyncCommandScheduler& scheduler = GetGfxDeviceAsyncCommandScheduler();
            GfxDeviceAsyncCommandArg arg;
            GfxAsyncCommandItem command;
            command.commandId = scheduler.AllocateId(false);
            command.arg = &arg;
            command.bufferA = buffer;
            command.offsetA = 16;
            command.sizeA = 16;
            scheduler.ExecuteAsync(*device, &FillWithThrees, &command, 1, true);
            std::vector<AsyncWaiterItem> items(1);
            items[0].command = command.commandId;
            if (jobWaits)
                Execute(items, WaitForTheCommand, nullptr);
            else
                device->WaitOnAsyncCommand(&items[0].command);
            device->WaitForFrameJobs();
            WriteSixteen(*device, buffer, 9, 64, true);
            device->FinishCommands();
            std::vector<uint8_t> expected = FivesWith(3, 16);
            std::fill(expected.begin() + 64, expected.begin() + 80, 9);
            EXPECT_EQ(ContentsOf(*buffer->GetCurrentVersion()), expected);
            ReleaseMadeBuffers();
        }
    }
}

// The frame device's partial write of private storage stays open while a
// batch's job writes elsewhere in the version: the old bytes around the
// frame's range went in as it began, so the job's bytes stay, and the bytes
// the frame ended without writing keep the old ones.
TEST_F(MetalParallelJobsTest, AFrameWriteOpenAcrossABatchKeepsTheJobsBytes)
{
    for (size_t reported : {16u, 8u, 0u})
    {
        SCOPED_TRACE(testing::Message() << reported << " bytes reported");
        BufferMetal* buffer = MakeFilledBuffer(BufferKind::kPrivate);
        Target();
        std::vector<StripItem> none;
        Execute(none);
        auto* open = static_cast<uint8_t*>(device->BeginBufferWriteRange(buffer, 0, 16));
        ASSERT_NE(open, nullptr);
        std::memset(open, 9, reported);
        std::vector<RangeWriterItem> items(1);
        items[0].buffer = buffer;
        items[0].value = 7;
        items[0].offset = 32;
        Execute(items, WriteTheRange, nullptr);
        device->WaitForFrameJobs();
        device->EndBufferWrite(buffer, reported);
        device->FinishCommands();
        std::vector<uint8_t> expected = FivesWith(9, 0, reported);
        std::fill(expected.begin() + 32, expected.begin() + 48, 7);
        EXPECT_EQ(ContentsOf(*buffer->GetCurrentVersion()), expected);
        ReleaseMadeBuffers();
    }
}

void BeginAndLeaveOpen(void* data, void*)
{
    auto* item = static_cast<RangeWriterItem*>(data);
    if (void* bytes = item->device->BeginBufferWriteRange(item->buffer, item->offset, 16))
        std::memset(bytes, item->value, 16);
}

void EndWithoutBegin(void* data, void*)
{
    auto* item = static_cast<RangeWriterItem*>(data);
    item->device->EndBufferWrite(item->buffer, 16);
}

struct WaitCountingEnderItem : GfxParallelRenderItem
{
    BufferMetal* buffer = nullptr;
    const GfxDeviceMetal* frame = nullptr;
    uint64_t waitsBefore = 0;
    uint64_t waitsAfter = 0;
    void OnCompleted() override {}
};

// Ends the frame's open write with 16 bytes, counting the GPU waits around it.
void EndShortCountingWaits(void* data, void*)
{
    auto* item = static_cast<WaitCountingEnderItem*>(data);
    item->waitsBefore = item->frame->GetGpuBufferWaits();
    item->device->EndBufferWrite(item->buffer, 16);
    item->waitsAfter = item->frame->GetGpuBufferWaits();
}

// The frame renames a buffer the GPU was told to write, begins a whole write
// of it and a job ends it short: the bytes not written come from the old
// version after the GPU's write, so the batch waited for it before its jobs
// started; the job never ends the frame's pass or commits to wait itself.
TEST_F(MetalParallelJobsTest, AJobEndingTheFramesWriteShortWaitsForNoGpuWrite)
{
    for (BufferKind kind : {BufferKind::kShared, BufferKind::kPrivate})
    {
        SCOPED_TRACE(kind == BufferKind::kPrivate ? "private" : "shared");
        BufferMetal* buffer = MakeFilledBuffer(kind);
        Target();
        std::vector<StripItem> none;
        Execute(none);
        device->WaitForFrameJobs();
        device->GetContext().GetBindingState().BindBufferById(kMetalStageFragment, buffer->GetBufferID(), 0, true);
        device->SubmitCommands();
        auto* open = static_cast<uint8_t*>(device->BeginBufferWriteRange(buffer, 0, 256));
        ASSERT_NE(open, nullptr);
        std::memset(open, 9, 16);
        std::vector<WaitCountingEnderItem> items(1);
        items[0].buffer = buffer;
        items[0].frame = device.get();
        Execute(items, EndShortCountingWaits, nullptr);
        device->WaitForFrameJobs();
        EXPECT_EQ(items[0].waitsAfter, items[0].waitsBefore) << "the job waited for the GPU";
        device->FinishCommands();
        EXPECT_EQ(ContentsOf(*buffer->GetCurrentVersion()), FivesWith(9, 0));
        ReleaseMadeBuffers();
    }
}

// A job leaves its write of private storage open; its job device comes back
// in a later batch, once the version it wrote has been freed, and ends a
// write it did not begin there: the write left open is dropped, not ended
// into the freed version, and the buffer keeps the frame's bytes.
TEST_F(MetalParallelJobsTest, AJobsWriteLeftOpenIsDroppedInALaterBatch)
{
    BufferMetal* buffer = MakeFilledBuffer(BufferKind::kPrivate);
    Target();
    std::vector<StripItem> none;
    Execute(none);
    std::vector<RangeWriterItem> items(1);
    items[0].buffer = buffer;
    items[0].value = 4;
    items[0].offset = 16;
    Execute(items, BeginAndLeaveOpen, nullptr);
    device->WaitForFrameJobs();
    device->FinishCommands();
    WriteSixteen(*device, buffer, 9, 0, false);
    // Frames complete and begin: the job's version is pruned.
    for (int32_t frame = 0; frame < 3; ++frame)
    {
        device->FinishCommands();
        device->BeginFrame();
        device->EndFrame();
    }
    Target();
    Execute(items, EndWithoutBegin, nullptr);
    device->WaitForFrameJobs();
    device->FinishCommands();
    EXPECT_EQ(ContentsOf(*buffer->GetCurrentVersion()), FivesWith(9, 0));
}

struct SignallingItem : GfxParallelRenderItem
{
    BufferMetal* buffer = nullptr;
    std::atomic<bool>* done = nullptr;
    const std::atomic<bool>* proceed = nullptr;
    const BufferMetal::Version* seen = nullptr;
    void OnCompleted() override {}
};

// Begins a write of 16 bytes of 7 at 16 and says so, ends it once told to,
// and keeps the version it wrote.
void HoldAWriteOpen(void* data, void*)
{
    auto* item = static_cast<SignallingItem*>(data);
    void* bytes = item->device->BeginBufferWriteRange(item->buffer, 16, 16);
    if (bytes != nullptr)
        std::memset(bytes, 7, 16);
    item->done->store(true, std::memory_order_release);
    while (!item->proceed->load(std::memory_order_acquire))
        std::this_thread::yield();
    item->device->EndBufferWrite(item->buffer, bytes != nullptr ? 16 : 0);
    item->seen = item->buffer->GetCurrentVersion();
}

void WriteEightsThenTell(void* data, void*)
{
    auto* item = static_cast<SignallingItem*>(data);
    WriteSixteen(*item->device, item->buffer, 8, 64, true);
    item->done->store(true, std::memory_order_release);
}

// A job of one batch holds its write of private storage open while a job of
// the next batch, on another job device, writes the buffer and ends: the
// first job's write is still its own to end, into its batch's version.
TEST_F(MetalParallelJobsTest, AJobsOpenWriteOutlivesTheNextBatchsWrites)
{
    BufferMetal* buffer = MakeFilledBuffer(BufferKind::kPrivate);
    Target();
    std::vector<StripItem> none;
    Execute(none);
    std::atomic<bool> begun{false}, proceed{false}, written{false};
    std::vector<SignallingItem> holder(1), writer(1);
    holder[0].buffer = writer[0].buffer = buffer;
    holder[0].done = &begun;
    holder[0].proceed = &proceed;
    writer[0].done = &written;
    Execute(holder, HoldAWriteOpen, nullptr);
    while (!begun.load(std::memory_order_acquire))
        std::this_thread::yield();
    Execute(writer, WriteEightsThenTell, nullptr);
    while (!written.load(std::memory_order_acquire))
        std::this_thread::yield();
    proceed.store(true, std::memory_order_release);
    device->WaitForFrameJobs();
    device->FinishCommands();
    ASSERT_NE(holder[0].seen, nullptr);
    EXPECT_EQ(ContentsOf(*holder[0].seen), FivesWith(7, 16));
}

// Makes and stamps the batch's version with a write of nothing, then says so
// without ordering anything after the version was published.
void StampThenTellRelaxed(void* data, void*)
{
    auto* item = static_cast<SignallingItem*>(data);
    item->device->BeginBufferWriteRange(item->buffer, 16, 16);
    item->device->EndBufferWrite(item->buffer, 0);
    item->done->store(true, std::memory_order_relaxed);
}

// The frame device renames the buffer from the version a running job has just
// made and stamped: it copies where the version's bytes lie, not the stamp
// the job stores (a data race ThreadSanitizer reports).
TEST_F(MetalParallelJobsTest, TheFrameRenamesFromAVersionAJobStampsWithoutCopyingTheStamp)
{
    BufferMetal* buffer = MakeFilledBuffer(BufferKind::kShared);
    Target();
    std::vector<StripItem> none;
    Execute(none);
    std::atomic<bool> done{false};
    std::vector<SignallingItem> items(1);
    items[0].buffer = buffer;
    items[0].done = &done;
    Execute(items, StampThenTellRelaxed, nullptr);
    while (!done.load(std::memory_order_relaxed))
        std::this_thread::yield();
    WriteSixteen(*device, buffer, 9, 0, false);
    // Beside the running job the carry goes on the GPU: the bytes are whole once it ran.
    device->WaitForFrameJobs();
    device->FinishCommands();
    EXPECT_EQ(ContentsOf(*buffer->GetCurrentVersion()), FivesWith(9, 0));
}

struct FencingItem : GfxParallelRenderItem
{
    JobFence fence;
    void OnCompleted() override {}
};

// Hands the job device a job its commands wait for, as an async command's waiter does.
void RecordTheFence(void* data, void*)
{
    auto* item = static_cast<FencingItem*>(data);
    item->device->RecordJobDeviceCommand(item->fence.group, item->fence.version);
}

void FinishLate(void* data)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    static_cast<std::atomic<bool>*>(data)->store(true, std::memory_order_release);
}

// The frame's jobs include those its job devices wait for: once the frame
// waited for its jobs, whatever those read may go.
TEST_F(MetalParallelJobsTest, WaitingForTheFramesJobsWaitsForTheJobsTheirDevicesRecorded)
{
    Target();
    std::atomic<bool> finished{false};
    std::vector<FencingItem> items(1);
    ScheduleJob(items[0].fence, FinishLate, &finished);
    Execute(items, RecordTheFence, nullptr);
    device->WaitForFrameJobs();
    EXPECT_TRUE(finished.load(std::memory_order_acquire));
    WaitForFence(items[0].fence);
}

struct LateGpuWriterItem : GfxParallelRenderItem
{
    BufferMetal* buffer = nullptr;
    MTLBuffer* nines = nullptr;
    const std::atomic<bool>* proceed = nullptr;
    bool waitedInVain = false;
    void OnCompleted() override {}
};

// Once told to (or after 10 s, noted as waited in vain), has its batch's
// commands write 9s over the version it binds, in whole units, as a draw
// writing the buffer would.
void WriteNinesOnTheGpuLate(void* data, void*)
{
    auto* item = static_cast<LateGpuWriterItem*>(data);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!item->proceed->load(std::memory_order_acquire) && !item->waitedInVain)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        item->waitedInVain = std::chrono::steady_clock::now() > deadline;
    }
    auto& job = static_cast<GfxDeviceMetalBase&>(*item->device);
    BufferMetal::Version* version = item->buffer->GetCurrentVersion();
    ASSERT_NE(version, nullptr);
    const uint64_t units = version->storage.size & ~uint64_t(3);
    ASSERT_TRUE(job.EncodeJobUpload(item->nines, 0, version->storage.buffer.get(), version->storage.offset, units));
    item->buffer->NoteGpuWrite(*version, job.GetJobUploadCommandBuffer());
}

// A job of one batch notes its GPU write of the buffer only after the next
// batch began: what comes after the batch, renaming or reading the buffer,
// still builds on the 9s, without the device thread waiting for the job.
// An odd size leaves its tail to the copies of whole units.
TEST_F(MetalParallelJobsTest, ALateGpuWriteOfAnEarlierBatchReachesWhatRenamesOrReadsItAfter)
{
    enum class Then
    {
        kJobWrites,
        kJobWritesThenFrameReads,
        kFrameWritesThenNextBatch,
        kFrameWritesThenReads,
        kFrameReads,
    };
    struct Case
    {
        const char* what;
        Then then;
        BufferKind kind;
        size_t size;
    } cases[] = {
        {"a job of the next batch writes amid the shared buffer", Then::kJobWrites, BufferKind::kShared, 256},
        {"a job of the next batch writes amid the private buffer", Then::kJobWrites, BufferKind::kPrivate, 256},
        {"a job of the next batch writes amid an odd-size buffer", Then::kJobWrites, BufferKind::kShared, 254},
        {"a job of the next batch writes, then the frame reads", Then::kJobWritesThenFrameReads, BufferKind::kShared, 256},
        {"the frame writes amid the buffer, then a batch begins", Then::kFrameWritesThenNextBatch, BufferKind::kShared, 256},
        {"the frame writes amid an odd-size buffer, then a batch begins", Then::kFrameWritesThenNextBatch, BufferKind::kShared, 254},
        {"the frame writes amid the buffer, then reads it", Then::kFrameWritesThenReads, BufferKind::kShared, 256},
        {"the frame reads the buffer", Then::kFrameReads, BufferKind::kShared, 256},
    };
    const std::vector<uint8_t> nineBytes(256, 9);
    const std::shared_ptr<MTLBuffer> nines = metal->newBufferWithBytes(nineBytes.data(), nineBytes.size(), MTLResourceStorageModeShared);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        BufferMetal* buffer = MakeFilledBuffer(c.kind);
        GfxBufferDesc desc;
        if (c.size != 256)
        {
            desc.size = uint32_t(c.size);
            desc.target = kGfxBufferTargetVertex;
            desc.bufferID = AllocateGfxBufferID();
            buffer = static_cast<BufferMetal*>(device->CreateBuffer(desc));
            device->UpdateBuffer(buffer, FivesWith(5, 0).data(), 0);
        }
        // The GPU writes whole units of 9s; a tail past them keeps its 5s.
        std::vector<uint8_t> ninesOver(c.size, 9);
        std::fill(ninesOver.begin() + (c.size & ~size_t(3)), ninesOver.end(), 5);
        std::vector<uint8_t> expected = ninesOver;
        std::fill(expected.begin() + 64, expected.begin() + 80, 7);
        Target();
        std::vector<StripItem> none;
        Execute(none);
        device->WaitForFrameJobs();
        std::atomic<bool> proceed{false};
        std::vector<LateGpuWriterItem> late(1);
        late[0].buffer = buffer;
        late[0].nines = nines.get();
        late[0].proceed = &proceed;
        Execute(late, WriteNinesOnTheGpuLate, nullptr);
        std::vector<RangeWriterItem> writers(1);
        writers[0].buffer = buffer;
        writers[0].value = 7;
        writers[0].offset = 64;
        std::vector<uint8_t> read(c.size, 0);
        testing::internal::CaptureStderr();
        if (c.then == Then::kJobWrites || c.then == Then::kJobWritesThenFrameReads)
            Execute(writers, WriteTheRange, nullptr);
        if (c.then == Then::kFrameWritesThenNextBatch || c.then == Then::kFrameWritesThenReads)
            WriteSixteen(*device, buffer, 7, 64, false);
        if (c.then == Then::kFrameWritesThenNextBatch)
            Execute(none);
        if (c.then == Then::kFrameReads || c.then == Then::kJobWritesThenFrameReads || c.then == Then::kFrameWritesThenReads)
        {
            // A read asks for the bytes: it may wait for the job, which writes after it began.
            std::thread teller([&proceed] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                proceed.store(true, std::memory_order_release);
            });
            device->GetBufferDataById(buffer->GetBufferID(), read.data(), read.size(), 0);
            teller.join();
        }
        proceed.store(true, std::memory_order_release);
        device->WaitForFrameJobs();
        EXPECT_FALSE(late[0].waitedInVain) << "the device thread waited for the late job";
        device->FinishCommands();
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors.find("4-byte units"), std::string::npos) << errors;
        if (c.then == Then::kFrameReads)
        {
            EXPECT_EQ(read, ninesOver);
        }
        else
        {
            EXPECT_EQ(ContentsOf(*buffer->GetCurrentVersion()), expected);
        }
        if (c.then == Then::kJobWritesThenFrameReads || c.then == Then::kFrameWritesThenReads)
        {
            EXPECT_EQ(read, expected);
        }
        if (c.size != 256)
        {
            device->ReleaseBuffer(buffer);
            ReleaseGfxBufferID(desc.bufferID);
        }
        ReleaseMadeBuffers();
    }
}
// Writes all 256 bytes as 7s.
struct WholeWriterItem : GfxParallelRenderItem
{
    BufferMetal* buffer = nullptr;
    void OnCompleted() override {}
};

void WriteTheWhole(void* data, void*)
{
    auto* item = static_cast<WholeWriterItem*>(data);
    void* bytes = item->device->BeginBufferWriteRange(item->buffer, 0, 256);
    if (bytes != nullptr)
        std::memset(bytes, 7, 256);
    item->device->EndBufferWrite(item->buffer, bytes != nullptr ? 256 : 0);
}

// The frame's GPU copy of 9s over the buffer fails; a job of the next batch
// then writes 7s amid it and renames the version: the bytes carried from the
// failed version are not the buffer's, so reads stay refused, whether the
// failure was found before the rename or only after it. A job's write of the
// whole buffer makes it readable again.
TEST_F(MetalParallelJobsTest, AJobsRenameOfAVersionWhoseGpuWriteFailedKeepsReadsRefused)
{
    const std::vector<uint8_t> refused(256, 0xEE);
    for (const BufferKind kind : {BufferKind::kShared, BufferKind::kPrivate})
        for (const bool readFirst : {true, false})
        {
            SCOPED_TRACE(std::string(kind == BufferKind::kShared ? "shared" : "private") + (readFirst ? ", read first" : ""));
            BufferMetal* buffer = MakeBufferWhoseGpuCopyFailed(kind);
            if (readFirst)
            {
                EXPECT_EQ(ReadById(buffer), refused) << "first read";
            }
            std::vector<RangeWriterItem> items(1);
            items[0].buffer = buffer;
            items[0].value = 7;
            items[0].offset = kJobWriteOffset;
            Execute(items, WriteTheRange, nullptr);
            device->WaitForFrameJobs();
            device->FinishCommands();
            EXPECT_EQ(ReadById(buffer), refused) << "bytes the failed copy never wrote read back as the buffer's";
            EXPECT_NE(testing::internal::GetCapturedStderr().find("queue submission failed"), std::string::npos);

            std::vector<WholeWriterItem> whole(1);
            whole[0].buffer = buffer;
            Execute(whole, WriteTheWhole, nullptr);
            device->WaitForFrameJobs();
            device->FinishCommands();
            EXPECT_EQ(ReadById(buffer), std::vector<uint8_t>(256, 7)) << "a whole job write left the buffer refused";
            ReleaseMadeBuffers();
        }
}

// A frame write renames the failed version and carries the loss; a job of
// the same number writing the whole of that version clears it.
TEST_F(MetalParallelJobsTest, AJobsWholeWriteOfARefusedVersionMakesItReadable)
{
    BufferMetal* buffer = MakeBufferWhoseGpuCopyFailed(BufferKind::kShared);
    EXPECT_EQ(ReadById(buffer), std::vector<uint8_t>(256, 0xEE)) << "first read";
    testing::internal::GetCapturedStderr();
    device->SubmitCommands();
    WriteSixteen(*device, buffer, 3, 0, false);
    const BufferMetal::Version* framed = buffer->GetCurrentVersion();
    EXPECT_EQ(ReadById(buffer), std::vector<uint8_t>(256, 0xEE)) << "the frame's rename dropped the loss";
    std::vector<WholeWriterItem> items(1);
    items[0].buffer = buffer;
    Execute(items, WriteTheWhole, nullptr);
    device->WaitForFrameJobs();
    device->FinishCommands();
    EXPECT_EQ(buffer->GetCurrentVersion(), framed) << "job wrote another version";
    EXPECT_EQ(ReadById(buffer), std::vector<uint8_t>(256, 7)) << "a whole job write left the buffer refused";
    ReleaseMadeBuffers();
}

// A job's write into private storage goes in by its batch's upload copy:
// when that command buffer fails, the bytes never landed, and reads of the
// version are refused instead of handing over the bytes it held before.
TEST_F(MetalParallelJobsTest, AJobsWriteWhoseBatchUploadFailedIsRefused)
{
    std::vector<StripItem> none;
    BufferMetal* buffer = MakeFilledBuffer(BufferKind::kPrivate);
    Target();
    Execute(none);
    device->FinishCommands();
    std::vector<RangeWriterItem> items(1);
    items[0].buffer = buffer;
    items[0].value = 7;
    items[0].offset = kJobWriteOffset;
    FailNextSubmission(*metal);
    testing::internal::CaptureStderr();
    Execute(items, WriteTheRange, nullptr);
    device->WaitForFrameJobs();
    device->FinishCommands();
    std::vector<uint8_t> out(256, 0xEE);
    device->GetBufferDataById(buffer->GetBufferID(), out.data(), 256, 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("queue submission failed"), std::string::npos);
    EXPECT_EQ(out, std::vector<uint8_t>(256, 0xEE)) << "bytes the failed upload never wrote read back as the buffer's";
    ReleaseMadeBuffers();
}
void FailNextCommandBuffers(MTLDevice& metal, uint32_t count) { static_cast<mtlvk::Device&>(metal).context().failNextCommandBuffers(count); }

// Says it runs, then waits until told to end.
void TellThenWait(void* data, void*)
{
    auto* item = static_cast<SignallingItem*>(data);
    item->done->store(true, std::memory_order_release);
    while (!item->proceed->load(std::memory_order_acquire))
        std::this_thread::yield();
}

struct HeldJob
{
    std::atomic<bool> begun{false};
    std::atomic<bool> proceed{false};
    std::vector<SignallingItem> items = std::vector<SignallingItem>(1);
};

// Beside the held job, the frame's partial write of 9s at 0 renames the
// shared buffer and carries the other bytes by an upload left on the upload
// command buffer; the frame has no command buffer of its own open.
void MetalParallelJobsTest::WriteBesideAHeldJob(HeldJob& job, BufferMetal* buffer)
{
    Target();
    std::vector<StripItem> none;
    Execute(none);
    device->FinishCommands();
    job.items[0].done = &job.begun;
    job.items[0].proceed = &job.proceed;
    Execute(job.items, TellThenWait, nullptr);
    while (!job.begun.load(std::memory_order_acquire))
        std::this_thread::yield();
    device->SubmitCommands();
    const BufferMetal::Version* before = buffer->GetCurrentVersion();
    WriteSixteen(*device, buffer, 9, 0, false);
    ASSERT_NE(buffer->GetCurrentVersion(), before) << "the write renamed";
    ASSERT_NE(device->GetContext().GetUploadCommandBufferRef(), nullptr) << "the carry went on the upload command buffer";
    ASSERT_EQ(device->GetContext().GetCommandBuffer(false), nullptr);
}

// A read that can make no command buffer of its own to wait on still sends
// the pending carry and waits for it, instead of taking the new version's
// never-written storage as the buffer's bytes.
TEST_F(MetalParallelJobsTest, AReadWithNoCommandBufferBesideAJobWaitsForTheFramesPendingCarry)
{
    BufferMetal* buffer = MakeFilledBuffer(BufferKind::kShared);
    HeldJob job;
    WriteBesideAHeldJob(job, buffer);
    // Should the read wait for the job, the job ends in time to fail the test instead of hanging it.
    std::thread release([&job] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        job.proceed.store(true, std::memory_order_release);
    });
    FailNextCommandBuffers(*metal, 1);
    const std::vector<uint8_t> read = ReadById(buffer);
    FailNextCommandBuffers(*metal, 0);
    release.join();
    device->WaitForFrameJobs();
    device->FinishCommands();
    EXPECT_EQ(read, FivesWith(9, 0));
    EXPECT_EQ(ReadById(buffer), FivesWith(9, 0)) << "after everything ran";
}

// Once the job ended, a whole CPU write of the renamed version that can make
// no command buffer of its own is not overwritten later by the carry still
// waiting on the upload command buffer.
TEST_F(MetalParallelJobsTest, AWholeWriteWithNoCommandBufferIsNotOverwrittenByTheFramesPendingCarry)
{
    BufferMetal* buffer = MakeFilledBuffer(BufferKind::kShared);
    HeldJob job;
    WriteBesideAHeldJob(job, buffer);
    job.proceed.store(true, std::memory_order_release);
    device->WaitForFrameJobs();
    const BufferMetal::Version* renamed = buffer->GetCurrentVersion();
    const std::vector<uint8_t> threes(256, 3);
    FailNextCommandBuffers(*metal, 1);
    device->UpdateBufferRange(buffer, threes.data(), threes.size(), 0, 0);
    FailNextCommandBuffers(*metal, 0);
    EXPECT_EQ(buffer->GetCurrentVersion(), renamed) << "the whole write went into the same version";
    device->FinishCommands();
    EXPECT_EQ(ReadById(buffer), threes);
}

}  // namespace

namespace
{
// Strips drawn after the job tried to begin a pass of its own on another target.
struct PassThenStripsItem : StripItem
{
    RenderSurfaceBase* passSurface = nullptr;
    bool begun = false;
    int32_t subPassSeen = -2;
};

void BeginPassThenDrawStrips(void* data, void* scene)
{
    auto* item = static_cast<PassThenStripsItem*>(data);
    item->subPassSeen = item->device->GetCurrentSubPass();
    RenderPassAttachment attachment;
    attachment.surface = item->passSurface;
    attachment.loadAction = kRenderLoadClear;
    attachment.storeAction = kRenderStoreStore;
    RenderSubPass subPass;
    subPass.colors.push_back(0);
    RenderPassSetup pass;
    pass.attachments = &attachment;
    pass.attachmentCount = 1;
    pass.subPasses = &subPass;
    pass.subPassCount = 1;
    pass.depthAttachment = -1;
    item->begun = item->device->StartRenderPass(pass);
    if (item->begun)
        item->device->FinishRenderPass();
    MetalStripScene::DrawItem(item, scene);
}
}  // namespace

// A job inside the frame device's pass renders into that pass: a pass of its
// own would take its later draws to another target, away from the frame's.
TEST_F(MetalParallelJobsTest, AJobCannotBeginAPassInsideTheFramesPass)
{
    const std::vector<uint32_t> expected = OneThreadImage();
    const bool hadNativePasses = GetGraphicsCaps().hasNativeRenderPass;
    for (bool native : {true, false})
    {
        SCOPED_TRACE(native ? "native passes" : "emulated passes");
        GetGraphicsCaps().hasNativeRenderPass = native;
        RenderSurfaceBase* other = device->CreateRenderColorSurface(0, kSize, kSize, 1, 1, -1, kTexDim2D, 8, 0);
        RenderPassAttachment attachment;
        attachment.surface = Target();
        attachment.loadAction = kRenderLoadLoad;
        attachment.storeAction = kRenderStoreStore;
        RenderSubPass subPass;
        subPass.colors.push_back(0);
        RenderPassSetup pass;
        pass.attachments = &attachment;
        pass.attachmentCount = 1;
        pass.subPasses = &subPass;
        pass.subPassCount = 1;
        pass.depthAttachment = -1;
        ASSERT_TRUE(device->StartRenderPass(pass));
        std::vector<PassThenStripsItem> items(2);
        for (size_t i = 0; i < items.size(); ++i)
        {
            items[i].first = static_cast<int32_t>(i) * kStrips / 2;
            items[i].count = kStrips / 2;
            items[i].passSurface = other;
        }
        Execute(items, BeginPassThenDrawStrips, scene.get());
        device->WaitForFrameJobs();
        EXPECT_EQ(device->GetCurrentSubPass(), 0);
        device->FinishRenderPass();
        for (const PassThenStripsItem& item : items)
        {
            EXPECT_FALSE(item.begun);
            EXPECT_EQ(item.subPassSeen, 0) << "a job answers the sub-pass it renders in";
            EXPECT_TRUE(item.completed);
        }
        EXPECT_EQ(Read(TextureOf(attachment.surface)), expected);
        device->DestroyRenderSurface(other);
    }
    GetGraphicsCaps().hasNativeRenderPass = hadNativePasses;
}

namespace
{
// What the job device answered about the frame's target before it tried its own pass.
struct TargetSeenItem : PassThenStripsItem
{
    int32_t levelSeen = -2;
};

void NoteLevelThenBeginPass(void* data, void* scene)
{
    auto* item = static_cast<TargetSeenItem*>(data);
    item->levelSeen = item->device->GetActiveMipLevel();
    BeginPassThenDrawStrips(data, scene);
}
}  // namespace

// Job devices are pooled: one that ran inside the frame's pass keeps nothing
// of it into a later batch, where the frame has no pass open and renders into
// another level; there its job answers no sub-pass and that level, and may
// begin a pass of its own.
TEST_F(MetalParallelJobsTest, AJobDeviceReusedOutsideTheFramesPassTakesTheFramesTargetOfThatBatch)
{
    const bool hadNativePasses = GetGraphicsCaps().hasNativeRenderPass;
    for (bool native : {true, false})
    {
        SCOPED_TRACE(native ? "native passes" : "emulated passes");
        GetGraphicsCaps().hasNativeRenderPass = native;
        RenderSurfaceBase* other = device->CreateRenderColorSurface(0, kSize, kSize, 1, 1, -1, kTexDim2D, 8, 0);
        RenderSurfaceBase* mipmapped = device->CreateRenderColorSurface(0, kSize, kSize, 1, 1, -1, kTexDim2D, 8, kSurfaceCreateMipmap);
        RenderPassAttachment attachment;
        attachment.surface = Target();
        attachment.loadAction = kRenderLoadLoad;
        attachment.storeAction = kRenderStoreStore;
        RenderSubPass subPass;
        subPass.colors.push_back(0);
        RenderPassSetup pass;
        pass.attachments = &attachment;
        pass.attachmentCount = 1;
        pass.subPasses = &subPass;
        pass.subPassCount = 1;
        pass.depthAttachment = -1;
        const struct
        {
            const char* batch;
            bool inPass;
            int32_t level;
        } batches[] = {
            {"inside the frame's pass", true, 0},
            {"after it, at level 1", false, 1},
        };
        std::set<GfxDevice*> firstDevices;
        for (const auto& batch : batches)
        {
            SCOPED_TRACE(batch.batch);
            if (batch.inPass)
                ASSERT_TRUE(device->StartRenderPass(pass));
            else
                SetRenderTargetsSimple(*device, 1, &mipmapped, nullptr, batch.level, -1, 0, 0);
            std::vector<TargetSeenItem> items(4);
            for (TargetSeenItem& item : items)
            {
                item.first = 0;
                item.count = 1;
                item.passSurface = other;
            }
            Execute(items, NoteLevelThenBeginPass, scene.get());
            device->WaitForFrameJobs();
            if (batch.inPass)
                device->FinishRenderPass();
            std::set<GfxDevice*> devices;
            for (const TargetSeenItem& item : items)
            {
                devices.insert(item.device);
                EXPECT_EQ(item.begun, !batch.inPass);
                EXPECT_EQ(item.subPassSeen, batch.inPass ? 0 : -1);
                EXPECT_EQ(item.levelSeen, batch.level);
                EXPECT_TRUE(item.completed);
            }
            if (batch.inPass)
                firstDevices = devices;
            else
                EXPECT_EQ(devices, firstDevices) << "the later batch ran on new job devices";
            EXPECT_EQ(device->GetCurrentSubPass(), -1);
        }
        SetRenderTargetsSimple(*device, 0, nullptr, nullptr, 0, -1, 0, 0);
        device->DestroyRenderSurface(mipmapped);
        device->DestroyRenderSurface(other);
    }
    GetGraphicsCaps().hasNativeRenderPass = hadNativePasses;
}

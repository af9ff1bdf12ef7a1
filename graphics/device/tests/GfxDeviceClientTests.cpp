// The device client against a recording device: every recorded command replayed
// by a real worker thread reaches the device with the arguments of the direct
// call, mode 1 forwards at once, and the points where the main thread waits for
// the render thread neither hang nor lose a signal.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/config/BootConfig.h"
#include "core/jobs/JobSystem.h"
#include "core/math/DrawTransformType.h"
#include "core/memory/MemoryManager.h"
#include "core/threads/ThreadedStreamBuffer.h"
#include "core/threads/tests/TestWatchdog.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/DrawBuffersBatch.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxCommandData.h"
#include "graphics/device/GfxCommandIds.h"
#include "graphics/device/GfxCommandRecords.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GfxDeviceWorker.h"
#include "graphics/device/GfxPresentWait.h"
#include "graphics/device/GfxProgramStages.h"
#include "graphics/device/GpuProgram.h"
#include "graphics/device/ThreadedDisplayList.h"
#include "graphics/device/tests/ClientForMode.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/JobQueueForTest.h"
#include "graphics/device/tests/MappedGfxDevice.h"
#include "graphics/device/tests/RecordingClient.h"
#include "graphics/device/tests/RecordingGfxDevice.h"

namespace
{
GpuProgramOutput& NoOutput()
{
    static uint64_t storage[8];
    return *reinterpret_cast<GpuProgramOutput*>(storage);
}

Matrix4x4f MatrixWith(float value)
{
    Matrix4x4f matrix;
    matrix.SetIdentity();
    matrix.Get(0, 3) = value;
    matrix.Get(1, 3) = value + 1;
    matrix.Get(2, 3) = value + 2;
    return matrix;
}

// One call of every recorded operation, with values that tell them apart.
// (Program creation is served outside the stream's order; it has its own test.)
void PlayScript(GfxDevice& device)
{
    device.InvalidateState();
    device.SetMaxQueuedFrames(3);
    device.Clear(7, ColorRGBA(0.1f, 0.2f, 0.3f, 0.4f), 0.5f, 9);
    const ColorRGBA colors[2] = {ColorRGBA(1, 0, 0, 1), ColorRGBA(0, 0.75f, 0, 1)};
    device.ClearTargets(3, colors, 2, 0x3, 0.25f, 4);
    device.SetInvertProjectionMatrix(true);
    GfxBlendState blend;
    blend.sourceBlend = 5;
    device.SetBlendState(device.CreateBlendState(blend));
    GfxDepthState depth;
    depth.depthFunc = 2;
    device.SetDepthState(device.CreateDepthState(depth));
    GfxStencilState stencil;
    stencil.readMask = 0x3F;
    device.SetStencilState(device.CreateStencilState(stencil), 6);
    GfxRasterState raster;
    raster.cullMode = 1;
    device.SetRasterState(device.CreateRasterState(raster));
    device.SetSRGBWrite(true);
    device.SetInvertCulling(true);
    device.SetForcedCullMode(2);
    device.SetWireframe(true);
    device.SetWorldMatrix(MatrixWith(1.5f));
    device.SetViewMatrix(MatrixWith(2.5f));
    device.SetProjectionMatrix(MatrixWith(3.5f));
    device.UpdateViewProjectionMatrix();
    device.ApplyStereoEyeMatrices(1);
    device.SetStereoMatrix(1, kStereoMatrixView, MatrixWith(4.5f));
    device.SetStereoEyeViewport(1, {1, 2, 3, 4});
    const RectInt scissors[2] = {{9, 0, 0, 0}, {0, 0, 0, 11}};
    device.SetStereoScissorRects(scissors);
    device.NotifyStereoSetup(1, 2, 3, 4);
    device.SetStereoActiveEye(1);
    device.PushStereoMatrices();
    device.PopStereoMatrices();
    device.SetFrontFaceFlip(true);
    // A node's world and winding: the client's own calls, recorded like the others.
    device.SetWorldMatrixAndType(MatrixWith(5.5f), kDrawTransformMirrored, nullptr);
    device.SetViewport({5, 6, 7, 8});
    device.SetScissorRect({1, 1, 2, 2});
    device.DisableScissor();
    const GfxTextureBinding textures[2] = {{1, 0, 0, 0}, {17, 1, 3, 0}};
    device.SetTextures(2, 2, textures);
    const GfxSamplerBinding samplers[3] = {{1}, {2}, {0x123456789ull}};
    device.SetSamplers(1, 3, samplers);
    GfxSamplerParams params;
    params.filter = 2;
    params.wrapV = 1;
    params.mipBias = -0.5f;
    device.SetTextureParams(42, params);
    device.DestroySubProgram(reinterpret_cast<SubProgram*>(0x20));
    device.DestroyGpuProgram(reinterpret_cast<GpuProgram*>(0x30));
    GfxProgramStages stages;
    const uint8_t vertexValues[6] = {1, 2, 3, 4, 5, 6};
    stages.programs[1] = reinterpret_cast<GpuProgram*>(0x70);
    stages.params[1] = reinterpret_cast<const GpuProgramParamBlock*>(0x78);
    stages.values[1] = vertexValues;
    stages.valueSizes[1] = 6;
    stages.programs[2] = reinterpret_cast<GpuProgram*>(0x80);
    device.SetShadersMainThread(stages);
    device.SetRealDeviceFlag(0xC0FFEE);
    std::vector<uint8_t> constants(1000);
    for (size_t i = 0; i < constants.size(); ++i)
        constants[i] = uint8_t(i * 7);
    device.UpdateConstantBuffer(reinterpret_cast<ConstantBufferHandle*>(0x40), constants.data(), 1000);
    device.UpdateConstantBuffer(reinterpret_cast<ConstantBufferHandle*>(0x48), nullptr, 0);
    ConstantBufferHandle* const buffers[2] = {reinterpret_cast<ConstantBufferHandle*>(0x50), reinterpret_cast<ConstantBufferHandle*>(0x58)};
    // Keys and bind infos are 64-bit: sizes ride in their high halves.
    const uint64_t bindInfos[2] = {uint64_t(2048) << 32 | 3, uint64_t(4096) << 32 | 4};
    device.SetConstantBuffers(buffers, bindInfos, 2, 1);
    device.SetConstantBuffers(buffers, nullptr, 1, 0);
    ConstantBufferHandle* const keys[3] = {reinterpret_cast<ConstantBufferHandle*>(uintptr_t(256) << 32 | 5),
                                           reinterpret_cast<ConstantBufferHandle*>(uintptr_t(512) << 32 | 6),
                                           reinterpret_cast<ConstantBufferHandle*>(uintptr_t(1024) << 32 | 7)};
    device.InvalidateConstantBuffers(keys, 3);
    // Instanced draws fill scratch blocks (on jobs) and hand them over for upload.
    void* scratch[2] = {};
    const uint32_t scratchSizes[2] = {48, 16};
    device.AllocateConstantBufferScratch(scratch, scratchSizes, 2);
    for (int i = 0; i < 2; ++i)
        std::memset(scratch[i], 0x31 + i, scratchSizes[i]);
    device.SubmitConstantBufferScratch(JobFence(), scratch, keys, scratchSizes, 2);

    GfxBufferDesc desc;
    desc.size = 256;
    GfxBuffer* buffer = device.CreateBuffer(desc);
    device.UpdateBuffer(buffer, constants.data(), 1);
    auto* written = static_cast<uint8_t*>(device.BeginBufferWriteRange(buffer, 0, 0));
    for (int i = 0; i < 100; ++i)
        written[i] = uint8_t(255 - i);
    device.EndBufferWrite(buffer, 100);
    const uint8_t head[3] = {1, 2, 3};
    const uint8_t tail[2] = {9, 8};
    const BufferRange bufferRanges[2] = {{4, 3, head}, {10, 2, tail}};
    device.UpdateBufferRanges(buffer, bufferRanges, 2, 4, 12);
    device.UpdateBufferRanges(buffer, nullptr, 0, 8, 24);
    const VertexStreamSource streams[1] = {{buffer}};
    const uint32_t strides[1] = {20};
    DrawBuffersRange ranges[2];
    ranges[1].indexCount = 33;
    device.DrawBuffers(buffer, 0, streams, strides, 1, ranges, 2, reinterpret_cast<VertexDeclaration*>(0x60));
    device.DrawBuffersIndirect(nullptr, 1, streams, nullptr, 1, 77, 16, nullptr);
    // A batch's arrays belong to the device that draws it, which frees them.
    DrawBuffersBatch batch;
    batch.drawCount = 1;
    batch.commands = new (VISTREL_MALLOC_ALIGNED(MemLabelId::TempJobAlloc, sizeof(DrawBuffersBatchCommand), 16)) DrawBuffersBatchCommand();
    batch.commands[0].rangeCount = 3;
    batch.perDrawConstantSize = 64;
    device.DrawBuffersBatched(batch);
    device.ReleaseBuffer(buffer);

    device.BeginFrame();
    device.EndFrame();
    device.PresentFrame();
    device.PresentFrameForDisplay(0);
    device.SubmitCommands();
    device.FinishCommands();
}

struct ClientFixture : ::testing::Test
{
    void Make(bool threaded) { client = StartRecordingClient(device, threaded); }
    void TearDown() override { client.reset(); }

    TestWatchdog watchdog;
    RecordingGfxDevice device;
    std::unique_ptr<GfxDeviceClient> client;
};

TEST_F(ClientFixture, EveryRecordedCommandReachesTheDeviceAsCalledInEachMode)
{
    RecordingGfxDevice reference;
    PlayScript(reference);
    const std::vector<std::string> expected = reference.Calls();

    for (bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "single-threaded");
        Make(threaded);
        PlayScript(*client);
        std::vector<std::string> wanted = expected;
        // The render thread calls nothing for a range update without ranges.
        if (threaded)
        {
            const auto noRanges = std::find(wanted.begin(), wanted.end(), "UpdateBufferRanges(0,8,24,0)");
            ASSERT_NE(noRanges, wanted.end());
            wanted.erase(noRanges);
        }
        EXPECT_EQ(device.Calls(), wanted);
        const char* thread = threaded ? "other " : "main ";
        for (const std::string& line : device.Lines())
            EXPECT_EQ(line.rfind(thread, 0), 0u) << line;
        client.reset();
        device.ClearLines();
    }
}

TEST_F(ClientFixture, ClientAnswersFromItsOwnStateWithoutTheRenderThread)
{
    // Forwarding and recording keep the client's copies alike.
    for (const bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "forwarding");
        Make(threaded);
        client->SetScissorRect({1, 2, 3, 4});
        EXPECT_TRUE(client->IsScissorEnabled());
        client->DisableScissor();
        client->SetViewport({5, 6, 7, 8});
        client->SetSRGBWrite(true);
        EXPECT_FALSE(client->IsScissorEnabled());
        EXPECT_EQ(client->GetScissorRect(), (RectInt{1, 2, 3, 4}));
        EXPECT_EQ(client->GetViewport(), (RectInt{5, 6, 7, 8}));
        EXPECT_TRUE(client->GetSRGBWrite());
        EXPECT_EQ(client->GetWorldMatrix()->Get(0, 3), 0.0f);
        client->SetWorldMatrix(MatrixWith(9));
        EXPECT_EQ(client->GetWorldMatrix()->Get(0, 3), 9.0f);
        client->SetWorldMatrixAndType(MatrixWith(11), 0, nullptr);
        EXPECT_EQ(client->GetWorldMatrix()->Get(0, 3), 11.0f);
        client.reset();
    }
}

// Calls whose second occurrence must record nothing.
TEST_F(ClientFixture, RepeatedValuesAndCachedStatesRecordOnce)
{
    Make(true);
    GfxBlendState blend;
    blend.sourceBlend = 3;
    const DeviceBlendState* first = client->CreateBlendState(blend);
    EXPECT_EQ(client->CreateBlendState(blend), first);
    client->SetInvertProjectionMatrix(true);
    client->SetInvertProjectionMatrix(true);
    client->SetStereoActiveEye(client->GetStereoActiveEye());
    client->EndFrame();
    client->FinishCommands();
    EXPECT_EQ(device.Calls(), (std::vector<std::string>{"CreateBlendState(3,0)", "SetInvertProjectionMatrix(1)", "FinishCommands()"}));
}

// A committing command wakes a sleeping worker; a state change alone waits for the next commit.
TEST_F(ClientFixture, OnlyCommittingCommandsWakeTheWorker)
{
    Make(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    client->SetWorldMatrix(MatrixWith(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(device.LineCount(), 0u);
    client->Clear(1, ColorRGBA(0, 0, 0, 0), 1, 0);
    while (device.LineCount() < 2)
        std::this_thread::yield();
    EXPECT_EQ(device.Calls(), (std::vector<std::string>{"SetWorldMatrix(1,1)", "Clear(1,0,0,0,0,1,0)"}));
}

TEST_F(ClientFixture, LargeBlocksPassTheRingWhole)
{
    Make(true);
    for (size_t size : {size_t(6) << 20, size_t(10) << 20, size_t(4) << 20})
    {
        std::vector<uint8_t> data(size);
        for (size_t i = 0; i < size; ++i)
            data[i] = uint8_t((i * 2654435761u) >> 13);
        client->UpdateConstantBuffer(nullptr, data.data(), uint32_t(size));
        client->FinishCommands();
        std::ostringstream expected;
        expected << "UpdateConstantBuffer(0," << size << ',' << RecordingGfxDevice::Checksum(data.data(), size) << ')';
        EXPECT_EQ(device.Calls().front(), expected.str());
        device.ClearLines();
    }
}

// A range update above the inline limit is streamed and arrives with every range intact.
TEST_F(ClientFixture, LargeRangeUpdatesPassTheRingWhole)
{
    Make(true);
    std::vector<uint8_t> data(size_t(5) << 20);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t((i * 2654435761u) >> 11);
    const BufferRange ranges[2] = {{0, data.size() - 100, data.data()}, {data.size() - 50, 50, data.data() + data.size() - 50}};
    RecordingGfxDevice reference;
    reference.UpdateBufferRanges(nullptr, ranges, 2, 0, data.size());
    client->UpdateBufferRanges(nullptr, ranges, 2, 0, data.size());
    client->FinishCommands();
    EXPECT_EQ(device.Calls().front(), reference.Calls().front());
}

// A range given without data is refused, with an error, and the others are
// written, whether the device gets the call at once or the render thread does.
TEST(GfxDeviceClientRanges, ARangeWithoutDataIsRefusedAndTheOthersWrittenInEachMode)
{
    TestWatchdog watchdog;
    const uint8_t first[4] = {1, 2, 3, 4};
    const uint8_t last[4] = {5, 6, 7, 8};
    const BufferRange ranges[3] = {{8, 4, first}, {12, 4, nullptr}, {16, 4, last}};
    std::vector<uint8_t> expected(32, 0);
    std::copy(first, first + 4, expected.begin() + 8);
    std::copy(last, last + 4, expected.begin() + 16);
    const struct
    {
        const char* name;
        int32_t mode;
        bool inList;
    } cases[] = {
        {"device", 0, false},      {"forwarding", 1, false}, {"forwarding, in a display list", 1, true},
        {"threaded", 2, false},    {"threaded, in a display list", 2, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MappedGfxDevice device;
        std::unique_ptr<GfxDeviceClient> client = MakeClientForMode(device, c.mode);
        GfxDevice& target = DeviceForMode(device, client);
        GfxBufferDesc desc;
        desc.size = 32;
        GfxBuffer* buffer = target.CreateBuffer(desc);
        device.UpdateBuffer(buffer, nullptr, kGfxBufferUpdateImmutable);
        LogCapture log;
        if (c.inList)
        {
            ASSERT_TRUE(client->BeginDisplayListRecording());
        }
        target.UpdateBufferRanges(buffer, ranges, 3, 8, 20);
        if (c.inList)
        {
            ThreadedDisplayList* list = nullptr;
            if (client->EndDisplayListRecording(&list, nullptr))
                list->Release();
        }
        target.FinishCommands();
        EXPECT_EQ(device.Find(buffer)->contents, expected);
        EXPECT_TRUE(log.Contains("Buffer range of 4 bytes at 12"));
        target.ReleaseBuffer(buffer);
        client.reset();
    }
}

// A command's program values are read in place until the call: together they
// would outgrow the ring, so the large ones are streamed.
TEST_F(ClientFixture, LargeProgramValuesPassTheRingWhole)
{
    Make(true);
    struct Case
    {
        const char* what;
        size_t sizes[kGfxProgramStageCount];
    };
    const Case cases[] = {
        {"one stage larger than the ring", {0, size_t(10) << 20}},
        {"two stages that outgrow the ring together", {0, size_t(5) << 20, size_t(5) << 20}},
        {"small values beside a large one", {0, 100, size_t(5) << 20, 6}},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> values[kGfxProgramStageCount];
        GfxProgramStages stages;
        for (int32_t stage = 0; stage < kGfxProgramStageCount; ++stage)
        {
            if (c.sizes[stage] == 0)
                continue;
            values[stage].resize(c.sizes[stage]);
            for (size_t i = 0; i < values[stage].size(); ++i)
                values[stage][i] = uint8_t((i * 2654435761u) >> (9 + stage));
            stages.programs[stage] = reinterpret_cast<GpuProgram*>(uintptr_t(0x10 * (stage + 1)));
            stages.values[stage] = values[stage].data();
            stages.valueSizes[stage] = uint32_t(values[stage].size());
        }
        RecordingGfxDevice reference;
        reference.SetShadersMainThread(stages);
        client->SetShadersMainThread(stages);
        client->SetViewport({1, 2, 3, 4});
        client->FinishCommands();
        const std::vector<std::string> calls = device.Calls();
        ASSERT_EQ(calls.size(), 3u) << c.what;
        EXPECT_EQ(calls[0], reference.Calls().front()) << c.what;
        EXPECT_EQ(calls[1], "SetViewport(1,2,3,4)") << c.what;
        device.ClearLines();
    }
}

// Each callback's first half runs at once on the calling thread with the
// client, the second on the render thread with the real device; without a
// worker only the second half runs, at once.
struct CallbackCall
{
    bool renderThreadHalf;
    bool onRealDevice;
    bool onMainThread;
    bool operator==(const CallbackCall& other) const
    {
        return renderThreadHalf == other.renderThreadHalf && onRealDevice == other.onRealDevice && onMainThread == other.onMainThread;
    }
};
struct CallbackLog
{
    GfxDevice* realDevice = nullptr;
    ThreadId mainThread = GetCurrentThreadID();
    std::mutex mutex;
    std::vector<CallbackCall> calls;
    void Add(GfxDevice* device, bool renderThreadHalf)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back({renderThreadHalf, device == realDevice, GetCurrentThreadID() == mainThread});
    }
};
CallbackLog* s_RegisteredLog = nullptr;

TEST_F(ClientFixture, CallbacksRunEachHalfOnItsThread)
{
    const std::vector<CallbackCall> direct = {{true, false, true}};
    const std::vector<CallbackCall> split = {{false, false, true}, {true, true, false}};
    for (bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "single-threaded");
        Make(threaded);
        CallbackLog inserted;
        inserted.realDevice = &device;
        client->InvokeDeviceCallback([](GfxDevice* target, bool valid, void* data) { static_cast<CallbackLog*>(data)->Add(target, valid); }, &inserted);
        CallbackLog registered;
        registered.realDevice = &device;
        s_RegisteredLog = &registered;
        client->InvokeDeviceCallbacks();
        client->RegisterDeviceCallback([](GfxDevice* target, int32_t phase, void*) { s_RegisteredLog->Add(target, phase == 1); });
        client->InvokeDeviceCallbacks();
        client->FinishCommands();
        EXPECT_EQ(inserted.calls, threaded ? split : direct);
        EXPECT_EQ(registered.calls, threaded ? split : (std::vector<CallbackCall>{{false, false, true}, {true, false, true}}));
        s_RegisteredLog = nullptr;
        client.reset();
    }
}

// Readiness is the client's own answer while threaded; a lost device recovers
// on the main thread between an ended frame and a new one.
TEST_F(ClientFixture, ReadinessAndInvalidStateRecovery)
{
    Make(true);
    device.readyToBeginFrame = false;
    EXPECT_TRUE(client->IsReadyToBeginFrame());
    client->BeginFrame();
    device.validState = false;
    EXPECT_TRUE(client->IsReadyToRender());
    client->FinishCommands();
    std::vector<std::string> lines = device.Lines();
    lines.erase(std::remove_if(lines.begin(), lines.end(), [](const std::string& line) { return line.find("ThreadOwnership") != std::string::npos; }),
                lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"other BeginFrame()", "other EndFrame()", "main IsReadyToRender()", "other BeginFrame()", "other FinishCommands()"}));
    client.reset();
    device.ClearLines();
    Make(false);
    EXPECT_FALSE(client->IsReadyToBeginFrame());
}

// Blocks that fit inline, more of them than the ring holds, before the worker
// has run 64 commands: each one must give its space back at once.
TEST_F(ClientFixture, ManyInlineBlocksPassTheRing)
{
    Make(true);
    std::vector<uint8_t> data(size_t(1) << 20, 3);
    for (int i = 0; i < 40; ++i)
        client->UpdateConstantBuffer(nullptr, data.data(), uint32_t(data.size()));
    client->FinishCommands();
    EXPECT_EQ(device.LineCount(), 41u);
}

// More commands than the ring holds: the writer waits for the worker and nothing is lost.
TEST_F(ClientFixture, FullRingBlocksTheWriterUntilTheWorkerCatchesUp)
{
    Make(true);
    const int count = 200000;
    for (int i = 0; i < count; ++i)
        client->SetWorldMatrix(MatrixWith(float(i)));
    client->FinishCommands();
    const std::vector<std::string> calls = device.Calls();
    ASSERT_EQ(calls.size(), size_t(count) + 1);
    EXPECT_EQ(calls[count - 1], "SetWorldMatrix(199999,1)");
}

// A ring holding fewer commands than the worker replays between releases: the
// worker gives back what it replayed before it waits for more.
TEST_F(ClientFixture, RingSmallerThanTheWorkersReleaseBatchDoesNotDeadlock)
{
    client = StartRecordingClient(device, true, 1024);
    const int count = 5000;
    for (int i = 0; i < count; ++i)
        client->SetViewport({i, 0, 8, 8});
    client->FinishCommands();
    const std::vector<std::string> calls = device.Calls();
    ASSERT_EQ(calls.size(), size_t(count) + 1);
    EXPECT_EQ(calls[count - 1], "SetViewport(4999,0,8,8)");
}

TEST_F(ClientFixture, EmptyBufferWriteUploadsNothing)
{
    Make(true);
    GfxBufferDesc desc;
    desc.size = 64;
    GfxBuffer* buffer = client->CreateBuffer(desc);
    EXPECT_NE(client->BeginBufferWriteRange(buffer, 0, 0), nullptr);
    client->EndBufferWrite(buffer, 0);
    client->ReleaseBuffer(buffer);
    client->FinishCommands();
    EXPECT_EQ(device.Calls(), (std::vector<std::string>{"ReleaseBuffer(64)", "FinishCommands()"}));
}

// A write begun and never ended holds a staging block: releasing the buffer
// gives it back, and the device never sees the unfinished write.
TEST_F(ClientFixture, ReleasingABufferWithAnOpenWriteFreesItsStaging)
{
    Make(true);
    GfxBufferDesc desc;
    desc.size = 1 << 20;
    GfxBuffer* buffer = client->CreateBuffer(desc);
    ASSERT_NE(client->BeginBufferWriteRange(buffer, 0, 0), nullptr);
    client->ReleaseBuffer(buffer);
    client->FinishCommands();
    EXPECT_EQ(device.Calls(), (std::vector<std::string>{"ReleaseBuffer(1048576)", "FinishCommands()"}));
}

// A write begun again before it ended starts over: only the second write
// reaches the device, and a first staging block kept is reported as a leak.
TEST_F(ClientFixture, AWriteBegunAgainGivesBackTheFirstStaging)
{
    Make(true);
    constexpr size_t kSize = 1 << 20;
    GfxBufferDesc desc;
    desc.size = kSize;
    for (const bool endsTheWrite : {true, false})
    {
        SCOPED_TRACE(endsTheWrite ? "ended" : "released unended");
        GfxBuffer* buffer = client->CreateBuffer(desc);
        client->FinishCommands();
        device.ClearLines();
        ASSERT_NE(client->BeginBufferWriteRange(buffer, 0, 0), nullptr);
        auto* second = static_cast<uint8_t*>(client->BeginBufferWriteRange(buffer, 0, 4));
        ASSERT_NE(second, nullptr);
        const uint8_t bytes[4] = {1, 2, 3, 4};
        std::memcpy(second, bytes, sizeof(bytes));
        if (endsTheWrite)
            client->EndBufferWrite(buffer, sizeof(bytes));
        client->ReleaseBuffer(buffer);
        client->FinishCommands();
        std::vector<std::string> expected;
        if (endsTheWrite)
            expected.push_back("EndBufferWrite(4," + std::to_string(ByteChecksum(bytes, sizeof(bytes))) + ")");
        expected.push_back("ReleaseBuffer(1048576)");
        expected.push_back("FinishCommands()");
        EXPECT_EQ(device.Calls(), expected);
    }
}

// Uploads read mesh data by pointer, so its release must follow them.
TEST_F(ClientFixture, MeshDataReleaseRunsAfterTheUploadsRecordedBeforeIt)
{
    Make(true);
    GfxBufferDesc desc;
    desc.size = 4;
    GfxBuffer* buffer = client->CreateBuffer(desc);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    client->UpdateBuffer(buffer, bytes, 1);
    client->ReleaseSharedMeshData(nullptr);
    client->ReleaseBuffer(buffer);
    client->FinishCommands();
    const std::vector<std::string> calls = device.Calls();
    const auto upload = std::find_if(calls.begin(), calls.end(), [](const std::string& call) { return call.rfind("UpdateBuffer(1,", 0) == 0; });
    const auto release = std::find(calls.begin(), calls.end(), "ReleaseSharedMeshData()");
    ASSERT_NE(upload, calls.end());
    ASSERT_NE(release, calls.end());
    EXPECT_LT(upload, release);
}

// Only the outermost acquire and release hand the device over, and operations
// the client does not record run on the calling thread in order.
TEST_F(ClientFixture, OwnershipHandOverNestsAndKeepsOrder)
{
    Make(true);
    client->Clear(1, ColorRGBA(0, 0, 0, 0), 1, 0);
    client->AcquireThreadOwnership();
    client->AcquireThreadOwnership();
    client->SetViewport({1, 1, 1, 1});
    client->ReleaseThreadOwnership();
    client->ReleaseThreadOwnership();
    client->SetVSyncCount(2);
    client->FinishCommands();
    EXPECT_EQ(device.Lines(), (std::vector<std::string>{
                                  "other Clear(1,0,0,0,0,1,0)",
                                  "other ReleaseThreadOwnership()",
                                  "main AcquireThreadOwnership()",
                                  "main SetViewport(1,1,1,1)",
                                  "main ReleaseThreadOwnership()",
                                  "other AcquireThreadOwnership()",
                                  "other ReleaseThreadOwnership()",
                                  "main AcquireThreadOwnership()",
                                  "main SetVSyncCount(2)",
                                  "main ReleaseThreadOwnership()",
                                  "other AcquireThreadOwnership()",
                                  "other FinishCommands()",
                              }));
}

// Ownership taken or given back while a list records holds after the list:
// only the thread holding the device calls it.
TEST_F(ClientFixture, OwnershipChangedInsideAListHoldsAfterIt)
{
    struct Case
    {
        const char* name;
        bool acquireBeforeList;
        const char* afterList;
    };
    const Case cases[] = {
        {"released inside", true, "other SetViewport(1,1,1,1)"},
        {"acquired inside", false, "main SetViewport(1,1,1,1)"},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        Make(true);
        const LogCapture log;
        if (test.acquireBeforeList)
            client->AcquireThreadOwnership();
        ASSERT_TRUE(client->BeginDisplayListRecording());
        if (test.acquireBeforeList)
            client->ReleaseThreadOwnership();
        else
            client->AcquireThreadOwnership();
        ThreadedDisplayList* list = nullptr;
        ASSERT_TRUE(client->EndDisplayListRecording(&list, nullptr));
        list->Release();
        device.ClearLines();
        client->SetViewport({1, 1, 1, 1});
        if (!test.acquireBeforeList)
            client->ReleaseThreadOwnership();
        client->FinishCommands();
        EXPECT_EQ(device.Lines().front(), test.afterList);
        EXPECT_TRUE(client->IsThreadedRecording());
        client.reset();
    }
}

TEST_F(ClientFixture, AfterStopThreadingEveryCallRunsOnTheMainThread)
{
    Make(true);
    client->StopThreading();
    device.ClearLines();
    client->Clear(2, ColorRGBA(0, 0, 0, 0), 1, 0);
    client->SetVSyncCount(1);
    EXPECT_FALSE(client->IsThreadedRecording());
    EXPECT_EQ(device.Lines(), (std::vector<std::string>{"main Clear(2,0,0,0,0,1,0)", "main SetVSyncCount(1)"}));
    EXPECT_FALSE(client->GetWorker().IsThreadRunning());
}

// The render thread reads its own stream only: the hand-back and the quit of a
// shutdown go there even while a display list records, whether the render
// thread holds the device or not. A stopped client's list stays open and still
// plays; a destroyed client's plays as it ends, and its own buffers are still released.
TEST_F(ClientFixture, ShutdownWithADisplayListOpenEndsTheRenderThread)
{
    struct Case
    {
        const char* name;
        bool mainThreadOwnsDevice;
        bool stopThreading;
    };
    for (const Case& test : {Case{"stop", false, true}, Case{"stop while owned", true, true}, Case{"destroy", false, false},
                             Case{"destroy while owned", true, false}})
    {
        SCOPED_TRACE(test.name);
        Make(true);
        ASSERT_NE(client->GetProceduralQuadIndexBuffer(1), nullptr);
        client->FinishCommands();
        if (test.mainThreadOwnsDevice)
            client->AcquireThreadOwnership();
        ASSERT_TRUE(client->BeginDisplayListRecording());
        client->Clear(2, ColorRGBA(0, 0, 0, 0), 1, 0);
        device.ClearLines();
        if (!test.stopThreading)
        {
            client.reset();
            const std::vector<std::string> calls = device.Calls();
            EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& call) { return call.rfind("ReleaseBuffer(", 0) == 0; }), 1);
            device.ClearLines();
            continue;
        }
        client->StopThreading();
        EXPECT_FALSE(client->GetWorker().IsThreadRunning());
        ThreadedDisplayList* list = nullptr;
        ASSERT_TRUE(client->EndDisplayListRecording(&list, nullptr));
        list->Release();
        ASSERT_FALSE(device.Lines().empty());
        EXPECT_EQ(device.Lines().back(), "main Clear(2,0,0,0,0,1,0)");
        client.reset();
        device.ClearLines();
    }
}

// A list open across StopThreading still records what is called before it ends,
// so the device sees its calls in the order they were made, and a replay repeats them.
TEST_F(ClientFixture, CallsAfterStopThreadingJoinTheOpenDisplayList)
{
    for (bool mainThreadOwnsDevice : {false, true})
    {
        SCOPED_TRACE(mainThreadOwnsDevice ? "owned by the main thread" : "owned by the render thread");
        Make(true);
        if (mainThreadOwnsDevice)
            client->AcquireThreadOwnership();
        ASSERT_TRUE(client->BeginDisplayListRecording());
        client->Clear(1, ColorRGBA(0, 0, 0, 0), 1, 0);
        client->StopThreading();
        client->Clear(2, ColorRGBA(0, 0, 0, 0), 1, 0);
        const auto clears = [this] {
            std::vector<std::string> found;
            for (const std::string& call : device.Calls())
                if (call.rfind("Clear(", 0) == 0)
                    found.push_back(call);
            return found;
        };
        EXPECT_TRUE(clears().empty());
        ThreadedDisplayList* list = nullptr;
        ASSERT_TRUE(client->EndDisplayListRecording(&list, nullptr));
        client->CallDisplayList(*list, nullptr);
        list->Release();
        EXPECT_EQ(clears(), (std::vector<std::string>{"Clear(1,0,0,0,0,1,0)", "Clear(2,0,0,0,0,1,0)", "Clear(1,0,0,0,0,1,0)",
                                                      "Clear(2,0,0,0,0,1,0)"}));
        client.reset();
        device.ClearLines();
    }
}

// A destroyed client's open display list ends as any list does, playing once:
// what its records free reaches the device in order, and a list called inside
// it drops the reference its call took (LeakSanitizer shows the one kept).
TEST_F(ClientFixture, ADestroyedClientPlaysItsOpenDisplayListOnce)
{
    struct Case
    {
        const char* name;
        bool threaded;
        bool mainThreadOwnsDevice;
        bool freesResources;
        bool callsList;
    };
    for (const Case& test : {Case{"single-threaded", false, false, true, true}, Case{"threaded", true, false, true, true},
                             Case{"threaded while owned", true, true, true, true}, Case{"reusable list", true, false, false, false},
                             Case{"reusable list, single-threaded", false, false, false, false}})
    {
        SCOPED_TRACE(test.name);
        Make(test.threaded);
        GfxBufferDesc desc;
        desc.size = 77;
        GfxBuffer* buffer = test.freesResources ? client->CreateBuffer(desc) : nullptr;
        ThreadedDisplayList* inner = nullptr;
        if (test.callsList)
        {
            ASSERT_TRUE(client->BeginDisplayListRecording());
            client->Clear(3, ColorRGBA(0, 0, 0, 0), 1, 0);
            ASSERT_TRUE(client->EndDisplayListRecording(&inner, nullptr));
        }
        client->FinishCommands();
        if (test.mainThreadOwnsDevice)
            client->AcquireThreadOwnership();
        device.ClearLines();

        ASSERT_TRUE(client->BeginDisplayListRecording());
        client->Clear(2, ColorRGBA(0, 0, 0, 0), 1, 0);
        std::vector<std::string> wanted{"Clear(2,0,0,0,0,1,0)"};
        if (test.callsList)
        {
            client->CallDisplayList(*inner, nullptr);
            inner->Release();
            wanted.push_back("Clear(3,0,0,0,0,1,0)");
        }
        if (test.freesResources)
        {
            client->DestroyGpuProgram(reinterpret_cast<GpuProgram*>(0x30));
            client->DestroySubProgram(reinterpret_cast<SubProgram*>(0x20));
            client->ReleaseBuffer(buffer);
            wanted.insert(wanted.end(), {"DestroyGpuProgram(48)", "DestroySubProgram(32)", "ReleaseBuffer(77)"});
        }
        client.reset();

        std::vector<std::string> calls;
        for (const std::string& call : device.Calls())
            if (call.rfind("Clear(", 0) == 0 || call.rfind("Destroy", 0) == 0 || call == "ReleaseBuffer(77)")
                calls.push_back(call);
        EXPECT_EQ(calls, wanted);
        device.ClearLines();
    }
}

// Nothing can play a list without a device: it is dropped.
TEST_F(ClientFixture, AClientWithoutADeviceDropsItsOpenDisplayList)
{
    for (bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "single-threaded");
        client = std::make_unique<GfxDeviceClient>(threaded, GfxDeviceClient::kWorkerStreamSize);
        ASSERT_TRUE(client->BeginDisplayListRecording());
        client->Clear(2, ColorRGBA(0, 0, 0, 0), 1, 0);
        client.reset();
    }
}

// A device its maker registered as the process's real device (and main device)
// stays the maker's: a client over it ends without freeing it or unregistering it.
TEST_F(ClientFixture, AClientLeavesARegisteredDeviceItWasGivenToItsMaker)
{
    for (bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "single-threaded");
        const CurrentGfxDeviceScope registered(device);
        Make(threaded);
        client->Clear(2, ColorRGBA(0, 0, 0, 0), 1, 0);
        client.reset();
        EXPECT_EQ(GetRealGfxDevice(), &device);
        EXPECT_EQ(GetGfxDevice(), &device);
        device.SetViewport({1, 2, 3, 4});
        EXPECT_EQ(device.Calls(), (std::vector<std::string>{"Clear(2,0,0,0,0,1,0)", "SetViewport(1,2,3,4)"}));
        device.ClearLines();
    }
}

// The registered real device learns the render thread at every hand-over. A
// client registered so passes it on to its own device at once: the thread
// telling it is the one taking the device (the render thread, or the main
// thread as it takes the device or stops the render thread).
TEST_F(ClientFixture, ARegisteredClientPassesTheRenderThreadOnAtEachHandOver)
{
    Make(true);
    GfxDevice* const savedReal = GetRealGfxDevice();
    SetRealGfxDevice(client.get());
    const uint64_t mainThread = static_cast<uint64_t>(GetCurrentThreadID());
    client->AcquireThreadOwnership();
    EXPECT_EQ(device.renderThread, mainThread);
    client->ReleaseThreadOwnership();
    client->FinishCommands();
    EXPECT_NE(device.renderThread, mainThread);
    EXPECT_FALSE(IsRenderThread());
    client.reset();
    EXPECT_EQ(device.renderThread, mainThread);
    EXPECT_TRUE(IsRenderThread());
    SetRealGfxDevice(savedReal);
}

// Two presents without a frame begin between them: only the first asks for a
// signal, so each frame begin consumes exactly the signals there are.
TEST_F(ClientFixture, PresentsPairWithTheWaitAtFrameBegin)
{
    Make(true);
    for (int frame = 0; frame < 3; ++frame)
    {
        client->BeginFrame();
        client->EndFrame();
        client->PresentFrame();
        if (frame == 1)
            client->PresentFrameForDisplay(0);
    }
    client->BeginFrame();
    client->FinishCommands();
    EXPECT_EQ(device.presents.load(), 4);
    EXPECT_EQ(client->GetWorker().GetPresentedFrame(), 4u);
    EXPECT_EQ(client->GetPresentCount(), 4u);
}

// Holds the render thread in a device callback until the gate opens.
struct RenderThreadGate
{
    static void Hold(GfxDevice*, bool onRenderThread, void* data)
    {
        if (onRenderThread)
            static_cast<RenderThreadGate*>(data)->open.wait();
    }
    std::promise<void> opener;
    std::shared_future<void> open = opener.get_future().share();
};

// A kept list's present is made at each call: each call's first present since
// the last wait asks for one signal, so a frame begin after the calls still
// waits for the render thread to present and never returns on a stale signal.
TEST_F(ClientFixture, AKeptListsPresentThrottlesEveryFrame)
{
    Make(true);
    ASSERT_TRUE(client->BeginDisplayListRecording());
    client->PresentFrame();
    ThreadedDisplayList* list = nullptr;
    ASSERT_TRUE(client->EndDisplayListRecording(&list, nullptr));
    for (int frame = 0; frame < 3; ++frame)
    {
        client->BeginFrame();
        client->EndFrame();
        list->Call(nullptr);
    }
    list->Release();
    client->BeginFrame();
    client->EndFrame();
    client->FinishCommands();
    ASSERT_EQ(device.presents.load(), 4);

    RenderThreadGate gate;
    client->InvokeDeviceCallback(&RenderThreadGate::Hold, &gate);
    client->PresentFrame();
    std::thread opener([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        gate.opener.set_value();
    });
    client->BeginFrame();
    const int presentsAtFrameBegin = device.presents.load();
    opener.join();
    EXPECT_EQ(presentsAtFrameBegin, 5);
    client->FinishCommands();
}

std::vector<int32_t> s_TimingMarks;

// Takes over every wait while installed, leaving the present outstanding.
struct TakingPresentWaitHook : GfxPresentWaitHook
{
    int waits = 0;
    bool WaitForPresent(GfxDevice&) override
    {
        ++waits;
        return true;
    }
};

// The wait is framed by timing marks only when a present is outstanding, and a
// hook that handles the wait leaves the present to the next wait without one.
TEST_F(ClientFixture, PresentWaitTakesTimingMarksAndYieldsToItsHook)
{
    SetGfxFrameTimingMarkHook([](int32_t mark) { s_TimingMarks.push_back(mark); });
    s_TimingMarks.clear();
    Make(true);
    client->BeginFrame();
    EXPECT_TRUE(s_TimingMarks.empty());
    client->PresentFrame();
    TakingPresentWaitHook hook;
    SetGfxPresentWaitHook(&hook);
    client->BeginFrame();
    SetGfxPresentWaitHook(nullptr);
    EXPECT_EQ(hook.waits, 1);
    EXPECT_TRUE(s_TimingMarks.empty());
    client->PresentFrame();
    client->BeginFrame();
    EXPECT_EQ(s_TimingMarks, (std::vector<int32_t>{kGfxFrameTimingMarkPresentWaitBegin, kGfxFrameTimingMarkPresentWaitEnd}));
    client->FinishCommands();
    EXPECT_EQ(device.presents.load(), 2);
    SetGfxFrameTimingMarkHook(nullptr);
}

// The device's present-wait point picks the frame step that waits for the
// previous present: frame begin (the default), frame end, or none.
TEST_F(ClientFixture, PresentWaitRunsAtTheDevicesPresentWaitPoint)
{
    struct Case
    {
        int32_t point;
        size_t marksAfterBegin;
        size_t marksAfterEnd;
    };
    const Case cases[] = {{kGfxPresentWaitAtFrameBegin, 2, 2}, {kGfxPresentWaitAtFrameEnd, 0, 2}, {2, 0, 0}};
    SetGfxFrameTimingMarkHook([](int32_t mark) { s_TimingMarks.push_back(mark); });
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.point);
        Make(true);
        client->SetPresentWaitPoint(test.point);
        client->BeginFrame();
        client->EndFrame();
        client->PresentFrame();
        s_TimingMarks.clear();
        client->BeginFrame();
        EXPECT_EQ(s_TimingMarks.size(), test.marksAfterBegin);
        client->EndFrame();
        EXPECT_EQ(s_TimingMarks.size(), test.marksAfterEnd);
        client->FinishCommands();
        EXPECT_EQ(device.presents.load(), 1);
        client.reset();
        device.presents = 0;
    }
    SetGfxFrameTimingMarkHook(nullptr);
}

// A shared sheet goes to the render thread by reference: the client adds one
// that the worker drops after the call. An empty sheet records nothing.
TEST_F(ClientFixture, SharedPropertySheetsTravelByReference)
{
    InitPropertyNameTable();
    ShaderPropertySheet* sheet = VISTREL_NEW(ShaderPropertySheet, MemLabelId::Shader)(MemLabelId::Shader);
    ShaderPropertySheet* empty = VISTREL_NEW(ShaderPropertySheet, MemLabelId::Shader)(MemLabelId::Shader);
    sheet->SetFloat(FastPropertyName("_Shared"), 0, 2.0f);
    for (bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "single-threaded");
        Make(threaded);
        client->SetShaderPropertiesShared(*sheet);
        client->SetShaderPropertiesShared(*empty);
        client->FinishCommands();
        const std::vector<std::string> expected =
            threaded ? std::vector<std::string>{"SetShaderPropertiesShared(1,2)", "FinishCommands()"}
                     : std::vector<std::string>{"SetShaderPropertiesShared(1,1)", "SetShaderPropertiesShared(0,1)", "FinishCommands()"};
        EXPECT_EQ(device.Calls(), expected);
        EXPECT_EQ(sheet->GetReferenceCount(), 1);
        client.reset();
        device.ClearLines();
    }
    sheet->Release();
    empty->Release();
}

namespace
{
// Logs the values of the one array a sheet is given with.
class SheetValuesDevice : public RecordingGfxDevice
{
public:
    void SetShaderProperties(const ShaderPropertySheet& sheet) override
    {
        const dynamic_array<float> values = sheet.GetFloatArray(FastPropertyName("_Copied"));
        Log("SetShaderProperties", sheet.GetPropertyCount(), values.size(), values.empty() ? 0.0f : values.front(), values.empty() ? 0.0f : values.back());
    }
};
}  // namespace

// A sheet goes to the render thread as a copy of its values at the call, small
// ones in the stream and large ones in pieces, so the caller may change or free
// it at once. An empty sheet records nothing.
TEST(GfxDeviceClientSheets, ACopiedSheetArrivesWithItsValuesAtTheCall)
{
    InitPropertyNameTable();
    struct Case
    {
        bool threaded;
        uint32_t streamSize;
        size_t count;
    };
    // 4,000 bytes of values do not fit in half of a 6 KiB ring.
    const Case cases[] = {{false, GfxDeviceClient::kWorkerStreamSize, 2}, {true, GfxDeviceClient::kWorkerStreamSize, 2}, {true, 6144, 1000}};
    for (const Case& test : cases)
    {
        SCOPED_TRACE(std::to_string(test.threaded) + " " + std::to_string(test.count));
        SheetValuesDevice device;
        auto client = StartRecordingClient(device, test.threaded, test.streamSize);
        auto* sheet = VISTREL_NEW(ShaderPropertySheet, MemLabelId::Shader)(MemLabelId::Shader);
        dynamic_array<float> values(MemLabelId::TempAlloc);
        values.resize_initialized(test.count, 1.0f);
        values.back() = 2.0f;
        sheet->SetFloatArray(FastPropertyName("_Copied"), values, static_cast<int32_t>(test.count));
        client->SetShaderProperties(*sheet);
        values.back() = 3.0f;
        sheet->SetFloatArray(FastPropertyName("_Copied"), values, static_cast<int32_t>(test.count));
        client->SetShaderProperties(*sheet);
        sheet->Release();
        ShaderPropertySheet empty(MemLabelId::Shader);
        client->SetShaderProperties(empty);

        const std::string count = std::to_string(test.count);
        std::vector<std::string> expected{"SetShaderProperties(1," + count + ",1,2)", "SetShaderProperties(1," + count + ",1,3)"};
        if (!test.threaded)
            expected.push_back("SetShaderProperties(0,0,0,0)");
        EXPECT_EQ(TakeReplayedCalls(*client, device), expected);
        client.reset();
    }
}

// A display list keeps the copy it recorded: the end of the recording and every
// call of the list set those values, whatever became of the sheet meanwhile.
TEST(GfxDeviceClientSheets, ADisplayListSetsItsCopiedSheetOnEveryCall)
{
    InitPropertyNameTable();
    for (bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "forwarding");
        SheetValuesDevice device;
        auto client = StartRecordingClient(device, threaded);
        auto* sheet = VISTREL_NEW(ShaderPropertySheet, MemLabelId::Shader)(MemLabelId::Shader);
        const dynamic_array<float> values(2, 4.0f, MemLabelId::TempAlloc);
        sheet->SetFloatArray(FastPropertyName("_Copied"), values, 2);
        ASSERT_TRUE(client->BeginDisplayListRecording());
        client->SetShaderProperties(*sheet);
        ThreadedDisplayList* list = nullptr;
        ASSERT_TRUE(client->EndDisplayListRecording(&list, nullptr));
        sheet->Release();
        ASSERT_NE(list, nullptr);
        list->Call(nullptr);
        list->Call(nullptr);
        list->Release();
        const std::vector<std::string> calls = TakeReplayedCalls(*client, device);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "SetShaderProperties(1,2,4,4)"), 3);
        client.reset();
    }
}

namespace
{
struct ScratchJob
{
    uint8_t* block;
    uint32_t size;
    std::atomic<bool> release{false};
    std::atomic<bool> ran{false};
};

void FillScratchWhenReleased(void* data)
{
    auto* job = static_cast<ScratchJob*>(data);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!job->release.load() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::memset(job->block, 0x5A, job->size);
    job->ran.store(true);
}
}  // namespace

// Instanced draws hand over blocks a job still fills: threaded, the render
// thread waits for the job and uploads, and the main thread goes on at once.
TEST_F(ClientFixture, ScratchBlocksUploadOnceTheJobFillingThemIsDone)
{
    const JobQueueForTest queue;
    for (const bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "forwarding");
        Make(threaded);
        void* block = nullptr;
        const uint32_t size = 24;
        client->AllocateConstantBufferScratch(&block, &size, 1);
        ScratchJob job{static_cast<uint8_t*>(block), size};
        JobFence fence;
        ScheduleJob(fence, &FillScratchWhenReleased, &job);
        if (!threaded)
            job.release.store(true);
        ConstantBufferHandle* const key = reinterpret_cast<ConstantBufferHandle*>(0x70);
        client->SubmitConstantBufferScratch(fence, &block, &key, &size, 1);
        if (threaded)
        {
            EXPECT_FALSE(job.ran.load()) << "the main thread waited for the filling job";
            job.release.store(true);
        }
        client->FinishCommands();
        const std::vector<uint8_t> filled(size, 0x5A);
        std::ostringstream expected;
        expected << (threaded ? "other " : "main ") << "UpdateConstantBuffer(112," << size << ',' << RecordingGfxDevice::Checksum(filled.data(), size)
                 << ')';
        const std::vector<std::string> lines = device.Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), expected.str());
        WaitForFence(fence);
        client.reset();
        device.ClearLines();
    }
}

namespace
{
// A vertex program that carries the hull stage, as tessellated programs do.
struct HullCarryingProgram : GpuProgram
{
    bool HasStage(int32_t stage) const override { return stage == 4; }
};
}  // namespace

// Draws ask which stages are bound (tessellation picks the index list): the
// client answers from what it bound, without the render thread, and a job's
// client answers with what its owner bound when it handed the job out.
TEST_F(ClientFixture, BoundStagesAreAnsweredWithoutTheRenderThread)
{
    Make(true);
    HullCarryingProgram vertex;
    GpuProgram fragment;
    GfxProgramStages stages;
    stages.programs[1] = &vertex;
    stages.programs[2] = &fragment;
    client->SetShadersMainThread(stages);
    const bool expected[kGfxProgramStageCount] = {false, true, true, false, true, false, false};
    // A hand-over for the questions would show in the log before they return.
    const auto expectStages = [&](GfxDeviceClient& asked, const char* who) {
        const size_t before = device.LineCount();
        for (int32_t stage = 0; stage < kGfxProgramStageCount; ++stage)
            EXPECT_EQ(asked.IsShaderActive(stage), expected[stage]) << who << " stage " << stage;
        const std::vector<std::string> lines = device.Lines();
        for (size_t i = before; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].find("ThreadOwnership"), std::string::npos) << who << ": " << lines[i];
    };
    expectStages(*client, "main");
    auto* job = static_cast<GfxDeviceClient*>(client->GetPreparedThreadedDeviceClient());
    ASSERT_NE(job, nullptr);
    expectStages(*job, "job");
    job->EndJobStream();
    // A destroyed program is no longer bound.
    client->DestroyGpuProgram(&fragment);
    EXPECT_FALSE(client->IsShaderActive(2));
    EXPECT_TRUE(client->IsShaderActive(4));
}

TEST_F(ClientFixture, CpuFencesPassInOrderAndRefuseFutureFences)
{
    Make(true);
    const GfxCpuFence first = client->InsertCPUFence();
    const GfxCpuFence second = client->InsertCPUFence();
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    client->WaitOnCPUFence(second);
    EXPECT_TRUE(client->HasCPUFencePassed(first));
    EXPECT_TRUE(client->HasCPUFencePassed(second));
    EXPECT_EQ(device.GetLastCompletedCPUFence(), 2u);
    LogCapture log;
    client->WaitOnCPUFence(second + 1);
    EXPECT_TRUE(log.Contains("CPU fence is invalid or very old!"));
    EXPECT_FALSE(client->HasCPUFencePassed(second + 1));
}

TEST(GfxCpuFence, NumbersWrapPastZeroAndCompareBySignedDifference)
{
    EXPECT_EQ(NextGfxCpuFence(0xFFFFFFFFu), 1u);
    EXPECT_EQ(NextGfxCpuFence(0), 1u);
    EXPECT_EQ(NextGfxCpuFence(41), 42u);
    EXPECT_GT(GfxCpuFenceAhead(1, 0xFFFFFFFFu), 0);
    EXPECT_LT(GfxCpuFenceAhead(0xFFFFFFFFu, 1), 0);
    EXPECT_EQ(GfxCpuFenceAhead(7, 7), 0);
}

// Whether a wait on `fence` is over once the render thread has counted `passed`.
TEST(GfxCpuFence, ZeroIsAlwaysReachedAndOthersByTheirDistance)
{
    const struct
    {
        uint32_t fence;
        uint32_t passed;
        bool reached;
    } cases[] = {
        {0, 0, true},
        {0, 5, true},
        // Past 2^31 fences 0 would lie ahead by difference alone.
        {0, 0x80000001u, true},
        {0, 0xFFFFFFFFu, true},
        {4, 4, true},
        {3, 4, true},
        {5, 4, false},
        {1, 0, false},
        {1, 0xFFFFFFFFu, false},
        {0xFFFFFFFFu, 1, true},
        {0x80000001u, 0x80000000u, false},
        {0x80000000u, 0x80000001u, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GfxCpuFenceReached(c.fence, c.passed), c.reached) << c.fence << " after " << c.passed;
}

TEST_F(ClientFixture, SingleThreadedClientHasNoFencesAndForwardsAtOnce)
{
    Make(false);
    EXPECT_EQ(client->InsertCPUFence(), 0u);
    EXPECT_TRUE(client->HasCPUFencePassed(123));
    client->WaitOnCPUFence(123);
    client->AcquireThreadOwnership();
    client->SetWorldMatrix(MatrixWith(1));
    client->ReleaseThreadOwnership();
    EXPECT_EQ(device.Lines(), (std::vector<std::string>{"main SetWorldMatrix(1,1)"}));
}

// A program request is served by the render thread, also when it sleeps on an
// empty stream and no command follows the request.
TEST_F(ClientFixture, ProgramRequestsAreServedOnTheRenderThread)
{
    Make(true);
    EXPECT_EQ(client->CreateGpuProgram(5, "a", NoOutput()), reinterpret_cast<GpuProgram*>(0x1005));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    GfxDeviceRequest* request = CreateGfxDeviceRequest();
    request->programType = 6;
    request->source = "b";
    request->output = &NoOutput();
    client->GetWorker().PostRequest(request);
    client->GetWorker().SignalPendingRequests();
    request->done.Acquire();
    EXPECT_EQ(request->result, reinterpret_cast<GpuProgram*>(0x1006));
    ReleaseGfxDeviceRequest(request);
    EXPECT_EQ(device.Lines(), (std::vector<std::string>{"other CreateGpuProgram(5,a)", "other CreateGpuProgram(6,b)"}));
}

// A job client's program request comes with no command the render thread
// reads: each is served while the render thread idles, also one posted just
// as the render thread finishes serving the one before.
TEST_F(ClientFixture, BackToBackProgramRequestsAreServedWithoutAStreamCommand)
{
    Make(true);
    client->FinishCommands();
    std::atomic<bool> stuck{false};
    std::atomic<bool> finished{false};
    std::thread requester([&] {
        for (int32_t i = 0; i < 50000 && !stuck.load(); ++i)
        {
            GfxDeviceRequest* request = CreateGfxDeviceRequest();
            request->programType = 7;
            request->source = "c";
            request->output = &NoOutput();
            client->GetWorker().PostRequest(request);
            client->GetWorker().SignalPendingRequests();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (request->done.GetCount() <= 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            stuck = request->done.GetCount() <= 0;
            request->done.Acquire();
            ReleaseGfxDeviceRequest(request);
        }
        finished = true;
    });
    while (!finished.load() && !stuck.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A request left behind is served with the main client's, whose command the render thread reads.
    if (stuck.load())
        client->CreateGpuProgram(8, "d", NoOutput());
    requester.join();
    EXPECT_FALSE(stuck.load());
}

// A display list runs from a stream that lives on the render thread's stack
// and ends with the list. A request signalled while the list runs hooks and
// wakes that stream: it must be done with it before the list ends, so nothing
// touches the stream after it is gone (ThreadSanitizer reports such a touch
// against the next list's stream, built in the same place). The requester
// and the render thread share no ordering but the worker's own.
TEST_F(ClientFixture, RequestsSignalledDuringAListAreDoneWithItsStreamBeforeItEnds)
{
    Make(true);
    static std::atomic<int32_t> s_Step{0};
    static std::atomic<int32_t> s_Replays{0};
    s_Step.store(0);
    s_Replays.store(0);
    ASSERT_TRUE(client->BeginDisplayListRecording());
    // The first replay waits inside the list until the request was signalled.
    client->InvokeDeviceCallback(
        [](GfxDevice*, bool renderThreadHalf, void*) {
            if (!renderThreadHalf || s_Replays.fetch_add(1, std::memory_order_relaxed) != 0)
                return;
            s_Step.store(1, std::memory_order_relaxed);
            while (s_Step.load(std::memory_order_relaxed) != 2)
                std::this_thread::yield();
        },
        nullptr);
    ThreadedDisplayList* list = nullptr;
    ASSERT_TRUE(client->EndDisplayListRecording(&list, nullptr));
    list->Call(nullptr);

    std::thread requester([&] {
        while (s_Step.load(std::memory_order_relaxed) != 1)
            std::this_thread::yield();
        GfxDeviceRequest* request = CreateGfxDeviceRequest();
        request->programType = 9;
        request->source = "e";
        request->output = &NoOutput();
        client->GetWorker().PostRequest(request);
        client->GetWorker().SignalPendingRequests();
        s_Step.store(2, std::memory_order_relaxed);
        request->done.Acquire();
        EXPECT_EQ(request->result, reinterpret_cast<GpuProgram*>(0x1009));
        ReleaseGfxDeviceRequest(request);
    });
    requester.join();
    client->FinishCommands();
    list->Release();
    EXPECT_EQ(s_Replays.load(), 2);
}

TEST(GfxDeviceWorker, UnknownCommandsAreLoggedAndSkipped)
{
    for (uint32_t id : {10052u, 10230u, 9999u})
    {
        const uint32_t words[] = {kGfxCmd_DisableScissor, id, kGfxCmd_DisableScissor};
        ThreadedStreamBuffer stream(words, sizeof(words));
        RecordingGfxDevice device;
        GfxDeviceWorker worker(nullptr);
        worker.SetRealDevice(&device);
        LogCapture log;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(worker.RunCommand(stream), 0);
        EXPECT_TRUE(log.Contains("Gfx command not handled: " + std::to_string(id) + " (Last command: 10032)")) << id;
        EXPECT_EQ(device.Calls(), (std::vector<std::string>{"DisableScissor()", "DisableScissor()"}));
    }
}

// A range-update record whose count or range lengths claim more than its data
// block holds is refused whole, never read past the block; the next command still runs.
TEST(GfxDeviceWorker, RangeUpdatesThatDoNotFitTheirBlockAreRefused)
{
    struct Case
    {
        const char* name;
        uint32_t count;
        std::vector<GfxCmdBufferRangeHeader> headers;
        bool whole;
    } const cases[] = {
        {"whole", 2, {{0, 4}, {8, 4}}, true},
        {"more headers than the block holds", 4, {{0, 4}, {8, 4}}, false},
        {"a range longer than the data left", 2, {{0, 4}, {8, 40}}, false},
        {"a billion ranges", 0x40000000u, {{0, 4}, {8, 4}}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Two headers, then the 8 bytes of two 4-byte ranges.
        std::vector<unsigned char> block(c.headers.size() * sizeof(GfxCmdBufferRangeHeader) + 8, 0x5A);
        std::memcpy(block.data(), c.headers.data(), c.headers.size() * sizeof(GfxCmdBufferRangeHeader));
        ThreadedStreamBuffer writer(ThreadedStreamBuffer::kModeGrowable, 0, MemLabelId::GfxDevice);
        writer.WriteValueType<uint32_t>(kGfxCmd_UpdateBufferRanges);
        WriteGfxRecord(writer, GfxCmdUpdateBufferRanges{reinterpret_cast<GfxBuffer*>(0x40), 0, c.count, 0, 16});
        WriteGfxRecord(writer, uint64_t{block.size()});
        WriteGfxDataBlock(writer, block.data(), block.size());
        writer.WriteValueType<uint32_t>(kGfxCmd_DisableScissor);
        writer.SubmitWrites();
        ThreadedStreamBuffer stream(writer.GetBufferStart(), writer.GetCurrentSize());
        RecordingGfxDevice device;
        GfxDeviceWorker worker(nullptr);
        worker.SetRealDevice(&device);
        LogCapture log;
        EXPECT_EQ(worker.RunCommand(stream), 0);
        EXPECT_EQ(worker.RunCommand(stream), 0);
        const std::vector<std::string> calls = device.Calls();
        ASSERT_EQ(calls.size(), c.whole ? 2u : 1u);
        EXPECT_EQ(calls.back(), "DisableScissor()");
        EXPECT_EQ(calls.front().rfind("UpdateBufferRanges(2,0,16,", 0) == 0, c.whole);
        EXPECT_EQ(log.Contains("does not fit its block"), !c.whole);
    }
}

std::atomic<int32_t> s_WorkerCallbackCalls{0};
void CountInvokeCallback(GfxDevice*, bool, void*) { s_WorkerCallbackCalls.fetch_add(1); }
void CountDeviceCallback(GfxDevice*, int32_t, void*) { s_WorkerCallbackCalls.fetch_add(1); }

// A callback list whose count is damaged past what a stream carries calls none
// of its entries, not entries past the one pointer read; the next command still runs.
TEST(GfxDeviceWorker, CallbackListsOfDamagedCountsCallNothing)
{
    struct Case
    {
        const char* name;
        GfxCommandId id;
        uint64_t count;
        int32_t calls;
    } const cases[] = {
        {"a render-thread callback", kGfxCmd_InsertRenderThreadCallback, 1, 1},
        {"a render-thread callback, count damaged", kGfxCmd_InsertRenderThreadCallback, (uint64_t(1) << 32) + 1, 0},
        {"device callbacks", kGfxCmd_InvokeDeviceCallbacks, 1, 1},
        {"device callbacks, count damaged", kGfxCmd_InvokeDeviceCallbacks, (uint64_t(1) << 32) + 1, 0},
        // Counts whose bytes pass what one read hands out, which would read one entry and call on.
        {"a render-thread callback, count past one read", kGfxCmd_InsertRenderThreadCallback, (uint64_t(1) << 29) + 1, 0},
        {"device callbacks, count past one read", kGfxCmd_InvokeDeviceCallbacks, (uint64_t(1) << 29) + 1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const bool invoke = c.id == kGfxCmd_InsertRenderThreadCallback;
        ThreadedStreamBuffer writer(ThreadedStreamBuffer::kModeGrowable, 0, MemLabelId::GfxDevice);
        writer.WriteValueType<uint32_t>(c.id);
        WriteGfxRecord(writer, GfxCmdCallbackList{c.count});
        WriteGfxRecord(writer, GfxCmdPointer{invoke ? reinterpret_cast<const void*>(&CountInvokeCallback)
                                                    : reinterpret_cast<const void*>(&CountDeviceCallback)});
        if (invoke)
            WriteGfxRecord(writer, GfxCmdPointer{nullptr});
        writer.WriteValueType<uint32_t>(kGfxCmd_DisableScissor);
        writer.SubmitWrites();
        ThreadedStreamBuffer stream(writer.GetBufferStart(), writer.GetCurrentSize());
        RecordingGfxDevice device;
        GfxDeviceWorker worker(nullptr);
        worker.SetRealDevice(&device);
        s_WorkerCallbackCalls = 0;
        LogCapture log;
        EXPECT_EQ(worker.RunCommand(stream), 0);
        EXPECT_EQ(worker.RunCommand(stream), 0);
        EXPECT_EQ(s_WorkerCallbackCalls.load(), c.calls);
        EXPECT_EQ(device.Calls(), (std::vector<std::string>{"DisableScissor()"}));
        EXPECT_EQ(log.Contains("device callbacks is more than the command stream carries"), c.calls == 0);
    }
}

TEST(GfxDeviceWorker, TempAllocatorSizeComesFromTheBootConfig)
{
    EXPECT_EQ(GfxDeviceWorker::GetTempAllocatorSize(), 262144u);
    GetBootConfigData().Append("memorysetup-temp-allocator-size-gfx", "1048576");
    EXPECT_EQ(GfxDeviceWorker::GetTempAllocatorSize(), 1048576u);
    GetBootConfigData().Clear();
}

TEST(GfxDeviceWorker, QuitEndsTheStreamAndSignalsCompletion)
{
    const uint32_t words[] = {kGfxCmd_Quit};
    ThreadedStreamBuffer stream(words, sizeof(words));
    GfxDeviceWorker worker(nullptr);
    EXPECT_EQ(worker.RunCommand(stream), 1);
    worker.WaitForCompletion();
}

// A staged write that does not fit its buffer, or claims more bytes than were
// staged, uploads nothing, is reported, and the commands after it still replay.
TEST_F(ClientFixture, StagedBufferWritesOutsideTheBufferAreRefused)
{
    struct Case
    {
        size_t offset, size, written;
        bool uploads;
    };
    const Case cases[] = {
        {0, 64, 64, true}, {0, 0, 64, true}, {56, 8, 8, true}, {60, 8, 8, false}, {72, 4, 4, false}, {0, 16, 32, false},
        // Size 0 reaches from the offset to the buffer's end, as on the device itself.
        {56, 0, 8, true},
    };
    Make(true);
    GfxBufferDesc desc;
    desc.size = 64;
    GfxBuffer* buffer = client->CreateBuffer(desc);
    for (const Case& test : cases)
    {
        SCOPED_TRACE(::testing::Message() << test.offset << '+' << test.size << " written " << test.written);
        std::vector<uint8_t> source(test.written, 5);
        auto* staging = static_cast<uint8_t*>(client->BeginBufferWriteRange(buffer, test.offset, test.size));
        ASSERT_NE(staging, nullptr);
        std::memcpy(staging, source.data(), std::min(test.written, test.size == 0 ? size_t(64) - test.offset : test.size));
        LogCapture log;
        client->EndBufferWrite(buffer, test.written);
        client->SetWorldMatrix(MatrixWith(1));
        client->FinishCommands();
        EXPECT_EQ(log.Contains("Illegal offset/size in BeginBufferWrite()"), !test.uploads);
        const std::vector<std::string> calls = device.Calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front().rfind("EndBufferWrite(", 0) == 0, test.uploads);
        EXPECT_EQ(calls[calls.size() - 2], "SetWorldMatrix(1,1)");
        device.ClearLines();
    }
    client->ReleaseBuffer(buffer);
}

// A description the device keeps once is one state object of the client too,
// however its float compares: a bias that is not a number, set by a script
// each frame, must not add a record and a creation every frame.
TEST_F(ClientFixture, ARasterStateWhoseBiasIsNotANumberIsMadeOnce)
{
    Make(true);
    GfxRasterState raster;
    raster.cullMode = 1;
    raster.slopeScaledDepthBias = std::numeric_limits<float>::quiet_NaN();
    const DeviceRasterState* first = client->CreateRasterState(raster);
    for (int32_t frame = 0; frame < 3; ++frame)
    {
        EXPECT_EQ(client->CreateRasterState(raster), first) << frame;
    }
    client->FinishCommands();
    EXPECT_EQ(device.Calls(), (std::vector<std::string>{"CreateRasterState(1,0)", "FinishCommands()"}));
}

// A staged write larger than its whole buffer can never fit: a size a script
// got wrong must be refused at once, not allocated, as the device refuses it.
TEST_F(ClientFixture, AStagedWriteLargerThanItsBufferIsRefusedAtItsBegin)
{
    Make(true);
    GfxBufferDesc desc;
    desc.size = 64;
    GfxBuffer* buffer = client->CreateBuffer(desc);
    ASSERT_NE(buffer, nullptr);
    const size_t sizes[] = {65, size_t(1) << 42, ~size_t(0)};
    for (const size_t size : sizes)
    {
        LogCapture log;
        EXPECT_EQ(client->BeginBufferWriteRange(buffer, 0, size), nullptr) << size;
        EXPECT_TRUE(log.Contains("Illegal offset/size in BeginBufferWrite()")) << size;
        client->EndBufferWrite(buffer, 0);
    }
    client->SetWorldMatrix(MatrixWith(1));
    client->FinishCommands();
    EXPECT_EQ(device.Calls(), (std::vector<std::string>{"SetWorldMatrix(1,1)", "FinishCommands()"}));
    client->ReleaseBuffer(buffer);
}
}  // namespace

namespace
{
// Logs the counts it is given and never reads the arrays: a negative count has none.
class CountLogDevice : public RecordingGfxDevice
{
public:
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Calls;
    }
    void ClearTargets(uint32_t, const ColorRGBA*, int32_t count, uint32_t, float, int32_t) override { Note("ClearTargets", count, 0); }
    void SetTextures(int32_t stage, int32_t count, const GfxTextureBinding*) override { Note("SetTextures", stage, count); }
    void SetSamplers(int32_t stage, int32_t count, const GfxSamplerBinding*) override { Note("SetSamplers", stage, count); }
    void DrawBuffers(GfxBuffer*, int32_t, const VertexStreamSource*, const uint32_t*, int32_t streamCount, const DrawBuffersRange*,
                     int32_t rangeCount, VertexDeclaration*) override
    {
        Note("DrawBuffers", streamCount, rangeCount);
    }
    void DrawBuffersIndirect(GfxBuffer*, int32_t, const VertexStreamSource*, const uint32_t*, int32_t streamCount, GfxBufferID, uint32_t,
                             VertexDeclaration*) override
    {
        Note("DrawBuffersIndirect", streamCount, 0);
    }

private:
    void Note(const char* name, int32_t a, int32_t b)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Calls.push_back(std::string(name) + "(" + std::to_string(a) + "," + std::to_string(b) + ")");
    }
    std::mutex m_Mutex;
    std::vector<std::string> m_Calls;
};
} // namespace

// A negative count carries no elements: the render thread gets the call as the
// direct device would, instead of the client copying a wrapped size.
TEST(GfxDeviceClientCounts, NegativeCountsReachTheDeviceWithoutElementsInEachMode)
{
    TestWatchdog watchdog;
    const std::vector<std::string> expected = {"ClearTargets(-1,0)", "SetTextures(2,-3)",        "SetSamplers(1,-1)",
                                               "DrawBuffers(-1,-2)", "DrawBuffersIndirect(-4,0)", "SetTextures(0,0)"};
    for (bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "single-threaded");
        CountLogDevice device;
        std::unique_ptr<GfxDeviceClient> client = StartRecordingClient(device, threaded);
        client->ClearTargets(kGfxClearAll, nullptr, -1, ~0u, 1.0f, 0);
        client->SetTextures(2, -3, nullptr);
        client->SetSamplers(1, -1, nullptr);
        client->DrawBuffers(nullptr, 0, nullptr, nullptr, -1, nullptr, -2, nullptr);
        client->DrawBuffersIndirect(nullptr, 0, nullptr, nullptr, -4, 5, 0, nullptr);
        // The stream is still in step after them.
        client->SetTextures(0, 0, nullptr);
        client->FinishCommands();
        EXPECT_EQ(device.Calls(), expected);
        client.reset();
    }
}

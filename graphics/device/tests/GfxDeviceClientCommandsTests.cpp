// The device client's readback, buffer, compute, procedural, stereo,
// immediate-mode, statistics, naming, plug-in and capture commands reach the
// real device as called, whether forwarded or replayed by the render thread;
// the calls that change nothing record nothing.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/threads/ThreadedStreamBuffer.h"
#include "graphics/device/GfxCommandData.h"
#include "graphics/device/GfxThreadedAsyncReadback.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/CommandLogDevice.h"
#include "graphics/device/tests/RecordingClient.h"

namespace
{
struct CommandClient
{
    explicit CommandClient(bool threaded) : client(StartRecordingClient(device, threaded)) {}
    ~CommandClient() { client.reset(); }
    std::vector<std::string> Replayed() { return TakeReplayedCalls(*client, device); }

    CommandLogDevice device;
    std::unique_ptr<GfxDeviceClient> client;
};

std::vector<uint8_t> Bytes(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 31 + seed);
    return bytes;
}

int32_t s_PluginEventSum = 0;
void PluginEventWithData(int32_t eventId, void* data) { s_PluginEventSum += eventId * *static_cast<int32_t*>(data); }
void PluginEvent(int32_t eventId) { s_PluginEventSum += eventId; }

// One call of every command; data the client copies is overwritten right after
// the call, and what a read returned travels on in a later command.
void PlayCommandScript(GfxDevice& device)
{
    GfxAsyncReadbackData* readback = device.CreateAsyncReadbackData();
    GfxAsyncReadbackRequest request;
    request.id = 7;
    request.kind = kAsyncReadbackTexture2D;
    request.x = 3;
    request.width = 64;
    request.mip = 2;
    device.RequestAsyncReadback(readback, request);
    device.UpdateAsyncReadback(readback, true);
    device.DeleteAsyncReadbackData(readback);

    std::vector<uint8_t> bytes = Bytes(5000, 1);
    device.UpdateBufferById(21, bytes.data(), 16, bytes.size());
    bytes.assign(bytes.size(), 0);
    uint8_t read[8] = {};
    device.GetBufferDataById(22, read, sizeof(read), 0x45);
    device.SetBufferCounterValue(22, read[7]);
    device.CopyBufferCounterValue(22, 23, 12);
    // The command owns this data: it stays valid until the render thread has run it.
    static const std::vector<uint8_t> jobData = Bytes(40, 2);
    device.UpdateBufferFromJob(JobFence{}, jobData.data(), 24, 8, jobData.size());
    device.CopyBuffer(24, 25);

    device.SetRandomWriteTargetTexture(1, 30);
    device.SetRandomWriteTargetBuffer(2, 31);
    device.ClearRandomWriteTargets();

    std::vector<uint8_t> code = Bytes(300, 3);
    const ComputeProgramData named{code.data(), code.size(), "Blur"};
    GfxComputeProgram blur = device.CreateComputeProgram(named);
    code.assign(code.size(), 0);
    const std::vector<uint8_t> otherCode = Bytes(17, 4);
    GfxComputeProgram unnamed = device.CreateComputeProgram({otherCode.data(), otherCode.size(), nullptr});
    device.SetComputeProgram(blur);
    const ComputeTextureBinding textures[] = {{40, 0, -1}, {41, 1, 3}};
    const ComputeBufferBinding buffers[] = {{42, 0}};
    const ComputeBufferBinding writes[] = {{43, 5}, {44, 6}};
    device.SetComputeResources({textures, 2, buffers, 1, writes, 2});
    std::vector<uint8_t> constants = Bytes(96, 5);
    ConstantBufferHandle* handles[] = {reinterpret_cast<ConstantBufferHandle*>(0x50), reinterpret_cast<ConstantBufferHandle*>(0x60)};
    const uint32_t sizes[] = {32, 16};
    const uint32_t offsets[] = {64, 0};
    const int32_t bindPoints[] = {0, -2};
    device.SetComputeConstantBuffers(2, handles, sizes, offsets, bindPoints, constants.data());
    constants.assign(constants.size(), 0);
    device.DispatchComputeProgram(blur, 8, 4, 1);
    device.DispatchComputeProgramIndirect(unnamed, 45, 16);
    device.DestroyComputeProgram(blur);
    device.DestroyComputeProgram(unnamed);

    device.DrawNullGeometry(3, 6, 2);
    device.DrawNullGeometryIndirect(4, 46, 32);
    device.DrawIndexedNullGeometry(3, 47, 36, 1, 5);
    device.DrawIndexedNullGeometryIndirect(2, 48, 49, 20);
    device.SetSinglePassStereo(2);
    device.DrawNullGeometry(3, 3, 1);
    device.SetLateLatchMatrices(1, 2, 3);
    device.SetInstanceMultiplier(4);

    device.ImmediateBegin(5);
    device.ImmediateNormal(0, 0, 1);
    device.ImmediateColor(1, 0.5f, 0.25f, 1);
    device.ImmediateTexCoordAll(0.5f, 0.5f, 0);
    device.ImmediateTexCoord(2, 1, 2, 3);
    device.ImmediateVertex(-1, 2, 0.5f);
    device.ImmediateEnd();

    device.BeginFrameStats();
    device.SetGlobalDepthBias(1.5f, -2);
    device.BeginProfileEvent(reinterpret_cast<ProfilerMarker*>(0x70));
    device.EndProfileEvent(reinterpret_cast<ProfilerMarker*>(0x70));
    device.EndFrameStats();
    device.FinishFrameStats();
    device.SetRenderSurfaceName(reinterpret_cast<RenderSurfaceBase*>(0x80), "Shadow map");
    device.SetBufferName(reinterpret_cast<GfxBuffer*>(0x90), "Particles");
    device.SetProgramName(reinterpret_cast<GpuProgram*>(0xA0), "");

    static int32_t pluginData = 3;
    device.IssuePluginEventAndData(&PluginEventWithData, 11, &pluginData);
    device.IssuePluginEvent(&PluginEvent, 12);
    device.BeginGpuCapture(2, "frame.trace");
    device.EndGpuCapture();
    device.SetGpuCaptureOptions(2, "next");
}

TEST(GfxDeviceClientCommands, EveryCommandReachesTheDeviceAsCalledInEachMode)
{
    CommandLogDevice reference;
    s_PluginEventSum = 0;
    PlayCommandScript(reference);
    const std::vector<std::string> expected = reference.Calls();
    EXPECT_EQ(s_PluginEventSum, 11 * 3 + 12);
    for (bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "forwarding");
        CommandClient harness(threaded);
        s_PluginEventSum = 0;
        PlayCommandScript(*harness.client);
        EXPECT_EQ(harness.Replayed(), expected);
        EXPECT_EQ(s_PluginEventSum, 11 * 3 + 12);
    }
}

struct QuietCase
{
    const char* name;
    std::function<void(GfxDeviceClient&)> call;
    std::vector<std::string> expected;
};

TEST(GfxDeviceClientCommands, CallsThatChangeNothingRecordNothing)
{
    const QuietCase cases[] = {
        {"update of a readback without a pending request",
         [](GfxDeviceClient& c) {
             GfxAsyncReadbackData* data = c.CreateAsyncReadbackData();
             c.UpdateAsyncReadback(data, true);
             c.UpdateAsyncReadback(data, false);
             c.DeleteAsyncReadbackData(data);
         },
         {"CreateAsyncReadbackData()", "DeleteAsyncReadbackData(1)"}},
        {"compute constant buffers with a count of 0",
         [](GfxDeviceClient& c) { c.SetComputeConstantBuffers(0, nullptr, nullptr, nullptr, nullptr, nullptr); },
         {}},
        {"compute commands with a null program",
         [](GfxDeviceClient& c) {
             GfxComputeProgram program = nullptr;
             c.DestroyComputeProgram(program);
             EXPECT_EQ(program, nullptr);
             c.SetComputeProgram(nullptr);
             c.DispatchComputeProgram(nullptr, 1, 1, 1);
             c.DispatchComputeProgramIndirect(nullptr, 1, 0);
         },
         {}},
        {"the current stereo mode",
         [](GfxDeviceClient& c) {
             c.SetSinglePassStereo(0);
             c.SetSinglePassStereo(2);
             c.SetSinglePassStereo(2);
         },
         {"SetSinglePassStereo(2)"}},
        {"the multiplier the stereo mode implies",
         [](GfxDeviceClient& c) {
             c.SetInstanceMultiplier(1);
             c.SetSinglePassStereo(2);
             c.SetInstanceMultiplier(2);
             c.SetInstanceMultiplier(1);
             c.SetInstanceMultiplier(1);
         },
         {"SetSinglePassStereo(2)", "SetInstanceMultiplier(1)"}},
    };
    for (const QuietCase& test : cases)
    {
        SCOPED_TRACE(test.name);
        CommandClient harness(true);
        test.call(*harness.client);
        EXPECT_EQ(harness.Replayed(), test.expected);
    }
}

// A request is pending until the render thread reports the status of the
// newest request; a waiting update returns with that status.
TEST(GfxDeviceClientCommands, ReadbackStatusFollowsTheNewestRequest)
{
    CommandClient harness(true);
    GfxDeviceClient& client = *harness.client;
    GfxAsyncReadbackData* data = client.CreateAsyncReadbackData();
    EXPECT_EQ(data->status, GfxAsyncReadbackData::kIdle);
    client.RequestAsyncReadback(data, {});
    EXPECT_EQ(data->status, GfxAsyncReadbackData::kPending);

    harness.device.updateStatus = GfxAsyncReadbackData::kPending;
    client.UpdateAsyncReadback(data, true);
    client.UpdateAsyncReadback(data, true);
    EXPECT_EQ(data->status, GfxAsyncReadbackData::kPending);
    harness.device.updateStatus = GfxAsyncReadbackData::kDone;
    client.UpdateAsyncReadback(data, true);
    EXPECT_EQ(data->status, GfxAsyncReadbackData::kDone);
    // Done: nothing more to ask the render thread.
    client.UpdateAsyncReadback(data, true);
    client.DeleteAsyncReadbackData(data);
    EXPECT_EQ(harness.Replayed(), (std::vector<std::string>{"CreateAsyncReadbackData()", "RequestAsyncReadback(0,0,0,0,0)", "UpdateAsyncReadback(1)",
                                                            "UpdateAsyncReadback(1)", "UpdateAsyncReadback(1)", "DeleteAsyncReadbackData(1)"}));
}

TEST(GfxDeviceClientCommands, LateStatusOfAnOlderRequestIsIgnored)
{
    GfxAsyncReadbackData real;
    ThreadedAsyncReadbackData data;
    data.real = &real;
    data.requestCounter = 2;
    data.status = GfxAsyncReadbackData::kPending;
    real.status = GfxAsyncReadbackData::kDone;
    data.Complete(1);
    data.TakeCompletedStatus();
    EXPECT_EQ(data.status, GfxAsyncReadbackData::kPending);
    data.Complete(2);
    data.TakeCompletedStatus();
    EXPECT_EQ(data.status, GfxAsyncReadbackData::kDone);
}

TEST(GfxDeviceClientCommands, NullBufferPointerQueryDoesNotTakeTheDevice)
{
    CommandClient harness(true);
    EXPECT_EQ(harness.client->GetNativeBufferPointer(nullptr), nullptr);
    EXPECT_TRUE(harness.device.Calls().empty());
    auto* buffer = reinterpret_cast<GfxBuffer*>(0x1234);
    EXPECT_EQ(harness.client->GetNativeBufferPointer(buffer), buffer);
    EXPECT_EQ(harness.device.Calls(),
              (std::vector<std::string>{"ReleaseThreadOwnership()", "AcquireThreadOwnership()", "GetNativeBufferPointer()", "ReleaseThreadOwnership()",
                                        "AcquireThreadOwnership()"}));
}

// Capture to the developer tools carries no path, whatever the caller passed;
// any other kind carries its path and runs as a trace-document capture.
TEST(GfxDeviceClientCommands, CapturePathTravelsForEveryKindButTheDeveloperTools)
{
    CommandClient harness(true);
    harness.client->BeginGpuCapture(1, "ignored");
    harness.client->SetGpuCaptureOptions(2, "0123456789");
    harness.client->SetGpuCaptureOptions(5, "other.trace");
    harness.client->EndGpuCapture();
    EXPECT_EQ(harness.Replayed(), (std::vector<std::string>{"BeginGpuCapture(1,(no path))", "SetGpuCaptureOptions(2,0123456789)",
                                                           "SetGpuCaptureOptions(2,other.trace)", "EndGpuCapture()"}));
}

TEST(GfxCommandData, StringsCountTheirTerminatorAndPadToFourBytes)
{
    const struct
    {
        const char* text;
        uint32_t length;
        uint32_t padded;
    } cases[] = {{"", 1, 4}, {"abc", 4, 4}, {"abcd", 5, 8}, {"0123456789", 11, 12}, {nullptr, 1, 4}};
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.text != nullptr ? test.text : "(null)");
        ThreadedStreamBuffer stream(ThreadedStreamBuffer::kModeGrowable, 0, MemLabelId::GfxDevice);
        WriteGfxString(stream, test.text);
        ASSERT_EQ(stream.GetCurrentSize(), 4 + test.padded);
        const auto* bytes = static_cast<const uint8_t*>(stream.GetBufferStart());
        uint32_t length = 0;
        std::memcpy(&length, bytes, 4);
        EXPECT_EQ(length, test.length);
        EXPECT_EQ(bytes[4 + length - 1], 0);
        ThreadedStreamBuffer reader(stream.GetBufferStart(), stream.GetCurrentSize());
        EXPECT_STREQ(ReadGfxString(reader), test.text != nullptr ? test.text : "");
    }
}

TEST(GfxDeviceClientCommands, RandomWriteTargetsNeedTheCapabilityAndABoundTarget)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    const uint64_t savedCaps = caps.shaderCaps;
    CommandClient harness(true);
    GfxDeviceClient& client = *harness.client;
    for (bool capable : {false, true})
    {
        SCOPED_TRACE(capable ? "capable" : "without the capability");
        caps.shaderCaps = capable ? savedCaps | (1ull << 15) : savedCaps & ~(1ull << 15);
        EXPECT_FALSE(client.HasRandomWriteTargets());
        client.SetRandomWriteTargetTexture(0, 5);
        EXPECT_EQ(client.HasRandomWriteTargets(), capable);
        client.ClearRandomWriteTargets();
        EXPECT_FALSE(client.HasRandomWriteTargets());
        client.SetRandomWriteTargetBuffer(1, 6);
        EXPECT_EQ(client.HasRandomWriteTargets(), capable);
        client.ClearRandomWriteTargets();
    }
    caps.shaderCaps = savedCaps;
}
}  // namespace

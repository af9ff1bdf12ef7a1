// The device client's readback, buffer, compute, procedural, stereo, hint,
// immediate-mode, statistics, naming, plug-in and capture commands reach the
// real device as called, whether forwarded or replayed by the render thread;
// the calls that change nothing record nothing.

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/threads/ThreadedStreamBuffer.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxCommandData.h"
#include "graphics/device/GfxComputeConstantBufferCells.h"
#include "graphics/device/GfxThreadedAsyncReadback.h"
#include "graphics/device/GfxViewData.h"
#include "graphics/device/ThreadedDisplayList.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/ClientForMode.h"
#include "graphics/device/tests/CommandLogDevice.h"
#include "graphics/device/tests/RecordingClient.h"
#include "graphics/device/tests/StubGfxDevice.h"

namespace
{
// The device is declared before the client because the client is built on a reference to it, and
// members are built in declaration order. Destruction runs the other way, and the explicit reset
// also makes sure the client goes while the device still exists. Replayed() takes the calls out of
// the device's log, so successive checks on one harness see just what arrived since the last one;
// reading device.Calls() directly leaves the log as it is.
struct CommandClient
{
    explicit CommandClient(bool threaded) : client(StartRecordingClient(device, threaded)) {}
    ~CommandClient() { client.reset(); }
    std::vector<std::string> Replayed() { return TakeReplayedCalls(*client, device); }

    CommandLogDevice device;
    std::unique_ptr<GfxDeviceClient> client;
};

// The pattern makes lost, shifted or reordered bytes show. The step of 31 is odd, so 256
// consecutive bytes all differ before the pattern repeats; with seed 1 it runs 1, 32, 63, and byte
// 9 is 280, stored as 24. The seed keeps blocks used side by side apart.
std::vector<uint8_t> Bytes(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 31 + seed);
    return bytes;
}

// Sums what the plug-in callbacks saw, as the call log alone would not show which data they read.
// It is shared by all runs, so a test resets it before playing the script and reads it after the
// recorded calls have run.
int32_t s_PluginEventSum = 0;
void PluginEventWithData(int32_t eventId, void* data) { s_PluginEventSum += eventId * *static_cast<int32_t*>(data); }
void PluginEvent(int32_t eventId) { s_PluginEventSum += eventId; }

// One call of every command; data the client copies is overwritten right after
// the call, and what a read returned travels on in a later command.
void PlayCommandScript(GfxDevice& device)
{
    // The request has to come before the update, as an update with nothing pending is dropped by
    // the client. The waiting update then settles the status before the readback object is
    // deleted.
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
    // This read has to be answered before the call returns: its last byte becomes the counter
    // value of the next command. If the client came back before the bytes were filled in, the
    // logged counter value would differ from the reference run.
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
    // One program has a name and the other has a null name, so both forms travel. The code of the
    // first is zeroed right after creation, which shows up in the log if the client kept the
    // pointer instead of copying.
    const ComputeProgramData named{code.data(), code.size(), "Blur"};
    GfxComputeProgram blur = device.CreateComputeProgram(named);
    code.assign(code.size(), 0);
    const std::vector<uint8_t> otherCode = Bytes(17, 4);
    GfxComputeProgram unnamed = device.CreateComputeProgram({otherCode.data(), otherCode.size(), nullptr});
    device.SetComputeProgram(blur);
    const ComputeTextureBinding textures[] = {{40, 0, -1}, {41, 1, 3}};
    const ComputeBufferBinding buffers[] = {{42, 0}};
    // Entries with the texture flag in their last field leave the first field 0 and put their id
    // in the second; the others do the reverse. They alternate so that a client sorting them by
    // kind, or mixing up the two id fields, would log a different list.
    const ComputeRandomWriteBinding writes[] = {{43, 0, 0, 5}, {0, 46, 1, 2 | kComputeRandomWriteTextureSlot}, {44, 0, 0, 6},
                                                {0, 47, 3, 4 | kComputeRandomWriteTextureSlot}};
    device.SetComputeResources({textures, 2, buffers, 1, writes, 4});
    // The length of the constants is not passed and follows from the furthest range: offset 64
    // plus size 32 ends at 96, while the second range ends at 16. Adding up the sizes would give
    // 48 and cut off the first buffer's data. The handles are made-up values that must arrive
    // unchanged, so nothing on the way may dereference them.
    std::vector<uint8_t> constants = Bytes(96, 5);
    ConstantBufferHandle* handles[] = {reinterpret_cast<ConstantBufferHandle*>(0x50), reinterpret_cast<ConstantBufferHandle*>(0x60)};
    const uint32_t sizes[] = {32, 16};
    const uint32_t offsets[] = {64, 0};
    const int32_t bindPoints[] = {0, -2};
    device.SetComputeConstantBuffers(2, handles, sizes, offsets, bindPoints, constants.data());
    constants.assign(constants.size(), 0);
    // The answer comes back from the render thread.
    void* const infoArguments[] = {reinterpret_cast<void*>(0x11), reinterpret_cast<void*>(0x22), reinterpret_cast<void*>(0x33)};
    // The two calls expect different answers and pass the pointers in opposite order, so neither a
    // fixed reply nor swapped arguments would go unnoticed.
    EXPECT_TRUE(device.FillComputeProgramInfo(blur, infoArguments[0], infoArguments[1], infoArguments[2], true));
    EXPECT_FALSE(device.FillComputeProgramInfo(unnamed, infoArguments[2], infoArguments[1], infoArguments[0], false));
    // A size of 0 is a valid request and still yields a buffer. The last two are destroyed first,
    // through a pointer into the middle of the array, so the order of destruction differs from
    // that of creation.
    const uint32_t bufferSizes[] = {64, 0, 256};
    ConstantBufferHandle* constantBuffers[3] = {};
    device.CreateComputeConstantBuffers(3, bufferSizes, constantBuffers);
    device.DestroyComputeConstantBuffers(2, constantBuffers + 1);
    device.DestroyComputeConstantBuffers(1, constantBuffers);
    device.DispatchComputeProgram(blur, 8, 4, 1);
    device.DispatchComputeProgramIndirect(unnamed, 45, 16);
    // Programs are destroyed after their last dispatch. The call takes the variable by reference,
    // so it needs an lvalue, not a temporary.
    device.DestroyComputeProgram(blur);
    device.DestroyComputeProgram(unnamed);

    device.DrawNullGeometry(3, 6, 2);
    device.DrawNullGeometryIndirect(4, 46, 32);
    device.DrawIndexedNullGeometry(3, 47, 36, 1, 5);
    device.DrawIndexedNullGeometryIndirect(2, 48, 49, 20);
    device.SetSinglePassStereo(2);
    device.DrawNullGeometry(3, 3, 1);
    device.SetLateLatchMatrices(1, 2, 3);
    // The client drops a stereo mode or multiplier equal to the current one, and stereo mode 2
    // already implies a multiplier of 2. The script therefore uses a value that changes something,
    // 4, so that the call reaches the device in every mode.
    device.SetInstanceMultiplier(4);
    device.SetPassHint(5);
    device.SetEyePassFlag(1);
    device.SetSecondaryHint(-3);
    device.SetTertiaryHint(9);
    device.SetValuePair(7, -8);
    Matrix4x4f matrices[2];
    matrices[0].SetIdentity();
    matrices[1].SetTranslate(Vector3f(1, 2, 3));
    device.SetMatrixPair(matrices);
    matrices[1].SetIdentity();
    std::vector<GfxViewDataItem> items(3);
    // A different vector is set in each item: 1 in vector 0 of item 0, 2 in vector 1 of item 1, 3
    // in vector 2 of item 2. Items out of order or vectors at the wrong stride then change the
    // logged data. Items, indices and the second matrix are overwritten after their calls to prove
    // they were copied.
    for (size_t i = 0; i < items.size(); ++i)
        items[i].vectors[i][1] = float(i + 1);
    std::vector<uint32_t> indices = {4, 0, 2, 1, 3};
    GfxViewDataArrays viewData{items.data(), items.size(), indices.data(), indices.size(), {10, 20, 30}};
    device.SetViewDataArrays(2, viewData);
    items.assign(items.size(), GfxViewDataItem{});
    indices.assign(indices.size(), 0);
    device.SetViewDataArrays(0, {});
    device.SetEyePassFlag(0);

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
    device.SetBufferName(reinterpret_cast<GfxBuffer*>(0x90), "Particles");
    device.SetProgramName(reinterpret_cast<GpuProgram*>(0xA0), "");

    // With a size of 0 the pointer itself is passed on and read when the event runs, possibly on
    // the render thread after this function has returned. Hence the static variable; a local would
    // be gone by then.
    static int32_t pluginData = 3;
    device.IssuePluginEventAndData(&PluginEventWithData, 11, &pluginData, 0);
    // Data with a size is the caller's to change once the call returns.
    int32_t copiedData = 5;
    // Adds 13 * 5 = 65 to the sum if the client copied the value at the call. Read late, after the
    // reset to 0 below, it would add nothing and the total of 33 + 65 + 12 = 110 would be missed.
    device.IssuePluginEventAndData(&PluginEventWithData, 13, &copiedData, sizeof(copiedData));
    copiedData = 0;
    device.IssuePluginEvent(&PluginEvent, 12);
    device.BeginGpuCapture(2, "frame.trace");
    device.EndGpuCapture();
    device.SetGpuCaptureOptions(2, "next");
}

// The script is played on a bare device first, and its log becomes the expected list, so a command
// added to the script needs no expected text of its own. It must be a call the client does not
// drop as changing nothing. In the loop the log is taken before the sum is compared, so the
// plug-in events have run by then.
TEST(GfxDeviceClientCommands, EveryCommandReachesTheDeviceAsCalledInEachMode)
{
    CommandLogDevice reference;
    s_PluginEventSum = 0;
    PlayCommandScript(reference);
    const std::vector<std::string> expected = reference.Calls();
    EXPECT_EQ(s_PluginEventSum, 11 * 3 + 13 * 5 + 12);
    for (bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "forwarding");
        CommandClient harness(threaded);
        s_PluginEventSum = 0;
        PlayCommandScript(*harness.client);
        EXPECT_EQ(harness.Replayed(), expected);
        EXPECT_EQ(s_PluginEventSum, 11 * 3 + 13 * 5 + 12);
    }
}

// A call together with the complete device log it may leave. An empty list means that nothing at
// all may reach the device.
struct QuietCase
{
    const char* name;
    std::function<void(GfxDeviceClient&)> call;
    std::vector<std::string> expected;
};

// The stream carries data sizes and range offsets in 32 bits: a call past them
// is refused with an error instead of reaching the render thread cut short.
TEST(GfxDeviceClientCommands, DataOfFourGibibytesOrMoreIsRefusedNotSentShort)
{
    // Cut to 32 bits this size becomes 16, so a client that narrowed it would send a small update
    // that looks valid rather than fail visibly. The shift needs a size_t of 64 bits.
    constexpr size_t kHuge = (size_t(1) << 32) + 16;
    // Readable zeros that take no memory until a copy would touch them.
    void* mapping = mmap(nullptr, kHuge, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    CommandClient harness(true);
    GfxDeviceClient& client = *harness.client;
    GfxBufferDesc desc;
    desc.size = kHuge;
    // The buffer has to be as large as the data, because the case that updates the whole buffer
    // passes no size and the client takes it from the buffer.
    GfxBuffer* hugeBuffer = client.CreateBuffer(desc);
    ASSERT_NE(hugeBuffer, nullptr);
    struct Case
    {
        const char* name;
        std::function<void()> call;
    } const cases[] = {
        {"a buffer range at 4 GiB",
         [&] {
             // Here just the offset is out of range: the size is 16, but an offset of 4 GiB cut to
             // 32 bits would write those bytes at 0.
             const BufferRange range{size_t(1) << 32, 16, mapping};
             client.UpdateBufferRanges(hugeBuffer, &range, 1, range.offset, range.offset + range.size);
         }},
        {"a buffer range of 4 GiB",
         [&] {
             // The reverse of the case before: the offset is 0 and the size alone does not fit.
             const BufferRange range{0, kHuge, mapping};
             client.UpdateBufferRanges(hugeBuffer, &range, 1, 0, kHuge);
         }},
        {"a whole 4 GiB buffer", [&] { client.UpdateBuffer(hugeBuffer, mapping, 0); }},
        {"a buffer update by id", [&] { client.UpdateBufferById(21, mapping, 0, kHuge); }},
        {"a texture upload", [&] { client.UploadTexture2D(13, 2, mapping, kHuge, 32768, 32768, 8, 1, 0); }},
        {"plug-in event data", [&] { client.IssuePluginEventAndData(&PluginEventWithData, 11, mapping, kHuge); }},
        {"compute constants reaching past 4 GiB",
         [&] {
             ConstantBufferHandle* const buffers[] = {reinterpret_cast<ConstantBufferHandle*>(0x2001)};
             const uint32_t sizes[] = {32};
             // Offset and size each fit in 32 bits, but their end does not: 0xFFFFFFF0 + 32 is
             // 0x100000010, which wraps to 16. The end has to be computed in 64 bits before it is
             // compared.
             const uint32_t offsets[] = {0xFFFFFFF0u};
             const int32_t bindPoints[] = {0};
             client.SetComputeConstantBuffers(1, buffers, sizes, offsets, bindPoints, mapping);
         }},
        {"a compute program of 4 GiB",
         [&] {
             ComputeProgramData program;
             program.blob = mapping;
             program.size = kHuge;
             // This call has a result, so besides logging the error it must tell the caller with a
             // null program. The other cases return nothing and have just the log.
             EXPECT_EQ(client.CreateComputeProgram(program), nullptr) << "the program is not made";
         }},
    };
    for (const Case& c : cases)
    {
        // A capture per case keeps the error of one from satisfying the check of the next.
        // Likewise Replayed() empties the device log each time, so a command that slipped through
        // is blamed on the case that sent it.
        LogCapture log;
        c.call();
        EXPECT_TRUE(log.Contains("cannot be sent to the render thread")) << c.name;
        EXPECT_TRUE(harness.Replayed().empty()) << c.name;
    }
    // The stream is still whole: the next command arrives as called.
    const std::vector<uint8_t> bytes = Bytes(64, 5);
    // A refusal has to happen before anything is written to the stream. A header left behind
    // without its data would be read as the start of this small update, and it would not arrive as
    // one call.
    client.UpdateBufferById(22, bytes.data(), 8, bytes.size());
    EXPECT_EQ(harness.Replayed().size(), 1u);
    client.ReleaseBuffer(hugeBuffer);
    munmap(mapping, kHuge);
}

// Without a render thread nothing would answer a call that needs its answer
// now: inside a display list such calls reach the device at once.
TEST(GfxDeviceClientCommands, AnsweredCallsInADisplayListWithoutARenderThreadRunAtOnce)
{
    // Each case sets up what it needs before the list and returns the call made inside it.
    const struct
    {
        // Serves as the trace text and as the start of the expected log entry, so it must match
        // the device's method name exactly.
        const char* call;
        // Works in two steps: the outer function runs before the list is opened and returns the
        // call to make inside it. The setup calls are thus logged before the count is taken and
        // are not mistaken for the answered call.
        std::function<std::function<void()>(GfxDeviceClient&)> prepare;
    } cases[] = {
        {"GetBufferDataById",
         [](GfxDeviceClient& c) {
             return [&c] {
                 uint8_t read[4] = {};
                 c.GetBufferDataById(22, read, sizeof(read), 0x45);
                 // Checking the bytes, not just the log, shows that the answer was there when the
                 // call returned.
                 EXPECT_EQ(read[3], 0x45);
             };
         }},
        {"FillComputeProgramInfo",
         [](GfxDeviceClient& c) {
             static const uint8_t code[8] = {};
             GfxComputeProgram program = c.CreateComputeProgram({code, sizeof(code), "Blur"});
             return [&c, program] {
                 EXPECT_TRUE(c.FillComputeProgramInfo(program, nullptr, nullptr, nullptr, true));
                 // The destroy call changes its argument, and a value captured by a lambda that is
                 // not mutable is const, so a local copy is handed over instead.
                 GfxComputeProgram destroyed = program;
                 c.DestroyComputeProgram(destroyed);
             };
         }},
        {"UpdateAsyncReadback",
         [](GfxDeviceClient& c) {
             GfxAsyncReadbackData* data = c.CreateAsyncReadbackData();
             // Makes the readback pending first; an update of an idle one would reach no device
             // and leave nothing to check.
             c.RequestAsyncReadback(data, GfxAsyncReadbackRequest{});
             return [&c, data] {
                 c.UpdateAsyncReadback(data, true);
                 EXPECT_EQ(data->status, GfxAsyncReadbackData::kDone);
                 c.DeleteAsyncReadbackData(data);
             };
         }},
        {"FinishFrameStats", [](GfxDeviceClient& c) { return [&c] { c.FinishFrameStats(); }; }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.call);
        CommandClient harness(false);
        GfxDeviceClient& client = *harness.client;
        const std::function<void()> call = c.prepare(client);
        client.BeginDisplayListRecording();
        // Marks the end of the log before the call, so the entry at this index is the first one
        // the call caused. It is checked while the list is still open, when a call that was merely
        // recorded would not have appeared yet.
        const size_t before = harness.device.Calls().size();
        call();
        const std::vector<std::string> calls = harness.device.Calls();
        // Has to be an ASSERT: with no new entry, the index used next would be past the end of the
        // log.
        ASSERT_GT(calls.size(), before);
        // Searching backwards from position 0 can match just at the start, so a result of 0 means
        // "begins with". The added parenthesis stops a longer method name with the same beginning
        // from matching.
        EXPECT_EQ(calls[before].rfind(std::string(c.call) + "(", 0), 0u) << calls[before];
        ThreadedDisplayList* list = nullptr;
        // A result of true comes with a list that the caller has to release. Lists that cannot be
        // run again give none; a list holding a readback, for instance, leaves the pointer null.
        if (client.EndDisplayListRecording(&list, nullptr))
            list->Release();
    }
}

TEST(GfxDeviceClientCommands, CallsThatChangeNothingRecordNothing)
{
    const QuietCase cases[] = {
        {"update of a readback without a pending request",
         [](GfxDeviceClient& c) {
             // The readback was created but nothing was requested, so there is no status to fetch,
             // with or without waiting. Creation and deletion are still logged, which shows that
             // the updates between them were dropped and not the whole sequence.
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
        {"program information for a null program",
         [](GfxDeviceClient& c) { EXPECT_FALSE(c.FillComputeProgramInfo(nullptr, nullptr, nullptr, nullptr, true)); },
         {}},
        {"creating and destroying constant buffers with a count of 0",
         [](GfxDeviceClient& c) {
             // A made-up handle stands in the output array to show that a count of 0 leaves the
             // caller's memory untouched, both when creating and when destroying.
             ConstantBufferHandle* buffers[1] = {reinterpret_cast<ConstantBufferHandle*>(0x40)};
             c.CreateComputeConstantBuffers(0, nullptr, buffers);
             c.DestroyComputeConstantBuffers(0, buffers);
             EXPECT_EQ(buffers[0], reinterpret_cast<ConstantBufferHandle*>(0x40));
         },
         {}},
        {"view data with a count of 0 carries no arrays",
         [](GfxDeviceClient& c) {
             // The arrays and the three values are filled in on purpose. With a count of 0 the
             // device must see zero items, zero indices, the checksum of no bytes and 0, 0, 0
             // instead of 1, 2, 3.
             const GfxViewDataItem item{};
             const uint32_t index = 1;
             c.SetViewDataArrays(0, {&item, 1, &index, 1, {1, 2, 3}});
         },
         {"SetViewDataArrays(0,0," + std::to_string(CommandLogDevice::Checksum(nullptr, 0)) + ",0,0," +
          std::to_string(CommandLogDevice::Checksum(nullptr, 0)) + ",0,0,0)"}},
        {"the current stereo mode",
         [](GfxDeviceClient& c) {
             // A new client starts in mode 0, so the first call changes nothing; the second is a
             // change and is sent; the third repeats it and is dropped.
             c.SetSinglePassStereo(0);
             c.SetSinglePassStereo(2);
             c.SetSinglePassStereo(2);
         },
         {"SetSinglePassStereo(2)"}},
        {"the multiplier the stereo mode implies",
         [](GfxDeviceClient& c) {
             // The multiplier starts at 1, so the first call is dropped. Stereo mode 2 raises it
             // to 2 without a separate command, which makes the following 2 a repeat. The next 1
             // is a real change and is sent, and the last 1 repeats it. Dropping calls correctly
             // thus depends on the stereo call updating the remembered multiplier.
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
        // Every case gets a new client, as the remembered stereo mode and multiplier would
        // otherwise carry over and change which calls count as repeats.
        CommandClient harness(true);
        test.call(*harness.client);
        EXPECT_EQ(harness.Replayed(), test.expected);
    }
}

// Compute constant buffers set without data are bound with no constants
// written, on the render thread as on the device itself, not read from null.
TEST(GfxDeviceClientCommands, ComputeConstantBuffersWithoutDataAreBoundAsCalled)
{
    for (const bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "direct");
        CommandClient harness(threaded);
        ConstantBufferHandle* const buffers[] = {reinterpret_cast<ConstantBufferHandle*>(0x30)};
        const uint32_t sizes[] = {32};
        const uint32_t offsets[] = {0};
        const int32_t bindPoints[] = {0};
        harness.client->SetComputeConstantBuffers(1, buffers, sizes, offsets, bindPoints, nullptr);
        // The first number is the handle 0x30 in decimal and the second the size of 32. The buffer
        // is still bound although there was no data to copy.
        EXPECT_EQ(harness.Replayed(), (std::vector<std::string>{"SetComputeConstantBuffer(48,32,0,0,0)"}));
    }
}

// The caller gets its cells before anything is recorded; the real buffers
// arrive in them later (at once on the direct path, which also destroys at once).
TEST(GfxDeviceClientCommands, ConstantBufferCellsAreHandedOutAtOnceAndClearedOnDestroy)
{
    const uint32_t sizes[] = {48, 0, 128};
    const std::vector<std::string> created = {"CreateComputeConstantBuffer(48,8193)", "CreateComputeConstantBuffer(0,8194)",
                                              "CreateComputeConstantBuffer(128,8195)"};
    // Follows the order of the calls below: cells 1 and 2 go first, then cell 0. The device
    // numbers its buffers from 8193 in order of creation, so cell 1 is 8194.
    const std::vector<std::string> destroyed = {"DestroyComputeConstantBuffer(8194)", "DestroyComputeConstantBuffer(8195)",
                                                "DestroyComputeConstantBuffer(8193)"};
    for (bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "forwarding");
        CommandClient harness(threaded);
        ConstantBufferHandle* cells[3] = {};
        harness.client->CreateComputeConstantBuffers(3, sizes, cells);
        for (int32_t i = 0; i < 3; ++i)
        {
            ASSERT_NE(cells[i], nullptr);
            // The handle the caller gets is really a pointer to a cell. Its size is filled in
            // during the create call, so it may be read before the render thread has run anything.
            EXPECT_EQ(reinterpret_cast<GfxComputeConstantBufferCell*>(cells[i])->size, int32_t(sizes[i]));
        }
        // Taking the log comes before the loop that reads the real handles: it waits for the
        // creation commands, and it is these that put the device's buffers into the cells.
        EXPECT_EQ(harness.Replayed(), created);
        for (int32_t i = 0; i < 3; ++i)
            EXPECT_EQ(reinterpret_cast<GfxComputeConstantBufferCell*>(cells[i])->real, reinterpret_cast<ConstantBufferHandle*>(uintptr_t(8193 + i)));

        harness.client->DestroyComputeConstantBuffers(2, cells + 1);
        EXPECT_EQ(cells[1], nullptr);
        EXPECT_EQ(cells[2], nullptr);
        ASSERT_NE(cells[0], nullptr);
        // Without a render thread the two destructions must already be in the log, with no
        // waiting. Calls() does not empty the log, so the full list of three is still there for
        // the check after the last one.
        if (!threaded)
        {
            EXPECT_EQ(harness.device.Calls(), (std::vector<std::string>{destroyed[0], destroyed[1]}));
        }
        harness.client->DestroyComputeConstantBuffers(1, cells);
        EXPECT_EQ(cells[0], nullptr);
        EXPECT_EQ(harness.Replayed(), destroyed);
    }
}

// Each item starts at a 16-byte boundary of the stream, wherever the count
// before it left the position; the index array follows at 4 bytes.
TEST(GfxCommandData, ViewDataItemsStartAtSixteenByteBoundaries)
{
    // The count is written at a multiple of 8 and the items at a multiple of 16. With 3 leading
    // words the position is 12, so the count goes to 16 and ends at 24, and the items start at 32.
    // Two items of 48 bytes end at 128, the 8-byte index count at 136, three indices at 148 and
    // three values at 160, the expected size.
    const struct
    {
        uint32_t leadingWords;
        uint32_t itemCountOffset;
        uint32_t firstItemOffset;
        uint32_t size;
    } cases[] = {{0, 0, 16, 144}, {1, 8, 16, 144}, {2, 8, 16, 144}, {3, 16, 32, 160}};
    // Gives every item and vector its own number in its own component, for example 1 in component
    // 3 of the first vector and 12 in component 2 of the second item's second vector.
    GfxViewDataItem items[2] = {};
    for (int32_t i = 0; i < 2; ++i)
        for (int32_t v = 0; v < 3; ++v)
            items[i].vectors[v][3 - v] = float(10 * i + v + 1);
    const uint32_t indices[] = {7, 8, 9};
    const GfxViewDataArrays arrays{items, 2, indices, 3, {4, 5, 6}};
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.leadingWords);
        ThreadedStreamBuffer stream(ThreadedStreamBuffer::kModeGrowable, 0, MemLabelId::GfxDevice);
        for (uint32_t w = 0; w < test.leadingWords; ++w)
            stream.WriteValueType<uint32_t>(0xAAAAAAAA);
        WriteGfxViewDataArrays(stream, arrays);
        ASSERT_EQ(stream.GetCurrentSize(), test.size);
        const auto* bytes = static_cast<const uint8_t*>(stream.GetBufferStart());
        uint64_t itemCount = 0;
        // The fields are copied out instead of read through a cast pointer, which avoids any
        // demand on alignment or type. The last 24 bytes of the stream are the 12 of the three
        // indices and the 12 of the three values.
        std::memcpy(&itemCount, bytes + test.itemCountOffset, 8);
        EXPECT_EQ(itemCount, 2u);
        EXPECT_EQ(std::memcmp(bytes + test.firstItemOffset, items, sizeof(items)), 0);
        EXPECT_EQ(std::memcmp(bytes + test.size - 24, indices, sizeof(indices)), 0);

        ThreadedStreamBuffer reader(stream.GetBufferStart(), stream.GetCurrentSize());
        // The reader works out the padding from its own position, so it has to step over the same
        // leading words first. Starting at 0 it would look for the count and the items at other
        // offsets than the writer used.
        for (uint32_t w = 0; w < test.leadingWords; ++w)
            reader.ReadValueType<uint32_t>();
        GfxViewDataArrays read;
        std::vector<GfxViewDataItem> readItems;
        std::vector<uint32_t> readIndices;
        ReadGfxViewDataArrays(reader, read, readItems, readIndices);
        ASSERT_EQ(read.itemCount, 2u);
        ASSERT_EQ(read.indexCount, 3u);
        EXPECT_EQ(std::memcmp(read.items, items, sizeof(items)), 0);
        EXPECT_EQ(std::memcmp(read.indices, indices, sizeof(indices)), 0);
        EXPECT_EQ(read.values[2], 6u);
    }
}

// Index arrays larger than one stream item still travel whole.
TEST(GfxDeviceClientCommands, LongViewDataIndexArraysReachTheDevice)
{
    // These 5000 indices come to 20,000 bytes. The first argument of the calls below is 1 because
    // a count of 0 would drop the arrays, and the reference log comes from calling a device
    // directly with the same data.
    std::vector<uint32_t> indices(5000);
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = uint32_t(i * 7);
    const GfxViewDataArrays arrays{nullptr, 0, indices.data(), indices.size(), {1, 2, 3}};
    CommandLogDevice reference;
    reference.SetViewDataArrays(1, arrays);
    CommandClient harness(true);
    harness.client->SetViewDataArrays(1, arrays);
    EXPECT_EQ(harness.Replayed(), reference.Calls());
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

    // Sets what the device will answer. A waiting update waits for that answer, not for the
    // readback to finish, so it may return with the status still pending, and asking again sends
    // another command.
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
    // Four updates were made after the request but three are expected here: the one made once the
    // status was done is dropped.
    EXPECT_EQ(harness.Replayed(), (std::vector<std::string>{"CreateAsyncReadbackData()", "RequestAsyncReadback(0,0,0,0,0)", "UpdateAsyncReadback(1)",
                                                            "UpdateAsyncReadback(1)", "UpdateAsyncReadback(1)", "DeleteAsyncReadbackData(1)"}));
}

// A request recorded into an open display list has not run when an update
// asks the render thread: the update reports no status for it (the readback
// object may not even exist yet), and the request's own status arrives once
// the list has run.
TEST(GfxDeviceClientCommands, AnUpdateDoesNotAnswerARequestStillInAnOpenList)
{
    // The first value of each pair is whether there is a render thread, the second whether the
    // readback object is created inside the list. All four combinations run, as the object's own
    // creation may be waiting in the same list as the request.
    for (const auto& [threaded, createdInList] : {std::pair{false, false}, {false, true}, {true, false}, {true, true}})
    {
        SCOPED_TRACE(std::string(threaded ? "threaded, " : "forwarding, ") + (createdInList ? "created in the list" : "created before the list"));
        CommandClient harness(threaded);
        GfxDeviceClient& client = *harness.client;
        GfxAsyncReadbackData* data = createdInList ? nullptr : client.CreateAsyncReadbackData();
        ASSERT_TRUE(client.BeginDisplayListRecording());
        if (createdInList)
            data = client.CreateAsyncReadbackData();
        client.RequestAsyncReadback(data, {});
        client.UpdateAsyncReadback(data, true);
        EXPECT_EQ(data->status, GfxAsyncReadbackData::kPending);
        ThreadedDisplayList* list = nullptr;
        client.EndDisplayListRecording(&list, nullptr);
        EXPECT_EQ(list, nullptr) << "a list with a readback runs once";
        // With the list closed its commands have been passed on, so this update can fetch the
        // request's own status. Had the update inside the list taken a status for it, the readback
        // would no longer be pending and this one would be dropped.
        client.UpdateAsyncReadback(data, true);
        EXPECT_EQ(data->status, GfxAsyncReadbackData::kDone);
        client.DeleteAsyncReadbackData(data);
    }
}

TEST(GfxDeviceClientCommands, LateStatusOfAnOlderRequestIsIgnored)
{
    // Drives the bookkeeping by hand, with no client or thread. Two requests have been counted, so
    // a report for request 1 is out of date and leaves the status pending, even though the real
    // readback already says done. The report for request 2 matches the counter and is taken over.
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
    // A null pointer is answered without touching the device. For a real one the log shows the
    // query between two changes of ownership, one handing the device to the calling thread and one
    // handing it back; leaving out the second would keep the render thread from using it.
    CommandClient harness(true);
    EXPECT_EQ(harness.client->GetNativeBufferPointer(nullptr), nullptr);
    EXPECT_TRUE(harness.device.Calls().empty());
    auto* buffer = reinterpret_cast<GfxBuffer*>(0x1234);
    EXPECT_EQ(harness.client->GetNativeBufferPointer(buffer), buffer);
    EXPECT_EQ(harness.device.Calls(),
              (std::vector<std::string>{"ReleaseThreadOwnership()", "AcquireThreadOwnership()", "GetNativeBufferPointer()", "ReleaseThreadOwnership()",
                                        "AcquireThreadOwnership()"}));
}

// Operations the client answers or does itself: no hand-over of the device,
// nothing for the render thread, whatever the mode.
TEST(GfxDeviceClientCommands, OperationsOfTheClientsOwnNeedNoRenderThread)
{
    // The capabilities are global and the tier case changes them, so they are copied here and put
    // back at the end. The checks are EXPECTs, which carry on after a failure; an ASSERT in this
    // body would return early and leave the changed tier to later tests.
    const GraphicsCaps savedCaps = GetGraphicsCaps();
    const struct
    {
        const char* name;
        std::function<void(GfxDeviceClient&)> call;
    } cases[] = {
        {"BeginPluginEvent", [](GfxDeviceClient& client) { client.BeginPluginEvent(); }},
        {"EndPluginEvent", [](GfxDeviceClient& client) { client.EndPluginEvent(); }},
        {"SetActiveTier",
         [](GfxDeviceClient& client) {
             client.SetActiveTier(0);
             EXPECT_EQ(GetGraphicsCaps().activeTier, 0);
         }},
        {"GetBackBufferNativeHandle", [](GfxDeviceClient& client) { EXPECT_EQ(client.GetBackBufferNativeHandle(), nullptr); }},
    };
    for (const bool threaded : {false, true})
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.name << (threaded ? ", threaded" : ", forwarding"));
            // Starts from a tier other than the one the case sets; otherwise the check for 0 could
            // pass without the call doing anything.
            GetGraphicsCaps().activeTier = 2;
            CommandClient harness(threaded);
            c.call(*harness.client);
            // The log is read before Replayed() is called, so a hand-over made during the call
            // shows up by itself. The second check then covers commands that were recorded for
            // later.
            EXPECT_EQ(harness.device.Calls(), std::vector<std::string>{});
            EXPECT_EQ(harness.Replayed(), std::vector<std::string>{});
        }
    }
    GetGraphicsCaps() = savedCaps;
}

// Capture to the developer tools carries no path, whatever the caller passed;
// any other kind carries its path and runs as a trace-document capture.
TEST(GfxDeviceClientCommands, CapturePathTravelsForEveryKindButTheDeveloperTools)
{
    // Kind 1 loses its path on the way. Kind 5 keeps its path but arrives at the device as kind 2,
    // the same as a call made with 2.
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
    // The length counts the terminator and the padding rounds it up to a multiple of 4: "abc"
    // takes 4 bytes and needs none, "abcd" takes 5 and is padded to 8, ten digits take 11 and
    // become 12. A null string is written as a terminator alone, length 1 in 4 bytes. The length
    // itself adds 4 bytes in front.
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
    // The capability is bit 15 of a global mask, so the old value is saved and restored at the
    // end. One client serves both rounds of the loop and has to follow the change, so the bit must
    // be looked up at the call and not remembered from when the client was made.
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
        // The targets are cleared between the texture and buffer checks and at the end of the
        // round, so that a target left bound cannot make the next check pass.
        client.ClearRandomWriteTargets();
    }
    caps.shaderCaps = savedCaps;
}

// Writes the live buffers it made by their ids, size 0 reaching from the
// offset to the buffer's end, as the Metal device does.
class BuffersByIdDevice : public StubGfxDevice
{
public:
    void UpdateBufferById(GfxBufferID id, const void* data, size_t offset, size_t size) override
    {
        for (auto& [buffer, record] : buffers)
        {
            // Testing the offset first keeps the subtractions below from wrapping around, as the
            // offset is then smaller than the buffer. An offset at or past the end writes nothing,
            // and so does null data.
            if (record.released || record.desc.bufferID != id || data == nullptr || offset >= record.contents.size())
                continue;
            if (size == 0)
                size = record.contents.size() - offset;
            // Compares the size with the room left rather than adding it to the offset, which
            // could overflow. A size that does not fit writes nothing instead of a part. In a
            // buffer of 5000 bytes, offset 6 with size 0 becomes 4994, exactly the room left.
            if (size <= record.contents.size() - offset)
                std::memcpy(record.contents.data() + offset, data, size);
        }
    }
};

// The path an update by id takes: the client mode (0 the device itself), and
// whether it is recorded into a display list or by a job client.
struct UpdateByIdPath
{
    // With mode 0 there is no client, so inList and inJob must both be false there; recording a
    // list or asking for a job client needs mode 1 or 2.
    int32_t mode;
    bool inList;
    bool inJob;
};

// A fresh zeroed buffer of the given size, written by id through the path,
// and its bytes as the device holds them once the client has finished.
std::vector<uint8_t> ContentsAfterUpdatesById(const UpdateByIdPath& path, size_t size,
                                              const std::function<void(GfxDevice& writer, GfxBufferID id)>& update)
{
    BuffersByIdDevice device;
    std::unique_ptr<GfxDeviceClient> client = MakeClientForMode(device, path.mode);
    GfxDevice& gfx = DeviceForMode(device, client);
    GfxBufferDesc desc;
    desc.size = size;
    desc.bufferID = AllocateGfxBufferID();
    GfxBuffer* buffer = gfx.CreateBuffer(desc);
    // Null data leaves the buffer zeroed, which is what the callers assume for the bytes their
    // update does not touch.
    gfx.UpdateBuffer(buffer, nullptr, kGfxBufferUpdateImmutable);
    if (path.inList)
    {
        EXPECT_TRUE(client->BeginDisplayListRecording());
    }
    GfxDeviceClient* job = path.inJob ? static_cast<GfxDeviceClient*>(client->GetPreparedThreadedDeviceClient()) : nullptr;
    update(job != nullptr ? *job : gfx, desc.bufferID);
    // The job's stream has to be ended before the client finishes its commands; until then what
    // the job recorded is not complete and cannot be replayed.
    if (job != nullptr)
        job->EndJobStream();
    if (path.inList)
    {
        ThreadedDisplayList* list = nullptr;
        EXPECT_FALSE(client->EndDisplayListRecording(&list, nullptr));
    }
    // The order matters from here on. The first finish makes sure the update has run before the
    // contents are read, the contents are copied before the buffer is released, and the second
    // finish lets the release run before the id is given back and the device goes out of scope.
    gfx.FinishCommands();
    std::vector<uint8_t> contents = device.Find(buffer)->contents;
    gfx.ReleaseBuffer(buffer);
    gfx.FinishCommands();
    ReleaseGfxBufferID(desc.bufferID);
    return contents;
}

// The same bytes land whether the device is called, the client forwards,
// records a display list, its render thread replays or a job client records.
TEST(GfxDeviceClientCommands, AnUpdateByIdOfSizeZeroWritesToTheBuffersEndInEveryMode)
{
    constexpr size_t kSize = 5000;
    const struct
    {
        const char* name;
        UpdateByIdPath path;
        size_t offset;
    } cases[] = {
        {"the device", {0, false, false}, 6},
        {"a forwarding client", {1, false, false}, 6},
        {"a display list without a render thread", {1, true, false}, 6},
        {"the render thread, inline", {2, false, false}, kSize - 40},
        {"the render thread, streamed", {2, false, false}, 6},
        {"a display list on the render thread", {2, true, false}, 6},
        {"a job client", {2, false, true}, 6},
        {"an offset at the end", {2, false, false}, kSize},
        {"an offset past the end", {2, false, false}, kSize + 1},
    };
    const std::vector<uint8_t> bytes = Bytes(kSize, 9);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> contents = ContentsAfterUpdatesById(c.path, kSize, [&](GfxDevice& writer, GfxBufferID id) {
            writer.UpdateBufferById(id, bytes.data(), c.offset, 0);
        });
        std::vector<uint8_t> expected(kSize, 0);
        // At or past the end the buffer stays all zeros. The test also keeps the subtraction from
        // wrapping around when the offset is 5001.
        if (c.offset < kSize)
            std::copy(bytes.begin(), bytes.begin() + (kSize - c.offset), expected.begin() + c.offset);
        EXPECT_EQ(contents, expected);
    }
}

// An update without data writes nothing, as the device's own does; recorded,
// it must not read the bytes it names, and the stream stays in step after it.
TEST(GfxDeviceClientCommands, AnUpdateByIdWithoutDataWritesNothingInEveryMode)
{
    constexpr size_t kSize = 5000;
    const struct
    {
        const char* name;
        UpdateByIdPath path;
        size_t size;
    } cases[] = {
        {"a forwarding client", {1, false, false}, 64},
        {"a display list without a render thread", {1, true, false}, 64},
        {"the render thread, inline", {2, false, false}, 64},
        {"the render thread, streamed", {2, false, false}, kSize},
        {"a display list on the render thread", {2, true, false}, 64},
        {"a job client", {2, false, true}, kSize},
    };
    const std::vector<uint8_t> bytes = Bytes(8, 4);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> contents = ContentsAfterUpdatesById(c.path, kSize, [&](GfxDevice& writer, GfxBufferID id) {
            writer.UpdateBufferById(id, nullptr, 0, c.size);
            // Follows directly on the update without data. If the writer had announced bytes that
            // it did not send, the reader would take this command for them and the 8 bytes would
            // not land at 16.
            writer.UpdateBufferById(id, bytes.data(), 16, bytes.size());
        });
        std::vector<uint8_t> expected(kSize, 0);
        std::copy(bytes.begin(), bytes.end(), expected.begin() + 16);
        EXPECT_EQ(contents, expected);
    }
}

// An id names the buffer last made with it: a larger one made before under the
// same id, released by any path, must not set how many of the caller's bytes
// are read. The caller's bytes are exactly the new buffer's, so reading more
// is reported by AddressSanitizer.
TEST(GfxDeviceClientCommands, AnUpdateByIdOfSizeZeroReadsTheSizeOfTheBufferLastMadeUnderItsId)
{
    enum class Release
    {
        kThroughTheClient,
        kThroughTheDevice,
        kThroughAJobClient,
        kAfterTheNewOneIsMade,
    };
    const struct
    {
        const char* name;
        Release release;
    } cases[] = {
        {"released through the client", Release::kThroughTheClient},
        {"released through the device", Release::kThroughTheDevice},
        {"released through a job client", Release::kThroughAJobClient},
        {"made again before the old one goes", Release::kAfterTheNewOneIsMade},
    };
    constexpr size_t kOldSize = 4096;
    // Small next to the old 4096 so that a leftover size is noticed: from offset 4 the right
    // length is 20 bytes, the old size would give 4092. The caller's block below holds exactly 20.
    constexpr size_t kNewSize = 24;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        BuffersByIdDevice device;
        std::unique_ptr<GfxDeviceClient> client = MakeClientForMode(device, 2);
        GfxBufferDesc desc;
        desc.size = kOldSize;
        desc.bufferID = AllocateGfxBufferID();
        GfxBuffer* old = client->CreateBuffer(desc);
        client->UpdateBuffer(old, nullptr, kGfxBufferUpdateImmutable);
        if (c.release == Release::kThroughTheClient)
            client->ReleaseBuffer(old);
        if (c.release == Release::kThroughTheDevice)
        {
            // The creation was recorded by the client, so it has to have run before the device is
            // called directly from this thread.
            client->FinishCommands();
            device.ReleaseBuffer(old);
        }
        if (c.release == Release::kThroughAJobClient)
        {
            auto* job = static_cast<GfxDeviceClient*>(client->GetPreparedThreadedDeviceClient());
            ASSERT_NE(job, nullptr);
            job->ReleaseBuffer(old);
            job->EndJobStream();
        }
        client->FinishCommands();
        // Made by the device itself, as the render thread's code does.
        desc.size = kNewSize;
        // The client does not see this creation, so a size it had noted itself would still be the
        // old one. Both buffers carry the same id, as the description is reused with just the size
        // changed.
        GfxBuffer* remade = device.CreateBuffer(desc);
        device.UpdateBuffer(remade, nullptr, kGfxBufferUpdateImmutable);
        // The old buffer goes after the new one exists. Its release must not wipe out the size now
        // kept for the id, or the update below would have no length to use.
        if (c.release == Release::kAfterTheNewOneIsMade)
            client->ReleaseBuffer(old);
        const std::vector<uint8_t> bytes = Bytes(kNewSize - 4, 3);
        client->UpdateBufferById(desc.bufferID, bytes.data(), 4, 0);
        client->FinishCommands();
        std::vector<uint8_t> expected(kNewSize, 0);
        std::copy(bytes.begin(), bytes.end(), expected.begin() + 4);
        EXPECT_EQ(device.Find(remade)->contents, expected);
        client->ReleaseBuffer(remade);
        client->FinishCommands();
        ReleaseGfxBufferID(desc.bufferID);
    }
}

// A buffer that is gone leaves no size behind, even when its id is not freed.
TEST(GfxDeviceClientCommands, AnIdNamesNoSizeOnceItsBufferIsDestroyed)
{
    GfxBufferDesc desc;
    desc.size = 64;
    desc.bufferID = AllocateGfxBufferID();
    // Constructing a buffer stores its size under its id, and destroying it removes the size if it
    // is still that buffer's. The lookups give 64, then 16 once the second is made, still 16 when
    // the first goes, and 0 when the second goes, all before the id is released.
    auto first = std::make_unique<GfxBuffer>(desc);
    EXPECT_EQ(GetGfxBufferSizeById(desc.bufferID), 64u);
    desc.size = 16;
    auto second = std::make_unique<GfxBuffer>(desc);
    first.reset();
    EXPECT_EQ(GetGfxBufferSizeById(desc.bufferID), 16u) << "the older buffer going leaves the newer one's size";
    second.reset();
    EXPECT_EQ(GetGfxBufferSizeById(desc.bufferID), 0u);
    ReleaseGfxBufferID(desc.bufferID);
}

// Range sizes that add up past the address space wrap to a small block: the
// client must refuse them, not copy a range's full size into that block.
TEST(GfxDeviceClientCommands, RangeSizesThatWrapTheirSumAreRefusedNotCopied)
{
    CommandClient harness(true);
    GfxDeviceClient& client = *harness.client;
    GfxBufferDesc desc;
    desc.size = 64;
    GfxBuffer* buffer = client.CreateBuffer(desc);
    ASSERT_NE(buffer, nullptr);
    // The second range's size is 32 short of 2 to the power of 64, so the two sizes add up to
    // exactly 0 in 64 bits. The check must therefore catch the overflow while adding; testing the
    // finished sum against the 32-bit limit would let it pass.
    const std::vector<uint8_t> bytes = Bytes(64, 9);
    // With the two headers the sum comes to 32 bytes.
    const BufferRange ranges[] = {{0, 32, bytes.data()}, {32, ~size_t(0) - 31, bytes.data() + 32}};
    {
        LogCapture log;
        client.UpdateBufferRanges(buffer, ranges, 2, 0, desc.size);
        EXPECT_TRUE(log.Contains("cannot be sent to the render thread"));
    }
    EXPECT_TRUE(harness.Replayed().empty());
    client.ReleaseBuffer(buffer);
}
// A negative count of ranges is refused with the same error whether the call
// is forwarded or travels to the render thread.
TEST(GfxDeviceClientCommands, ANegativeRangeCountIsRefusedAlikeInEachMode)
{
    for (bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "forwarding");
        CommandClient harness(threaded);
        GfxDeviceClient& client = *harness.client;
        GfxBufferDesc desc;
        desc.size = 64;
        GfxBuffer* buffer = client.CreateBuffer(desc);
        ASSERT_NE(buffer, nullptr);
        // Empties the log of anything the creation left there, so the emptiness check below speaks
        // for the refused call alone.
        harness.Replayed();
        const std::vector<uint8_t> bytes = Bytes(16, 3);
        const BufferRange range{0, bytes.size(), bytes.data()};
        {
            LogCapture log;
            client.UpdateBufferRanges(buffer, &range, -1, 0, desc.size);
            EXPECT_TRUE(log.Contains("a count of -1 ranges is negative"));
            // The count has to be tested before any sizes are added up. Taken as an unsigned
            // number, -1 would be a huge count, and the call would be refused for its size or read
            // ranges that do not exist.
            EXPECT_FALSE(log.Contains("cannot be sent to the render thread"));
        }
        EXPECT_TRUE(harness.Replayed().empty());
        client.ReleaseBuffer(buffer);
    }
}
}  // namespace

// The device client's texture commands reach the real device as called, in
// order with the other commands, whether forwarded or replayed by the render
// thread; texel data belongs to the stream once the call returns.

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/ThreadedDisplayList.h"
#include "graphics/device/tests/RecordingClient.h"

namespace
{
// The bytes depend only on size and seed, so two runs of one script upload identical data and
// their checksums can be compared. With seed 1, byte 0 is 1 and byte 1 is 240 (2654435761 >> 11 is
// 1296111, whose low byte is 239, plus 1).
std::vector<uint8_t> Texels(size_t size, uint8_t seed)
{
    std::vector<uint8_t> texels(size);
    for (size_t i = 0; i < size; ++i)
        texels[i] = uint8_t((i * 2654435761u >> 11) + seed);
    return texels;
}

// One call of every texture command; each upload's data is overwritten right
// after the call, as a caller that frees it would.
void PlayTextureScript(GfxDevice& device)
{
    int dummy = 0;
    device.RegisterNativeTexture(11, &dummy, 2);
    device.RegisterNativeTextureWithDesc(12, &dummy, 4, 64, 32, 8);
    // 4099 bytes is not a multiple of four, so a replay that dropped the last three would not
    // match.
    std::vector<uint8_t> texels = Texels(4096 + 3, 1);
    device.UploadTexture2D(13, 2, texels.data(), texels.size(), 32, 32, 8, 6, 0x3);
    // Assigning the same size reuses the allocation, so a stream that had kept the pointer would
    // read zeros here instead of the texels.
    texels.assign(texels.size(), 0);
    texels = Texels(600, 2);
    device.UploadTextureCube(14, texels.data(), texels.size(), 10, 9, 1, 0x1);
    device.UploadTexture3D(15, texels.data(), texels.size(), 5, 6, 7, 10, 2, 0);
    device.UploadTexture2DArray(16, texels.data(), texels.size(), 5, 5, 4, 11, 1, 0x20);
    device.UploadTextureCubeArray(17, texels.data(), texels.size(), 4, 3, 12, 1, 0);
    device.UploadTextureSubData2DFromBuffer(13, texels.data(), texels.size(), 1, 2, 3, 10, 15, 8);
    texels.assign(texels.size(), 0);
    // Null data with a non-zero size must arrive as such; there is nothing to copy into the
    // stream, yet the 256 still belongs to the call.
    device.UploadTexture2D(18, 2, nullptr, 256, 8, 8, 8, 1, 0);
    device.CopyTexture(13, 19);
    device.CopyTextureElement(14, 3, 1, 20, 2, 0);
    device.CopyTextureRegion(15, 1, 2, 3, 4, 5, 6, 21, 7, 8, 9, 10);
    device.SetTextureName(13, "Sky");
    device.SetTextureName(14, "");
    device.UnregisterNativeTexture(11);
    device.DeleteTexture(13);
}

TEST(GfxDeviceClientTextures, EveryTextureCommandReachesTheDeviceAsCalledInEachMode)
{
    // The expected calls come from playing the script straight into a recording device, so a
    // command added to the script is checked in both modes without a hand-written string.
    RecordingGfxDevice reference;
    PlayTextureScript(reference);
    const std::vector<std::string> expected = reference.Calls();
    for (bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "forwarding");
        RecordingClient harness(threaded);
        PlayTextureScript(*harness.client);
        EXPECT_EQ(harness.Replayed(), expected);
    }
}

// Above the inline limit (half the ring) the data is streamed in pieces.
TEST(GfxDeviceClientTextures, UploadsLargerThanTheInlineLimitArriveWholeAndInOrder)
{
    RecordingClient harness(true, 64 * 1024);
    std::vector<std::string> expected;
    // With a 65536-byte ring the inline limit is 32768: 20000 stays below it, 32772 is just above,
    // and 300000 is more than four rings long. The final 100 shows that an ordinary upload still
    // lands behind the streamed ones.
    for (size_t size : {size_t(20000), size_t(32 * 1024 + 4), size_t(300000), size_t(100)})
    {
        // The vector dies at the end of each pass, before Replayed() is asked for, so the client
        // must be done with the pointer when the upload returns.
        std::vector<uint8_t> texels = Texels(size, uint8_t(size));
        harness.client->UploadTexture2D(1, 2, texels.data(), size, 16, 16, 8, 1, 0);
        expected.push_back("UploadTexture2D(1,2," + std::to_string(size) + ",16,16,8,1,0," +
                           std::to_string(RecordingGfxDevice::Checksum(texels.data(), size)) + ")");
    }
    EXPECT_EQ(harness.Replayed(), expected);
}

TEST(GfxDeviceClientTextures, SparseTextureAnswerComesFromTheRenderThread)
{
    RecordingClient harness(true);
    const SparseTileSize tile = harness.client->CreateSparseTexture(5, 256, 128, 8, 1);
    EXPECT_EQ(tile.width, 32);
    EXPECT_EQ(tile.height, 32);
    // The tile size is the device's answer, so the call has already run there and its line can be
    // read without a replay. The leading "other" marks the thread it ran on.
    const std::vector<std::string> lines = harness.device.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "other CreateSparseTexture(5,256,128,8,1)");
}

// Uploads, copies and names serve one replay: a list recording them runs once.
TEST(GfxDeviceClientTextures, DisplayListWithTextureCommandsRunsOnce)
{
    const std::vector<uint8_t> texels = Texels(64, 0);
    using Record = void (*)(GfxDevice&, const std::vector<uint8_t>&);
    // Each command gets a recording of its own; in a shared list, one single-use command would
    // hide that another had failed to make the list single-use.
    const Record records[] = {
        [](GfxDevice& d, const std::vector<uint8_t>& t) { d.UploadTexture2D(1, 2, t.data(), t.size(), 4, 4, 8, 1, 0); },
        [](GfxDevice& d, const std::vector<uint8_t>&) { d.CopyTexture(1, 2); },
        [](GfxDevice& d, const std::vector<uint8_t>&) { d.SetTextureName(1, "Name"); },
        [](GfxDevice& d, const std::vector<uint8_t>&) { d.DeleteTexture(1); },
    };
    for (bool threaded : {false, true})
    {
        RecordingClient harness(threaded);
        for (const Record record : records)
        {
            ASSERT_TRUE(harness.client->BeginDisplayListRecording());
            record(*harness.client, texels);
            ThreadedDisplayList* list = nullptr;
            // False means there is no list to keep or release, but the recorded command is still
            // carried out, hence exactly one call below.
            EXPECT_FALSE(harness.client->EndDisplayListRecording(&list, nullptr));
            EXPECT_EQ(harness.Replayed().size(), 1u);
        }
        // Creating a sparse texture needs an answer at once, which a recording cannot give. The
        // call is logged and dropped, returning a width of 1 instead of the device's 32, so the
        // list holds nothing single-use and ending it succeeds.
        ASSERT_TRUE(harness.client->BeginDisplayListRecording());
        LogCapture log;
        const SparseTileSize tile = harness.client->CreateSparseTexture(5, 256, 128, 8, 1);
        EXPECT_TRUE(log.Contains("cannot be recorded in a display list"));
        EXPECT_EQ(tile.width, 1);
        ThreadedDisplayList* list = nullptr;
        ASSERT_TRUE(harness.client->EndDisplayListRecording(&list, nullptr));
        // A successful end hands the list to the caller, who has to release it.
        list->Release();
        EXPECT_TRUE(harness.Replayed().empty());
    }
}
}  // namespace


namespace
{
// A name is one item of the stream: one longer than the ring would wait for
// space for ever, so what the stream cannot carry in one item is cut off.
TEST(GfxDeviceClientTextures, NamesLongerThanTheStreamCarriesArriveCut)
{
    constexpr uint32_t kRing = 64 * 1024;
    // For this ring the limit is 32768 - 4 = 32764 characters. A name of that length arrives
    // whole, and one of 32765 loses its last character.
    constexpr size_t kLongestKept = kRing / 2 - 4;
    const struct
    {
        size_t length;
        size_t kept;
    } cases[] = {{100, 100}, {kLongestKept, kLongestKept}, {kLongestKept + 1, kLongestKept}, {40000, kLongestKept}, {70000, kLongestKept}};
    RecordingClient harness(true, kRing);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.length);
        std::string name(c.length, 'n');
        // The differing last character tells a whole name from a cut one: it survives only when
        // nothing was removed.
        name.back() = 'z';
        harness.client->SetTextureName(3, name.c_str());
        const std::vector<std::string> calls = harness.Replayed();
        ASSERT_EQ(calls.size(), 1u);
        const std::string expected = "SetTextureName(3," + name.substr(0, c.kept) + ")";
        // Comparing inside EXPECT_TRUE keeps a failure down to two sizes; EXPECT_EQ would print
        // names of tens of thousands of characters.
        EXPECT_TRUE(calls[0] == expected) << "arrived as " << calls[0].size() << " bytes, not " << expected.size();
    }
}

// A device that refuses uploads of one format, whatever it holds.
class RefusingGfxDevice : public RecordingGfxDevice
{
public:
    static constexpr GraphicsFormat kRefused = 99;
    // Only the format decides, so a test picks refusal or acceptance per upload through that one
    // argument.
    bool RefusesTextureUpload(const TextureUploadShape& shape) const override { return shape.format == kRefused; }
};

// Uploads and deletions the main thread makes while it holds the device count
// as much as recorded ones for the answer after the window and within it.
TEST(GfxDeviceClientTextures, UploadRefusalFollowsWhatTheMainThreadDidWhileHoldingTheDevice)
{
    const std::vector<uint8_t> texels = Texels(64, 3);
    enum Action
    {
        kAccept,
        kRefuse,
        kDelete,
    };
    struct Step
    {
        Action action;
        // True for a step made while the main thread holds the device, false for one that goes
        // through the stream.
        bool inWindow;
    };
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
        bool refused;
    };
    // Together the cases pin one rule: a texture counts as refused when an upload was refused and
    // none has been accepted since its last deletion. In the third case the deletion wipes out the
    // accepted upload, so the refusal counts; in the fourth the accepted upload stands and the
    // later refusal changes nothing.
    const Case cases[] = {
        {"a refusal, then an accepted upload in the window", {{kRefuse, false}, {kAccept, true}}, false},
        {"a refusal in the window", {{kRefuse, true}}, true},
        {"an upload, a deletion in the window, then a refusal", {{kAccept, false}, {kDelete, true}, {kRefuse, false}}, true},
        {"a refusal after an upload in the window", {{kAccept, true}, {kRefuse, false}}, false},
    };
    TextureID id = 40;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Declared before the client, which works on it by reference, so that the client is
        // destroyed first.
        RefusingGfxDevice device;
        std::unique_ptr<GfxDeviceClient> client = StartRecordingClient(device, true);
        ++id;
        bool holding = false;
        for (const Step& step : c.steps)
        {
            // Ownership changes hands only when a step differs from the one before, so
            // neighbouring steps of one kind share a window and acquire and release stay paired.
            if (step.inWindow != holding)
            {
                if (step.inWindow)
                    client->AcquireThreadOwnership();
                else
                    client->ReleaseThreadOwnership();
                holding = step.inWindow;
            }
            const GraphicsFormat format = step.action == kRefuse ? RefusingGfxDevice::kRefused : 8;
            if (step.action == kDelete)
                client->DeleteTexture(id);
            else
                client->UploadTexture2D(id, 2, texels.data(), texels.size(), 4, 4, format, 1, 0);
        }
        // A case whose last step was in the window still holds the device and must not acquire it
        // a second time.
        if (!holding)
            client->AcquireThreadOwnership();
        EXPECT_EQ(client->IsTextureUploadRefused(id), c.refused) << "while the main thread holds the device";
        client->ReleaseThreadOwnership();
        EXPECT_EQ(client->IsTextureUploadRefused(id), c.refused) << "once the render thread holds it again";
        client->FinishCommands();
    }
}
}  // namespace

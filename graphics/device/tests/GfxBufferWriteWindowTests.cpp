// A buffer's write window takes a write without a device call only while the
// device that opened it is the one called and it still holds; every other
// write, and its end, reaches the device.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "graphics/device/GfxBuffer.h"
#include "graphics/device/ThreadedDisplayList.h"
#include "graphics/device/tests/ClientForMode.h"
#include "graphics/device/tests/MappedGfxDevice.h"

namespace
{
// Used for both the buffers and their windows, so a window spans exactly the whole buffer.
constexpr uint64_t kSize = 256;

// Gives the tests a way to open and close the window held by GfxBuffer and to read back its
// written range.
class WindowedBuffer : public GfxBuffer
{
public:
    using GfxBuffer::GfxBuffer;
    void Open(const GfxDevice& owner, uint8_t* data, uint64_t writtenBegin, uint64_t writtenEnd)
    {
        m_WriteWindow.owner = &owner;
        // Takes the epoch current at opening. Once AdvanceWriteWindowEpoch has moved it on, the
        // window no longer holds, though none of its own fields changed.
        m_WriteWindow.epoch = GetWriteWindowEpoch();
        m_WriteWindow.data = data;
        // Fixed and not taken from the buffer's description, so data must have at least kSize
        // bytes.
        m_WriteWindow.size = kSize;
        m_WriteWindow.writtenBegin = writtenBegin;
        m_WriteWindow.writtenEnd = writtenEnd;
    }
    void Close() { m_WriteWindow.Close(); }
    uint64_t WrittenBegin() const { return m_WriteWindow.writtenBegin; }
    uint64_t WrittenEnd() const { return m_WriteWindow.writtenEnd; }
};

// Counts the writes that reach it; its buffers can open a window over their
// bytes. Its own writes need their end, so they close the window.
class WindowDevice : public MappedGfxDevice
{
public:
    GfxBuffer* CreateBuffer(const GfxBufferDesc& desc) override
    {
        GfxBuffer* buffer = new WindowedBuffer(desc);
        // The record holds zeroed bytes of the described size; Find returns it, and the tests open
        // windows over those bytes and check them.
        buffers.push_back({buffer, BufferRecord{desc, std::vector<uint8_t>(desc.size, 0), {}, false}});
        return buffer;
    }
    void* BeginBufferWriteRangeImpl(GfxBuffer* buffer, size_t offset, size_t size) override
    {
        ++begins;
        // The cast holds because CreateBuffer makes WindowedBuffers. Closing keeps the written
        // range as it was, which is why the refused cases below expect it unchanged.
        static_cast<WindowedBuffer*>(buffer)->Close();
        return MappedGfxDevice::BeginBufferWriteRangeImpl(buffer, offset, size);
    }
    void EndBufferWriteImpl(GfxBuffer*, size_t) override { ++ends; }

    int32_t begins = 0;
    int32_t ends = 0;
};

// What happens between opening the window and the write.
enum class Event
{
    kNone,
    kVersionMoved,
    kFrameMoved,
    kClosed,
};
}  // namespace

TEST(GfxBufferWriteWindow, TakesOnlyTheWritesItHoldsFor)
{
    struct Case
    {
        const char* name;
        Event event;
        uint64_t writtenBegin, writtenEnd;
        // With kSize at 256, 8 bytes at 248 end exactly at the limit and fit, while 9 bytes end at
        // 257 and do not. The offset of 264 is a case of its own because kSize - offset would wrap
        // around in unsigned arithmetic.
        uint64_t offset, size;
        bool throughWindow;
        // The written range after the call. A write that touches or overlaps it widens it: 110 to
        // 120 joined to 100 to 110 gives 100 to 120, and 90 to 105 gives 90 to 110. A write at 120
        // would leave a gap from 110, so it goes to the device and the range stays.
        uint64_t grownBegin, grownEnd;
    } cases[] = {
        {"inside, every write admitted", Event::kNone, 0, kWholeWindow, 16, 32, true, 0, kWholeWindow},
        {"the last bytes", Event::kNone, 0, kWholeWindow, kSize - 8, 8, true, 0, kWholeWindow},
        {"following the written range", Event::kNone, 100, 110, 110, 10, true, 100, 120},
        {"overlapping its front", Event::kNone, 100, 110, 90, 15, true, 90, 110},
        {"inside the written range", Event::kNone, 100, 110, 102, 4, true, 100, 110},
        {"apart from the written range", Event::kNone, 100, 110, 120, 10, false, 100, 110},
        {"before the written range", Event::kNone, 100, 110, 80, 10, false, 100, 110},
        {"one byte past the end", Event::kNone, 0, kWholeWindow, kSize - 8, 9, false, 0, kWholeWindow},
        {"to the end (size 0)", Event::kNone, 0, kWholeWindow, 16, 0, false, 0, kWholeWindow},
        {"an offset past the end", Event::kNone, 0, kWholeWindow, kSize + 8, 8, false, 0, kWholeWindow},
        {"after the version moved", Event::kVersionMoved, 0, kWholeWindow, 16, 32, false, 0, kWholeWindow},
        {"after the frame moved", Event::kFrameMoved, 0, kWholeWindow, 16, 32, false, 0, kWholeWindow},
        {"closed", Event::kClosed, 0, kWholeWindow, 16, 32, false, 0, kWholeWindow},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WindowDevice device;
        GfxBufferDesc desc;
        desc.size = kSize;
        auto* buffer = static_cast<WindowedBuffer*>(device.CreateBuffer(desc));
        uint8_t* bytes = device.Find(buffer)->contents.data();
        buffer->Open(device, bytes, c.writtenBegin, c.writtenEnd);
        // A device moves the epoch on either event.
        if (c.event == Event::kVersionMoved || c.event == Event::kFrameMoved)
            AdvanceWriteWindowEpoch();
        else if (c.event == Event::kClosed)
            buffer->Close();

        void* written = device.BeginBufferWriteRange(buffer, c.offset, c.size);
        // The count tells the two paths apart: a write taken by the window never reaches the
        // device's begin.
        EXPECT_EQ(device.begins, c.throughWindow ? 0 : 1);
        if (c.throughWindow)
        {
            // A window write must point straight into the buffer's own bytes at the offset.
            EXPECT_EQ(written, bytes + c.offset);
        }
        EXPECT_EQ(buffer->WrittenBegin(), c.grownBegin);
        EXPECT_EQ(buffer->WrittenEnd(), c.grownEnd);
        // The end has to follow the path of its begin: none at the device for a window write,
        // exactly one for a write the device began.
        device.EndBufferWrite(buffer, c.size);
        EXPECT_EQ(device.ends, c.throughWindow ? 0 : 1);
    }
}

// A window the real device opened is not the client's: the client's writes
// keep their own path, staged and replayed on the render thread here.
TEST(GfxBufferWriteWindow, TheThreadedClientNeverWritesThroughIt)
{
    WindowDevice device;
    std::unique_ptr<GfxDeviceClient> client = MakeClientForMode(device, 2);
    GfxBufferDesc desc;
    desc.size = kSize;
    auto* buffer = static_cast<WindowedBuffer*>(client->CreateBuffer(desc));
    uint8_t* bytes = device.Find(buffer)->contents.data();
    // The window admits every write and its epoch is current, so its owner, which is the device
    // and not the client, is what must keep the client out.
    buffer->Open(device, bytes, 0, kWholeWindow);

    void* staged = client->BeginBufferWriteRange(buffer, 8, 4);
    ASSERT_NE(staged, nullptr);
    // The window would have handed out exactly this address.
    EXPECT_NE(staged, bytes + 8);
    std::memset(staged, 0x5A, 4);
    client->EndBufferWrite(buffer, 4);
    // The bytes may be read only after the render thread has replayed the staged write.
    client->FinishCommands();
    EXPECT_EQ(std::string(bytes + 8, bytes + 12), std::string(4, '\x5A'));
    client->ReleaseBuffer(buffer);
    client->FinishCommands();
}

// Who drives the device may change while a write is open: the write still
// reaches the buffer, and the device ends each write it began.
TEST(GfxBufferWriteWindow, AWriteOpenWhileTheDeviceChangesHandsIsKept)
{
    using Step = void (*)(GfxDeviceClient&);
    // Does nothing, so that each case can run the same three steps whether or not it changes
    // something there.
    const Step none = [](GfxDeviceClient&) {};
    const Step acquire = [](GfxDeviceClient& client) { client.AcquireThreadOwnership(); };
    const Step release = [](GfxDeviceClient& client) { client.ReleaseThreadOwnership(); };
    const Step stop = [](GfxDeviceClient& client) { client.StopThreading(); };
    // A failed ASSERT_TRUE leaves only this function; the test itself carries on with the case.
    const Step beginList = [](GfxDeviceClient& client) { ASSERT_TRUE(client.BeginDisplayListRecording()); };
    const Step endList = [](GfxDeviceClient& client) {
        // The test never plays the list and only gives up its reference, yet the write must still
        // reach the buffer. The pointer is used only when the call reports success.
        ThreadedDisplayList* list = nullptr;
        if (client.EndDisplayListRecording(&list, nullptr))
            list->Release();
    };
    struct Case
    {
        const char* name;
        int32_t mode;
        // The points at which the driver may change: before the write begins, while it is open,
        // and after it has ended. The last one mostly undoes the second, such as handing the
        // device back.
        Step beforeBegin, beforeEnd, afterEnd;
    } cases[] = {
        {"staged, then the main thread takes the device", 2, none, acquire, release},
        {"staged, then the render thread stops", 2, none, stop, none},
        {"begun on the device, then handed back to the render thread", 2, acquire, release, none},
        {"threaded, staged in a display list, ended after it", 2, beginList, endList, none},
        {"threaded, begun before a display list, ended in it", 2, none, beginList, endList},
        {"forwarding, staged in a display list, ended after it", 1, beginList, endList, none},
        {"forwarding, begun on the device, ended in a display list", 1, none, beginList, endList},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WindowDevice device;
        std::unique_ptr<GfxDeviceClient> client = MakeClientForMode(device, c.mode);
        GfxBufferDesc desc;
        desc.size = kSize;
        GfxBuffer* buffer = client->CreateBuffer(desc);
        c.beforeBegin(*client);
        void* written = client->BeginBufferWriteRange(buffer, 8, 4);
        ASSERT_NE(written, nullptr);
        // The change comes before the bytes are filled in, so the pointer returned by the begin
        // must stay writable across it.
        c.beforeEnd(*client);
        std::memset(written, 0x3C, 4);
        client->EndBufferWrite(buffer, 4);
        c.afterEnd(*client);
        // Brings queued commands to the device before the bytes and the counts are read.
        client->FinishCommands();
        const uint8_t* bytes = device.Find(buffer)->contents.data();
        EXPECT_EQ(std::string(bytes + 8, bytes + 12), std::string(4, '\x3C'));
        // Compared with each other and not with a fixed number, since the path a write takes
        // differs from case to case; what must hold is that no begun write is left open or ended
        // twice.
        EXPECT_EQ(device.begins, device.ends);
        client->ReleaseBuffer(buffer);
        client->FinishCommands();
    }
}

/*
 * Checks how a texture's pixels reach the device, from its own store or straight from a caller's
 * image, and how Compress replaces them with ETC data. Most tests run on a fixture whose current
 * device is a recorder: it notes the arguments of uploads and names and counts the store
 * references handed back. For the threading tests the recorder also runs a queue on a second
 * thread, where bytes are read late and references are released in queue order; that thread must
 * be started before the first Apply and stopped before its results are read. The row packing test
 * calls the upload preparation directly. The compression tests first switch format usage in the
 * shared caps, then decode the result and compare it with the source colours.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/TextureUploadPreparation.h"
#include "graphics/textures/image/ETCDecoder.h"
#include "graphics/textures/image/ImageReference.h"
#include "graphics/textures/tests/StoredTexture2D.h"
#include "graphics/textures/tests/Texture2DTestFixture.h"
#include "objects/types/tests/ObjectTransferHelpers.h"

namespace
{
// GraphicsFormat numbers are a different scale from the TextureFormat numbers given to
// InitTexture: four-byte RGBA is 8 here and 4 there, so the two must not be mixed.
constexpr GraphicsFormat kR8 = 5, kRGBA8 = 8;

// Records uploads. With a render thread, uploads and store releases are queued in
// order and carried out there, as the threaded device does: an upload reads its
// bytes only when the render thread reaches it.
class UploadRecordingDevice : public TextureRecordingDevice
{
public:
    // Keeps the caller's pointer and not the bytes. Tests may compare it with a buffer's address
    // to prove that nothing was copied, but must not read through it once the store may be gone.
    struct Upload
    {
        TextureID texture;
        const void* data;
        size_t size;
        int32_t width, height;
        GraphicsFormat format;
        int32_t mipCount;
        uint32_t flags;
    };
    struct SubUpload
    {
        TextureID texture;
        size_t size;
        int32_t width, height;
        GraphicsFormat format;
    };

    // These lists are filled on the thread that calls the device, even while the render thread
    // runs, so tests read them without a lock. They grow until a test clears them.
    std::vector<Upload> uploads;
    std::vector<SubUpload> subUploads;
    std::vector<std::pair<TextureID, std::string>> names;
    // Counts the references released on the calling thread; releases that go through the render
    // thread's queue are not included.
    int32_t directReleases = 0;

    void UploadTexture2D(TextureID texture, int32_t, const void* data, size_t size, int32_t width, int32_t height, GraphicsFormat format,
                         int32_t mipCount, uint32_t flags) override
    {
        // The call is recorded at once, but with a render thread the bytes are read later through
        // the bare pointer. The store therefore has to stay alive and unchanged until the queue
        // reaches the command.
        uploads.push_back({texture, data, size, width, height, format, mipCount, flags});
        // The thread is joinable from StartRenderThread until StopRenderThread has joined it, so
        // this doubles as the switch between the queued and the direct mode.
        if (m_RenderThread.joinable())
            Queue({data, size, nullptr});
    }
    void UploadTextureSubData2DFromBuffer(TextureID texture, const void*, size_t size, int32_t, int32_t, int32_t, int32_t width, int32_t height,
                                          GraphicsFormat format) override
    {
        // In-place updates are recorded but never queued, so their bytes are not read, with or
        // without a render thread.
        subUploads.push_back({texture, size, width, height, format});
    }
    void ReleaseSharedTextureData(SharedObject* object) override
    {
        // Queued behind the upload it belongs to, the release cannot run before that upload's
        // bytes have been copied. Releasing here directly would let the store be freed or written
        // while the render thread still needs it.
        if (m_RenderThread.joinable())
            Queue({nullptr, 0, object});
        else
        {
            ++directReleases;
            object->Release();
        }
    }
    void SetTextureName(TextureID texture, const char* name) override { names.push_back({texture, name}); }

    // Starts the render thread; `mayRun(n)` is asked before the n-th upload is read.
    void StartRenderThread(std::function<void(int32_t)> beforeUpload)
    {
        // The hook is set before the thread starts because Run calls it without taking the lock.
        m_BeforeUpload = std::move(beforeUpload);
        m_RenderThread = std::thread([this] { Run(); });
    }
    // Finishes the queue and answers the bytes each upload read.
    std::vector<std::vector<uint8_t>> StopRenderThread()
    {
        // A command with neither data nor release is the stop mark. The queue is first in, first
        // out, so whatever was queued earlier is still carried out.
        Queue({nullptr, 0, nullptr});
        // After the join no other thread touches m_Consumed, so it can be copied without the lock.
        m_RenderThread.join();
        return m_Consumed;
    }

private:
    // Takes one of three forms: data with its size is an upload, a release object gives back a
    // reference, and both null ends the thread. An upload must therefore have non-null data, or it
    // would stop the loop.
    struct Command
    {
        const void* data;
        size_t size;
        SharedObject* release;
    };
    void Queue(const Command& command)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Commands.push_back(command);
        m_Ready.notify_one();
    }
    void Run()
    {
        for (;;)
        {
            Command command;
            {
                // The lock covers just the wait and the pop. The command runs after it is dropped,
                // because the hook may spin until the main thread has written another frame, and
                // that thread has to get through Queue on its way there; holding the lock would
                // leave both waiting for each other.
                std::unique_lock<std::mutex> lock(m_Mutex);
                // The predicate covers a command queued before the wait began, whose notify nobody
                // heard, as well as spurious wakeups.
                m_Ready.wait(lock, [this] { return !m_Commands.empty(); });
                command = m_Commands.front();
                m_Commands.pop_front();
            }
            if (command.release != nullptr)
                command.release->Release();
            else if (command.data != nullptr)
            {
                // The number of uploads consumed so far is the index of this one, counted from 0.
                m_BeforeUpload(static_cast<int32_t>(m_Consumed.size()));
                const auto* bytes = static_cast<const uint8_t*>(command.data);
                // Copied after the hook returns, so the copy shows what the store holds at the
                // latest moment the test allows, not what it held when the upload was queued.
                m_Consumed.emplace_back(bytes, bytes + command.size);
            }
            else
                return;
        }
    }

    std::thread m_RenderThread;
    std::function<void(int32_t)> m_BeforeUpload;
    std::mutex m_Mutex;
    std::condition_variable m_Ready;
    std::deque<Command> m_Commands;
    // Belongs to the render thread while it runs; the main thread reads it after the join.
    std::vector<std::vector<uint8_t>> m_Consumed;
};

class Texture2DUploadTest : public Texture2DTest
{
protected:
    UploadRecordingDevice m_Uploads;
    // Built from m_Uploads and so declared after it: members are constructed in order and
    // destroyed in reverse, which ends the scope while the device still exists.
    CurrentGfxDeviceScope m_UploadDevice{m_Uploads};

    // An RGBA32 texture whose every byte is `value`.
    Texture2D& FilledTexture(int32_t size, int32_t mipCount, uint8_t value, TextureFormat format = 4)
    {
        Texture2D& texture = NewTexture();
        // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that returns a reference.
        EXPECT_TRUE(texture.InitTexture(size, size, format, kTextureCreateNoFill, 1, mipCount, nullptr, 2));
        SharedTextureData* store = texture.GetSharedTextureData();
        // Fills the whole store, so the smaller mip levels hold the value too.
        std::fill_n(store->GetDataMutable(), store->GetDataSize(), value);
        return texture;
    }
};

// The video road: managed code writes the texture and applies it every frame while the
// render thread is still behind. Each upload must read the bytes of its own frame.
TEST_F(Texture2DUploadTest, EachFrameUploadsItsOwnBytesWhileTheNextFrameWrites)
{
    constexpr int32_t kFrames = 24;
    Texture2D& texture = FilledTexture(16, 1, 0);
    // Atomic because the main thread raises it while the hook polls it on the render thread.
    std::atomic<int32_t> framesWritten{0};
    // Upload n is read only after frame n + 1 has been written over the texture.
    m_Uploads.StartRenderThread([&](int32_t upload) {
        // Upload 0 waits for 2 written frames, upload 1 for 3. The cap matters for the last one:
        // upload 23 would otherwise wait for a 25th frame that never comes.
        while (framesWritten.load() < std::min(upload + 2, kFrames))
            std::this_thread::yield();
    });
    for (int32_t frame = 0; frame < kFrames; ++frame)
    {
        ImageReference pixels;
        // Asked for anew in each frame: the previous upload may still have to read the old bytes,
        // so a pointer kept from an earlier frame need not be the memory this frame should write.
        ASSERT_TRUE(texture.GetWritableImageReference(0, 0, pixels));
        std::fill_n(static_cast<uint8_t*>(pixels.data), 16 * 16 * 4, static_cast<uint8_t>(frame));
        // Raised after the write and before Apply. Upload n waits for the count n + 2, so frame n
        // + 1 is already in place when upload n is read, and a store shared between the two frames
        // would show the wrong value.
        framesWritten.store(frame + 1);
        texture.Apply(false, false);
    }
    const std::vector<std::vector<uint8_t>> consumed = m_Uploads.StopRenderThread();
    ASSERT_EQ(consumed.size(), static_cast<size_t>(kFrames));
    for (int32_t frame = 0; frame < kFrames; ++frame)
        EXPECT_EQ(consumed[frame], std::vector<uint8_t>(16 * 16 * 4, static_cast<uint8_t>(frame))) << "frame " << frame;
    // The one reference left is the texture's own. The check has to follow StopRenderThread, since
    // the queued releases are carried out before the thread ends.
    EXPECT_EQ(texture.GetSharedTextureData()->GetReferenceCount(), 1) << "every upload's reference came back";
}

// A texture made non-readable drops its store at once; the bytes live on until the
// render thread has read them (ASan would report a read of freed bytes).
TEST_F(Texture2DUploadTest, NonReadableStoreOutlivesItsQueuedUpload)
{
    Texture2D& texture = FilledTexture(8, 1, 7);
    std::atomic<bool> applied{false};
    // Holds the upload back until Apply has returned, so its bytes are read after the texture has
    // let go of the store and the queued reference alone keeps them alive.
    m_Uploads.StartRenderThread([&](int32_t) {
        while (!applied.load())
            std::this_thread::yield();
    });
    texture.Apply(false, true);
    applied.store(true);
    EXPECT_EQ(texture.GetSharedTextureData(), nullptr);
    const std::vector<std::vector<uint8_t>> consumed = m_Uploads.StopRenderThread();
    ASSERT_EQ(consumed.size(), 1u);
    EXPECT_EQ(consumed[0], std::vector<uint8_t>(8 * 8 * 4, 7));
}

TEST_F(Texture2DUploadTest, ApplyOnReadableAndNonReadableTextures)
{
    struct Case
    {
        const char* name;
        TextureFormat format;
        int32_t mipCount;
        bool updateMipmaps;
        bool makeNoLongerReadable;
        // True where level 1 should come out white, rebuilt from the top level; elsewhere it
        // should keep the fill value 0x40.
        bool mipsRebuilt;
    };
    const Case cases[] = {
        {"RGBA32 kept readable", 4, 1, false, false, false},
        {"RGBA32 made non-readable", 4, 1, false, true, false},
        {"RGBA32 with rebuilt mips", 4, 3, true, false, true},
        {"DXT5 with mip update leaves its mips", 12, 3, true, false, false},
    };
    for (const Case& c : cases)
    {
        m_Uploads.uploads.clear();
        // The counter runs on through the cases, so each one compares with the value at its start.
        const int32_t released = m_Uploads.directReleases;
        // The whole store starts as 0x40 and the top level is then painted 0xFF: 16 x 16 x 4 =
        // 1024 bytes for RGBA32, and 4 x 4 blocks of 16 bytes = 256 for DXT5.
        Texture2D& texture = FilledTexture(16, c.mipCount, 0x40, c.format);
        texture.SetName("video");
        // Cleared after SetName, so that the list compared below holds just the name handed over
        // during Apply.
        m_Uploads.names.clear();
        // Top level white, so a rebuilt level 1 is white too.
        std::fill_n(texture.GetSharedTextureData()->GetDataMutable(), GetTextureFormatImageSize(16, 16, c.format), 0xFF);
        LogCapture log;
        texture.Apply(c.updateMipmaps, c.makeNoLongerReadable);
        EXPECT_TRUE(log.entries().empty()) << c.name;

        ASSERT_EQ(m_Uploads.uploads.size(), 1u) << c.name;
        const UploadRecordingDevice::Upload& upload = m_Uploads.uploads[0];
        EXPECT_EQ(upload.texture, texture.GetTextureID()) << c.name;
        EXPECT_EQ(upload.mipCount, c.mipCount) << c.name;
        EXPECT_EQ(upload.width, 16) << c.name;
        // The mask limits the comparison to these two flags; other bits may be set without failing
        // the test.
        EXPECT_EQ(upload.flags & (kUploadFromTexture2D | kUploadReadable), c.makeNoLongerReadable ? kUploadFromTexture2D : kUploadFromTexture2D | kUploadReadable)
            << c.name;
        EXPECT_TRUE(texture.IsUploadedToDevice()) << c.name;
        EXPECT_EQ(m_Uploads.directReleases, released + 1) << c.name << ": the device drops the upload's reference";
        EXPECT_EQ(m_Uploads.names, (std::vector<std::pair<TextureID, std::string>> {{texture.GetTextureID(), "video"}})) << c.name;
        EXPECT_EQ(texture.IsReadable(), !c.makeNoLongerReadable) << c.name;
        EXPECT_EQ(texture.IsMadeNonReadable(), c.makeNoLongerReadable) << c.name;
        EXPECT_EQ(texture.GetSharedTextureData() == nullptr, c.makeNoLongerReadable) << c.name;
        if (c.mipCount > 1 && texture.GetSharedTextureData() != nullptr)
        {
            // The size of level 0 is the offset of level 1. A rebuilt level averages white to
            // 0xFF, while DXT5 keeps 0x40 because Apply leaves the mips of block formats alone
            // and, as checked above, logs nothing about it.
            const uint8_t level1 = texture.GetSharedTextureData()->GetData(GetTextureFormatImageSize(16, 16, c.format))[0];
            EXPECT_EQ(level1, c.mipsRebuilt ? 0xFF : 0x40) << c.name;
        }
    }
}

TEST_F(Texture2DUploadTest, RefusalsAreLoggedAndUploadNothing)
{
    Texture2D& storeless = NewTexture();
    ASSERT_TRUE(storeless.InitTexture(8, 8, 4, kTextureCreateNoStore, 1, 1, nullptr, 2));
    Texture2D& compressed = FilledTexture(8, 2, 0, 12);
    Texture2D& native = NewTexture();
    // This texture has no store either, yet the expected message is the one about native textures,
    // which fixes the order of the checks in UploadToDevice: native first, then missing data.
    ASSERT_TRUE(native.InitTexture(8, 8, 4, kTextureCreateNativeTexture | kTextureCreateNoStore, 1, 1, nullptr, 2));
    native.SetName("camera");
    // With no device set, the new texture gets no id. It does get a store, so its upload passes
    // the check for data and fails on the id. The device is put back before the cases run.
    SetRealGfxDevice(nullptr);
    Texture2D& early = FilledTexture(8, 1, 0);
    SetRealGfxDevice(&m_Uploads);
    early.SetName("early");
    struct Case
    {
        const char* name;
        std::function<void()> call;
        const char* message;
    };
    const Case cases[] = {
        {"upload without a store", [&] { storeless.UploadToDevice(); }, "No texture data is available to upload."},
        {"mips of a block format", [&] { compressed.RebuildMipMaps(); }, "Rebuilding mipmaps of compressed textures is not supported"},
        {"Apply on a native texture", [&] { native.Apply(false, false); }, "Apply not allowed on native textures."},
        {"upload of a native texture", [&] { native.UploadToDevice(); },
         "Texture 'camera' is a native texture. For this reason, scripts cannot access the memory allocated to it."},
        {"upload of a texture made before the device", [&] { early.UploadToDevice(); },
         "Texture 'early' has no texture id: it was created before the graphics device."},
    };
    for (const Case& c : cases)
    {
        m_Uploads.uploads.clear();
        LogCapture log;
        c.call();
        // Exactly one entry: a refusal must not go on to a second check and log again.
        ASSERT_EQ(log.entries().size(), 1u) << c.name;
        EXPECT_EQ(log.entries()[0].message, c.message) << c.name;
        EXPECT_TRUE(m_Uploads.uploads.empty()) << c.name;
    }
    EXPECT_FALSE(early.IsUploadedToDevice());
}

// A texture without a CPU copy takes camera images directly: the first creates the
// device texture, later ones replace its top level in place.
TEST_F(Texture2DUploadTest, DirectImagesCreateThenUpdateTheDeviceTexture)
{
    Texture2D& texture = NewTexture();
    ASSERT_TRUE(texture.InitTexture(8, 4, 4, kTextureCreateNoStore, 1, 1, nullptr, 2));
    std::vector<uint8_t> pixels(8 * 4 * 4, 9);
    // Rows of 8 pixels at 4 bytes are 32 bytes, so the 4 rows fill the 128-byte buffer exactly.
    // The two wrong images below have valid rows of their own and differ from the texture in just
    // one respect each.
    const ImageReference image(kRGBA8, 8, 4, 32, pixels.data());
    const ImageReference wrongSize(kRGBA8, 4, 4, 16, pixels.data());
    const ImageReference wrongFormat(kR8, 8, 4, 8, pixels.data());
    EXPECT_FALSE(texture.UploadImageDirect(wrongSize, 0));
    EXPECT_FALSE(texture.UploadImageDirect(wrongFormat, 0));
    EXPECT_TRUE(m_Uploads.uploads.empty());

    ASSERT_TRUE(texture.UploadImageDirect(image, kUploadFromTexture2D));
    ASSERT_EQ(m_Uploads.uploads.size(), 1u);
    // The same address shows that a packed image is handed over in place, without a copy in
    // between.
    EXPECT_EQ(m_Uploads.uploads[0].data, pixels.data());
    EXPECT_EQ(m_Uploads.uploads[0].size, pixels.size());
    EXPECT_EQ(m_Uploads.uploads[0].mipCount, 1);
    EXPECT_TRUE(texture.IsUploadedToDevice());
    EXPECT_EQ(Texture::FindByTextureID(texture.GetTextureID()), &texture);

    ASSERT_TRUE(texture.UploadImageDirect(image, kUploadFromTexture2D));
    // Still one full upload: the second image went through the sub-data call, which keeps the
    // device texture that exists.
    EXPECT_EQ(m_Uploads.uploads.size(), 1u);
    ASSERT_EQ(m_Uploads.subUploads.size(), 1u);
    EXPECT_EQ(m_Uploads.subUploads[0].size, pixels.size());
    EXPECT_EQ(m_Uploads.subUploads[0].width, 8);
    EXPECT_EQ(m_Uploads.subUploads[0].height, 4);

    // Size and format match the texture here, which leaves its store as the reason for the
    // refusal.
    std::vector<uint8_t> square(8 * 8 * 4);
    EXPECT_FALSE(FilledTexture(8, 1, 0).UploadImageDirect(ImageReference(kRGBA8, 8, 8, 32, square.data()), 0))
        << "a texture with a store is refused";
}
// YUY2 camera images hold two bytes a pixel in rows of their own, packed or
// padded: the device is handed all their rows, on creation and on update.
TEST_F(Texture2DUploadTest, DirectYUY2ImagesHandOverEveryRow)
{
    constexpr TextureFormat kYUY2 = 21;
    constexpr GraphicsFormat kYUV2 = 141;
    GetGraphicsCaps().formatUsage[kYUV2] = 0x3;
    // A packed row is 4 pixels x 2 bytes = 8 bytes; 12 leaves 4 bytes of padding after each row.
    for (const int32_t rowBytes : {8, 12})
    {
        SCOPED_TRACE(testing::Message() << "rows " << rowBytes << " bytes apart");
        m_Uploads.uploads.clear();
        m_Uploads.subUploads.clear();
        Texture2D& texture = NewTexture();
        ASSERT_TRUE(texture.InitTexture(4, 4, kYUY2, kTextureCreateNoStore, 1, 1, nullptr, 2));
        std::vector<uint8_t> pixels(size_t(rowBytes) * 4, 7);
        const ImageReference image(kYUV2, 4, 4, rowBytes, pixels.data());
        // The first image creates the device texture and the second updates it, so one loop covers
        // both routes.
        for (int32_t frame = 0; frame < 2; ++frame)
            ASSERT_TRUE(texture.UploadImageDirect(image, kUploadFromTexture2D));
        ASSERT_EQ(m_Uploads.uploads.size(), 1u);
        // 32 bytes for both pitches. For 12-byte rows the buffer holds 48, so the size handed over
        // must count packed rows and leave the padding out.
        EXPECT_EQ(m_Uploads.uploads[0].size, size_t(4 * 4 * 2)) << "creation";
        if (rowBytes == 8)
        {
            // Packed rows go up from the caller's buffer; for padded rows the address is left
            // unchecked.
            EXPECT_EQ(m_Uploads.uploads[0].data, pixels.data());
        }
        ASSERT_EQ(m_Uploads.subUploads.size(), 1u);
        EXPECT_EQ(m_Uploads.subUploads[0].size, size_t(4 * 4 * 2)) << "update";
    }
}

// Camera images reach a texture made before the device too: without an id they would go
// to no texture, and every later frame would update that nothing in place.
TEST_F(Texture2DUploadTest, DirectImagesOfATextureMadeBeforeTheDeviceAreRefused)
{
    // The id is given when the texture object is made, not in InitTexture: the device is back
    // before InitTexture runs, and the id is still 0.
    SetRealGfxDevice(nullptr);
    Texture2D& texture = NewTexture();
    SetRealGfxDevice(&m_Uploads);
    ASSERT_EQ(texture.GetTextureID(), 0u);
    ASSERT_TRUE(texture.InitTexture(8, 4, 4, kTextureCreateNoStore, 1, 1, nullptr, 2));
    texture.SetName("early");
    std::vector<uint8_t> pixels(8 * 4 * 4, 9);
    LogCapture log;
    EXPECT_FALSE(texture.UploadImageDirect(ImageReference(kRGBA8, 8, 4, 32, pixels.data()), kUploadFromTexture2D));
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, "Texture 'early' has no texture id: it was created before the graphics device.");
    EXPECT_TRUE(m_Uploads.uploads.empty());
    EXPECT_FALSE(texture.IsUploadedToDevice());
}

// Rows closer than a packed row (or read upside down) would overlap: the image is
// refused before the device is asked to read a size its rows do not have.
TEST_F(Texture2DUploadTest, DirectImagesWithOverlappingRowsAreRefused)
{
    Texture2D& texture = NewTexture();
    ASSERT_TRUE(texture.InitTexture(8, 4, 4, kTextureCreateNoStore, 1, 1, nullptr, 2));
    std::vector<uint8_t> pixels(8 * 4 * 4, 9);
    // A packed row is 32 bytes. 31 is one byte short, 0 puts the rows on top of each other, and
    // -32 is wide enough but runs backwards. For that one the pointer starts at the last row, 3 x
    // 32 = 96, so that its rows lie inside the buffer.
    for (const int32_t rowBytes : {31, 0, -32})
        EXPECT_FALSE(texture.UploadImageDirect(ImageReference(kRGBA8, 8, 4, rowBytes, pixels.data() + (rowBytes < 0 ? 96 : 0)), 0))
            << "rows " << rowBytes << " bytes apart";
    EXPECT_TRUE(m_Uploads.uploads.empty());
    EXPECT_FALSE(texture.IsUploadedToDevice());
}

// A padded single level reaches the device with its rows packed (block rows for
// compressed formats); a pitch that cannot describe the data is refused.
TEST(TextureUploadRowPitch, PaddedRowsArePackedAndImpossiblePitchesRefused)
{
    constexpr TextureFormat kAlpha8 = 1, kRGBA32 = 4, kDXT1 = 10;
    struct Case
    {
        const char* name;
        TextureFormat format;
        uint32_t width, height, rowBytes, mipCount, dimension;
        // The last row needs no padding: two 12-byte rows 16 apart end at 16 + 12 = 28, so 28 is
        // accepted and 27 refused. For DXT1 a row is a row of blocks: 8 x 8 pixels are 2 rows of 2
        // blocks at 8 bytes, which gives 32 + 16 = 48.
        size_t dataSize;
        uint32_t packedRow, rows; // 0 rows: refused
    } const cases[] = {
        {"RGBA 3x2 in 16-byte rows", kRGBA32, 3, 2, 16, 1, 2, 28, 12, 2},
        {"A8 3x3 in 4-byte rows", kAlpha8, 3, 3, 4, 1, 2, 11, 3, 3},
        {"DXT1 8x8 in 32-byte block rows", kDXT1, 8, 8, 32, 1, 2, 48, 16, 2},
        {"packed rows", kRGBA32, 3, 2, 12, 1, 2, 24, 12, 2},
        {"rows overlap", kRGBA32, 3, 2, 8, 1, 2, 28, 12, 0},
        {"data ends inside the last row", kRGBA32, 3, 2, 16, 1, 2, 27, 12, 0},
        {"a mip chain", kRGBA32, 2, 2, 16, 2, 2, 64, 8, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each byte of a row's pixels names its row and column; padding is 0xEE.
        std::vector<uint8_t> data(c.dataSize, 0xEE), expected;
        // Both loops also stop at the end of the data, because the refused cases may end inside a
        // row. Column 2 of row 1 holds 1 x 16 + 2 = 18; as no packed row is longer than 16 bytes,
        // no two positions share a value.
        for (uint32_t row = 0; row * c.rowBytes < c.dataSize; ++row)
            for (uint32_t column = 0; column < c.packedRow && row * c.rowBytes + column < c.dataSize; ++column)
                data[row * c.rowBytes + column] = uint8_t(row * 16 + column);
        for (uint32_t row = 0; row < c.rows; ++row)
            for (uint32_t column = 0; column < c.packedRow; ++column)
                expected.push_back(uint8_t(row * 16 + column));
        TextureDataUploadDesc desc;
        desc.imageData = data.data();
        desc.dataSize = data.size();
        desc.width = c.width;
        desc.height = c.height;
        desc.rowBytes = c.rowBytes;
        desc.mipCount = c.mipCount;
        desc.dimension = c.dimension;
        desc.format = c.format;
        TextureUploadData prepared;
        LogCapture log;
        // Refusal is part of the table: a case with 0 rows must return false, and the mip chain is
        // one of them because a single pitch cannot describe levels of different widths.
        ASSERT_EQ(PrepareTextureUpload(desc, prepared), c.rows != 0);
        if (c.rows == 0)
        {
            EXPECT_TRUE(log.Contains("bytes apart does not fit"));
            continue;
        }
        ASSERT_EQ(prepared.dataSize, expected.size());
        EXPECT_EQ(std::vector<uint8_t>(prepared.data, prepared.data + prepared.dataSize), expected);
        // Packed rows go up from the caller's own bytes.
        EXPECT_EQ(prepared.data == data.data(), c.rowBytes == c.packedRow);
        // Comes last, since the comparisons above still read through prepared.data.
        ReleaseTextureUploadData(prepared);
    }
}
} // namespace

namespace
{
// The formats the device samples, set for one test: of the ETC family only those
// named, and any other format named.
class SampledFormats
{
public:
    explicit SampledFormats(std::initializer_list<GraphicsFormat> formats)
    {
        // The family is switched off first and the named formats on afterwards; the other way
        // round, the named ones would be cleared again.
        for (const GraphicsFormat format : kCompressionFormats)
            Set(format, 0);
        for (const GraphicsFormat format : formats)
            Set(format, kUsageMaskSample);
    }
    // Format 118, when named, is saved twice: first with its old usage, then with the 0 set by the
    // constructor. Going back to front writes the 0 and then the old usage, so the old one stays.
    ~SampledFormats()
    {
        // Back to front: a format set twice gets the usage it had first.
        for (auto saved = m_Saved.rbegin(); saved != m_Saved.rend(); ++saved)
            GetGraphicsCaps().formatUsage[saved->first] = saved->second;
    }

private:
    void Set(GraphicsFormat format, uint32_t usage)
    {
        // Saved before the entry is overwritten, so that the destructor can undo the change. The
        // caps are shared, and a change left behind would reach later tests.
        m_Saved.emplace_back(format, GetGraphicsCaps().formatUsage[format]);
        GetGraphicsCaps().formatUsage[format] = usage;
    }
    static constexpr GraphicsFormat kCompressionFormats[] = {118, 120, 124, 125, 127};
    std::vector<std::pair<GraphicsFormat, uint32_t>> m_Saved;
};

TEST_F(Texture2DUploadTest, CompressPicksTheFamilyMemberTheDeviceSamples)
{
    struct Case
    {
        const char* name;
        TextureFormat format;
        std::initializer_list<GraphicsFormat> sampled;
        // Equal to `format` where no suitable member is sampled and the texture must stay as it
        // is. ARGB32 with just the RGB members stays too, because taking one of them would lose
        // its alpha.
        TextureFormat expected;
    } const cases[] = {
        {"RGB24 to ETC2 RGB", 3, {118, 120, 124}, 45},
        {"RGB24 to ETC RGB without ETC2", 3, {118}, 34},
        {"RGBA32 to ETC2 RGBA8", 4, {124}, 47},
        {"ARGB32 converts to RGBA32 first", 5, {124}, 47},
        {"R8 to EAC R", 63, {118, 125}, 41},
        {"RG16 to EAC RG", 62, {118, 127}, 43},
        {"RGB565 converts and loses nothing it has", 7, {118, 120}, 45},
        {"ARGB32 without ETC2 RGBA stays", 5, {118, 120}, 5},
        {"RGB24 without ETC stays", 3, {}, 3},
    };
    for (const Case& c : cases)
    {
        // Lives for one pass of the loop, so each case starts from the caps as they were before
        // the test.
        SampledFormats sampled(c.sampled);
        m_Uploads.uploads.clear();
        Texture2D& texture = NewTexture();
        ASSERT_TRUE(texture.InitTexture(128, 128, c.format, kTextureCreateMipChain, 1, -1, nullptr, 2)) << c.name;
        LogCapture log;
        texture.Compress(true);
        EXPECT_TRUE(log.entries().empty()) << c.name;
        EXPECT_EQ(texture.GetTextureFormat(), c.expected) << c.name;
        // A full chain from 128 down to 1 has 8 levels, and compression must keep that number.
        EXPECT_EQ(texture.GetMipmapCount(), 8) << c.name;
        // A changed format has to be uploaded again, once; a texture left alone must not cause an
        // upload.
        EXPECT_EQ(m_Uploads.uploads.size(), c.expected == c.format ? 0u : 1u) << c.name;
    }
}

// The compressed top level decodes back to the pixels it was made from.
TEST_F(Texture2DUploadTest, CompressedPixelsDecodeToTheSource)
{
    SampledFormats sampled({118, 120, 124});
    Texture2D& texture = NewTexture();
    ASSERT_TRUE(texture.InitTexture(16, 16, 4, 0, 1, 1, nullptr, 2));
    uint8_t* pixels = texture.GetImageDataPointer(0);
    // A gentle gradient, red from 100 to 160 across and green from 60 to 120 down, which 4 x 4
    // blocks can follow closely. Alpha changes after pixel 128, at row 8, which is a block edge,
    // so no block has to hold both alpha values.
    for (int32_t i = 0; i < 16 * 16; ++i)
    {
        pixels[i * 4 + 0] = static_cast<uint8_t>(100 + i % 16 * 4);
        pixels[i * 4 + 1] = static_cast<uint8_t>(60 + i / 16 * 4);
        pixels[i * 4 + 2] = 90;
        pixels[i * 4 + 3] = static_cast<uint8_t>(i < 128 ? 255 : 128);
    }
    // Copied before Compress, which replaces the pixels that the pointer refers to.
    const std::vector<uint8_t> original(pixels, pixels + 16 * 16 * 4);
    texture.Compress(false);
    ASSERT_EQ(texture.GetTextureFormat(), 47);
    std::vector<uint8_t> decoded(16 * 16 * 4);
    DecodeETCRGBA8ToRGBA(decoded.data(), texture.GetSharedTextureData()->GetData(), 16, 16, 16, 16);
    // The largest error over all channels. The codec is lossy, so a small difference is allowed;
    // the subtraction is done in int and cannot wrap.
    int32_t worst = 0;
    for (size_t i = 0; i < decoded.size(); ++i)
        worst = std::max(worst, std::abs(decoded[i] - original[i]));
    EXPECT_LE(worst, 12);
}

// A partial mip chain keeps its length: every level of the result comes from a
// level of the source, none is left as filler.
TEST_F(Texture2DUploadTest, CompressKeepsAPartialMipChain)
{
    SampledFormats sampled({118, 120, 124});
    // Each level has a flat colour of its own, so a decoded level tells which source level it was
    // made from.
    const uint8_t levelColours[3][4] = {{250, 10, 10, 255}, {10, 250, 10, 255}, {10, 10, 250, 255}};
    struct Case
    {
        const char* name;
        TextureFormat format;
        int32_t red, green, blue, alpha; // byte offsets of the channels
    } const cases[] = {{"RGBA32 from its own pixels", 4, 0, 1, 2, 3}, {"ARGB32 through a conversion", 5, 1, 2, 3, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Texture2D& texture = NewTexture();
        // Asks for 3 levels where the full chain of a 16 x 16 texture has 5. Compress must neither
        // add the missing two nor drop any.
        ASSERT_TRUE(texture.InitTexture(16, 16, c.format, kTextureCreateMipChain, 1, 3, nullptr, 2));
        for (int32_t level = 0; level < 3; ++level)
        {
            ImageReference image;
            ASSERT_TRUE(texture.GetWritableImageReference(0, level, image));
            for (int32_t y = 0; y < image.height; ++y)
                for (int32_t x = 0; x < image.width; ++x)
                {
                    uint8_t* texel = static_cast<uint8_t*>(image.data) + y * image.rowBytes + x * 4;
                    texel[c.red] = levelColours[level][0], texel[c.green] = levelColours[level][1];
                    texel[c.blue] = levelColours[level][2], texel[c.alpha] = levelColours[level][3];
                }
        }
        texture.Compress(false);
        ASSERT_EQ(texture.GetTextureFormat(), 47);
        ASSERT_EQ(texture.GetMipmapCount(), 3);
        for (int32_t level = 0; level < 3; ++level)
        {
            const int32_t side = 16 >> level;
            std::vector<uint8_t> decoded(size_t(side) * side * 4);
            // The chain size of the first `level` levels is the offset of the next one. At 16
            // bytes a block, 16 x 16 takes 256 bytes and 8 x 8 takes 64, so the levels start at 0,
            // 256 and 320.
            DecodeETCRGBA8ToRGBA(decoded.data(), texture.GetSharedTextureData()->GetData(GetTextureFormatMipChainSize(16, 16, 47, level)), side,
                                 side, side, side);
            // One texel is enough, since the level has a single colour.
            for (int32_t channel = 0; channel < 4; ++channel)
                EXPECT_NEAR(decoded[channel], levelColours[level][channel], 8) << "level " << level << " channel " << channel;
        }
    }
}

// Sides that are no power of two: each compressed level comes from the source level
// of its own size, not from a smaller one whose rounded-up logarithm matches.
TEST_F(Texture2DUploadTest, CompressKeepsEachLevelOfOddSidedChains)
{
    SampledFormats sampled({118, 120, 124});
    struct Case
    {
        const char* name;
        TextureFormat format;
        int32_t red, green, blue, alpha; // byte offsets of the channels
        int32_t width, height;
    } const cases[] = {
        {"ARGB32 20 x 20", 5, 1, 2, 3, 0, 20, 20},
        {"ARGB32 36 x 36", 5, 1, 2, 3, 0, 36, 36},
        {"ARGB32 20 x 8", 5, 1, 2, 3, 0, 20, 8},
        {"RGBA32 36 x 36 from its own pixels", 4, 0, 1, 2, 3, 36, 36},
    };
    // Neighbouring levels differ by 40 in red and green, far more than the tolerance of 8 used
    // below, so a level built from the wrong source shows. Level 1 is (50, 210, 220). The longest
    // chain here ends at level 5 with red 210 and green 50, so the values stay within a byte.
    const auto colour = [](int32_t level) {
        return std::vector<uint8_t>{uint8_t(10 + 40 * level), uint8_t(250 - 40 * level), uint8_t(level % 2 == 0 ? 30 : 220), 255};
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Texture2D& texture = NewTexture();
        ASSERT_TRUE(texture.InitTexture(c.width, c.height, c.format, kTextureCreateMipChain, 1, -1, nullptr, 2));
        // Taken from the texture, as the cases differ: 20 x 20 halves to 10, 5, 2 and 1, which is
        // 5 levels, and 36 x 36 has 6.
        const int32_t levels = texture.GetMipmapCount();
        for (int32_t level = 0; level < levels; ++level)
        {
            ImageReference image;
            ASSERT_TRUE(texture.GetWritableImageReference(0, level, image));
            const std::vector<uint8_t> rgba = colour(level);
            for (int32_t y = 0; y < image.height; ++y)
                for (int32_t x = 0; x < image.width; ++x)
                {
                    uint8_t* texel = static_cast<uint8_t*>(image.data) + y * image.rowBytes + x * 4;
                    texel[c.red] = rgba[0], texel[c.green] = rgba[1], texel[c.blue] = rgba[2], texel[c.alpha] = rgba[3];
                }
        }
        texture.Compress(false);
        ASSERT_EQ(texture.GetTextureFormat(), 47);
        ASSERT_EQ(texture.GetMipmapCount(), levels);
        for (int32_t level = 0; level < levels; ++level)
        {
            // Sides round down but never below 1: level 4 of 20 x 8 would be 1 x 0 without the
            // limit.
            const int32_t width = std::max(1, c.width >> level), height = std::max(1, c.height >> level);
            std::vector<uint8_t> decoded(size_t(width) * height * 4);
            DecodeETCRGBA8ToRGBA(decoded.data(),
                                 texture.GetSharedTextureData()->GetData(GetTextureFormatMipChainSize(c.width, c.height, 47, level)), width,
                                 height, width, height);
            const std::vector<uint8_t> expected = colour(level);
            for (int32_t channel = 0; channel < 4; ++channel)
                EXPECT_NEAR(decoded[channel], expected[channel], 8) << "level " << level << " channel " << channel;
        }
    }
}

// Pre-processed data keeps a size of its own, so a store may claim levels it does not
// hold; those levels come out transparent black, never from unwritten memory, whether
// the pixels are converted first or compressed as they are.
TEST_F(Texture2DUploadTest, CompressMakesLevelsAStoreLacksTransparentBlack)
{
    SampledFormats sampled({118, 120, 124});
    struct Case
    {
        const char* name;
        TextureFormat format;
    } const cases[] = {
        {"ARGB32, converted first", 5},
        {"RGBA32, from its own pixels", 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        StoredTexture2D stored;
        stored.format = c.format;
        stored.preProcessed = true;
        // The four levels would take 64 + 16 + 4 + 1 = 85 pixels, or 340 bytes; the store holds
        // 256. The preProcessed flag is what lets the read accept a size that does not match the
        // description.
        stored.completeImageSize = 8 * 8 * 4; // level 0 of the four claimed
        stored.image.assign(stored.completeImageSize, 0xFF);
        TypeTree tree;
        Texture2D& texture = NewTexture();
        ASSERT_TRUE(ReadObject(StoreLayout(stored, "Texture2D", tree), texture));
        ASSERT_EQ(texture.GetMipmapCount(), 4);
        texture.Compress(false);
        ASSERT_EQ(texture.GetTextureFormat(), 47);
        ASSERT_EQ(texture.GetMipmapCount(), 4);
        for (int32_t level = 0; level < 4; ++level)
        {
            const int32_t side = std::max(1, 8 >> level);
            std::vector<uint8_t> decoded(size_t(side) * side * 4);
            DecodeETCRGBA8ToRGBA(decoded.data(), texture.GetSharedTextureData()->GetData(GetTextureFormatMipChainSize(8, 8, 47, level)), side,
                                 side, side, side);
            // The same value serves all four channels: level 0 is opaque white, and the missing
            // levels are 0 in alpha as well as in colour.
            const int32_t expected = level == 0 ? 255 : 0;
            // The whole level is checked here, since unwritten memory could show in any texel.
            // ASSERT stops at the first bad byte.
            for (size_t i = 0; i < decoded.size(); ++i)
                ASSERT_NEAR(decoded[i], expected, 8) << "level " << level << " byte " << i;
        }
    }
}

TEST_F(Texture2DUploadTest, CompressRefusals)
{
    // 141 is the graphics format of YUY2 images. With it and the ETC formats sampled, the refusal
    // of the packed texture comes from its missing conversion and not from the device's support.
    SampledFormats sampled({118, 120, 124, 141});
    // 102 is 25 x 4 + 2, so the sides do not divide into whole 4 x 4 blocks.
    Texture2D& odd = FilledTexture(102, 1, 0, 3);
    odd.SetName("odd");
    Texture2D& unreadable = FilledTexture(16, 1, 0, 3);
    unreadable.SetName("locked");
    // Cleared after the fill, which writes through the store.
    unreadable.SetIsReadable(false);
    Texture2D& compressed = FilledTexture(16, 1, 0, 12);
    Texture2D& storeless = NewTexture();
    ASSERT_TRUE(storeless.InitTexture(8, 8, 3, kTextureCreateNoStore, 1, 1, nullptr, 2));
    // YUY2 pixels have no conversion to RGBA32: compressed, they would come from unwritten bytes.
    Texture2D& packed = FilledTexture(8, 1, 0x40, 21);
    packed.SetName("packed");
    struct Case
    {
        Texture2D& texture;
        // The format each texture started with: a refusal must leave the texture as it was.
        TextureFormat formatAfter;
        // A texture that is already compressed counts as nothing to do, not as an error, so no
        // message is expected for it.
        const char* message; // null: silent
    } const cases[] = {
        {odd, 3, "Texture 'odd' has dimensions (102 x 102) which are not multiples of 4. Compress will not work."},
        {unreadable, 3,
         "Texture 'locked' is not readable, so Compress connot work. You can make the texture readable in the Texture Import Settings."},
        {storeless, 3, "There is no texture data available to compress."},
        {compressed, 12, nullptr},
        {packed, 21, "Texture 'packed' has a format whose pixels cannot be converted for compression. Compress will not work."},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        c.texture.Compress(true);
        EXPECT_EQ(c.texture.GetTextureFormat(), c.formatAfter);
        if (c.message == nullptr)
            EXPECT_TRUE(log.entries().empty());
        else
        {
            ASSERT_EQ(log.entries().size(), 1u) << c.message;
            EXPECT_EQ(log.entries()[0].message, c.message);
        }
    }
    // Nothing clears the list during this test, so one check after the loop covers the five calls.
    EXPECT_TRUE(m_Uploads.uploads.empty());
}
} // namespace

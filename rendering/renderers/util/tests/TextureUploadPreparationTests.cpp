/*
 * Follows texture data from an upload description through preparation to creation on a device. The
 * preparation tests look at the chosen levels, size, format and bytes in the result, with the real
 * layout functions installed as hooks. The creation tests build on the same fixture and add a
 * recording device, which shows what was uploaded and in which order the create, fill and release
 * steps ran. Hooks, size limit and real device are global, so the fixtures save them in SetUp and
 * restore them in TearDown.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory/MemoryManager.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/textures/TextureUploadPreparation.h"
#include "rendering/renderers/util/TextureUploadLayout.h"
#include "sdk/kits/crunch/CrunchWriter.h"

namespace
{
// Gives each test the layout hooks and a size limit of 16384. A test may change the limit itself,
// since TearDown puts back the value from before SetUp.
class TextureUploadPreparationTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Saved before the install below, or TearDown would restore the newly installed hooks
        // instead of the former ones.
        m_SavedHooks = GetTextureUploadLayoutHooks();
        m_SavedMaximum = GetGraphicsCaps().maxTextureSize;
        GetGraphicsCaps().maxTextureSize = 16384;
        InstallTextureUploadLayoutHooks();
    }
    void TearDown() override
    {
        GetTextureUploadLayoutHooks() = m_SavedHooks;
        GetGraphicsCaps().maxTextureSize = m_SavedMaximum;
    }

    // The description points into `data` and copies nothing, so the vector must outlive the
    // description.
    static TextureDataUploadDesc Square(uint32_t side, uint32_t mips, const std::vector<uint8_t>& data)
    {
        TextureDataUploadDesc desc;
        desc.imageData = data.data();
        desc.dataSize = data.size();
        desc.width = desc.height = side;
        desc.mipCount = mips;
        desc.format = 4; // RGBA32
        return desc;
    }

private:
    TextureUploadLayoutHooks m_SavedHooks;
    int32_t m_SavedMaximum = 0;
};

TEST_F(TextureUploadPreparationTest, DropsTopLevelsUnderTheMasterTextureLimit)
{
    // Eleven levels of RGBA32 need 5592404 bytes; the rounded formula gives 5592409, just enough
    // for the whole chain.
    const std::vector<uint8_t> data(1024 * 1024 * 4 * 4 / 3 + 4);
    struct Case
    {
        uint32_t mipSkip, stripped, extra, expectedSkipped;
    } const cases[] = {{2, 1, 0, 1}, {0, 0, 0, 0}, {3, 1, 1, 1}, {1, 2, 0, 0}};
    // Levels already stripped and extra skipped ones count towards the requested skip: 3 - 1 - 1
    // leaves 1 to drop, and 1 - 2 stops at 0.
    for (const Case& c : cases)
    {
        TextureDataUploadDesc desc = Square(1024, 11, data);
        desc.mipSkip = c.mipSkip, desc.strippedMips = c.stripped, desc.extraSkippedMips = c.extra;
        TextureUploadData result;
        ASSERT_TRUE(PrepareTextureUpload(desc, result));
        EXPECT_EQ(result.skippedMips, c.expectedSkipped) << c.mipSkip;
        EXPECT_EQ(result.width, 1024u >> c.expectedSkipped);
        // The result points into the caller's buffer, and one dropped level moves it by 4194304
        // bytes.
        EXPECT_EQ(result.data - data.data(), c.expectedSkipped == 1 ? 1024 * 1024 * 4 : 0);
    }
}

TEST_F(TextureUploadPreparationTest, SmallTexturesAndCubes)
{
    const std::vector<uint8_t> small(4 * 4 * 4 + 2 * 2 * 4 + 4);
    TextureDataUploadDesc desc = Square(4, 3, small);
    // All three levels are below 8 texels, so the skip of 3 is lowered to 0.
    desc.mipSkip = 3;
    TextureUploadData result;
    ASSERT_TRUE(PrepareTextureUpload(desc, result));
    EXPECT_EQ(result.skippedMips, 0u) << "no level that leaves a side below 8 texels";
    EXPECT_EQ(result.width, 4u);

    const std::vector<uint8_t> cube(6 * 16 * 16 * 4);
    TextureDataUploadDesc faces = Square(16, 1, cube);
    // Marks the data as a cube, so the size must cover six faces of 16 * 16 * 4 = 1024 bytes, 6144
    // in all.
    faces.dimension = 4;
    ASSERT_TRUE(PrepareTextureUpload(faces, result));
    EXPECT_EQ(result.dataSize, cube.size()) << "all six faces";
}

TEST_F(TextureUploadPreparationTest, OnePixelWhenNothingFits)
{
    GetGraphicsCaps().maxTextureSize = 256;
    const std::vector<uint8_t> data(1024 * 1024 * 4);
    TextureUploadData result;
    // The only level is 1024 wide against a limit of 256. Preparation still succeeds, but with a
    // one-pixel placeholder in place of the caller's data.
    ASSERT_TRUE(PrepareTextureUpload(Square(1024, 1, data), result));
    EXPECT_EQ(result.format, 5);
    EXPECT_EQ(result.width, 1u);
    EXPECT_EQ(result.height, 1u);
    EXPECT_EQ(result.mipCount, 1u);
    ASSERT_EQ(result.dataSize, 4u);
    EXPECT_EQ(std::vector<uint8_t>(result.data, result.data + 4), (std::vector<uint8_t> {0xFF, 0x80, 0x80, 0xFF}));
}

// Pre-processed data keeps its own image size, so a damaged one must not let the
// device read past the bytes.
TEST_F(TextureUploadPreparationTest, DataShorterThanItsLevelsIsRefused)
{
    // These 16384 bytes hold level 0 only, while the 7 levels asked for below need 21844.
    const std::vector<uint8_t> data(64 * 64 * 4);
    for (const uint32_t flags : {0u, static_cast<uint32_t>(kUploadPreProcessed)})
    {
        TextureDataUploadDesc desc = Square(64, 7, data);
        desc.uploadFlags = flags;
        TextureUploadData result;
        EXPECT_FALSE(PrepareTextureUpload(desc, result)) << flags;
        // With one level the same bytes are exactly enough, which shows that the length caused the
        // refusal.
        desc.mipCount = 1;
        EXPECT_TRUE(PrepareTextureUpload(desc, result)) << flags;
    }
}

TEST_F(TextureUploadPreparationTest, CrunchDataIsUnpackedFirst)
{
    // Level 0 has four 4x4 blocks of 8 bytes and level 1 has one, 40 bytes together.
    std::vector<uint8_t> blocks(8 * 2 * 2 + 8, 0x42); // 8x8 ETC1, 2 levels
    const std::vector<uint8_t> container = WriteCrunchContainer(10, 8, 8, 2, 1, blocks);
    TextureDataUploadDesc desc = Square(8, 2, container);
    desc.format = 64;
    desc.uploadFlags = kUploadFromTexture2D | kUploadReadable;
    TextureUploadData result;
    ASSERT_TRUE(PrepareTextureUpload(desc, result));
    EXPECT_EQ(result.format, 34);
    // Unpacking clears the kUploadFromTexture2D flag and keeps the readable one.
    EXPECT_EQ(result.uploadFlags, uint32_t(kUploadReadable));
    EXPECT_EQ(std::vector<uint8_t>(result.data, result.data + 40), blocks);

    // A block format is unpacked only when flagged as Crunch data.
    TextureDataUploadDesc flagged = desc;
    flagged.format = 34;
    flagged.uploadFlags = kUploadCrunched;
    ASSERT_TRUE(PrepareTextureUpload(flagged, result));
    EXPECT_EQ(result.dataSize, 40u);

    TextureDataUploadDesc missing = desc;
    missing.imageData = nullptr;
    // Opened before the call, so it would catch a message; absent data must fail silently, unlike
    // the damaged data below.
    LogCapture log;
    EXPECT_FALSE(PrepareTextureUpload(missing, result));
    EXPECT_TRUE(log.entries().empty());

    const std::vector<uint8_t> garbage(64, 7);
    TextureDataUploadDesc bad = Square(8, 2, garbage);
    bad.format = 28;
    EXPECT_FALSE(PrepareTextureUpload(bad, result));
    EXPECT_TRUE(log.Contains("Failed to decompress Crunch texture data (size 8x8 format 28 mips 2)"));
    // One result served all the calls above, so it is released once, at the end.
    ReleaseTextureUploadData(result);
}

// Records what texture creation and the three upload steps ask of the device.
class UploadRecordingDevice : public StubGfxDevice
{
public:
    struct Upload
    {
        TextureID texture;
        uint32_t width, size;
        int32_t mipCount;
        GraphicsFormat format;
    };
    std::vector<Upload> uploads;
    std::vector<std::string> steps;
    // What the device reports as the created texture; null makes creation look failed.
    void* nativeTexture = nullptr;

    void UploadTexture2D(TextureID texture, int32_t, const void*, size_t size, int32_t width, int32_t, GraphicsFormat format, int32_t mipCount,
                         uint32_t) override
    {
        uploads.push_back({texture, static_cast<uint32_t>(width), static_cast<uint32_t>(size), mipCount, format});
    }
    void* GetNativeTexturePointer(TextureID) override { return nativeTexture; }
    // Hands out the device's own address as job data, so the later steps can tell whether they got
    // the same object back.
    bool PrepareTextureUpload(const TextureUploadDesc& desc, void** jobData) override
    {
        steps.push_back("create " + std::to_string(desc.width) + " " + std::to_string(desc.mipCount));
        *jobData = this;
        return true;
    }
    void ExecuteTextureUpload(const TextureUploadDesc& desc, void* jobData) override
    {
        steps.push_back(std::string("fill ") + (jobData == this ? "object " : "other ") + std::to_string(desc.size));
    }
    void ReleaseTextureUploadData(void* jobData) override { steps.push_back(jobData == this ? "release object" : "release other"); }
};

// Makes the recording device the real one, because CreateTextureFromUploadDesc takes no device
// argument. TearDown undoes this before the base fixture restores its own state, the reverse of
// SetUp.
class TextureCreationTest : public TextureUploadPreparationTest
{
protected:
    void SetUp() override
    {
        TextureUploadPreparationTest::SetUp();
        m_SavedReal = GetRealGfxDevice();
        SetRealGfxDevice(&m_Device);
    }
    void TearDown() override
    {
        SetRealGfxDevice(m_SavedReal);
        TextureUploadPreparationTest::TearDown();
    }
    // Googletest builds a new fixture for each test, so the recorded lists start empty.
    UploadRecordingDevice m_Device;

private:
    GfxDevice* m_SavedReal = nullptr;
};

TEST_F(TextureCreationTest, CreatedTexturesKeepTheirRecordOnlyWhenAsked)
{
    const std::vector<uint8_t> data(64 * 64 * 4 * 4 / 3 + 4);
    // Only its address matters, as a non-null native texture.
    int handle = 0;
    struct Case
    {
        const char* name;
        bool created, keepWhenCreated;
        uint32_t flags;
        bool recordKept;
    } const cases[] = {
        {"created, kept", true, true, 0, true},
        {"created, not kept", true, false, 0, false},
        {"not created, keep asked", false, true, 0, false},
        {"keep prepared flag", false, false, kUploadKeepPrepared, true},
    };
    // The record survives when the texture was created and keeping was asked for, or when
    // kUploadKeepPrepared is set. Asking to keep it is not enough if creation failed.
    for (const Case& c : cases)
    {
        m_Device.nativeTexture = c.created ? &handle : nullptr;
        TextureDataUploadDesc desc = Square(64, 7, data);
        desc.textureID = 9;
        desc.mipSkip = 1;
        desc.colorSpace = 1;
        desc.keepWhenCreated = c.keepWhenCreated;
        desc.uploadFlags = c.flags;
        TextureUploadData* record = nullptr;
        EXPECT_EQ(CreateTextureFromUploadDesc(desc, record), c.created ? &handle : nullptr) << c.name;
        EXPECT_EQ(record != nullptr, c.recordKept) << c.name;
        // Called in every case, so it must also accept a record that is already null.
        ReleaseTextureUploadObject(m_Device, record, nullptr);
        EXPECT_EQ(record, nullptr);
    }
    // One upload per case: the data goes to the device even where no native texture comes back.
    ASSERT_EQ(m_Device.uploads.size(), 4u);
    const UploadRecordingDevice::Upload& upload = m_Device.uploads[0];
    EXPECT_EQ(upload.texture, 9u);
    // A skip of 1 turns 64 texels and 7 levels into 32 texels and 6.
    EXPECT_EQ(upload.width, 32u);
    EXPECT_EQ(upload.mipCount, 6);
    EXPECT_EQ(upload.format, GetTextureUploadGraphicsFormat(4, 1));

    // A failed preparation hands the record back for release.
    TextureDataUploadDesc crunched = Square(8, 1, data);
    crunched.format = 28;
    crunched.imageData = nullptr;
    TextureUploadData* record = nullptr;
    EXPECT_EQ(CreateTextureFromUploadDesc(crunched, record), nullptr);
    ASSERT_NE(record, nullptr);
    ReleaseTextureUploadObject(m_Device, record, nullptr);
}

TEST_F(TextureCreationTest, ThreeStepUploadCreatesFillsAndReleases)
{
    const std::vector<uint8_t> data(16 * 16 * 4);
    // Allocated on the heap because the release step takes the record over and nulls the pointer.
    TextureUploadData* prepared = VISTREL_NEW(TextureUploadData, MemLabelId::GfxDevice)();
    ASSERT_TRUE(PrepareTextureUpload(Square(16, 1, data), *prepared));
    void* object = nullptr;
    EXPECT_EQ(CreateTextureUploadObject(m_Device, prepared, object), 1);
    FillTextureUploadObject(m_Device, prepared, object);
    ReleaseTextureUploadObject(m_Device, prepared, object);
    EXPECT_EQ(prepared, nullptr);
    EXPECT_EQ(m_Device.steps, (std::vector<std::string> {"create 16 1", "fill object 1024", "release object"}));

    m_Device.steps.clear();
    // Without a record nothing reaches the device, and the object pointer left from the first
    // round is reset to null. The other two steps then do nothing.
    EXPECT_EQ(CreateTextureUploadObject(m_Device, nullptr, object), 0);
    EXPECT_EQ(object, nullptr);
    FillTextureUploadObject(m_Device, nullptr, object);
    ReleaseTextureUploadObject(m_Device, prepared, object);
    EXPECT_TRUE(m_Device.steps.empty());
}

TEST(TextureUploadFormat, SRGBOnlyWhereTheFormatHasATwin)
{
    EXPECT_EQ(GetTextureUploadGraphicsFormat(1, 1), GetTextureUploadGraphicsFormat(1, 0)) << "Alpha8";
    EXPECT_NE(GetTextureUploadGraphicsFormat(4, 1), GetTextureUploadGraphicsFormat(4, 0)) << "RGBA32";
}
} // namespace

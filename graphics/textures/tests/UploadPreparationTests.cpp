// Upload preparation against the bytes it is handed: whatever the level layout
// names must lie inside them before the device is asked to read.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/tests/ClientForMode.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/metal/MetalTextureTable.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "graphics/textures/TextureUploadPreparation.h"
#include "sdk/apple/metal/MTLResource.h"
#include "sdk/kits/crunch/CrunchWriter.h"

namespace
{
constexpr TextureFormat kRGBA32 = 4;
constexpr uint32_t kCube = 4;

// Levels back to back, level 0 first, dropping what it is asked to: the device
// layout without the rules that keep small levels or fit the device's maximum.
bool BackToBackLevels(int32_t, int32_t mipsToDrop, TextureFormat format, int32_t mipCount, int32_t& width, int32_t& height,
                      int32_t& mipsSkipped, uint64_t& firstLevelOffset, uint64_t& dataSize, bool, const void*)
{
    mipsSkipped = mipsToDrop;
    firstLevelOffset = GetTextureFormatMipChainSize(width, height, format, mipsToDrop);
    width = std::max(width >> mipsToDrop, 1);
    height = std::max(height >> mipsToDrop, 1);
    dataSize = GetTextureFormatMipChainSize(width, height, format, mipCount - mipsToDrop);
    return true;
}

// Reads every byte it is handed, as the device's copy into the texture does.
class CopyingDevice : public StubGfxDevice
{
public:
    void UploadTexture2D(TextureID, int32_t, const void* data, size_t size, int32_t, int32_t, GraphicsFormat, int32_t, uint32_t) override
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        copied.assign(bytes, bytes + size);
        ++uploads;
    }
    std::vector<uint8_t> copied;
    int32_t uploads = 0;
};

class UploadPreparationTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Saved = GetTextureUploadLayoutHooks();
        GetTextureUploadLayoutHooks().computeTextureLevelLayout = &BackToBackLevels;
    }
    void TearDown() override { GetTextureUploadLayoutHooks() = m_Saved; }

private:
    TextureUploadLayoutHooks m_Saved;
};

TEST_F(UploadPreparationTest, CubeDataMustHoldSixFaceChains)
{
    const uint64_t faceChain = GetTextureFormatMipChainSize(16, 16, kRGBA32, 3);
    struct Case
    {
        const char* name;
        uint64_t bytes;
        bool accepted;
    } const cases[] = {
        {"half of one face", faceChain / 2, false},
        {"one face", faceChain, false},
        {"five faces", faceChain * 5, false},
        {"six faces", faceChain * 6, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> data(static_cast<size_t>(c.bytes), 0x5A);
        TextureDataUploadDesc desc;
        desc.dimension = kCube;
        desc.imageData = data.data();
        desc.dataSize = data.size();
        desc.width = desc.height = 16;
        desc.mipCount = 3;
        desc.format = kRGBA32;
        CopyingDevice device;
        EXPECT_EQ(UploadTextureFromUploadDesc(device, desc), c.accepted);
        EXPECT_EQ(device.uploads, c.accepted ? 1 : 0);
        if (c.accepted)
        {
            EXPECT_EQ(device.copied.size(), faceChain * 6);
        }
    }
}

// A damaged file's count of stripped levels reaches the upload as it was stored,
// negative ones as the upper half of the unsigned range: the levels dropped for the
// texture limit stay within the chain and the bytes handed over.
TEST_F(UploadPreparationTest, ADamagedStrippedLevelCountDropsLevelsInsideTheChain)
{
    const uint64_t chain = GetTextureFormatMipChainSize(16, 16, kRGBA32, 4);
    const std::vector<uint8_t> data(static_cast<size_t>(chain), 0x5A);
    struct Case
    {
        uint32_t strippedMips, extraSkippedMips, mipSkip;
    } const cases[] = {
        {0x80000000u, 0, 0}, {0x80000000u, 0, 2}, {0x7FFFFFFFu, 1, 0}, {0x80000001u, 0, 3}, {0xFFFFFFFFu, 0, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.strippedMips << " + " << c.extraSkippedMips << " stripped, skip " << c.mipSkip);
        TextureDataUploadDesc desc;
        desc.imageData = data.data();
        desc.dataSize = data.size();
        desc.width = desc.height = 16;
        desc.mipCount = 4;
        desc.format = kRGBA32;
        desc.strippedMips = c.strippedMips;
        desc.extraSkippedMips = c.extraSkippedMips;
        desc.mipSkip = c.mipSkip;
        TextureUploadData prepared;
        ASSERT_TRUE(PrepareTextureUpload(desc, prepared));
        EXPECT_LE(prepared.skippedMips, 3u);
        EXPECT_LE(prepared.firstLevelOffset + prepared.dataSize, chain);
        EXPECT_EQ(prepared.width, 16u >> prepared.skippedMips);
        ReleaseTextureUploadData(prepared);
    }
}

// A Crunch cube holds six faces: all of them are unpacked and handed over, face by face.
TEST_F(UploadPreparationTest, CrunchCubesUnpackEveryFace)
{
    constexpr uint32_t kLevel0 = 32, kLevel1 = 8; // 8x8 and 4x4 ETC1
    std::vector<uint8_t> blocks, expected;
    for (uint8_t face = 0; face < 6; ++face)
        blocks.insert(blocks.end(), kLevel0, uint8_t(face + 1));
    for (uint8_t face = 0; face < 6; ++face)
        blocks.insert(blocks.end(), kLevel1, uint8_t(0x10 + face));
    for (uint8_t face = 0; face < 6; ++face)
    {
        expected.insert(expected.end(), kLevel0, uint8_t(face + 1));
        expected.insert(expected.end(), kLevel1, uint8_t(0x10 + face));
    }
    const std::vector<uint8_t> container = WriteCrunchContainer(10, 8, 8, 2, 6, blocks);
    TextureDataUploadDesc desc;
    desc.dimension = kCube;
    desc.imageData = container.data();
    desc.dataSize = container.size();
    desc.width = desc.height = 8;
    desc.mipCount = 2;
    desc.format = 64;
    CopyingDevice device;
    ASSERT_TRUE(UploadTextureFromUploadDesc(device, desc));
    EXPECT_EQ(device.copied, expected);
}

// The asynchronous uploader's device: it reads every byte of the upload object it fills.
class FillingDevice : public CopyingDevice
{
public:
    bool PrepareTextureUpload(const TextureUploadDesc&, void** jobData) override
    {
        *jobData = this;
        return true;
    }
    void ExecuteTextureUpload(const TextureUploadDesc& desc, void*) override
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(desc.data);
        filled.assign(bytes, bytes + desc.size);
    }
    std::vector<uint8_t> filled;
};

// A record kept with kUploadKeepPrepared is emptied once the texture is created:
// handed on to the three upload steps it gives the device no bytes, not the freed
// buffer (packed rows, gathered faces) it was prepared into.
TEST_F(UploadPreparationTest, KeptPreparedRecordsHandOverNoFreedBytes)
{
    const std::vector<uint8_t> bytes(GetTextureFormatMipChainSize(4, 4, kRGBA32, 2) * 6, 0x5A);
    TextureDataUploadDesc padded;
    padded.imageData = bytes.data();
    padded.dataSize = bytes.size();
    padded.width = padded.height = 4;
    padded.rowBytes = 32;
    padded.format = kRGBA32;
    TextureDataUploadDesc cube = padded;
    cube.dimension = kCube;
    cube.rowBytes = 0;
    cube.mipCount = 2;
    cube.mipSkip = 1;
    struct Case
    {
        const char* name;
        TextureDataUploadDesc desc;
    } const cases[] = {
        {"padded rows", padded},
        {"a cube's faces gathered", cube},
    };
    FillingDevice device;
    GfxDevice* saved = GetRealGfxDevice();
    SetRealGfxDevice(&device);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TextureDataUploadDesc desc = c.desc;
        desc.uploadFlags = kUploadKeepPrepared;
        TextureUploadData* record = nullptr;
        CreateTextureFromUploadDesc(desc, record);
        ASSERT_NE(record, nullptr);
        EXPECT_FALSE(device.copied.empty());
        void* object = nullptr;
        EXPECT_EQ(CreateTextureUploadObject(device, record, object), 1);
        FillTextureUploadObject(device, record, object);
        EXPECT_TRUE(device.filled.empty());
        ReleaseTextureUploadObject(device, record, object);
    }
    SetRealGfxDevice(saved);
}

class CubeUploadPreparationTest : public MetalDeviceTest
{
protected:
    void SetUp() override
    {
        MetalDeviceTest::SetUp();
        m_Saved = GetTextureUploadLayoutHooks();
        GetTextureUploadLayoutHooks().computeTextureLevelLayout = &BackToBackLevels;
    }
    void TearDown() override
    {
        GetTextureUploadLayoutHooks() = m_Saved;
        MetalDeviceTest::TearDown();
    }

private:
    TextureUploadLayoutHooks m_Saved;
};

// A prepared cube reaches the Metal device with all six faces, each with the
// levels it keeps, on the device itself, through a forwarding client and through
// a client's render thread (which copies only the bytes it is told of).
TEST_F(CubeUploadPreparationTest, EveryFaceArrivesWithItsKeptLevels)
{
    constexpr int32_t kSide = 8;
    struct Case
    {
        const char* name;
        uint32_t mips, mipSkip;
    } const cases[] = {
        {"one level", 1, 0},
        {"three levels", 3, 0},
        {"top level dropped", 3, 1},
        {"two top levels dropped", 3, 2},
    };
    for (int32_t mode : {0, 1, 2})
    {
        std::unique_ptr<GfxDeviceClient> client = MakeClientForMode(*device, mode);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << c.name);
            // Each texel names its face and level.
            std::vector<uint32_t> faces;
            for (uint8_t face = 0; face < 6; ++face)
                for (uint32_t level = 0; level < c.mips; ++level)
                    faces.insert(faces.end(), size_t(kSide >> level) * size_t(kSide >> level), rgba(face, uint8_t(level), 0, 255));
            TextureDataUploadDesc desc;
            desc.textureID = device->CreateTextureID();
            desc.dimension = kCube;
            desc.imageData = reinterpret_cast<const uint8_t*>(faces.data());
            desc.dataSize = faces.size() * 4;
            desc.width = desc.height = kSide;
            desc.mipCount = c.mips;
            desc.mipSkip = c.mipSkip;
            desc.format = kRGBA32;
            LogCapture log;
            ASSERT_TRUE(UploadTextureFromUploadDesc(DeviceForMode(*device, client), desc));
            if (client)
            {
                client->FinishCommands();
            }
            EXPECT_FALSE(log.Contains("the rest is not copied"));
            const TextureMetal* record = GetTextureVersion(desc.textureID, ~uint64_t(0));
            ASSERT_TRUE(record != nullptr && record->texture != nullptr);
            ASSERT_EQ(record->texture->mipmapLevelCount(), c.mips - c.mipSkip);
            for (uint32_t face = 0; face < 6; ++face)
                for (uint32_t kept = c.mipSkip; kept < c.mips; ++kept)
                {
                    const size_t side = size_t(kSide >> kept);
                    EXPECT_EQ(Read(record->texture, kept - c.mipSkip, face), std::vector<uint32_t>(side * side, rgba(uint8_t(face), uint8_t(kept), 0, 255)))
                        << "face " << face << ", level " << kept;
                }
        }
    }
}
// The device's maximum as the layout reports it: no level of any texture fits.
bool NothingFits(int32_t, int32_t, TextureFormat, int32_t, int32_t&, int32_t&, int32_t&, uint64_t&, uint64_t&, bool, const void*)
{
    return false;
}

class TooLargeUploadTest : public MetalDeviceTest
{
protected:
    void SetUp() override
    {
        MetalDeviceTest::SetUp();
        m_Saved = GetTextureUploadLayoutHooks();
        GetTextureUploadLayoutHooks().computeTextureLevelLayout = &NothingFits;
    }
    void TearDown() override
    {
        GetTextureUploadLayoutHooks() = m_Saved;
        MetalDeviceTest::TearDown();
    }

private:
    TextureUploadLayoutHooks m_Saved;
};

// A texture too large for the device shows the one-pixel placeholder, also when it
// was handed over without its pixels: the placeholder brings a pixel, so the device
// must not be asked for an empty texture (it would make none and the id would stay
// bare while the texture counted as uploaded).
TEST_F(TooLargeUploadTest, PlaceholderIsMadeWhetherOrNotPixelsCame)
{
    const std::vector<uint8_t> pixels(GetTextureFormatMipChainSize(8, 8, kRGBA32, 1), 0x5A);
    struct Case
    {
        const char* name;
        const uint8_t* data;
        uint32_t flags;
    } const cases[] = {
        {"with pixels", pixels.data(), 0},
        {"without pixels", nullptr, kUploadNoImageData},
        {"pixels and the no-pixels flag", pixels.data(), kUploadNoImageData},
    };
    for (int32_t mode : {0, 1, 2})
    {
        std::unique_ptr<GfxDeviceClient> client = MakeClientForMode(*device, mode);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << c.name);
            TextureDataUploadDesc desc;
            desc.textureID = device->CreateTextureID();
            desc.imageData = c.data;
            desc.dataSize = pixels.size();
            desc.width = desc.height = 8;
            desc.format = kRGBA32;
            desc.uploadFlags = c.flags;
            TextureUploadData prepared;
            ASSERT_TRUE(PrepareTextureUpload(desc, prepared));
            EXPECT_EQ(prepared.uploadFlags & kUploadNoImageData, 0u);
            ReleaseTextureUploadData(prepared);
            ASSERT_TRUE(UploadTextureFromUploadDesc(DeviceForMode(*device, client), desc));
            if (client)
            {
                client->FinishCommands();
            }
            const TextureMetal* record = GetTextureVersion(desc.textureID, ~uint64_t(0));
            ASSERT_TRUE(record != nullptr && record->texture != nullptr);
            EXPECT_EQ(record->texture->width(), 1u);
            EXPECT_EQ(record->texture->height(), 1u);
        }
    }
}
} // namespace

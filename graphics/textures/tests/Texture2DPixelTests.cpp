#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <vector>

#include "core/math/ColorRGBA.h"
#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/image/ImageReference.h"
#include "graphics/textures/tests/StoredTexture2D.h"
#include "graphics/textures/tests/Texture2DTestFixture.h"
#include "objects/types/tests/ObjectTransferHelpers.h"

namespace
{
constexpr TextureFormat kRGBA32 = 4;

// Pixels written by ReadPixels hold their source coordinates: bytes x, y, 0, 255.
class ReadPixelsDevice : public TextureRecordingDevice
{
public:
    struct Call
    {
        int32_t x, y, width, height, destinationX, destinationY;
    };
    std::vector<Call> calls;
    bool ReadPixels(ImageReference& image, int32_t x, int32_t y, int32_t width, int32_t height, int32_t destinationX,
                    int32_t destinationY) override
    {
        calls.push_back({x, y, width, height, destinationX, destinationY});
        if (refuses)
            return false;
        for (int32_t row = 0; row < height; ++row)
            for (int32_t column = 0; column < width; ++column)
            {
                uint8_t* p = image.GetRowPtr(destinationY + row) + 4 * (destinationX + column);
                p[0] = uint8_t(x + column), p[1] = uint8_t(y + row), p[2] = 0, p[3] = 255;
            }
        return true;
    }
    bool IsCurrentTargetBackBuffer() override { return backBuffer; }
    bool backBuffer = false;
    // Reads nothing and says so, as for a target without readable pixels.
    bool refuses = false;
};

class Texture2DPixelTest : public Texture2DTest
{
protected:
    void SetUp() override
    {
        Texture2DTest::SetUp();
        ClearLogMessageOnce();
    }
    Texture2D& NewRGBA(int32_t width, int32_t height, uint32_t flags = kTextureCreateNoFill, int32_t mipCount = 1)
    {
        Texture2D& texture = NewTexture();
        texture.SetName("pixels");
        EXPECT_TRUE(texture.InitTexture(width, height, kRGBA32, flags, 1, mipCount, nullptr, 2));
        std::memset(texture.GetImageDataPointer(0), 0, texture.GetSharedTextureData()->GetImageSize());
        return texture;
    }
};

TEST_F(Texture2DPixelTest, SinglePixelsWrapAndCountWrites)
{
    Texture2D& texture = NewRGBA(4, 4, kTextureCreateMipChain, -1);
    texture.SetWrapModeU(0);
    texture.SetWrapModeV(1);
    const uint32_t updates = texture.GetUpdateCount();
    texture.SetPixel(0, 0, -1, 9, ColorRGBA(1, 0.5f, 0, 1)); // column 3 by repeat, row 3 by clamp
    EXPECT_EQ(texture.GetUpdateCount(), updates + 2);
    EXPECT_EQ(ColorRGBAToColor32(texture.GetPixel(0, 0, 3, 3)), ColorRGBA32(255, 128, 0, 255));
    EXPECT_EQ(ColorRGBAToColor32(texture.GetPixel(0, 0, 7, 100)), ColorRGBA32(255, 128, 0, 255));
    texture.SetPixel(0, 2, 0, 0, ColorRGBA(0, 0, 1, 1));
    EXPECT_EQ(ColorRGBAToColor32(texture.GetPixelBilinear(0, 2, 0.25f, 0.75f)), ColorRGBA32(0, 0, 255, 255));

    LogCapture log;
    struct Case
    {
        int32_t image, mip;
        const char* message;
    } cases[] = {
        {0, 3, "GetPixel called on an undefined mip (valid values are 0 - 2"},
        {1, 0, "GetPixel called on an undefined image (valid values are 0 - 0"},
        {-1, 0, "GetPixel called on an undefined image (valid values are 0 - 0"},
    };
    for (const Case& c : cases)
    {
        log.Clear();
        EXPECT_EQ(texture.GetPixel(c.image, c.mip, 0, 0), ColorRGBA(1, 1, 1, 1));
        EXPECT_TRUE(log.Contains(c.message)) << c.message;
    }
    log.Clear();
    texture.SetPixel(0, 3, 0, 0, ColorRGBA());
    EXPECT_TRUE(log.Contains("SetPixel called on an undefined mip (valid values are 0 - 2"));
    texture.GetPixelBilinear(0, -1, 0, 0);
    EXPECT_TRUE(log.Contains("GetPixelBilinear called on an undefined mip (valid values are 0 - 2"));
}

TEST_F(Texture2DPixelTest, UnreadableTexturesReadWhiteAndSayItOnce)
{
    Texture2D& texture = NewRGBA(4, 4);
    texture.SetIsReadable(false);
    texture.UploadToDevice(); // drops the store
    ASSERT_EQ(texture.GetSharedTextureData(), nullptr);
    LogCapture log;
    EXPECT_EQ(texture.GetPixel(0, 0, 0, 0), ColorRGBA(1, 1, 1, 1));
    EXPECT_EQ(texture.GetPixel(0, 0, 1, 1), ColorRGBA(1, 1, 1, 1));
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_NE(log.entries()[0].message.find("'pixels' is not readable"), std::string::npos);
    std::vector<ColorRGBA32> out(16);
    EXPECT_EQ(texture.GetPixels32(0, 0, 4, 4, 0, out.data(), 0), kPixelResultNotReadable);
    Image extracted(4, 4, 8);
    EXPECT_FALSE(texture.ExtractImage(extracted, 0, false, 0));
    EXPECT_TRUE(log.Contains("Texture is not accessible."));
}

TEST_F(Texture2DPixelTest, RefusalsQuoteALongNameWhole)
{
    // A name from a file, long and of two-byte characters: the refusal still ends
    // with what went wrong, and never inside a character.
    std::string name = "x";
    for (int i = 0; i < 300; ++i)
        name += "\xC3\xA9";
    struct Case
    {
        bool unreadable;
        const char* after;
    } cases[] = {
        {true, "' is not readable, the texture memory can not be accessed from scripts. You can make the texture readable in the Texture "
               "Import Settings."},
        {false, "' has no data."},
    };
    for (const Case& c : cases)
    {
        ClearLogMessageOnce();
        Texture2D& texture = c.unreadable ? NewRGBA(4, 4) : NewTexture();
        texture.SetName(name.c_str());
        if (c.unreadable)
        {
            texture.SetIsReadable(false);
            texture.UploadToDevice();
        }
        LogCapture log;
        texture.GetPixel(0, 0, 0, 0);
        ASSERT_EQ(log.entries().size(), 1u) << c.after;
        const std::string& message = log.entries()[0].message;
        EXPECT_EQ(message.size(), 9 + name.size() + std::strlen(c.after)) << c.after;
        EXPECT_TRUE(message == "Texture '" + name + c.after) << c.after;
    }
}

TEST_F(Texture2DPixelTest, BlockOperationsReturnTheirCodes)
{
    Texture2D& texture = NewRGBA(4, 2);
    const std::vector<ColorRGBA> colors(9, ColorRGBA(0, 1, 0, 1));
    const uint32_t updates = texture.GetUpdateCount();
    EXPECT_EQ(texture.SetPixels(0, 0, 0, 2, 9, colors.data(), 0, 0), kPixelResultSuccess);
    EXPECT_EQ(texture.GetUpdateCount(), updates);
    struct Case
    {
        int32_t x, y, width, height, mip, image;
        int64_t count;
        int32_t code;
    } cases[] = {
        {0, 0, 2, 2, 1, 0, 9, kPixelResultInvalidMip},    {0, 0, 2, 2, 0, 1, 9, kPixelResultInvalidImage},
        {0, 0, 3, 3, 0, 0, 8, kPixelResultSourceTooSmall}, {3, 0, 2, 1, 0, 0, 9, kPixelResultOutOfBounds},
        {0, 0, -1, 1, 0, 0, 9, kPixelResultInvalidArgument}, {INT_MAX, 0, 2, 1, 0, 0, 9, kPixelResultOutOfBounds},
    };
    for (const Case& c : cases)
        EXPECT_EQ(texture.SetPixels(c.x, c.y, c.width, c.height, c.count, colors.data(), c.mip, c.image), c.code) << c.x << "," << c.width;
    EXPECT_EQ(texture.GetUpdateCount(), updates);

    ASSERT_EQ(texture.SetPixels(1, 1, 3, 1, 9, colors.data(), 0, 0), kPixelResultSuccess);
    EXPECT_EQ(texture.GetUpdateCount(), updates + 1);
    std::vector<ColorRGBA32> out(8);
    ASSERT_EQ(texture.GetPixels32(0, 0, 4, 2, 0, out.data(), 0), kPixelResultSuccess);
    EXPECT_EQ(out[4], ColorRGBA32(0, 0, 0, 0));
    EXPECT_EQ(out[5], ColorRGBA32(0, 255, 0, 255));
    EXPECT_EQ(texture.GetPixels32(0, 0, 4, 2, 1, out.data(), 0), kPixelResultInvalidMip);
    EXPECT_EQ(texture.GetPixels32(0, 0, 4, 2, 0, out.data(), 1), kPixelResultInvalidImage);
    EXPECT_EQ(texture.GetPixels32(1, 1, 4, 2, 0, out.data(), 0), kPixelResultOutOfBounds);

    const std::vector<ColorRGBA32> pixels(9, ColorRGBA32(1, 2, 3, 4));
    EXPECT_EQ(texture.SetAllPixels32(0, pixels.data(), 9), kPixelResultOutOfBounds);
    EXPECT_EQ(texture.SetAllPixels32(0, pixels.data(), 7), kPixelResultSourceTooSmall);
    EXPECT_EQ(texture.SetAllPixels32(1, pixels.data(), 8), kPixelResultInvalidMip);
    ASSERT_EQ(texture.SetAllPixels32(0, pixels.data(), 8), kPixelResultSuccess);
    EXPECT_EQ(texture.SetBlockOfPixels32(0, 0, 0, 1, 0, pixels.data()), kPixelResultInvalidArgument);
    EXPECT_EQ(texture.SetBlockOfPixels32(3, 1, 2, 1, 0, pixels.data()), kPixelResultOutOfBounds);
    EXPECT_EQ(texture.SetBlockOfPixels32(-1, 0, 1, 1, 0, pixels.data()), kPixelResultOutOfBounds);
    const ColorRGBA32 block[2] = {ColorRGBA32(9, 9, 9, 9), ColorRGBA32(8, 8, 8, 8)};
    ASSERT_EQ(texture.SetBlockOfPixels32(2, 1, 2, 1, 0, block), kPixelResultSuccess);
    ASSERT_EQ(texture.GetPixels32(0, 0, 4, 2, 0, out.data(), 0), kPixelResultSuccess);
    EXPECT_EQ(out[0], ColorRGBA32(1, 2, 3, 4));
    EXPECT_EQ(out[6], block[0]);
    EXPECT_EQ(out[7], block[1]);
}

TEST_F(Texture2DPixelTest, RawDataCopiesExactlyOneImage)
{
    Texture2D& texture = NewRGBA(4, 2);
    std::vector<uint8_t> frame(33);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = uint8_t(i + 1);
    EXPECT_FALSE(texture.LoadRawTextureData(frame.data(), 31));
    EXPECT_FALSE(texture.LoadRawTextureData(frame.data(), -1));
    EXPECT_EQ(texture.GetImageDataPointer(0)[0], 0);
    const uint32_t updates = texture.GetUpdateCount();
    ASSERT_TRUE(texture.LoadRawTextureData(frame.data(), 33));
    EXPECT_EQ(0, std::memcmp(texture.GetImageDataPointer(0), frame.data(), 32));
    EXPECT_EQ(texture.GetSharedTextureData()->GetDataSize(), 32u);
    EXPECT_EQ(texture.GetUpdateCount(), updates);
}

// Raw data under the Crunch flag and data already in the device's layout keep sizes
// of their own, so a store may hold fewer bytes than its size and format describe;
// pixel access must then refuse the levels it lacks rather than run past it.
TEST_F(Texture2DPixelTest, LevelsAStoreDoesNotHoldAreRefused)
{
    const uint8_t fourBytes[4] = {1, 2, 3, 4};
    struct Case
    {
        const char* name;
        std::function<void(Texture2D&)> make;
    } const cases[] = {
        {"raw data under the Crunch flag",
         [&](Texture2D& texture) {
             ASSERT_TRUE(texture.InitTexture(8, 8, kRGBA32, kTextureCreateCrunched, 1, 1, nullptr, 2));
             ASSERT_TRUE(texture.LoadRawTextureData(fourBytes, 4));
         }},
        {"raw data under the Crunch flag, with mips",
         [&](Texture2D& texture) {
             ASSERT_TRUE(texture.InitTexture(8, 8, kRGBA32, kTextureCreateCrunched | kTextureCreateMipChain, 1, -1, nullptr, 2));
             ASSERT_TRUE(texture.LoadRawTextureData(fourBytes, 4));
         }},
        {"a pre-processed file with a short image",
         [&](Texture2D& texture) {
             StoredTexture2D stored;
             stored.mipCount = 1;
             stored.preProcessed = true;
             stored.completeImageSize = 4;
             stored.image.assign(fourBytes, fourBytes + 4);
             TypeTree tree;
             ASSERT_TRUE(ReadObject(StoreLayout(stored, "Texture2D", tree), texture));
         }},
    };
    std::vector<ColorRGBA> colors(64, ColorRGBA(1, 0, 0, 1));
    std::vector<ColorRGBA32> colors32(64, ColorRGBA32(255, 0, 0, 255));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Texture2D& texture = NewTexture();
        texture.SetName("short");
        c.make(texture);
        ASSERT_NE(texture.GetSharedTextureData(), nullptr);
        ASSERT_EQ(texture.GetSharedTextureData()->GetDataSize(), 4u);
        LogCapture log;
        EXPECT_EQ(texture.GetPixels(0, 0, 8, 8, 0, colors.data(), 0), kPixelResultNotReadable);
        EXPECT_EQ(texture.GetPixels32(0, 0, 8, 8, 0, colors32.data(), 0), kPixelResultNotReadable);
        EXPECT_EQ(texture.SetPixels(0, 0, 8, 8, 64, colors.data(), 0, 0), kPixelResultNotReadable);
        EXPECT_EQ(texture.SetAllPixels32(0, colors32.data(), 64), kPixelResultUnsupportedFormat);
        EXPECT_EQ(texture.SetBlockOfPixels32(0, 0, 8, 8, 0, colors32.data()), kPixelResultUnsupportedFormat);
        EXPECT_EQ(texture.GetPixel(0, 0, 7, 7), ColorRGBA(1, 1, 1, 1));
        texture.SetPixel(0, 0, 7, 7, ColorRGBA(0, 0, 0, 0));
        EXPECT_TRUE(log.Contains("Unable to retrieve image reference"));
        texture.RebuildMipMaps();
        EXPECT_EQ(0, std::memcmp(texture.GetSharedTextureData()->GetData(), fourBytes, 4)) << "nothing written";
    }
}

// Under the Crunch flag raw bytes of any count go into a store, a store with a side of 0
// too, whose levels are 0 bytes: taking its pixels finds no level to copy.
TEST_F(Texture2DPixelTest, RawDataForASideOf0GivesNoPixels)
{
    const struct
    {
        int32_t width, height;
    } sides[] = {{0, 13}, {13, 0}, {0, 0}};
    // Fewer bytes than the one pixel a side a level's reference is.
    const uint8_t twoBytes[2] = {1, 2};
    for (const auto& side : sides)
    {
        SCOPED_TRACE(testing::Message() << side.width << "x" << side.height);
        Texture2D& texture = NewTexture();
        ASSERT_TRUE(texture.InitTexture(side.width, side.height, kRGBA32, kTextureCreateCrunched, 1, 1, nullptr, 2));
        ASSERT_TRUE(texture.LoadRawTextureData(twoBytes, 2));
        ASSERT_EQ(texture.GetSharedTextureData()->GetDataSize(), 2u);
        Image top(4, 4, 8, MemLabelId::TempAlloc);
        std::memset(top.data, 0x77, 64);
        EXPECT_FALSE(texture.ExtractImage(top, 0, false, 0));
        EXPECT_EQ(std::count(static_cast<uint8_t*>(top.data), static_cast<uint8_t*>(top.data) + 64, 0x77), 64);
    }
}

// A file may leave the store without bytes: pixels streamed from elsewhere, or no
// images at all. Raw bytes written into it have nowhere to go.
TEST_F(Texture2DPixelTest, AStoreWithoutBytesTakesNoRawData)
{
    struct Case
    {
        const char* name;
        std::function<void(StoredTexture2D&)> store;
    } const cases[] = {
        {"streamed pixels without a resource file", [](StoredTexture2D& s) { s.readable = false, s.image.clear(); }},
        {"no images", [](StoredTexture2D& s) { s.imageCount = 0, s.image.clear(); }},
    };
    const std::vector<uint8_t> frame(StoredTexture2D().completeImageSize, 0x3C);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        StoredTexture2D stored;
        c.store(stored);
        TypeTree tree;
        Texture2D& texture = NewTexture();
        ASSERT_TRUE(ReadObject(StoreLayout(stored, "Texture2D", tree), texture));
        ASSERT_NE(texture.GetSharedTextureData(), nullptr);
        ASSERT_EQ(texture.GetSharedTextureData()->GetDataSize(), 0u);
        EXPECT_FALSE(texture.LoadRawTextureData(frame.data(), static_cast<int64_t>(frame.size())));
        EXPECT_NE(texture.SetPixelData(frame.data(), 0, 1, static_cast<int32_t>(frame.size()), 0), kPixelResultSuccess);
        EXPECT_EQ(texture.GetSharedTextureData()->GetDataSize(), 0u);
    }
}

TEST_F(Texture2DPixelTest, PixelDataTakesOneLevelAndRefusesBadCounts)
{
    Texture2D& texture = NewRGBA(4, 4, kTextureCreateMipChain | kTextureCreateNoFill, -1);
    std::vector<uint32_t> words(40);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = uint32_t(i);
    struct Case
    {
        int32_t mip, elementSize, count, first, code;
    } cases[] = {
        {3, 4, 40, 0, kPixelResultInvalidMip},          {-1, 4, 40, 0, kPixelResultInvalidMip},
        {1, 4, 3, 0, kPixelResultSourceTooSmall},       {1, 4, 40, 37, kPixelResultSourceTooSmall},
        {1, 4, -4, -8, kPixelResultOutOfBounds},        {1, 4, -1, 0, kPixelResultSourceTooSmall},
        {1, INT_MAX, INT_MAX, INT_MIN + 1, kPixelResultOutOfBounds}, {1, INT_MAX, INT_MIN, INT_MAX, kPixelResultSourceTooSmall},
    };
    const uint32_t updates = texture.GetUpdateCount();
    for (const Case& c : cases)
        EXPECT_EQ(texture.SetPixelData(words.data(), c.mip, c.elementSize, c.count, c.first), c.code) << c.count << "," << c.first;
    EXPECT_EQ(texture.GetUpdateCount(), updates);
    ASSERT_EQ(texture.SetPixelData(words.data(), 1, 4, 40, 36), kPixelResultSuccess);
    EXPECT_EQ(texture.GetUpdateCount(), updates + 1);
    uint32_t level1[4];
    std::memcpy(level1, texture.GetImageDataPointer(0) + 16 * 4, sizeof(level1));
    EXPECT_EQ(level1[0], 36u);
    EXPECT_EQ(level1[3], 39u);
}

class ReadPixelsTest : public Texture2DPixelTest
{
protected:
    void SetUp() override
    {
        Texture2DPixelTest::SetUp();
        m_SavedUsage = GetGraphicsCaps().formatUsage[8];
        GetGraphicsCaps().formatUsage[8] |= 1u << kUsageReadPixels;
    }
    void TearDown() override
    {
        GetGraphicsCaps().formatUsage[8] = m_SavedUsage;
        Texture2DPixelTest::TearDown();
    }
    uint32_t m_SavedUsage = 0;
    ReadPixelsDevice m_Reader;
    CurrentGfxDeviceScope m_ReaderScope{m_Reader};
};

TEST_F(ReadPixelsTest, ClipsTheRectangleAndFlipsWhatItWrote)
{
    Texture2D& texture = NewRGBA(128, 4);
    texture.ReadPixels(0, -10, 0, 100, 2, 20, 1, false, false);
    ASSERT_EQ(m_Reader.calls.size(), 1u);
    EXPECT_EQ(m_Reader.calls[0].x, 0);
    EXPECT_EQ(m_Reader.calls[0].width, 90);
    EXPECT_EQ(m_Reader.calls[0].destinationX, 20);
    texture.ReadPixels(0, 0, 0, 50, 9, 100, 2, true, false);
    EXPECT_EQ(m_Reader.calls[1].width, 28);
    EXPECT_EQ(m_Reader.calls[1].height, 2);
    // A source wholly left of or below the target keeps no pixel: nothing is read.
    texture.ReadPixels(0, -20, 0, 10, 2, 0, 0, false, false);
    texture.ReadPixels(0, 0, -5, 10, 2, 0, 0, true, false);
    ASSERT_EQ(m_Reader.calls.size(), 2u);
    std::vector<ColorRGBA32> out(2);
    ASSERT_EQ(texture.GetPixels32(100, 2, 1, 2, 0, out.data(), 0), kPixelResultSuccess);
    EXPECT_EQ(out[0].g, 1); // rows 0 and 1 of the source, upside down
    EXPECT_EQ(out[1].g, 0);

    LogCapture log;
    struct Case
    {
        int32_t image, width, height, destinationX, destinationY;
        const char* message;
    } cases[] = {
        {0, 4, 4, 128, 0, "Trying to read pixels out of bounds"},
        {0, 4, 4, -1, 0, "Trying to read pixels out of bounds"},
        {0, -4, 4, 0, 0, "Negative read pixels rectangle width|height"},
        {1, 4, 4, 0, 0, "ReadPixels called on undefined image 1 (valid values are 0 - 0"},
    };
    for (const Case& c : cases)
    {
        log.Clear();
        texture.ReadPixels(c.image, 0, 0, c.width, c.height, c.destinationX, c.destinationY, false, false);
        EXPECT_TRUE(log.Contains(c.message)) << c.message;
    }
    EXPECT_EQ(m_Reader.calls.size(), 2u);

    log.Clear();
    m_Reader.backBuffer = true;
    texture.ReadPixels(0, 0, 0, 1, 1, 0, 0, false, false);
    EXPECT_TRUE(log.Contains("ReadPixels was called to read pixels from system frame buffer, while not inside drawing frame."));
    EXPECT_EQ(m_Reader.calls.size(), 3u); // the warning does not stop the read

    log.Clear();
    GetGraphicsCaps().formatUsage[8] = 0;
    texture.ReadPixels(0, 0, 0, 1, 1, 0, 0, false, false);
    EXPECT_TRUE(log.Contains("Texture2D: Unsupported texture format for ReadPixels (RGBA8 UNorm, 4)."));
    EXPECT_EQ(m_Reader.calls.size(), 3u);
}

// A read the device refuses wrote nothing: the texture's own rows are not
// flipped in its place, nor its levels rebuilt from them.
TEST_F(ReadPixelsTest, ARefusedReadLeavesTheTextureAsItWas)
{
    Texture2D& texture = NewRGBA(4, 4, kTextureCreateMipChain, -1);
    uint8_t* pixels = texture.GetImageDataPointer(0);
    const size_t bytes = texture.GetSharedTextureData()->GetImageSize();
    for (size_t i = 0; i < bytes; ++i)
        pixels[i] = uint8_t(i);
    const std::vector<uint8_t> before(pixels, pixels + bytes);
    m_Reader.refuses = true;
    texture.ReadPixels(0, 0, 0, 4, 4, 0, 0, true, true);
    ASSERT_EQ(m_Reader.calls.size(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + bytes), before);
}
}

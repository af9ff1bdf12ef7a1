#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "core/math/ColorRGBA.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/textures/ImageLoading.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/tests/ImageFileWriters.h"
#include "graphics/textures/tests/Texture2DTestFixture.h"
#include "graphics/textures/tests/TextureStreamingScope.h"

namespace
{
using Texel = std::array<uint8_t, 4>;

// 2 x 2 file pixels, top row first: red, green / blue, white (alpha 0x80 where the file has alpha).
std::vector<uint8_t> RgbRows() { return {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}; }

PngImage SmallPng(int32_t colorType, std::vector<uint8_t> rows, int32_t bitDepth = 8)
{
    PngImage image;
    image.width = image.height = 2;
    image.colorType = colorType;
    image.bitDepth = bitDepth;
    image.rows = std::move(rows);
    return image;
}

// Texels of a loaded ARGB texture in memory order (bottom row first).
std::vector<Texel> ArgbTexels(const Texture2D& texture)
{
    const SharedTextureData* store = texture.GetSharedTextureData();
    std::vector<Texel> texels;
    for (int32_t i = 0; i < store->GetWidth() * store->GetHeight(); ++i)
    {
        const uint8_t* p = store->GetData() + i * 4;
        texels.push_back({p[0], p[1], p[2], p[3]});
    }
    return texels;
}

std::vector<uint8_t> PlaceholderBytes()
{
    const uint8_t* pixels = GetPlaceholderImagePixels();
    return std::vector<uint8_t>(pixels, pixels + 8 * 8 * 3);
}

TEST(ImagePlaceholder, IsARedQuestionMarkOnWhite)
{
    const char* rows[8] = {
        // bottom row first, as stored
        "...XX...", "...XX...", "........", "...XX...", "....XX..", ".XX..XX.", ".XX..XX.", "..XXXX..",
    };
    const uint8_t* pixels = GetPlaceholderImagePixels();
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
        {
            const uint8_t* texel = pixels + (y * 8 + x) * 3;
            const bool red = rows[y][x] == 'X';
            EXPECT_EQ((std::array<uint8_t, 3> {texel[0], texel[1], texel[2]}),
                      (red ? std::array<uint8_t, 3> {255, 0, 0} : std::array<uint8_t, 3> {255, 255, 255}))
                << "row " << y << " column " << x;
        }
}

class ImageLoadingTest : public Texture2DTest
{
protected:
    Texture2D& Load(const std::vector<uint8_t>& file, bool expected, bool markNonReadable = false)
    {
        Texture2D& texture = NewTexture();
        EXPECT_EQ(LoadImageIntoTexture(texture, file.data(), file.size(), false, markNonReadable), expected);
        return texture;
    }
};

// PNG files load as ARGB32, top file row last in memory, whatever their colour type and depth.
TEST_F(ImageLoadingTest, PngColourTypesBecomeArgb)
{
    const Texel red{255, 255, 0, 0}, green{255, 0, 255, 0}, blue{255, 0, 0, 255}, white{255, 255, 255, 255};
    PngImage interlaced = SmallPng(PNG_COLOR_TYPE_RGB, RgbRows());
    interlaced.interlaced = true;
    PngImage palette = SmallPng(PNG_COLOR_TYPE_PALETTE, {0x01, 0x23}, 4); // two 4-bit indices a row
    palette.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    palette.transparency = {255, 255, 0x40};
    struct Case
    {
        const char* name;
        PngImage image;
        std::vector<Texel> expected; // memory order: bottom row first
    };
    const Case cases[] = {
        {"RGB gains opaque alpha in front", SmallPng(PNG_COLOR_TYPE_RGB, RgbRows()), {blue, white, red, green}},
        {"RGBA moves alpha to the front",
         SmallPng(PNG_COLOR_TYPE_RGB_ALPHA, {255, 0, 0, 0x80, 0, 255, 0, 0x80, 0, 0, 255, 0x80, 255, 255, 255, 0x80}),
         {{0x80, 0, 0, 255}, {0x80, 255, 255, 255}, {0x80, 255, 0, 0}, {0x80, 0, 255, 0}}},
        {"16-bit samples keep their high byte",
         SmallPng(PNG_COLOR_TYPE_RGB,
                  {0xFF, 0x01, 0, 0, 0, 0, /**/ 0, 0, 0xFF, 0x02, 0, 0, /**/ 0, 0, 0, 0, 0xFF, 0x03, /**/ 0xFF, 0, 0xFF, 0, 0xFF, 0}, 16),
         {blue, white, red, green}},
        {"grey becomes equal channels", SmallPng(PNG_COLOR_TYPE_GRAY, {0, 64, 128, 255}),
         {{255, 128, 128, 128}, {255, 255, 255, 255}, {255, 0, 0, 0}, {255, 64, 64, 64}}},
        {"palette with transparency", palette, {{0x40, 0, 0, 255}, {255, 255, 255, 255}, red, green}},
        {"interlaced", interlaced, {blue, white, red, green}},
    };
    for (const Case& c : cases)
    {
        Texture2D& texture = Load(WritePng(c.image), true);
        EXPECT_EQ(texture.GetTextureFormat(), 5) << c.name;
        EXPECT_EQ(texture.GetImageWidth(), 2) << c.name;
        EXPECT_EQ(ArgbTexels(texture), c.expected) << c.name;
    }
}

TEST_F(ImageLoadingTest, LargerInterlacedPngMatchesItsPlainTwin)
{
    PngImage plain;
    plain.width = 13, plain.height = 11;
    for (int32_t i = 0; i < 13 * 11 * 3; ++i)
        plain.rows.push_back(static_cast<uint8_t>(i * 7));
    PngImage interlaced = plain;
    interlaced.interlaced = true;
    EXPECT_EQ(ArgbTexels(Load(WritePng(interlaced), true)), ArgbTexels(Load(WritePng(plain), true)));
}

// A JPEG loads as RGB24 with its top row last in memory; a cut one decodes as far as it goes.
TEST_F(ImageLoadingTest, JpegLoadsAsRgbRightSideUp)
{
    // 16 x 16: top half red, bottom half blue.
    std::vector<uint8_t> rgb;
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
            rgb.insert(rgb.end(), {static_cast<uint8_t>(y < 8 ? 255 : 0), 0, static_cast<uint8_t>(y < 8 ? 0 : 255)});
    const std::vector<uint8_t> file = WriteJpeg(16, 16, rgb);
    Texture2D& texture = Load(file, true);
    ASSERT_EQ(texture.GetTextureFormat(), 3);
    const uint8_t* pixels = texture.GetSharedTextureData()->GetData();
    const uint8_t* bottomRow = pixels;
    const uint8_t* topRow = pixels + 15 * 16 * 3;
    EXPECT_GT(topRow[0], 200);
    EXPECT_LT(topRow[2], 60);
    EXPECT_LT(bottomRow[0], 60);
    EXPECT_GT(bottomRow[2], 200);

    // A busy 64 x 64 image, cut inside its scan data.
    std::vector<uint8_t> noise(64 * 64 * 3);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    const std::vector<uint8_t> busy = WriteJpeg(64, 64, noise);
    ASSERT_GT(busy.size(), 4000u);
    const std::vector<uint8_t> cut(busy.begin(), busy.end() - 2000);
    Texture2D& partial = Load(cut, true);
    EXPECT_EQ(partial.GetImageWidth(), 64);
    EXPECT_EQ(partial.GetTextureFormat(), 3);
}

// Data no decoder can read leaves the placeholder and answers false.
TEST_F(ImageLoadingTest, UndecodableDataLeavesThePlaceholder)
{
    std::vector<uint8_t> truncatedPng = WritePng(SmallPng(PNG_COLOR_TYPE_RGB, RgbRows()));
    truncatedPng.resize(truncatedPng.size() - 20);
    std::vector<uint8_t> badCrc = WritePng(SmallPng(PNG_COLOR_TYPE_RGB, RgbRows()));
    // Small files whose headers declare far more texels than their bytes can hold: refused
    // before anything of that size is allocated, by the texture's size limit or by the data.
    const auto pngDeclaring = [](uint32_t sideLength) {
        std::vector<uint8_t> file = WritePng(SmallPng(PNG_COLOR_TYPE_RGB, RgbRows()));
        for (const size_t side : {16, 20})
            for (int32_t i = 0; i < 4; ++i)
                file[side + i] = static_cast<uint8_t>(sideLength >> (24 - 8 * i));
        const uint32_t headerCrc = static_cast<uint32_t>(crc32(0, file.data() + 12, 17));
        for (int32_t i = 0; i < 4; ++i)
            file[29 + i] = static_cast<uint8_t>(headerCrc >> (24 - 8 * i));
        return file;
    };
    // The 16 x 16 JPEG's frame header says 4096 x 4096; the rest would decode as grey.
    std::vector<uint8_t> hugeJpeg = WriteJpeg(16, 16, std::vector<uint8_t>(16 * 16 * 3, 200));
    for (size_t i = 0; i + 8 < hugeJpeg.size(); ++i)
    {
        if (hugeJpeg[i] == 0xFF && hugeJpeg[i + 1] == 0xC0)
        {
            hugeJpeg[i + 5] = hugeJpeg[i + 7] = 0x10;
            hugeJpeg[i + 6] = hugeJpeg[i + 8] = 0x00;
            break;
        }
    }
    const std::vector<uint8_t> jpegHeaderOnly = {0xFF, 0xD8, 0xFF};
    const std::string gif = "GIF89a\x02\x00\x02\x00\x00\x00\x00;";
    struct Case
    {
        const char* name;
        std::vector<uint8_t> data;
    };
    const Case cases[] = {
        {"a GIF", std::vector<uint8_t>(gif.begin(), gif.end())},
        {"a PNG cut short", truncatedPng},
        {"a PNG signature only", {0x89, 'P', 'N', 'G'}},
        {"a PNG declaring 1000000 x 1000000", pngDeclaring(1000000)},
        {"a PNG declaring 16384 x 16384", pngDeclaring(16384)},
        {"a JPEG declaring 4096 x 4096", hugeJpeg},
        {"a JPEG without an image", jpegHeaderOnly},
        {"no data", {}},
    };
    for (const Case& c : cases)
    {
        Texture2D& texture = Load(c.data, false);
        EXPECT_EQ(texture.GetTextureFormat(), 3) << c.name;
        EXPECT_EQ(texture.GetImageWidth(), 8) << c.name;
        const uint8_t* pixels = texture.GetSharedTextureData()->GetData();
        EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 192), PlaceholderBytes()) << c.name;
    }
}

// Every scan of a progressive JPEG costs a pass over the whole image, and a scan may
// take a few bytes: a file of thousands of them would decode for minutes. A file of more
// scans than any encoder writes is refused; the usual progressions still load.
TEST_F(ImageLoadingTest, AJpegOfFarMoreScansThanAnyEncoderWritesIsRefused)
{
    std::vector<uint8_t> rgb(16 * 16 * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<uint8_t>(i * 13);
    const std::vector<uint8_t> progressive = WriteJpeg(16, 16, rgb, 95, true);
    // The scans (with the tables between them) from the first start-of-scan to the end
    // marker, repeated: each repeat is the ten scans of the simple progression again.
    size_t firstScan = 0;
    while (firstScan + 1 < progressive.size() && !(progressive[firstScan] == 0xFF && progressive[firstScan + 1] == 0xDA))
        ++firstScan;
    ASSERT_LT(firstScan + 1, progressive.size());
    const auto repeatingScans = [&](int32_t repeats) {
        std::vector<uint8_t> file(progressive.begin(), progressive.begin() + static_cast<ptrdiff_t>(firstScan));
        for (int32_t i = 0; i < repeats; ++i)
            file.insert(file.end(), progressive.begin() + static_cast<ptrdiff_t>(firstScan), progressive.end() - 2);
        file.insert(file.end(), {0xFF, JPEG_EOI});
        return file;
    };
    struct Case
    {
        const char* name;
        std::vector<uint8_t> file;
        bool loads;
    } const cases[] = {
        {"baseline", WriteJpeg(16, 16, rgb), true},
        {"the simple progression", progressive, true},
        {"the simple progression five times over", repeatingScans(5), true},
        {"the simple progression a hundred times over", repeatingScans(100), false},
    };
    for (const Case& c : cases)
    {
        Texture2D& texture = Load(c.file, c.loads);
        EXPECT_EQ(texture.GetImageWidth(), c.loads ? 16 : 8) << c.name;
    }
}

TEST_F(ImageLoadingTest, PngWithACrcErrorIsDecodedAnyway)
{
    std::vector<uint8_t> file = WritePng(SmallPng(PNG_COLOR_TYPE_RGB, RgbRows()));
    // The IDAT chunk's CRC is the 4 bytes before the IEND chunk (12 bytes at the end).
    file[file.size() - 13] ^= 0xFF;
    EXPECT_EQ(Load(file, true).GetTextureFormat(), 5);
}

TEST_F(ImageLoadingTest, LoadingKeepsOrRecreatesTheStore)
{
    const std::vector<uint8_t> file = WritePng(SmallPng(PNG_COLOR_TYPE_RGB, RgbRows()));
    Texture2D& texture = Load(file, true);
    const SharedTextureData* first = texture.GetSharedTextureData();
    EXPECT_TRUE(LoadImageIntoTexture(texture, file.data(), file.size(), false, false));
    EXPECT_EQ(texture.GetSharedTextureData(), first) << "same size and format reuse the store";

    // A failed load marked non-readable still ends non-readable.
    EXPECT_FALSE(LoadImageIntoTexture(texture, nullptr, 0, false, true));
    EXPECT_FALSE(texture.IsReadable());
    EXPECT_TRUE(texture.IsMadeNonReadable());
}

// With a device that samples DXT5 the compress path decodes into a temporary chain and
// leaves the texture a DXT5 texture without decoded pixels.
TEST_F(ImageLoadingTest, CompressPathLeavesABlockTextureAndAnswersFalse)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    const uint32_t saved = caps.formatUsage[101];
    caps.formatUsage[101] = kUsageMaskSample;
    PngImage image;
    image.width = image.height = 4;
    image.rows.assign(4 * 4 * 3, 0x7F);
    const std::vector<uint8_t> file = WritePng(image);
    Texture2D& texture = NewTexture();
    EXPECT_FALSE(LoadImageIntoTexture(texture, file.data(), file.size(), true, false));
    EXPECT_EQ(texture.GetTextureFormat(), 12);
    EXPECT_EQ(texture.GetImageWidth(), 4);

    // A forged header cannot make the compress path size a chain of gigabytes.
    dynamic_array<uint8_t> temporary(MemLabelId::TempAlloc);
    ImageReference view;
    EXPECT_FALSE(PrepareTextureForDecodedImage(texture, 12, 65536, 65536, true, view, temporary));
    EXPECT_TRUE(temporary.empty());
    caps.formatUsage[101] = saved;
}

TEST_F(ImageLoadingTest, LoadImageUploadsAndDownloadsArePublishedLater)
{
    const std::vector<uint8_t> file = WritePng(SmallPng(PNG_COLOR_TYPE_RGB, RgbRows()));
    Texture2D& texture = NewTexture();
    EXPECT_TRUE(texture.LoadImage(file.data(), file.size(), false, false));
    EXPECT_TRUE(texture.IsUploadedToDevice());

    EXPECT_EQ(CreateTexture2DFromImage(nullptr, 0, false), nullptr);
    Texture2D* downloaded = CreateTexture2DFromImage(file.data(), file.size(), true);
    ASSERT_NE(downloaded, nullptr);
    EXPECT_EQ(downloaded->GetInstanceID(), 0);
    EXPECT_EQ(downloaded->GetStoredColorSpace(), 1);
    FinishTextureFromImage(*downloaded);
    EXPECT_NE(downloaded->GetInstanceID(), 0);
    EXPECT_TRUE(downloaded->IsUploadedToDevice());
    EXPECT_FALSE(downloaded->IsReadable());
    Object::DestroyAndUnregister(downloaded);
}
// The download handler decodes on its own thread: the streaming manager's lists (and the
// indices of the textures in them) are the main thread's, so only publishing registers.
TEST_F(ImageLoadingTest, ADownloadedTextureJoinsTheStreamingManagerOnlyWhenPublished)
{
    TextureStreamingScope streaming;
    TextureStreamingManager& manager = streaming.Manager();
    const int32_t before = manager.GetNonStreamingTextureCount();
    const std::vector<uint8_t> file = WritePng(SmallPng(PNG_COLOR_TYPE_RGB, RgbRows()));
    Texture2D* downloaded = nullptr;
    std::thread handler([&] { downloaded = CreateTexture2DFromImage(file.data(), file.size(), false); });
    handler.join();
    ASSERT_NE(downloaded, nullptr);
    EXPECT_EQ(downloaded->GetStreamingIndex(), -1);
    EXPECT_EQ(manager.GetNonStreamingTextureCount(), before);

    FinishTextureFromImage(*downloaded);
    EXPECT_NE(downloaded->GetStreamingIndex(), -1);
    EXPECT_EQ(manager.GetNonStreamingTextureCount(), before + 1);
    Object::DestroyAndUnregister(downloaded);
    EXPECT_EQ(manager.GetNonStreamingTextureCount(), before);
}

// Ways a script changes a readable texture's pixels in place, each taking the whole
// of image 0 (any size, RGBA32).
struct ScriptPixels
{
    const char* call;
    bool (*give)(Texture2D&);
};
const ScriptPixels kScriptPixels[] = {
    {"LoadRawTextureData",
     [](Texture2D& texture) {
         const std::vector<uint8_t> bytes(texture.GetSharedTextureData()->GetImageSize(), 0x5A);
         return texture.LoadRawTextureData(bytes.data(), static_cast<int64_t>(bytes.size()));
     }},
    {"SetPixels and Apply",
     [](Texture2D& texture) {
         const int32_t width = texture.GetImageWidth(), height = texture.GetImageHeight();
         const std::vector<ColorRGBA> colors(static_cast<size_t>(width) * height, ColorRGBA(0.25f, 0.5f, 0.75f, 1.0f));
         if (texture.SetPixels(0, 0, width, height, static_cast<int64_t>(colors.size()), colors.data(), 0, 0) != 0)
             return false;
         texture.Apply(false, false);
         return true;
     }},
    {"Compress",
     [](Texture2D& texture) {
         texture.Compress(false);
         return texture.GetTextureFormat() == 47;
     }},
};

// Compress needs the device to sample ETC2 RGBA8.
class ScriptPixelsCompressible
{
public:
    ScriptPixelsCompressible() : m_Saved(GetGraphicsCaps().formatUsage[kETC2RGBA8]) { GetGraphicsCaps().formatUsage[kETC2RGBA8] = kUsageMaskSample; }
    ~ScriptPixelsCompressible() { GetGraphicsCaps().formatUsage[kETC2RGBA8] = m_Saved; }

private:
    static constexpr GraphicsFormat kETC2RGBA8 = 124;
    uint32_t m_Saved;
};

// Decoded bytes, or a script's reinitialized pixels, replace a texture read from a data
// file: they no longer lie in the file, so neither the streaming manager nor the loader
// may read it from there again.
TEST_F(ImageLoadingTest, PixelsGivenByAScriptLeaveTheTexturesStreamedFileBehind)
{
    static std::vector<int32_t> requestedSkips;
    requestedSkips.clear();
    const TextureAsyncLoaderHooks saved = GetTextureAsyncLoaderHooks();
    GetTextureAsyncLoaderHooks().createRequest = [](Texture&, int32_t firstMip, int32_t, TextureAsyncLoadHandles& handles) {
        requestedSkips.push_back(firstMip);
        handles.readJob = 1;
        return true;
    };
    GetTextureAsyncLoaderHooks().isComplete = [](const TextureAsyncLoadHandles&) { return true; };
    TextureStreamingScope streaming;
    streaming.SetQuality(TextureStreamingScope::Level(true, 64.0f));
    TextureStreamingManager& manager = streaming.Manager();
    Texture2D& texture = NewTexture();
    StoredTexture2D stored = TextureStreamingScope::Stored(true, 4, "a.resS");
    ASSERT_TRUE(TextureStreamingScope::Read(stored, texture));
    manager.AddTexture(texture);
    ASSERT_EQ(manager.GetStreamingTextureCount(), 1);

    PngImage image;
    image.width = image.height = 8;
    image.rows.assign(8 * 8 * 3, 0x40);
    ASSERT_TRUE(texture.LoadImage(WritePng(image).data(), WritePng(image).size(), false, false));
    EXPECT_GT(texture.GetMipmapCount(), 1);
    EXPECT_EQ(manager.GetStreamingTextureCount(), 0) << "the image is counted as a texture without streamed mips";
    // Asked for its whole chain over a few frames, it loads nothing from the file.
    const auto expectNoFileLoad = [&](Texture2D& asked, const char* over) {
        manager.SetRequestedMipmapLevel(asked, 0);
        for (int frame = 0; frame < 3; ++frame)
            manager.Update();
        EXPECT_FALSE(asked.StartAsyncLoad(0, 0));
        EXPECT_TRUE(requestedSkips.empty()) << "no load of the file's mips over " << over;
    };
    expectNoFileLoad(texture, "the image");

    // A readable one a script reinitializes gets pixels of its own just the same.
    Texture2D& readable = NewTexture();
    stored.readable = true;
    // A readable texture keeps its pixels in the file besides the streamed ones.
    stored.Resize(stored.width, stored.height, stored.format, stored.mipCount);
    ASSERT_TRUE(TextureStreamingScope::Read(stored, readable));
    ASSERT_NE(readable.GetSharedTextureData(), nullptr);
    manager.AddTexture(readable);
    ASSERT_EQ(manager.GetStreamingTextureCount(), 1);
    ASSERT_TRUE(readable.Reinitialize(16, 16, readable.GetGraphicsFormat(), kTextureCreateMipChain));
    EXPECT_EQ(manager.GetStreamingTextureCount(), 0) << "the reinitialized texture streams no mips";
    expectNoFileLoad(readable, "the script's pixels");

    // So does a readable one that keeps its pixels and has a script change them.
    ScriptPixelsCompressible compressible;
    for (const ScriptPixels& way : kScriptPixels)
    {
        Texture2D& kept = NewTexture();
        StoredTexture2D keeping = TextureStreamingScope::Stored(true, 4, "a.resS");
        keeping.readable = true;
        keeping.Resize(keeping.width, keeping.height, keeping.format, keeping.mipCount);
        ASSERT_TRUE(TextureStreamingScope::Read(keeping, kept));
        ASSERT_NE(kept.GetSharedTextureData(), nullptr);
        requestedSkips.clear();
        manager.AddTexture(kept);
        ASSERT_EQ(manager.GetStreamingTextureCount(), 1) << way.call;
        ASSERT_TRUE(way.give(kept)) << way.call;
        EXPECT_EQ(manager.GetStreamingTextureCount(), 0) << way.call << " leaves no mips to stream";
        expectNoFileLoad(kept, way.call);
    }
    GetTextureAsyncLoaderHooks() = saved;
}

// A load of the file's pixels still running when a script gives the texture new ones
// must have uploaded before them: finishing later, it would put the file's pixels back.
TEST_F(ImageLoadingTest, PixelsGivenByAScriptComeAfterTheFilesLoadStillRunning)
{
    static Texture2D* loading;
    static bool uploaded;
    static int32_t widthWhenUploaded;
    const TextureAsyncLoaderHooks saved = GetTextureAsyncLoaderHooks();
    TextureAsyncLoaderHooks& loader = GetTextureAsyncLoaderHooks();
    loader.createRequest = [](Texture&, int32_t, int32_t, TextureAsyncLoadHandles& handles) {
        handles.uploadFence = 3;
        return true;
    };
    loader.isComplete = [](const TextureAsyncLoadHandles&) { return uploaded; };
    loader.completeUpload = [](const TextureAsyncLoadHandles&) {
        widthWhenUploaded = loading->GetImageWidth();
        uploaded = true;
        loading->MarkAsyncUploadDone();
    };
    PngImage image;
    image.width = image.height = 8;
    image.rows.assign(8 * 8 * 3, 0x40);
    const std::vector<uint8_t> png = WritePng(image);
    const struct
    {
        const char* call;
        bool (*give)(Texture2D&, const std::vector<uint8_t>&);
    } cases[] = {
        {"LoadImage", [](Texture2D& texture, const std::vector<uint8_t>& file) { return texture.LoadImage(file.data(), file.size(), false, false); }},
        {"Reinitialize", [](Texture2D& texture, const std::vector<uint8_t>&) { return texture.Reinitialize(8, 8, texture.GetGraphicsFormat(), 0); }},
    };
    ScriptPixelsCompressible compressible;
    // A 4 x 4 RGBA32 texture whose file's load is still running.
    const auto loadingTexture = [&]() -> Texture2D& {
        Texture2D& texture = NewTexture();
        EXPECT_TRUE(texture.InitTexture(4, 4, 4, 0, 1, 1, nullptr, 2));
        texture.GetStreamData().path = "sharedassets0.resS";
        loading = &texture;
        uploaded = false;
        widthWhenUploaded = 0;
        EXPECT_TRUE(texture.StartAsyncLoad(0, 0));
        return texture;
    };
    for (const auto& c : cases)
    {
        Texture2D& texture = loadingTexture();
        ASSERT_TRUE(c.give(texture, png)) << c.call;
        EXPECT_TRUE(uploaded) << c.call << " returned with the file's load still to upload";
        EXPECT_EQ(widthWhenUploaded, 4) << c.call << ": the file's load uploads before the new pixels are made";
        EXPECT_EQ(texture.GetImageWidth(), 8) << c.call;
    }
    for (const ScriptPixels& way : kScriptPixels)
    {
        Texture2D& texture = loadingTexture();
        ASSERT_TRUE(way.give(texture)) << way.call;
        EXPECT_TRUE(uploaded) << way.call << " returned with the file's load still to upload";
    }
    loader = saved;
}
} // namespace

/*
 * Tests pixel images in memory, from the storage they own to copying, clipping, flipping and
 * clearing, and then the vectors used to decode HDR textures. Many cases use format 8 with 4 bytes
 * a pixel, and their offsets and sizes are worked out by hand from that. FillRGBA gives source
 * images a pattern in which misplaced rows show. Each test builds its own images, so no pixels
 * pass from one test to another.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/math/ColorRGBA.h"
#include "core/memory/BaseAllocator.h"
#include "core/memory/MemoryManager.h"
#include "graphics/textures/TextureHDRDecode.h"
#include "graphics/textures/image/ImageReference.h"

namespace
{
size_t StorageBytes(const void* block)
{
    return GetMemoryManager().FindAllocatorOfPointer(block)->BlockSize(block);
}

// Expects 4 bytes a pixel and existing storage. With seed 1, a 2 x 2 image holds 1 to 8 in row 0
// and 17 to 24 in row 1, so swapped rows show.
void FillRGBA(Image& image, uint8_t seed)
{
    for (int32_t y = 0; y < image.height; ++y)
    {
        for (int32_t x = 0; x < image.width * 4; ++x)
            image.GetRowPtr(y)[x] = static_cast<uint8_t>(seed + x + 16 * y);
    }
}

TEST(Image, StorageOnlyForImageFormatsAndPositiveSizes)
{
    Image noHeight(16, 0, 8);
    Image notImageFormat(16, 16, 47);
    Image srgb(4, 2, 4);
    for (const Image* image : {&noHeight, &notImageFormat})
        EXPECT_EQ(image->data, nullptr);
    // The requested width and the row length are recorded even though no storage was made.
    EXPECT_EQ(notImageFormat.width, 16);
    EXPECT_EQ(notImageFormat.rowBytes, 96);
    EXPECT_EQ(srgb.format, 8u); // stored as the linear twin
    EXPECT_EQ(srgb.rowBytes, 16);
    ASSERT_NE(srgb.data, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(srgb.data) % 16, 0u);

    // Blits into images without storage do nothing.
    FillRGBA(srgb, 1);
    ImageBlitIfValid(notImageFormat, srgb, 0);
    ImageBlitIfValid(noHeight, srgb, 2);
}

TEST(Image, ReformatKeepsStorageThatFits)
{
    struct Case
    {
        int32_t width, height;
        bool allowShrink;
        bool kept;
    };
    // The starting image has 64 * 64 * 4 = 16384 bytes of pixels; the cases need 8192, 8192, 16384
    // and 32768.
    const Case cases[] = {
        {32, 64, false, true},  // smaller, shrinking not allowed
        {32, 64, true, false},  // smaller, shrinking allowed
        {128, 32, true, true},  // same byte size
        {128, 64, false, false}, // larger
    };
    for (const Case& test : cases)
    {
        Image image(64, 64, 8);
        const void* before = image.data;
        const size_t bytesBefore = StorageBytes(before);
        image.Reformat(test.width, test.height, 8, test.allowShrink);
        // The heap may hand a freed block straight back: new storage shows by its size.
        if (test.kept)
            EXPECT_EQ(image.data, before) << test.width << "x" << test.height;
        else
            EXPECT_NE(StorageBytes(image.data), bytesBefore) << test.width << "x" << test.height;
        EXPECT_EQ(image.width, test.width);
        EXPECT_EQ(image.rowBytes, test.width * 4);
        EXPECT_NE(image.data, nullptr);
    }

    Image image(8, 8, 8);
    image.Reformat(8, 4, 47, false); // smaller without shrinking: kept, whatever the format
    EXPECT_NE(image.data, nullptr);
    image.Reformat(2, 2, 141, true);
    EXPECT_NE(image.data, nullptr);
}

TEST(Image, AssignCopiesPixels)
{
    Image source(3, 2, 8);
    FillRGBA(source, 5);
    Image copy;
    copy.Assign(source, false);
    ASSERT_NE(copy.data, nullptr);
    EXPECT_EQ(std::memcmp(copy.data, source.data, 24), 0);
    // Assigning an image to itself must not release or overwrite the pixels it is about to copy,
    // even with shrinking allowed.
    copy.Assign(copy, true);
    EXPECT_EQ(std::memcmp(copy.data, source.data, 24), 0);
}

TEST(Image, ClipImageClampsTheOrigin)
{
    std::vector<uint8_t> pixels(8 * 8 * 4);
    const ImageReference view(8, 8, 8, 32, pixels.data());
    struct Case
    {
        int32_t x, y, width, height;
        int32_t clippedWidth, clippedHeight;
        size_t offset;
    };
    // The origin is clamped to 0..8 first and the size then to what remains, with negative sizes
    // becoming 0. So x = -5 with width 10 gives the full 8, not 5, and origin (2, 3) leaves 6 x 5
    // at byte 3 * 32 + 2 * 4 = 104. Adding origin and size as int32 would overflow in rows such as
    // (2, 3) with INT32_MAX.
    const Case cases[] = {
        {-5, 0, 10, 4, 8, 4, 0},
        {2, 3, 100, 100, 6, 5, 3 * 32 + 2 * 4},
        {9, 0, 4, 4, 0, 4, 8 * 4},
        {4, 4, -3, 2, 0, 2, 4 * 32 + 4 * 4},
        // A script copy under a deep mip limit keeps its full CPU rectangle: sizes at the int32 limit.
        {2, 3, INT32_MAX, INT32_MAX, 6, 5, 3 * 32 + 2 * 4},
        {8, 8, INT32_MAX, INT32_MAX, 0, 0, 8 * 32 + 8 * 4},
        {7, 0, INT32_MIN, INT32_MIN, 0, 0, 7 * 4},
        {INT32_MIN, INT32_MAX, INT32_MAX, 1, 8, 0, 8 * 32},
    };
    for (const Case& test : cases)
    {
        const ImageReference clip = view.ClipImage(test.x, test.y, test.width, test.height);
        EXPECT_EQ(clip.width, test.clippedWidth) << test.x;
        EXPECT_EQ(clip.height, test.clippedHeight) << test.x;
        // An empty clip still has a pointer for its clamped origin, which can lie past the pixels,
        // so the size has to be checked before data is used.
        EXPECT_EQ(static_cast<uint8_t*>(clip.data) - pixels.data(), static_cast<ptrdiff_t>(test.offset)) << test.x;
        EXPECT_EQ(clip.rowBytes, 32);
    }
    const ImageReference empty = ImageReference(8, 8, 8, 32, nullptr).ClipImage(0, 0, 4, 4);
    EXPECT_EQ(empty.width, 0);
    EXPECT_EQ(empty.data, nullptr);
}

TEST(Image, EntryPoints)
{
    Image source(2, 2, 8);
    FillRGBA(source, 1);

    Image destination(2, 2, 8);
    // 0xEE does not occur in the source, whose bytes are 1 to 8 and 17 to 24, so finding it after
    // the blit shows that mode 3 left that byte alone.
    std::memset(destination.data, 0xEE, 16);
    ImageBlitIfValid(destination, source, 3);
    EXPECT_EQ(static_cast<uint8_t*>(destination.data)[0], 0xEE);

    // A non-zero offset copies at the offset whatever the mode.
    Image large(4, 4, 8);
    std::memset(large.data, 0, 64);
    BlitImageAt(large, 1, 2, source, 7, false);
    // Byte 4 is the start of pixel 1, so this is the pixel at (1, 2); the row before it must stay
    // zero.
    EXPECT_EQ(large.GetRowPtr(2)[4], static_cast<uint8_t*>(source.data)[0]);
    EXPECT_EQ(large.GetRowPtr(1)[4], 0);

    // At the origin with flip: rows reversed.
    BlitImageAt(destination, 0, 0, source, 0, true);
    EXPECT_EQ(std::memcmp(destination.GetRowPtr(0), source.GetRowPtr(1), 8), 0);

    FlipImageY(destination);
    EXPECT_EQ(std::memcmp(destination.data, source.data, 16), 0);
    EXPECT_EQ(GetImageTextureFormat(destination), 4u);
}

TEST(Image, ClearsConvertTheColourForTheFormat)
{
    // Components are clamped to 0..1, scaled by 255 and rounded: 0.5 gives 127.5 and so 128, 0.2
    // gives 51.
    EXPECT_EQ(ColorRGBAToColor32(ColorRGBA(-1.0f, 0.5f, 1.5f, 0.2f)), ColorRGBA32(0, 128, 255, 51));
    // NaN has to end as 0. It fails every ordered comparison, so rewriting the clamp with its
    // comparisons turned round can change this result.
    EXPECT_EQ(ColorRGBAToColor32(ColorRGBA(std::nanf(""), -0.1f, 1.2f, 0.5f)), ColorRGBA32(0, 0, 255, 128));

    Image bytes(2, 1, 8);
    std::memset(bytes.data, 0, 8);
    // The last argument is a mask: 1 writes the colour channels, 2 writes alpha and 3 writes both.
    ClearImage(bytes, ColorRGBA(1.0f, 0.5f, 0.0f, 0.25f), 1);
    const uint8_t* p = static_cast<uint8_t*>(bytes.data);
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 128);
    EXPECT_EQ(p[3], 0); // alpha not selected

    Image floats(1, 1, 52);
    std::memset(floats.data, 0, 16);
    ClearImage(floats, ColorRGBA(2.0f, 0.5f, -1.0f, 0.25f), 3); // float images keep values outside [0, 1]
    const float* f = static_cast<float*>(floats.data);
    EXPECT_EQ(f[0], 2.0f);
    EXPECT_EQ(f[2], -1.0f);
    EXPECT_EQ(f[3], 0.25f);

    ClearImage32(bytes, ColorRGBA32(1, 2, 3, 4), 2);
    EXPECT_EQ(p[3], 4);
    EXPECT_EQ(p[0], 255);
}

TEST(TextureHDRDecode, VectorsByUsageMode)
{
    struct Case
    {
        int32_t mode;
        bool linear;
        Vector4f expected;
    };
    // Two of the linear factors are powers of 2.2: 5 to that power is 34.493244 for mode 2, and 2
    // to that power is 4.5947938 for mode 7.
    const Case cases[] = {
        {2, true, {34.493244f, 2.2f, 0, 1}}, {5, false, {5, 1, 0, 1}}, {7, true, {4.5947938f, 1, 0, 0}}, {1, false, {2, 1, 0, 0}},
        {4, true, {2, 1, -1, 0}},           {12, true, {1, 1, 0, 0}},  {3, false, {1, 1, 0, 0}},
    };
    for (const Case& test : cases)
    {
        const Vector4f v = GetTextureHDRDecodeValues(test.mode, test.linear);
        EXPECT_EQ(v.x, test.expected.x) << test.mode;
        EXPECT_EQ(v.y, test.expected.y) << test.mode;
        EXPECT_EQ(v.z, test.expected.z) << test.mode;
        EXPECT_EQ(v.w, test.expected.w) << test.mode;
    }

    // The sRGB decoding of 0.5, about 0.214. Modes 2 and 0 decode the intensity this way before it
    // scales x, so mode 2 without linear gives about 1.07.
    const float linHalf = std::pow((0.5f + 0.055f) / 1.055f, 2.4f);
    EXPECT_FLOAT_EQ(GetTextureHDRDecodeValuesForIntensity(2, false, 1, 0.5f).x, 5 * linHalf);
    EXPECT_FLOAT_EQ(GetTextureHDRDecodeValuesForIntensity(2, true, 0, 0.5f).x, linHalf * 34.493244f);
    EXPECT_FLOAT_EQ(GetTextureHDRDecodeValuesForIntensity(0, true, 1, 0.5f).x, linHalf);
    EXPECT_FLOAT_EQ(GetTextureHDRDecodeValuesForIntensity(1, false, 1, 0.5f).x, 1.0f); // doubled raw intensity
    // Mode 7 doubles the intensity before raising it to 2.2: 2 * 0.75 = 1.5, which gives about
    // 2.44.
    EXPECT_FLOAT_EQ(GetTextureHDRDecodeValuesForIntensity(7, true, 0, 0.75f).x, std::pow(1.5f, 2.2f));
    EXPECT_FLOAT_EQ(GetTextureHDRDecodeValuesForIntensity(9, false, 0, 2.0f).y, 1.0f);
}
} // namespace

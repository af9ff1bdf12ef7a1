/*
 * Compares a rendered RGB frame with a stored PNG, or rewrites that PNG when goldens are being
 * updated; RGBA frames are checked for opacity, packed to RGB and sent the same way.
 */
#include "tools/png/tests/GoldenPng.h"

#include <gtest/gtest.h>

#include <string>

#include "sdk/apple/metal/tests/GoldenImage.h"
#include "tools/png/PngFile.h"

void expectGoldenPng(const std::vector<uint8_t>& rgb, int width, int height, const std::filesystem::path& path)
{
    ASSERT_EQ(rgb.size(), size_t(width) * size_t(height) * 3) << "not a frame of " << width << "x" << height;
    if (isUpdatingGolden())
    {
        std::string error;
        EXPECT_TRUE(WritePackedRgbPng(path.string(), rgb.data(), width, height, error)) << error;
        // Fails even after a good write, so an updating run cannot pass for a comparison.
        FAIL() << "wrote " << path;
    }
    const DecodedPng golden = ReadRgbPng(path.string());
    ASSERT_FALSE(golden.rgb.empty()) << "missing or unreadable golden image " << path;
    // Sizes must match before the count below, which walks both buffers by one pixel total.
    ASSERT_EQ(golden.width, width) << "golden image of another size: " << path;
    ASSERT_EQ(golden.height, height) << "golden image of another size: " << path;
    EXPECT_EQ(countPixelsApart(rgb.data(), golden.rgb.data(), size_t(width) * size_t(height), 3), 0u)
        << "pixels differing from " << path.filename();
}

void expectOpaqueGoldenPng(const uint8_t* rgba, int width, int height, const std::filesystem::path& path)
{
    const size_t pixels = size_t(width) * size_t(height);
    std::vector<uint8_t> rgb;
    rgb.reserve(pixels * 3);
    size_t translucent = 0;
    for (size_t i = 0; i < pixels; ++i)
    {
        rgb.insert(rgb.end(), rgba + i * 4, rgba + i * 4 + 3);
        translucent += rgba[i * 4 + 3] != 255 ? 1 : 0;
    }
    // Not fatal, so the colours are still compared.
    EXPECT_EQ(translucent, 0u) << "the stored frame is RGB: the target must be opaque";
    expectGoldenPng(rgb, width, height, path);
}

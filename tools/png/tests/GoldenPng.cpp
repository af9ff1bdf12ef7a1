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
        FAIL() << "wrote " << path;
    }
    const DecodedPng golden = ReadRgbPng(path.string());
    ASSERT_FALSE(golden.rgb.empty()) << "missing or unreadable golden image " << path;
    ASSERT_EQ(golden.width, width) << "golden image of another size: " << path;
    ASSERT_EQ(golden.height, height) << "golden image of another size: " << path;
    EXPECT_EQ(countPixelsApart(rgb.data(), golden.rgb.data(), size_t(width) * size_t(height), 3), 0u)
        << "pixels differing from " << path.filename();
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <libyuv/cpu_id.h>

#include "extension/frames/ConvertToI420.h"

namespace
{
using Converter = int32_t (*)(const uint8_t*, int32_t, uint8_t*, int32_t, uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t);

struct Planes
{
    std::vector<uint8_t> y, u, v;
    int32_t width;
    int32_t height;

    Planes(int32_t w, int32_t h)
        : y(size_t(w * h), 0), u(size_t((w + 1) / 2 * ((h + 1) / 2)), 0), v(u.size(), 0), width(w), height(h)
    {
    }
    int32_t convert(Converter converter, const std::vector<uint8_t>& pixels, int32_t height, int32_t fullRange, int32_t matrixId)
    {
        return converter(pixels.data(), width * 4, y.data(), width, u.data(), (width + 1) / 2, v.data(), (width + 1) / 2, width, height,
                         fullRange, matrixId);
    }
};

// The same answers with libyuv's vector rows on and off.
class ScalarAndVector
{
public:
    explicit ScalarAndVector(bool vector) { libyuv::MaskCpuFlags(vector ? -1 : 1); }
    ~ScalarAndVector() { libyuv::MaskCpuFlags(-1); }
};

TEST(ConvertToI420Test, AWhitePixelGivesTheRangesTopAndNeutralChroma)
{
    const struct
    {
        int32_t fullRange;
        int32_t matrixId;
        int expectedY;
        int expectedU;  // -1: not pinned
    } cases[] = {
        {0, 5, 235, 128}, {0, 6, 235, 128}, {1, 5, 255, 128}, {1, 6, 255, 128}, {0, 1, 235, -1},
        {1, 1, 255, -1},  {1, 2, 235, 128}, {0, 0, 235, 128},
    };
    for (const Converter converter : {convertBGRAToI420, convertARGBToI420})
        for (const bool vector : {false, true})
        {
            const ScalarAndVector rows(vector);
            for (const auto& entry : cases)
            {
                Planes planes(1, 1);
                ASSERT_EQ(planes.convert(converter, {255, 255, 255, 255}, 1, entry.fullRange, entry.matrixId), 0);
                const std::string label = "range " + std::to_string(entry.fullRange) + " matrix " + std::to_string(entry.matrixId) +
                                          (vector ? " vector" : " scalar");
                EXPECT_EQ(planes.y[0], entry.expectedY) << label;
                if (entry.expectedU >= 0)
                {
                    EXPECT_EQ(planes.u[0], entry.expectedU) << label;
                    EXPECT_EQ(planes.v[0], entry.expectedU) << label;
                }
            }
        }
}

TEST(ConvertToI420Test, ByteOrdersAndCoefficientsOfAPureRedPixel)
{
    // R = 255: BT.601 limited Y = (66·255 + 4224) >> 8 = 82, V = (112·255 + 32896) >> 8 = 240, U = (-38·255 + 32896) >> 8 = 90.
    const std::vector<uint8_t> redBGRA{0, 0, 255, 255};
    const std::vector<uint8_t> redARGB{255, 255, 0, 0};
    const struct
    {
        int32_t fullRange;
        int32_t matrixId;
        int y, u, v;
    } cases[] = {
        {0, 5, 82, 90, 240},
        {1, 5, 77, 85, 255},   // V sum 32640 > 32383 clamps to 255
        {0, 1, 63, 102, 240},
        {1, 1, 54, 99, 255},   // V 256 clamped
    };
    for (const bool vector : {false, true})
    {
        const ScalarAndVector rows(vector);
        for (const auto& entry : cases)
        {
            Planes bgra(1, 1), argb(1, 1);
            bgra.convert(convertBGRAToI420, redBGRA, 1, entry.fullRange, entry.matrixId);
            argb.convert(convertARGBToI420, redARGB, 1, entry.fullRange, entry.matrixId);
            const std::string label = "range " + std::to_string(entry.fullRange) + " matrix " + std::to_string(entry.matrixId);
            EXPECT_EQ(std::vector<int>({bgra.y[0], bgra.u[0], bgra.v[0]}), std::vector<int>({entry.y, entry.u, entry.v})) << label;
            EXPECT_EQ(std::vector<int>({argb.y[0], argb.u[0], argb.v[0]}), std::vector<int>({entry.y, entry.u, entry.v})) << label;
        }
    }
}

// One primary at level 252 isolates one weight per plane, and at that level a
// weight one step up or down moves every value by one: each of the 36 weights
// is pinned. 49 columns pass through every row form (32, 16 and single pixels)
// and end in an odd column.
TEST(ConvertToI420Test, EachPrimaryAt252PinsEveryWeightOfEverySet)
{
    const struct
    {
        int32_t fullRange;
        int32_t matrixId;
        int yuv[3][3];  // Y, U, V of red, green, blue
    } cases[] = {
        {0, 5, {{81, 91, 238}, {143, 55, 35}, {41, 238, 110}}},
        {1, 5, {{76, 86, 254}, {148, 44, 23}, {29, 254, 107}}},
        {0, 1, {{62, 102, 238}, {171, 43, 28}, {32, 238, 118}}},
        {1, 1, {{53, 99, 254}, {180, 31, 14}, {19, 254, 116}}},
    };
    const int32_t width = 49, height = 2;
    for (const bool vector : {false, true})
    {
        const ScalarAndVector rows(vector);
        for (const auto& entry : cases)
            for (int primary = 0; primary < 3; ++primary)
            {
                // Primary 0 red, 1 green, 2 blue.
                const uint8_t r = primary == 0 ? 252 : 0, g = primary == 1 ? 252 : 0, b = primary == 2 ? 252 : 0;
                std::vector<uint8_t> bgraPixels, argbPixels;
                for (int i = 0; i < width * height; ++i)
                {
                    bgraPixels.insert(bgraPixels.end(), {b, g, r, 255});
                    argbPixels.insert(argbPixels.end(), {255, r, g, b});
                }
                Planes bgra(width, height), argb(width, height);
                ASSERT_EQ(bgra.convert(convertBGRAToI420, bgraPixels, height, entry.fullRange, entry.matrixId), 0);
                ASSERT_EQ(argb.convert(convertARGBToI420, argbPixels, height, entry.fullRange, entry.matrixId), 0);
                const std::string label = "range " + std::to_string(entry.fullRange) + " matrix " + std::to_string(entry.matrixId) +
                                          " primary " + std::to_string(primary) + (vector ? " vector" : " scalar");
                for (const Planes* planes : {&bgra, &argb})
                {
                    EXPECT_EQ(planes->y, std::vector<uint8_t>(planes->y.size(), uint8_t(entry.yuv[primary][0]))) << label;
                    EXPECT_EQ(planes->u, std::vector<uint8_t>(planes->u.size(), uint8_t(entry.yuv[primary][1]))) << label;
                    EXPECT_EQ(planes->v, std::vector<uint8_t>(planes->v.size(), uint8_t(entry.yuv[primary][2]))) << label;
                }
            }
    }
}

// Y, Cb, Cr of one R, G, B colour from a matrix's published luma weights Kr and
// Kb: full range spans 0 to 255, limited range 16 to 235 (luma) and 16 to 240 (chroma).
std::vector<double> PublishedYUV(double kr, double kb, bool fullRange, double r, double g, double b)
{
    const double y = kr * r + (1 - kr - kb) * g + kb * b;
    const double cb = (b - y) / (2 * (1 - kb));
    const double cr = (r - y) / (2 * (1 - kr));
    const double luma = fullRange ? 1.0 : 219.0 / 255.0;
    const double chroma = fullRange ? 1.0 : 224.0 / 255.0;
    return {std::clamp((fullRange ? 0 : 16) + luma * y, 0.0, 255.0), std::clamp(128 + chroma * cb, 0.0, 255.0),
            std::clamp(128 + chroma * cr, 0.0, 255.0)};
}

TEST(ConvertToI420Test, PrimariesAndGreysMatchThePublishedMatrices)
{
    const struct
    {
        const char* name;
        int32_t matrixId;
        double kr, kb;
    } matrices[] = {{"BT.601", 5, 0.299, 0.114}, {"BT.709", 1, 0.2126, 0.0722}};
    const uint8_t colours[][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {0, 255, 255}, {255, 0, 255},
                                  {255, 255, 255}, {128, 128, 128}, {0, 0, 0}, {200, 120, 40}};
    for (const bool vector : {false, true})
    {
        const ScalarAndVector rows(vector);
        for (const auto& matrix : matrices)
            for (const int32_t fullRange : {0, 1})
                for (const auto& [r, g, b] : colours)
                {
                    Planes planes(1, 1);
                    ASSERT_EQ(planes.convert(convertBGRAToI420, {b, g, r, 255}, 1, fullRange, matrix.matrixId), 0);
                    const std::vector<double> expected = PublishedYUV(matrix.kr, matrix.kb, fullRange != 0, r, g, b);
                    const int actual[] = {planes.y[0], planes.u[0], planes.v[0]};
                    const std::string label = std::string(matrix.name) + (fullRange ? " full" : " limited") + " R" + std::to_string(r) +
                                              " G" + std::to_string(g) + " B" + std::to_string(b) + (vector ? " vector" : " scalar");
                    // Integer weights round: at most one step off, and a grey carries no colour at all.
                    for (int plane = 0; plane < 3; ++plane)
                        EXPECT_NEAR(actual[plane], expected[size_t(plane)], 1.0 + 1e-9) << label << " plane " << plane;
                    if (r == g && g == b)
                    {
                        EXPECT_EQ(std::vector<int>({actual[1], actual[2]}), std::vector<int>({128, 128})) << label;
                    }
                }
    }
}

TEST(ConvertToI420Test, AnOddPictureTakesItsLastChromaRowAndColumnFromWhatIsThere)
{
    // 3×3 B, G, R, A: rows of grey 0, 100 and 200 (one white last column in row 0).
    std::vector<uint8_t> pixels;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
        {
            const uint8_t level = row == 0 && column == 2 ? 255 : uint8_t(row * 100);
            pixels.insert(pixels.end(), {level, level, level, 255});
        }
    Planes planes(3, 3);
    ASSERT_EQ(planes.convert(convertBGRAToI420, pixels, 3, 1, 5), 0);
    // Full range: grey g gives Y = (256 g + 128) >> 8 = g, U = V = 128.
    EXPECT_EQ(planes.y, (std::vector<uint8_t>{0, 0, 255, 100, 100, 100, 200, 200, 200}));
    EXPECT_EQ(planes.u, (std::vector<uint8_t>{128, 128, 128, 128}));
    Planes flipped(3, 3);
    ASSERT_EQ(flipped.convert(convertBGRAToI420, pixels, -3, 1, 5), 0);
    EXPECT_EQ(flipped.y, (std::vector<uint8_t>{200, 200, 200, 100, 100, 100, 0, 0, 255}));
}

TEST(ConvertToI420Test, RefusesMissingPicturesAndReadsNegativeHeightsBottomUp)
{
    std::vector<uint8_t> pixels(4 * 4 * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i / 16 * 60);  // one grey level per row
    Planes planes(4, 4);
    EXPECT_EQ(planes.convert(convertBGRAToI420, pixels, 0, 1, 5), -1);
    EXPECT_EQ(planes.convert(convertARGBToI420, pixels, INT32_MIN, 1, 5), -1) << "no row count to read it bottom-up";
    EXPECT_EQ(convertBGRAToI420(pixels.data(), 16, planes.y.data(), 4, planes.u.data(), 2, planes.v.data(), 2, 0, 4, 1, 5), -1);
    EXPECT_EQ(convertARGBToI420(nullptr, 16, planes.y.data(), 4, planes.u.data(), 2, planes.v.data(), 2, 4, 4, 1, 5), -1);
    EXPECT_EQ(convertARGBToI420(pixels.data(), 16, planes.y.data(), 4, nullptr, 2, planes.v.data(), 2, 4, 4, 1, 5), -1);
    // One row needs no stride, but its pixels' byte offsets would pass 32 bits and wrap before the first row ends.
    for (const Converter converter : {convertBGRAToI420, convertARGBToI420})
        EXPECT_EQ(converter(pixels.data(), 16, planes.y.data(), 4, planes.u.data(), 2, planes.v.data(), 2, INT32_MAX / 4 + 1, 1, 1, 5), -1);

    ASSERT_EQ(planes.convert(convertBGRAToI420, pixels, -4, 1, 5), 0);
    EXPECT_EQ(std::vector<uint8_t>(planes.y.begin(), planes.y.begin() + 16),
              (std::vector<uint8_t>{180, 180, 180, 180, 120, 120, 120, 120, 60, 60, 60, 60, 0, 0, 0, 0}));
}

// Rows that run up through memory, the first row stored last as bottom-up frames
// come, are read from the first row with a negative stride; a negative height
// then reads them top-down again.
TEST(ConvertToI420Test, NegativeStridesReadPicturesWhoseRowsRunUpThroughMemory)
{
    std::vector<uint8_t> pixels(4 * 4 * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i / 16 * 60);  // one grey level per row, 0 at the lowest address
    const uint8_t* lastRow = pixels.data() + 48;
    for (const Converter converter : {convertBGRAToI420, convertARGBToI420})
    {
        Planes memoryOrder(4, 4), upward(4, 4), upwardFlipped(4, 4);
        ASSERT_EQ(memoryOrder.convert(converter, pixels, 4, 1, 5), 0);
        ASSERT_EQ(converter(lastRow, -16, upward.y.data(), 4, upward.u.data(), 2, upward.v.data(), 2, 4, 4, 1, 5), 0);
        EXPECT_EQ(upward.y, (std::vector<uint8_t>{180, 180, 180, 180, 120, 120, 120, 120, 60, 60, 60, 60, 0, 0, 0, 0}));
        EXPECT_EQ(upward.u, memoryOrder.u);
        ASSERT_EQ(converter(lastRow, -16, upwardFlipped.y.data(), 4, upwardFlipped.u.data(), 2, upwardFlipped.v.data(), 2, 4, -4, 1, 5), 0);
        EXPECT_EQ(upwardFlipped.y, memoryOrder.y);

        // The rows below the first one are the picture's too: a plane there is refused untouched.
        std::vector<uint8_t> block = pixels;
        EXPECT_EQ(converter(block.data() + 48, -16, block.data() + 8, 4, upward.u.data(), 2, upward.v.data(), 2, 4, 4, 1, 5), -1);
        EXPECT_EQ(block, pixels);
        EXPECT_EQ(converter(lastRow, -15, upward.y.data(), 4, upward.u.data(), 2, upward.v.data(), 2, 4, 4, 1, 5), -1)
            << "rows shorter than their pixels";
        EXPECT_EQ(converter(lastRow, INT32_MIN, upward.y.data(), 4, upward.u.data(), 2, upward.v.data(), 2, 4, -2, 1, 5), -1)
            << "no stride to read it the other way";
    }
}

// A 6×4 picture and its planes in one block: a stride shorter than its rows, or
// planes sharing bytes, would write rows over each other (or past a plane sized
// by its stride) and read pixels the frame never had. Nothing of such a call is written.
TEST(ConvertToI420Test, StridesShorterThanTheirRowsAndPlanesSharingBytesAreRefused)
{
    const struct
    {
        const char* label;
        int32_t height, sourceStride, strideY, strideU, strideV;
        size_t y, u, v;  // offsets in the block; the picture starts it, 4 rows of 24 bytes
        int32_t result;
    } cases[] = {
        {"packed", 4, 24, 6, 3, 3, 96, 120, 126, 0},
        {"packed, bottom-up", -4, 24, 6, 3, 3, 96, 120, 126, 0},
        {"padded rows", 4, 27, 8, 4, 5, 120, 160, 170, 0},
        {"picture rows shorter than its pixels", 4, 20, 6, 3, 3, 96, 120, 126, -1},
        {"picture rows shorter, bottom-up", -4, 20, 6, 3, 3, 96, 120, 126, -1},
        {"picture rows going up, shorter than its pixels", 4, -20, 6, 3, 3, 96, 120, 126, -1},
        {"luma rows shorter than the width", 4, 24, 5, 3, 3, 96, 120, 126, -1},
        {"luma rows going up", 4, 24, -6, 3, 3, 114, 120, 126, -1},
        {"U rows shorter than the chroma width", 4, 24, 6, 2, 3, 96, 120, 126, -1},
        {"V rows of no length", 4, 24, 6, 3, 0, 96, 120, 126, -1},
        {"U over the last luma row", 4, 24, 6, 3, 3, 96, 118, 126, -1},
        {"V on U", 4, 24, 6, 3, 3, 96, 120, 120, -1},
        {"U over V's first row", 4, 24, 6, 3, 3, 96, 129, 126, -1},
        {"luma over the picture's last row", 4, 24, 6, 3, 3, 90, 120, 126, -1},
        {"V over the picture", 4, 24, 6, 3, 3, 96, 120, 40, -1},
    };
    for (const Converter converter : {convertBGRAToI420, convertARGBToI420})
        for (const auto& entry : cases)
        {
            std::vector<uint8_t> block(256);
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = uint8_t(i * 7);
            const std::vector<uint8_t> before = block;
            const int32_t result = converter(block.data(), entry.sourceStride, block.data() + entry.y, entry.strideY, block.data() + entry.u,
                                             entry.strideU, block.data() + entry.v, entry.strideV, 6, entry.height, 1, 5);
            EXPECT_EQ(result, entry.result) << entry.label;
            if (entry.result != 0)
            {
                EXPECT_EQ(block, before) << entry.label;
            }
        }
}

TEST(ConvertToI420Test, VectorRowsAnswerAsTheScalarRowsForEverySetAndWidth)
{
    std::mt19937 random(7);
    // Any bytes, and bytes only 0 or 255, where the sums of the weights reach their extremes.
    for (const auto& [width, extremes] : {std::pair{64, false}, {37, false}, {16, false}, {1, false}, {96, true}, {53, true}})
    {
        const int32_t height = 7;
        std::vector<uint8_t> pixels(size_t(width * height * 4));
        for (uint8_t& byte : pixels)
            byte = extremes ? uint8_t(random() % 2 * 255) : uint8_t(random());
        for (const Converter converter : {convertBGRAToI420, convertARGBToI420})
            for (const auto& [fullRange, matrixId] : {std::pair{0, 5}, {1, 5}, {0, 1}, {1, 1}, {1, 6}, {0, 2}})
            {
                Planes scalar(width, height), vector(width, height);
                {
                    const ScalarAndVector rows(false);
                    scalar.convert(converter, pixels, height, fullRange, matrixId);
                }
                vector.convert(converter, pixels, height, fullRange, matrixId);
                const std::string label = "width " + std::to_string(width) + (extremes ? " extremes" : "") + " range " + std::to_string(fullRange) + " matrix " +
                                          std::to_string(matrixId);
                EXPECT_EQ(scalar.y, vector.y) << label;
                EXPECT_EQ(scalar.u, vector.u) << label;
                EXPECT_EQ(scalar.v, vector.v) << label;
            }
    }
}
}  // namespace

/*
 * Checks that the scaler accepts strides that hold a full row of each plane and refuses shorter
 * ones. The first test runs a table of packed, padded and short strides through a single context;
 * the second takes the largest width an int32_t can hold.
 */
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <vector>

#include "sdk/kits/pellionffmpeg/pellion_ffmpeg.h"

namespace
{
// A 4:2:0 picture held as three planes, each exactly stride × rows bytes.
struct Planes
{
    // The pointers refer to this object's own vectors, so a copy would still point into the
    // original's planes.
    Planes(int32_t height, std::array<int32_t, 3> rowStrides) : strides(rowStrides)
    {
        const int32_t rows[3] = {height, (height + 1) / 2, (height + 1) / 2};
        for (int i = 0; i < 3; ++i)
        {
            // A stride of 0 still gets one byte: an empty vector may return a null pointer, and
            // the call would then be refused for the missing plane instead of the stride.
            const int32_t length = strides[i] > 0 ? strides[i] * rows[i] : 1;
            bytes[i].assign(size_t(length), uint8_t(0x40 + i));
            pointers[i] = bytes[i].data();
        }
    }

    std::array<std::vector<uint8_t>, 3> bytes;
    std::array<uint8_t*, 3> pointers{};
    std::array<int32_t, 3> strides;
};

TEST(PellionFfmpegTest, ScalingRefusesStridesShorterThanTheirPlanesRows)
{
    struct Case
    {
        const char* name;
        std::array<int32_t, 3> source;
        std::array<int32_t, 3> destination;
        int32_t expected;
    };
    // 8×8 scaled to 4×4: rows of 8 and 4 bytes at the source, 4 and 2 at the destination.
    const Case cases[] = {
        {"packed planes", {8, 4, 4}, {4, 2, 2}, 0},
        {"padded rows", {16, 8, 8}, {8, 4, 4}, 0},
        {"destination luma rows too short", {8, 4, 4}, {2, 2, 2}, -1},
        {"destination chroma rows too short", {8, 4, 4}, {4, 1, 2}, -1},
        {"destination stride of none", {8, 4, 4}, {4, 2, 0}, -1},
        {"source luma rows too short", {4, 4, 4}, {4, 2, 2}, -1},
        {"source chroma stride of none", {8, 0, 4}, {4, 2, 2}, -1},
    };
    // One context serves every case, so a refused call must leave it usable for the next.
    PellionScaleContext* context = pellion_ffmpeg_create_scale(8, 8, 4, 4);
    ASSERT_NE(context, nullptr);
    for (const Case& c : cases)
    {
        Planes source(8, c.source);
        Planes destination(4, c.destination);
        const uint8_t* const sourcePlanes[3] = {source.pointers[0], source.pointers[1], source.pointers[2]};
        EXPECT_EQ(pellion_ffmpeg_scale_i420(context, sourcePlanes, source.strides.data(), destination.pointers.data(),
                                            destination.strides.data()),
                  c.expected)
            << c.name;
    }
    pellion_ffmpeg_release_scale(context);
}

// The chroma rows of the widest picture are half of INT32_MAX, rounded up: worked out
// in 32 bits they wrapped negative, and every stride passed for them.
TEST(PellionFfmpegTest, TheWidestPictureStillNeedsChromaRowsOfHalfItsWidth)
{
    PellionScaleContext* context = pellion_ffmpeg_create_scale(INT32_MAX, 1, 2, 2);
    ASSERT_NE(context, nullptr);
    // One byte per plane is enough only because the call must be refused before any sample is
    // read.
    uint8_t source[3][1] = {{1}, {2}, {3}};
    uint8_t destination[3][4] = {};
    const uint8_t* const sourcePlanes[3] = {source[0], source[1], source[2]};
    uint8_t* const destinationPlanes[3] = {destination[0], destination[1], destination[2]};
    // The luma stride is exactly wide enough and passes. The chroma strides of 1 fall far short of
    // the 1073741824 bytes needed, so they alone must cause the refusal.
    const int32_t sourceStrides[3] = {INT32_MAX, 1, 1};
    // The destination strides fit a 2x2 picture exactly, with rows of 2, 1 and 1 bytes, and so
    // cannot be the reason for the -1.
    const int32_t destinationStrides[3] = {2, 1, 1};
    EXPECT_EQ(pellion_ffmpeg_scale_i420(context, sourcePlanes, sourceStrides, destinationPlanes, destinationStrides), -1);
    pellion_ffmpeg_release_scale(context);
}
}  // namespace

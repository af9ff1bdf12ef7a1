#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <libyuv/cpu_id.h>

#include "extension/frames/ConvertToI420.h"

// Camera pictures of any size, stride and row order: each plane is allocated to
// the byte its last row ends at, so a row read or written past it is caught.
// The vector rows answer as the scalar rows, and a picture read bottom-up from
// its flipped copy, by a negative height or a negative stride, answers as the
// picture itself.
namespace
{
using Converter = int32_t (*)(const uint8_t*, int32_t, uint8_t*, int32_t, uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t);

struct Picture
{
    int32_t width, height;
    int32_t sourceStride, strideY, strideC;
    std::vector<uint8_t> pixels;
};

// The bytes a plane of `rows` rows of `rowBytes` at `stride` reaches.
size_t PlaneBytes(int32_t rows, int32_t stride, int32_t rowBytes)
{
    return size_t(rows - 1) * size_t(stride) + size_t(rowBytes);
}

struct Output
{
    std::vector<uint8_t> y, u, v;
    int32_t result;
};

Output Convert(Converter converter, const Picture& picture, const uint8_t* pixels, int32_t sourceStride, int32_t height, int32_t fullRange,
               int32_t matrixId, bool vector)
{
    const int32_t chromaWidth = (picture.width + 1) / 2, chromaHeight = (picture.height + 1) / 2;
    Output out{std::vector<uint8_t>(PlaneBytes(picture.height, picture.strideY, picture.width)),
               std::vector<uint8_t>(PlaneBytes(chromaHeight, picture.strideC, chromaWidth)),
               std::vector<uint8_t>(PlaneBytes(chromaHeight, picture.strideC, chromaWidth)), 0};
    libyuv::MaskCpuFlags(vector ? -1 : 1);
    out.result = converter(pixels, sourceStride, out.y.data(), picture.strideY, out.u.data(), picture.strideC, out.v.data(),
                           picture.strideC, picture.width, height, fullRange, matrixId);
    libyuv::MaskCpuFlags(-1);
    return out;
}

bool Same(const Output& a, const Output& b)
{
    return a.result == b.result && a.y == b.y && a.u == b.u && a.v == b.v;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 7)
        return 0;
    const Converter converter = (data[0] & 1) ? convertARGBToI420 : convertBGRAToI420;
    const int32_t fullRange = (data[0] >> 1) & 1;
    static constexpr int32_t kMatrices[] = {0, 1, 2, 5, 6, 9, -1, 7};
    const int32_t matrixId = kMatrices[(data[0] >> 2) & 7];
    Picture picture;
    picture.width = 1 + ((data[1] | (data[2] << 8)) % 400);
    picture.height = 1 + (data[3] % 96);
    picture.sourceStride = picture.width * 4 + (data[4] & 15) * 4 + ((data[4] >> 4) & 3);
    picture.strideY = picture.width + (data[5] & 63);
    picture.strideC = (picture.width + 1) / 2 + (data[6] & 63);
    const size_t sourceBytes = PlaneBytes(picture.height, picture.sourceStride, picture.width * 4);
    const uint8_t* fill = data + 7;
    const size_t fillSize = size - 7;
    picture.pixels.resize(sourceBytes);
    for (size_t i = 0; i < sourceBytes; ++i)
        picture.pixels[i] = fillSize != 0 ? static_cast<uint8_t>(fill[i % fillSize] + (i / fillSize) * 37) : static_cast<uint8_t>(i);

    const Output scalar = Convert(converter, picture, picture.pixels.data(), picture.sourceStride, picture.height, fullRange, matrixId, false);
    const Output vector = Convert(converter, picture, picture.pixels.data(), picture.sourceStride, picture.height, fullRange, matrixId, true);
    if (scalar.result != 0 || !Same(scalar, vector))
        __builtin_trap();

    // The rows in the other order: read bottom-up, they are the same picture.
    std::vector<uint8_t> flipped(sourceBytes);
    for (int32_t row = 0; row < picture.height; ++row)
        std::memcpy(flipped.data() + size_t(picture.height - 1 - row) * size_t(picture.sourceStride),
                    picture.pixels.data() + size_t(row) * size_t(picture.sourceStride), size_t(picture.width) * 4);
    if (!Same(Convert(converter, picture, flipped.data(), picture.sourceStride, -picture.height, fullRange, matrixId, true), vector))
        __builtin_trap();
    // Or read from the first row, stored last, with the stride running up through memory.
    const uint8_t* firstRow = flipped.data() + size_t(picture.height - 1) * size_t(picture.sourceStride);
    if (!Same(Convert(converter, picture, firstRow, -picture.sourceStride, picture.height, fullRange, matrixId, true), vector))
        __builtin_trap();
    return 0;
}

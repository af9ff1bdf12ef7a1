#include "graphics/textures/GraphicsFormat.h"

#include <iterator>

namespace
{
// Formats tried in this order when the device cannot use the 16-bit normalised ones.
constexpr GraphicsFormat kFallbacks21[] = {49, 45, 48, 5, 8};
constexpr GraphicsFormat kFallbacks22[] = {50, 46, 48, 6, 8};
constexpr GraphicsFormat kFallbacks23[] = {51, 52, 47, 48, 8};
constexpr GraphicsFormat kFallbacks24[] = {52, 48, 8};
constexpr GraphicsFormat kFallbacks25[] = {49, 45, 48, 9, 12, 8};
constexpr GraphicsFormat kFallbacks26[] = {50, 46, 48, 6, 12, 8};
constexpr GraphicsFormat kFallbacks27[] = {51, 52, 47, 48, 12, 8};
constexpr GraphicsFormat kFallbacks28[] = {52, 48, 12, 8};

// block size, block w/h/d, swizzle, fallback, alpha, linear, sRGB, texture
// format, render texture format, colour and alpha counts, stored name, flags.
constexpr FormatDesc kFormatDescs[kGraphicsFormatCount] = {
    {0, 0, 0, 0, {4, 4, 4, 5}, 0, 0, 0, 0, 0, 29, 0, 0, "", 0x0, nullptr, 0},  // 0 None
    {1, 1, 1, 1, {0, 4, 4, 5}, 4, 4, 5, 1, 63, 16, 1, 0, "", 0x1c, nullptr, 0},  // 1 R8 sRGB
    {2, 1, 1, 1, {0, 1, 4, 5}, 4, 4, 6, 2, 62, 25, 2, 0, "", 0x1c, nullptr, 0},  // 2 RG8 sRGB
    {3, 1, 1, 1, {0, 1, 2, 5}, 4, 4, 7, 3, 3, 29, 3, 0, "", 0x1c, nullptr, 0},  // 3 RGB8 sRGB
    {4, 1, 1, 1, {0, 1, 2, 3}, 8, 4, 8, 4, 4, 0, 3, 1, "", 0x1c, nullptr, 0},  // 4 RGBA8 sRGB
    {1, 1, 1, 1, {0, 4, 4, 5}, 8, 8, 5, 1, 63, 16, 1, 0, "", 0x18, nullptr, 0},  // 5 R8 UNorm
    {2, 1, 1, 1, {0, 1, 4, 5}, 8, 8, 6, 2, 62, 25, 2, 0, "", 0x18, nullptr, 0},  // 6 RG8 UNorm
    {3, 1, 1, 1, {0, 1, 2, 5}, 8, 8, 7, 3, 3, 29, 3, 0, "", 0x18, nullptr, 0},  // 7 RGB8 UNorm
    {4, 1, 1, 1, {0, 1, 2, 3}, 0, 8, 8, 4, 4, 0, 3, 1, "", 0x18, nullptr, 0},  // 8 RGBA8 UNorm
    {1, 1, 1, 1, {0, 4, 4, 5}, 12, 12, 9, 9, 0, 29, 1, 0, "", 0x28, nullptr, 0},  // 9 R8 SNorm
    {2, 1, 1, 1, {0, 1, 4, 5}, 12, 12, 10, 10, 0, 29, 2, 0, "", 0x28, nullptr, 0},  // 10 RG8 SNorm
    {3, 1, 1, 1, {0, 1, 2, 5}, 12, 12, 11, 11, 0, 29, 3, 0, "", 0x28, nullptr, 0},  // 11 RGB8 SNorm
    {4, 1, 1, 1, {0, 1, 2, 3}, 0, 12, 12, 12, 0, 29, 3, 1, "", 0x28, nullptr, 0},  // 12 RGBA8 SNorm
    {1, 1, 1, 1, {0, 4, 4, 5}, 16, 16, 13, 13, 0, 29, 1, 0, "", 0x50, nullptr, 0},  // 13 R8 UInt
    {2, 1, 1, 1, {0, 1, 4, 5}, 16, 16, 14, 14, 0, 29, 2, 0, "", 0x50, nullptr, 0},  // 14 RG8 UInt
    {3, 1, 1, 1, {0, 1, 2, 5}, 16, 16, 15, 15, 0, 29, 3, 0, "", 0x50, nullptr, 0},  // 15 RGB8 UInt
    {4, 1, 1, 1, {0, 1, 2, 3}, 0, 16, 16, 16, 0, 29, 3, 1, "", 0x50, nullptr, 0},  // 16 RGBA8 UInt
    {1, 1, 1, 1, {0, 4, 4, 5}, 20, 20, 17, 17, 0, 29, 1, 0, "", 0x60, nullptr, 0},  // 17 R8 SInt
    {2, 1, 1, 1, {0, 1, 4, 5}, 20, 20, 18, 18, 0, 29, 2, 0, "", 0x60, nullptr, 0},  // 18 RG8 SInt
    {3, 1, 1, 1, {0, 1, 2, 5}, 20, 20, 19, 19, 0, 29, 3, 0, "", 0x60, nullptr, 0},  // 19 RGB8 SInt
    {4, 1, 1, 1, {0, 1, 2, 3}, 0, 20, 20, 20, 0, 29, 3, 1, "", 0x60, nullptr, 0},  // 20 RGBA8 SInt
    {2, 1, 1, 1, {0, 4, 4, 5}, 24, 24, 21, 21, 9, 28, 1, 0, "", 0x4018, kFallbacks21, std::size(kFallbacks21)},  // 21 R16 UNorm
    {4, 1, 1, 1, {0, 1, 4, 5}, 24, 24, 22, 22, 72, 23, 2, 0, "", 0x4018, kFallbacks22, std::size(kFallbacks22)},  // 22 RG16 UNorm
    {6, 1, 1, 1, {0, 1, 2, 5}, 24, 24, 23, 23, 73, 29, 3, 0, "", 0x4018, kFallbacks23, std::size(kFallbacks23)},  // 23 RGB16 UNorm
    {8, 1, 1, 1, {0, 1, 2, 3}, 0, 24, 24, 24, 74, 10, 3, 1, "", 0x4018, kFallbacks24, std::size(kFallbacks24)},  // 24 RGBA16 UNorm
    {2, 1, 1, 1, {0, 4, 4, 5}, 28, 28, 25, 25, 0, 29, 1, 0, "", 0x4028, kFallbacks25, std::size(kFallbacks25)},  // 25 R16 SNorm
    {4, 1, 1, 1, {0, 1, 4, 5}, 28, 28, 26, 26, 0, 29, 2, 0, "", 0x4028, kFallbacks26, std::size(kFallbacks26)},  // 26 RG16 SNorm
    {6, 1, 1, 1, {0, 1, 2, 5}, 28, 28, 27, 27, 0, 29, 3, 0, "", 0x4028, kFallbacks27, std::size(kFallbacks27)},  // 27 RGB16 SNorm
    {8, 1, 1, 1, {0, 1, 2, 3}, 0, 28, 28, 28, 0, 29, 3, 1, "", 0x4028, kFallbacks28, std::size(kFallbacks28)},  // 28 RGBA16 SNorm
    {2, 1, 1, 1, {0, 4, 4, 5}, 32, 32, 29, 29, 0, 29, 1, 0, "", 0x50, nullptr, 0},  // 29 R16 UInt
    {4, 1, 1, 1, {0, 1, 4, 5}, 32, 32, 30, 30, 0, 29, 2, 0, "", 0x50, nullptr, 0},  // 30 RG16 UInt
    {6, 1, 1, 1, {0, 1, 2, 5}, 32, 32, 31, 31, 0, 29, 3, 0, "", 0x50, nullptr, 0},  // 31 RGB16 UInt
    {8, 1, 1, 1, {0, 1, 2, 3}, 0, 32, 32, 32, 0, 24, 3, 1, "", 0x50, nullptr, 0},  // 32 RGBA16 UInt
    {2, 1, 1, 1, {0, 4, 4, 5}, 36, 36, 33, 33, 0, 29, 1, 0, "", 0x60, nullptr, 0},  // 33 R16 SInt
    {4, 1, 1, 1, {0, 1, 4, 5}, 36, 36, 34, 34, 0, 29, 2, 0, "", 0x60, nullptr, 0},  // 34 RG16 SInt
    {6, 1, 1, 1, {0, 1, 2, 5}, 36, 36, 35, 35, 0, 29, 3, 0, "", 0x60, nullptr, 0},  // 35 RGB16 SInt
    {8, 1, 1, 1, {0, 1, 2, 3}, 0, 36, 36, 36, 0, 29, 3, 1, "", 0x60, nullptr, 0},  // 36 RGBA16 SInt
    {4, 1, 1, 1, {0, 4, 4, 5}, 40, 40, 37, 37, 0, 29, 1, 0, "", 0x50, nullptr, 0},  // 37 R32 UInt
    {8, 1, 1, 1, {0, 1, 4, 5}, 40, 40, 38, 38, 0, 29, 2, 0, "", 0x50, nullptr, 0},  // 38 RG32 UInt
    {12, 1, 1, 1, {0, 1, 2, 5}, 40, 40, 39, 39, 0, 29, 3, 0, "", 0x50, nullptr, 0},  // 39 RGB32 UInt
    {16, 1, 1, 1, {0, 1, 2, 3}, 0, 40, 40, 40, 0, 29, 3, 1, "", 0x50, nullptr, 0},  // 40 RGBA32 UInt
    {4, 1, 1, 1, {0, 4, 4, 5}, 44, 44, 41, 41, 0, 19, 1, 0, "", 0x60, nullptr, 0},  // 41 R32 SInt
    {8, 1, 1, 1, {0, 1, 4, 5}, 44, 44, 42, 42, 0, 18, 2, 0, "", 0x60, nullptr, 0},  // 42 RG32 SInt
    {12, 1, 1, 1, {0, 1, 2, 5}, 44, 44, 43, 43, 0, 29, 3, 0, "", 0x60, nullptr, 0},  // 43 RGB32 SInt
    {16, 1, 1, 1, {0, 1, 2, 3}, 0, 44, 44, 44, 0, 17, 3, 1, "", 0x60, nullptr, 0},  // 44 RGBA32 SInt
    {2, 1, 1, 1, {0, 4, 4, 5}, 48, 48, 45, 45, 15, 15, 1, 0, "", 0xa0, nullptr, 0},  // 45 R16 SFloat
    {4, 1, 1, 1, {0, 1, 4, 5}, 48, 48, 46, 46, 16, 13, 2, 0, "", 0xa0, nullptr, 0},  // 46 RG16 SFloat
    {6, 1, 1, 1, {0, 1, 2, 5}, 48, 48, 47, 47, 0, 29, 3, 0, "", 0xa0, nullptr, 0},  // 47 RGB16 SFloat
    {8, 1, 1, 1, {0, 1, 2, 3}, 52, 48, 48, 48, 17, 2, 3, 1, "", 0xa0, nullptr, 0},  // 48 RGBA16 SFloat
    {4, 1, 1, 1, {0, 4, 4, 5}, 52, 52, 49, 49, 18, 14, 1, 0, "", 0xa0, nullptr, 0},  // 49 R32 SFloat
    {8, 1, 1, 1, {0, 1, 4, 5}, 52, 52, 50, 50, 19, 12, 2, 0, "", 0xa0, nullptr, 0},  // 50 RG32 SFloat
    {12, 1, 1, 1, {0, 1, 2, 5}, 52, 52, 51, 51, 23, 29, 3, 0, "", 0xa0, nullptr, 0},  // 51 RGB32 SFloat
    {16, 1, 1, 1, {0, 1, 2, 3}, 0, 52, 52, 52, 20, 11, 3, 1, "", 0xa0, nullptr, 0},  // 52 RGBA32 SFloat
    {1, 1, 1, 1, {4, 4, 4, 0}, 8, 8, 53, 53, 0, 29, 1, 0, "", 0x18, nullptr, 0},  // 53 Luminance8 UNorm
    {1, 1, 1, 1, {4, 4, 4, 0}, 8, 54, 54, 54, 1, 29, 0, 1, "", 0x18, nullptr, 0},  // 54 Alpha8 UNorm
    {2, 1, 1, 1, {4, 4, 4, 0}, 54, 55, 55, 55, 0, 29, 0, 1, "", 0x18, nullptr, 0},  // 55 Alpha16 UNorm
    {3, 1, 1, 1, {2, 1, 0, 5}, 3, 57, 58, 56, 8, 29, 3, 0, "", 0x1c, nullptr, 0},  // 56 BGR8 sRGB
    {4, 1, 1, 1, {2, 1, 0, 3}, 4, 57, 59, 57, 14, 20, 3, 1, "", 0x1c, nullptr, 0},  // 57 BGRA8 sRGB
    {3, 1, 1, 1, {2, 1, 0, 5}, 7, 59, 58, 56, 8, 29, 3, 0, "", 0x18, nullptr, 0},  // 58 BGR8 UNorm
    {4, 1, 1, 1, {2, 1, 0, 3}, 8, 59, 59, 57, 14, 20, 3, 1, "", 0x18, nullptr, 0},  // 59 BGRA8 UNorm
    {3, 1, 1, 1, {2, 1, 0, 5}, 11, 61, 60, 60, 0, 29, 3, 0, "", 0x28, nullptr, 0},  // 60 BGR8 SNorm
    {4, 1, 1, 1, {2, 1, 0, 3}, 12, 61, 61, 61, 0, 29, 3, 1, "", 0x28, nullptr, 0},  // 61 BGRA8 SNorm
    {3, 1, 1, 1, {2, 1, 0, 5}, 15, 63, 62, 62, 0, 29, 3, 0, "", 0x50, nullptr, 0},  // 62 BGR8 UInt
    {4, 1, 1, 1, {2, 1, 0, 3}, 16, 63, 63, 63, 0, 29, 3, 1, "", 0x50, nullptr, 0},  // 63 BGRA8 UInt
    {3, 1, 1, 1, {2, 1, 0, 5}, 19, 65, 64, 64, 0, 29, 3, 0, "", 0x60, nullptr, 0},  // 64 BGR8 SInt
    {4, 1, 1, 1, {2, 1, 0, 3}, 20, 65, 65, 65, 0, 29, 3, 1, "", 0x60, nullptr, 0},  // 65 BGRA8 SInt
    {2, 1, 1, 1, {0, 1, 2, 3}, 8, 66, 66, 66, 13, 29, 3, 1, "RGBA4", 0x1a, nullptr, 0},  // 66 RGBA4 UNorm
    {2, 1, 1, 1, {2, 1, 0, 3}, 66, 67, 67, 67, 2, 5, 3, 1, "BGRA4", 0x1a, nullptr, 0},  // 67 BGRA4 UNorm
    {2, 1, 1, 1, {0, 1, 2, 5}, 7, 66, 68, 68, 0, 29, 3, 0, "R5G6B5", 0x1a, nullptr, 0},  // 68 R5G6B5 UNorm
    {2, 1, 1, 1, {0, 1, 2, 5}, 68, 67, 69, 69, 7, 4, 3, 0, "B5G6B5", 0x1a, nullptr, 0},  // 69 B5G6B5 UNorm
    {2, 1, 1, 1, {0, 1, 2, 3}, 8, 66, 70, 70, 0, 29, 3, 1, "RGB5A1", 0x101a, nullptr, 0},  // 70 RGB5A1 UNorm
    {2, 1, 1, 1, {2, 1, 0, 3}, 70, 67, 71, 71, 0, 6, 3, 1, "BGR5A1", 0x101a, nullptr, 0},  // 71 BGR5A1 UNorm
    {2, 1, 1, 1, {0, 1, 2, 3}, 71, 66, 72, 72, 0, 29, 3, 1, "A1RGB5", 0x101a, nullptr, 0},  // 72 A1RGB5 UNorm
    {4, 1, 1, 1, {0, 1, 2, 5}, 47, 48, 73, 73, 22, 29, 3, 0, "RGB9E5", 0x92, nullptr, 0},  // 73 RGB9E5 UFloat
    {4, 1, 1, 1, {0, 1, 2, 5}, 47, 48, 74, 74, 0, 22, 3, 0, "RG11B10", 0x92, nullptr, 0},  // 74 RG11B10 UFloat
    {4, 1, 1, 1, {0, 1, 2, 3}, 24, 75, 75, 75, 0, 8, 3, 1, "RGB10A2", 0x101a, nullptr, 0},  // 75 RGB10A2 UNorm
    {4, 1, 1, 1, {0, 1, 2, 3}, 32, 76, 76, 76, 0, 29, 3, 1, "RGB10A2", 0x1052, nullptr, 0},  // 76 RGB10A2 UInt
    {4, 1, 1, 1, {0, 1, 2, 3}, 36, 77, 77, 77, 0, 29, 3, 1, "RGB10A2", 0x1062, nullptr, 0},  // 77 RGB10A2 SInt
    {4, 1, 1, 1, {2, 1, 0, 3}, 75, 78, 78, 78, 0, 8, 3, 1, "BGR10A2", 0x101a, nullptr, 0},  // 78 BGR10A2 UNorm
    {4, 1, 1, 1, {2, 1, 0, 3}, 76, 79, 79, 79, 0, 29, 3, 1, "BGR10A2", 0x1052, nullptr, 0},  // 79 BGR10A2 UInt
    {4, 1, 1, 1, {2, 1, 0, 3}, 77, 80, 80, 80, 0, 29, 3, 1, "BGR10A2", 0x1062, nullptr, 0},  // 80 BGR10A2 SInt
    {4, 1, 1, 1, {2, 1, 0, 3}, 24, 81, 81, 81, 0, 29, 3, 1, "BGR10A2XR", 0x301e, nullptr, 0},  // 81 BGR10A2XR sRGB
    {4, 1, 1, 1, {2, 1, 0, 3}, 24, 82, 82, 82, 0, 29, 3, 1, "BGR10A2XR", 0x301a, nullptr, 0},  // 82 BGR10A2XR UNorm
    {4, 1, 1, 1, {2, 1, 0, 5}, 24, 85, 83, 83, 0, 29, 3, 0, "BGR10XR", 0x201e, nullptr, 0},  // 83 BGR10XR sRGB
    {4, 1, 1, 1, {2, 1, 0, 5}, 24, 86, 84, 84, 0, 27, 3, 0, "BGR10XR", 0x201a, nullptr, 0},  // 84 BGR10XR UNorm
    {8, 1, 1, 1, {2, 1, 0, 3}, 24, 85, 85, 85, 0, 29, 3, 1, "BGRA10XR", 0x201e, nullptr, 0},  // 85 BGRA10XR sRGB
    {8, 1, 1, 1, {2, 1, 0, 3}, 24, 86, 86, 86, 0, 26, 3, 1, "BGRA10XR", 0x201a, nullptr, 0},  // 86 BGRA10XR UNorm
    {4, 1, 1, 1, {3, 0, 1, 2}, 4, 87, 88, 87, 5, 20, 3, 1, "", 0x1c, nullptr, 0},  // 87 ARGB8 sRGB
    {4, 1, 1, 1, {3, 0, 1, 2}, 8, 88, 88, 87, 5, 20, 3, 1, "", 0x18, nullptr, 0},  // 88 ARGB8 UNorm
    {16, 1, 1, 1, {3, 0, 1, 2}, 52, 89, 89, 89, 6, 29, 3, 1, "", 0xa0, nullptr, 0},  // 89 ARGB32 SFloat
    {2, 1, 1, 1, {0, 1, 2, 3}, 0, 0, 90, 90, 0, 29, 1, 0, "D16 UNorm", 0x10a, nullptr, 0},  // 90 D16 UNorm
    {3, 1, 1, 1, {0, 1, 2, 3}, 0, 0, 91, 91, 0, 29, 1, 0, "D24 UNorm", 0x10a, nullptr, 0},  // 91 D24 UNorm
    {4, 1, 1, 1, {0, 1, 2, 3}, 0, 0, 92, 92, 0, 29, 2, 0, "D24 UNorm S8 UInt", 0x30a, nullptr, 0},  // 92 D24 UNorm S8 UInt
    {4, 1, 1, 1, {0, 1, 2, 3}, 0, 0, 93, 93, 0, 29, 1, 0, "D32 SFloat", 0x182, nullptr, 0},  // 93 D32 SFloat
    {8, 1, 1, 1, {0, 1, 2, 3}, 0, 0, 94, 94, 0, 29, 2, 0, "D32 SFloat S8 UInt", 0x382, nullptr, 0},  // 94 D32 SFloat S8 UInt
    {1, 1, 1, 1, {0, 1, 2, 3}, 0, 0, 95, 95, 0, 29, 1, 0, "S8 UInt", 0x242, nullptr, 0},  // 95 S8 UInt
    {8, 4, 4, 1, {0, 1, 2, 5}, 4, 100, 97, 96, 10, 29, 3, 0, "DXT1|BC1", 0x101d, nullptr, 0},  // 96 RGB Compressed DXT1|BC1 sRGB
    {8, 4, 4, 1, {0, 1, 2, 5}, 8, 101, 97, 96, 10, 29, 3, 0, "DXT1|BC1", 0x1019, nullptr, 0},  // 97 RGB Compressed DXT1|BC1 UNorm
    {16, 4, 4, 1, {0, 1, 2, 3}, 4, 98, 99, 98, 11, 29, 3, 1, "DXT3|BC2", 0x1d, nullptr, 0},  // 98 RGBA Compressed DXT3|BC2 sRGB
    {16, 4, 4, 1, {0, 1, 2, 3}, 8, 99, 99, 98, 11, 29, 3, 1, "DXT3|BC2", 0x19, nullptr, 0},  // 99 RGBA Compressed DXT3|BC2 UNorm
    {16, 4, 4, 1, {0, 1, 2, 3}, 4, 100, 101, 100, 12, 29, 3, 1, "DXT5|BC3", 0x1d, nullptr, 0},  // 100 RGBA Compressed DXT5|BC3 sRGB
    {16, 4, 4, 1, {0, 1, 2, 3}, 8, 101, 101, 100, 12, 29, 3, 1, "DXT5|BC3", 0x19, nullptr, 0},  // 101 RGBA Compressed DXT5|BC3 UNorm
    {8, 4, 4, 1, {0, 4, 4, 5}, 8, 0, 102, 102, 26, 29, 1, 0, "BC4", 0x19, nullptr, 0},  // 102 R Compressed BC4 UNorm
    {8, 4, 4, 1, {0, 4, 4, 5}, 12, 0, 103, 103, 0, 29, 1, 0, "BC4", 0x29, nullptr, 0},  // 103 R Compressed BC4 SNorm
    {16, 4, 4, 1, {0, 1, 4, 5}, 8, 0, 104, 104, 27, 29, 2, 0, "BC5", 0x19, nullptr, 0},  // 104 RG Compressed BC5 UNorm
    {16, 4, 4, 1, {0, 1, 4, 5}, 12, 0, 105, 105, 0, 29, 2, 0, "BC5", 0x29, nullptr, 0},  // 105 RG Compressed BC5 SNorm
    {16, 4, 4, 1, {0, 1, 2, 5}, 48, 0, 106, 106, 24, 29, 3, 0, "BC6H", 0x91, nullptr, 0},  // 106 RGB Compressed BC6H UFloat
    {16, 4, 4, 1, {0, 1, 2, 5}, 48, 0, 107, 107, 0, 29, 3, 0, "BC6H", 0xa1, nullptr, 0},  // 107 RGB Compressed BC6H SFloat
    {16, 4, 4, 1, {0, 1, 2, 3}, 4, 108, 109, 108, 25, 29, 3, 1, "BC7", 0x1d, nullptr, 0},  // 108 RGBA Compressed BC7 sRGB
    {16, 4, 4, 1, {0, 1, 2, 3}, 8, 109, 109, 108, 25, 29, 3, 1, "BC7", 0x19, nullptr, 0},  // 109 RGBA Compressed BC7 UNorm
    {8, 8, 4, 1, {0, 1, 2, 5}, 4, 114, 111, 110, 30, 29, 3, 0, "PVRTC 2BPP", 0x41d, nullptr, 0},  // 110 RGB Compressed PVRTC 2BPP sRGB
    {8, 8, 4, 1, {0, 1, 2, 5}, 8, 115, 111, 110, 30, 29, 3, 0, "PVRTC 2BPP", 0x419, nullptr, 0},  // 111 RGB Compressed PVRTC 2BPP UNorm
    {8, 4, 4, 1, {0, 1, 2, 5}, 4, 116, 113, 112, 32, 29, 3, 0, "PVRTC 4BPP", 0x41d, nullptr, 0},  // 112 RGB Compressed PVRTC 4BPP sRGB
    {8, 4, 4, 1, {0, 1, 2, 5}, 8, 117, 113, 112, 32, 29, 3, 0, "PVRTC 4BPP", 0x419, nullptr, 0},  // 113 RGB Compressed PVRTC 4BPP UNorm
    {8, 8, 4, 1, {0, 1, 2, 3}, 4, 114, 115, 114, 31, 29, 3, 1, "PVRTC 2BPP", 0x41d, nullptr, 0},  // 114 RGBA Compressed PVRTC 2BPP sRGB
    {8, 8, 4, 1, {0, 1, 2, 3}, 8, 115, 115, 114, 31, 29, 3, 1, "PVRTC 2BPP", 0x419, nullptr, 0},  // 115 RGBA Compressed PVRTC 2BPP UNorm
    {8, 4, 4, 1, {0, 1, 2, 3}, 4, 116, 117, 116, 33, 29, 3, 1, "PVRTC 4BPP", 0x41d, nullptr, 0},  // 116 RGBA Compressed PVRTC 4BPP sRGB
    {8, 4, 4, 1, {0, 1, 2, 3}, 8, 117, 117, 116, 33, 29, 3, 1, "PVRTC 4BPP", 0x419, nullptr, 0},  // 117 RGBA Compressed PVRTC 4BPP UNorm
    {8, 4, 4, 1, {0, 1, 2, 5}, 8, 124, 118, 118, 34, 29, 3, 0, "ETC", 0x19, nullptr, 0},  // 118 RGB Compressed ETC UNorm
    {8, 4, 4, 1, {0, 1, 2, 5}, 4, 123, 120, 119, 45, 29, 3, 0, "ETC2", 0x1d, nullptr, 0},  // 119 RGB Compressed ETC2 sRGB
    {8, 4, 4, 1, {0, 1, 2, 5}, 8, 124, 120, 119, 45, 29, 3, 0, "ETC2", 0x19, nullptr, 0},  // 120 RGB Compressed ETC2 UNorm
    {8, 4, 4, 1, {0, 1, 2, 3}, 4, 123, 122, 121, 46, 29, 3, 1, "ETC2 punchthrough", 0x101d, nullptr, 0},  // 121 RGBA Compressed ETC2 punchthrough sRGB
    {8, 4, 4, 1, {0, 1, 2, 3}, 8, 124, 122, 121, 46, 29, 3, 1, "ETC2 punchthrough", 0x1019, nullptr, 0},  // 122 RGBA Compressed ETC2 punchthrough UNorm
    {16, 4, 4, 1, {0, 1, 2, 3}, 4, 123, 124, 123, 47, 29, 3, 1, "ETC2", 0x1d, nullptr, 0},  // 123 RGBA Compressed ETC2 sRGB
    {16, 4, 4, 1, {0, 1, 2, 3}, 8, 124, 124, 123, 47, 29, 3, 1, "ETC2", 0x19, nullptr, 0},  // 124 RGBA Compressed ETC2 UNorm
    {8, 4, 4, 1, {0, 4, 4, 5}, 5, 0, 125, 125, 41, 29, 1, 0, "EAC", 0x19, nullptr, 0},  // 125 R Compressed EAC UNorm
    {8, 4, 4, 1, {0, 4, 4, 5}, 10, 0, 126, 126, 42, 29, 1, 0, "EAC", 0x29, nullptr, 0},  // 126 R Compressed EAC SNorm
    {16, 4, 4, 1, {0, 1, 4, 5}, 6, 0, 127, 127, 43, 29, 2, 0, "EAC", 0x19, nullptr, 0},  // 127 RG Compressed EAC UNorm
    {16, 4, 4, 1, {0, 1, 4, 5}, 10, 0, 128, 128, 44, 29, 2, 0, "EAC", 0x29, nullptr, 0},  // 128 RG Compressed EAC SNorm
    {16, 4, 4, 1, {0, 1, 2, 3}, 4, 129, 130, 129, 48, 29, 3, 1, "ASTC4X4", 0x1d, nullptr, 0},  // 129 RGBA Compressed ASTC4X4 sRGB
    {16, 4, 4, 1, {0, 1, 2, 3}, 8, 130, 130, 129, 48, 29, 3, 1, "ASTC4X4", 0x19, nullptr, 0},  // 130 RGBA Compressed ASTC4X4 UNorm
    {16, 5, 5, 1, {0, 1, 2, 3}, 4, 131, 132, 131, 49, 29, 3, 1, "ASTC5X5", 0x1d, nullptr, 0},  // 131 RGBA Compressed ASTC5X5 sRGB
    {16, 5, 5, 1, {0, 1, 2, 3}, 8, 132, 132, 131, 49, 29, 3, 1, "ASTC5X5", 0x19, nullptr, 0},  // 132 RGBA Compressed ASTC5X5 UNorm
    {16, 6, 6, 1, {0, 1, 2, 3}, 4, 133, 134, 133, 50, 29, 3, 1, "ASTC6X6", 0x1d, nullptr, 0},  // 133 RGBA Compressed ASTC6X6 sRGB
    {16, 6, 6, 1, {0, 1, 2, 3}, 8, 134, 134, 133, 50, 29, 3, 1, "ASTC6X6", 0x19, nullptr, 0},  // 134 RGBA Compressed ASTC6X6 UNorm
    {16, 8, 8, 1, {0, 1, 2, 3}, 4, 135, 136, 135, 51, 29, 3, 1, "ASTC8X8", 0x1d, nullptr, 0},  // 135 RGBA Compressed ASTC8X8 sRGB
    {16, 8, 8, 1, {0, 1, 2, 3}, 8, 136, 136, 135, 51, 29, 3, 1, "ASTC8X8", 0x19, nullptr, 0},  // 136 RGBA Compressed ASTC8X8 UNorm
    {16, 10, 10, 1, {0, 1, 2, 3}, 4, 137, 138, 137, 52, 29, 3, 1, "ASTC10X10", 0x1d, nullptr, 0},  // 137 RGBA Compressed ASTC10X10 sRGB
    {16, 10, 10, 1, {0, 1, 2, 3}, 8, 138, 138, 137, 52, 29, 3, 1, "ASTC10X10", 0x19, nullptr, 0},  // 138 RGBA Compressed ASTC10X10 UNorm
    {16, 12, 12, 1, {0, 1, 2, 3}, 4, 139, 140, 139, 53, 29, 3, 1, "ASTC12X12", 0x1d, nullptr, 0},  // 139 RGBA Compressed ASTC12X12 sRGB
    {16, 12, 12, 1, {0, 1, 2, 3}, 8, 140, 140, 139, 53, 29, 3, 1, "ASTC12X12", 0x19, nullptr, 0},  // 140 RGBA Compressed ASTC12X12 UNorm
    {2, 2, 2, 2, {4, 4, 4, 5}, 0, 0, 141, 141, 21, 21, 3, 0, "", 0x0, nullptr, 0},  // 141 YUV
    {2, 1, 1, 1, {0, 1, 2, 3}, 66, 0, 142, 142, 13, 1, 3, 1, "Depth", 0x811a, nullptr, 0},  // 142 Depth Deprecated
    {2, 1, 1, 1, {0, 1, 2, 3}, 66, 0, 143, 143, 13, 3, 3, 1, "Shadow", 0x811a, nullptr, 0},  // 143 Shadow Deprecated
    {2, 2, 2, 2, {4, 4, 4, 5}, 0, 0, 144, 144, 0, 21, 3, 0, "Video", 0x8000, nullptr, 0},  // 144 Video Deprecated
    {16, 4, 4, 1, {0, 1, 2, 3}, 73, 145, 145, 145, 66, 29, 3, 1, "ASTC4X4", 0x91, nullptr, 0},  // 145 RGBA Compressed ASTC4X4 UFloat
    {16, 5, 5, 1, {0, 1, 2, 3}, 73, 146, 146, 146, 67, 29, 3, 1, "ASTC5X5", 0x91, nullptr, 0},  // 146 RGBA Compressed ASTC5X5 UFloat
    {16, 6, 6, 1, {0, 1, 2, 3}, 73, 147, 147, 147, 68, 29, 3, 1, "ASTC6X6", 0x91, nullptr, 0},  // 147 RGBA Compressed ASTC6X6 UFloat
    {16, 8, 8, 1, {0, 1, 2, 3}, 73, 148, 148, 148, 69, 29, 3, 1, "ASTC8X8", 0x91, nullptr, 0},  // 148 RGBA Compressed ASTC8X8 UFloat
    {16, 10, 10, 1, {0, 1, 2, 3}, 73, 149, 149, 149, 70, 29, 3, 1, "ASTC10X10", 0x91, nullptr, 0},  // 149 RGBA Compressed ASTC10X10 UFloat
    {16, 12, 12, 1, {0, 1, 2, 3}, 73, 150, 150, 150, 71, 29, 3, 1, "ASTC12X12", 0x91, nullptr, 0},  // 150 RGBA Compressed ASTC12X12 UFloat
};

// TextureFormat 0 to 74: the linear format, then the sRGB one (0 when the value has none).
constexpr GraphicsFormat kTextureFormatToGraphicsFormat[75][2] = {
    {0, 0}, {54, 0}, {67, 0}, {7, 3}, {8, 4}, {88, 87}, {89, 0}, {69, 0}, {58, 56}, {21, 0},  // 0-9
    {97, 96}, {99, 98}, {101, 100}, {66, 0}, {59, 57}, {45, 0}, {46, 0}, {48, 0}, {49, 0}, {50, 0},  // 10-19
    {52, 0}, {141, 0}, {73, 0}, {51, 0}, {106, 0}, {109, 108}, {102, 0}, {104, 0}, {97, 96}, {101, 100},  // 20-29
    {111, 110}, {115, 114}, {113, 112}, {117, 116}, {118, 119}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},  // 30-39
    {0, 0}, {125, 0}, {126, 0}, {127, 0}, {128, 0}, {120, 119}, {122, 121}, {124, 123}, {130, 129}, {132, 131},  // 40-49
    {134, 133}, {136, 135}, {138, 137}, {140, 139}, {130, 129}, {132, 131}, {134, 133}, {136, 135}, {138, 137}, {140, 139},  // 50-59
    {118, 0}, {124, 0}, {6, 0}, {5, 0}, {118, 119}, {124, 123}, {145, 0}, {146, 0}, {147, 0}, {148, 0},  // 60-69
    {149, 0}, {150, 0}, {22, 0}, {23, 0}, {24, 0},  // 70-74
};

struct SampleCountRow
{
    uint32_t usage;
    int32_t sampleCount;
};
constexpr SampleCountRow kSampleCounts[] = {{4, 1}, {11, 2}, {12, 4}, {13, 8}, {14, 16}, {15, 32}};
}  // namespace

GraphicsFormat GetGraphicsFormatFromTextureFormat(uint32_t textureFormat, bool srgb)
{
    if (textureFormat >= std::size(kTextureFormatToGraphicsFormat))
        return kGraphicsFormatNone;
    const GraphicsFormat* row = kTextureFormatToGraphicsFormat[textureFormat];
    return srgb && row[1] != kGraphicsFormatNone ? row[1] : row[0];
}

uint32_t GetSampleCountUsage(int32_t index)
{
    return index >= 0 && index < static_cast<int32_t>(std::size(kSampleCounts)) ? kSampleCounts[index].usage : kSampleCounts[0].usage;
}

int32_t FindSampleCountIndex(int32_t sampleCount)
{
    for (size_t i = 0; i < std::size(kSampleCounts); ++i)
    {
        if (kSampleCounts[i].sampleCount == sampleCount)
            return static_cast<int32_t>(i);
    }
    return 0;
}

uint32_t GetGraphicsFormatDepthBits(GraphicsFormat format)
{
    constexpr uint32_t kDepthBits[] = {16, 24, 24, 32, 32};
    return format >= 90 && format <= 94 ? kDepthBits[format - 90] : 0;
}

const FormatDesc& GetGraphicsFormatDesc(GraphicsFormat format)
{
    return kFormatDescs[IsValidGraphicsFormat(format) ? format : kGraphicsFormatNone];
}

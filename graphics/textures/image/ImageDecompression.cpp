/*
 * Turns compressed texture images into uncompressed pixels by choosing a decoder from the source
 * and destination formats. Both are reduced to their linear twins first, so the number lists name
 * linear formats. CanDecompressCompressedImage settles what formats and size allow, and
 * DecompressCompressedImage runs that same test before it checks the buffers and calls a decoder,
 * so the two agree on formats. The accepted set is spelled out in IsHandled and CanDecode and
 * again in the decoding switch, and these have to change together.
 */
#include "graphics/textures/image/ImageDecompression.h"

#include "graphics/textures/image/AstcDecoder.h"
#include "graphics/textures/image/ETCDecoder.h"
#include "graphics/textures/image/PVRTCDecoder.h"

namespace
{
using BlockDecoder = void (*)(uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t);

// The 16-bit decoder for its packed destination format, else the RGBA one (other formats are refused before).
void DecompressETC(GraphicsFormat destinationFormat, GraphicsFormat packedFormat, BlockDecoder toPacked, BlockDecoder toRGBA, int32_t width,
                   int32_t height, const uint8_t* source, int32_t destinationWidth, int32_t destinationHeight, uint8_t* destination)
{
    if (destinationFormat == packedFormat)
        toPacked(destination, source, width, height, destinationWidth, destinationHeight);
    else if (destinationFormat == 8)
        toRGBA(destination, source, width, height, destinationWidth, destinationHeight);
}

// Expects a linear format: from 130 to 140 just the even numbers count, so 132 passes the range
// test and 131 does not.
bool IsASTCSource(GraphicsFormat format)
{
    return (format >= 130 && format <= 140 && format % 2 == 0) || IsASTCHDRGraphicsFormat(format);
}

// Clearing the lowest set bit leaves 0 for a power of two: 8 & 7 = 0, but 12 & 11 = 8. Zero would
// pass too, but CanDecompressCompressedImage answers for empty sizes before this is reached.
bool IsPowerOfTwo(int32_t value)
{
    return (value & (value - 1)) == 0;
}

// What the decoders need beyond a known source format: PVRTC addresses its words with
// power-of-two masks, and each decoder writes only its own layouts, so any other
// destination would be sized for pixels it does not get.
bool CanDecode(GraphicsFormat from, GraphicsFormat to, int32_t width, int32_t height)
{
    if (IsPVRTCGraphicsFormat(from))
        return to == 8 && IsPowerOfTwo(width) && IsPowerOfTwo(height);
    if (IsASTCSource(from))
        return to == 8 || to == 48 || to == 52 || to == 73;
    switch (from)
    {
        case 118: case 120: return to == 69 || to == 8;
        case 122: case 124: return to == 66 || to == 8;
        case 125: return to == 5 || to == 8;
        case 127: return to == 6 || to == 8;
        default: return true;
    }
}

// A format accepted here without a case in the decoding switch would land in its ASTC default, so
// a new family needs both.
bool IsHandled(GraphicsFormat format)
{
    switch (format)
    {
        case 111: case 113: case 115: case 117:
        case 118: case 120: case 122: case 124:
        case 125: case 127:
            return true;
        default:
            return IsASTCSource(format);
    }
}
} // namespace

bool CanDecompressCompressedImage(GraphicsFormat sourceFormat, GraphicsFormat destinationFormat, int32_t width, int32_t height)
{
    if (!IsValidGraphicsFormat(sourceFormat) || !IsValidGraphicsFormat(destinationFormat))
        return false;
    const GraphicsFormat from = GetGraphicsFormatLinearFormat(sourceFormat);
    if (!IsHandled(from))
        return false;
    // An empty image passes with any valid destination format, since no pixel will be written.
    return width <= 0 || height <= 0 || CanDecode(from, GetGraphicsFormatLinearFormat(destinationFormat), width, height);
}

bool DecompressCompressedImage(GraphicsFormat sourceFormat, GraphicsFormat destinationFormat, int32_t width, int32_t height,
                               const void* source, size_t sourceSize, int32_t destinationWidth, int32_t destinationHeight,
                               void* destination)
{
    if (source == nullptr || !CanDecompressCompressedImage(sourceFormat, destinationFormat, width, height))
        return false;
    // Comes before the destination checks, so an empty image succeeds even with a null
    // destination; a null source has already failed.
    if (width <= 0 || height <= 0)
        return true;
    const GraphicsFormat from = GetGraphicsFormatLinearFormat(sourceFormat);
    const GraphicsFormat to = GetGraphicsFormatLinearFormat(destinationFormat);
    // The decoders read every block of the image and write the whole source extent.
    if (sourceSize < ComputeImageSize(width, height, from) || destinationWidth < width || destinationHeight < height || destination == nullptr)
        return false;

    const auto* in = static_cast<const uint8_t*>(source);
    auto* out = static_cast<uint8_t*>(destination);
    // CanDecode has limited the destination by now, so the ETC and EAC cases only have to tell
    // their packed format from format 8.
    switch (from)
    {
        case 111: case 115:
            DecodePVRTC(out, in, width, height, destinationWidth, true);
            break;
        case 113: case 117:
            DecodePVRTC(out, in, width, height, destinationWidth, false);
            break;
        case 118: case 120:
            DecompressETC(to, 69, &DecodeETCRGBTo565, &DecodeETCRGBToRGBA, width, height, in, destinationWidth, destinationHeight, out);
            break;
        // 122 and 124 accept the same destinations but need different decoders, so they cannot
        // share a case as 118 and 120 do.
        case 122:
            DecompressETC(to, 66, &DecodeETCRGBA1To4444, &DecodeETCRGBA1ToRGBA, width, height, in, destinationWidth, destinationHeight, out);
            break;
        case 124:
            DecompressETC(to, 66, &DecodeETCRGBA8To4444, &DecodeETCRGBA8ToRGBA, width, height, in, destinationWidth, destinationHeight, out);
            break;
        case 125:
            (to == 5 ? &DecodeEACRToR8 : &DecodeEACRToRGBA)(out, in, width, height, destinationWidth, destinationHeight);
            break;
        case 127:
            (to == 6 ? &DecodeEACRGToRG : &DecodeEACRGToRGBA)(out, in, width, height, destinationWidth, destinationHeight);
            break;
        default:
            // The one decoder here whose own result is passed back. It gets the computed size
            // instead of sourceSize, so surplus bytes after the image are not counted as its data.
            return DecodeASTC(from, to, in, ComputeImageSize(width, height, from), destinationWidth, destinationHeight, out);
    }
    return true;
}

bool DecompressCompressedMipImage(GraphicsFormat sourceFormat, GraphicsFormat destinationFormat, int32_t width, int32_t height,
                                  int32_t /*mip*/, const void* source, size_t sourceSize, int32_t destinationWidth,
                                  int32_t destinationHeight, void* destination)
{
    // The source already points at the level, so an offset derived from the mip here would be
    // applied twice.
    return DecompressCompressedImage(sourceFormat, destinationFormat, width, height, source, sourceSize, destinationWidth, destinationHeight,
                                     destination);
}

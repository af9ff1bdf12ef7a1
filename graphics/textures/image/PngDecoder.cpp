/*
 * Decodes a PNG stream into 8-bit, four-channel rows through libpng. ReadHeader creates the
 * library state and reads the size, and Decode then uses that state to write the pixels, so the
 * calls must come in that order. libpng pulls its input through a callback and reports errors by
 * jumping back to the setjmp of the running method. Everything that has to be freed after such a
 * jump is kept in members, and DestroyLibraryState releases it on failure and in the destructor.
 */
#include <png.h>

#include "core/memory/MemoryManager.h"
#include "graphics/textures/image/ImageDecoder.h"

namespace
{
// Images below this height keep their row pointers on the stack; from 250 rows on the table is
// allocated.
constexpr int32_t kStackRowCount = 250;

void IgnoreWarning(png_structp, png_const_charp) {}

// A short read is fatal: png_error does not return but jumps to the setjmp of the method that
// called into libpng.
void ReadThroughDecoder(png_structp png, png_bytep destination, size_t count)
{
    auto* decoder = static_cast<ImageDecoder*>(png_get_io_ptr(png));
    if (decoder->ReadBytes(destination, count) < count)
        png_error(png, "Read Error");
}
} // namespace

PngDecoder::~PngDecoder()
{
    DestroyLibraryState();
}

// May be called repeatedly and in any partly built state, because each pointer is tested first and
// cleared afterwards.
void PngDecoder::DestroyLibraryState()
{
    // The table is a member because an error jump during decoding skips the normal release at the
    // end of Decode.
    if (m_RowTable != nullptr)
    {
        VISTREL_FREE(MemLabelId::TempAlloc, m_RowTable);
        m_RowTable = nullptr;
    }
    if (m_Png == nullptr)
        return;
    auto* png = static_cast<png_structp>(m_Png);
    auto* info = static_cast<png_infop>(m_Info);
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    // libpng clears only the local copies it was given, so the members are reset here to prevent a
    // second destroy.
    m_Png = m_Info = nullptr;
}

void PngDecoder::ReadHeader()
{
    if (m_Failed)
    {
        Fail();
        return;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, &IgnoreWarning);
    m_Png = png;
    m_Info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (m_Png == nullptr || m_Info == nullptr)
    {
        DestroyLibraryState();
        Fail();
        return;
    }
    // Has to be set before the first call that can raise an error. Each method sets its own, since
    // jumping into a function that has returned is undefined.
    if (setjmp(png_jmpbuf(png)) != 0)
    {
        DestroyLibraryState();
        Fail();
        return;
    }
    // The cast to the base class matters: the callback turns the void pointer back into an
    // ImageDecoder, so exactly that type must go in.
    png_set_read_fn(png, static_cast<ImageDecoder*>(this), &ReadThroughDecoder);
    png_read_info(png, static_cast<png_infop>(m_Info));
    m_Width = static_cast<int32_t>(png_get_image_width(png, static_cast<png_infop>(m_Info)));
    m_Height = static_cast<int32_t>(png_get_image_height(png, static_cast<png_infop>(m_Info)));
}

// `destination` must hold rowBytes times the image height. Without a successful ReadHeader there
// is no library state and the call does nothing.
void PngDecoder::Decode(uint8_t* destination, int32_t rowBytes, bool flipVertically, TextureFormat format)
{
    if (m_Failed || m_Png == nullptr)
        return;
    auto* png = static_cast<png_structp>(m_Png);
    auto* info = static_cast<png_infop>(m_Info);
    png_bytep stackRows[kStackRowCount];
    if (setjmp(png_jmpbuf(png)) != 0)
    {
        DestroyLibraryState();
        Fail();
        return;
    }
    const int32_t colorType = png_get_color_type(png, info);
    // A tRNS chunk counts as alpha because it is expanded to a real channel below; adding a filler
    // too would be wrong for such images.
    const bool hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    switch (format)
    {
        case 14: // B, G, R, A
            png_set_bgr(png);
            if (!hasAlpha)
                png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
            break;
        case 5: // A, R, G, B; the swap moves only real alpha
            if (!hasAlpha)
                png_set_filler(png, 0xFF, PNG_FILLER_BEFORE);
            png_set_swap_alpha(png);
            break;
        case 4: // R, G, B, A
            if (!hasAlpha)
                png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
            break;
        default:
            DestroyLibraryState();
            Fail();
            return;
    }
    // Together with the palette, grey and alpha steps below, this brings every bit depth and
    // colour type to four 8-bit channels.
    png_set_strip_16(png);
    png_set_packing(png);
    // Checksum mismatches are then accepted silently and the data is used anyway.
    if (!m_StrictCrcChecking)
        png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0)
        png_set_tRNS_to_alpha(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    // Returns 7 for interlaced images and 1 otherwise.
    const int32_t passes = png_set_interlace_handling(png);
    // Must follow all the transformation calls, since it makes the row size checked next describe
    // the converted rows.
    png_read_update_info(png, info);
    // Every layout above is four bytes a pixel; a destination row too short is refused.
    if (png_get_rowbytes(png, info) > static_cast<size_t>(rowBytes) || m_Height <= 0)
    {
        DestroyLibraryState();
        Fail();
        return;
    }
    png_bytepp rows = stackRows;
    if (m_Height >= kStackRowCount)
    {
        m_RowTable = static_cast<uint8_t**>(VISTREL_MALLOC(MemLabelId::TempAlloc, sizeof(png_bytep) * static_cast<size_t>(m_Height)));
        rows = m_RowTable;
    }
    // Flipping only reverses the pointers: with three rows, file row 0 is written to destination
    // row 2.
    for (int32_t i = 0; i < m_Height; ++i)
        rows[i] = destination + static_cast<ptrdiff_t>(rowBytes) * (flipVertically ? m_Height - 1 - i : i);
    // Each pass fills in more pixels of the same rows, so the row table must stay valid and
    // unchanged across all passes.
    for (int32_t pass = 0; pass < passes; ++pass)
        png_read_rows(png, rows, nullptr, static_cast<png_uint_32>(m_Height));
    // Reads the rest of the stream; an error here still fails the decode, although the pixels are
    // already written.
    png_read_end(png, nullptr);
    if (m_RowTable != nullptr)
    {
        VISTREL_FREE(MemLabelId::TempAlloc, m_RowTable);
        m_RowTable = nullptr;
    }
}

/*
 * Decodes a JPEG through libjpeg in two steps that share one heap-held Library: ReadHeader sets up
 * the decompressor and learns the size, then Decode writes the rows and discards the state. Input
 * is pulled through FillInputBuffer from the decoder's ReadBytes in pieces of up to 64 KiB. Fatal
 * library errors come back by longjmp to the setjmp point of the method that is running, which
 * destroys the state and calls Fail. Decode writes nothing unless a successful ReadHeader came
 * before it, and a second Decode finds no state left.
 */
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "core/memory/MemoryManager.h"
#include "graphics/textures/image/ImageDecoder.h"

namespace
{
constexpr size_t kSourceBufferSize = 65536;
// Room for the end-of-image marker after a full buffer.
constexpr size_t kEndMarkerSize = 2;
// Encoders write a dozen scans or so; each one is a pass over the whole image yet may
// take a few bytes, so thousands of them would keep a small file decoding for minutes.
constexpr int kMostScans = 500;
} // namespace

struct JpegDecoder::Library
{
    // Must stay the first member: LibraryOf casts the pointer libjpeg hands to the callbacks
    // straight back to the whole Library.
    jpeg_decompress_struct decompress;
    jpeg_error_mgr errors;
    jmp_buf errorJump;
    jpeg_source_mgr source;
    jpeg_progress_mgr progress;
    JOCTET* buffer;
    ImageDecoder* decoder;
};

namespace
{
JpegDecoder::Library& LibraryOf(j_common_ptr info)
{
    return *reinterpret_cast<JpegDecoder::Library*>(info);
}

// Fatal errors print the library's message and return to the decoder.
void ExitWithError(j_common_ptr info)
{
    (*info->err->output_message)(info);
    // libjpeg requires that error_exit does not return. The jump runs no destructors, so the
    // functions it leaves must not hold objects that need them.
    std::longjmp(LibraryOf(info).errorJump, 1);
}

// Called as the scans are taken in: a file of more scans than any encoder writes is refused.
void RefuseEndlessScans(j_common_ptr info)
{
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMostScans)
        std::longjmp(LibraryOf(info).errorJump, 1);
}

// Empty because ReadHeader has already filled the buffer when the library calls this; resetting
// the source here would lose those bytes.
void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

// At the end of the data an end-of-image marker follows, so a cut file decodes as far as it goes.
boolean FillInputBuffer(j_decompress_ptr info)
{
    JpegDecoder::Library& library = LibraryOf(reinterpret_cast<j_common_ptr>(info));
    size_t count = library.decoder->ReadBytes(library.buffer, kSourceBufferSize);
    // A short read means the end of the data. Later calls read 0 bytes and deliver the marker
    // alone, so the library is never left without input.
    if (count < kSourceBufferSize)
    {
        library.buffer[count] = 0xFF;
        library.buffer[count + 1] = JPEG_EOI;
        count += kEndMarkerSize;
    }
    library.source.next_input_byte = library.buffer;
    library.source.bytes_in_buffer = count;
    return TRUE;
}

void SkipInputData(j_decompress_ptr info, long count)
{
    jpeg_source_mgr& source = LibraryOf(reinterpret_cast<j_common_ptr>(info)).source;
    if (count <= 0)
        return;
    // A skip of 300 bytes with 100 buffered drops the 100, refills and advances 200. Past the end
    // a refill still yields two bytes, so the loop ends.
    while (static_cast<size_t>(count) > source.bytes_in_buffer)
    {
        count -= static_cast<long>(source.bytes_in_buffer);
        FillInputBuffer(info);
    }
    source.next_input_byte += count;
    source.bytes_in_buffer -= static_cast<size_t>(count);
}

bool OutputColorSpace(TextureFormat format, J_COLOR_SPACE& space)
{
    switch (format)
    {
        case 3: space = JCS_RGB; return true;
        case 4: space = JCS_EXT_RGBA; return true;
        case 5: space = JCS_EXT_ARGB; return true;
        case 8: space = JCS_EXT_BGR; return true;
        case 14: space = JCS_EXT_BGRA; return true;
        default: return false;
    }
}
} // namespace

JpegDecoder::~JpegDecoder()
{
    DestroyLibraryState();
}

void JpegDecoder::DestroyLibraryState()
{
    if (m_Library == nullptr)
        return;
    jpeg_destroy_decompress(&m_Library->decompress);
    VISTREL_DELETE(m_Library, MemLabelId::TempAlloc);
    m_Library = nullptr;
}

void JpegDecoder::ReadHeader()
{
    if (m_Failed)
    {
        Fail();
        return;
    }
    m_Library = VISTREL_NEW(Library, MemLabelId::TempAlloc)();
    Library& library = *m_Library;
    library.decoder = this;
    // The error manager has to be in place before jpeg_create_decompress, which can itself fail
    // and which keeps this pointer while it clears the rest of the structure. That clearing is why
    // the source and progress pointers are set after it.
    library.decompress.err = jpeg_std_error(&library.errors);
    library.errors.error_exit = &ExitWithError;
    if (setjmp(library.errorJump) != 0)
    {
        DestroyLibraryState();
        Fail();
        return;
    }
    jpeg_create_decompress(&library.decompress);
    // Permanent pool memory is released by jpeg_destroy_decompress, so the buffer needs no free of
    // its own.
    library.buffer = static_cast<JOCTET*>((*library.decompress.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&library.decompress),
                                                                                 JPOOL_PERMANENT, kSourceBufferSize + kEndMarkerSize));
    library.source.init_source = &InitSource;
    library.source.fill_input_buffer = &FillInputBuffer;
    library.source.skip_input_data = &SkipInputData;
    library.source.resync_to_restart = &jpeg_resync_to_restart;
    library.source.term_source = &TermSource;
    library.decompress.src = &library.source;
    library.progress = {};
    library.progress.progress_monitor = &RefuseEndlessScans;
    library.decompress.progress = &library.progress;
    FillInputBuffer(&library.decompress);
    if (jpeg_read_header(&library.decompress, TRUE) != JPEG_HEADER_OK || library.decompress.image_height == 0)
    {
        DestroyLibraryState();
        Fail();
        return;
    }
    m_Width = static_cast<int32_t>(library.decompress.image_width);
    m_Height = static_cast<int32_t>(library.decompress.image_height);
}

void JpegDecoder::Decode(uint8_t* destination, int32_t rowBytes, bool flipVertically, TextureFormat format)
{
    if (m_Failed || m_Library == nullptr)
        return;
    jpeg_decompress_struct& decompress = m_Library->decompress;
    // The jump point is set again because the one from ReadHeader died when that method returned.
    if (setjmp(m_Library->errorJump) != 0)
    {
        DestroyLibraryState();
        Fail();
        return;
    }
    // The colour space must be chosen before the start, and the output size is known just after
    // it. A row of 100 pixels with 3 components needs a rowBytes of at least 300.
    if (!OutputColorSpace(format, decompress.out_color_space) || !jpeg_start_decompress(&decompress) ||
        static_cast<size_t>(decompress.output_width) * static_cast<size_t>(decompress.output_components) > static_cast<size_t>(rowBytes))
    {
        DestroyLibraryState();
        Fail();
        return;
    }
    const int32_t height = static_cast<int32_t>(decompress.output_height);
    while (decompress.output_scanline < decompress.output_height)
    {
        const int32_t line = static_cast<int32_t>(decompress.output_scanline);
        JSAMPROW row = destination + static_cast<ptrdiff_t>(rowBytes) * (flipVertically ? height - 1 - line : line);
        jpeg_read_scanlines(&decompress, &row, 1);
    }
    jpeg_finish_decompress(&decompress);
    DestroyLibraryState();
}

/*
 * Encodes pixel rows held in memory into complete files returned as byte vectors, with nothing
 * written to disk. WritePng hands the fields of a PngImage to libpng, whose callback appends each
 * piece to the result; WriteJpeg lets libjpeg fill a heap buffer and copies that. Neither checks
 * its input, so the caller's sizes must agree with the pixel data.
 */
#pragma once
// Small PNG and JPEG files written with libpng and libjpeg-turbo, for decoder tests,
// the seed corpus and the benchmarks.

#include <png.h>

#include <cstdio>
#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

struct PngImage
{
    int32_t width = 0, height = 0;
    int32_t colorType = PNG_COLOR_TYPE_RGB;
    int32_t bitDepth = 8;
    bool interlaced = false;
    std::vector<uint8_t> rows; // packed file rows, top row first
    std::vector<png_color> palette;
    std::vector<uint8_t> transparency; // tRNS entries of a palette image
};

inline std::vector<uint8_t> WritePng(const PngImage& image)
{
    std::vector<uint8_t> file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &file, [](png_structp p, png_bytep data, size_t size) {
            auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            out->insert(out->end(), data, data + size);
        },
        nullptr);
    png_set_IHDR(png, info, image.width, image.height, image.bitDepth, image.colorType, image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!image.palette.empty())
        png_set_PLTE(png, info, image.palette.data(), static_cast<int>(image.palette.size()));
    if (!image.transparency.empty())
        png_set_tRNS(png, info, image.transparency.data(), static_cast<int>(image.transparency.size()), nullptr);
    // Palette and transparency must be set by now, as this writes the chunks that precede the
    // image data.
    png_write_info(png, info);
    // Derived from the data, so height must not be zero and the rows must fill the vector evenly:
    // 12 bytes over 2 rows give 6, which is two RGB pixels.
    const size_t rowBytes = image.rows.size() / static_cast<size_t>(image.height);
    std::vector<png_bytep> rows(static_cast<size_t>(image.height));
    for (int32_t y = 0; y < image.height; ++y)
        rows[static_cast<size_t>(y)] = const_cast<uint8_t*>(image.rows.data()) + rowBytes * static_cast<size_t>(y);
    // Takes full rows even for an interlaced image: libpng goes over them once for each Adam7
    // pass.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return file;
}

// An RGB JPEG of packed RGB rows, top row first; progressive in libjpeg's simple progression when asked.
inline std::vector<uint8_t> WriteJpeg(int32_t width, int32_t height, const std::vector<uint8_t>& rgb, int32_t quality = 95,
                                      bool progressive = false)
{
    jpeg_compress_struct compress;
    jpeg_error_mgr errors;
    compress.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compress);
    // A null buffer makes jpeg_mem_dest allocate with malloc and grow the block as needed, hence
    // the std::free after the copy.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&compress, &buffer, &size);
    compress.image_width = static_cast<JDIMENSION>(width);
    compress.image_height = static_cast<JDIMENSION>(height);
    compress.input_components = 3;
    compress.in_color_space = JCS_RGB;
    // Reads the input colour space, so it comes after that is set and before quality and
    // progression adjust its defaults.
    jpeg_set_defaults(&compress);
    jpeg_set_quality(&compress, quality, TRUE);
    if (progressive)
        jpeg_simple_progression(&compress);
    jpeg_start_compress(&compress, TRUE);
    while (compress.next_scanline < compress.image_height)
    {
        // The library advances next_scanline; at width 16, scanline 3 starts at byte 3 * 16 * 3 =
        // 144.
        JSAMPROW row = const_cast<uint8_t*>(rgb.data()) + static_cast<size_t>(compress.next_scanline) * static_cast<size_t>(width) * 3;
        jpeg_write_scanlines(&compress, &row, 1);
    }
    jpeg_finish_compress(&compress);
    std::vector<uint8_t> file(buffer, buffer + size);
    jpeg_destroy_compress(&compress);
    std::free(buffer);
    return file;
}

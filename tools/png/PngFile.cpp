#include "tools/png/PngFile.h"

#include <libyuv/convert_from_argb.h>
#include <png.h>

bool WritePackedRgbPng(const std::string& path, const uint8_t* rgb, int width, int height, std::string& error)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGB;
    if (png_image_write_to_file(&image, path.c_str(), 0, rgb, width * 3, nullptr) == 0)
    {
        error = path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

bool WriteRgbPng(const std::string& path, const uint8_t* bgra, int width, int height, int stride, std::string& error)
{
    // libyuv names pixel formats by their order in a 32-bit word: its "ARGB" is
    // B, G, R, A in memory and its "RAW" is R, G, B.
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    libyuv::ARGBToRAW(bgra, stride, rgb.data(), width * 3, width, height);
    return WritePackedRgbPng(path, rgb.data(), width, height, error);
}

DecodedPng ReadRgbPng(const std::string& path)
{
    DecodedPng decoded;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0)
    {
        decoded.error = path + ": " + image.message;
        return decoded;
    }
    if (uint64_t(image.width) * image.height > kMaxReadPngPixels)
    {
        decoded.error = path + ": " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                        " pixels is larger than the reader takes (" + std::to_string(kMaxReadPngPixels) + " pixels)";
        png_image_free(&image);
        return decoded;
    }
    // libpng would take the 16-bit levels of a file that names no colour space
    // as linear: they are sRGB as 8-bit ones are, so one picture reads the same at either depth.
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0)
    {
        decoded.error = path + ": " + image.message;
        return decoded;
    }
    decoded.width = int(image.width);
    decoded.height = int(image.height);
    decoded.rgb = std::move(pixels);
    return decoded;
}

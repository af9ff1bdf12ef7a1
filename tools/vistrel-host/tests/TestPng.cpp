/*
 * Decodes a PNG through libpng's simplified API in two steps, header then pixels, and fills the
 * result only after both succeed, so failing at either returns it empty with zero size.
 */
#include "tools/vistrel-host/tests/TestPng.h"

#include <png.h>

DecodedPng ReadRgbPng(const std::string& path)
{
    DecodedPng decoded;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0)
        return decoded;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0)
        return decoded;
    decoded.width = int(image.width);
    decoded.height = int(image.height);
    decoded.rgb = std::move(pixels);
    return decoded;
}

#include "tools/png/PngFile.h"

#include <fcntl.h>
#include <libyuv/convert_from_argb.h>
#include <png.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{
// A new file beside `path`, under a name of this process's own: O_EXCL, so
// nothing already there, a link included, is written through.
int CreateBeside(const std::string& path, std::string& temporary)
{
    static std::atomic<unsigned> made{0};
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        temporary = folder + "." + name + "." + std::to_string(getpid()) + "-" + std::to_string(made++) + ".part";
        const int descriptor = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
    }
    return -1;
}
}  // namespace

bool WritePackedRgbPng(const std::string& path, const uint8_t* rgb, int width, int height, std::string& error)
{
    // Written beside and renamed over the name, as the clips replace theirs:
    // a hard link or a link of that name keeps its file, and a failed write
    // leaves no half-written picture under the name.
    std::string temporary;
    const int descriptor = CreateBeside(path, temporary);
    std::FILE* file = descriptor >= 0 ? fdopen(descriptor, "wb") : nullptr;
    if (file == nullptr)
    {
        error = path + ": " + std::strerror(errno);
        if (descriptor >= 0)
        {
            close(descriptor);
            unlink(temporary.c_str());
        }
        return false;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGB;
    errno = 0;
    const bool encoded = png_image_write_to_stdio(&image, file, 0, rgb, width * 3, nullptr) != 0;
    const int encodeError = errno;
    // The encoder's own message for a write the disk refused is only "Write Error".
    if (!encoded)
        error = path + ": " + (std::ferror(file) != 0 && encodeError != 0 ? std::strerror(encodeError) : image.message);
    png_image_free(&image);
    const bool flushed = std::fflush(file) == 0 && std::ferror(file) == 0;
    const int flushError = errno;
    const bool closed = std::fclose(file) == 0;
    if (encoded && (!flushed || !closed))
        error = path + ": " + std::strerror(flushed ? errno : flushError);
    if (encoded && flushed && closed && std::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    if (encoded && flushed && closed)
        error = path + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    return false;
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

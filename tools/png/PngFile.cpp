#include "tools/png/PngFile.h"

#include <fcntl.h>
#include <libyuv/convert_from_argb.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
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

// The fewest bytes of image data the header's pixels take, at the least depth
// its format allows (a palette or grey may hold 1 bit a pixel; an alpha read
// from a transparency chunk takes none; the format is linear just for 16 bits).
uint64_t FewestImageDataBytes(const png_image& image)
{
    const bool colour = (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
    const bool wide = (image.format & PNG_FORMAT_FLAG_LINEAR) != 0;
    const uint64_t bits = (image.format & PNG_FORMAT_FLAG_COLORMAP) != 0 ? 1 : colour ? (wide ? 48 : 24) : (wide ? 16 : 1);
    return (uint64_t(image.width) * image.height * bits + 7) / 8;
}

uint32_t BigEndian(const unsigned char* bytes)
{
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | uint32_t(bytes[3]);
}

bool IsTextChunk(const unsigned char* type)
{
    return std::memcmp(type, "tEXt", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0 || std::memcmp(type, "iTXt", 4) == 0;
}

// The file's bytes without its text chunks, which say nothing of the pixels:
// libpng inflates every compressed one whole and keeps it till the end, so a
// few kilobytes of them take a thousand times their size. Read up to the end
// chunk; anything libpng would refuse is kept as it is for it to refuse.
bool ReadWithoutText(const std::string& path, std::string& kept)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    // Skipped by reading, not seeking: a pipe cannot seek.
    const auto append = [&](uint64_t count, bool keep = true) {
        char piece[65536];
        while (count > 0)
        {
            const size_t read = std::fread(piece, 1, size_t(std::min<uint64_t>(count, sizeof(piece))), file);
            if (keep)
                kept.append(piece, read);
            count -= read;
            if (read == 0)
                return false;
        }
        return true;
    };
    unsigned char head[8];
    bool more = append(8) && std::memcmp(kept.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
    while (more && std::fread(head, 1, 8, file) == 8)
    {
        const uint32_t length = BigEndian(head);
        if (IsTextChunk(head + 4) && length <= 0x7FFFFFFFu)
        {
            // An empty chunk of a type no reader knows stands in its place,
            // so the order of the others is judged as the file has it.
            static const char kStandIn[] = "\0\0\0\0vtXt";
            kept.append(kStandIn, 8);
            const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(kStandIn + 4), 4);
            for (int shift = 24; shift >= 0; shift -= 8)
                kept += char(crc >> shift);
            more = append(uint64_t(length) + 4, false);
            continue;
        }
        kept.append(reinterpret_cast<const char*>(head), 8);
        more = length <= 0x7FFFFFFFu && append(uint64_t(length) + 4) && std::memcmp(head + 4, "IEND", 4) != 0;
    }
    std::fclose(file);
    return true;
}

// True when the image data of `file` (signature and chunks, in memory)
// inflates to at least `needed` bytes. Inflated into a scratch buffer and
// dropped: the pixel buffer is sized from the header, and a few bytes of file
// must not have it allocated before their rows run out.
bool HoldsImageData(const std::string& file, uint64_t needed)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return false;
    const auto* const bytes = reinterpret_cast<const unsigned char*>(file.data());
    uint64_t inflated = 0;
    unsigned char out[65536];
    bool ended = false;
    for (size_t at = 8; !ended && inflated < needed && at + 8 <= file.size();)
    {
        const uint64_t length = std::min<uint64_t>(BigEndian(bytes + at), file.size() - at - 8);
        const bool data = std::memcmp(bytes + at + 4, "IDAT", 4) == 0;
        ended = std::memcmp(bytes + at + 4, "IEND", 4) == 0;
        stream.next_in = const_cast<unsigned char*>(bytes + at + 8);
        stream.avail_in = uInt(length);
        at += 8 + length + 4;
        // A full output buffer may leave output waiting with the input all taken.
        while (data && !ended && stream.avail_in > 0 && inflated < needed)
        {
            stream.next_out = out;
            stream.avail_out = sizeof(out);
            const int result = inflate(&stream, Z_NO_FLUSH);
            inflated += sizeof(out) - stream.avail_out;
            // Wanting more input is no end: the next chunk may hold it.
            ended = result != Z_OK && result != Z_BUF_ERROR;
            if (result == Z_BUF_ERROR || (stream.avail_in == 0 && stream.avail_out != 0))
                break;
        }
    }
    inflateEnd(&stream);
    return inflated >= needed;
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
    // A stride of 0 is the packed row, worked out by libpng once it has checked the width.
    const bool encoded = png_image_write_to_stdio(&image, file, 0, rgb, 0, nullptr) != 0;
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
    // Refused before the buffer: libpng takes rows of at most INT32_MAX bytes and
    // images of at most 4 GiB, and a negative height would have libyuv flip the rows.
    if (width <= 0 || height <= 0 || width > INT32_MAX / 3 || uint64_t(width) * 3 * uint64_t(height) > UINT32_MAX)
    {
        error = path + ": " + std::to_string(width) + "x" + std::to_string(height) + " pixels is no size a PNG is written at";
        return false;
    }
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
    // A pipe is read into memory as a stored file is. An empty stored file goes
    // to libpng as it is: its message for it says more than the one for no memory.
    struct stat info{};
    std::string file;
    const bool inMemory = stat(path.c_str(), &info) == 0 && ((S_ISREG(info.st_mode) && info.st_size > 0) || S_ISFIFO(info.st_mode)) &&
                          ReadWithoutText(path, file);
    const int begun = inMemory ? png_image_begin_read_from_memory(&image, file.data(), file.size())
                               : png_image_begin_read_from_file(&image, path.c_str());
    if (begun == 0)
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
    if (inMemory && !HoldsImageData(file, FewestImageDataBytes(image)))
    {
        decoded.error = path + ": its image data is too short for its " + std::to_string(image.width) + "x" +
                        std::to_string(image.height) + " pixels";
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

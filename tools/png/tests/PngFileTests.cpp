#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "objects/managers/tests/TestProcessFolders.h"
#include "tools/png/PngFile.h"

namespace
{
    namespace fs = std::filesystem;

    // A 3x2 8-bit RGB file made by hand (zlib-compressed filter-0 rows), so the
    // reader is checked against bytes it did not write.
    const char kReferencePng[] =
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x03\x00\x00\x00\x02\x08\x02\x00\x00\x00\x12\x16\xf1"
        "\x4d\x00\x00\x00\x17\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\xc0\x00\xc1\x5c\x22\x72\x27\x52\x8c\x18\x99\x98\x01\x36\x29\x04\x9e"
        "\xa6\xb6\xd7\x50\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
    const std::vector<uint8_t> kReferencePixels = { 255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 200, 100, 50, 1, 2, 3 };

    fs::path Folder()
    {
        const fs::path folder = TestProcessFolder() / "png-files";
        fs::create_directories(folder);
        return folder;
    }
}

TEST(PngFile, ReadsAReferenceFileTopRowFirst)
{
    const fs::path path = Folder() / "reference.png";
    std::ofstream(path, std::ios::binary).write(kReferencePng, sizeof(kReferencePng) - 1);
    const DecodedPng decoded = ReadRgbPng(path.string());
    EXPECT_EQ(decoded.width, 3);
    EXPECT_EQ(decoded.height, 2);
    EXPECT_EQ(decoded.rgb, kReferencePixels);
}

TEST(PngFile, WrittenPixelsReadBackExactly)
{
    std::string error;
    const fs::path packed = Folder() / "packed.png";
    ASSERT_TRUE(WritePackedRgbPng(packed.string(), kReferencePixels.data(), 3, 2, error)) << error;
    const DecodedPng fromPacked = ReadRgbPng(packed.string());
    EXPECT_EQ(fromPacked.width, 3);
    EXPECT_EQ(fromPacked.height, 2);
    EXPECT_EQ(fromPacked.rgb, kReferencePixels);

    // BGRA rows with padding past each row's end: channels swap, alpha and padding go.
    const int stride = 3 * 4 + 4;
    std::vector<uint8_t> bgra(size_t(stride) * 2, 0xEE);
    for (int y = 0; y < 2; ++y)
    {
        for (int x = 0; x < 3; ++x)
        {
            const uint8_t* rgb = &kReferencePixels[size_t(y * 3 + x) * 3];
            uint8_t* pixel = &bgra[size_t(y * stride + x * 4)];
            pixel[0] = rgb[2];
            pixel[1] = rgb[1];
            pixel[2] = rgb[0];
            pixel[3] = uint8_t(x * 60);
        }
    }
    const fs::path fromBgraPath = Folder() / "bgra.png";
    ASSERT_TRUE(WriteRgbPng(fromBgraPath.string(), bgra.data(), 3, 2, stride, error)) << error;
    EXPECT_EQ(ReadRgbPng(fromBgraPath.string()).rgb, kReferencePixels);
}

TEST(PngFile, FailuresAreReported)
{
    std::string error;
    const fs::path unwritable = Folder() / "no-such-folder" / "frame.png";
    EXPECT_FALSE(WritePackedRgbPng(unwritable.string(), kReferencePixels.data(), 3, 2, error));
    EXPECT_NE(error.find(unwritable.string()), std::string::npos) << error;

    const fs::path truncated = Folder() / "truncated.png";
    std::ofstream(truncated, std::ios::binary).write(kReferencePng, 60);
    const fs::path text = Folder() / "text.png";
    std::ofstream(text) << "not an image";
    for (const fs::path& path : { Folder() / "missing.png", truncated, text })
    {
        const DecodedPng decoded = ReadRgbPng(path.string());
        EXPECT_TRUE(decoded.rgb.empty()) << path;
        EXPECT_EQ(decoded.width, 0) << path;
        EXPECT_NE(decoded.error.find(path.string()), std::string::npos) << decoded.error;
    }
}

// Sizes no image has, and widths whose row of bytes overflows an int, are
// refused with a reason before a pixel is read, by both writers.
TEST(PngFile, SizesNoImageHasAreRefused)
{
    const struct
    {
        int width;
        int height;
    } cases[] = { { 0, 2 }, { 3, 0 }, { -3, 2 }, { 3, -2 }, { 0x2AAAAAAB, 1 }, { 0x40000000, 1 } };
    const uint8_t pixels[16] = {};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const fs::path path = Folder() / "no-such-size.png";
        std::string error;
        EXPECT_FALSE(WritePackedRgbPng(path.string(), pixels, c.width, c.height, error));
        EXPECT_NE(error.find(path.string()), std::string::npos) << error;
        error.clear();
        EXPECT_FALSE(WriteRgbPng(path.string(), pixels, c.width, c.height, 16, error));
        EXPECT_NE(error.find(path.string()), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(path));
    }
}

// A picture the disk cannot take says why, not only that the encoder's write
// failed; writes past this small file size limit fail as a full disk's do.
TEST(PngFile, AWriteTheDiskRefusesGivesItsReason)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const fs::path path = Folder() / "full.png";
            // Noise does not compress: the file outgrows the stream's buffer as it is encoded.
            constexpr int kSide = 128;
            std::vector<uint8_t> rgb(size_t(kSide) * kSide * 3);
            uint32_t state = 1;
            for (uint8_t& byte : rgb)
                byte = uint8_t((state = state * 1664525u + 1013904223u) >> 24);
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            const rlim_t unlimited = limit.rlim_cur;
            limit.rlim_cur = 1000;
            setrlimit(RLIMIT_FSIZE, &limit);
            std::string error;
            const bool written = WritePackedRgbPng(path.string(), rgb.data(), kSide, kSide, error);
            // The limit holds for the test's own log too.
            limit.rlim_cur = unlimited;
            setrlimit(RLIMIT_FSIZE, &limit);
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(written ? 1 : 0);
        },
        testing::ExitedWithCode(0), "full.png: File too large\n");
}

namespace
{
    std::string Contents(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    size_t EntriesIn(const fs::path& folder)
    {
        return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }
}

// A written PNG replaces its name: a file an earlier one shares by a hard
// link, or one a link of that name leads to, keeps what it holds; a write
// that fails leaves the earlier file whole and nothing beside it.
TEST(PngFile, WritingReplacesTheNameNeverTheFileBehindIt)
{
    const fs::path folder = Folder() / "replace";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path kept = folder / "kept.txt";
    const fs::path hardLinked = folder / "hard.png";
    const fs::path symlinked = folder / "sym.png";
    std::ofstream(kept, std::ios::binary) << "kept";
    fs::create_hard_link(kept, hardLinked);
    fs::create_symlink(kept.filename(), symlinked);
    for (const fs::path& path : { hardLinked, symlinked })
    {
        SCOPED_TRACE(path.filename().string());
        std::string error;
        ASSERT_TRUE(WritePackedRgbPng(path.string(), kReferencePixels.data(), 3, 2, error)) << error;
        EXPECT_EQ(Contents(kept), "kept");
        EXPECT_FALSE(fs::is_symlink(path));
        EXPECT_EQ(ReadRgbPng(path.string()).rgb, kReferencePixels);
    }
    EXPECT_EQ(EntriesIn(folder), 3u);

    // libpng refuses an image of no rows once the file is open.
    const fs::path earlier = folder / "earlier.png";
    std::ofstream(earlier, std::ios::binary) << "earlier";
    std::string error;
    EXPECT_FALSE(WritePackedRgbPng(earlier.string(), kReferencePixels.data(), 3, 0, error));
    EXPECT_NE(error.find(earlier.string()), std::string::npos) << error;
    EXPECT_EQ(Contents(earlier), "earlier");
    EXPECT_EQ(EntriesIn(folder), 4u);
}

// The header's size is outside input: one asking for more pixels than the
// reader takes is refused before its buffer is allocated.
TEST(PngFile, HeadersAskingForTooManyPixelsAreRefused)
{
    const struct
    {
        uint32_t width;
        uint32_t height;
    } cases[] = { { 9000, 9000 }, { 1000000, 100 }, { 100, 1000000 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        std::string bytes(kReferencePng, sizeof(kReferencePng) - 1);
        for (int i = 0; i < 4; ++i)
        {
            bytes[size_t(16 + i)] = char(c.width >> (24 - 8 * i));
            bytes[size_t(20 + i)] = char(c.height >> (24 - 8 * i));
        }
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + 12), 17);
        for (int i = 0; i < 4; ++i)
            bytes[size_t(29 + i)] = char(crc >> (24 - 8 * i));
        const fs::path path = Folder() / "huge.png";
        std::ofstream(path, std::ios::binary) << bytes;
        const DecodedPng decoded = ReadRgbPng(path.string());
        EXPECT_TRUE(decoded.rgb.empty());
        EXPECT_EQ(decoded.width, 0);
        EXPECT_NE(decoded.error.find("larger than the reader takes"), std::string::npos) << decoded.error;
    }
}

namespace
{
    void AppendBigEndian(std::string& bytes, uint32_t value)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes += char(value >> shift);
    }

    void AppendChunk(std::string& file, const char* type, const std::string& data)
    {
        const std::string typed = type + data;
        AppendBigEndian(file, uint32_t(data.size()));
        file += typed;
        AppendBigEndian(file, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()))));
    }

    // A PNG file of `width` x 1 pixels from its scanline data (filter bytes included).
    std::string PngOfOneRow(uint32_t width, uint8_t bitDepth, uint8_t colourType, uint8_t interlace, const std::string& scanlines,
                            const std::string& chunksBeforeData)
    {
        std::string header;
        AppendBigEndian(header, width);
        AppendBigEndian(header, 1);
        header += { char(bitDepth), char(colourType), 0, 0, char(interlace) };
        std::string compressed(compressBound(uLong(scanlines.size())), '\0');
        uLongf compressedSize = uLongf(compressed.size());
        compress(reinterpret_cast<Bytef*>(compressed.data()), &compressedSize, reinterpret_cast<const Bytef*>(scanlines.data()), uLong(scanlines.size()));
        compressed.resize(compressedSize);
        std::string file("\x89PNG\r\n\x1a\n", 8);
        AppendChunk(file, "IHDR", header);
        file += chunksBeforeData;
        AppendChunk(file, "IDAT", compressed);
        AppendChunk(file, "IEND", "");
        return file;
    }

    std::string Samples16(std::initializer_list<uint8_t> values)
    {
        std::string bytes;
        for (uint8_t value : values)
            bytes += { char(value), char(value) };  // value * 257: the same level at 16 bits
        return bytes;
    }
}

// Files that say nothing of their colour space hold sRGB levels at any bit
// depth: the same two pixels stored in every form read back as the same bytes.
TEST(PngFile, EveryStoredFormOfThePixelsReadsAsTheirEightBitLevels)
{
    const std::vector<uint8_t> expected = { 128, 64, 200, 30, 30, 30 };
    const std::string palette = std::string("\x80\x40\xc8\x1e\x1e\x1e", 6);
    std::string paletteChunk;
    AppendChunk(paletteChunk, "PLTE", palette);
    const struct
    {
        const char* name;
        uint8_t bitDepth;
        uint8_t colourType;
        uint8_t interlace;
        std::string scanlines;
        std::string chunks;
    } cases[] = {
        { "rgb8", 8, 2, 0, std::string(1, '\0') + "\x80\x40\xc8\x1e\x1e\x1e", "" },
        { "rgb16", 16, 2, 0, std::string(1, '\0') + Samples16({ 128, 64, 200, 30, 30, 30 }), "" },
        { "rgba16", 16, 6, 0, std::string(1, '\0') + Samples16({ 128, 64, 200, 255, 30, 30, 30, 255 }), "" },
        // Adam7 puts a 2x1 image's pixels in passes 1 and 6, one row each.
        { "rgb16-interlaced", 16, 2, 1, std::string(1, '\0') + Samples16({ 128, 64, 200 }) + std::string(1, '\0') + Samples16({ 30, 30, 30 }), "" },
        { "palette2", 2, 3, 0, std::string("\0\x10", 2), paletteChunk },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path path = Folder() / (std::string(c.name) + ".png");
        std::ofstream(path, std::ios::binary) << PngOfOneRow(2, c.bitDepth, c.colourType, c.interlace, c.scanlines, c.chunks);
        const DecodedPng decoded = ReadRgbPng(path.string());
        EXPECT_EQ(decoded.error, "");
        EXPECT_EQ(decoded.width, 2);
        EXPECT_EQ(decoded.rgb, expected);
    }

    // 16-bit grey, and a file marked linear (gamma 1), whose levels are converted to sRGB.
    std::string linear;
    std::string gamma;
    AppendBigEndian(gamma, 100000);
    AppendChunk(linear, "gAMA", gamma);
    const fs::path grey = Folder() / "grey16.png";
    std::ofstream(grey, std::ios::binary) << PngOfOneRow(2, 16, 0, 0, std::string(1, '\0') + Samples16({ 128, 30 }), "");
    EXPECT_EQ(ReadRgbPng(grey.string()).rgb, (std::vector<uint8_t>{ 128, 128, 128, 30, 30, 30 }));
    const fs::path marked = Folder() / "linear16.png";
    std::ofstream(marked, std::ios::binary) << PngOfOneRow(2, 16, 0, 0, std::string(1, '\0') + Samples16({ 128, 30 }), linear);
    const DecodedPng brighter = ReadRgbPng(marked.string());
    ASSERT_EQ(brighter.rgb.size(), 6u) << brighter.error;
    EXPECT_GT(brighter.rgb[0], 180);
}

namespace
{
    std::atomic<size_t> g_LargestAllocation{ 0 };
    std::atomic<size_t> g_AllocatedBytes{ 0 };

    void NoteAllocation(const volatile void*, size_t size)
    {
        g_AllocatedBytes += size;
        size_t largest = g_LargestAllocation.load();
        while (size > largest && !g_LargestAllocation.compare_exchange_weak(largest, size))
        {
        }
    }
    void NoteFree(const volatile void*) {}
}

// Present only in a sanitized build.
extern "C" __attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                                                void (*)(const volatile void*));

namespace
{
    bool AllocationsNoted()
    {
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(&NoteAllocation, &NoteFree) != 0;
        return installed;
    }

    std::string Deflated(const std::string& bytes)
    {
        std::string compressed(compressBound(uLong(bytes.size())), '\0');
        uLongf size = uLongf(compressed.size());
        compress2(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()), uLong(bytes.size()), 9);
        compressed.resize(size);
        return compressed;
    }
}

// A header within the pixel limit over image data far too short for it: the
// file is refused before a buffer of the header's size is allocated for it.
TEST(PngFile, HeadersTheirImageDataCannotFillAreRefusedBeforeTheirBuffer)
{
    if (__sanitizer_install_malloc_and_free_hooks == nullptr)
        GTEST_SKIP() << "needs the sanitizer's allocation hooks";
    ASSERT_TRUE(AllocationsNoted());
    const auto deflated = Deflated;
    const struct
    {
        const char* name;
        uint8_t bitDepth;
        uint8_t colourType;
        uint8_t interlace;
        std::string data;
    } cases[] = {
        { "rgb8 one row", 8, 2, 0, deflated(std::string(1 + 8000 * 3, '\0')) },
        { "rgba16 interlaced", 16, 6, 1, deflated(std::string(1000, '\0')) },
        { "grey1 half the rows", 1, 0, 0, deflated(std::string(4000 * 1001, '\0')) },
        { "not a zlib stream", 8, 2, 0, "not a zlib stream" },
        { "no data", 8, 2, 0, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // 8000 x 8000: 64 million pixels, under the limit.
        std::string header;
        AppendBigEndian(header, 8000);
        AppendBigEndian(header, 8000);
        header += { char(c.bitDepth), char(c.colourType), 0, 0, char(c.interlace) };
        std::string file("\x89PNG\r\n\x1a\n", 8);
        AppendChunk(file, "IHDR", header);
        if (!c.data.empty())
            AppendChunk(file, "IDAT", c.data);
        AppendChunk(file, "IEND", "");
        const fs::path path = Folder() / "short-data.png";
        std::ofstream(path, std::ios::binary) << file;
        g_LargestAllocation = 0;
        const DecodedPng decoded = ReadRgbPng(path.string());
        EXPECT_TRUE(decoded.rgb.empty());
        EXPECT_NE(decoded.error, "");
        EXPECT_LT(g_LargestAllocation.load(), size_t(16) << 20);
    }

    // Data that fills the header's rows gets its buffer and reads: the pixels of
    // a 4000 x 4000 1-bit grey file, its stream cut into chunks of 7 bytes.
    std::string header;
    AppendBigEndian(header, 4000);
    AppendBigEndian(header, 4000);
    header += { char(1), char(0), 0, 0, 0 };
    std::string file("\x89PNG\r\n\x1a\n", 8);
    AppendChunk(file, "IHDR", header);
    const std::string rows = deflated(std::string(4000 * 501, '\0'));
    for (size_t at = 0; at < rows.size(); at += 7)
        AppendChunk(file, "IDAT", rows.substr(at, 7));
    AppendChunk(file, "IEND", "");
    const fs::path path = Folder() / "full-data.png";
    std::ofstream(path, std::ios::binary) << file;
    const DecodedPng decoded = ReadRgbPng(path.string());
    EXPECT_EQ(decoded.error, "");
    EXPECT_EQ(decoded.rgb.size(), size_t(4000) * 4000 * 3);
}

// Text chunks say nothing of the pixels, and libpng inflates each compressed
// one whole and keeps it: a few of them of a few kilobytes each must not take
// memory a thousand times their size, and the pixels around them read as ever.
TEST(PngFile, CompressedTextChunksTakeNoMemoryOfTheirText)
{
    if (__sanitizer_install_malloc_and_free_hooks == nullptr)
        GTEST_SKIP() << "needs the sanitizer's allocation hooks";
    ASSERT_TRUE(AllocationsNoted());
    const std::string text = Deflated(std::string(4 << 20, 'a'));
    const struct
    {
        const char* type;
        std::string data;
    } cases[] = {
        { "zTXt", std::string("Comment\0\0", 9) + text },
        { "iTXt", std::string("Comment\0\1\0\0\0", 12) + text },
        { "tEXt", "Comment" + std::string(1, '\0') + "plain" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.type);
        std::string chunks;
        for (int i = 0; i < 8; ++i)
            AppendChunk(chunks, c.type, c.data);
        const fs::path path = Folder() / "text-chunks.png";
        std::ofstream(path, std::ios::binary) << PngOfOneRow(2, 8, 2, 0, std::string(1, '\0') + "\x80\x40\xc8\x1e\x1e\x1e", chunks);
        g_AllocatedBytes = 0;
        const DecodedPng decoded = ReadRgbPng(path.string());
        EXPECT_LT(g_AllocatedBytes.load(), size_t(16) << 20);
        EXPECT_EQ(decoded.error, "");
        EXPECT_EQ(decoded.rgb, (std::vector<uint8_t>{ 128, 64, 200, 30, 30, 30 }));
    }

    // Image data must come in one run of chunks: text between two of them still breaks it.
    const std::string data = Deflated(std::string(1, '\0') + "\x80\x40\xc8\x1e\x1e\x1e");
    std::string header;
    AppendBigEndian(header, 2);
    AppendBigEndian(header, 1);
    header += { char(8), char(2), 0, 0, 0 };
    std::string split("\x89PNG\r\n\x1a\n", 8);
    AppendChunk(split, "IHDR", header);
    AppendChunk(split, "IDAT", data.substr(0, 4));
    AppendChunk(split, "tEXt", std::string("Comment\0plain", 13));
    AppendChunk(split, "IDAT", data.substr(4));
    AppendChunk(split, "IEND", "");
    const fs::path path = Folder() / "text-inside-data.png";
    std::ofstream(path, std::ios::binary) << split;
    EXPECT_TRUE(ReadRgbPng(path.string()).rgb.empty());
}

// A file read through a pipe (a shell's process substitution, /dev/stdin) is
// held to what a stored one is: its text takes no memory, and a header its
// data cannot fill gets no buffer.
TEST(PngFile, APipeIsReadAsAStoredFileIs)
{
    if (__sanitizer_install_malloc_and_free_hooks == nullptr)
        GTEST_SKIP() << "needs the sanitizer's allocation hooks";
    ASSERT_TRUE(AllocationsNoted());
    std::string texts;
    const std::string text = std::string("Comment\0\0", 9) + Deflated(std::string(4 << 20, 'a'));
    for (int i = 0; i < 8; ++i)
        AppendChunk(texts, "zTXt", text);
    std::string header;
    AppendBigEndian(header, 8000);
    AppendBigEndian(header, 8000);
    header += { char(8), char(2), 0, 0, 0 };
    std::string cutShort("\x89PNG\r\n\x1a\n", 8);
    AppendChunk(cutShort, "IHDR", header);
    AppendChunk(cutShort, "IDAT", Deflated(std::string(1 + 8000 * 3, '\0')));
    AppendChunk(cutShort, "IEND", "");
    const struct
    {
        const char* name;
        std::string file;
        std::vector<uint8_t> pixels;
    } cases[] = {
        { "text chunks", PngOfOneRow(2, 8, 2, 0, std::string(1, '\0') + "\x80\x40\xc8\x1e\x1e\x1e", texts), { 128, 64, 200, 30, 30, 30 } },
        { "data too short", cutShort, {} },
    };
    const fs::path path = Folder() / "pipe.png";
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove(path);
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        std::thread writer([&] { std::ofstream(path, std::ios::binary) << c.file; });
        g_AllocatedBytes = 0;
        const DecodedPng decoded = ReadRgbPng(path.string());
        writer.join();
        EXPECT_LT(g_AllocatedBytes.load(), size_t(16) << 20);
        EXPECT_EQ(decoded.rgb, c.pixels);
        EXPECT_EQ(decoded.error.empty(), !c.pixels.empty()) << decoded.error;
    }
    fs::remove(path);
}

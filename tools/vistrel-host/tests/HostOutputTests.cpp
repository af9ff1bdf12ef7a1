#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "objects/managers/tests/TestProcessFolders.h"
#include "sdk/apple/corevideo/CVPixelBuffer.h"
#include "sdk/apple/iosurface/IOSurface.h"
#include "sdk/apple/uikit/UIView.h"
#include "sdk/kits/rtckit/RtcKitHost.h"
#include "tools/png/PngFile.h"
#include "tools/vistrel-host/CallRecorder.h"
#include "tools/vistrel-host/ContactSheet.h"
#include "tools/vistrel-host/EventLog.h"
#include "tools/vistrel-host/ExtensionRun.h"
#include "tools/vistrel-host/FrameWriter.h"
#include "tools/vistrel-host/HostDelegate.h"
#include "tools/vistrel-host/HostDriver.h"
#include "tools/vistrel-host/HostOptions.h"
#include "tools/vistrel-host/RunControl.h"
#include "tools/vistrel-host/RunSummary.h"
#include "tools/vistrel-host/Y4mWriter.h"
#include "tools/vistrel-pack/tests/SystemCallWatch.h"

namespace
{
namespace fs = std::filesystem;

fs::path Scratch(const std::string& name)
{
    const fs::path path = TestProcessFolder() / ("host-" + name);
    fs::remove_all(path);
    fs::create_directories(path);
    return path;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<uint8_t> Solid(int width, int height, uint8_t b, uint8_t g, uint8_t r)
{
    std::vector<uint8_t> pixels;
    for (int i = 0; i < width * height; ++i)
        pixels.insert(pixels.end(), {b, g, r, 255});
    return pixels;
}

HostFrame Frame(int view, long number, int width, int height, uint8_t b, uint8_t g, uint8_t r)
{
    return {view, number, width, height, Solid(width, height, b, g, r)};
}

// BT.601 studio-range Y'CbCr of the primaries; libyuv's 8-bit fixed-point
// coefficients land within one step of them.
TEST(VistrelHostY4m, FramesAreBt601StudioRange420AfterTheHeader)
{
    const struct
    {
        uint8_t r, g, b;
        int y, cb, cr;
    } kColours[] = {
        {255, 255, 255, 235, 128, 128}, {0, 0, 0, 16, 128, 128},   {255, 0, 0, 81, 90, 240},
        {0, 255, 0, 145, 54, 34},       {0, 0, 255, 41, 240, 110},
    };
    const fs::path path = Scratch("y4m") / "clip.y4m";
    Y4mWriter clip;
    std::string error;
    ASSERT_TRUE(clip.open(path.string(), 4, 2, Y4mStreamAt(30), error)) << error;
    for (const auto& colour : kColours)
    {
        const std::vector<uint8_t> pixels = Solid(4, 2, colour.b, colour.g, colour.r);
        ASSERT_TRUE(clip.writeFrame(pixels.data(), 16, error)) << error;
    }
    ASSERT_TRUE(clip.close(error)) << error;

    const std::string bytes = ReadFile(path);
    const std::string header = "YUV4MPEG2 W4 H2 F30:1 Ip A1:1 C420jpeg\n";
    ASSERT_EQ(bytes.size(), header.size() + std::size(kColours) * (6 + 8 + 2 + 2));
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    for (size_t i = 0; i < std::size(kColours); ++i)
    {
        const size_t frame = header.size() + i * 18;
        EXPECT_EQ(bytes.substr(frame, 6), "FRAME\n");
        const auto* planes = reinterpret_cast<const uint8_t*>(bytes.data() + frame + 6);
        for (int p = 0; p < 8; ++p)
            EXPECT_NEAR(planes[p], kColours[i].y, 1) << "colour " << i;
        for (int p = 8; p < 10; ++p)
            EXPECT_NEAR(planes[p], kColours[i].cb, 1) << "colour " << i;
        for (int p = 10; p < 12; ++p)
            EXPECT_NEAR(planes[p], kColours[i].cr, 1) << "colour " << i;
    }
}

// 4:2:0 planes of an odd width or height round their chroma up: a last column
// or row of pixels still has its own chroma samples, and the planes stay apart.
TEST(VistrelHostY4m, OddSizesKeepAChromaSampleForTheLastColumnAndRow)
{
    const struct
    {
        int width, height;
    } kSizes[] = {{1, 1}, {3, 2}, {2, 3}, {5, 5}};
    for (const auto& size : kSizes)
    {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const size_t luma = size_t(size.width * size.height);
        const size_t chroma = size_t((size.width + 1) / 2 * ((size.height + 1) / 2));
        const fs::path path = Scratch("y4m-odd") / "clip.y4m";
        Y4mWriter clip;
        std::string error;
        ASSERT_TRUE(clip.open(path.string(), size.width, size.height, Y4mStreamAt(30), error)) << error;
        const std::vector<uint8_t> red = Solid(size.width, size.height, 0, 0, 255);
        ASSERT_TRUE(clip.writeFrame(red.data(), size.width * 4, error)) << error;
        const std::vector<uint8_t> y(luma, 16), u(chroma, 100), v(chroma, 200);
        ASSERT_TRUE(clip.writeI420Frame(y.data(), size.width, u.data(), (size.width + 1) / 2, v.data(), (size.width + 1) / 2, error))
            << error;
        ASSERT_TRUE(clip.close(error)) << error;

        const std::string bytes = ReadFile(path);
        const std::string header =
            "YUV4MPEG2 W" + std::to_string(size.width) + " H" + std::to_string(size.height) + " F30:1 Ip A1:1 C420jpeg\n";
        const size_t frameBytes = 6 + luma + 2 * chroma;
        ASSERT_EQ(bytes.size(), header.size() + 2 * frameBytes);
        const auto* converted = reinterpret_cast<const uint8_t*>(bytes.data() + header.size() + 6);
        for (size_t p = 0; p < chroma; ++p)
        {
            EXPECT_NEAR(converted[luma + p], 90, 1) << "cb " << p;
            EXPECT_NEAR(converted[luma + chroma + p], 240, 1) << "cr " << p;
        }
        const std::string copied = bytes.substr(header.size() + frameBytes + 6);
        EXPECT_EQ(copied, std::string(luma, '\x10') + std::string(chroma, 'd') + std::string(chroma, '\xc8'));
    }
}

// Camera frames come with rows padded to their own strides; the clip holds only the pixels.
TEST(VistrelHostY4m, I420FramesDropTheirRowPadding)
{
    const uint8_t y[] = {1, 2, 3, 4, 99, 99, 5, 6, 7, 8, 99, 99};
    const uint8_t u[] = {9, 10, 99};
    const uint8_t v[] = {11, 12, 99, 99};
    const fs::path path = Scratch("y4m-i420") / "clip.y4m";
    Y4mWriter clip;
    std::string error;
    ASSERT_TRUE(clip.open(path.string(), 4, 2, Y4mStreamAt(30), error)) << error;
    ASSERT_TRUE(clip.writeI420Frame(y, 6, u, 3, v, 4, error)) << error;
    ASSERT_TRUE(clip.close(error)) << error;
    const std::string header = "YUV4MPEG2 W4 H2 F30:1 Ip A1:1 C420jpeg\n";
    EXPECT_EQ(ReadFile(path), header + "FRAME\n" + std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c"));
}

// The extension hands the call full-range frames; the clip's header names studio
// range, so frames of other colours are converted and studio frames kept as they are.
TEST(VistrelHostY4m, I420FramesOfOtherColoursBecomeBt601StudioRange)
{
    const struct
    {
        const char* what;
        I420Colour colour;
        uint8_t y, u, v;         // the frame's bytes
        int studioY, cb, cr;     // the same colour in the clip
    } kCases[] = {
        {"full-range white", I420Colour::Bt601Full, 255, 128, 128, 235, 128, 128},
        {"full-range black", I420Colour::Bt601Full, 0, 128, 128, 16, 128, 128},
        {"full-range red", I420Colour::Bt601Full, 76, 85, 255, 81, 90, 240},
        {"BT.709 studio red", I420Colour::Bt709Studio, 63, 102, 240, 81, 90, 240},
        {"BT.709 full-range white", I420Colour::Bt709Full, 255, 128, 128, 235, 128, 128},
        {"studio grey kept", I420Colour::Bt601Studio, 100, 120, 140, 100, 120, 140},
    };
    const fs::path path = Scratch("y4m-colour") / "clip.y4m";
    Y4mWriter clip;
    std::string error;
    ASSERT_TRUE(clip.open(path.string(), 4, 2, Y4mStreamAt(30), error)) << error;
    for (const auto& c : kCases)
    {
        const std::vector<uint8_t> y(8, c.y), u(2, c.u), v(2, c.v);
        ASSERT_TRUE(clip.writeI420Frame(y.data(), 4, u.data(), 2, v.data(), 2, error, c.colour)) << error;
    }
    ASSERT_TRUE(clip.close(error)) << error;

    const std::string bytes = ReadFile(path);
    const std::string header = "YUV4MPEG2 W4 H2 F30:1 Ip A1:1 C420jpeg\n";
    ASSERT_EQ(bytes.size(), header.size() + std::size(kCases) * 18);
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    for (size_t i = 0; i < std::size(kCases); ++i)
    {
        SCOPED_TRACE(kCases[i].what);
        const auto* planes = reinterpret_cast<const uint8_t*>(bytes.data() + header.size() + i * 18 + 6);
        for (int p = 0; p < 8; ++p)
            EXPECT_NEAR(planes[p], kCases[i].studioY, 2);
        for (int p = 8; p < 10; ++p)
            EXPECT_NEAR(planes[p], kCases[i].cb, 2);
        for (int p = 10; p < 12; ++p)
            EXPECT_NEAR(planes[p], kCases[i].cr, 2);
    }
}

// A frame the disk took only part of leaves the clip unreadable past it: a
// frame written after it, once the disk takes bytes again, would be read from
// the wrong place. Writes past this small file size limit fail as a full disk's do.
TEST(VistrelHostY4m, NoFrameFollowsOneTheDiskTookOnlyPartOf)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const fs::path path = Scratch("y4m-cut") / "clip.y4m";
            std::signal(SIGXFSZ, SIG_IGN);
            constexpr int kSide = 64;  // a frame larger than the stream's buffer reaches the disk as it is written
            const std::string header = "YUV4MPEG2 W64 H64 F30:1 Ip A1:1 C420jpeg\n";
            const size_t frameBytes = 6 + kSide * kSide * 3 / 2;
            const std::vector<uint8_t> pixels = Solid(kSide, kSide, 10, 20, 30);
            Y4mWriter clip;
            std::string error;
            if (!clip.open(path.string(), kSide, kSide, Y4mStreamAt(30), error))
                std::exit(2);
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            const rlim_t unlimited = limit.rlim_cur;
            limit.rlim_cur = header.size() + frameBytes + frameBytes / 2;
            setrlimit(RLIMIT_FSIZE, &limit);
            const bool first = clip.writeFrame(pixels.data(), kSide * 4, error);
            const bool cut = clip.writeFrame(pixels.data(), kSide * 4, error);
            limit.rlim_cur = unlimited;
            setrlimit(RLIMIT_FSIZE, &limit);
            const bool after = clip.writeFrame(pixels.data(), kSide * 4, error);
            const bool closed = clip.close(error);
            const auto size = fs::file_size(path);
            std::fprintf(stderr, "first %d cut %d after %d closed %d size %ju\n", first, cut, after, closed, uintmax_t(size));
            std::exit(first && !cut && !after && !closed && size <= header.size() + frameBytes + frameBytes / 2 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// A clip the disk filled ends on its last whole frame: the part of the next
// one it took would read as a damaged frame at the clip's end.
TEST(VistrelHostY4m, AClipTheDiskCutEndsOnItsLastWholeFrame)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const fs::path path = Scratch("y4m-whole") / "clip.y4m";
            std::signal(SIGXFSZ, SIG_IGN);
            constexpr int kSide = 64;
            const std::string header = "YUV4MPEG2 W64 H64 F30:1 Ip A1:1 C420jpeg\n";
            const size_t frameBytes = 6 + kSide * kSide * 3 / 2;
            const std::vector<uint8_t> pixels = Solid(kSide, kSide, 10, 20, 30);
            Y4mWriter clip;
            std::string error;
            if (!clip.open(path.string(), kSide, kSide, Y4mStreamAt(30), error))
                std::exit(2);
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = header.size() + 2 * frameBytes + frameBytes / 2;
            setrlimit(RLIMIT_FSIZE, &limit);
            bool written = true;
            for (int frame = 0; frame < 4 && written; ++frame)
                written = clip.writeFrame(pixels.data(), kSide * 4, error);
            const bool closed = clip.close(error);
            const auto size = fs::file_size(path);
            std::fprintf(stderr, "written %d closed %d size %ju\n", written, closed, uintmax_t(size));
            std::exit(!written && !closed && size == header.size() + 2 * frameBytes ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// A close can fail after every byte was handed over: a network file system
// sends them on only as the file closes, and may keep part of them. The clip
// then ends on its last whole frame and counts only those, as one the disk
// filled does. Here the close cuts the file into its second frame, then fails.
TEST(VistrelHostY4m, AClipCutAsItClosesEndsOnItsLastWholeFrame)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const fs::path path = Scratch("y4m-close") / "clip.y4m";
            constexpr int kSide = 16;
            const std::string header = "YUV4MPEG2 W16 H16 F30:1 Ip A1:1 C420jpeg\n";
            const size_t frameBytes = 6 + kSide * kSide * 3 / 2;
            const std::vector<uint8_t> pixels = Solid(kSide, kSide, 10, 20, 30);
            Y4mWriter clip;
            std::string error;
            struct stat made{};
            if (!clip.open(path.string(), kSide, kSide, Y4mStreamAt(30), error) || stat(path.c_str(), &made) != 0)
                std::exit(2);
            for (int frame = 0; frame < 3; ++frame)
                if (!clip.writeFrame(pixels.data(), kSide * 4, error))
                    std::exit(3);
            std::atomic<bool> cut{false};
            const bool watched = WatchSystemCalls({SYS_close}, [&](const WatchedCall& call) {
                const int descriptor = int(call.arguments[0]);
                struct stat closing{};
                if (cut || fstat(descriptor, &closing) != 0 || closing.st_dev != made.st_dev || closing.st_ino != made.st_ino)
                    return 0;
                cut = true;
                return ftruncate(descriptor, off_t(header.size() + frameBytes + frameBytes / 2)) == 0 ? EIO : 0;
            });
            if (!watched)
                std::exit(4);
            const bool closed = clip.close(error);
            const auto size = fs::file_size(path);
            std::fprintf(stderr, "cut %d closed %d size %ju frames %ld\n", cut.load(), closed, uintmax_t(size), clip.frames());
            // The leak check at exit would stop the watch's thread while its own closes wait on it.
            std::_Exit(cut && !closed && size == header.size() + frameBytes && clip.frames() == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(VistrelHostPng, BgraRowsWithPaddingBecomeRgb)
{
    // 3x2 pixels, rows 16 bytes apart; the padding must not show.
    const uint8_t bgra[] = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 99, 99, 99, 99,
                            10, 11, 12, 0, 13, 14, 15, 128, 16, 17, 18, 255, 99, 99, 99, 99};
    const fs::path path = Scratch("png") / "frame.png";
    std::string error;
    ASSERT_TRUE(WriteRgbPng(path.string(), bgra, 3, 2, 16, error)) << error;
    const DecodedPng png = ReadRgbPng(path.string());
    EXPECT_EQ(png.width, 3);
    EXPECT_EQ(png.height, 2);
    EXPECT_EQ(png.rgb, (std::vector<uint8_t>{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13, 18, 17, 16}));

    EXPECT_FALSE(WriteRgbPng((path.parent_path() / "missing" / "f.png").string(), bgra, 3, 2, 16, error));
    EXPECT_NE(error.find("missing/f.png"), std::string::npos) << error;
}

TEST(VistrelHostContactSheet, PicksTheFirstLastAndEvenlySpacedFrames)
{
    // Two views of 30 frames: eight of each, in a 4x4 grid of 240-pixel tiles.
    ContactSheet sheet(2, 30, 320, 180);
    EXPECT_EQ(sheet.columns(), 4);
    EXPECT_EQ(sheet.rows(), 4);
    EXPECT_EQ(sheet.tileWidth(), 240);
    EXPECT_EQ(sheet.tileHeight(), 135);
    sheet.add(Frame(0, 1, 320, 180, 0, 0, 200));   // first tile
    sheet.add(Frame(1, 30, 320, 180, 0, 200, 0));  // last tile
    sheet.add(Frame(1, 29, 320, 180, 200, 0, 0));  // not picked
    sheet.add(Frame(2, 1, 320, 180, 200, 0, 0));   // no such view
    const fs::path path = Scratch("sheet") / "contact-sheet.png";
    std::string error;
    ASSERT_TRUE(sheet.write(path.string(), error)) << error;
    const DecodedPng png = ReadRgbPng(path.string());
    ASSERT_EQ(png.width, 4 * 244 + 4);
    ASSERT_EQ(png.height, 4 * 139 + 4);
    // The scaling filter's fixed-point weights may move a level or two.
    const auto expectColour = [&](int x, int y, std::initializer_list<int> rgb) {
        const uint8_t* p = &png.rgb[(size_t(y) * size_t(png.width) + size_t(x)) * 3];
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(p[c], rgb.begin()[c], 2) << "at " << x << "," << y;
    };
    expectColour(4 + 120, 4 + 67, {200, 0, 0});
    expectColour(4 + 3 * 244 + 120, 4 + 3 * 139 + 67, {0, 200, 0});
    // A frame that never came leaves its tile the colour of the gaps.
    expectColour(4 + 2 * 244 + 120, 4 + 3 * 139 + 67, {0x30, 0x30, 0x30});
    expectColour(1, 1, {0x30, 0x30, 0x30});

    // Fewer frames than tiles: each frame once; small frames keep their size.
    ContactSheet few(1, 3, 64, 36);
    EXPECT_EQ(few.columns() * few.rows(), 4);
    EXPECT_EQ(few.tileWidth(), 64);
    EXPECT_EQ(few.tileHeight(), 36);
}

// A run stopped early (a signal, its timeout) has its sheet spread over the
// frames that came, the last one included, not over the frames it meant to keep.
TEST(VistrelHostContactSheet, ARunStoppedEarlySpreadsItsTilesOverTheFramesThatCame)
{
    const struct
    {
        long planned, came;
        std::vector<long> shown;  // view 0's tiles, in order; 0: a gap
    } kCases[] = {
        {300, 46, {1, 9, 13, 21, 25, 33, 41, 46}},
        {300, 5, {1, 2, 3, 4, 5, 0, 0, 0}},
        {300, 16, {1, 3, 5, 7, 9, 11, 13, 16}},
        {300, 17, {1, 3, 5, 7, 11, 13, 15, 17}},
        {30, 30, {1, 5, 9, 13, 17, 21, 25, 30}},  // a whole run keeps its evenly spaced frames
        {30, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(testing::Message() << c.came << " of " << c.planned << " frames");
        // Two views of 24x12 frames: eight tiles each, in a 4x4 grid; view 1 has every frame.
        ContactSheet sheet(2, c.planned, 24, 12);
        // A frame's number is its red level, so each tile says which frame it shows.
        for (long number = 1; number <= c.planned; ++number)
        {
            if (number <= c.came)
                sheet.add(Frame(0, number, 24, 12, 0, 0, uint8_t(number)));
            sheet.add(Frame(1, number, 24, 12, 0, 200, 0));
        }
        const fs::path path = Scratch("sheet-stopped") / "contact-sheet.png";
        std::string error;
        ASSERT_TRUE(sheet.write(path.string(), error)) << error;
        const DecodedPng png = ReadRgbPng(path.string());
        ASSERT_EQ(png.width, 4 * 28 + 4);
        const auto at = [&](int tile, int channel) {
            const int x = 4 + (tile % 4) * 28 + 12, y = 4 + (tile / 4) * 16 + 6;
            return int(png.rgb[(size_t(y) * size_t(png.width) + size_t(x)) * 3 + size_t(channel)]);
        };
        std::vector<long> shown;
        for (int tile = 0; tile < 8; ++tile)
            shown.push_back(at(tile, 1) == 0x30 ? 0 : at(tile, 0));
        EXPECT_EQ(shown, c.shown);
        for (int tile = 8; tile < 16; ++tile)
            EXPECT_EQ(at(tile, 1), 200) << "view 1's tile " << tile - 8;
    }
}

TEST(VistrelHostFrameWriter, WritesEveryFrameToTheClipAndEveryKthAsPng)
{
    const fs::path out = Scratch("writer");
    FrameWriter writer({out.string(), 2, 3, 4, 2, 30, 2});
    std::string error;
    ASSERT_TRUE(writer.start(error)) << error;
    for (long number = 1; number <= 3; ++number)
        for (int view = 0; view < 2; ++view)
            writer.submit(Frame(view, number, 4, 2, uint8_t(number * 50), 0, 0));
    ASSERT_TRUE(writer.finish(error)) << error;

    const size_t header = std::string("YUV4MPEG2 W4 H2 F30:1 Ip A1:1 C420jpeg\n").size();
    for (int view = 0; view < 2; ++view)
    {
        EXPECT_EQ(fs::file_size(FrameWriter::clipPath(out.string(), view)), header + 3 * (6 + 12));
        EXPECT_EQ(ReadRgbPng(FrameWriter::pngPath(out.string(), view, 1)).width, 4);
        EXPECT_FALSE(fs::exists(FrameWriter::pngPath(out.string(), view, 2)));
        const DecodedPng third = ReadRgbPng(FrameWriter::pngPath(out.string(), view, 3));
        ASSERT_EQ(third.rgb.size(), 4u * 2 * 3);
        EXPECT_EQ(third.rgb[2], 150);
    }
    EXPECT_EQ(FrameWriter::pngPath(out.string(), 1, 3), out.string() + "/view1/frame-00003.png");
    EXPECT_FALSE(ReadRgbPng((out / "contact-sheet.png").string()).rgb.empty());

    // An output folder that cannot be made is an error that names it.
    std::ofstream(out / "file") << "x";
    FrameWriter blocked({(out / "file").string(), 1, 1, 4, 2, 30, 1});
    EXPECT_FALSE(blocked.start(error));
    EXPECT_NE(error.find("file/view0"), std::string::npos) << error;
}

// A disk slower than the frames holds the thread that delivers them once the
// queue is full, instead of taking memory without end; the frames all arrive.
TEST(VistrelHostFrameWriter, ASlowDiskHoldsTheSubmitterOnceTheQueueIsFull)
{
    const fs::path out = Scratch("slow");
    fs::create_directories(out / "view0");
    // A pipe nobody reads yet stands for the slow disk: its writes wait.
    const std::string clip = FrameWriter::clipPath(out.string(), 0);
    ASSERT_EQ(mkfifo(clip.c_str(), 0600), 0);
    const int reader = open(clip.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    constexpr int kSize = 64;
    constexpr long kFrames = 40;
    FrameWriterSettings settings{out.string(), 1, kFrames, kSize, kSize, 30, 1000};
    settings.maxQueuedBytes = 2 * kSize * kSize * 4;
    FrameWriter writer(settings);
    std::string error;
    ASSERT_TRUE(writer.start(error)) << error;
    std::atomic<long> submitted{0};
    std::thread submitter([&] {
        for (long number = 1; number <= kFrames; ++number, ++submitted)
            writer.submit(Frame(0, number, kSize, kSize, 0, 0, 0));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The pipe holds some frames, the queue two more.
    EXPECT_LT(submitted.load(), kFrames / 2);

    fcntl(reader, F_SETFL, 0);
    size_t received = 0;
    std::thread drain([&] {
        char buffer[4096];
        for (ssize_t got; (got = read(reader, buffer, sizeof buffer)) > 0;)
            received += size_t(got);
    });
    submitter.join();
    EXPECT_TRUE(writer.finish(error)) << error;
    drain.join();
    close(reader);
    const size_t header = std::string("YUV4MPEG2 W64 H64 F30:1 Ip A1:1 C420jpeg\n").size();
    EXPECT_EQ(received, header + size_t(kFrames) * (6 + kSize * kSize * 3 / 2));
}

// A run into the folder of a longer run with more views leaves only its own
// frames there, and the files it does not make.
TEST(VistrelHostFrameWriter, AReusedOutputFolderHoldsOnlyThisRunsFrames)
{
    const fs::path out = Scratch("reused");
    const auto play = [&](int views, long frames) {
        FrameWriter writer({out.string(), views, frames, 4, 2, 30, 1});
        std::string error;
        ASSERT_TRUE(writer.start(error)) << error;
        for (long number = 1; number <= frames; ++number)
            for (int view = 0; view < views; ++view)
                writer.submit(Frame(view, number, 4, 2, 0, 0, 0));
        ASSERT_TRUE(writer.finish(error)) << error;
    };
    play(3, 4);
    std::ofstream(out / "view0" / "notes.txt") << "kept";
    std::ofstream(out / "view2" / "frame-00009.png.txt") << "kept";
    // What a run killed while it wrote a picture leaves, and names that only look like it.
    for (const char* name : {"view0/.frame-00003.png.4242-0.part", "view2/.frame-00001.png.17-12.part", ".contact-sheet.png.4242-1.part",
                             "view0/.frame-00003.png.part", "view0/.notes.txt.4242-0.part", ".events.jsonl.4242-0.part"})
        std::ofstream(out / name) << "x";
    fs::create_directory(out / "view0" / ".frame-00004.png.4242-2.part");
    play(1, 2);

    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(out))
        files.push_back(fs::relative(entry.path(), out).string());
    std::sort(files.begin(), files.end());
    const std::vector<std::string> expected = {".events.jsonl.4242-0.part",
                                               "contact-sheet.png",
                                               "view0",
                                               "view0.y4m",
                                               "view0/.frame-00003.png.part",
                                               "view0/.frame-00004.png.4242-2.part",
                                               "view0/.notes.txt.4242-0.part",
                                               "view0/frame-00001.png",
                                               "view0/frame-00002.png",
                                               "view0/notes.txt",
                                               "view2",
                                               "view2/frame-00009.png.txt"};
    EXPECT_EQ(files, expected);
}

// A view's folder goes once emptied of frames; a file or a link of that name
// is none of the run's and stays, as does the folder a link leads to.
TEST(VistrelHostRunControl, AViewsNameThatIsNoFolderStays)
{
    const fs::path out = Scratch("view-names");
    const fs::path elsewhere = Scratch("view-names-elsewhere");
    std::ofstream(out / "view3") << "notes";
    fs::create_symlink(elsewhere, out / "view4");
    fs::create_directories(out / "view5");
    std::string error;
    ASSERT_TRUE(RemoveEarlierRunFiles(out.string(), 1, error)) << error;
    EXPECT_EQ(ReadFile(out / "view3"), "notes");
    EXPECT_TRUE(fs::is_symlink(out / "view4"));
    EXPECT_TRUE(fs::is_directory(elsewhere));
    EXPECT_FALSE(fs::exists(out / "view5"));
}

// A folder named like a clip is the user's: it once went when empty (a view's
// clip the run does not even write), and one holding anything refused every
// run into the output folder.
TEST(VistrelHostRunControl, AFolderNamedLikeAClipStays)
{
    const struct
    {
        const char* name;
        bool holdsAFile;
    } cases[] = {
        {"view2.y4m", false}, {"view3.y4m", true}, {"camera.y4m", false}, {"call.y4m", true},
    };
    const fs::path out = Scratch("folders-named-like-files");
    for (const auto& c : cases)
    {
        fs::create_directories(out / c.name);
        if (c.holdsAFile)
            std::ofstream(out / c.name / "notes.txt") << "notes";
    }
    std::string error;
    ASSERT_TRUE(RemoveEarlierRunFiles(out.string(), 1, error)) << error;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(fs::is_directory(out / c.name));
        if (c.holdsAFile)
        {
            EXPECT_EQ(ReadFile(out / c.name / "notes.txt"), "notes");
        }
    }
}

// A folder named like a picture the run clears is none of an earlier run's:
// an empty one went, while one holding anything refused the run. Either now
// stays and refuses the run, saying which.
TEST(VistrelHostRunControl, AFolderNamedLikeAPictureStaysAndRefusesTheRun)
{
    const struct
    {
        const char* name;
        bool holdsAFile;
        const char* said;
    } cases[] = {
        {"contact-sheet.png", false, "contact-sheet.png: "}, {"contact-sheet.png", true, "contact-sheet.png: "},
        {"view0/frame-00001.png", false, "view0: "},         {"view0/frame-00002.png", true, "view0: "},
        {"view5/frame-00003.png", false, "view5: "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + (c.holdsAFile ? " holding a file" : " empty"));
        const fs::path out = Scratch("folders-named-like-pictures");
        fs::create_directories(out / c.name);
        if (c.holdsAFile)
            std::ofstream(out / c.name / "notes.txt") << "notes";
        std::string error;
        EXPECT_FALSE(RemoveEarlierRunFiles(out.string(), 1, error));
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        EXPECT_TRUE(fs::is_directory(out / c.name));
        if (c.holdsAFile)
        {
            EXPECT_EQ(ReadFile(out / c.name / "notes.txt"), "notes");
        }
    }
}

// A link named like a view folder leads out of the output folder: the frames
// where it leads are no run's, neither cleared nor written over, whether the
// run writes that view (it is refused) or not.
TEST(VistrelHostFrameWriter, NoFrameGoesThroughALinkNamedLikeAViewFolder)
{
    for (const int views : {1, 3})
    {
        SCOPED_TRACE(views);
        const fs::path out = Scratch("linked-view-" + std::to_string(views));
        const fs::path elsewhere = Scratch("linked-view-elsewhere-" + std::to_string(views));
        std::ofstream(elsewhere / "frame-00001.png") << "user's";
        fs::create_symlink(elsewhere, out / "view2");
        FrameWriter writer({out.string(), views, 1, 4, 2, 30, 1});
        std::string error;
        const bool started = writer.start(error);
        EXPECT_EQ(started, views <= 2) << error;
        for (int view = 0; started && view < views; ++view)
            writer.submit(Frame(view, 1, 4, 2, 0, 0, 0));
        writer.finish(error);
        EXPECT_EQ(ReadFile(elsewhere / "frame-00001.png"), "user's");
        EXPECT_TRUE(fs::is_symlink(out / "view2"));
    }
}

// The host application's run and the call kit's run write into the same kind
// of folder: neither leaves the other's pictures there to pass for its own.
TEST(VistrelHostFrameWriter, AReusedOutputFolderLosesTheOtherKindOfRunsFiles)
{
    const auto playHost = [](const fs::path& out) {
        FrameWriter writer({out.string(), 2, 1, 4, 2, 30, 1});
        std::string error;
        ASSERT_TRUE(writer.start(error)) << error;
        writer.submit(Frame(0, 1, 4, 2, 0, 0, 0));
        writer.submit(Frame(1, 1, 4, 2, 0, 0, 0));
        ASSERT_TRUE(writer.finish(error)) << error;
    };
    const auto playCall = [](const fs::path& out) {
        EventLog log;
        CallRecorder recorder(log, 4, 2, 1, I420Colour::Bt601Studio);
        std::string error;
        ASSERT_TRUE(recorder.open(out.string(), Y4mStreamAt(30), error)) << error;
        recorder.started();
        rtckit::VideoFrame frame;
        frame.buffer = recorder.camera(rtckit::SyntheticI420Frame(4, 2, 0));
        recorder.call(0, frame);
        EXPECT_EQ(recorder.finish(), "");
    };
    const struct
    {
        const char* name;
        std::function<void(const fs::path&)> first, second;
        std::vector<std::string> files;
    } cases[] = {
        {"call-after-host", playHost, playCall, {"call.y4m", "camera.y4m"}},
        {"host-after-call",
         playCall,
         playHost,
         {"contact-sheet.png", "view0", "view0.y4m", "view0/frame-00001.png", "view1", "view1.y4m", "view1/frame-00001.png"}},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        const fs::path out = Scratch(test.name);
        test.first(out);
        test.second(out);
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(out))
            files.push_back(fs::relative(entry.path(), out).string());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, test.files);
    }
}

TEST(VistrelHostEventLog, EveryLineIsOneJsonObject)
{
    const fs::path path = Scratch("events") / "events.jsonl";
    {
        EventLog log;
        ASSERT_TRUE(log.open(path.string()));
        log.message(3, "say", "\"quoted\"\nline");
        log.error(4, "bad");
        log.value(5, "VistrelCapbility", "6", true);
        log.value(5, "name", "text", false);
        log.sent(6, "addSceneView", "{}", 2);
        log.host(7, "destroy");
    }
    std::istringstream lines(ReadFile(path));
    std::vector<rapidjson::Document> events;
    for (std::string line; std::getline(lines, line);)
    {
        events.emplace_back();
        events.back().Parse(line.c_str());
        ASSERT_FALSE(events.back().HasParseError()) << line;
        EXPECT_TRUE(events.back()["time"].IsNumber());
    }
    ASSERT_EQ(events.size(), 6u);
    EXPECT_STREQ(events[0]["type"].GetString(), "message");
    EXPECT_EQ(events[0]["frame"].GetInt(), 3);
    EXPECT_STREQ(events[0]["message"].GetString(), "\"quoted\"\nline");
    EXPECT_STREQ(events[1]["type"].GetString(), "error");
    EXPECT_EQ(events[2]["value"].GetInt(), 6);
    EXPECT_STREQ(events[3]["value"].GetString(), "text");
    EXPECT_EQ(events[4]["result"].GetInt(), 2);
    EXPECT_STREQ(events[5]["type"].GetString(), "host");
}

// A line the disk took only part of must not have the next one joined onto
// it once the disk takes bytes again: the log's reader would find a line that
// is no JSON. Writes past this small file size limit fail as a full disk's do.
TEST(VistrelHostEventLog, NoLineFollowsOneTheDiskTookOnlyPartOf)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const fs::path path = Scratch("events-cut") / "events.jsonl";
            std::signal(SIGXFSZ, SIG_IGN);
            EventLog log;
            if (!log.open(path.string()))
                std::exit(2);
            const std::string text(200, 'a');
            log.host(1, text);
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            const rlim_t unlimited = limit.rlim_cur;
            limit.rlim_cur = fs::file_size(path) + 100;
            setrlimit(RLIMIT_FSIZE, &limit);
            log.host(2, text);
            limit.rlim_cur = unlimited;
            setrlimit(RLIMIT_FSIZE, &limit);
            log.host(3, text);
            // The cut line stays as the file's end, with no line end of its own.
            const std::string written = ReadFile(path);
            bool allJson = true;
            for (size_t start = 0, end; (end = written.find('\n', start)) != std::string::npos; start = end + 1)
                allJson = allJson && !rapidjson::Document().Parse(written.substr(start, end - start).c_str()).HasParseError();
            std::fprintf(stderr, "failed %d, every line JSON %d\n", log.failed(), allJson);
            std::exit(log.failed() && allJson ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// A changed value is logged as the number it is, whatever its type: a real
// keeps its fraction and the largest unsigned its top bit.
TEST(VistrelHostDelegate, ValuesAreLoggedInTheirOwnNumberType)
{
    const fs::path path = Scratch("values") / "events.jsonl";
    {
        EventLog log;
        ASSERT_TRUE(log.open(path.string()));
        FrameWriter writer({(path.parent_path() / "frames").string(), 1, 1, 4, 2, 30, 1});
        HostDelegate delegate(log, writer, 4, 2, 1);
        delegate.onValueChange("int", PlistValue(6));
        delegate.onValueChange("real", PlistValue(0.75));
        delegate.onValueChange("negative", PlistValue(-2.5f));
        delegate.onValueChange("unsigned", PlistValue(18446744073709551615ull));
        delegate.onValueChange("nan", PlistValue(std::nan("")));
        delegate.onValueChange("text", PlistValue("on"));
    }
    std::istringstream lines(ReadFile(path));
    std::vector<std::string> values;
    for (std::string line; std::getline(lines, line);)
    {
        rapidjson::Document event;
        event.Parse(line.c_str());
        ASSERT_FALSE(event.HasParseError()) << line;
        const rapidjson::Value& value = event["value"];
        if (value.IsString())
            values.push_back(std::string("\"") + value.GetString() + "\"");
        else if (value.IsUint64())
            values.push_back(std::to_string(value.GetUint64()));
        else if (value.IsInt64())
            values.push_back(std::to_string(value.GetInt64()));
        else
            values.push_back(std::to_string(value.GetDouble()));
    }
    const std::vector<std::string> expected = {"6", "0.750000", "-2.500000", "18446744073709551615", "\"NaN\"", "\"on\""};
    EXPECT_EQ(values, expected);
}

// A run that timed out goes on to unload the engine, which may present a frame
// or two meanwhile: once kept, they made the summary count more frames than the
// status's "timed out after N frames", and the clip end past where the run stopped.
TEST(VistrelHostDelegate, FramesAfterTheRunStoppedAreNotKept)
{
    constexpr int kWidth = 4;
    constexpr int kHeight = 2;
    const fs::path out = Scratch("stopped");
    IOSurfaceProperties properties;
    properties.width = kWidth;
    properties.height = kHeight;
    properties.pixelFormat = kCVPixelFormatType_32BGRA;
    properties.bytesPerElement = 4;
    properties.bytesPerRow = kWidth * 4;
    IOSurfaceRef surface = IOSurface::create(properties);
    ASSERT_NE(surface, nullptr);
    CVPixelBufferRef buffer = new __CVPixelBuffer(std::move(surface));
    UIView view;
    long frames = 0;
    {
        EventLog log;
        ASSERT_TRUE(log.open((out / "events.jsonl").string()));
        FrameWriter writer({out.string(), 1, 5, kWidth, kHeight, 30, 1});
        std::string error;
        ASSERT_TRUE(writer.start(error)) << error;
        HostDelegate delegate(log, writer, kWidth, kHeight, 5);
        delegate.setViews({&view});
        delegate.onFrameResolved(&view, buffer);
        delegate.stopFrames();
        delegate.onFrameResolved(&view, buffer);
        delegate.detach();
        frames = delegate.timings()[0].frames;
        EXPECT_TRUE(writer.finish(error)) << error;
    }
    CVPixelBufferRelease(buffer);
    EXPECT_EQ(frames, 1);
    const std::string clip = ReadFile(FrameWriter::clipPath(out.string(), 0));
    EXPECT_EQ(clip.size(), clip.find('\n') + 1 + 6 + kWidth * kHeight * 3 / 2);
    EXPECT_FALSE(fs::exists(FrameWriter::pngPath(out.string(), 0, 2)));
}

// The engine may present any BGRA buffer of the view's size: padding past a
// row's pixels is dropped, and a buffer whose rows hold fewer bytes than the
// frame's width needs is skipped, never read past its rows or its end.
TEST(VistrelHostDelegate, AFrameIsCopiedOnlyFromRowsThatHoldItsWidth)
{
    constexpr int kWidth = 1024;  // wide enough that rows a quarter as long end before the last is read
    constexpr int kHeight = 16;
    const struct
    {
        const char* what;
        size_t bytesPerElement;
        size_t bytesPerRow;
        bool copied;
    } cases[] = {
        {"rows as wide as the frame", 4, kWidth * 4, true},
        {"rows padded past the frame", 4, kWidth * 4 + 64, true},
        {"rows a pixel short", 1, kWidth * 4 - 4, false},
        {"rows a quarter of the frame's", 1, kWidth, false},
    };
    const fs::path folder = Scratch("strides");
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        const fs::path out = folder / std::to_string(i);
        fs::create_directories(out);
        IOSurfaceProperties properties;
        properties.width = kWidth;
        properties.height = kHeight;
        properties.pixelFormat = kCVPixelFormatType_32BGRA;
        properties.bytesPerElement = c.bytesPerElement;
        properties.bytesPerRow = c.bytesPerRow;
        IOSurfaceRef surface = IOSurface::create(properties);
        ASSERT_NE(surface, nullptr);
        // Each pixel names its row in blue and its column in green, so a row read from the wrong place shows.
        auto* pixels = static_cast<uint8_t*>(surface->getBaseAddress());
        for (size_t y = 0; y < kHeight; ++y)
            for (size_t x = 0; x < kWidth && x * 4 + 3 < c.bytesPerRow; ++x)
            {
                uint8_t* pixel = pixels + y * c.bytesPerRow + x * 4;
                pixel[0] = uint8_t(y * 10);
                pixel[1] = uint8_t(x);
                pixel[2] = 7;
                pixel[3] = 255;
            }
        CVPixelBufferRef buffer = new __CVPixelBuffer(std::move(surface));
        UIView view;
        long frames = 0;
        {
            EventLog log;
            ASSERT_TRUE(log.open((out / "events.jsonl").string()));
            FrameWriter writer({out.string(), 1, 1, kWidth, kHeight, 30, 1});
            std::string error;
            ASSERT_TRUE(writer.start(error)) << error;
            HostDelegate delegate(log, writer, kWidth, kHeight, 1);
            delegate.setViews({&view});
            delegate.onFrameResolved(&view, buffer);
            delegate.detach();
            frames = delegate.timings()[0].frames;
            EXPECT_TRUE(writer.finish(error)) << error;
        }
        CVPixelBufferRelease(buffer);
        EXPECT_EQ(frames, c.copied ? 1 : 0);
        if (!c.copied)
        {
            EXPECT_NE(ReadFile(out / "events.jsonl").find("skipping frames"), std::string::npos);
            continue;
        }
        const DecodedPng frame = ReadRgbPng(FrameWriter::pngPath(out.string(), 0, 1));
        ASSERT_EQ(frame.rgb.size(), size_t(kWidth) * kHeight * 3);
        const size_t last = (size_t(kHeight - 1) * kWidth + 200) * 3;
        EXPECT_EQ(frame.rgb[last], 7);
        EXPECT_EQ(frame.rgb[last + 1], 200);
        EXPECT_EQ(frame.rgb[last + 2], 150);
    }
}

// Engine and file-system text may hold any bytes; both files must stay JSON a
// strict reader takes, with what is not UTF-8 replaced and the rest kept.
TEST(VistrelHostEventLog, TextThatIsNotUtf8BecomesReplacementCharacters)
{
    const std::string kReplacement = "\xEF\xBF\xBD";
    const struct
    {
        const char* what;
        std::string text;
        std::string kept;
    } cases[] = {
        {"valid multibyte text", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a stray byte", "a\xFFz", "a" + kReplacement + "z"},
        {"a Latin-1 file name", "/tmp/caf\xE9/out", "/tmp/caf" + kReplacement + "/out"},
        {"a sequence cut off by the end", "euro \xE2\x82", "euro " + kReplacement + kReplacement},
        {"an overlong slash", "\xC0\xAF", kReplacement + kReplacement},
        {"an encoded surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
        {"a zero byte and a control character", std::string("a\0b\x01", 4), std::string("a\0b\x01", 4)},
    };
    const fs::path folder = Scratch("utf8");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const fs::path events = folder / "events.jsonl";
        {
            EventLog log;
            ASSERT_TRUE(log.open(events.string()));
            log.message(1, c.text, c.text);
        }
        const std::string line = ReadFile(events);
        rapidjson::Document event;
        event.Parse<rapidjson::kParseValidateEncodingFlag>(line.c_str());
        ASSERT_FALSE(event.HasParseError()) << line;
        EXPECT_EQ(std::string(event["key"].GetString(), event["key"].GetStringLength()), c.kept);
        EXPECT_EQ(std::string(event["message"].GetString(), event["message"].GetStringLength()), c.kept);

        RunOutcome outcome;
        outcome.status = c.text;
        std::string error;
        ASSERT_TRUE(WriteRunSummary((folder / "summary.json").string(), outcome, error)) << error;
        rapidjson::Document summary;
        summary.Parse<rapidjson::kParseValidateEncodingFlag>(ReadFile(folder / "summary.json").c_str());
        ASSERT_FALSE(summary.HasParseError());
        EXPECT_EQ(std::string(summary["status"].GetString(), summary["status"].GetStringLength()), c.kept);
    }
}

// The call kit's run: a frame the filter answers with anything but 0 fails
// the run, and no camera frame goes in after it. The summary counts only the
// frames the call clip holds: the refused frame once counted as kept.
TEST(VistrelHostCallRecorder, AFrameTheFilterDidNotTakeFailsTheRunAndEndsIt)
{
    const struct
    {
        std::vector<int32_t> answers;
        int framesIn;
        long kept;
        const char* failure;
    } cases[] = {
        {{0, 0, 0}, 3, 3, ""},
        {{0, 1, 0}, 2, 1, "the filter answered 1 for frame 2"},
        {{-3, 0, 0}, 1, 0, "the filter answered -3 for frame 1"},
    };
    const fs::path folder = Scratch("call");
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(i);
        const fs::path out = folder / std::to_string(i);
        fs::create_directories(out);
        EventLog log;
        ASSERT_TRUE(log.open((out / "events.jsonl").string()));
        CallRecorder recorder(log, 4, 2, 3, I420Colour::Bt601Studio);
        std::string error;
        ASSERT_TRUE(recorder.open(out.string(), Y4mStreamAt(30), error)) << error;
        recorder.started();
        int framesIn = 0;
        for (const int32_t answer : cases[i].answers)
        {
            rtckit::VideoFrame frame;
            frame.buffer = recorder.camera(rtckit::SyntheticI420Frame(4, 2, framesIn));
            if (frame.buffer == nullptr)
                break;
            ++framesIn;
            recorder.call(answer, frame);
        }
        EXPECT_EQ(framesIn, cases[i].framesIn);
        EXPECT_TRUE(recorder.done());
        EXPECT_EQ(recorder.finish(), cases[i].failure);
        EXPECT_EQ(recorder.timing().frames, cases[i].kept);
        const size_t header = std::string("YUV4MPEG2 W4 H2 F30:1 Ip A1:1 C420jpeg\n").size();
        EXPECT_EQ(fs::file_size(out / "call.y4m"), header + size_t(cases[i].kept) * (6 + 12));
    }
}

// A camera clip the disk cannot take whole as it closes fails the run, and
// the call clip still closes then: its last frames reach the disk before the
// summary says how the run went, not after. The clips' frames are small enough
// to wait in their streams' buffers until they close; writes past this file
// size limit, which the camera clip passes and the call clip does not, fail as
// a full disk's do.
TEST(VistrelHostCallRecorder, ACameraClipThatCannotBeClosedStillClosesTheCallClip)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const fs::path out = Scratch("call-close");
            std::signal(SIGXFSZ, SIG_IGN);
            EventLog log;
            if (!log.open((out / "events.jsonl").string()))
                std::exit(2);
            CallRecorder recorder(log, 4, 2, 3, I420Colour::Bt601Studio);
            std::string error;
            if (!recorder.open(out.string(), Y4mStreamAt(30), error))
                std::exit(3);
            recorder.started();
            // Three frames go in; the filter answers one before the run ends.
            rtckit::VideoFrame answered;
            for (int i = 0; i < 3; ++i)
                answered.buffer = recorder.camera(rtckit::SyntheticI420Frame(4, 2, i));
            recorder.call(0, answered);
            const size_t header = std::string("YUV4MPEG2 W4 H2 F30:1 Ip A1:1 C420jpeg\n").size();
            const size_t frameBytes = 6 + 4 * 2 * 3 / 2;
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            const rlim_t unlimited = limit.rlim_cur;
            limit.rlim_cur = header + 2 * frameBytes;
            setrlimit(RLIMIT_FSIZE, &limit);
            const std::string failure = recorder.finish();
            limit.rlim_cur = unlimited;
            setrlimit(RLIMIT_FSIZE, &limit);
            const auto callSize = fs::file_size(out / "call.y4m");
            std::fprintf(stderr, "failure \"%s\" call clip %ju bytes\n", failure.c_str(), uintmax_t(callSize));
            std::exit(failure == (out / "camera.y4m").string() + ": cannot be written: File too large" && callSize == header + frameBytes ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Frames the call clip's stream still buffered count as kept only once the
// disk takes them: a clip cut short as it closes keeps, and counts, its whole
// frames, and its timing is that of those frames alone, not of the lost ones
// after them. The file size limit stands in for a full disk, as above; the
// last frame comes late, so an interval that reaches it is plain.
TEST(VistrelHostCallRecorder, FramesTheCallClipLostAsItClosedAreNotCounted)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const size_t header = std::string("YUV4MPEG2 W4 H2 F30:1 Ip A1:1 C420jpeg\n").size();
    const size_t frameBytes = 6 + 4 * 2 * 3 / 2;
    const struct
    {
        size_t limit;  // the bytes the disk takes
        long kept;
    } cases[] = {
        {header + frameBytes + frameBytes / 2, 1},
        {header + 2 * frameBytes + frameBytes / 2, 2},
    };
    constexpr auto kLate = std::chrono::milliseconds(400);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.kept);
        EXPECT_EXIT(
            {
                const fs::path out = Scratch("call-lost");
                std::signal(SIGXFSZ, SIG_IGN);
                EventLog log;
                if (!log.open((out / "events.jsonl").string()))
                    std::exit(2);
                CallRecorder recorder(log, 4, 2, 3, I420Colour::Bt601Studio);
                std::string error;
                if (!recorder.open(out.string(), Y4mStreamAt(30), error))
                    std::exit(3);
                recorder.started();
                for (int i = 0; i < 3; ++i)
                {
                    if (i == 2)
                        std::this_thread::sleep_for(kLate);
                    rtckit::VideoFrame frame;
                    frame.buffer = recorder.camera(rtckit::SyntheticI420Frame(4, 2, i));
                    recorder.call(0, frame);
                }
                rlimit limit{};
                getrlimit(RLIMIT_FSIZE, &limit);
                const rlim_t unlimited = limit.rlim_cur;
                limit.rlim_cur = c.limit;
                setrlimit(RLIMIT_FSIZE, &limit);
                const std::string failure = recorder.finish();
                limit.rlim_cur = unlimited;
                setrlimit(RLIMIT_FSIZE, &limit);
                const auto callSize = fs::file_size(out / "call.y4m");
                const ViewTiming timing = recorder.timing();
                const double late = std::chrono::duration<double>(kLate).count() / 2;
                const bool timed = timing.worstInterval < late && timing.lastFrameAt - timing.firstFrameAt < late;
                std::fprintf(stderr, "failure \"%s\" call clip %ju bytes, %ld frames kept, %.3f s worst, %.3f s first to last\n",
                             failure.c_str(), uintmax_t(callSize), timing.frames, timing.worstInterval,
                             timing.lastFrameAt - timing.firstFrameAt);
                std::exit(!failure.empty() && callSize == header + size_t(c.kept) * frameBytes && timing.frames == c.kept && timed ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

// A device that takes nothing holds none of the frames its stream buffered.
TEST(VistrelHostY4m, AClipOnAFullDeviceHoldsNoFrame)
{
    ASSERT_TRUE(fs::exists("/dev/full"));
    Y4mWriter clip;
    std::string error;
    ASSERT_TRUE(clip.open("/dev/full", 4, 2, Y4mStreamAt(30), error)) << error;
    const std::vector<uint8_t> bgra(4 * 2 * 4, 0x80);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(clip.writeFrame(bgra.data(), 4 * 4, error)) << error;
    EXPECT_FALSE(clip.close(error));
    EXPECT_EQ(clip.frames(), 0);
    EXPECT_EQ(error, "/dev/full: cannot be written: No space left on device");
}

// A clip that cannot be made says why: here a folder is in its way.
TEST(VistrelHostY4m, AClipThatCannotBeOpenedSaysWhy)
{
    const fs::path folder = Scratch("y4m-unopened") / "clip.y4m";
    fs::create_directories(folder);
    Y4mWriter clip;
    std::string error;
    EXPECT_FALSE(clip.open(folder.string(), 4, 2, Y4mStreamAt(30), error));
    EXPECT_EQ(error, folder.string() + ": cannot be written: Is a directory");
}

TEST(VistrelHostRunControl, TheFirstFailureIsTheStatusAndAnyTimeoutTheExitCode)
{
    enum Step { kRefuse, kTimeOut, kFail };
    const struct
    {
        std::vector<std::pair<Step, std::string>> steps;
        const char* status;
        int exitCode;
        size_t hostLines;
    } cases[] = {
        {{}, "ok", 0, 0},
        {{{kRefuse, "first"}, {kRefuse, "second"}}, "first", kExitRefused, 2},
        {{{kFail, "clip"}, {kTimeOut, "late"}}, "clip", kExitTimeout, 1},
        {{{kTimeOut, "wait"}, {kFail, "clip"}}, "wait", kExitTimeout, 1},
        {{{kFail, "clip"}}, "clip", kExitRefused, 0},
    };
    const fs::path folder = Scratch("control");
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(i);
        const fs::path events = folder / ("events" + std::to_string(i) + ".jsonl");
        RunOutcome outcome;
        {
            EventLog log;
            ASSERT_TRUE(log.open(events.string()));
            RunControl control(log, 1, 1);
            for (const auto& [step, what] : cases[i].steps)
            {
                if (step == kFail)
                    control.fail(what);
                else
                    EXPECT_FALSE(step == kRefuse ? control.refuse(3, what) : control.timeOut(3, what));
            }
            control.fill(outcome);
        }
        EXPECT_EQ(outcome.status, cases[i].status);
        EXPECT_EQ(outcome.exitCode, cases[i].exitCode);
        const std::string text = ReadFile(events);
        EXPECT_EQ(size_t(std::count(text.begin(), text.end(), '\n')), cases[i].hostLines);
    }
}

TEST(VistrelHostRunControl, AnOutputThatCannotBeWrittenFailsOnlyARunThatWentWell)
{
    const fs::path folder = Scratch("output");
    std::ofstream(folder / "file") << "x";
    EventLog log;
    std::string out;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(OpenRunOutput((folder / "file" / "run").string(), log, out));
    // The user learns why, not only that it failed.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vistrel-host: " + (folder / "file" / "run").string() + ": cannot be written: Not a directory\n");
    ASSERT_TRUE(OpenRunOutput((folder / "run" / "one").string(), log, out));
    EXPECT_TRUE(fs::is_regular_file(fs::path(out) / "events.jsonl"));

    const struct
    {
        int exitCode;
        const char* status;
        bool writable;
        int expectedCode;
        const char* expectedStatus;
    } cases[] = {
        {0, "ok", true, 0, "ok"},
        {0, "ok", false, kExitRefused, "summary.json: cannot be written"},
        {kExitTimeout, "wait", false, kExitTimeout, "wait"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.status);
        RunOutcome outcome;
        outcome.exitCode = c.exitCode;
        outcome.status = c.status;
        const std::string target = c.writable ? out : (folder / "missing").string();
        std::string summary;
        EXPECT_EQ(FinishRun(target, log, outcome, summary), c.expectedCode);
        EXPECT_NE(outcome.status.find(c.expectedStatus), std::string::npos) << outcome.status;
        EXPECT_EQ(fs::exists(fs::path(target) / "summary.json"), c.writable);
        EXPECT_FALSE(summary.empty());
    }
}

// The line is how a caller finds the run's files: a long folder or failure
// (a path deep in the tree) must reach it whole.
TEST(VistrelHostRunControl, TheSummaryLineKeepsALongStatusAndFolderWhole)
{
    const std::string deep = "/tmp/" + std::string(900, 'd') + "/out";
    const struct
    {
        const char* what;
        std::string status;
        std::string out;
    } cases[] = {
        {"short", "ok", "/tmp/out"},
        {"a deep folder", "ok", deep},
        {"a failure naming a deep file", deep + "/view0.y4m: cannot be written", deep},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        RunOutcome outcome;
        outcome.status = c.status;
        outcome.views = {ViewTiming{}};
        const std::string line = RunSummaryLine(outcome, c.out);
        EXPECT_EQ(line.rfind("vistrel-host: " + c.status + ": ", 0), 0u) << line;
        EXPECT_TRUE(line.ends_with("; files in " + c.out)) << line;
        EXPECT_NE(line.find(" 0 frames in 1 view, too few for a frame rate, in 0.0 s"), std::string::npos) << line;
    }
}

// A rate needs two frames of every view: a run of one frame once read "at 0.0 fps", as if measured.
// One frame or one view is counted in the singular: the line once read "1 frames in each of 1 views".
TEST(VistrelHostRunControl, TheSummaryLineGivesARateOnlyWhereOneWasMeasured)
{
    const auto view = [](long frames, double first, double last) {
        ViewTiming timing;
        timing.frames = frames;
        timing.firstFrameAt = first;
        timing.lastFrameAt = last;
        return timing;
    };
    const struct
    {
        const char* what;
        std::vector<ViewTiming> views;
        const char* expected;
    } cases[] = {
        {"no frame", {view(0, 0, 0)}, ": 0 frames in 1 view, too few for a frame rate, in 2.0 s;"},
        {"one frame", {view(1, 0.5, 0.5)}, ": 1 frame in 1 view, too few for a frame rate, in 2.0 s;"},
        {"one view of one frame", {view(3, 0.5, 0.6), view(1, 0.5, 0.5)}, ": 1 frame in each of 2 views, too few for a frame rate, in 2.0 s;"},
        {"two frames", {view(2, 0.5, 0.55)}, ": 2 frames in 1 view at 20.0 fps in 2.0 s;"},
        {"the slowest view", {view(3, 0.5, 0.6), view(3, 0.5, 0.9)}, ": 3 frames in each of 2 views at 5.0 fps in 2.0 s;"},
    };
    for (const auto& c : cases)
    {
        RunOutcome outcome;
        outcome.views = c.views;
        outcome.seconds = 2;
        const std::string line = RunSummaryLine(outcome, "/tmp/out");
        EXPECT_NE(line.find(c.expected), std::string::npos) << c.what << ": " << line;
    }
}

// A run that ends before its summary is written (a refused script or bundle, a
// player that ends the process) must not leave an earlier run's "ok" there.
TEST(VistrelHostRunControl, AnEarlierRunsSummaryGoesOnceTheOutputOpens)
{
    const fs::path folder = Scratch("stale-summary");
    std::ofstream(folder / "summary.json") << "{\"status\": \"ok\", \"exitCode\": 0}\n";
    std::ofstream(folder / "notes.txt") << "kept";
    EventLog log;
    std::string out;
    ASSERT_TRUE(OpenRunOutput(folder.string(), log, out));
    EXPECT_FALSE(fs::exists(folder / "summary.json"));
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
}

// A run refused once its output is open (a wrong bundle, script or camera clip)
// writes no frame: an earlier run's pictures and clips left there would pass for
// its own. The file the run is still to read stays, whatever name reaches it.
TEST(VistrelHostRunControl, AnEarlierRunsPicturesGoOnceTheOutputOpensButNotTheRunsInput)
{
    const struct
    {
        const char* name;
        const char* kept;  // relative to the folder; "" for no input
        bool throughLink;  // the run names the input by a link outside the folder
    } cases[] = {
        {"no-input", "", false},
        {"camera-clip", "camera.y4m", false},
        {"call-clip", "call.y4m", false},
        {"view-clip-by-link", "view1.y4m", true},
        {"frame-named-script", "view1/frame-00001.png", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path folder = Scratch(std::string("stale-pictures-") + c.name);
        {
            FrameWriter writer({folder.string(), 2, 1, 4, 2, 30, 1});
            std::string error;
            ASSERT_TRUE(writer.start(error)) << error;
            writer.submit(Frame(0, 1, 4, 2, 0, 0, 0));
            writer.submit(Frame(1, 1, 4, 2, 0, 0, 0));
            ASSERT_TRUE(writer.finish(error)) << error;
        }
        for (const char* name : {"camera.y4m", "call.y4m", "notes.txt", "view0/notes.txt"})
            std::ofstream(folder / name) << "x";
        std::string input;
        std::string keptBytes;
        if (*c.kept != '\0')
        {
            keptBytes = ReadFile(folder / c.kept);
            input = (folder / c.kept).string();
            if (c.throughLink)
            {
                input = folder.string() + "-link";
                fs::remove(input);
                fs::create_symlink(folder / c.kept, input);
            }
        }
        EventLog log;
        std::string out;
        ASSERT_TRUE(OpenRunOutput(folder.string(), log, out, input));
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            files.push_back(fs::relative(entry.path(), folder).string());
        std::sort(files.begin(), files.end());
        std::vector<std::string> expected = {"events.jsonl", "notes.txt", "view0", "view0/notes.txt"};
        if (*c.kept != '\0')
        {
            expected.push_back(c.kept);
            if (fs::path(c.kept).has_parent_path() && fs::path(c.kept).parent_path() != "view0")
                expected.push_back(fs::path(c.kept).parent_path().string());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(ReadFile(folder / c.kept), keptBytes);
        }
        EXPECT_EQ(files, expected);
    }
}

// An earlier run's clip or log kept under another name, by a hard link or a
// link of the run's name, keeps its bytes: the run's file replaces the name.
TEST(VistrelHostRunControl, AFileKeptUnderAnotherNameIsNotWrittenOver)
{
    const auto writeClip = [](const fs::path& out) {
        FrameWriter writer({out.string(), 1, 1, 4, 2, 30, 1});
        std::string error;
        ASSERT_TRUE(writer.start(error)) << error;
        writer.submit(Frame(0, 1, 4, 2, 0, 0, 0));
        ASSERT_TRUE(writer.finish(error)) << error;
    };
    const auto openOutput = [](const fs::path& out) {
        EventLog log;
        std::string opened;
        ASSERT_TRUE(OpenRunOutput(out.string(), log, opened));
    };
    // A link planted while the run went on, after the output opened.
    const auto writeSummary = [](const fs::path& out) {
        std::string error;
        ASSERT_TRUE(WriteRunSummary((out / "summary.json").string(), RunOutcome{}, error)) << error;
    };
    const struct
    {
        const char* name;
        const char* file;
        bool hardLink;  // else the run's name is a link to the kept file
        std::function<void(const fs::path&)> play;
        const char* device = nullptr;  // a link to this device instead of a kept file
    } cases[] = {
        {"clip-hard-link", "view0.y4m", true, writeClip},
        {"clip-link", "view0.y4m", false, writeClip},
        {"log-hard-link", "events.jsonl", true, openOutput},
        {"log-link", "events.jsonl", false, openOutput},
        {"summary-hard-link", "summary.json", true, writeSummary},
        {"summary-link", "summary.json", false, writeSummary},
        // A device reached through a link is no output the user named: /dev/full
        // would fail every write the run makes there.
        {"clip-link-to-device", "view0.y4m", false, writeClip, "/dev/full"},
        {"log-link-to-device", "events.jsonl", false, openOutput, "/dev/full"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path out = Scratch(std::string("kept-") + c.name);
        const fs::path kept = Scratch(std::string("kept-elsewhere-") + c.name) / "kept";
        std::ofstream(kept) << "earlier run's";
        if (c.device != nullptr)
            fs::create_symlink(c.device, out / c.file);
        else if (c.hardLink)
            fs::create_hard_link(kept, out / c.file);
        else
            fs::create_symlink(kept, out / c.file);
        c.play(out);
        EXPECT_EQ(ReadFile(kept), "earlier run's");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out / c.file)));
    }
}

// The summary and the event log go as the output opens, before the run reads
// its input: one given as the input refuses the run and stays as it was.
// A pipe of either name, the script's writer on the other end, once went
// unnoticed: the library compares no pipes, so the run removed the summary's or
// waited for the log's reader until its time was over.
TEST(VistrelHostRunControl, TheRunsOwnSummaryOrEventLogIsNoInput)
{
    const struct
    {
        const char* name;
        bool pipe;
    } cases[] = {{"summary.json", false}, {"events.jsonl", false}, {"summary.json", true}, {"events.jsonl", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.name << (c.pipe ? " pipe" : ""));
        const fs::path folder = Scratch(std::string("own-input-") + c.name + (c.pipe ? "-pipe" : ""));
        const fs::path input = folder / c.name;
        std::string bytes;
        int reader = -1;  // lets the log's open go on, so a run that misses the input does not wait for ever
        if (c.pipe)
        {
            ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
            reader = open(input.c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(reader, 0);
        }
        else
        {
            std::ofstream(input) << "{\"atFrame\": 0, \"key\": \"k\", \"message\": \"m\"}\n";
            bytes = ReadFile(input);
        }
        EventLog log;
        std::string out;
        EXPECT_FALSE(OpenRunOutput(folder.string(), log, out, input.string()));
        if (c.pipe)
        {
            struct stat left{};
            EXPECT_EQ(lstat(input.c_str(), &left), 0);
            EXPECT_TRUE(S_ISFIFO(left.st_mode));
            close(reader);
        }
        else
            EXPECT_EQ(ReadFile(input), bytes);
    }
}

// A folder whose earlier pictures cannot all go fails the run, but not before
// its event log is this run's: the earlier one would tell of another run.
TEST(VistrelHostRunControl, AnOutputThatCannotBeClearedKeepsNoEarlierEventLog)
{
    const fs::path folder = Scratch("uncleared");
    std::ofstream(folder / "events.jsonl") << "{\"type\":\"host\",\"message\":\"earlier\"}\n";
    fs::create_directories(folder / "contact-sheet.png" / "inside");
    EventLog log;
    std::string out;
    EXPECT_FALSE(OpenRunOutput(folder.string(), log, out));
    EXPECT_EQ(ReadFile(folder / "events.jsonl"), "");
}

// A link that leads nowhere is named as such: the system's "File exists"
// says nothing of it.
TEST(VistrelHostRunControl, AnOutputThatCannotBeMadeSaysWhatStandsInItsWay)
{
    const fs::path root = Scratch("in-the-way");
    const struct
    {
        const char* name;
        std::function<void()> make;
        const char* requested;  // under root
        std::string said;
    } cases[] = {
        {"dangling-link", [&] { fs::create_symlink(root / "gone", root / "dangling"); }, "dangling",
         (root / "dangling").string() + " is a link to " + (root / "gone").string() + ", which does not exist"},
        {"under-a-dangling-link", [&] { fs::create_symlink(root / "lost", root / "lost-link"); }, "lost-link/run",
         (root / "lost-link").string() + " is a link to " + (root / "lost").string() + ", which does not exist"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.make();
        EventLog log;
        std::string out;
        const std::string requested = (root / c.requested).string();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(OpenRunOutput(requested, log, out));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "vistrel-host: " + requested + ": cannot be written: " + c.said + "\n");
    }
}

// An output that cannot be opened is the output's failure though the run's
// time is over by then (a slow disk): only a pipe no reader opened is a
// timeout. Each run is a child, as a run catches the interrupts of its process.
TEST(VistrelHostRunControl, AnOutputFailurePastTheDeadlineIsNoTimeout)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct
    {
        const char* name;
        std::function<void(const fs::path& out)> make;  // out's parent exists
        bool scriptIsEventLog;
        int exitCode;
        const char* said;  // on standard error
        bool summed;       // a summary line and summary.json
    } cases[] = {
        {"under-a-file", [](const fs::path& out) { std::ofstream(out) << "x"; }, false, kExitRefused, "cannot be written: Not a directory",
         false},
        {"log-is-a-folder", [](const fs::path& out) { fs::create_directories(out / "events.jsonl"); }, false, kExitRefused,
         "events.jsonl: cannot be written: Is a directory", false},
        {"uncleared", [](const fs::path& out) { fs::create_directories(out / "contact-sheet.png" / "inside"); }, false, kExitRefused,
         "contact-sheet.png", false},
        {"log-is-input", [](const fs::path& out) {
             fs::create_directories(out);
             std::ofstream(out / "events.jsonl") << "x";
         }, true,
         kExitRefused, "cannot be its input", false},
        {"unread-pipe", [](const fs::path& out) {
             fs::create_directories(out);
             mkfifo((out / "events.jsonl").c_str(), 0600);
         }, false,
         kExitTimeout, "events.jsonl: no reader opened the pipe before the run's time was over", true},
    };
    for (const auto& c : cases)
        for (const bool extension : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (extension ? " extension" : " host"));
            EXPECT_EXIT(
                {
                    const fs::path out = Scratch(std::string("late-") + c.name) / "out";
                    c.make(out);
                    HostOptions options;
                    options.bundle = (out.parent_path() / "bundle").string();
                    options.out = out.string();
                    options.timeoutSeconds = 0;
                    if (c.scriptIsEventLog)
                        (extension ? options.camera : options.script) = (out / "events.jsonl").string();
                    std::string summary;
                    testing::internal::CaptureStderr();
                    const int code = extension ? RunExtension(options, summary) : RunHost(options, summary);
                    const std::string said = testing::internal::GetCapturedStderr();
                    std::error_code missing;
                    const bool summed = !summary.empty() && fs::exists(out / "summary.json", missing);
                    const bool timedOut = said.find("no reader") != std::string::npos;
                    const bool right = code == c.exitCode && said.find(c.said) != std::string::npos && summed == c.summed &&
                                       timedOut == c.summed && (summed || summary.empty());
                    std::fprintf(stderr, "exit %d, summary \"%s\", said \"%s\"\n", code, summary.c_str(), said.c_str());
                    std::exit(right ? 0 : 1);
                },
                testing::ExitedWithCode(0), "");
        }
}

// A full disk takes the bytes without complaint until they are flushed; the
// run must still learn that its files are incomplete.
TEST(VistrelHostRunControl, AFullDiskFailsTheSummaryAndTheEventLog)
{
    ASSERT_TRUE(fs::exists("/dev/full"));
    RunOutcome outcome;
    std::string error;
    EXPECT_FALSE(WriteRunSummary("/dev/full", outcome, error));
    EXPECT_EQ(error, "/dev/full: cannot be written: No space left on device");

    const fs::path out = Scratch("full");
    const struct
    {
        const char* events;
        int exitCode;
        int expectedCode;
        std::string expectedStatus;
    } cases[] = {
        {"/dev/full", 0, kExitRefused, out.string() + "/events.jsonl: cannot be written: No space left on device"},
        {"/dev/full", kExitTimeout, kExitTimeout, "wait"},
        {"events.jsonl", 0, 0, "ok"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.events);
        EventLog log;
        ASSERT_TRUE(log.open(c.events[0] == '/' ? c.events : (out / c.events).string()));
        log.host(0, "initialize");
        EXPECT_EQ(log.failed(), c.events[0] == '/');
        RunOutcome run;
        run.exitCode = c.exitCode;
        run.status = c.exitCode == 0 ? "ok" : "wait";
        std::string summary;
        EXPECT_EQ(FinishRun(out.string(), log, run, summary), c.expectedCode);
        EXPECT_EQ(run.status, c.expectedStatus);
    }
}

// A summary the disk took only part of is no summary: a reader would find the
// start of an "ok" there while the run failed. Writes past this small file size
// limit fail as a full disk's do.
TEST(VistrelHostRunControl, ASummaryCutShortIsNotLeftBehind)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const fs::path path = Scratch("cut-summary") / "summary.json";
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = 64;
            setrlimit(RLIMIT_FSIZE, &limit);
            RunOutcome outcome;
            outcome.views = {ViewTiming{}};
            std::string error;
            const bool written = WriteRunSummary(path.string(), outcome, error);
            std::exit(!written && error == path.string() + ": cannot be written: File too large" && !fs::exists(path) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
// The summary is never written through a pipe: one planted at its name while
// the run went on was waited on for a reader with no deadline, and a reader
// that came took the summary away from the folder.
TEST(VistrelHostRunControl, APipePlantedAtTheSummaryIsReplaced)
{
    const fs::path path = Scratch("summary-pipe") / "summary.json";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // A reader that never reads: without it the old write would have waited for ever.
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    RunOutcome outcome;
    outcome.status = "ok";
    std::string error;
    EXPECT_TRUE(WriteRunSummary(path.string(), outcome, error)) << error;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_NE(ReadFile(path).find("\"status\": \"ok\""), std::string::npos) << ReadFile(path);
    char taken = 0;
    EXPECT_LE(read(reader, &taken, 1), 0);
    close(reader);
}

// Leaves the pipe behind `writer` full, so the next write to it waits for the
// reader; answers the bytes it took.
size_t FillPipe(int writer)
{
    fcntl(writer, F_SETPIPE_SZ, 4096);
    fcntl(writer, F_SETFL, fcntl(writer, F_GETFL) | O_NONBLOCK);
    size_t filled = 0;
    while (write(writer, "x", 1) == 1)
        ++filled;
    return filled;
}

// The run's interrupt may land on any thread, also one writing a clip or the
// event log to a pipe whose reader is behind: its reader must still get the
// whole frame or line. The signal goes to the writing thread itself, blocked
// on a full pipe.
TEST(VistrelHostRunControl, AnInterruptOnAThreadWritingAPipeCutsNothing)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path folder = Scratch("interrupted-write");
    constexpr int kSide = 16;
    const std::string header = "YUV4MPEG2 W16 H16 F30:1 Ip A1:1 C420jpeg\n";
    const struct
    {
        const char* name;
        std::function<bool(const std::string& path)> write;  // opens `path`, writes once, closes
        size_t bytes;                                          // what the reader is to get
    } cases[] = {
        {"clip",
         [&](const std::string& path) {
             Y4mWriter clip;
             std::string error;
             const std::vector<uint8_t> pixels = Solid(kSide, kSide, 10, 20, 30);
             return clip.open(path, kSide, kSide, Y4mStreamAt(30), error) && clip.writeFrame(pixels.data(), kSide * 4, error) && clip.close(error);
         },
         header.size() + 6 + kSide * kSide * 3 / 2},
        {"event-log",
         [](const std::string& path) {
             EventLog log;
             if (!log.open(path))
                 return false;
             log.host(0, "initialize");
             return !log.failed();
         },
         0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                RunControl::catchInterrupts();
                const std::string path = (folder / c.name).string();
                if (mkfifo(path.c_str(), 0600) != 0)
                    std::exit(2);
                const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
                const int filler = open(path.c_str(), O_WRONLY);
                const size_t filled = FillPipe(filler);
                std::atomic<bool> written{false};
                std::thread writing([&] { written = c.write(path); });
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                pthread_kill(writing.native_handle(), SIGINT);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                close(filler);
                fcntl(reader, F_SETFL, 0);
                std::string received;
                char buffer[4096];
                for (ssize_t got; (got = read(reader, buffer, sizeof buffer)) > 0;)
                    received.append(buffer, size_t(got));
                writing.join();
                received.erase(0, filled);
                const bool whole = c.bytes != 0 ? received.size() == c.bytes : received.ends_with("\"initialize\"}\n");
                std::fprintf(stderr, "written %d, %zu bytes after the filler\n", written.load(), received.size());
                std::exit(written && whole ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

// A pipe whose reader opened it and then stopped reading once held the write
// of a clip or of the event log for ever: the run outlived its timeout and
// ended with no summary. The write now gives up at the run's deadline, or soon
// after the run is interrupted: an interrupted run once waited for the
// stalled reader until its deadline, however far off.
TEST(VistrelHostRunControl, APipeWhoseReaderStoppedFailsAtTheDeadlineOrOnceInterrupted)
{
    const fs::path folder = Scratch("stalled-reader");
    constexpr int kSide = 16;
    const struct
    {
        const char* name;
        std::function<bool(const std::string& path, const OutputWait& wait)> write;  // opens `path`, writes, closes
    } cases[] = {
        {"clip",
         [](const std::string& path, const OutputWait& wait) {
             Y4mWriter clip;
             std::string error;
             const std::vector<uint8_t> pixels = Solid(kSide, kSide, 10, 20, 30);
             const bool written = clip.open(path, kSide, kSide, Y4mStreamAt(30), error, wait) && clip.writeFrame(pixels.data(), kSide * 4, error);
             return clip.close(error) && written;
         }},
        {"event-log",
         [](const std::string& path, const OutputWait& wait) {
             EventLog log;
             if (!log.open(path, wait))
                 return false;
             log.host(0, "initialize");
             return !log.failed();
         }},
    };
    for (const bool interrupted : {false, true})
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + (interrupted ? " interrupted" : " at the deadline"));
        const std::string path = (folder / (std::string(c.name) + (interrupted ? "-interrupted" : ""))).string();
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        const int filler = open(path.c_str(), O_WRONLY);
        ASSERT_GE(reader, 0);
        ASSERT_GE(filler, 0);
        FillPipe(filler);
        const int interrupt = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        ASSERT_GE(interrupt, 0);
        const OutputWait wait{.deadline = std::chrono::steady_clock::now() + (interrupted ? std::chrono::hours(1) : std::chrono::milliseconds(300)),
                              .interruptEvent = interrupt};
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
        bool written = true;
        std::thread writing([&] {
            // Should the write hang, the reader's close below ends it with EPIPE, not the tests with SIGPIPE.
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            const bool result = c.write(path, wait);
            std::lock_guard guard(lock);
            written = result;
            done = true;
            ended.notify_all();
        });
        if (interrupted)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const uint64_t one = 1;
            ASSERT_EQ(write(interrupt, &one, sizeof one), ssize_t(sizeof one));
        }
        {
            std::unique_lock guard(lock);
            // Only a bound on a hang: the deadline, or the wait after the interrupt, is far shorter.
            EXPECT_TRUE(ended.wait_for(guard, std::chrono::seconds(20), [&] { return done; })) << "the write outlived its wait";
        }
        close(reader);
        writing.join();
        close(filler);
        close(interrupt);
        EXPECT_FALSE(written);
    }
}

// A clip's pipe that no reader opens in time says so, as the event log's does,
// whether the run's time ran out or the run was interrupted.
TEST(VistrelHostY4m, AClipPipeNoReaderOpensSaysSo)
{
    const int interrupt = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(interrupt, 0);
    const struct
    {
        const char* name;
        bool interrupted;
    } cases[] = {{"late", false}, {"interrupted", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = (Scratch(std::string("unread-clip-") + c.name) / "clip.y4m").string();
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        if (c.interrupted)
        {
            ASSERT_EQ(eventfd_write(interrupt, 1), 0);
        }
        const OutputWait wait{.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.interrupted ? 60000 : 50),
                              .interruptEvent = interrupt};
        Y4mWriter clip;
        std::string error;
        EXPECT_FALSE(clip.open(path, 4, 2, Y4mStreamAt(30), error, wait));
        EXPECT_EQ(error, NoReaderCame(path, c.interrupted));
    }
    close(interrupt);
}

// Frames a clip's stream still held when its pipe's reader stopped taking
// them never reached the reader: the clip counts only those handed to it,
// whether the flush that failed was the close's or one a frame's write made
// once the stream's buffer was full.
TEST(VistrelHostY4m, FramesAPipesReaderNeverGotAreNotCounted)
{
    constexpr int kSide = 16;  // frames small enough to wait in the stream's buffer
    const struct
    {
        const char* name;
        int frames;  // written before the close; 0 for as many as the writes take
    } cases[] = {
        {"failed-close", 3},
        {"failed-write", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = (Scratch(std::string("stalled-count-") + c.name) / "clip.y4m").string();
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        const int filler = open(path.c_str(), O_WRONLY);
        ASSERT_GE(reader, 0);
        ASSERT_GE(filler, 0);
        FillPipe(filler);
        const OutputWait wait{.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300)};
        Y4mWriter clip;
        std::string error;
        ASSERT_TRUE(clip.open(path, kSide, kSide, Y4mStreamAt(30), error, wait)) << error;
        const std::vector<uint8_t> pixels = Solid(kSide, kSide, 10, 20, 30);
        int written = 0;
        while ((c.frames == 0 || written < c.frames) && written < 1000 && clip.writeFrame(pixels.data(), kSide * 4, error))
            ++written;
        EXPECT_EQ(written, c.frames == 0 ? clip.frames() : c.frames);
        EXPECT_GT(written, 1);
        EXPECT_FALSE(clip.close(error));
        EXPECT_TRUE(clip.readerTooSlow());
        EXPECT_EQ(clip.frames(), 0);
        close(reader);
        close(filler);
    }
}

// A frame larger than the stream's buffer leaves it in two steps, the bytes
// held before it and then its own: when only its own find no room, the frames
// before it reached the reader whole and are counted. Small frames leave many
// to a flush, of which the pipe may take some: no more and no fewer frames are
// counted than the reader holds. The pipe's size is the room its idle reader leaves.
TEST(VistrelHostY4m, FramesAPipesReaderGotWholeAreCounted)
{
    const struct
    {
        int side;
        int pipeBytes;
        long kept;
    } cases[] = {
        {128, 16384, 0},  // a frame of 24,582 bytes, three times what the stream buffers
        {128, 32768, 1},
        {128, 65536, 2},
        {16, 4096, 10},  // frames of 390 bytes, many to a buffer: a flush that fails may have handed some on
        {16, 32768, 83},
    };
    for (const auto& c : cases)
    {
        const size_t frameBytes = 6 + size_t(c.side) * c.side * 3 / 2;
        SCOPED_TRACE(std::to_string(c.side) + " " + std::to_string(c.pipeBytes));
        const std::string path =
            (Scratch("stalled-large-" + std::to_string(c.side) + "-" + std::to_string(c.pipeBytes)) / "clip.y4m").string();
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        ASSERT_EQ(fcntl(reader, F_SETPIPE_SZ, c.pipeBytes), c.pipeBytes);
        const OutputWait wait{.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300)};
        Y4mWriter clip;
        std::string error;
        ASSERT_TRUE(clip.open(path, c.side, c.side, Y4mStreamAt(30), error, wait)) << error;
        const std::vector<uint8_t> pixels = Solid(c.side, c.side, 10, 20, 30);
        for (int frame = 0; frame < 100 && clip.writeFrame(pixels.data(), c.side * 4, error); ++frame)
        {
        }
        EXPECT_FALSE(clip.close(error));
        EXPECT_TRUE(clip.readerTooSlow());
        std::string received;
        char chunk[4096];
        for (ssize_t n; (n = read(reader, chunk, sizeof chunk)) > 0;)
            received.append(chunk, size_t(n));
        close(reader);
        const size_t header = received.find('\n') + 1;
        ASSERT_GT(header, 0u);
        EXPECT_EQ(long((received.size() - header) / frameBytes), c.kept);
        EXPECT_EQ(clip.frames(), c.kept);
    }
}
}  // namespace

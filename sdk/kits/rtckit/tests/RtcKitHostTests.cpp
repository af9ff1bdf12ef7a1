#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sdk/tests/ChildRefusingLargeBlocks.h"
#include "sdk/tests/HeapWatch.h"
#include "sdk/tests/TempFolder.h"
#include "sdk/kits/rtckit/RtcKitHost.h"

namespace
{
// Each test's clips and pipes go to a folder of its own, removed when it ends.
class WithTempFolder : public ::testing::Test
{
protected:
    std::string TempPath(const std::string& name) const { return folder_.path(name); }

private:
    const TempFolder folder_;
};

class Y4mFrameReaderTest : public WithTempFolder
{
};

class RtcKitHostTest : public WithTempFolder
{
};

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

TEST_F(Y4mFrameReaderTest, ReadsFramesOfThreeByThreeUntilTheFileEnds)
{
    // 3×3 gives 9 Y bytes and 2×2 for U and V.
    const std::string frame0 = "FRAME\n" + std::string(9, 'y') + std::string(4, 'u') + std::string(4, 'v');
    const std::string frame1 = "FRAME\n" + std::string(9, 'Y') + std::string(4, 'U') + std::string(4, 'V');
    const std::string path = TempPath("three.y4m");
    WriteFile(path, "YUV4MPEG2 W3 H3 F30:1 Ip A1:1 C420jpeg\n" + frame0 + frame1 + "FRAME\n" + std::string(5, 'x'));

    rtckit::Y4mFrameReader reader;
    std::string error;
    ASSERT_TRUE(reader.open(path, error)) << error;
    EXPECT_EQ(reader.width(), 3);
    EXPECT_EQ(reader.height(), 3);
    std::string read;
    while (rtckit::RefPtr<rtckit::VideoFrameBuffer> buffer = reader.next())
    {
        const auto i420 = buffer->toI420();
        read += std::string(reinterpret_cast<const char*>(i420->dataY()), 1) + std::string(reinterpret_cast<const char*>(i420->dataU()), 1) +
                std::string(reinterpret_cast<const char*>(i420->dataV()), 1);
    }
    EXPECT_EQ(read, "yuvYUV") << "the cut third frame ends the file";
}

// Frames larger than the reader's first block: every byte lands where it belongs.
TEST_F(Y4mFrameReaderTest, FramesOfEverySizeReadWhole)
{
    for (const auto& [width, height] : {std::pair{3, 3}, std::pair{1280, 720}, std::pair{2048, 1367}})
    {
        const size_t size = size_t(width) * size_t(height) + 2 * size_t((width + 1) / 2) * size_t((height + 1) / 2);
        std::string pixels(size, '\0');
        for (size_t i = 0; i < size; ++i)
            pixels[i] = char(i % 251);
        const std::string path = TempPath("whole.y4m");
        WriteFile(path, "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " C420\nFRAME\n" + pixels + "FRAME\n" +
                            std::string(size - 1, 'x'));
        rtckit::Y4mFrameReader reader;
        std::string error;
        ASSERT_TRUE(reader.open(path, error)) << error;
        const rtckit::RefPtr<rtckit::VideoFrameBuffer> frame = reader.next();
        ASSERT_TRUE(frame) << width << "x" << height;
        const auto i420 = frame->toI420();
        EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), reinterpret_cast<const char*>(i420->dataY()))) << width << "x" << height;
        EXPECT_FALSE(reader.next()) << "a frame one byte short";
    }
}

// A header is a few bytes: the largest size it may claim must not cost the
// picture's 402 MB before the frame's bytes come.
TEST_F(Y4mFrameReaderTest, AFrameCostsAboutTheBytesThatCameNotTheSizeTheHeaderClaims)
{
    const std::string path = TempPath("claims.y4m");
    WriteFile(path, "YUV4MPEG2 W16384 H16384 C420\nFRAME\n" + std::string(1000, char(16)));
    rtckit::Y4mFrameReader reader;
    std::string error;
    ASSERT_TRUE(reader.open(path, error)) << error;
    if (!HeapWatch::Start())
        GTEST_SKIP() << "allocations are seen through the sanitizer's hooks";
    const bool read = bool(reader.next());
    HeapWatch::Stop();
    const int64_t peak = HeapWatch::Peak();
    EXPECT_FALSE(read) << "the frame is cut";
    EXPECT_LT(peak, int64_t(2) << 20);
}

TEST_F(Y4mFrameReaderTest, RefusesFilesItCannotRead)
{
    const struct
    {
        const char* name;
        const char* header;
    } cases[] = {
        {"not-y4m.y4m", "RIFF1234\n"},
        {"chroma444.y4m", "YUV4MPEG2 W4 H4 C444\n"},
        {"no-size.y4m", "YUV4MPEG2 F30:1\n"},
        // Samples of two bytes: read as 8-bit 4:2:0 every frame would be garbage.
        {"chroma420p10.y4m", "YUV4MPEG2 W4 H4 C420p10\n"},
        {"chroma420p12.y4m", "YUV4MPEG2 W4 H4 C420p12\n"},
        {"chroma420p16.y4m", "YUV4MPEG2 W4 H4 C420p16\n"},
    };
    for (const auto& entry : cases)
    {
        const std::string path = TempPath(entry.name);
        WriteFile(path, entry.header);
        rtckit::Y4mFrameReader reader;
        std::string error;
        EXPECT_FALSE(reader.open(path, error)) << entry.name;
        EXPECT_FALSE(error.empty()) << entry.name;
    }
    rtckit::Y4mFrameReader reader;
    std::string error;
    EXPECT_FALSE(reader.open(TempPath("missing.y4m"), error));
}

// The system's reason goes with the clip it could not open or read: a clip that
// is there but cannot be read is no clip of another format.
TEST_F(Y4mFrameReaderTest, AClipThatCannotBeOpenedOrReadSaysWhy)
{
    const std::string missing = TempPath("missing.y4m");
    const std::string folder = TempPath("folder.y4m");
    std::filesystem::create_directory(folder);
    const struct
    {
        std::string path;
        std::string error;
    } cases[] = {
        {missing, "cannot open " + missing + ": No such file or directory"},
        {folder, folder + ": the header could not be read: Is a directory"},
    };
    for (const auto& entry : cases)
    {
        rtckit::Y4mFrameReader reader;
        std::string error;
        EXPECT_FALSE(reader.open(entry.path, error)) << entry.path;
        EXPECT_EQ(error, entry.error);
    }
}

// Fields or a rate of nothing cannot be played as frames at a pace: such a clip
// is refused at its header, the tag named, not played as combed pictures.
TEST_F(Y4mFrameReaderTest, RefusesInterlacedAndRatelessClipsAtTheHeader)
{
    const struct
    {
        const char* tags;
        const char* named;  // nullptr: read
    } cases[] = {
        {"Ib", "interlace tag Ib"},
        {"It", "interlace tag It"},
        {"Im", "interlace tag Im"},
        {"F0:0", "frame rate tag F0:0"},
        {"F30:0", "frame rate tag F30:0"},
        {"F0:1", "frame rate tag F0:1"},
        {"F30", "frame rate tag F30"},
        {"F-30:1", "frame rate tag F-30:1"},
        {"Fabc:1", "frame rate tag Fabc:1"},
        {"Ip F30:1", nullptr},
        {"I? F30000:1001", nullptr},
        {"", nullptr},
    };
    for (const auto& entry : cases)
    {
        const std::string path = TempPath("paced.y4m");
        WriteFile(path, std::string("YUV4MPEG2 W2 H2 ") + entry.tags + "\nFRAME\nyyyyuv");
        rtckit::Y4mFrameReader reader;
        std::string error;
        const bool opened = reader.open(path, error);
        EXPECT_EQ(opened, entry.named == nullptr) << entry.tags << ": " << error;
        if (entry.named != nullptr)
        {
            EXPECT_NE(error.find(entry.named), std::string::npos) << entry.tags << ": " << error;
            EXPECT_FALSE(reader.next()) << entry.tags;
        }
    }
}

// A clip of unknown interlacing may say it frame by frame: a frame of fields
// ends the clip as an interlaced header refuses it, never played combed.
TEST_F(Y4mFrameReaderTest, AFrameThatSaysItHoldsFieldsIsRefused)
{
    const struct
    {
        const char* tags;  // the second frame's
        const char* named; // nullptr: read
    } cases[] = {
        {"Ib", "frame 2, byte 31 is interlaced (Ib)"},
        {"It", "(It)"},
        {"Im", "(Im)"},
        {"XA=1 Itip", "(Itip)"},
        {"Ibii", "(Ibii)"},
        {"Ip", nullptr},
        {"I1pp", nullptr},
        {"Itpi", nullptr},
        {"Ixyz", nullptr},
        {"XIb", nullptr},
    };
    for (const auto& entry : cases)
    {
        const std::string path = TempPath("fields.y4m");
        WriteFile(path, std::string("YUV4MPEG2 W2 H2 I?\nFRAME\nyyyyuvFRAME ") + entry.tags + "\nyyyyuv");
        rtckit::Y4mFrameReader reader;
        std::string error;
        ASSERT_TRUE(reader.open(path, error)) << error;
        EXPECT_TRUE(reader.next()) << entry.tags;
        EXPECT_EQ(bool(reader.next()), entry.named == nullptr) << entry.tags;
        if (entry.named == nullptr)
        {
            EXPECT_EQ(reader.error(), "") << entry.tags;
        }
        else
        {
            EXPECT_EQ(reader.error().rfind(path + ": ", 0), 0u) << entry.tags << ": " << reader.error();
            EXPECT_NE(reader.error().find(entry.named), std::string::npos) << entry.tags << ": " << reader.error();
        }
        EXPECT_FALSE(reader.next()) << entry.tags;
    }
}

// A clip that stops inside a frame, or goes on with something that is no
// frame, is damaged: it says where and why, which its clean end never does.
TEST_F(Y4mFrameReaderTest, ADamagedClipSaysWhereAndWhyItsCleanEndSaysNothing)
{
    const std::string frame = "FRAME\nyyyyuv";
    const struct
    {
        const char* name;
        std::string rest;    // after the header and one whole frame
        const char* error;   // empty: a clean end
    } cases[] = {
        {"clean end", "", ""},
        {"second frame cut", "FRAME\nyyy", "damaged at frame 2, byte 28: the frame is cut after 3 of its 6 bytes"},
        {"marker alone", "FRAME\n", "damaged at frame 2, byte 28: the frame is cut after 0 of its 6 bytes"},
        {"marker cut", "FRA", "damaged at frame 2, byte 28: no FRAME line starts it"},
        {"no marker", "FRAMX\nyyyyuv", "damaged at frame 2, byte 28: no FRAME line starts it"},
        {"a stray newline", "\n", "damaged at frame 2, byte 28: no FRAME line starts it"},
        {"endless marker", "FRAME " + std::string(1 << 17, 'x'), "damaged at frame 2, byte 28: its FRAME line is longer than"},
    };
    for (const auto& entry : cases)
    {
        const std::string path = TempPath("damaged.y4m");
        WriteFile(path, "YUV4MPEG2 W2 H2\n" + frame + entry.rest);
        rtckit::Y4mFrameReader reader;
        std::string error;
        ASSERT_TRUE(reader.open(path, error)) << error;
        EXPECT_TRUE(reader.next()) << entry.name;
        EXPECT_EQ(reader.error(), "") << entry.name << ": a whole frame is no damage";
        EXPECT_FALSE(reader.next()) << entry.name;
        if (*entry.error == '\0')
        {
            EXPECT_EQ(reader.error(), "") << entry.name;
        }
        else
        {
            EXPECT_EQ(reader.error().rfind(path + ": ", 0), 0u) << entry.name << ": " << reader.error();
            EXPECT_NE(reader.error().find(entry.error), std::string::npos) << entry.name << ": " << reader.error();
        }
        EXPECT_FALSE(reader.next()) << entry.name << ": nothing after the damage is a frame";
        // A reader opened again starts clean.
        WriteFile(path, "YUV4MPEG2 W2 H2\n" + frame);
        ASSERT_TRUE(reader.open(path, error)) << error;
        EXPECT_EQ(reader.error(), "") << entry.name;
    }
}

TEST_F(Y4mFrameReaderTest, ReadsEveryEightBitFourTwoZeroSiting)
{
    for (const char* chroma : {"", " C420", " C420jpeg", " C420paldv", " C420mpeg2"})
    {
        const std::string path = TempPath("siting.y4m");
        WriteFile(path, std::string("YUV4MPEG2 W2 H2") + chroma + "\nFRAME\n" + "yyyyuv");
        rtckit::Y4mFrameReader reader;
        std::string error;
        ASSERT_TRUE(reader.open(path, error)) << chroma << ": " << error;
        const rtckit::RefPtr<rtckit::VideoFrameBuffer> frame = reader.next();
        ASSERT_TRUE(frame) << chroma;
        EXPECT_EQ(*frame->toI420()->dataV(), 'v') << chroma;
    }
}

TEST_F(Y4mFrameReaderTest, TheClipsColourRangeComesWithIt)
{
    const struct
    {
        const char* tags;
        std::optional<int32_t> range;  // empty: no colour description
    } cases[] = {
        {" XCOLORRANGE=FULL", 1},
        {"", std::nullopt},
        {" XCOLORRANGE=LIMITED", 0},
        {" XCOLORRANGE=FULL XYSCSS=420JPEG", 1},
        {" XCOLORRANGE=UNKNOWN", std::nullopt},
    };
    // One reader for every clip: nothing of the clip before stays.
    rtckit::Y4mFrameReader reader;
    for (const auto& entry : cases)
    {
        const std::string path = TempPath("range.y4m");
        WriteFile(path, std::string("YUV4MPEG2 W2 H2 F30:1 C420jpeg") + entry.tags + "\nFRAME\n" + "yyyyuv");
        std::string error;
        ASSERT_TRUE(reader.open(path, error)) << entry.tags << ": " << error;
        ASSERT_EQ(reader.color().has_value(), entry.range.has_value()) << entry.tags;
        if (entry.range.has_value())
        {
            EXPECT_EQ(reader.color()->range, *entry.range) << entry.tags;
            EXPECT_EQ(reader.color()->matrix, 2) << entry.tags << ": the clip names no matrix";
        }
        EXPECT_TRUE(reader.next()) << entry.tags;
    }
}

// A clip cut inside its header, where "H480" may have lost its last digit,
// was opened as a clip of the size left and no frames, ending clean.
TEST_F(Y4mFrameReaderTest, AHeaderTheClipEndsInsideIsRefused)
{
    for (const char* cut : {"YUV4MPEG2 W640 H4", "YUV4MPEG2 W2 H2 C420jpeg", "YUV4MPEG2 W2 H2 "})
    {
        const std::string path = TempPath("cut-header.y4m");
        WriteFile(path, cut);
        rtckit::Y4mFrameReader reader;
        std::string error;
        EXPECT_FALSE(reader.open(path, error)) << cut;
        EXPECT_NE(error.find(path + ": the header is cut"), std::string::npos) << cut << ": " << error;
        EXPECT_EQ(reader.width(), 0) << cut;
        EXPECT_FALSE(reader.next()) << cut;
    }
}

TEST_F(Y4mFrameReaderTest, AFailedOpenLeavesTheReaderClosed)
{
    const struct
    {
        const char* name;
        const char* clip;  // nullptr: no such file
    } cases[] = {
        {"missing", nullptr},
        {"not y4m", "RIFF1234\nFRAME\nyyyyuv"},
        {"chroma 444", "YUV4MPEG2 W2 H2 C444\nFRAME\nyyyyuv"},
        {"zero width", "YUV4MPEG2 W0 H2\nFRAME\nyyyyuv"},
        {"no size", "YUV4MPEG2 XCOLORRANGE=FULL\nFRAME\nyyyyuv"},
    };
    const std::string good = TempPath("before-the-failure.y4m");
    WriteFile(good, "YUV4MPEG2 W2 H2 XCOLORRANGE=FULL\nFRAME\nyyyyuvFRAME\nyyyyuv");
    for (const auto& entry : cases)
    {
        rtckit::Y4mFrameReader reader;
        std::string error;
        ASSERT_TRUE(reader.open(good, error)) << error;
        const std::string path = TempPath("failing-open.y4m");
        std::filesystem::remove(path);
        if (entry.clip != nullptr)
            WriteFile(path, entry.clip);
        EXPECT_FALSE(reader.open(path, error)) << entry.name;
        EXPECT_EQ(reader.width(), 0) << entry.name;
        EXPECT_EQ(reader.height(), 0) << entry.name;
        EXPECT_FALSE(reader.color()) << entry.name;
        EXPECT_FALSE(reader.next()) << entry.name << ": a closed reader gives no frame";
    }
    rtckit::Y4mFrameReader unopened;
    EXPECT_FALSE(unopened.next());
}

TEST_F(Y4mFrameReaderTest, RefusesSizesAFrameCannotHold)
{
    const char* const sizes[] = {
        "W4294967298 H2",  // wraps to 2 through a 32-bit int
        "W2 H4294967298",
        "W2147483648 H2",
        "W99999999999999999999 H2",
        "W16385 H2",
        "W2 H-2",
        "W0 H2",
    };
    for (const char* size : sizes)
    {
        const std::string path = TempPath("huge-size.y4m");
        WriteFile(path, std::string("YUV4MPEG2 ") + size + "\nFRAME\nyyyyuv");
        rtckit::Y4mFrameReader reader;
        std::string error;
        EXPECT_FALSE(reader.open(path, error)) << size << " read as " << reader.width() << "x" << reader.height();
        EXPECT_FALSE(error.empty()) << size;
    }
    const std::string path = TempPath("largest.y4m");
    WriteFile(path, "YUV4MPEG2 W16384 H1\n");
    rtckit::Y4mFrameReader reader;
    std::string error;
    ASSERT_TRUE(reader.open(path, error)) << error;
    EXPECT_EQ(reader.width(), 16384);
}

TEST_F(Y4mFrameReaderTest, RefusesSizeTagsThatAreNotOneNumberAndNamesTheTag)
{
    const struct
    {
        const char* sizes;
        const char* named;
    } cases[] = {
        {"W2abc H2", "width tag W2abc"},  // read as 2 it would pass for a 2x2 clip
        {"W2 H2x", "height tag H2x"},
        {"W2.5 H2", "width tag W2.5"},
        {"W+2 H2", "width tag W+2"},
        {"Wabc H2", "width tag Wabc"},
        {"W H2", "width tag W"},
    };
    for (const auto& entry : cases)
    {
        const std::string path = TempPath("tagged-size.y4m");
        WriteFile(path, std::string("YUV4MPEG2 ") + entry.sizes + "\nFRAME\nyyyyuv");
        rtckit::Y4mFrameReader reader;
        std::string error;
        EXPECT_FALSE(reader.open(path, error)) << entry.sizes << " read as " << reader.width() << "x" << reader.height();
        EXPECT_NE(error.find(entry.named), std::string::npos) << entry.sizes << ": " << error;
        EXPECT_EQ(reader.next(), nullptr) << entry.sizes;
    }
}

// A header saying two things of one parameter is damaged: either reading of it
// could be another clip's, its frames cut at the wrong bytes.
TEST_F(Y4mFrameReaderTest, RefusesAHeaderThatGivesAParameterTwiceAndNamesTheTag)
{
    const struct
    {
        const char* tags;
        const char* named;  // nullptr: read
    } cases[] = {
        {"W2 H2 W4", "tag W4 gives the header's W twice"},
        {"W2 H4 H2", "tag H2 gives the header's H twice"},
        {"W2 W2 H2", "tag W2 gives the header's W twice"},
        {"W2 H2 C444 C420", "tag C420 gives the header's C twice"},
        {"W2 H2 F30:1 F25:1", "tag F25:1 gives the header's F twice"},
        {"W2 H2 Ip I?", "tag I? gives the header's I twice"},
        {"W2 H2 A1:1 A4:3", "tag A4:3 gives the header's A twice"},
        // The colour range is read from its extension: a second one would turn the colours.
        {"W2 H2 XCOLORRANGE=FULL XCOLORRANGE=LIMITED", "tag XCOLORRANGE=LIMITED gives the header's XCOLORRANGE twice"},
        // Extensions may repeat: each says its own thing.
        {"W2 H2 XCOMMENT=a XCOMMENT=b", nullptr},
    };
    for (const auto& entry : cases)
    {
        const std::string path = TempPath("twice.y4m");
        WriteFile(path, std::string("YUV4MPEG2 ") + entry.tags + "\nFRAME\nyyyyuv");
        rtckit::Y4mFrameReader reader;
        std::string error;
        const bool opened = reader.open(path, error);
        EXPECT_EQ(opened, entry.named == nullptr) << entry.tags << " read as " << reader.width() << "x" << reader.height();
        if (entry.named != nullptr)
        {
            EXPECT_NE(error.find(entry.named), std::string::npos) << entry.tags << ": " << error;
            EXPECT_EQ(reader.width(), 0) << entry.tags;
            EXPECT_EQ(reader.next(), nullptr) << entry.tags;
        }
    }
}

TEST_F(Y4mFrameReaderTest, ReadsHeaderAndFrameLinesOfAnyLength)
{
    const std::string tag = " XCOMMENT=" + std::string(300, 'c');
    const struct
    {
        const char* name;
        std::string clip;
    } cases[] = {
        {"long tag after the size", "YUV4MPEG2 W2 H2" + tag + "\nFRAME\nyyyyuv"},
        {"size after a long tag", "YUV4MPEG2" + tag + " W2 H2\nFRAME\nyyyyuv"},
        {"long frame line", "YUV4MPEG2 W2 H2\nFRAME" + tag + "\nyyyyuv"},
    };
    for (const auto& entry : cases)
    {
        const std::string path = TempPath("long-line.y4m");
        WriteFile(path, entry.clip);
        rtckit::Y4mFrameReader reader;
        std::string error;
        ASSERT_TRUE(reader.open(path, error)) << entry.name << ": " << error;
        EXPECT_EQ(reader.width(), 2) << entry.name;
        const rtckit::RefPtr<rtckit::VideoFrameBuffer> frame = reader.next();
        ASSERT_TRUE(frame) << entry.name;
        const auto i420 = frame->toI420();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(i420->dataY()), 4), "yyyy") << entry.name;
        EXPECT_EQ(*i420->dataV(), 'v') << entry.name;
        EXPECT_FALSE(reader.next()) << entry.name;
    }
}

TEST_F(Y4mFrameReaderTest, OnlyAFrameMarkerStartsAFrame)
{
    const struct
    {
        const char* marker;
        bool frame;
    } cases[] = {
        {"FRAME", true},
        {"FRAME Ixyz", true},
        {"FRAME ", true},
        {"FRAMEX", false},  // its pixels would be whatever bytes follow
        {"FRAMES", false},
        {"FRAME\tIp", false},
        {"FRAM", false},
        {"", false},
        {"frame", false},
    };
    for (const auto& entry : cases)
    {
        const std::string path = TempPath("frame-marker.y4m");
        WriteFile(path, std::string("YUV4MPEG2 W2 H2\n") + entry.marker + "\nyyyyuv");
        rtckit::Y4mFrameReader reader;
        std::string error;
        ASSERT_TRUE(reader.open(path, error)) << error;
        EXPECT_EQ(bool(reader.next()), entry.frame) << '"' << entry.marker << '"';
    }
}

TEST_F(Y4mFrameReaderTest, RefusesLinesPastTheirBound)
{
    const std::string endless(1 << 20, 'x');
    const std::string path = TempPath("endless-line.y4m");
    WriteFile(path, "YUV4MPEG2 W2 H2 X" + endless + "\nFRAME\nyyyyuv");
    rtckit::Y4mFrameReader reader;
    std::string error;
    EXPECT_FALSE(reader.open(path, error));
    EXPECT_NE(error.find("longer than"), std::string::npos) << error;

    WriteFile(path, endless);
    EXPECT_FALSE(reader.open(path, error));
    EXPECT_NE(error.find("no YUV4MPEG2"), std::string::npos) << "a file of no newline is named for what it is: " << error;

    WriteFile(path, "YUV4MPEG2 W2 H2\nFRAME X" + endless + "\nyyyyuv");
    ASSERT_TRUE(reader.open(path, error)) << error;
    EXPECT_FALSE(reader.next()) << "an endless frame line is a damaged frame";
}

// A named pipe for a camera. Its writer, when asked for, waits on its own
// thread for the reader, sends its bytes, then leaves at once or stays until
// the pipe is released.
class CameraPipe
{
public:
    explicit CameraPipe(std::string path) : path_(std::move(path))
    {
        std::filesystem::remove(path_);
        EXPECT_EQ(mkfifo(path_.c_str(), 0600), 0) << path_;
    }
    ~CameraPipe()
    {
        release();
        if (writer_.joinable())
            writer_.join();
        std::filesystem::remove(path_);
    }
    const std::string& path() const { return path_; }

    void write(std::string bytes, bool staysOpen)
    {
        writer_ = std::thread([this, bytes = std::move(bytes), staysOpen] {
            int pipe = -1;
            // Not blocking: a writer stuck in its open for a reader that never came would hold the test.
            while ((pipe = open(path_.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && !released_)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (pipe < 0)
                return;
            EXPECT_EQ(::write(pipe, bytes.data(), bytes.size()), ssize_t(bytes.size()));
            while (staysOpen && !released_)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            close(pipe);
        });
    }

    // Ends a read stuck on the pipe: a writer that comes and leaves ends an
    // open that waits for one, and the writer leaving ends a read.
    void release()
    {
        released_ = true;
        if (const int pipe = open(path_.c_str(), O_WRONLY | O_NONBLOCK); pipe >= 0)
            close(pipe);
    }

private:
    const std::string path_;
    std::atomic<bool> released_{false};
    std::thread writer_;
};

// Runs `call` on its own thread; a call still running after ten seconds fails
// the test, and the pipe is released so the test can end.
template <typename Call>
auto WithinTenSeconds(CameraPipe& pipe, Call call)
{
    auto running = std::async(std::launch::async, std::move(call));
    if (running.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    {
        ADD_FAILURE() << "still waiting for the pipe after ten seconds";
        pipe.release();
    }
    return running.get();
}

// A camera pipe once held the open in its open call until a writer came, and
// in its header read while the writer sent nothing: a run's timeout never came.
TEST_F(Y4mFrameReaderTest, AClipFromAPipeIsWaitedForNoLongerThanTheDeadline)
{
    const struct
    {
        const char* name;
        const char* sent;  // nullptr: no writer comes
        bool staysOpen;
        bool opens;
        const char* error;
    } cases[] = {
        {"no writer", nullptr, false, false, "no whole header came before the deadline"},
        {"a writer that sends nothing", "", true, false, "no whole header came before the deadline"},
        {"a header cut short", "YUV4MPEG2 W2 H2", true, false, "no whole header came before the deadline"},
        {"a writer that leaves at once", "", false, false, "is no YUV4MPEG2 file"},
        {"a whole clip", "YUV4MPEG2 W2 H2\nFRAME\nyyyyuv", false, true, ""},
        // Only the header has a deadline: the frames come as the camera gives them.
        {"a header and no frame yet", "YUV4MPEG2 W2 H2\n", true, true, ""},
    };
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.name);
        CameraPipe pipe(TempPath("camera-open.pipe"));
        if (entry.sent != nullptr)
            pipe.write(entry.sent, entry.staysOpen);
        rtckit::Y4mFrameReader reader;
        std::string error;
        const bool opened = WithinTenSeconds(pipe, [&] {
            return reader.open(pipe.path(), error, std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
        });
        EXPECT_EQ(opened, entry.opens) << error;
        if (!entry.opens)
        {
            EXPECT_NE(error.find(entry.error), std::string::npos) << error;
        }
        else if (!entry.staysOpen)
        {
            EXPECT_TRUE(reader.next());
        }
    }
}

TEST_F(Y4mFrameReaderTest, ACancelEndsAWaitForThePipeAndClosesTheReader)
{
    const struct
    {
        const char* name;
        const char* sent;  // nullptr: no writer comes
        int framesFirst;   // read before the wait that is cancelled; -1: the open waits
    } cases[] = {
        {"an open with no writer", nullptr, -1},
        {"an open the writer sends nothing", "", -1},
        {"a frame that does not come", "YUV4MPEG2 W2 H2\nFRAME\nyyyyuv", 1},
        {"a frame cut short", "YUV4MPEG2 W2 H2\nFRAME\nyyy", 0},
    };
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.name);
        CameraPipe pipe(TempPath("camera-cancel.pipe"));
        if (entry.sent != nullptr)
            pipe.write(entry.sent, true);
        rtckit::Y4mFrameReader reader;
        std::string error;
        if (entry.framesFirst >= 0)
        {
            // A writer that never came fails the open rather than holding the test.
            ASSERT_TRUE(reader.open(pipe.path(), error, std::chrono::steady_clock::now() + std::chrono::seconds(10))) << error;
            for (int i = 0; i < entry.framesFirst; ++i)
                ASSERT_TRUE(reader.next());
        }
        std::thread canceller([&reader] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            reader.cancel();
        });
        const bool read = WithinTenSeconds(pipe, [&] { return entry.framesFirst < 0 ? reader.open(pipe.path(), error) : bool(reader.next()); });
        canceller.join();
        EXPECT_FALSE(read);
        EXPECT_FALSE(reader.next()) << "a cancelled reader gives no frame";
        const std::string clip = TempPath("after-cancel.y4m");
        WriteFile(clip, "YUV4MPEG2 W2 H2\nFRAME\nyyyyuv");
        EXPECT_FALSE(reader.open(clip, error)) << "a cancelled reader stays closed";
        EXPECT_EQ(error, clip + ": the reader was cancelled");
    }
}

TEST(VideoFrameTest, ABuiltFrameCarriesTimingColourAndMetadataAndSharesTheAlpha)
{
    rtckit::VideoFrame camera;
    camera.buffer = rtckit::I420Buffer::create(4, 2);
    camera.color = rtckit::ColorDescription{1, 1, 1, 1};
    camera.timestampUs = 33000;
    camera.id = 9;
    camera.metadata.facialExpression = "smile";
    camera.metadata.alpha = rtckit::RefPtr<rtckit::AlphaBlock>(new rtckit::AlphaBlock(std::vector<uint8_t>(8, 255)));

    const rtckit::RefPtr<rtckit::VideoFrameBuffer> replacement = rtckit::I420Buffer::create(2, 2);
    const rtckit::VideoFrame built = camera.withBuffer(replacement);
    EXPECT_EQ(built.buffer.get(), replacement.get());
    EXPECT_EQ(built.timestampUs, 33000);
    EXPECT_EQ(built.id, 0) << "not carried over";
    ASSERT_TRUE(built.color.has_value());
    EXPECT_EQ(built.color->matrix, 1);
    EXPECT_EQ(built.metadata.alpha.get(), camera.metadata.alpha.get());
    EXPECT_STREQ(built.metadata.extra(0, nullptr), "smile");
    EXPECT_EQ(built.metadata.extra(1, nullptr), nullptr);
    EXPECT_EQ(rtckit::FrameMetadata().extra(0, nullptr), nullptr) << "no text, no pointer";
}

TEST(VideoFrameTest, APictureWhosePlanesPassThirtyTwoBitSizesIsRefused)
{
    const struct
    {
        int32_t width, height;
    } refused[] = {
        {INT32_MAX, 1},  // the chroma width alone would wrap
        {1, INT32_MAX},
        {INT32_MAX, INT32_MAX},
        {1 << 30, 1 << 30},
        {65536, 32768},  // the Y plane alone is 2^31 bytes
        {46341, 30894},  // Y fits, the three planes together do not
        {0, 2},
        {2, -1},
    };
    for (const auto& size : refused)
        EXPECT_FALSE(rtckit::I420Buffer::create(size.width, size.height)) << size.width << "x" << size.height;

    const rtckit::RefPtr<rtckit::I420Buffer> odd = rtckit::I420Buffer::create(5, 3);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->chromaWidth(), 3);
    EXPECT_EQ(odd->chromaHeight(), 2);
    EXPECT_EQ(odd->dataU() - odd->dataY(), 15);
    EXPECT_EQ(odd->dataV() - odd->dataU(), 6);
}

// A child whose allocator refuses large blocks: a picture whose pixels cannot
// be had is no buffer, as its callers on the video thread expect, and a clip
// reader that meets one ends the clip there instead of ending the process.
TEST_F(Y4mFrameReaderTest, APictureWhosePixelsCannotBeAllocatedIsNoBuffer)
{
    const std::string path = TempPath("large.y4m");
    WriteFile(path, "YUV4MPEG2 W8192 H8192 F30:1 C420jpeg\nFRAME\n" + std::string(64, char(16)));
    const ChildProcessTempFolders childFolders;
    ExpectInChildRefusingBlocksAbove(64, [&] {
        const bool refused = !rtckit::I420Buffer::create(8192, 8192);
        const bool small = bool(rtckit::I420Buffer::create(4, 2));
        rtckit::Y4mFrameReader reader;
        std::string error;
        const bool ended = reader.open(path, error) && !reader.next();
        return refused && small && ended;
    });
}

TEST_F(RtcKitHostTest, AMissingPluginIsAnErrorAndNoFilterIsMade)
{
    rtckit::RtcKitHost host;
    std::string error;
    EXPECT_FALSE(host.loadExtension("/nonexistent/libPlugin.so", error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(host.createFilter("vistrel"));
    EXPECT_EQ(host.setProperty("initialize", "{}"), -1);
}

// A provider that says goodbye through the kit's control when its last reference goes.
class LoggingOnLastReleaseProvider final : public rtckit::ExtensionProvider
{
public:
    void addRef() const override { count_.fetch_add(1); }
    int32_t release() const override
    {
        if (count_.fetch_sub(1) - 1 > 0)
            return 1;
        if (control_ != nullptr)
            control_->log(1, "provider unloaded");
        delete this;
        return 0;
    }
    bool hasOneRef() const override { return count_.load() == 1; }
    void setExtensionControl(rtckit::ExtensionControl* control) override { control_ = control; }
    void enumerateExtensions(rtckit::ExtensionInfo* /*list*/, int32_t& count) override { count = 0; }
    rtckit::RefPtr<rtckit::RefCountInterface> createAudioFilter(const char*) override { return nullptr; }
    rtckit::RefPtr<rtckit::VideoFilter> createVideoFilter(const char*) override { return nullptr; }
    rtckit::RefPtr<rtckit::RefCountInterface> createVideoSink(const char*) override { return nullptr; }
    void onProviderUnloading() override {}

private:
    mutable std::atomic<int32_t> count_{0};
    rtckit::ExtensionControl* control_ = nullptr;
};

TEST_F(RtcKitHostTest, AProviderThatLogsOnItsLastReleaseDoesNotHangTheHostsEnd)
{
    auto* host = new rtckit::RtcKitHost;
    rtckit::ExtensionControl* control = getPellionExtensionControl();
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(control->registerProvider("logging", rtckit::RefPtr<rtckit::ExtensionProvider>(new LoggingOnLastReleaseProvider)), 0);
    ASSERT_EQ(host->providerNames(), std::vector<std::string>{"logging"});

    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> hostEnded = ended->get_future();
    std::thread ender([host, ended] {
        delete host;
        ended->set_value();
    });
    if (hostEnded.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    {
        ender.detach();  // stuck for good; the failure is what matters
        FAIL() << "the host's end waits on its own lock while the provider logs";
    }
    ender.join();
    EXPECT_EQ(getPellionExtensionControl(), nullptr);
}

// A host made again before the one it replaces has ended (as an assignment
// to a held host does) is the kit's host once the old one goes: plug-ins that
// ask for the kit's control reach the new one.
TEST_F(RtcKitHostTest, TheEndOfAReplacedHostLeavesTheNewHostsControlToPlugins)
{
    auto host = std::make_unique<rtckit::RtcKitHost>();
    host = std::make_unique<rtckit::RtcKitHost>();
    rtckit::ExtensionControl* control = getPellionExtensionControl();
    ASSERT_NE(control, nullptr) << "the old host's end took the new host's control from the plug-ins";
    ASSERT_EQ(control->registerProvider("late", rtckit::RefPtr<rtckit::ExtensionProvider>(new LoggingOnLastReleaseProvider)), 0);
    EXPECT_EQ(host->providerNames(), std::vector<std::string>{"late"});
    host.reset();
    EXPECT_EQ(getPellionExtensionControl(), nullptr);
}

// A host made while another lives and ended first hands the kit back to the one
// still living: a plug-in it loads then reaches it.
TEST_F(RtcKitHostTest, TheEndOfANewerHostLeavesTheLivingHostsControlToPlugins)
{
    rtckit::RtcKitHost living;
    auto newer = std::make_unique<rtckit::RtcKitHost>();
    newer.reset();
    rtckit::ExtensionControl* control = getPellionExtensionControl();
    ASSERT_NE(control, nullptr) << "the newer host's end left the living host's plug-ins no control";
    ASSERT_EQ(control->registerProvider("late", rtckit::RefPtr<rtckit::ExtensionProvider>(new LoggingOnLastReleaseProvider)), 0);
    EXPECT_EQ(living.providerNames(), std::vector<std::string>{"late"});
}

// Set by the probe filter: which filter is inside adaptVideoFrame, and whether
// one was destroyed while there.
std::atomic<const void*> g_adaptingFilter{nullptr};
std::atomic<bool> g_destroyedWhileAdapting{false};

// A kit interface whose last release deletes it.
template <typename Interface>
class Counted : public Interface
{
public:
    void addRef() const override { count_.fetch_add(1); }
    int32_t release() const override
    {
        if (count_.fetch_sub(1) - 1 > 0)
            return 1;
        delete this;
        return 0;
    }
    bool hasOneRef() const override { return count_.load() == 1; }

private:
    mutable std::atomic<int32_t> count_{0};
};

// A filter that answers every query with a constant and passes every frame on as it came (1).
class PassingFilter : public Counted<rtckit::VideoFilter>
{
public:
    bool supportsAdaptation() override { return true; }
    void setEnabled(bool) override {}
    bool isInitialized() override { return true; }
    int32_t setProperty(const char*, const void*, size_t) override { return 0; }
    int32_t getProperty(const char*, void*, size_t) override { return 0; }
    bool acceptsProperties() override { return true; }
    void onDataStreamWillStart() override {}
    bool wantsCameraFrames() override { return true; }
    bool acceptsAnyThread() override { return true; }
    void getProcessMode(int32_t*) override {}
    int32_t start(rtckit::RefPtr<rtckit::ExtensionControl>) override { return 0; }
    int32_t stop() override { return 0; }
    void getVideoFormatWanted(int32_t*, int32_t*) override {}
    int32_t processPosition() override { return 0; }
    int32_t adaptVideoFrame(const rtckit::RefPtr<rtckit::VideoFrameObject>&, rtckit::RefPtr<rtckit::VideoFrameObject>&) override { return 1; }
    int32_t pendingFrames() override { return 0; }
};

// A filter whose first frame waits, without touching the filter, until the test
// lets it go: meanwhile the test replaces it.
class HoldingFilter final : public PassingFilter
{
public:
    HoldingFilter(std::promise<void>* entered, std::shared_future<void> letGo) : entered_(entered), letGo_(std::move(letGo)) {}
    ~HoldingFilter() override
    {
        if (g_adaptingFilter.load() == this)
            g_destroyedWhileAdapting = true;
    }
    int32_t adaptVideoFrame(const rtckit::RefPtr<rtckit::VideoFrameObject>&, rtckit::RefPtr<rtckit::VideoFrameObject>&) override
    {
        std::promise<void>* entered = std::exchange(entered_, nullptr);
        if (entered == nullptr)
            return 1;
        g_adaptingFilter = this;
        const std::shared_future<void> letGo = letGo_;
        entered->set_value();
        // From here on only locals: the filter may be gone.
        letGo.wait_for(std::chrono::seconds(10));
        g_adaptingFilter = nullptr;
        return 1;
    }

private:
    std::promise<void>* entered_;
    std::shared_future<void> letGo_;
};

// A provider of the video filter `name`, each made by `make`, listed after the
// extensions named in `listedBefore`, which it makes none of.
class FilterProvider final : public Counted<rtckit::ExtensionProvider>
{
public:
    FilterProvider(const char* name, std::function<rtckit::RefPtr<rtckit::VideoFilter>()> make, std::vector<std::string> listedBefore = {})
        : name_(name), make_(std::move(make)), listedBefore_(std::move(listedBefore))
    {
    }
    void setExtensionControl(rtckit::ExtensionControl*) override {}
    void enumerateExtensions(rtckit::ExtensionInfo* list, int32_t& count) override
    {
        const int32_t listed = int32_t(listedBefore_.size()) + 1;
        for (int32_t i = 0; i < std::min(count, listed); ++i)
            list[i] = {1, i < int32_t(listedBefore_.size()) ? listedBefore_[size_t(i)].c_str() : name_};
        count = listed;
    }
    rtckit::RefPtr<rtckit::RefCountInterface> createAudioFilter(const char*) override { return nullptr; }
    rtckit::RefPtr<rtckit::VideoFilter> createVideoFilter(const char* name) override { return std::strcmp(name, name_) == 0 ? make_() : nullptr; }
    rtckit::RefPtr<rtckit::RefCountInterface> createVideoSink(const char*) override { return nullptr; }
    void onProviderUnloading() override {}

private:
    const char* name_;
    std::function<rtckit::RefPtr<rtckit::VideoFilter>()> make_;
    const std::vector<std::string> listedBefore_;
};

// The kit asks a provider for its list into room of its own choosing; a provider
// of more extensions than that room says how many it has, and is asked again.
TEST_F(RtcKitHostTest, AFilterListedPastTheRoomTheProviderWasFirstGivenIsMade)
{
    for (const int32_t before : {0, 7, 8, 40})
    {
        rtckit::RtcKitHost host;
        std::vector<std::string> others;
        for (int32_t i = 0; i < before; ++i)
            others.push_back("other" + std::to_string(i));
        ASSERT_EQ(getPellionExtensionControl()->registerProvider(
                      "many", rtckit::RefPtr<rtckit::ExtensionProvider>(new FilterProvider(
                                  "wanted", [] { return rtckit::RefPtr<rtckit::VideoFilter>(new PassingFilter); }, std::move(others)))),
                  0);
        EXPECT_TRUE(host.createFilter("wanted")) << before << " listed before it";
        EXPECT_NE(host.filter(), nullptr) << before << " listed before it";
    }
}

// A filter whose start answers `answer`, and which says whether it was enabled.
class StartingFilter final : public PassingFilter
{
public:
    StartingFilter(int32_t answer, std::atomic<bool>& enabled) : answer_(answer), enabled_(enabled) {}
    void setEnabled(bool enabled) override { enabled_ = enabled; }
    int32_t start(rtckit::RefPtr<rtckit::ExtensionControl>) override { return answer_; }

private:
    const int32_t answer_;
    std::atomic<bool>& enabled_;
};

// A filter that could not start is no filter made: it is not enabled, and the
// filter the host had before stays, so a frame never goes to a filter that failed.
TEST_F(RtcKitHostTest, AFilterWhoseStartFailsIsNotMade)
{
    for (const int32_t answer : {0, -1, 1, 2})
    {
        rtckit::RtcKitHost host;
        ASSERT_EQ(getPellionExtensionControl()->registerProvider(
                      "before", rtckit::RefPtr<rtckit::ExtensionProvider>(new FilterProvider(
                                    "before", [] { return rtckit::RefPtr<rtckit::VideoFilter>(new PassingFilter); }))),
                  0);
        ASSERT_TRUE(host.createFilter("before"));
        rtckit::VideoFilter* const before = host.filter();
        std::atomic<bool> enabled{false};
        ASSERT_EQ(getPellionExtensionControl()->registerProvider(
                      "starting", rtckit::RefPtr<rtckit::ExtensionProvider>(new FilterProvider("starting", [answer, &enabled] {
                          return rtckit::RefPtr<rtckit::VideoFilter>(new StartingFilter(answer, enabled));
                      }))),
                  0);
        const bool made = host.createFilter("starting");
        EXPECT_EQ(made, answer == 0) << "start answered " << answer;
        EXPECT_EQ(enabled.load(), answer == 0) << "start answered " << answer;
        EXPECT_EQ(host.filter() == before, answer != 0) << "start answered " << answer;
    }
}

// A provider whose filter cannot start leaves the name to the providers after
// it: the first of those whose filter starts gives the one the frames go to.
TEST_F(RtcKitHostTest, AFilterThatCannotStartLeavesTheNameToTheNextProvider)
{
    for (const int32_t failing : {1, 2})
    {
        rtckit::RtcKitHost host;
        std::atomic<bool> failedEnabled{false};
        std::atomic<bool> startedEnabled{false};
        for (int32_t i = 0; i < failing; ++i)
            ASSERT_EQ(getPellionExtensionControl()->registerProvider(
                          "failing", rtckit::RefPtr<rtckit::ExtensionProvider>(new FilterProvider("shared", [&failedEnabled] {
                              return rtckit::RefPtr<rtckit::VideoFilter>(new StartingFilter(-1, failedEnabled));
                          }))),
                      0);
        ASSERT_EQ(getPellionExtensionControl()->registerProvider(
                      "starting", rtckit::RefPtr<rtckit::ExtensionProvider>(new FilterProvider("shared", [&startedEnabled] {
                          return rtckit::RefPtr<rtckit::VideoFilter>(new StartingFilter(0, startedEnabled));
                      }))),
                  0);
        EXPECT_TRUE(host.createFilter("shared")) << failing << " failing before it";
        EXPECT_FALSE(failedEnabled.load()) << failing << " failing before it";
        EXPECT_TRUE(startedEnabled.load()) << failing << " failing before it";
        ASSERT_NE(host.filter(), nullptr);
    }
}

// A plug-in's entry, as its library's static initialiser names it: it registers
// its provider with the kit's control of the moment.
void RegisterTheOnceLoadedProvider()
{
    getPellionExtensionControl()->registerProvider(
        "once loaded", rtckit::RefPtr<rtckit::ExtensionProvider>(
                           new FilterProvider("once loaded", [] { return rtckit::RefPtr<rtckit::VideoFilter>(new PassingFilter); })));
}

// A library stays loaded once a host loaded it, and its static initialisers run
// no more: a host made later in the process that loads it again gets its
// providers all the same.
TEST_F(RtcKitHostTest, EachHostThatLoadsAPluginGetsItsProviders)
{
    ASSERT_EQ(registerProviderEntry("once loaded", RegisterTheOnceLoadedProvider), 0);
    for (int host = 0; host < 2; ++host)
    {
        rtckit::RtcKitHost kit;
        std::string error;
        // A library the process has loaded already, as the plug-in is the second time.
        ASSERT_TRUE(kit.loadExtension("libc.so.6", error)) << error;
        EXPECT_EQ(kit.providerNames(), std::vector<std::string>{"once loaded"}) << "host " << host;
        EXPECT_TRUE(kit.createFilter("once loaded")) << "host " << host;
        // Loaded again by the same host, the library gives it no second provider.
        ASSERT_TRUE(kit.loadExtension("libc.so.6", error)) << error;
        EXPECT_EQ(kit.providerNames().size(), 1u) << "host " << host;
    }
}

void RegisterTheSharedProvider()
{
    getPellionExtensionControl()->registerProvider(
        "shared", rtckit::RefPtr<rtckit::ExtensionProvider>(
                      new FilterProvider("shared", [] { return rtckit::RefPtr<rtckit::VideoFilter>(new PassingFilter); })));
}

// Two hosts at once that both load the plug-in: an entry that has run for each
// runs for neither again, whichever of them loads a library next.
TEST_F(RtcKitHostTest, APluginLoadedAgainByAnEarlierHostRunsItsEntryNoMore)
{
    ASSERT_EQ(registerProviderEntry("shared", RegisterTheSharedProvider), 0);
    const auto shared = [](const rtckit::RtcKitHost& kit) {
        const std::vector<std::string> names = kit.providerNames();
        return std::count(names.begin(), names.end(), "shared");
    };
    std::string error;
    rtckit::RtcKitHost first;
    ASSERT_TRUE(first.loadExtension("libc.so.6", error)) << error;
    rtckit::RtcKitHost second;
    ASSERT_TRUE(second.loadExtension("libc.so.6", error)) << error;
    ASSERT_TRUE(first.loadExtension("libc.so.6", error)) << error;
    EXPECT_EQ(shared(first), 1);
    EXPECT_EQ(shared(second), 1);
}

void RegisterTheLoadersProvider()
{
    getPellionExtensionControl()->registerProvider(
        "loaders", rtckit::RefPtr<rtckit::ExtensionProvider>(
                       new FilterProvider("loaders", [] { return rtckit::RefPtr<rtckit::VideoFilter>(new PassingFilter); })));
}

// With two hosts living, the plug-in's entry registers with the host that loaded
// it, whichever of them is the newer.
TEST_F(RtcKitHostTest, APluginsProviderGoesToTheHostThatLoadedIt)
{
    ASSERT_EQ(registerProviderEntry("loaders", RegisterTheLoadersProvider), 0);
    const auto loaders = [](const rtckit::RtcKitHost& kit) {
        const std::vector<std::string> names = kit.providerNames();
        return std::count(names.begin(), names.end(), "loaders");
    };
    for (const bool olderLoads : {true, false})
    {
        SCOPED_TRACE(olderLoads ? "the older host loads" : "the newer host loads");
        rtckit::RtcKitHost older;
        rtckit::RtcKitHost newer;
        rtckit::RtcKitHost& loading = olderLoads ? older : newer;
        std::string error;
        ASSERT_TRUE(loading.loadExtension("libc.so.6", error)) << error;
        EXPECT_EQ(loaders(older), olderLoads ? 1 : 0);
        EXPECT_EQ(loaders(newer), olderLoads ? 0 : 1);
    }
}

TEST_F(RtcKitHostTest, AFilterReplacedDuringAFrameLivesUntilTheFrameEnds)
{
    std::promise<void> entered;
    std::promise<void> letGo;
    rtckit::RtcKitHost host;
    // Only the first filter made holds its first frame.
    const auto makeHolding = [entered = &entered, letGo = letGo.get_future().share()]() mutable {
        return rtckit::RefPtr<rtckit::VideoFilter>(new HoldingFilter(std::exchange(entered, nullptr), letGo));
    };
    ASSERT_EQ(getPellionExtensionControl()->registerProvider("holding",
                                                             rtckit::RefPtr<rtckit::ExtensionProvider>(new FilterProvider("holding", makeHolding))),
              0);
    ASSERT_TRUE(host.createFilter("holding"));

    std::atomic<int32_t> sent{0};
    rtckit::VideoRun run;
    run.source = [](int32_t index) { return rtckit::SyntheticI420Frame(4, 2, index); };
    run.sink = [&sent](int32_t, const rtckit::VideoFrame&) { sent.fetch_add(1); };
    run.frames = 2;
    host.startVideo(std::move(run));
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    // The video thread is inside the first filter; replacing it must not end it there.
    ASSERT_TRUE(host.createFilter("holding"));
    letGo.set_value();
    host.waitVideo();
    EXPECT_FALSE(g_destroyedWhileAdapting.load()) << "the replaced filter was destroyed while it adapted a frame";
    EXPECT_EQ(sent.load(), 2) << "the second frame goes to the new filter";
}

// A filter that gives `answer` for every frame, with `output` made its own frame first when it is set.
class AnsweringFilter final : public PassingFilter
{
public:
    AnsweringFilter(int32_t answer, rtckit::RefPtr<rtckit::VideoFrameBuffer> output) : answer_(answer), output_(std::move(output)) {}
    int32_t adaptVideoFrame(const rtckit::RefPtr<rtckit::VideoFrameObject>& input, rtckit::RefPtr<rtckit::VideoFrameObject>& output) override
    {
        if (output_)
            output = rtckit::RefPtr<rtckit::VideoFrameObject>(new rtckit::VideoFrameObject(input->frame.withBuffer(output_)));
        return answer_;
    }

private:
    const int32_t answer_;
    const rtckit::RefPtr<rtckit::VideoFrameBuffer> output_;
};

// The sink gets the filter's frame only when the filter answered 0 and gave one; a
// filter that failed or passed sends the camera's frame on. One that answered 0 and
// gave no frame has nothing to send: the camera's frame in its place would pass for the filter's.
TEST_F(RtcKitHostTest, TheSinkGetsTheFrameTheFilterGaveAndNoOtherInItsPlace)
{
    enum class Sent
    {
        kFiltersFrame,
        kCameraFrame,
        kNoFrame,
    };
    const struct
    {
        const char* what;
        int32_t answer;
        bool givesFrame;
        Sent sent;
    } cases[] = {
        {"a frame of its own", 0, true, Sent::kFiltersFrame},
        {"success without a frame", 0, false, Sent::kNoFrame},
        {"the filter disabled", 1, false, Sent::kCameraFrame},
        {"a failure after it made a frame", 2, true, Sent::kCameraFrame},
        {"a failure", 2, false, Sent::kCameraFrame},
    };
    for (const auto& c : cases)
    {
        rtckit::RtcKitHost host;
        const rtckit::RefPtr<rtckit::VideoFrameBuffer> filters = c.givesFrame ? rtckit::SyntheticI420Frame(2, 2, 0) : nullptr;
        ASSERT_EQ(getPellionExtensionControl()->registerProvider(
                      "answering", rtckit::RefPtr<rtckit::ExtensionProvider>(new FilterProvider("answering", [&c, &filters] {
                          return rtckit::RefPtr<rtckit::VideoFilter>(new AnsweringFilter(c.answer, filters));
                      }))),
                  0);
        ASSERT_TRUE(host.createFilter("answering")) << c.what;
        const rtckit::RefPtr<rtckit::VideoFrameBuffer> camera = rtckit::SyntheticI420Frame(4, 2, 0);
        std::vector<std::pair<int32_t, const rtckit::VideoFrameBuffer*>> got;
        rtckit::VideoRun run;
        run.source = [&camera](int32_t) { return camera; };
        run.sink = [&got](int32_t result, const rtckit::VideoFrame& frame) { got.emplace_back(result, frame.buffer.get()); };
        run.frames = 1;
        host.startVideo(std::move(run));
        host.waitVideo();
        ASSERT_EQ(got.size(), 1u) << c.what;
        EXPECT_EQ(got[0].first, c.answer) << c.what;
        const rtckit::VideoFrameBuffer* expected = c.sent == Sent::kFiltersFrame ? filters.get()
                                                   : c.sent == Sent::kCameraFrame ? camera.get()
                                                                                  : nullptr;
        EXPECT_EQ(got[0].second, expected) << c.what;
    }
}

// The three ways a run is ended from outside it.
enum class RunEnding
{
    kStop,
    kHostsEnd,
    kNextRun,
};

const struct
{
    const char* name;
    RunEnding ending;
} kRunEndings[] = {
    {"a stop", RunEnding::kStop},
    {"the host's end", RunEnding::kHostsEnd},
    {"the next run's start", RunEnding::kNextRun},
};

// Ends the host's run as `ending` says; a next run sends one frame to `sentByTheNextRun`.
void EndTheRun(std::unique_ptr<rtckit::RtcKitHost>& host, RunEnding ending, std::atomic<int32_t>& sentByTheNextRun)
{
    switch (ending)
    {
    case RunEnding::kStop:
        host->stopVideo();
        break;
    case RunEnding::kHostsEnd:
        host.reset();
        break;
    case RunEnding::kNextRun: {
        rtckit::VideoRun next;
        next.source = [](int32_t index) { return rtckit::SyntheticI420Frame(2, 2, index); };
        next.sink = [&sentByTheNextRun](int32_t, const rtckit::VideoFrame&) { sentByTheNextRun.fetch_add(1); };
        next.frames = 1;
        host->startVideo(std::move(next));
        break;
    }
    }
}

// A camera pipe whose writer sent one frame and kept the pipe open held the
// video thread in its read for good, and with it whatever ended the run by
// waiting for it: a stop, the host's end, the start of the next run.
TEST_F(RtcKitHostTest, ARunThatWaitsForItsNextFrameEndsAtOnce)
{
    const struct
    {
        const char* name;
        bool fromPipe;
        int32_t fps;
        int32_t frames;
    } sources[] = {
        {"a camera pipe that sent one frame", true, 0, 10},
        // The wait is in the source's last call: the stop still ends it.
        {"a camera pipe that sent one frame of two", true, 0, 2},
        {"frames paced at one a second", false, 1, 10},
    };
    for (const auto& source : sources)
        for (const auto& ending : kRunEndings)
        {
            SCOPED_TRACE(std::string(source.name) + ", ended by " + ending.name);
            CameraPipe pipe(TempPath("camera-run.pipe"));
            rtckit::Y4mFrameReader reader;
            rtckit::VideoRun run;
            if (source.fromPipe)
            {
                pipe.write("YUV4MPEG2 W2 H2\nFRAME\nyyyyuv", true);
                std::string error;
                ASSERT_TRUE(reader.open(pipe.path(), error, std::chrono::steady_clock::now() + std::chrono::seconds(10))) << error;
                run.source = [&reader](int32_t) { return reader.next(); };
                run.stop = [&reader] { reader.cancel(); };
            }
            else
                run.source = [](int32_t index) { return rtckit::SyntheticI420Frame(2, 2, index); };
            std::atomic<int32_t> sent{0};
            std::atomic<int32_t> sentByTheNextRun{0};
            run.sink = [&sent](int32_t, const rtckit::VideoFrame&) { sent.fetch_add(1); };
            run.frames = source.frames;
            run.fps = source.fps;
            auto host = std::make_unique<rtckit::RtcKitHost>();
            host->startVideo(std::move(run));
            const auto started = std::chrono::steady_clock::now();
            while (sent.load() == 0 && std::chrono::steady_clock::now() - started < std::chrono::seconds(10))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const auto asked = std::chrono::steady_clock::now();
            WithinTenSeconds(pipe, [&] { EndTheRun(host, ending.ending, sentByTheNextRun); });
            EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(500)) << "the run's end waits for no frame";
            if (host)
                host->waitVideo();
            EXPECT_EQ(sent.load(), 1) << "only the frame before the run's end";
            EXPECT_EQ(sentByTheNextRun.load(), ending.ending == RunEnding::kNextRun ? 1 : 0);
        }
}

// Once a run had given all its frames, whatever ended it later still called
// its stop: an owner that let its camera go on seeing the last frame had the
// stop reach the freed camera.
TEST_F(RtcKitHostTest, ARunThatGaveItsLastFrameIsNeverStopped)
{
    for (const auto& ending : kRunEndings)
    {
        SCOPED_TRACE(std::string("ended by ") + ending.name);
        constexpr int32_t kFrames = 3;
        std::atomic<int32_t> sent{0};
        std::atomic<int32_t> sentByTheNextRun{0};
        std::atomic<int32_t> stops{0};
        rtckit::VideoRun run;
        run.source = [](int32_t index) { return rtckit::SyntheticI420Frame(2, 2, index); };
        // The sink still sends the last frame on after its owner has seen it.
        run.sink = [&sent](int32_t, const rtckit::VideoFrame&) {
            if (sent.fetch_add(1) + 1 == kFrames)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        };
        run.stop = [&stops] { stops.fetch_add(1); };
        run.frames = kFrames;
        auto host = std::make_unique<rtckit::RtcKitHost>();
        host->startVideo(std::move(run));
        // The last frame is all the owner waits for before it lets the camera go.
        const auto started = std::chrono::steady_clock::now();
        while (sent.load() < kFrames && std::chrono::steady_clock::now() - started < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(sent.load(), kFrames);
        EndTheRun(host, ending.ending, sentByTheNextRun);
        if (host)
            host->waitVideo();
        EXPECT_EQ(stops.load(), 0) << "the stop reached the camera after its last frame";
        EXPECT_EQ(sentByTheNextRun.load(), ending.ending == RunEnding::kNextRun ? 1 : 0);
    }
}

// Tells when the callbacks that hold it are gone.
struct CallbacksGone
{
    ~CallbacksGone() { gone.set_value(); }
    std::promise<void> gone;
};

// A filter that calls `onFrame` with each frame's index before it passes the frame on.
class CallingFilter final : public PassingFilter
{
public:
    explicit CallingFilter(std::function<void(int32_t index)> onFrame) : onFrame_(std::move(onFrame)) {}
    int32_t adaptVideoFrame(const rtckit::RefPtr<rtckit::VideoFrameObject>& input, rtckit::RefPtr<rtckit::VideoFrameObject>&) override
    {
        onFrame_(input->frame.id);
        return 1;
    }

private:
    std::function<void(int32_t index)> onFrame_;
};

// A run ended from its own source, filter or sink, on the video thread: the stop
// joined that thread from itself (std::terminate), and a host ended there left
// the thread to read the freed host once the callback returned.
TEST_F(RtcKitHostTest, ARunEndedFromItsOwnCallbackEndsThere)
{
    enum class Callback
    {
        kSource,
        kFilter,
        kSink,
    };
    const struct
    {
        const char* name;
        Callback callback;
    } callbacks[] = {
        {"its source", Callback::kSource},
        {"its filter", Callback::kFilter},
        {"its sink", Callback::kSink},
    };
    constexpr int32_t kEndingFrame = 1;
    for (const auto& callback : callbacks)
        for (const auto& ending : kRunEndings)
        {
            SCOPED_TRACE(std::string("ended by ") + ending.name + " from " + callback.name);
            auto host = std::make_unique<rtckit::RtcKitHost>();
            std::atomic<int32_t> sent{0};
            std::atomic<int32_t> sentByTheNextRun{0};
            std::atomic<int32_t> stops{0};
            // Let go of with the run's callbacks, once its thread is done with them.
            auto runAlive = std::make_shared<CallbacksGone>();
            std::future<void> runGone = runAlive->gone.get_future();
            rtckit::VideoRun run;
            run.source = [&, callback, ending, runAlive](int32_t index) {
                if (callback.callback == Callback::kSource && index == kEndingFrame)
                    EndTheRun(host, ending.ending, sentByTheNextRun);
                return rtckit::SyntheticI420Frame(2, 2, index);
            };
            run.sink = [&, callback, ending](int32_t, const rtckit::VideoFrame&) {
                if (sent.fetch_add(1) == kEndingFrame && callback.callback == Callback::kSink)
                    EndTheRun(host, ending.ending, sentByTheNextRun);
            };
            run.stop = [&stops] { stops.fetch_add(1); };
            run.frames = 5;
            if (callback.callback == Callback::kFilter)
            {
                const auto makeEnding = [&, ending] {
                    return rtckit::RefPtr<rtckit::VideoFilter>(new CallingFilter([&, ending](int32_t index) {
                        if (index == kEndingFrame)
                            EndTheRun(host, ending.ending, sentByTheNextRun);
                    }));
                };
                ASSERT_EQ(getPellionExtensionControl()->registerProvider(
                              "ending", rtckit::RefPtr<rtckit::ExtensionProvider>(new FilterProvider("ending", makeEnding))),
                          0);
                ASSERT_TRUE(host->createFilter("ending"));
            }
            host->startVideo(std::move(run));
            runAlive.reset();
            ASSERT_EQ(runGone.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the run still goes ten seconds after it was ended";
            if (host)
                host->waitVideo();
            host.reset();
            // The source's frame after its own stop goes nowhere; the filter's and the sink's were under way.
            EXPECT_EQ(sent.load(), callback.callback == Callback::kSource ? kEndingFrame : kEndingFrame + 1);
            EXPECT_EQ(stops.load(), 1) << "the camera is stopped while it may still be called";
            EXPECT_EQ(sentByTheNextRun.load(), ending.ending == RunEnding::kNextRun ? 1 : 0);
        }
}


// The owner waited for, stopped or ended a run, or started the next, while the
// run's sink started a run of its own: the owner's join cleared the handle that
// by then named the sink's run, whose thread was never joined and ran on with
// the freed host, and the handle left for the next wait had been joined already
// (std::terminate).
TEST_F(RtcKitHostTest, ARunStartedFromTheSinkWhileTheOwnerEndsTheRunEndsWithIt)
{
    const struct
    {
        const char* name;
        std::optional<RunEnding> ending;  // empty: the owner waits
    } ownerCalls[] = {
        {"a wait", std::nullopt},
        {"a stop", RunEnding::kStop},
        {"the host's end", RunEnding::kHostsEnd},
        {"the next run's start", RunEnding::kNextRun},
    };
    constexpr int32_t kChainedFrames = 5;
    for (const auto& call : ownerCalls)
    {
        SCOPED_TRACE(std::string("the owner's call: ") + call.name);
        auto host = std::make_unique<rtckit::RtcKitHost>();
        rtckit::RtcKitHost* const kit = host.get();  // the sink's view, not cleared by the host's end
        std::atomic<bool> inSink{false};
        std::atomic<int32_t> sentByChained{0};
        std::atomic<int32_t> sentByTheNextRun{0};
        auto chainedAlive = std::make_shared<CallbacksGone>();
        std::future<void> chainedGone = chainedAlive->gone.get_future();
        rtckit::VideoRun run;
        run.source = [](int32_t index) { return rtckit::SyntheticI420Frame(2, 2, index); };
        run.frames = 1;
        run.sink = [&, chainedAlive](int32_t, const rtckit::VideoFrame&) mutable {
            inSink = true;
            // The owner is in its call by now.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            rtckit::VideoRun chained;
            chained.source = [](int32_t index) { return rtckit::SyntheticI420Frame(2, 2, index); };
            chained.sink = [&sentByChained, keep = std::move(chainedAlive)](int32_t, const rtckit::VideoFrame&) { sentByChained.fetch_add(1); };
            chained.frames = kChainedFrames;
            chained.fps = 50;
            kit->startVideo(std::move(chained));
        };
        host->startVideo(std::move(run));
        chainedAlive.reset();
        const auto started = std::chrono::steady_clock::now();
        while (!inSink.load() && std::chrono::steady_clock::now() - started < std::chrono::seconds(10))
            std::this_thread::yield();
        if (call.ending)
            EndTheRun(host, *call.ending, sentByTheNextRun);
        else
            host->waitVideo();
        const bool chainedEnded = chainedGone.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        EXPECT_TRUE(chainedEnded) << "the sink's run outlives the owner's call";
        if (!call.ending)
        {
            EXPECT_EQ(sentByChained.load(), kChainedFrames) << "a wait waits for the run started meanwhile";
        }
        if (!chainedEnded)
            chainedGone.wait_for(std::chrono::seconds(3));
        if (host)
            host->waitVideo();
        EXPECT_EQ(sentByTheNextRun.load(), call.ending == RunEnding::kNextRun ? 1 : 0);
    }
}

// The owner's stop woke the source, whose own stopVideo then called the stop again.
TEST_F(RtcKitHostTest, ARunStoppedByItsOwnerAndItsSourceHasItsStopCalledOnce)
{
    rtckit::RtcKitHost host;
    std::promise<void> inSource;
    std::promise<void> stopped;
    std::atomic<int32_t> stops{0};
    rtckit::VideoRun run;
    run.source = [&, woken = stopped.get_future().share()](int32_t index) {
        inSource.set_value();
        woken.wait_for(std::chrono::seconds(10));
        host.stopVideo();
        return rtckit::SyntheticI420Frame(2, 2, index);
    };
    run.stop = [&] {
        if (stops.fetch_add(1) == 0)
            stopped.set_value();
    };
    run.frames = 1;
    host.startVideo(std::move(run));
    ASSERT_EQ(inSource.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    host.stopVideo();
    EXPECT_EQ(stops.load(), 1);
}

// A run's stop usually holds its camera: a run that was waited for lets it go.
TEST_F(RtcKitHostTest, ARunWaitedForLetsItsStopGo)
{
    for (const bool stopFirst : {false, true})
    {
        SCOPED_TRACE(stopFirst ? "stopped" : "waited for");
        rtckit::RtcKitHost host;
        auto cameraAlive = std::make_shared<CallbacksGone>();
        std::future<void> cameraGone = cameraAlive->gone.get_future();
        rtckit::VideoRun run;
        run.source = [](int32_t index) { return rtckit::SyntheticI420Frame(2, 2, index); };
        run.stop = [camera = std::move(cameraAlive)] {};
        run.frames = 2;
        host.startVideo(std::move(run));
        if (stopFirst)
            host.stopVideo();
        else
            host.waitVideo();
        EXPECT_EQ(cameraGone.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    }
}


// A camera whose source waits for its next frame until its run is stopped.
struct WaitingCamera
{
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool cancelled = false;
};

// A camera that reconnects when its wait is cut short: its source, once
// stopped, starts the next run before it returns. Every round of the stop
// found a new run waiting in its source, so a stop, the host's end or the next
// run's start went on for good.
TEST_F(RtcKitHostTest, TheRunsEndWhenAStoppedSourceStartsTheNextRun)
{
    for (const auto& ending : kRunEndings)
    {
        SCOPED_TRACE(std::string("ended by ") + ending.name);
        auto host = std::make_unique<rtckit::RtcKitHost>();
        rtckit::RtcKitHost* const kit = host.get();  // the sources' view, not cleared by the host's end
        std::atomic<bool> reconnects{true};
        std::atomic<int32_t> reconnected{0};
        std::atomic<int32_t> sentByTheNextRun{0};
        std::function<void()> connect;
        connect = [&] {
            auto camera = std::make_shared<WaitingCamera>();
            rtckit::VideoRun run;
            run.source = [&, camera](int32_t) -> rtckit::RefPtr<rtckit::VideoFrameBuffer> {
                {
                    std::unique_lock lock(camera->mutex);
                    camera->entered = true;
                    camera->changed.notify_all();
                    camera->changed.wait_for(lock, std::chrono::seconds(10), [&camera] { return camera->cancelled; });
                }
                if (reconnects.load())
                {
                    reconnected.fetch_add(1);
                    connect();
                }
                return nullptr;
            };
            run.stop = [camera] {
                std::lock_guard lock(camera->mutex);
                camera->cancelled = true;
                camera->changed.notify_all();
            };
            run.frames = 1000;
            kit->startVideo(std::move(run));
            // The new camera waits in its source before the old one returns, so the end going finds it there.
            std::unique_lock lock(camera->mutex);
            camera->changed.wait_for(lock, std::chrono::milliseconds(500), [&camera] { return camera->entered; });
        };
        connect();
        auto ended = std::async(std::launch::async, [&] { EndTheRun(host, ending.ending, sentByTheNextRun); });
        EXPECT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << "still ending the runs after " << reconnected.load() << " reconnects";
        reconnects = false;
        ended.wait();
        if (host)
            host->waitVideo();
        EXPECT_EQ(sentByTheNextRun.load(), ending.ending == RunEnding::kNextRun ? 1 : 0);
    }
}


// In a child: a run's sink starts a second run and waits for it; the second
// run's sink ends the runs as `ending` says. Exits 0 when the runs ended and
// the next run, if any, sent its frame.
[[noreturn]] void EndChainedRunsFromTheSecondSink(RunEnding ending)
{
    auto host = std::make_unique<rtckit::RtcKitHost>();
    rtckit::RtcKitHost* const kit = host.get();  // the sinks' view, not cleared by the host's end
    std::atomic<int32_t> sentByTheNextRun{0};
    std::promise<void> secondSinkDone;
    auto secondAlive = std::make_shared<CallbacksGone>();
    std::future<void> secondGone = secondAlive->gone.get_future();
    rtckit::VideoRun first;
    first.source = [](int32_t index) { return rtckit::SyntheticI420Frame(2, 2, index); };
    first.sink = [&, secondAlive](int32_t, const rtckit::VideoFrame&) mutable {
        rtckit::VideoRun second;
        second.source = [](int32_t index) { return rtckit::SyntheticI420Frame(2, 2, index); };
        second.sink = [&, keep = std::move(secondAlive)](int32_t, const rtckit::VideoFrame&) {
            // The first run's sink is in its wait by now.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EndTheRun(host, ending, sentByTheNextRun);
            secondSinkDone.set_value();
        };
        second.frames = 1;
        kit->startVideo(std::move(second));
        kit->waitVideo();
    };
    first.frames = 1;
    host->startVideo(std::move(first));
    secondAlive.reset();
    secondSinkDone.get_future().wait();
    if (host)
        host->waitVideo();
    host.reset();
    // A host ended from the second run's sink left that run's thread to end alone.
    secondGone.wait();
    std::exit(sentByTheNextRun.load() == (ending == RunEnding::kNextRun ? 1 : 0) ? 0 : 1);
}

// A run's sink started the next run and waited for it, and the next run's sink
// stopped the runs, started another or ended the host: each run's thread
// joined the other's, and the two waited for each other for good.
TEST_F(RtcKitHostTest, RunsStartedFromEachOthersCallbacksNeverWaitForEachOther)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ChildProcessTempFolders childFolders;
    for (const auto& ending : kRunEndings)
    {
        // A deadlock ends the child at the alarm.
        EXPECT_EXIT(
            {
                alarm(10);
                EndChainedRunsFromTheSecondSink(ending.ending);
            },
            ::testing::ExitedWithCode(0), "")
            << "the second run ended by " << ending.name;
    }
}

// A filter that tells when it is destroyed.
class TellingItsEndFilter final : public PassingFilter
{
public:
    explicit TellingItsEndFilter(std::atomic<bool>& gone) : gone_(gone) {}
    ~TellingItsEndFilter() override { gone_ = true; }

private:
    std::atomic<bool>& gone_;
};

// A host ended from its sink returned while the frame still held its filter:
// the filter's last release, plug-in code, ran later on the thread no one
// joins, at program end after the plug-in's own state was gone.
TEST_F(RtcKitHostTest, AHostEndedFromItsRunHasLetItsFilterGoWhenTheEndReturns)
{
    for (const bool fromSink : {false, true})
    {
        SCOPED_TRACE(fromSink ? "ended from its sink" : "ended from its source");
        auto* host = new rtckit::RtcKitHost;
        std::atomic<bool> filterGone{false};
        ASSERT_EQ(getPellionExtensionControl()->registerProvider(
                      "telling", rtckit::RefPtr<rtckit::ExtensionProvider>(new FilterProvider("telling", [&filterGone] {
                          return rtckit::RefPtr<rtckit::VideoFilter>(new TellingItsEndFilter(filterGone));
                      }))),
                  0);
        ASSERT_TRUE(host->createFilter("telling"));
        std::optional<bool> filterGoneWhenEnded;
        const auto endTheHost = [&] {
            delete std::exchange(host, nullptr);
            filterGoneWhenEnded = filterGone.load();
        };
        auto runAlive = std::make_shared<CallbacksGone>();
        std::future<void> runGone = runAlive->gone.get_future();
        rtckit::VideoRun run;
        run.source = [&, fromSink, runAlive](int32_t index) {
            if (!fromSink && index == 1)
                endTheHost();
            return rtckit::SyntheticI420Frame(2, 2, index);
        };
        run.sink = [&, fromSink](int32_t, const rtckit::VideoFrame&) {
            if (fromSink && host != nullptr)
                endTheHost();
        };
        run.frames = 3;
        host->startVideo(std::move(run));
        runAlive.reset();
        ASSERT_EQ(runGone.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(filterGoneWhenEnded, std::optional<bool>(true)) << "the filter outlived the host's end";
    }
}

// The regions mapped in this process now: a thread not joined keeps its stack mapped.
size_t MappedRegions()
{
    std::ifstream maps("/proc/self/maps");
    size_t count = 0;
    for (std::string line; std::getline(maps, line);)
        ++count;
    return count;
}

// Runs that start the next from their sink while the owner does not wait: each
// finished run's thread stayed unjoined until the owner's next wait, keeping
// its stack mapped, until the process ran out of mappings.
TEST_F(RtcKitHostTest, FinishedRunsStartedFromTheirSinksDoNotPileUp)
{
    constexpr int32_t kRuns = 3000;
    constexpr int32_t kRunsBetweenCounts = 100;
    // Two regions a thread; a few dozen threads' worth is the library's stack cache, not a pile.
    constexpr size_t kRegionsAllowed = 400;
    rtckit::RtcKitHost host;
    const size_t regionsBefore = MappedRegions();
    std::atomic<int32_t> started{1};
    std::atomic<size_t> mostRegions{0};
    std::promise<void> chainDone;
    std::function<void()> startNext = [&] {
        rtckit::VideoRun run;
        run.frames = 1;
        run.source = [](int32_t index) { return rtckit::SyntheticI420Frame(2, 2, index); };
        run.sink = [&](int32_t, const rtckit::VideoFrame&) {
            const int32_t runs = started.fetch_add(1);
            if (runs % kRunsBetweenCounts == 0)
                mostRegions = std::max(mostRegions.load(), MappedRegions());
            if (runs < kRuns)
                startNext();
            else
                chainDone.set_value();
        };
        host.startVideo(std::move(run));
    };
    startNext();
    ASSERT_EQ(chainDone.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
    host.waitVideo();
    EXPECT_LE(mostRegions.load(), regionsBefore + kRegionsAllowed) << "finished runs' threads left unjoined";
}

// A host ended from its run's sink and made again in the same storage there:
// the thread still counted as one of the new host's runs, so the new host's
// wait returned at once and its next start did not end the run going.
TEST_F(RtcKitHostTest, AHostMadeAgainWhereAnEndedHostWasWaitsForItsRuns)
{
    constexpr int32_t kFrames = 3;
    std::optional<rtckit::RtcKitHost> host;
    host.emplace();
    std::atomic<int32_t> sentByTheNewHostsRun{0};
    std::promise<int32_t> sentWhenWaited;
    rtckit::VideoRun first;
    first.frames = 1;
    first.source = [](int32_t index) { return rtckit::SyntheticI420Frame(2, 2, index); };
    first.sink = [&](int32_t, const rtckit::VideoFrame&) {
        host.reset();
        host.emplace();
        rtckit::VideoRun next;
        next.frames = kFrames;
        next.fps = 50;
        next.source = [](int32_t index) { return rtckit::SyntheticI420Frame(2, 2, index); };
        next.sink = [&](int32_t, const rtckit::VideoFrame&) { sentByTheNewHostsRun.fetch_add(1); };
        host->startVideo(std::move(next));
        host->waitVideo();
        sentWhenWaited.set_value(sentByTheNewHostsRun.load());
    };
    host->startVideo(std::move(first));
    std::future<int32_t> sent = sentWhenWaited.get_future();
    ASSERT_EQ(sent.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(sent.get(), kFrames) << "the new host's wait did not wait for its run";
    host->waitVideo();
    host.reset();
}

// Each frame's time was its index times the period rounded down to a whole
// microsecond, so at rates whose period is no whole number of them the
// timestamps fell behind the clip's clock more with every frame.
TEST_F(RtcKitHostTest, FrameTimesKeepToTheRateWithoutDrifting)
{
    const struct
    {
        int32_t fps;
        int32_t denominator;
        int32_t frame;
        int64_t timestampUs;
    } cases[] = {
        // A period of 333.67 microseconds, a thousand times the rate of 30000:1001.
        {3000000, 1001, 3, 1001},
        {3000000, 1001, 29, 9676},
        // A period of 33.33 microseconds: whole rates drifted too.
        {30000, 1, 3, 100},
        {30000, 1, 29, 966},
        // No rate: no time.
        {0, 1, 29, 0},
    };
    for (const auto& rate : cases)
    {
        SCOPED_TRACE(std::to_string(rate.fps) + ":" + std::to_string(rate.denominator) + " frame " + std::to_string(rate.frame));
        std::vector<int64_t> times;
        rtckit::VideoRun run;
        run.frames = rate.frame + 1;
        run.fps = rate.fps;
        run.fpsDenominator = rate.denominator;
        run.source = [](int32_t index) { return rtckit::SyntheticI420Frame(2, 2, index); };
        run.sink = [&times](int32_t, const rtckit::VideoFrame& frame) { times.push_back(frame.timestampUs); };
        rtckit::RtcKitHost host;
        host.startVideo(std::move(run));
        host.waitVideo();
        ASSERT_EQ(times.size(), size_t(rate.frame + 1));
        EXPECT_EQ(times[size_t(rate.frame)], rate.timestampUs);
    }
}

}  // namespace

// Two threads waiting for or stopping one run: the one that came second found
// the run's thread taken by the first and returned while the sink still ran,
// so whatever the sink used could be freed under it.
TEST_F(RtcKitHostTest, EveryWaitAndStopOfARunReturnsOnlyOnceItsThreadEnded)
{
    for (const bool secondStops : {false, true})
    {
        SCOPED_TRACE(secondStops ? "second stops" : "second waits");
        rtckit::RtcKitHost host;
        std::promise<void> inSink;
        std::promise<void> letGo;
        std::atomic<bool> sinkReturned{false};
        rtckit::VideoRun run;
        run.source = [](int32_t index) { return rtckit::SyntheticI420Frame(2, 2, index); };
        run.sink = [&, released = letGo.get_future().share()](int32_t, const rtckit::VideoFrame&) {
            inSink.set_value();
            released.wait_for(std::chrono::seconds(10));
            sinkReturned = true;
        };
        run.frames = 1;
        host.startVideo(std::move(run));
        ASSERT_EQ(inSink.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
        std::thread first([&host] { host.waitVideo(); });
        // The first has the run's thread to join by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::future<bool> second = std::async(std::launch::async, [&] {
            secondStops ? host.stopVideo() : host.waitVideo();
            return sinkReturned.load();
        });
        EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << "returned with the sink still running";
        letGo.set_value();
        EXPECT_TRUE(second.get()) << "returned before the sink did";
        first.join();
    }
}

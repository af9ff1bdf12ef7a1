#include <gtest/gtest.h>

#include <fcntl.h>
#include <rapidjson/document.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "tools/png/PngFile.h"
#include "tools/png/tests/GoldenPng.h"

// vistrel-pack makes a tiny bundle and vistrel-host plays it as a host would,
// in processes of their own; the files it leaves are checked as a person's
// viewer and player would read them.

namespace
{
namespace fs = std::filesystem;

constexpr int kFrames = 30;
constexpr int kViews = 2;
constexpr size_t kFrameBytes = 320 * 180 * 3 / 2;
constexpr const char* kTinyScene = R"({"scenes": [{"name": "Tiny", "objects": [{"name": "Cube", "position": [0, 0, 2]}]}]})";

std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs the command; its standard output comes back, standard error goes to `log`.
int RunCommand(const std::string& command, const fs::path& log, std::string& output)
{
    FILE* pipe = popen((command + " 2>" + log.string()).c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char buffer[512];
    for (size_t count; (count = fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
        output.append(buffer, count);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Removes a test's scratch folder however the test ends: a failed assertion
// returns before the test's last line.
class RemovedWhenDone
{
public:
    explicit RemovedWhenDone(fs::path folder) : folder_(std::move(folder)) {}
    ~RemovedWhenDone()
    {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    RemovedWhenDone(const RemovedWhenDone&) = delete;
    RemovedWhenDone& operator=(const RemovedWhenDone&) = delete;

private:
    const fs::path folder_;
};

fs::path ScratchRoot(const std::string& name)
{
    const fs::path root = fs::path(testing::TempDir()) / ("vistrel-host-e2e-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "bundle");
    return root;
}

// vistrel-pack writes the tiny scene's bundle into root/bundle; its log goes to root/pack.log.
bool PackTinyBundle(const fs::path& root)
{
    std::ofstream(root / "tiny.json") << kTinyScene;
    std::string output;
    return RunCommand(std::string(VISTREL_PACK_PATH) + " " + (root / "tiny.json").string() + " " + (root / "bundle" / "Data").string(),
                      root / "pack.log", output) == 0;
}

// A 320x180 4:2:0 clip of exactly 30 frames at 30 fps.
void ExpectThirtyFrameClip(const fs::path& path, const std::string& header = "YUV4MPEG2 W320 H180 F30:1 Ip A1:1 C420jpeg\n")
{
    const std::string clip = ReadFile(path);
    ASSERT_EQ(clip.size(), header.size() + kFrames * (6 + kFrameBytes)) << path;
    EXPECT_EQ(clip.substr(0, header.size()), header) << path;
    for (size_t frame = 0; frame < kFrames; ++frame)
        EXPECT_EQ(clip.substr(header.size() + frame * (6 + kFrameBytes), 6), "FRAME\n") << path << " frame " << frame;
}

class VistrelHostEndToEnd : public testing::TestWithParam<const char*>
{
};

TEST_P(VistrelHostEndToEnd, TwoViewsDeliverThirtyFramesEachToPngAndY4m)
{
    const fs::path root = ScratchRoot(GetParam());
    const RemovedWhenDone removed(root);
    ASSERT_TRUE(PackTinyBundle(root)) << ReadFile(root / "pack.log");
    std::ofstream(root / "script.jsonl") << "{\"atFrame\": 5, \"key\": \"mirrorAvatar\", \"message\": {\"enable\": 1}}\n";
    std::string output;

    const fs::path out = root / "out";
    const int code = RunCommand(std::string(VISTREL_HOST_PATH) + " --bundle " + (root / "bundle").string() + " --out " + out.string() +
                             " --frames 30 --size 320x180 --views 2 --timeout 240 --script " + (root / "script.jsonl").string() +
                             " --threading " + GetParam(),
                         root / "host.log", output);
    ASSERT_EQ(code, 0) << output << ReadFile(root / "host.log").substr(0, 20000);
    EXPECT_EQ(output.rfind("vistrel-host: ok: 30 frames in each of 2 views at ", 0), 0u) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;

    for (int view = 0; view < kViews; ++view)
    {
        const fs::path folder = out / ("view" + std::to_string(view));
        for (int frame = 1; frame <= kFrames; ++frame)
        {
            char name[32];
            std::snprintf(name, sizeof(name), "frame-%05d.png", frame);
            const DecodedPng png = ReadRgbPng((folder / name).string());
            EXPECT_EQ(png.width, 320) << folder / name;
            EXPECT_EQ(png.height, 180) << folder / name;
            EXPECT_EQ(png.rgb.size(), 320u * 180 * 3) << folder / name;
        }
        ExpectThirtyFrameClip(out / ("view" + std::to_string(view) + ".y4m"));
    }
    EXPECT_FALSE(ReadRgbPng((out / "contact-sheet.png").string()).rgb.empty());

    // The engine started and unloaded, once frames flowed it never reported
    // video disabled before the host destroyed it, and the scripted message
    // went out once every view had its fifth frame.
    std::istringstream lines(ReadFile(out / "events.jsonl"));
    bool initialized = false, uninitialized = false, destroying = false;
    int disabledWhileEnabled = 0;
    std::vector<int> scriptedAt;
    for (std::string line; std::getline(lines, line);)
    {
        rapidjson::Document event;
        event.Parse(line.c_str());
        ASSERT_FALSE(event.HasParseError()) << line;
        const std::string type = event["type"].GetString();
        const std::string key = event.HasMember("key") ? event["key"].GetString() : "";
        initialized |= type == "message" && key == "initializeFinish";
        uninitialized |= type == "message" && key == "uninitializeFinish";
        destroying |= type == "host" && std::string(event["message"].GetString()) == "destroy";
        disabledWhileEnabled += key == "disableVideo" && event["frame"].GetInt() > 0 && !destroying ? 1 : 0;
        if (type == "sent" && key == "mirrorAvatar" && std::string(event["message"].GetString()) == "{\"enable\":1}")
            scriptedAt.push_back(event["frame"].GetInt());
    }
    EXPECT_TRUE(initialized);
    EXPECT_TRUE(uninitialized);
    EXPECT_TRUE(destroying);
    EXPECT_EQ(disabledWhileEnabled, 0);
    ASSERT_EQ(scriptedAt.size(), 1u);
    EXPECT_GE(scriptedAt[0], 5);
    EXPECT_LT(scriptedAt[0], kFrames);

    rapidjson::Document summary;
    summary.Parse(ReadFile(out / "summary.json").c_str());
    ASSERT_TRUE(summary.IsObject());
    EXPECT_STREQ(summary["status"].GetString(), "ok");
    ASSERT_EQ(summary["views"].Size(), 2u);
    for (const auto& view : summary["views"].GetArray())
    {
        EXPECT_EQ(view["frames"].GetInt(), kFrames);
        EXPECT_GT(view["framesPerSecond"].GetDouble(), 0);
        EXPECT_GE(view["worstIntervalMs"].GetDouble(), view["meanIntervalMs"].GetDouble());
    }
}

fs::path SourceRoot()
{
    const char* source = std::getenv("VISTREL_SOURCE_DIR");
    return fs::path(source != nullptr ? source : ".");
}

// The packed sample scene, played by the host at 320x180, shows the packer's
// forward frame in every threading mode; with native jobs every draw runs on a
// job device. The packer draws into a render texture and the host into the
// display, both upright, so one stored frame serves both.
TEST_P(VistrelHostEndToEnd, TheSampleSceneShowsItsGoldenFrame)
{
    const fs::path root = ScratchRoot(std::string("sample-") + GetParam());
    const RemovedWhenDone removed(root);
    const fs::path sample = SourceRoot() / "tools/vistrel-pack/sample/sample.json";
    std::string output;
    ASSERT_EQ(RunCommand(std::string(VISTREL_PACK_PATH) + " " + sample.string() + " " + (root / "bundle" / "Data").string(), root / "pack.log",
                         output),
              0)
        << "the sample is read from " << sample << "\n"
        << ReadFile(root / "pack.log");
    const fs::path out = root / "out";
    ASSERT_EQ(RunCommand(std::string(VISTREL_HOST_PATH) + " --bundle " + (root / "bundle").string() + " --out " + out.string() +
                             " --frames 3 --size 320x180 --timeout 240 --threading " + GetParam(),
                         root / "host.log", output),
              0)
        << output << ReadFile(root / "host.log").substr(0, 20000);
    // Every frame, the first too: the threaded mode once handed the host its
    // first frame before the render thread had drawn into it (all black).
    for (int frame = 1; frame <= 3; ++frame)
    {
        char name[32];
        std::snprintf(name, sizeof(name), "frame-%05d.png", frame);
        SCOPED_TRACE(name);
        const DecodedPng png = ReadRgbPng((out / "view0" / name).string());
        expectGoldenPng(png.rgb, 320, 180, SourceRoot() / "tools/vistrel-pack/tests/golden/sample_forward_320x180.png");
    }
}

INSTANTIATE_TEST_SUITE_P(Threading, VistrelHostEndToEnd, testing::Values("direct", "mt", "jobs"));

// The demo packs the sample before it plays it: the packer has no screen, and
// its cameras are made without one, so it prints nothing on the way.
TEST(VistrelPackEndToEnd, PackingTheSampleSaysNothing)
{
    const fs::path root = ScratchRoot("pack-quiet");
    const RemovedWhenDone removed(root);
    std::string output;
    ASSERT_EQ(RunCommand(std::string(VISTREL_PACK_PATH) + " " + (SourceRoot() / "tools/vistrel-pack/sample/sample.json").string() + " " +
                             (root / "bundle" / "Data").string(),
                         root / "pack.log", output),
              0)
        << ReadFile(root / "pack.log");
    EXPECT_EQ(output, "");
    EXPECT_EQ(ReadFile(root / "pack.log"), "");
}

// A bundle whose data the player cannot use fails the run with exit 1, whether
// the player ends the process at once or starts without a scene, and the run's
// scratch folder goes either way.
TEST(VistrelHostDamagedBundleEndToEnd, FailsTheRunAndLeavesNoScratchFolder)
{
    const fs::path root = ScratchRoot("damaged");
    const RemovedWhenDone removed(root);
    ASSERT_TRUE(PackTinyBundle(root)) << ReadFile(root / "pack.log");
    const struct
    {
        const char* name;
        const char* file;
        long kept;  // bytes left of the file; -1 removes it
        const char* output;  // on standard output; the player that ends the process leaves it empty
        const char* log;
        bool unloads;  // a player that started without a scene is still destroyed
    } kCases[] = {
        {"level-missing", "level0", -1, "the player loaded no scene from the bundle", "Failed to load scene 'Tiny'", true},
        {"level-cut", "level0", 3000, "the player loaded no scene from the bundle", "Failed to load scene 'Tiny'", true},
        {"managers-cut", "globalgamemanagers", 10, "", "engine initialization failed", false},
    };
    for (const auto& damage : kCases)
    {
        const fs::path run = root / damage.name;
        fs::create_directories(run / "scratch");
        fs::copy(root / "bundle", run / "bundle", fs::copy_options::recursive);
        const fs::path file = run / "bundle" / "Data" / damage.file;
        if (damage.kept < 0)
            fs::remove(file);
        else
            fs::resize_file(file, uintmax_t(damage.kept));
        std::string output;
        const int code = RunCommand("TMPDIR=" + (run / "scratch").string() + " " + VISTREL_HOST_PATH + " --bundle " + (run / "bundle").string() +
                                        " --out " + (run / "out").string() + " --frames 2 --size 64x36 --timeout 120",
                                    run / "host.log", output);
        const std::string log = ReadFile(run / "host.log");
        EXPECT_EQ(code, 1) << damage.name << ": " << output;
        EXPECT_NE(output.find(damage.output), std::string::npos) << damage.name << ": " << output;
        EXPECT_NE(log.find(damage.log), std::string::npos) << damage.name;
        EXPECT_TRUE(fs::is_empty(run / "scratch")) << damage.name;
        EXPECT_EQ(ReadFile(run / "out" / "events.jsonl").find("\"key\":\"uninitializeFinish\"") != std::string::npos, damage.unloads)
            << damage.name;
    }
}

// A run that ends before its views are made still sums up every view it was
// to play, each with no frames: its summary once listed none, and its line
// read "0 frames in each of 0 views".
TEST(VistrelHostEarlyEndEndToEnd, TheSummaryStillHoldsEveryView)
{
    const fs::path root = ScratchRoot("early-end");
    const RemovedWhenDone removed(root);
    ASSERT_TRUE(PackTinyBundle(root)) << ReadFile(root / "pack.log");
    fs::remove(root / "bundle" / "Data" / "level0");
    ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0600), 0);
    const std::string pipe = (root / "pipe").string();
    const struct
    {
        const char* name;
        std::string options;
        int code;
        unsigned views;
        const char* where;
    } kCases[] = {
        {"no scene", "--views 2 --frames 2 --size 64x36 --timeout 120", 1, 2, "in each of 2 views"},
        {"script pipe", "--views 3 --timeout 1 --script " + pipe, 2, 3, "in each of 3 views"},
        {"camera pipe", "--extension --timeout 1 --camera " + pipe, 2, 1, "in 1 view"},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.name);
        const fs::path out = root / "out";
        std::string output;
        const int code = RunCommand("timeout 60 " + std::string(VISTREL_HOST_PATH) + " --bundle " + (root / "bundle").string() + " --out " +
                                        out.string() + " " + c.options,
                                    root / "host.log", output);
        EXPECT_EQ(code, c.code) << output;
        EXPECT_NE(output.find(std::string(": 0 frames ") + c.where), std::string::npos) << output;
        rapidjson::Document summary;
        summary.Parse(ReadFile(out / "summary.json").c_str());
        ASSERT_TRUE(summary.IsObject() && summary["views"].IsArray()) << ReadFile(out / "summary.json");
        EXPECT_EQ(summary["views"].Size(), c.views);
        for (const auto& view : summary["views"].GetArray())
            EXPECT_EQ(view["frames"].GetInt(), 0);
    }
}

// A run refused before it plays (a wrong bundle, script or camera clip) leaves
// its fresh event log and no earlier run's pictures to pass for its own, but the
// clip or script it was given from the output folder stays as it was.
TEST(VistrelHostRefusedRunEndToEnd, LeavesNoEarlierPicturesAndKeepsItsInput)
{
    const fs::path root = ScratchRoot("refused");
    const RemovedWhenDone removed(root);
    const std::string goodClip = "YUV4MPEG2 W4 H2 F30:1 C420jpeg\nFRAME\n" + std::string(12, char(16));
    const std::string oddClip = "YUV4MPEG2 W3 H2 F30:1 C420jpeg\nFRAME\n" + std::string(9, char(16));
    // Past what a view may be: the engine would refuse the size and the frames pass unrendered.
    const std::string wideClip = "YUV4MPEG2 W4000 H2 F30:1 C420jpeg\nFRAME\n" + std::string(12000, char(16));
    const std::string tallClip = "YUV4MPEG2 W2 H4000 F30:1 C420jpeg\nFRAME\n" + std::string(12000, char(16));
    const struct
    {
        const char* name;
        const char* input;  // a file in the output folder given to the run
        std::string bytes;
        const char* options;  // with the input's path after them
        const char* error;
    } kCases[] = {
        {"no-bundle", "", "", "", "not a player bundle"},
        {"bad-script", "view0/frame-00002.png", "{\"atFrame\": 1}\n", "--script", "\"key\" must be a non-empty string"},
        {"camera-no-bundle", "camera.y4m", goodClip, "--extension --camera", "not a player bundle"},
        {"camera-odd", "call.y4m", oddClip, "--extension --camera", "its frames are 3x2: the width and height must be even"},
        {"camera-wide", "camera.y4m", wideClip, "--extension --camera",
         "its frames are 4000x2: the width and height must be even and at most 3999"},
        {"camera-tall", "camera.y4m", tallClip, "--extension --camera",
         "its frames are 2x4000: the width and height must be even and at most 3999"},
        {"camera-damaged", "view1.y4m", "YUV4MPEG", "--extension --camera", "is no YUV4MPEG2 file"},
        {"camera-interlaced", "camera.y4m", "YUV4MPEG2 W4 H2 F30:1 Ib C420jpeg\nFRAME\n" + std::string(12, char(16)), "--extension --camera",
         "interlace tag Ib"},
        // One frame a day: the call's second frame came long after its timeout.
        {"camera-slow", "camera.y4m", "YUV4MPEG2 W4 H2 F1:100000 C420jpeg\nFRAME\n" + std::string(12, char(16)), "--extension --camera",
         "the frame rate 1:100000 is past what the call kit can feed in --timeout 60 s: its frames come 100000 s apart"},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.name);
        const fs::path out = root / c.name;
        fs::create_directories(out / "view0");
        fs::create_directories(out / "view1");
        for (const char* name : {"view0/frame-00001.png", "view0/frame-00002.png", "view1/frame-00001.png", "view0.y4m", "view1.y4m",
                                 "camera.y4m", "call.y4m", "contact-sheet.png", "summary.json", "notes.txt"})
            std::ofstream(out / name) << "earlier";
        std::string command = std::string(VISTREL_HOST_PATH) + " --bundle " + (root / "bundle").string() + " --out " + out.string() +
                              " --frames 2 --size 64x36";
        if (*c.input != '\0')
        {
            std::ofstream(out / c.input, std::ios::binary) << c.bytes;
            command += std::string(" ") + c.options + " " + (out / c.input).string();
        }
        std::string output;
        EXPECT_EQ(RunCommand(command, root / (std::string(c.name) + ".log"), output), 1);
        EXPECT_NE(ReadFile(root / (std::string(c.name) + ".log")).find(c.error), std::string::npos);
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(out))
            if (entry.is_regular_file())
                files.push_back(fs::relative(entry.path(), out).string());
        std::sort(files.begin(), files.end());
        std::vector<std::string> expected = {"events.jsonl", "notes.txt"};
        if (*c.input != '\0')
            expected.push_back(c.input);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(files, expected);
        if (*c.input != '\0')
        {
            EXPECT_EQ(ReadFile(out / c.input), c.bytes);
        }
    }
}

// Every entry under `folder` by its path inside it, with a hash of a file's bytes.
std::vector<std::pair<std::string, size_t>> FolderContents(const fs::path& folder)
{
    std::vector<std::pair<std::string, size_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        files.emplace_back(fs::relative(entry.path(), folder).string(),
                           entry.is_regular_file() ? std::hash<std::string>()(ReadFile(entry.path())) : 0);
    std::sort(files.begin(), files.end());
    return files;
}

// Runs the host on `bundle` writing to `out` (with `options`), logging to `log`,
// and expects the run refused with `refusal` in its log and the bundle's
// contents still `before`.
void ExpectRefusedWithTheBundleUnchanged(const fs::path& bundle, const fs::path& out, const char* options, const fs::path& log,
                                         const char* refusal, const std::vector<std::pair<std::string, size_t>>& before)
{
    std::string output;
    const int code = RunCommand(std::string(VISTREL_HOST_PATH) + " --bundle " + bundle.string() + " --out " + out.string() +
                                    " --frames 2 --size 64x36 --timeout 120" + options,
                                log, output);
    EXPECT_EQ(code, 1) << output;
    EXPECT_NE(ReadFile(log).find(refusal), std::string::npos) << ReadFile(log).substr(0, 4000);
    EXPECT_EQ(FolderContents(bundle), before);
}

// An output folder that is the bundle or lies in it is refused before anything
// is written or removed: the run once wrote its clips, pictures and logs into
// the bundle, and cleared an earlier run's files of those names there; an
// --out that left the bundle through a link and came back by ".." passed.
TEST(VistrelHostOutputInBundleEndToEnd, IsRefusedAndTheBundleStaysAsItWas)
{
    const fs::path root = ScratchRoot("out-in-bundle");
    const RemovedWhenDone removed(root);
    ASSERT_TRUE(PackTinyBundle(root)) << ReadFile(root / "pack.log");
    const fs::path bundle = root / "bundle";
    std::ofstream(bundle / "summary.json") << "the bundle's own";
    fs::create_symlink(bundle / "Data", root / "data-link");
    fs::create_directories(root / "elsewhere" / "deep");
    fs::create_symlink(root / "elsewhere" / "deep", bundle / "far");
    const auto before = FolderContents(bundle);
    const struct
    {
        const char* name;
        fs::path out;
        const char* options;
    } cases[] = {
        {"the-bundle", bundle, ""},
        {"a-new-folder-in-its-data", bundle / "Data" / "run", ""},
        {"a-link-to-its-data", root / "data-link", " --extension"},
        {"back-through-a-link-out-of-it", bundle / "far" / "..", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ExpectRefusedWithTheBundleUnchanged(bundle, c.out, c.options, root / (std::string(c.name) + ".log"), "lies in the bundle",
                                            before);
    }
}

// A bundle that is one of the output folder's view folders is refused before
// anything is written or removed: the run cleared the frame PNGs it held (and
// the host's run wrote its own there), though the bundle is never changed. An
// --out whose ".." came after a link was judged where the link leads.
TEST(VistrelHostBundleAsViewFolderEndToEnd, IsRefusedAndTheBundleStaysAsItWas)
{
    const fs::path root = ScratchRoot("bundle-as-view");
    const RemovedWhenDone removed(root);
    ASSERT_TRUE(PackTinyBundle(root)) << ReadFile(root / "pack.log");
    const fs::path out = root / "out";
    fs::create_directories(out);
    fs::path bundle = root / "bundle";
    std::ofstream(bundle / "frame-00001.png") << "the bundle's own";
    // The run writes ROOT/out for ROOT/far/../out, wherever the link leads.
    fs::create_directories(root / "elsewhere" / "deep");
    fs::create_symlink(root / "elsewhere" / "deep", root / "far");
    const auto before = FolderContents(bundle);
    const struct
    {
        const char* view;
        fs::path out;
        const char* options;
    } cases[] = {
        {"view0", out, ""},
        {"view3", out, " --extension"},
        {"view5", root / "far" / ".." / "out", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.view);
        fs::rename(bundle, out / c.view);
        bundle = out / c.view;
        ExpectRefusedWithTheBundleUnchanged(bundle, c.out, c.options, root / (std::string(c.view) + ".log"),
                                            "is a view folder of --out", before);
    }
}

// A --script pipe that no writer opens times the run out at its --timeout; the
// run once waited for a writer before its time had begun.
TEST(VistrelHostScriptPipeEndToEnd, APipeNoWriterOpensTimesTheRunOut)
{
    const fs::path root = ScratchRoot("script-pipe");
    const RemovedWhenDone removed(root);
    ASSERT_EQ(mkfifo((root / "script").c_str(), 0600), 0);
    std::string output;
    // `timeout` ends a run that waits for ever.
    const int code = RunCommand("timeout 60 " + std::string(VISTREL_HOST_PATH) + " --bundle " + (root / "bundle").string() + " --out " +
                                    (root / "out").string() + " --script " + (root / "script").string() + " --timeout 1",
                                root / "host.log", output);
    EXPECT_EQ(code, 2);
    EXPECT_NE(ReadFile(root / "host.log").find("not read to its end before the run's timeout"), std::string::npos);
    // Told as every timed-out run tells it: the summary line, summary.json and the event log.
    EXPECT_EQ(output.rfind("vistrel-host: " + (root / "script").string() + ": not read to its end before the run's timeout: 0 frames", 0), 0u)
        << output;
    rapidjson::Document summary;
    summary.Parse(ReadFile(root / "out" / "summary.json").c_str());
    ASSERT_TRUE(summary.IsObject());
    EXPECT_EQ(summary["exitCode"].GetInt(), 2);
    EXPECT_NE(std::string(summary["status"].GetString()).find("not read to its end"), std::string::npos);
    EXPECT_NE(ReadFile(root / "out" / "events.jsonl").find("not read to its end"), std::string::npos);
}

// A --camera pipe that no writer opens times the call out as every timed-out
// run: it once ended with no summary and no summary line.
TEST(VistrelHostCameraPipeEndToEnd, APipeNoWriterOpensTimesTheRunOut)
{
    const fs::path root = ScratchRoot("camera-pipe");
    const RemovedWhenDone removed(root);
    ASSERT_EQ(mkfifo((root / "camera").c_str(), 0600), 0);
    std::string output;
    const int code = RunCommand("timeout 60 " + std::string(VISTREL_HOST_PATH) + " --bundle " + (root / "bundle").string() + " --out " +
                                    (root / "out").string() + " --extension --camera " + (root / "camera").string() + " --timeout 1",
                                root / "host.log", output);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(output.rfind("vistrel-host: " + (root / "camera").string(), 0), 0u) << output;
    EXPECT_NE(output.find(": 0 frames"), std::string::npos) << output;
    rapidjson::Document summary;
    summary.Parse(ReadFile(root / "out" / "summary.json").c_str());
    ASSERT_TRUE(summary.IsObject());
    EXPECT_EQ(summary["exitCode"].GetInt(), 2);
    EXPECT_EQ(std::string(summary["status"].GetString()).rfind((root / "camera").string(), 0), 0u);
    EXPECT_NE(ReadFile(root / "out" / "events.jsonl").find((root / "camera").string()), std::string::npos);
    EXPECT_NE(ReadFile(root / "host.log").find((root / "camera").string()), std::string::npos);
}

// The time a camera pipe takes to give its header is the call's own: the
// call's timer once started after the open, so a slow header could double the run.
TEST(VistrelHostCameraPipeEndToEnd, ASlowHeaderUsesTheRunsTime)
{
    const fs::path root = ScratchRoot("camera-slow");
    const RemovedWhenDone removed(root);
    ASSERT_TRUE(PackTinyBundle(root)) << ReadFile(root / "pack.log");
    const fs::path camera = root / "camera";
    ASSERT_EQ(mkfifo(camera.c_str(), 0600), 0);
    // The writer opens once the run does, gives the header 4.5 s into the run's 5 and never a frame.
    // Counted from the launch, which comes before the run's own start: a slow start to the
    // open leaves the header still inside the run's time.
    int writer = -1;
    std::chrono::steady_clock::time_point headerSent{};
    const auto launched = std::chrono::steady_clock::now();
    std::thread feeder([&] {
        // A run that ended first leaves the pipe without a reader: the write fails rather than ending the tests.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        const auto giveUp = launched + std::chrono::seconds(30);
        while ((writer = open(camera.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (writer < 0)
            return;
        std::this_thread::sleep_until(launched + std::chrono::milliseconds(4500));
        const std::string header = "YUV4MPEG2 W64 H36 F30:1 Ip A1:1 C420jpeg\n";
        headerSent = std::chrono::steady_clock::now();
        EXPECT_EQ(write(writer, header.data(), header.size()), ssize_t(header.size()));
    });
    std::string output;
    const int code = RunCommand("timeout 60 " + std::string(VISTREL_HOST_PATH) + " --bundle " + (root / "bundle").string() + " --out " +
                                    (root / "out").string() + " --extension --frames 100000 --camera " + camera.string() + " --timeout 5",
                                root / "host.log", output);
    const auto ended = std::chrono::steady_clock::now();
    feeder.join();
    ASSERT_GE(writer, 0);
    close(writer);
    EXPECT_EQ(code, 2) << output;
    // Half a second of the run's time was left once the header came; the rest is the run's
    // start and ending, which a loaded machine may stretch by seconds. A timer started after
    // the header would have left the run all of its 5, and a run never ends before its time.
    EXPECT_LT(ended - headerSent, std::chrono::milliseconds(4500)) << output;
}

// An event log that is a pipe nobody reads times the run out as its other
// waits do: the open once blocked for ever, before the run had a deadline.
TEST(VistrelHostOutputPipeEndToEnd, AnEventLogPipeNobodyReadsTimesTheRunOut)
{
    for (const char* kind : {"", " --extension"})
    {
        SCOPED_TRACE(kind);
        const fs::path root = ScratchRoot("log-pipe");
        const RemovedWhenDone removed(root);
        fs::create_directories(root / "out");
        ASSERT_EQ(mkfifo((root / "out" / "events.jsonl").c_str(), 0600), 0);
        std::string output;
        const auto started = std::chrono::steady_clock::now();
        // `timeout` ends a run that waits for ever.
        const int code = RunCommand("timeout 30 " + std::string(VISTREL_HOST_PATH) + " --bundle " + (root / "bundle").string() +
                                        " --out " + (root / "out").string() + " --frames 5 --size 320x180 --timeout 2" + kind,
                                    root / "host.log", output);
        EXPECT_EQ(code, 2) << output << ReadFile(root / "host.log").substr(0, 20000);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        EXPECT_NE(output.find("events.jsonl: no reader opened the pipe"), std::string::npos) << output;
        rapidjson::Document summary;
        summary.Parse(ReadFile(root / "out" / "summary.json").c_str());
        ASSERT_TRUE(summary.IsObject());
        EXPECT_EQ(summary["exitCode"].GetInt(), 2);
        EXPECT_TRUE(fs::is_fifo(root / "out" / "events.jsonl"));
    }
}

// Empties `out`, makes `pipe` in it a pipe and opens its reading end without
// waiting for a writer; -1 when any step fails.
int OpenClipPipeInFreshFolder(const fs::path& out, const fs::path& pipe)
{
    std::error_code error;
    fs::remove_all(out, error);
    fs::create_directories(out, error);
    if (error || mkfifo(pipe.c_str(), 0600) != 0)
        return -1;
    return open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
}

// A clip's name that is a pipe is where a player reads the clip as it grows:
// the run once unlinked it and wrote a file, leaving the player waiting.
TEST(VistrelHostOutputPipeEndToEnd, AClipPipeIsWrittenAsItStands)
{
    const struct
    {
        const char* options;
        const char* clip;
    } cases[] = {{" --views 1", "view0.y4m"}, {" --extension", "call.y4m"}, {" --extension", "camera.y4m"}};
    const fs::path root = ScratchRoot("clip-pipe");
    const RemovedWhenDone removed(root);
    ASSERT_TRUE(PackTinyBundle(root)) << ReadFile(root / "pack.log");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.clip);
        const fs::path out = root / "out";
        const fs::path pipe = out / c.clip;
        // Open before the run, so a pipe the run unlinks leaves this reader with nothing.
        const int reader = OpenClipPipeInFreshFolder(out, pipe);
        ASSERT_GE(reader, 0);
        std::atomic<bool> runEnded{false};
        std::string clip;
        std::thread player([&] {
            bool writerCame = false;
            std::chrono::steady_clock::time_point endedAt{};
            for (char buffer[65536];;)
            {
                const ssize_t count = read(reader, buffer, sizeof(buffer));
                if (count > 0)
                {
                    writerCame = true;
                    clip.append(buffer, size_t(count));
                    continue;
                }
                if (count == 0 && writerCame)
                    return;
                // Bounded: a writer that never comes leaves the test failing, not hanging.
                if (runEnded && endedAt == std::chrono::steady_clock::time_point{})
                    endedAt = std::chrono::steady_clock::now();
                if (runEnded && std::chrono::steady_clock::now() - endedAt > std::chrono::seconds(2))
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        std::string output;
        const int code = RunCommand("timeout 240 " + std::string(VISTREL_HOST_PATH) + " --bundle " + (root / "bundle").string() +
                                        " --out " + out.string() + " --frames 30 --size 320x180 --timeout 200" + c.options,
                                    root / "host.log", output);
        runEnded = true;
        player.join();
        close(reader);
        EXPECT_EQ(code, 0) << output << ReadFile(root / "host.log").substr(0, 20000);
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(pipe)));
        std::ofstream(root / "read.y4m", std::ios::binary) << clip;
        ExpectThirtyFrameClip(root / "read.y4m");
    }
}

// The "frame" of the event log's first "host" line whose message holds `what`; -1 when there is none.
int HostStepFrame(const fs::path& events, const std::string& what)
{
    std::istringstream lines(ReadFile(events));
    for (std::string line; std::getline(lines, line);)
    {
        rapidjson::Document event;
        event.Parse(line.c_str());
        if (!event.HasParseError() && event.IsObject() && event.HasMember("type") && std::string(event["type"].GetString()) == "host" &&
            std::string(event["message"].GetString()).find(what) != std::string::npos)
            return event["frame"].GetInt();
    }
    return -1;
}

// True when the event log has a "host" line whose message holds `what`.
bool LogsHostStep(const fs::path& events, const std::string& what)
{
    return HostStepFrame(events, what) >= 0;
}

// A clip pipe whose reader opened it and never read held the clip's writes
// until the run's time was over, and the run then failed as one whose file
// cannot be written; it is a timeout, as a reader that never came is.
TEST(VistrelHostOutputPipeEndToEnd, AClipPipeWhoseReaderStopsTimesTheRunOut)
{
    struct Case
    {
        const char* options;
        const char* clip;
        int code = -1;
        std::string output;
    } cases[] = {{" --views 1", "view0.y4m", -1, {}}, {" --extension", "call.y4m", -1, {}}};
    const fs::path root = ScratchRoot("stalled-clip-pipe");
    const RemovedWhenDone removed(root);
    ASSERT_TRUE(PackTinyBundle(root)) << ReadFile(root / "pack.log");
    // The cases' runs only wait out their time: side by side, in folders of their own.
    std::vector<std::thread> runs;
    for (size_t i = 0; i < std::size(cases); ++i)
        runs.emplace_back([&root, &c = cases[i], i] {
            const fs::path out = root / ("out" + std::to_string(i));
            // A short time first; a run whose first frame never reached the pipe (a loaded
            // machine's slow start) stalled nothing, so it goes again with longer.
            for (int seconds = 2; seconds <= 32; seconds *= 2)
            {
                // Held open and never read: a frame is more than the pipe holds.
                const int reader = OpenClipPipeInFreshFolder(out, out / c.clip);
                if (reader < 0)
                    return;
                c.output.clear();
                c.code = RunCommand("timeout 120 " + std::string(VISTREL_HOST_PATH) + " --bundle " + (root / "bundle").string() +
                                        " --out " + out.string() + " --frames 5 --size 320x180 --timeout " + std::to_string(seconds) +
                                        c.options,
                                    root / ("host" + std::to_string(i) + ".log"), c.output);
                // Stalled only with the pipe full: the header alone reaches it as the
                // run closes the clip, though no frame ever came.
                int held = 0;
                const int room = fcntl(reader, F_GETPIPE_SZ);
                const bool stalled = ioctl(reader, FIONREAD, &held) == 0 && room > 0 && held >= room;
                close(reader);
                if (stalled)
                    return;
            }
        });
    for (std::thread& run : runs)
        run.join();
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.clip);
        const fs::path out = root / ("out" + std::to_string(i));
        EXPECT_EQ(c.code, 2) << c.output << ReadFile(root / ("host" + std::to_string(i) + ".log")).substr(0, 20000);
        EXPECT_NE(c.output.find(c.clip), std::string::npos) << c.output;
        rapidjson::Document summary;
        summary.Parse(ReadFile(out / "summary.json").c_str());
        ASSERT_TRUE(summary.IsObject());
        EXPECT_EQ(summary["exitCode"].GetInt(), 2);
        // The call's failure is the clip's: it once also logged a camera that ended, with no camera clip at all.
        EXPECT_FALSE(LogsHostStep(out / "events.jsonl", "the camera clip")) << ReadFile(out / "events.jsonl");
    }
}

// A clip's pipe whose reader leaves after its first bytes (the clip is more than the
// pipe holds) fails the run as one whose file cannot be written: the status said so,
// but the event log, which tells a timeout or an interrupt, said nothing of why.
TEST(VistrelHostOutputPipeEndToEnd, AReaderThatLeavesFailsTheRunAndTheLogSaysWhy)
{
    const fs::path root = ScratchRoot("left-clip-pipe");
    const RemovedWhenDone removed(root);
    ASSERT_TRUE(PackTinyBundle(root)) << ReadFile(root / "pack.log");
    const fs::path out = root / "out";
    const int reader = OpenClipPipeInFreshFolder(out, out / "view0.y4m");
    ASSERT_GE(reader, 0);
    // Not the run's own: a copy it inherited would read on as a reader of its own clip.
    fcntl(reader, F_SETFD, FD_CLOEXEC);
    std::atomic<bool> runEnded{false};
    std::thread leaving([&] {
        char buffer[64];
        while (!runEnded && read(reader, buffer, sizeof(buffer)) <= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        close(reader);
    });
    std::string output;
    const int code = RunCommand("timeout 240 " + std::string(VISTREL_HOST_PATH) + " --bundle " + (root / "bundle").string() + " --out " +
                                    out.string() + " --frames 10 --size 320x180 --timeout 120",
                                root / "host.log", output);
    runEnded = true;
    leaving.join();
    EXPECT_EQ(code, 1) << output << ReadFile(root / "host.log").substr(0, 20000);
    const std::string failure = (out / "view0.y4m").string() + ": cannot be written";
    EXPECT_NE(output.find(failure), std::string::npos) << output;
    EXPECT_TRUE(LogsHostStep(out / "events.jsonl", failure)) << ReadFile(out / "events.jsonl");
}

// A run that times out still destroys the engine and waits for its unload: the
// wait once had no time left at all, so the engine never unloaded.
TEST(VistrelHostTimeoutEndToEnd, TheEngineStillUnloads)
{
    const fs::path root = ScratchRoot("timeout");
    const RemovedWhenDone removed(root);
    ASSERT_TRUE(PackTinyBundle(root)) << ReadFile(root / "pack.log");
    std::string output;
    const int code = RunCommand(std::string(VISTREL_HOST_PATH) + " --bundle " + (root / "bundle").string() + " --out " + (root / "out").string() +
                                    " --frames 100000 --size 64x36 --timeout 4",
                                root / "host.log", output);
    EXPECT_EQ(code, 2) << output;
    EXPECT_NE(output.find("timed out"), std::string::npos) << output;
    const std::string events = ReadFile(root / "out" / "events.jsonl");
    EXPECT_NE(events.find("\"message\":\"destroy\""), std::string::npos) << events.substr(0, 4000);
    EXPECT_NE(events.find("\"key\":\"uninitializeFinish\""), std::string::npos) << events.substr(0, 4000);
    EXPECT_EQ(events.find("the engine did not unload"), std::string::npos);
}

// The engine's log tells the run in the order it went: what the player prints to
// standard output once sat in a buffer until the process ended, so its start's
// lines came after the unload in engine.log (and were lost when a second signal ended it).
TEST(VistrelHostEngineLogEndToEnd, ThePlayersPrintedLinesComeInOrder)
{
    const fs::path root = ScratchRoot("engine-log");
    const RemovedWhenDone removed(root);
    ASSERT_TRUE(PackTinyBundle(root)) << ReadFile(root / "pack.log");
    std::string output;
    ASSERT_EQ(RunCommand(std::string(VISTREL_HOST_PATH) + " --bundle " + (root / "bundle").string() + " --out " + (root / "out").string() +
                             " --frames 2 --size 64x36 --timeout 120",
                         root / "host.log", output),
              0)
        << output;
    const std::string log = ReadFile(root / "host.log");
    const size_t launched = log.find("-> applicationDidFinishLaunching()");
    const size_t unloaded = log.find("zerozaDidUnload");
    ASSERT_NE(launched, std::string::npos) << log.substr(0, 4000);
    ASSERT_NE(unloaded, std::string::npos) << log.substr(0, 4000);
    EXPECT_LT(launched, unloaded) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
}

// The engine draws at its own target rate, 30 unless asked otherwise, on
// every n-th refresh of the screen, n giving the rate nearest the target: a
// clip stamped with a faster screen's rate played its frames too fast, and one
// stamped with the lower of the two rates missed a screen the target does not
// divide (a 45 Hz screen draws every second refresh, 22.5 fps; a 40 Hz one every refresh).
TEST(VistrelHostFrameRateEndToEnd, TheClipsSayTheRateTheEngineDrawsAt)
{
    const fs::path root = ScratchRoot("frame-rate");
    const RemovedWhenDone removed(root);
    ASSERT_TRUE(PackTinyBundle(root)) << ReadFile(root / "pack.log");
    const struct
    {
        const char* fps;
        const char* header;
    } cases[] = {
        {"60", "YUV4MPEG2 W64 H36 F30:1 Ip A1:1 C420jpeg\n"},
        {"120", "YUV4MPEG2 W64 H36 F30:1 Ip A1:1 C420jpeg\n"},
        {"15", "YUV4MPEG2 W64 H36 F15:1 Ip A1:1 C420jpeg\n"},
        {"45", "YUV4MPEG2 W64 H36 F45:2 Ip A1:1 C420jpeg\n"},
        {"50", "YUV4MPEG2 W64 H36 F25:1 Ip A1:1 C420jpeg\n"},
        {"40", "YUV4MPEG2 W64 H36 F40:1 Ip A1:1 C420jpeg\n"},
    };
    for (const auto& test : cases)
    {
        const fs::path out = root / (std::string("out-") + test.fps);
        std::string output;
        const int code = RunCommand(std::string(VISTREL_HOST_PATH) + " --bundle " + (root / "bundle").string() + " --out " + out.string() +
                                        " --frames 3 --size 64x36 --timeout 120 --fps " + test.fps,
                                    root / "host.log", output);
        ASSERT_EQ(code, 0) << test.fps << ": " << output << ReadFile(root / "host.log").substr(0, 4000);
        const std::string clip = ReadFile(out / "view0.y4m");
        EXPECT_EQ(clip.substr(0, clip.find('\n') + 1), test.header) << test.fps;
        EXPECT_EQ(clip.size(), std::string(test.header).size() + 3 * (6 + 64 * 36 * 3 / 2)) << test.fps;
    }
}

// The host keeps frames of its --size only: a script that resized the views
// once had the run skip every later frame until it timed out.
TEST(VistrelHostScriptedResizeEndToEnd, IsRefusedBeforeTheRunStarts)
{
    const fs::path root = ScratchRoot("resize");
    const RemovedWhenDone removed(root);
    ASSERT_TRUE(PackTinyBundle(root)) << ReadFile(root / "pack.log");
    std::ofstream(root / "script.jsonl") << "{\"atFrame\": 1, \"key\": \"setEncodeParam\", \"message\": {\"width\": 128, \"height\": 72}}\n";
    std::string output;
    const int code = RunCommand(std::string(VISTREL_HOST_PATH) + " --bundle " + (root / "bundle").string() + " --out " + (root / "out").string() +
                                    " --frames 3 --size 64x36 --timeout 10 --script " + (root / "script.jsonl").string(),
                                root / "host.log", output);
    EXPECT_EQ(code, 1) << output;
    EXPECT_NE(ReadFile(root / "host.log").find("script.jsonl:1: \"setEncodeParam\" may not resize the views"), std::string::npos)
        << ReadFile(root / "host.log").substr(0, 4000);
    EXPECT_FALSE(fs::exists(root / "out" / "view0.y4m"));
}

// A view whose video the script turns off, or that it resizes in its add,
// draws no more frames the run keeps: each had the run wait until it timed out.
TEST(VistrelHostScriptedViewStopEndToEnd, IsRefusedBeforeTheRunStarts)
{
    const fs::path root = ScratchRoot("viewstop");
    const RemovedWhenDone removed(root);
    ASSERT_TRUE(PackTinyBundle(root)) << ReadFile(root / "pack.log");
    // The run's first view, by the handle the host sends it with.
    const std::string view = "\"view\": \"" + std::to_string(0x10000) + "\"";
    const struct
    {
        std::string step;
        std::string said;
    } kCases[] = {
        {"\"key\": \"enableSceneVideo\", \"message\": {" + view + ", \"enable\": 0}", "\"enableSceneVideo\" may not turn a view's video off"},
        {"\"key\": \"addSceneView\", \"message\": {" + view + ", \"config\": {\"width\": 128, \"height\": 72}}",
         "\"addSceneView\" may not resize the views"},
    };
    for (const auto& test : kCases)
    {
        std::ofstream(root / "script.jsonl") << "{\"atFrame\": 1, " << test.step << "}\n";
        std::string output;
        const int code = RunCommand(std::string(VISTREL_HOST_PATH) + " --bundle " + (root / "bundle").string() + " --out " +
                                        (root / "out").string() + " --frames 3 --size 64x36 --timeout 10 --script " +
                                        (root / "script.jsonl").string(),
                                    root / "host.log", output);
        EXPECT_EQ(code, 1) << test.step << ": " << output;
        EXPECT_NE(ReadFile(root / "host.log").find("script.jsonl:1: " + test.said), std::string::npos)
            << ReadFile(root / "host.log").substr(0, 4000);
        EXPECT_FALSE(fs::exists(root / "out" / "view0.y4m")) << test.step;
    }
}

// Runs the host with `closed` (standard output or error) a pipe whose reader
// has gone, the other to `log`; the wait status comes back. The child restores
// the default SIGPIPE, which a shell could not if this process ignored it.
int RunIntoClosedPipe(const std::vector<std::string>& arguments, int closed, const fs::path& log)
{
    int ends[2];
    if (pipe(ends) != 0)
        return -1;
    close(ends[0]);
    const pid_t child = fork();
    if (child == 0)
    {
        signal(SIGPIPE, SIG_DFL);
        const int logFile = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(ends[1], closed);
        dup2(logFile, closed == STDOUT_FILENO ? STDERR_FILENO : STDOUT_FILENO);
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(ends[1]);
    int status = -1;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    return status;
}

// A reader that went away (`vistrel-host ... | true`) is no reason to end the
// run: it once died of SIGPIPE, at its summary line or at the engine's first
// message, so the exit status was no run's and a run cut mid-way had no summary.
TEST(VistrelHostClosedPipeEndToEnd, TheRunEndsWithItsOwnStatusAndSummary)
{
    const fs::path root = ScratchRoot("closed-pipe");
    const RemovedWhenDone removed(root);
    ASSERT_TRUE(PackTinyBundle(root)) << ReadFile(root / "pack.log");
    ASSERT_EQ(mkfifo((root / "script").c_str(), 0600), 0);
    const std::string bundle = (root / "bundle").string();
    const struct
    {
        const char* what;
        int closed;
        std::vector<std::string> options;
        int exitCode;
    } cases[] = {
        {"a run that went well, output closed", STDOUT_FILENO, {"--frames", "3", "--size", "64x36", "--timeout", "120"}, 0},
        {"a run that went well, error closed", STDERR_FILENO, {"--frames", "3", "--size", "64x36", "--timeout", "120"}, 0},
        {"a timed-out run, output closed", STDOUT_FILENO, {"--script", (root / "script").string(), "--timeout", "1"}, 2},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(cases[i].what);
        const fs::path out = root / ("out" + std::to_string(i));
        std::vector<std::string> arguments = {VISTREL_HOST_PATH, "--bundle", bundle, "--out", out.string()};
        arguments.insert(arguments.end(), cases[i].options.begin(), cases[i].options.end());
        const fs::path log = root / ("host" + std::to_string(i) + ".log");
        const int status = RunIntoClosedPipe(arguments, cases[i].closed, log);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == cases[i].exitCode)
            << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status)) : "exit " + std::to_string(WEXITSTATUS(status))) << "\n"
            << ReadFile(log).substr(0, 4000);
        rapidjson::Document summary;
        summary.Parse(ReadFile(out / "summary.json").c_str());
        EXPECT_TRUE(summary.IsObject() && summary["exitCode"].GetInt() == cases[i].exitCode) << ReadFile(out / "summary.json");
    }
}

// A run started with standard error closed (`2>&-`) once took the lowest free
// descriptor, 2, for its summary line's copy of standard output, and could not
// move the engine's messages onto a standard error it did not have: they all
// went to standard output before the summary line.
TEST(VistrelHostClosedStreamEndToEnd, StandardOutputHoldsOnlyTheSummaryLine)
{
    const fs::path root = ScratchRoot("closed-stream");
    const RemovedWhenDone removed(root);
    ASSERT_TRUE(PackTinyBundle(root)) << ReadFile(root / "pack.log");
    const struct
    {
        const char* what;
        const char* closing;
    } cases[] = {
        {"error closed", "2>&-"},
        {"input and error closed", "0<&- 2>&-"},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(cases[i].what);
        const fs::path out = root / ("out" + std::to_string(i));
        std::string output;
        // The braces keep the closing for the host alone: RunCommand sends the shell's own error to the log.
        const int code = RunCommand("{ " + std::string(VISTREL_HOST_PATH) + " --bundle " + (root / "bundle").string() + " --out " +
                                        out.string() + " --frames 3 --size 64x36 --timeout 120 " + cases[i].closing + "; }",
                                    root / ("host" + std::to_string(i) + ".log"), output);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(output.rfind("vistrel-host: ok: 3 frames in 1 view", 0), 0u) << output.substr(0, 4000);
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output.substr(0, 4000);
    }
}

// A host run in a process of its own, both its streams to `log` and its
// scratch folders under `scratch`, with the default SIGINT, SIGTERM and SIGHUP (this
// process may have been started with either ignored) but `ignored`, if any.
// Standard output goes to `output` instead when it is given. The run is
// killed and reaped on every way out of the test.
class HostProcess
{
public:
    HostProcess(const std::vector<std::string>& arguments, const fs::path& log, const fs::path& scratch, int ignored = 0, int output = -1)
    {
        pid_ = fork();
        if (pid_ != 0)
            return;
        sigset_t signals;
        sigemptyset(&signals);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        {
            std::signal(signal, signal == ignored ? SIG_IGN : SIG_DFL);
            sigaddset(&signals, signal);
        }
        sigprocmask(SIG_UNBLOCK, &signals, nullptr);
        setenv("TMPDIR", scratch.c_str(), 1);
        const int logFile = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(output >= 0 ? output : logFile, STDOUT_FILENO);
        dup2(logFile, STDERR_FILENO);
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ~HostProcess()
    {
        if (pid_ > 0 && status_ == -1)
        {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    void send(int signal) const { kill(pid_, signal); }
    // Waits while `signal` is pending for the process: one sent again before it
    // is taken would merge with it. True once it is taken.
    bool taken(int signal) const
    {
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10); std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(std::chrono::milliseconds(1)))
        {
            std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
            std::string line;
            while (std::getline(status, line) && line.rfind("ShdPnd:", 0) != 0)
            {
            }
            if (line.empty())
                return true;  // the process is gone
            if ((std::stoull(line.substr(7), nullptr, 16) & (1ull << (signal - 1))) == 0)
                return true;
        }
        return false;
    }
    // Waits until the process catches `signal`; false after 10 s or once it is gone.
    bool catching(int signal) const
    {
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10); std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(std::chrono::milliseconds(1)))
        {
            std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
            std::string line;
            while (std::getline(status, line) && line.rfind("SigCgt:", 0) != 0)
            {
            }
            if (line.empty())
                return false;
            if ((std::stoull(line.substr(7), nullptr, 16) & (1ull << (signal - 1))) != 0)
                return true;
        }
        return false;
    }
    // Stops the process and waits until it is stopped: what is sent meanwhile
    // stays pending until `resume`. False once it is gone.
    bool hold()
    {
        kill(pid_, SIGSTOP);
        int status = 0;
        if (waitpid(pid_, &status, WUNTRACED) != pid_)
            return false;
        if (WIFSTOPPED(status))
            return true;
        status_ = status;
        return false;
    }
    void resume() const { kill(pid_, SIGCONT); }
    // The wait status, or -1 when the run is still going after `seconds` (it is killed then).
    int wait(int seconds)
    {
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
             waitpid(pid_, &status_, WNOHANG) == 0 && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (waitpid(pid_, &status_, WNOHANG) != 0)
            return status_;
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        return -1;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

std::string DescribeStatus(int status)
{
    if (status == -1)
        return "still running";
    return WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status)) : "exit " + std::to_string(WEXITSTATUS(status));
}

constexpr size_t kTinyFrameBytes = 64 * 36 * 3 / 2;

// Waits until the clip holds a few frames: the run is playing.
bool WaitUntilPlaying(const fs::path& clip)
{
    const auto clipSize = [&] {
        std::error_code missing;
        const uintmax_t size = fs::file_size(clip, missing);
        return missing ? 0 : size;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (clipSize() < 4 * kTinyFrameBytes && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return clipSize() >= 4 * kTinyFrameBytes;
}

std::vector<std::string> LongRun(const fs::path& root, const fs::path& out, const std::vector<std::string>& options = {})
{
    std::vector<std::string> arguments = {VISTREL_HOST_PATH, "--bundle", (root / "bundle").string(), "--out", out.string(),
                                          "--frames", "100000", "--size", "64x36", "--timeout", "240"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return arguments;
}

fs::path MadeFolder(const fs::path& folder)
{
    fs::create_directories(folder);
    return folder;
}

// A long run of the case `index` of a table, started at once: its output,
// scratch folder and log under `root`, numbered by the case.
struct LongRunProcess
{
    LongRunProcess(const fs::path& root, size_t index, const std::vector<std::string>& options, int ignored = 0)
        : out(root / ("out" + std::to_string(index))),
          scratch(MadeFolder(root / ("tmp" + std::to_string(index)))),
          log(root / ("host" + std::to_string(index) + ".log")),
          host(LongRun(root, out, options), log, scratch, ignored)
    {
    }

    // The run started and `clip` holds a few frames.
    testing::AssertionResult playing(const char* clip) const
    {
        if (host.started() && WaitUntilPlaying(out / clip))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << clip << " is not playing\n" << ReadFile(log).substr(0, 4000);
    }

    const fs::path out, scratch, log;
    HostProcess host;
};

// The long runs of every case of a table, all started at once: the cases' start-ups
// and unloads overlap instead of adding up.
template<class Case, size_t N>
std::vector<std::unique_ptr<LongRunProcess>> StartEachCase(const fs::path& root, const Case (&cases)[N], int Case::*ignored = nullptr)
{
    std::vector<std::unique_ptr<LongRunProcess>> runs;
    for (size_t i = 0; i < N; ++i)
        runs.push_back(std::make_unique<LongRunProcess>(root, i, cases[i].options, ignored == nullptr ? 0 : cases[i].*ignored));
    return runs;
}

// The run ended with 128 plus `signal`, its summary saying so, and left no scratch folder.
void ExpectInterruptedBy(int status, int signal, const char* name, const LongRunProcess& run)
{
    const int expectedCode = 128 + signal;
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == expectedCode) << DescribeStatus(status);
    rapidjson::Document summary;
    summary.Parse(ReadFile(run.out / "summary.json").c_str());
    ASSERT_TRUE(summary.IsObject()) << ReadFile(run.log).substr(0, 4000);
    EXPECT_EQ(summary["exitCode"].GetInt(), expectedCode);
    EXPECT_EQ(std::string(summary["status"].GetString()), std::string("interrupted by ") + name);
    EXPECT_TRUE(fs::is_empty(run.scratch)) << fs::directory_iterator(run.scratch)->path();
}

// An interrupt (Ctrl-C, a service manager's stop) ends a playing run as a
// failure of its own: the engine unloads, every clip ends on a whole frame,
// the summary says so and the scratch bundle goes. The run once died where it
// stood, leaving a torn clip, no summary and its scratch folder behind.
TEST(VistrelHostInterruptEndToEnd, ASignalEndsTheRunWithItsFilesWhole)
{
    const fs::path root = ScratchRoot("interrupt");
    const RemovedWhenDone removed(root);
    ASSERT_TRUE(PackTinyBundle(root)) << ReadFile(root / "pack.log");
    const struct
    {
        int signal;
        const char* name;
        std::vector<std::string> options;
        const char* clip;
    } cases[] = {
        {SIGTERM, "SIGTERM", {"--views", "2"}, "view1.y4m"},
        {SIGINT, "SIGINT", {}, "view0.y4m"},
        {SIGINT, "SIGINT", {"--extension"}, "call.y4m"},
        // The terminal or session the run was started from went away.
        {SIGHUP, "SIGHUP", {}, "view0.y4m"},
        {SIGHUP, "SIGHUP", {"--extension"}, "call.y4m"},
    };
    const auto runs = StartEachCase(root, cases);
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(cases[i].name + std::string(" ") + cases[i].clip);
        LongRunProcess& run = *runs[i];
        ASSERT_TRUE(run.playing(cases[i].clip));
        run.host.send(cases[i].signal);
        ExpectInterruptedBy(run.host.wait(60), cases[i].signal, cases[i].name, run);
        const std::string header = "YUV4MPEG2 W64 H36 F30:1 Ip A1:1 C420jpeg\n";
        const size_t clip = fs::file_size(run.out / cases[i].clip);
        EXPECT_EQ((clip - header.size()) % (6 + kTinyFrameBytes), 0u) << clip;
        if (cases[i].options.empty() || cases[i].options[0] != "--extension")
        {
            EXPECT_NE(ReadFile(run.out / "events.jsonl").find("\"key\":\"uninitializeFinish\""), std::string::npos);
        }
    }
}

// A second signal, of either kind, ends the process at once: one of the other
// kind was once caught as the first was, and its name replaced the first's.
TEST(VistrelHostInterruptEndToEnd, ASecondSignalEndsTheProcess)
{
    const fs::path root = ScratchRoot("second-signal");
    const RemovedWhenDone removed(root);
    ASSERT_TRUE(PackTinyBundle(root)) << ReadFile(root / "pack.log");
    const struct
    {
        int first, second;
        std::vector<std::string> options;
        const char* clip;
    } cases[] = {
        {SIGTERM, SIGINT, {}, "view0.y4m"},
        {SIGINT, SIGTERM, {}, "view0.y4m"},
        {SIGINT, SIGINT, {}, "view0.y4m"},
        {SIGTERM, SIGINT, {"--extension"}, "call.y4m"},
    };
    const auto runs = StartEachCase(root, cases);
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(std::to_string(cases[i].first) + " then " + std::to_string(cases[i].second) + " " + cases[i].clip);
        LongRunProcess& run = *runs[i];
        ASSERT_TRUE(run.playing(cases[i].clip));
        if (cases[i].second == cases[i].first)
        {
            run.host.send(cases[i].first);
            ASSERT_TRUE(run.host.taken(cases[i].first));
            run.host.send(cases[i].second);
        }
        else
        {
            // Held stopped, the run finds both pending as it goes on: the first's
            // wind-down cannot end the process before the second arrives.
            ASSERT_TRUE(run.host.hold());
            run.host.send(cases[i].first);
            run.host.send(cases[i].second);
            run.host.resume();
        }
        // Both may be pending at once, so either may be the one that ends it.
        const int status = run.host.wait(60);
        EXPECT_TRUE(status != -1 && WIFSIGNALED(status)) << DescribeStatus(status);
    }
}

// A signal the run was started with ignored (a script's `cmd &`, `trap "" INT`)
// stays ignored: a Ctrl-C meant for the foreground once ended the background run.
TEST(VistrelHostInterruptEndToEnd, AnInheritedIgnoreIsKept)
{
    const fs::path root = ScratchRoot("ignored");
    const RemovedWhenDone removed(root);
    ASSERT_TRUE(PackTinyBundle(root)) << ReadFile(root / "pack.log");
    const struct
    {
        int ignored, caught;
        const char* caughtName;
        std::vector<std::string> options;
        const char* clip;
    } cases[] = {
        {SIGINT, SIGTERM, "SIGTERM", {}, "view0.y4m"},
        {SIGTERM, SIGINT, "SIGINT", {"--extension"}, "call.y4m"},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(cases[i].caughtName + std::string(" ") + cases[i].clip);
        LongRunProcess run(root, i, cases[i].options, cases[i].ignored);
        ASSERT_TRUE(run.playing(cases[i].clip));
        run.host.send(cases[i].ignored);
        // Still playing after the ignored one: the clip grows.
        const uintmax_t before = fs::file_size(run.out / cases[i].clip);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (fs::file_size(run.out / cases[i].clip) < before + 4 * kTinyFrameBytes && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        run.host.send(cases[i].caught);
        ExpectInterruptedBy(run.host.wait(60), cases[i].caught, cases[i].caughtName, run);
    }
}

// A signal while the scratch bundle is being made ends the run as one while it
// plays: it once came before the run caught it and left the scratch folder.
TEST(VistrelHostInterruptEndToEnd, ASignalWhileTheScratchBundleIsMadeLeavesNoScratch)
{
    const fs::path root = ScratchRoot("early-signal");
    const RemovedWhenDone removed(root);
    ASSERT_TRUE(PackTinyBundle(root)) << ReadFile(root / "pack.log");
    // Each file is one link in the scratch bundle: making it takes a while.
    for (int i = 0; i < 20000; ++i)
        std::ofstream(root / "bundle" / "Data" / ("padding" + std::to_string(i)));
    const struct
    {
        std::vector<std::string> options;
    } cases[] = {{{}}, {{"--extension"}}};
    const auto runs = StartEachCase(root, cases);
    // Only the run's own folder: a sanitizer's runtime makes and removes a file
    // there as the process starts, long before the run catches the signal.
    const auto madeByTheRun = [](const LongRunProcess& run) {
        std::error_code gone;
        for (const fs::directory_entry& entry : fs::directory_iterator(run.scratch, gone))
            if (entry.path().filename().string().starts_with("vistrel-host-"))
                return true;
        return false;
    };
    // Each run is watched at once, so that its signal comes while its bundle is still being made.
    std::vector<bool> sent(runs.size(), false);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::count(sent.begin(), sent.end(), false) > 0 && std::chrono::steady_clock::now() < until)
    {
        for (size_t i = 0; i < runs.size(); ++i)
            if (!sent[i] && madeByTheRun(*runs[i]))
            {
                runs[i]->host.send(SIGTERM);
                sent[i] = true;
            }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(cases[i].options.empty() ? "host" : "extension");
        ASSERT_TRUE(runs[i]->host.started());
        if (!sent[i])
            runs[i]->host.send(SIGTERM);
        ExpectInterruptedBy(runs[i]->host.wait(120), SIGTERM, "SIGTERM", *runs[i]);
    }
}

// A signal while the run still waits for its --script or its --camera clip's
// header ends it as one while it plays: it once came before the run caught it
// and ended the process with no summary.
TEST(VistrelHostInterruptEndToEnd, ASignalWhileTheInputIsReadEndsTheRunWithItsSummary)
{
    const fs::path root = ScratchRoot("input-signal");
    const RemovedWhenDone removed(root);
    ASSERT_TRUE(PackTinyBundle(root)) << ReadFile(root / "pack.log");
    const struct
    {
        int signal;
        const char* name;
        const char* input;
        std::vector<std::string> options;  // the input's path goes after them
    } cases[] = {
        {SIGTERM, "SIGTERM", "script", {"--script"}},
        {SIGINT, "SIGINT", "camera", {"--extension", "--camera"}},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(cases[i].input);
        const fs::path input = root / cases[i].input;
        ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
        std::vector<std::string> options = cases[i].options;
        options.push_back(input.string());
        LongRunProcess run(root, i, options);
        ASSERT_TRUE(run.host.started());
        // The writer's open succeeds once the run has the pipe open; it then gives nothing.
        int writer = -1;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while ((writer = open(input.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GE(writer, 0) << ReadFile(run.log).substr(0, 4000);
        run.host.send(cases[i].signal);
        ExpectInterruptedBy(run.host.wait(60), cases[i].signal, cases[i].name, run);
        close(writer);
    }
}

// A signal while the run waits for a reader of an output pipe says so: it was
// once told as a reader that did not come in time, and the summary's seconds
// left out the wait for the event log's reader.
TEST(VistrelHostInterruptEndToEnd, ASignalWhileAnOutputPipeWaitsForItsReaderSaysSo)
{
    const fs::path root = ScratchRoot("pipe-signal");
    const RemovedWhenDone removed(root);
    ASSERT_TRUE(PackTinyBundle(root)) << ReadFile(root / "pack.log");
    const struct
    {
        int signal;
        const char* name;
        const char* pipe;
        std::vector<std::string> options;
    } cases[] = {
        {SIGINT, "SIGINT", "events.jsonl", {}},
        {SIGTERM, "SIGTERM", "events.jsonl", {"--extension"}},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(cases[i].pipe + std::string(" ") + cases[i].name);
        const fs::path pipe = MadeFolder(root / ("out" + std::to_string(i))) / cases[i].pipe;
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        const auto started = std::chrono::steady_clock::now();
        LongRunProcess run(root, i, cases[i].options);
        ASSERT_TRUE(run.host.started());
        ASSERT_TRUE(run.host.catching(cases[i].signal)) << ReadFile(run.log).substr(0, 4000);
        // The host was running by now: it has run at least until the signal.
        const auto caught = std::chrono::steady_clock::now();
        // The clips open once their folders are made.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (pipe.filename() == "view0.y4m" && !fs::is_directory(run.out / "view0") && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_until(std::max(std::chrono::steady_clock::now() + std::chrono::milliseconds(200),
                                               started + std::chrono::milliseconds(1500)));
        const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - caught;
        run.host.send(cases[i].signal);
        ExpectInterruptedBy(run.host.wait(60), cases[i].signal, cases[i].name, run);
        const std::string log = ReadFile(run.log);
        EXPECT_NE(log.find(pipe.string() + ": no reader opened the pipe before the run was interrupted"), std::string::npos)
            << log.substr(0, 4000);
        EXPECT_EQ(log.find("time was over"), std::string::npos) << log.substr(0, 4000);
        rapidjson::Document summary;
        summary.Parse(ReadFile(run.out / "summary.json").c_str());
        ASSERT_TRUE(summary.IsObject());
        EXPECT_GE(summary["seconds"].GetDouble(), waited.count());
    }
}

// The summary line is written whole though a signal comes while a slow
// reader keeps it waiting: the one write gave up then and the line was lost.
TEST(VistrelHostInterruptEndToEnd, TheSummaryLineIsWholeThoughASignalInterruptsItsWrite)
{
    const fs::path root = ScratchRoot("summary-write");
    const RemovedWhenDone removed(root);
    ASSERT_TRUE(PackTinyBundle(root)) << ReadFile(root / "pack.log");
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // A full pipe: the run waits at its summary line until the test reads.
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    std::string filler(4096, 'x');
    size_t filled = 0;
    for (ssize_t count; (count = write(ends[1], filler.data(), filler.size())) > 0;)
        filled += count;
    fcntl(ends[1], F_SETFL, 0);
    const fs::path out = root / "out", scratch = root / "tmp", log = root / "host.log";
    fs::create_directories(scratch);
    HostProcess host({VISTREL_HOST_PATH, "--bundle", (root / "bundle").string(), "--out", out.string(), "--frames", "3", "--size",
                      "64x36", "--timeout", "120"},
                     log, scratch, 0, ends[1]);
    close(ends[1]);
    ASSERT_TRUE(host.started());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!fs::exists(out / "summary.json") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    host.send(SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string output;
    char buffer[4096];
    for (ssize_t count; (count = read(ends[0], buffer, sizeof(buffer))) > 0;)
        output.append(buffer, count);
    close(ends[0]);
    const int status = host.wait(60);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeStatus(status);
    ASSERT_GE(output.size(), filled);
    const std::string line = output.substr(filled);
    EXPECT_EQ(line.rfind("vistrel-host: ok: 3 frames", 0), 0u) << line << ReadFile(log).substr(0, 4000);
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
}

// A second run into the folder a run is writing, by its name or through a
// link, is refused before it changes anything there: it once removed the
// playing run's clips and frames and wrote its own summary over the folder,
// which then described the frames of neither run alone.
TEST(VistrelHostSharedOutputEndToEnd, ASecondRunIntoAPlayingRunsFolderIsRefused)
{
    const fs::path root = ScratchRoot("shared-out");
    const RemovedWhenDone removed(root);
    ASSERT_TRUE(PackTinyBundle(root)) << ReadFile(root / "pack.log");
    const struct
    {
        const char* name;
        std::vector<std::string> options;  // of the playing run
        const char* clip;                  // the playing run's
        bool throughLink;                  // the second run's --out is a link to the folder
    } cases[] = {
        {"host run", {}, "view0.y4m", false},
        {"call kit run", {"--extension"}, "call.y4m", true},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(cases[i].name);
        LongRunProcess run(root, i, cases[i].options);
        ASSERT_TRUE(run.playing(cases[i].clip));
        fs::path second = run.out;
        if (cases[i].throughLink)
        {
            second = root / ("link" + std::to_string(i));
            fs::create_directory_symlink(run.out, second);
        }
        const fs::path log = root / ("second" + std::to_string(i) + ".log");
        std::string output;
        EXPECT_EQ(RunCommand("timeout 120 " + std::string(VISTREL_HOST_PATH) + " --bundle " + (root / "bundle").string() + " --out " +
                                 second.string() + " --frames 2 --size 64x36",
                             log, output),
                  1)
            << output;
        EXPECT_NE(ReadFile(log).find("another vistrel-host run is writing this folder"), std::string::npos) << ReadFile(log);
        EXPECT_FALSE(fs::exists(run.out / "summary.json"));
        // The playing run's clip is still the one it writes, and grows.
        const auto clipSize = [&] {
            std::error_code missing;
            const uintmax_t size = fs::file_size(run.out / cases[i].clip, missing);
            return missing ? 0 : size;
        };
        const uintmax_t before = clipSize();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (clipSize() <= before && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_GT(clipSize(), before);
        run.host.send(SIGINT);
        ExpectInterruptedBy(run.host.wait(60), SIGINT, "SIGINT", run);
    }
}

// A camera pipe that is also one of the call's clips, which the run writes as
// it stands: the call once wrote its camera frames into the pipe it read them
// from, filled it and hung on itself past its timeout and a SIGTERM.
TEST(VistrelHostCameraPipeEndToEnd, APipeOfTheCallsOwnClipIsRefused)
{
    const fs::path root = ScratchRoot("camera-own-clip");
    const RemovedWhenDone removed(root);
    ASSERT_TRUE(PackTinyBundle(root)) << ReadFile(root / "pack.log");
    for (const char* name : {"camera.y4m", "call.y4m"})
    {
        SCOPED_TRACE(name);
        const fs::path out = root / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        const fs::path camera = out / name;
        ASSERT_EQ(mkfifo(camera.c_str(), 0600), 0);
        std::atomic<bool> runEnded{false};
        std::thread feeder([&] {
            // The run's end leaves the pipe without a reader: the write fails rather than ending the tests.
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            int writer = -1;
            while (!runEnded && (writer = open(camera.c_str(), O_WRONLY | O_NONBLOCK)) < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (writer < 0)
                return;
            fcntl(writer, F_SETFL, 0);
            // Frames larger than the pipe holds: the call's own write of one waited for its own read.
            const std::string header = "YUV4MPEG2 W320 H180 F30:1 Ip A1:1 C420jpeg\n";
            const std::string frame = "FRAME\n" + std::string(kFrameBytes, char(128));
            std::string clip = header;
            for (int i = 0; i < 4; ++i)
                clip += frame;
            [[maybe_unused]] const ssize_t written = write(writer, clip.data(), clip.size());
            close(writer);
        });
        std::string output;
        // SIGKILL: the hung call takes a SIGTERM as its interrupt and goes on waiting.
        const int code = RunCommand("timeout -s KILL 30 " + std::string(VISTREL_HOST_PATH) + " --bundle " + (root / "bundle").string() +
                                        " --out " + out.string() + " --extension --frames 4 --camera " + camera.string() + " --timeout 10",
                                    root / "host.log", output);
        runEnded = true;
        feeder.join();
        EXPECT_EQ(code, 1) << output;
        EXPECT_NE(ReadFile(root / "host.log").find(camera.string() + ": the call writes its own " + name), std::string::npos)
            << ReadFile(root / "host.log").substr(0, 4000);
        struct stat left{};
        EXPECT_EQ(lstat(camera.c_str(), &left), 0);
        EXPECT_TRUE(S_ISFIFO(left.st_mode));
    }
}

// The call kit feeds the plug-in 30 camera frames and keeps the 30 the call
// gets back; a second call fed the first one's camera clip sends the same frames in.
TEST(VistrelHostExtensionEndToEnd, ThirtyCameraFramesInThirtyOut)
{
    const fs::path root = ScratchRoot("extension");
    const RemovedWhenDone removed(root);
    ASSERT_TRUE(PackTinyBundle(root)) << ReadFile(root / "pack.log");
    const std::string call =
        std::string(VISTREL_HOST_PATH) + " --bundle " + (root / "bundle").string() + " --size 320x180 --timeout 240 --extension";
    const std::string thirty = " --frames 30";
    std::string output;
    ASSERT_EQ(RunCommand(call + thirty + " --out " + (root / "out").string(), root / "host.log", output), 0)
        << output << ReadFile(root / "host.log").substr(0, 20000);
    EXPECT_EQ(output.rfind("vistrel-host: ok: 30 frames in 1 view at ", 0), 0u) << output;
    ExpectThirtyFrameClip(root / "out" / "camera.y4m");
    ExpectThirtyFrameClip(root / "out" / "call.y4m");

    rapidjson::Document summary;
    summary.Parse(ReadFile(root / "out" / "summary.json").c_str());
    ASSERT_TRUE(summary.IsObject());
    EXPECT_STREQ(summary["status"].GetString(), "ok");
    EXPECT_EQ(summary["views"][0]["frames"].GetInt(), kFrames);
    EXPECT_NE(ReadFile(root / "out" / "events.jsonl").find("\"key\":\"initializeFinish\""), std::string::npos);

    // The calls fed the first one's clips run side by side: each has an output folder of its own,
    // but the one given the clip from its own folder comes after the one that wrote it there.
    struct Call
    {
        std::string arguments;
        const char* log;
        int code = -1;
        std::string output;
    };
    const fs::path camera = root / "out" / "camera.y4m";
    // A full-range clip: white (Y 255) goes in, and both clips hold it as studio-range white (Y 235).
    const fs::path fullRange = root / "full.y4m";
    {
        std::ofstream clip(fullRange, std::ios::binary);
        clip << "YUV4MPEG2 W320 H180 F30:1 Ip A1:1 C420jpeg XCOLORRANGE=FULL\n";
        const std::string frame = std::string(320 * 180, char(255)) + std::string(2 * 160 * 90, char(128));
        for (int i = 0; i < kFrames; ++i)
            clip << "FRAME\n" << frame;
    }
    // A 25 fps camera with MPEG-2 siting and PAL-wide pixels: both clips once said 30 fps, JPEG siting and square
    // pixels, playing its frames fast, shifted and narrowed.
    const std::string pacedHeader = "YUV4MPEG2 W320 H180 F25:1 Ip A59:54 C420mpeg2\n";
    const fs::path pacedClip = root / "paced.y4m";
    {
        std::ofstream clip(pacedClip, std::ios::binary);
        clip << pacedHeader;
        for (int i = 0; i < kFrames; ++i)
            clip << "FRAME\n" << std::string(320 * 180, char(16 + i)) << std::string(2 * 160 * 90, char(128 - i));
    }
    // A camera that gives no pixel shape has an unknown one: both clips once called its pixels square.
    const fs::path unshapedClip = root / "unshaped.y4m";
    {
        std::ofstream clip(unshapedClip, std::ios::binary);
        clip << "YUV4MPEG2 W320 H180 F30:1 Ip C420jpeg\n";
        for (int i = 0; i < kFrames; ++i)
            clip << "FRAME\n" << std::string(kFrameBytes, char(128));
    }
    // One cut inside its last frame is named as damage, where and why: it once read as a clip that ended.
    const fs::path cut = root / "cut.y4m";
    {
        const std::string whole = ReadFile(camera);
        std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() - 100);
    }
    Call again{thirty + " --out " + (root / "again").string() + " --camera " + camera.string(), "again.log", -1, {}};
    // The clip given back from the run's own output folder is read before the run writes its camera clip there.
    Call own{thirty + " --out " + (root / "again").string() + " --camera " + (root / "again" / "camera.y4m").string(), "own.log", -1, {}};
    Call full{thirty + " --out " + (root / "full").string() + " --camera " + fullRange.string(), "full.log", -1, {}};
    Call paced{thirty + " --out " + (root / "paced").string() + " --camera " + pacedClip.string(), "paced.log", -1, {}};
    Call unshaped{thirty + " --out " + (root / "unshaped").string() + " --camera " + unshapedClip.string(), "unshaped.log", -1, {}};
    // A clip shorter than the frames asked for ends the call as a failure, not a hang.
    Call shorter{" --frames 40 --out " + (root / "short").string() + " --camera " + camera.string(), "short.log", -1, {}};
    Call damaged{thirty + " --out " + (root / "cut").string() + " --camera " + cut.string(), "cut.log", -1, {}};
    const auto place = [&](Call& c) { c.code = RunCommand(call + c.arguments, root / c.log, c.output); };
    std::vector<std::thread> calls;
    calls.emplace_back([&] {
        place(again);
        if (again.code != 0)
            return;
        // Kept as that call left them: the next one writes over them.
        std::error_code error;
        for (const char* name : {"call.y4m", "camera.y4m"})
            fs::copy_file(root / "again" / name, root / (std::string("again-") + name), error);
        place(own);
    });
    for (Call* c : {&full, &paced, &unshaped, &shorter, &damaged})
        calls.emplace_back([&place, c] { place(*c); });
    for (std::thread& c : calls)
        c.join();

    ASSERT_EQ(again.code, 0) << again.output << ReadFile(root / again.log).substr(0, 20000);
    ExpectThirtyFrameClip(root / "again-call.y4m");
    EXPECT_EQ(ReadFile(root / "again-camera.y4m"), ReadFile(camera));
    ASSERT_EQ(own.code, 0) << own.output << ReadFile(root / own.log).substr(0, 20000);
    ExpectThirtyFrameClip(root / "again" / "call.y4m");
    EXPECT_EQ(ReadFile(root / "again" / "camera.y4m"), ReadFile(camera));

    ASSERT_EQ(full.code, 0) << full.output << ReadFile(root / full.log).substr(0, 20000);
    for (const char* name : {"camera.y4m", "call.y4m"})
    {
        ExpectThirtyFrameClip(root / "full" / name);
        const std::string written = ReadFile(root / "full" / name);
        const size_t firstLuma = written.find("FRAME\n") + 6;
        EXPECT_NEAR(uint8_t(written[firstLuma]), 235, 1) << name;
    }

    ASSERT_EQ(paced.code, 0) << paced.output << ReadFile(root / paced.log).substr(0, 20000);
    ExpectThirtyFrameClip(root / "paced" / "call.y4m", pacedHeader);
    const std::string pacedIn = ReadFile(root / "paced" / "camera.y4m");
    EXPECT_EQ(pacedIn.substr(0, pacedHeader.size()), pacedHeader);
    EXPECT_TRUE(pacedIn == ReadFile(pacedClip)) << "the camera clip holds other bytes than the camera's";

    ASSERT_EQ(unshaped.code, 0) << unshaped.output << ReadFile(root / unshaped.log).substr(0, 20000);
    for (const char* name : {"camera.y4m", "call.y4m"})
        ExpectThirtyFrameClip(root / "unshaped" / name, "YUV4MPEG2 W320 H180 F30:1 Ip A0:0 C420jpeg\n");

    EXPECT_EQ(shorter.code, 1) << shorter.output;
    EXPECT_NE(shorter.output.find("the camera clip ended after 30 frames"), std::string::npos) << shorter.output;
    // The log says why the call failed, as it says why one timed out.
    // At the frames the call had then, as a host run's steps are: it once said frame 0.
    EXPECT_EQ(HostStepFrame(root / "short" / "events.jsonl", "the camera clip ended after 30 frames"), 30);

    EXPECT_EQ(damaged.code, 1) << damaged.output;
    EXPECT_NE(damaged.output.find("the camera clip stopped after 29 frames: " + cut.string() + ": damaged at frame 30"), std::string::npos)
        << damaged.output;
    EXPECT_NE(damaged.output.find("the frame is cut after 86300 of its 86400 bytes"), std::string::npos) << damaged.output;
    EXPECT_EQ(HostStepFrame(root / "cut" / "events.jsonl", "damaged at frame 30"), 29);
}
}  // namespace

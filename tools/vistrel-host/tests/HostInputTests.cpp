#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "objects/managers/tests/TestProcessFolders.h"
#include "sdk/apple/foundation/NSJSONSerialization.h"
#include "tools/vistrel-host/HostOptions.h"
#include "tools/vistrel-host/HostScript.h"

namespace
{
bool Parse(std::vector<const char*> arguments, HostOptions& options, std::string& error)
{
    arguments.insert(arguments.begin(), "vistrel-host");
    return ParseHostOptions(int(arguments.size()), arguments.data(), options, error);
}

TEST(VistrelHostOptions, DefaultsAndEveryOptionTaken)
{
    HostOptions defaults;
    std::string error;
    ASSERT_TRUE(Parse({"--bundle", "b"}, defaults, error)) << error;
    EXPECT_EQ(defaults.out, "out");
    EXPECT_EQ(defaults.frames, 60);
    EXPECT_EQ(defaults.width, 640);
    EXPECT_EQ(defaults.height, 360);
    EXPECT_EQ(defaults.fps, 30);
    EXPECT_EQ(defaults.views, 1);
    EXPECT_EQ(defaults.pngEvery, 1);
    EXPECT_EQ(defaults.threading, GfxThreading::Default);
    EXPECT_EQ(defaults.timeoutSeconds, 60);
    EXPECT_FALSE(defaults.extension);
    EXPECT_EQ(defaults.camera, "");

    HostOptions options;
    ASSERT_TRUE(Parse({"--bundle", "b", "--out", "o", "--frames", "30", "--size", "320x180", "--fps", "25", "--views", "2", "--script",
                       "s.jsonl", "--png-every", "5", "--threading", "mt", "--timeout", "9"},
                      options, error))
        << error;
    EXPECT_EQ(options.bundle, "b");
    EXPECT_EQ(options.out, "o");
    EXPECT_EQ(options.frames, 30);
    EXPECT_EQ(options.width, 320);
    EXPECT_EQ(options.height, 180);
    EXPECT_EQ(options.fps, 25);
    EXPECT_EQ(options.views, 2);
    EXPECT_EQ(options.script, "s.jsonl");
    EXPECT_EQ(options.pngEvery, 5);
    EXPECT_EQ(options.threading, GfxThreading::MultiThreaded);
    EXPECT_EQ(options.timeoutSeconds, 9);

    HostOptions call;
    ASSERT_TRUE(Parse({"--bundle", "b", "--extension", "--camera", "c.y4m", "--frames", "30"}, call, error)) << error;
    EXPECT_TRUE(call.extension);
    EXPECT_EQ(call.camera, "c.y4m");
    EXPECT_EQ(call.frames, 30);
}

TEST(VistrelHostOptions, BadCommandLinesSayWhatIsWrong)
{
    const struct
    {
        std::vector<const char*> arguments;
        const char* error;
    } kCases[] = {
        {{}, "--bundle is required"},
        {{"--bundle", "b", "--frames", "0"}, "invalid value '0' for --frames: a whole number from 1 to 100000"},
        {{"--bundle", "b", "--frames", "12x"}, "invalid value '12x' for --frames: a whole number from 1 to 100000"},
        {{"--bundle", "b", "--size", "321x180"}, "invalid value '321x180' for --size: a size is WxH, both even numbers from 2 to 3999"},
        {{"--bundle", "b", "--size", "320"}, "invalid value '320' for --size: a size is WxH, both even numbers from 2 to 3999"},
        {{"--bundle", "b", "--size", "1x1"}, "invalid value '1x1' for --size: a size is WxH, both even numbers from 2 to 3999"},
        {{"--bundle", "b", "--size", "4000x2000"}, "invalid value '4000x2000' for --size: a size is WxH, both even numbers from 2 to 3999"},
        {{"--bundle", "b", "--views", "8"}, "invalid value '8' for --views: a whole number from 1 to 7"},
        {{"--bundle", "b", "--fps", "300"}, "invalid value '300' for --fps: a whole number from 1 to 240"},
        {{"--bundle", "b", "--png-every", "0"}, "invalid value '0' for --png-every: a whole number from 1 to 100000"},
        {{"--bundle", "b", "--threading", "fast"}, "invalid value 'fast' for --threading: direct, st, mt or jobs"},
        {{"--bundle", "b", "--timeout", "-1"}, "invalid value '-1' for --timeout: a whole number from 1 to 86400"},
        {{"--bundle", "b", "--frames"}, "--frames needs a value"},
        {{"--bundle", ""}, "--bundle needs a value"},
        // An option where a value was left out was taken for it: the run wrote into a folder of that name.
        {{"--bundle", "b", "--out", "--extension"}, "--out needs a value"},
        {{"--bundle", "--frames", "3"}, "--bundle needs a value"},
        {{"--bundle", "b", "--speed", "2"}, "unknown option --speed"},
        // Given last, an unknown option was taken for a known one missing its value.
        {{"--bundle", "b", "--help"}, "unknown option --help"},
        {{"--bundle", "b", "extra"}, "unexpected argument 'extra'"},
        {{"--bundle", "b", "--camera", "c.y4m"}, "--camera needs --extension"},
        {{"--bundle", "b", "--extension", "--camera", ""}, "--camera needs a value"},
        {{"--bundle", "b", "--extension", "--script", "s.jsonl"}, "--script is not taken with --extension"},
        {{"--bundle", "b", "--views", "2", "--extension"}, "--views is not taken with --extension"},
        {{"--bundle", "b", "--extension", "--png-every", "5", "--views", "2"}, "--png-every is not taken with --extension"},
        // A second value once silently won over the first: a script given first went unsent.
        {{"--bundle", "b", "--script", "a.jsonl", "--script", "b.jsonl"}, "--script is given twice"},
        {{"--bundle", "b", "--frames", "30", "--size", "64x36", "--frames", "3"}, "--frames is given twice"},
        {{"--bundle", "b", "--bundle", "b"}, "--bundle is given twice"},
        {{"--bundle", "b", "--timeout", "5", "--timeout", "x"}, "--timeout is given twice"},
        {{"--bundle", "b", "--extension", "--frames", "3", "--extension"}, "--extension is given twice"},
    };
    for (const auto& test : kCases)
    {
        HostOptions options;
        std::string error;
        EXPECT_FALSE(Parse(test.arguments, options, error));
        EXPECT_EQ(error, test.error);
    }
}

TEST(VistrelHostOptions, ThreadingBecomesItsBootOption)
{
    EXPECT_EQ(ThreadingBootLine(GfxThreading::Default), "");
    EXPECT_EQ(ThreadingBootLine(GfxThreading::Direct), "force-gfx-direct=1");
    EXPECT_EQ(ThreadingBootLine(GfxThreading::SingleThreaded), "force-gfx-st=1");
    EXPECT_EQ(ThreadingBootLine(GfxThreading::MultiThreaded), "force-gfx-mt=1");
    EXPECT_EQ(ThreadingBootLine(GfxThreading::Jobs), "force-gfx-jobs=native");
}

// A script line whose message is `depth` arrays deep.
std::string Nested(size_t depth)
{
    return "{\"atFrame\": 0, \"key\": \"k\", \"message\": " + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST(VistrelHostScript, LinesBecomeMessagesInOrder)
{
    std::vector<ScriptedMessage> script;
    std::string error;
    ASSERT_TRUE(ParseHostScript("{\"atFrame\": 0, \"key\": \"mirrorAvatar\", \"message\": {\"enable\": 1}}\n"
                                "\n"
                                "  \r\n"
                                "{\"atFrame\": 10, \"key\": \"setCameraGyro\", \"message\": \"{\\\"state\\\": \\\"on\\\"}\"}\n"
                                "{\"atFrame\": 10, \"key\": \"productKey\", \"message\": [1, \"two\"]}\n"
                                // A whole number written as a JSON real is that frame.
                                "{\"atFrame\": 10.0, \"key\": \"last\", \"message\": \"m\"}",
                                "s.jsonl", 10, script, error))
        << error;
    ASSERT_EQ(script.size(), 4u);
    EXPECT_EQ(script[0].atFrame, 0);
    EXPECT_EQ(script[0].key, "mirrorAvatar");
    EXPECT_EQ(script[0].message, "{\"enable\":1}");
    EXPECT_EQ(script[1].atFrame, 10);
    EXPECT_EQ(script[1].message, "{\"state\": \"on\"}");
    EXPECT_EQ(script[2].message, "[1,\"two\"]");
    EXPECT_EQ(script[3].atFrame, 10);
}

// A message given as an object is written out again for the engine: each of its
// numbers must reach it as the number the script wrote, read as the engine reads one.
TEST(VistrelHostScript, AMessagesNumbersReachTheEngineAsWritten)
{
    const std::string kNumbers[] = {
        "320",
        "-0.5",
        // Long ones, which a reader's quick conversion rounds to a neighbour.
        "4576.719194496731303",
        "2469588189546311528e2",
        "2816076791261637400e-10",
        // Ones whose text only looks too large for a double.
        "0e400",
        "-0.0e999",
        "64" + std::string(400, '0') + "e-399",
        "1" + std::string(400, '0') + "e-401",
    };
    for (const std::string& number : kNumbers)
    {
        std::vector<ScriptedMessage> script;
        std::string error;
        ASSERT_TRUE(ParseHostScript("{\"atFrame\": 0, \"key\": \"k\", \"message\": {\"x\": " + number + "}}", "s.jsonl", 10, script, error))
            << number.substr(0, 40) << ": " << error;
        ASSERT_EQ(script.size(), 1u);
        const std::string& text = script[0].message;
        const PlistValue read = NSJSONSerialization::JSONObjectWithData(NSData(text.begin(), text.end()), 0, nullptr);
        const PlistValue* x = read.objectForKey("x");
        ASSERT_NE(x, nullptr) << number.substr(0, 40) << ": " << text;
        EXPECT_EQ(x->doubleValue(), std::strtod(number.c_str(), nullptr)) << number.substr(0, 40) << ": " << text;
    }
}

TEST(VistrelHostScript, AFaultNamesItsLine)
{
    const struct
    {
        std::string text;
        std::string error;
    } kCases[] = {
        {"{\"atFrame\": 1, \"key\": \"k\", \"message\": \"m\"}\n{\"atFrame\": 1", "s.jsonl:2: Missing a comma or '}' after an object member."},
        {Nested(1000000), "s.jsonl:1: nested deeper than 512 levels"},
        {Nested(513), "s.jsonl:1: nested deeper than 512 levels"},
        {"{\"atFrame\": 1, \"key\": \"k\", \"message\": \"\xff\xfe\"}", "s.jsonl:1: Invalid encoding in string."},
        {"{\"atFrame\": 1, \"key\": \"k\xc3\", \"message\": \"m\"}", "s.jsonl:1: Invalid encoding in string."},
        // An escaped surrogate of no pair stands for no character: its bytes would be no UTF-8 either.
        {"{\"atFrame\": 1, \"key\": \"k\\ud800\", \"message\": \"m\"}", "s.jsonl:1: The surrogate pair in string is invalid."},
        {"{\"atFrame\": 1, \"key\": \"k\\udc00\", \"message\": \"m\"}", "s.jsonl:1: The surrogate pair in string is invalid."},
        {"{\"atFrame\": 1, \"key\": \"k\", \"message\": \"\\udfff\"}", "s.jsonl:1: The surrogate pair in string is invalid."},
        {"{\"atFrame\": 1, \"key\": \"k\", \"message\": {\"\\udc00\": 1}}", "s.jsonl:1: The surrogate pair in string is invalid."},
        {"[1]", "s.jsonl:1: not a JSON object"},
        {"{\"atFrame\": 1, \"key\": \"k\", \"message\": \"m\", \"when\": 2}", "s.jsonl:1: unknown key \"when\""},
        {"{\"atFrame\": 1, \"key\": \"k\", \"message\": \"m\", \"key\\u0000x\": 2}", std::string("s.jsonl:1: unknown key \"key") + '\0' + "x\""},
        // The reader takes a NUL byte for the end of the line: what follows it would go unread without a word.
        {std::string("{\"atFrame\": 1, \"key\": \"k\", \"message\": \"m\"}") + '\0' + "{\"atFrame\": 0", "s.jsonl:1: holds a NUL byte"},
        {"{\"atFrame\": 1, \"key\": \"k\", \"message\": \"m\", \"message\": \"n\"}", "s.jsonl:1: \"message\" is given twice"},
        {"{\"atFrame\": 1, \"key\": \"k\", \"key\": \"j\", \"message\": \"m\"}", "s.jsonl:1: \"key\" is given twice"},
        {"{\"atFrame\": 1, \"atFrame\": 9, \"key\": \"k\", \"message\": \"m\"}", "s.jsonl:1: \"atFrame\" is given twice"},
        {"{\"atFrame\": -1, \"key\": \"k\", \"message\": \"m\"}", "s.jsonl:1: \"atFrame\" must be a whole number of at least 0"},
        {"{\"atFrame\": 1.5, \"key\": \"k\", \"message\": \"m\"}", "s.jsonl:1: \"atFrame\" must be a whole number of at least 0"},
        {"{\"atFrame\": -2.0, \"key\": \"k\", \"message\": \"m\"}", "s.jsonl:1: \"atFrame\" must be a whole number of at least 0"},
        {"{\"atFrame\": 1e12, \"key\": \"k\", \"message\": \"m\"}", "s.jsonl:1: \"atFrame\" 1000000000000 is past the run's last frame 10"},
        // Whole numbers past what a frame count holds are as whole, and as far past the end.
        {"{\"atFrame\": 9223372036854775808, \"key\": \"k\", \"message\": \"m\"}",
         "s.jsonl:1: \"atFrame\" 9223372036854775808 is past the run's last frame 10"},
        {"{\"atFrame\": 18446744073709551615, \"key\": \"k\", \"message\": \"m\"}",
         "s.jsonl:1: \"atFrame\" 18446744073709551615 is past the run's last frame 10"},
        {"{\"atFrame\": 1e300, \"key\": \"k\", \"message\": \"m\"}", "s.jsonl:1: \"atFrame\" 1e300 is past the run's last frame 10"},
        // Past what a double holds, as the engine's reader refuses it too.
        {"{\"atFrame\": 1, \"key\": \"k\", \"message\": {\"x\": 1e400}}", "s.jsonl:1: Number too big to be stored in double."},
        {"{\"atFrame\": 1, \"key\": \"k\", \"message\": {\"x\": -1" + std::string(400, '0') + "}}", "s.jsonl:1: Number too big to be stored in double."},
        {"{\"atFrame\": 1, \"key\": \"\", \"message\": \"m\"}", "s.jsonl:1: \"key\" must be a non-empty string"},
        {"{\"atFrame\": 1, \"key\": \"\\u0000\", \"message\": \"m\"}", "s.jsonl:1: \"key\" holds a NUL character"},
        {"{\"atFrame\": 1, \"key\": \"mirror\\u0000Avatar\", \"message\": \"m\"}", "s.jsonl:1: \"key\" holds a NUL character"},
        {"{\"atFrame\": 1, \"key\": \"k\"}", "s.jsonl:1: \"message\" is missing"},
        {"{\"atFrame\": 5, \"key\": \"k\", \"message\": \"m\"}\n{\"atFrame\": 4, \"key\": \"k\", \"message\": \"m\"}",
         "s.jsonl:2: \"atFrame\" goes back from 5"},
        // The views stop at the run's last frame (10 here): a later line would never be sent.
        {"{\"atFrame\": 10, \"key\": \"k\", \"message\": \"m\"}\n{\"atFrame\": 11, \"key\": \"k\", \"message\": \"m\"}",
         "s.jsonl:2: \"atFrame\" 11 is past the run's last frame 10"},
    };
    for (const auto& test : kCases)
    {
        std::vector<ScriptedMessage> script;
        std::string error;
        EXPECT_FALSE(ParseHostScript(test.text, "s.jsonl", 10, script, error)) << test.text.substr(0, 80);
        EXPECT_EQ(error, test.error);
    }
    std::vector<ScriptedMessage> script;
    std::string error;
    EXPECT_TRUE(ParseHostScript(Nested(512), "s.jsonl", 10, script, error)) << error;
    ASSERT_TRUE(ParseHostScript("{\"atFrame\": 1, \"key\": \"k\\ud83d\\ude00\", \"message\": \"\\u00e9\\ud83d\\ude00\"}", "s.jsonl", 10, script, error))
        << error;
    EXPECT_EQ(script.back().key, "k\xF0\x9F\x98\x80");
    EXPECT_EQ(script.back().message, "\xC3\xA9\xF0\x9F\x98\x80");
    // A folder opens like a file and reads nothing: it is no empty script. Each says why.
    const struct
    {
        std::string path;
        const char* reason;
    } kUnread[] = {{"/nonexistent/s.jsonl", "No such file or directory"}, {TestProcessFolder().string(), "Is a directory"}};
    for (const auto& unread : kUnread)
    {
        bool late = true;
        EXPECT_FALSE(ReadHostScript(unread.path, 10, std::chrono::steady_clock::now() + std::chrono::seconds(5), script, error, late));
        EXPECT_EQ(error, unread.path + ": cannot be read: " + unread.reason);
        EXPECT_FALSE(late);
    }
}

// The host keeps frames of its --size only: a "setEncodeParam" to another size
// had every later frame skipped until the run timed out.
TEST(VistrelHostScript, AResizeAwayFromTheRunsSizeIsRefused)
{
    const struct
    {
        std::string message;
        bool kept;
    } kCases[] = {
        {"{\"width\": 320, \"height\": 180}", true},
        {"\"{\\\"width\\\": 320, \\\"height\\\": 180, \\\"bitrate\\\": 5}\"", true},
        {"{\"bitrate\": 5}", true},
        {"\"not JSON\"", true},
        {"[640, 360]", true},
        // The run's numbers written as JSON reals: the engine reads them as the same sizes.
        {"{\"width\": 320.0, \"height\": 1.8e2}", true},
        {"{\"width\": 640, \"height\": 360}", false},
        {"{\"width\": 320, \"height\": 360}", false},
        {"{\"height\": 360}", false},
        {"\"{\\\"width\\\": 640, \\\"height\\\": 360}\"", false},
        // The engine drops NULs before it reads the text.
        {"\"{\\\"wid\\u0000th\\\": 640, \\\"height\\\": 180}\"", false},
        // The engine takes a repeated key's last value.
        {"{\"width\": 320, \"width\": 640, \"height\": 180}", false},
        {"{\"width\": 640, \"width\": 320, \"height\": 180}", true},
        {"\"{\\\"width\\\": 640, \\\"height\\\": 180, \\\"width\\\": 320.0}\"", true},
        {"{\"width\": 320.5, \"height\": 180}", false},
        {"{\"width\": \"640\", \"height\": 180}", false},
        // The engine reads a number whose text only looks too large (640 here).
        {"\"{\\\"width\\\": 64" + std::string(400, '0') + "e-399, \\\"height\\\": 180}\"", false},
        // And so it is written into the message, when the script gives it as an object.
        {"{\"width\": 64" + std::string(400, '0') + "e-399, \"height\": 180}", false},
        {"{\"width\": 3200e-1, \"height\": 18" + std::string(400, '0') + "e-399}", true},
    };
    for (const auto& test : kCases)
    {
        const std::string text = "{\"atFrame\": 0, \"key\": \"mirrorAvatar\", \"message\": {\"width\": 1}}\n"
                                 "{\"atFrame\": 1, \"key\": \"setEncodeParam\", \"message\": " +
                                 test.message + "}";
        std::vector<ScriptedMessage> script;
        std::string error;
        ASSERT_TRUE(ParseHostScript(text, "s.jsonl", 10, script, error)) << test.message << ": " << error;
        EXPECT_EQ(ScriptKeepsFrameSize(script, "s.jsonl", 320, 180, error), test.kept) << test.message;
        if (!test.kept)
        {
            EXPECT_EQ(error, "s.jsonl:2: \"setEncodeParam\" may not resize the views: the run keeps frames of --size 320x180 only (a clip "
                             "holds one size), so its \"width\" and \"height\" must be 320 and 180")
                << test.message;
        }
    }
}

// A view's add resizes it to its config's size, and a view whose video is off
// draws no more frames: each had the run wait for frames until it timed out.
// A view's removal was never answered, so the run said "ok" with the view still drawing.
TEST(VistrelHostScript, AStepThatStopsAViewsFramesIsRefused)
{
    const std::string resize = "s.jsonl:2: \"addSceneView\" may not resize the views: the run keeps frames of --size 320x180 only (a "
                               "clip holds one size), so its \"config\"'s \"width\" and \"height\" must be 320 and 180";
    const std::string off = "s.jsonl:2: \"enableSceneVideo\" may not turn a view's video off: the run ends once every view has had its --frames";
    const std::string removed = "s.jsonl:2: \"removeSceneView\" may not remove a view: the run ends once every view has had its --frames";
    const struct
    {
        std::string key;
        std::string message;
        std::string error;  // empty when the step is kept
    } kCases[] = {
        {"addSceneView", "{\"view\": \"65536\"}", ""},
        {"addSceneView", "{\"view\": \"65536\", \"config\": {\"extraInfo\": \"{}\"}}", ""},
        {"addSceneView", "{\"view\": \"65536\", \"config\": {\"width\": 320, \"height\": 180}}", ""},
        {"addSceneView", "{\"view\": \"65536\", \"config\": {\"width\": 320.0, \"height\": 180.0}}", ""},
        {"addSceneView", "{\"view\": \"65536\", \"config\": \"width\"}", ""},
        {"addSceneView", "{\"view\": \"65536\", \"config\": {\"width\": 640, \"height\": 360}}", resize},
        {"addSceneView", "\"{\\\"view\\\": \\\"65536\\\", \\\"config\\\": {\\\"height\\\": 90}}\"", resize},
        {"addSceneView", "{\"config\": {\"width\": 320}, \"config\": {\"width\": 64}}", resize},
        // The last of a repeated key is the one the engine reads.
        {"addSceneView", "{\"config\": {\"width\": 64}, \"config\": {\"width\": 320}}", ""},
        {"enableSceneVideo", "{\"view\": \"65536\", \"enable\": 1, \"enable\": 0}", off},
        {"enableSceneVideo", "{\"view\": \"65536\", \"enable\": 0, \"enable\": 1}", ""},
        {"enableSceneVideo", "{\"view\": \"65536\", \"enable\": 1}", ""},
        {"enableSceneVideo", "{\"view\": \"65536\", \"enable\": true}", ""},
        {"enableSceneVideo", "{\"view\": \"65536\", \"enable\": \"0\"}", ""},
        {"enableSceneVideo", "{\"view\": \"65536\", \"enable\": 0}", off},
        {"enableSceneVideo", "{\"view\": \"65536\", \"enable\": 0.5}", off},
        {"enableSceneVideo", "{\"view\": \"65536\", \"enable\": false}", off},
        {"enableSceneVideo", "{\"view\": \"65536\", \"enable\": -3}", off},
        {"enableSceneVideo", "\"{\\\"enable\\\": 0}\"", off},
        {"enableSceneVideo", "\"not JSON\"", ""},
        {"removeSceneView", "{\"view\": \"65536\"}", removed},
        {"removeSceneView", "\"{\\\"view\\\": \\\"65536\\\"}\"", removed},
        {"removeSceneView", "{\"viewIndex\": 0}", ""},
        {"removeSceneView", "\"not JSON\"", ""},
        // The engine reads a number whose text only looks too large (640 and 0.1 here).
        {"addSceneView", "\"{\\\"view\\\": \\\"65536\\\", \\\"config\\\": {\\\"width\\\": 64" + std::string(400, '0') + "e-399}}\"", resize},
        {"enableSceneVideo", "\"{\\\"view\\\": \\\"65536\\\", \\\"enable\\\": 1" + std::string(400, '0') + "e-401}\"", off},
    };
    for (const auto& test : kCases)
    {
        const std::string text = "{\"atFrame\": 0, \"key\": \"mirrorAvatar\", \"message\": {\"width\": 1}}\n"
                                 "{\"atFrame\": 1, \"key\": \"" + test.key + "\", \"message\": " + test.message + "}";
        std::vector<ScriptedMessage> script;
        std::string error;
        ASSERT_TRUE(ParseHostScript(text, "s.jsonl", 10, script, error)) << test.message << ": " << error;
        const bool kept = ScriptKeepsFrameSize(script, "s.jsonl", 320, 180, error) && ScriptKeepsEveryView(script, "s.jsonl", error);
        EXPECT_EQ(kept, test.error.empty()) << test.key << " " << test.message;
        if (!kept)
        {
            EXPECT_EQ(error, test.error) << test.message;
        }
    }
}

// A script from a pipe is read as its writer gives it, within the run's time:
// a pipe no writer opened, or one whose writer never ended it, once held the
// run before its timeout had begun.
TEST(VistrelHostScript, APipeIsReadWithinTheRunsTime)
{
    const std::string line = "{\"atFrame\": 1, \"key\": \"k\", \"message\": \"m\"}\n";
    const struct
    {
        const char* name;
        bool writes;
        bool ends;
    } kCases[] = {
        {"no-writer", false, false},
        {"written-and-ended", true, true},
        {"never-ended", true, false},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = (TestProcessFolder() / (std::string("script-pipe-") + c.name)).string();
        std::filesystem::remove(path);
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        std::atomic<bool> over{false};
        std::thread writer;
        if (c.writes)
            writer = std::thread([&] {
                const int pipe = open(path.c_str(), O_WRONLY);
                if (pipe < 0)
                    return;
                EXPECT_EQ(write(pipe, line.data(), line.size()), ssize_t(line.size()));
                while (!c.ends && !over)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                close(pipe);
            });
        std::vector<ScriptedMessage> script;
        std::string error;
        bool late = false;
        auto reading = std::async(std::launch::async, [&] {
            return ReadHostScript(path, 10, std::chrono::steady_clock::now() + std::chrono::milliseconds(300), script, error, late);
        });
        if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        {
            ADD_FAILURE() << "the read outlived the run's time";
            // A writer that opens and leaves ends a read stuck in its open or its read.
            over = true;
            if (const int unblock = open(path.c_str(), O_WRONLY | O_NONBLOCK); unblock >= 0)
                close(unblock);
        }
        const bool read = reading.get();
        over = true;
        if (writer.joinable())
            writer.join();
        EXPECT_EQ(read, c.ends);
        EXPECT_EQ(late, !c.ends);
        EXPECT_EQ(script.size(), c.ends ? 1u : 0u);
        if (!c.ends)
        {
            EXPECT_EQ(error, path + ": not read to its end before the run's timeout");
        }
        std::filesystem::remove(path);
    }
}
// A script has a bound: one past it is refused as it is read. A file or device
// that never ends (/dev/zero) once took memory until the run's time was out.
TEST(VistrelHostScript, AScriptPastItsSizeIsRefused)
{
    const std::string line = "{\"atFrame\": 1, \"key\": \"k\", \"message\": \"m\"}\n";
    const struct
    {
        const char* name;
        size_t size;  // the line, then blanks up to this size
        bool read;
    } kCases[] = {
        {"at-the-bound", kMaxHostScriptBytes, true},
        {"past-the-bound", kMaxHostScriptBytes + 1, false},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = (TestProcessFolder() / (std::string("script-size-") + c.name)).string();
        std::ofstream(path, std::ios::binary) << line << std::string(c.size - line.size(), ' ');
        std::vector<ScriptedMessage> script;
        std::string error;
        bool late = true;
        EXPECT_EQ(ReadHostScript(path, 10, std::chrono::steady_clock::now() + std::chrono::seconds(30), script, error, late), c.read);
        EXPECT_FALSE(late);
        EXPECT_EQ(script.size(), c.read ? 1u : 0u);
        EXPECT_EQ(error, c.read ? "" : path + ": larger than 64 MiB");
        std::filesystem::remove(path);
    }
}
}  // namespace

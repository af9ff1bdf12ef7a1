#pragma once
// The benchmarks' scene: a description packed in a child process, played on
// the Metal device in this process, its main camera drawing into an RGBA8
// target of its own. The engine starts once per process, so once per program.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

class Camera;
class RenderTexture;

// `description` is the scene's JSON, its files read beside `descriptionPath`;
// it is packed into `application`/Data. Empty on success, else what failed.
std::string StartPackedBenchScene(const std::string& description, const std::filesystem::path& descriptionPath,
                                  const std::filesystem::path& application, int32_t width, int32_t height, Camera*& camera,
                                  RenderTexture*& target);

// A new folder named from `name` among the test files (TestFilesRoot), where a
// benchmark packs its scene; RunPackedBenchmarks removes it. Ends the process
// when none can be made.
std::filesystem::path PackedBenchFolder(const char* name);

// Real, process CPU and main-thread CPU seconds, read together.
struct BenchClocks
{
    double seconds[3] = {};
    void Read();
};

// Median real, process CPU and main-thread CPU nanoseconds per frame over five
// runs of `framesPerRun` frames; `frame` reads `start` and `end` around what it times.
struct FrameCost
{
    double real;
    double cpu;
    double mainThreadCpu;
};
FrameCost MedianFrameCost(int32_t framesPerRun, const std::function<void(BenchClocks& start, BenchClocks& end)>& frame);

// Runs the program's benchmarks, removes `folder` and ends the process
// without the engine's teardown, as a player process ends.
[[noreturn]] void RunPackedBenchmarks(int argc, char** argv, const std::filesystem::path& folder);

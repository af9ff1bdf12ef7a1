#pragma once
// The benchmarks' scene: a description packed in a child process, played on
// the Metal device in this process, its main camera drawing into an RGBA8
// target of its own. The engine starts once per process, so once per program.

#include <cstdint>
#include <filesystem>
#include <string>

class Camera;
class RenderTexture;

// `description` is the scene's JSON, its files read beside `descriptionPath`;
// it is packed into `application`/Data. Empty on success, else what failed.
std::string StartPackedBenchScene(const std::string& description, const std::filesystem::path& descriptionPath,
                                  const std::filesystem::path& application, int32_t width, int32_t height, Camera*& camera,
                                  RenderTexture*& target);

#pragma once
// Reading the description and its outside files (images, GLSL).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// `relative` under `folder` with every link in it followed, or empty when that
// leads out of `folder`: a link beside the description may point anywhere.
// One that names no file comes back unresolved, so that opening it fails too.
// Empty as well, with `unresolvable` set, when its links cannot be followed at
// all (a loop): then it is no file, not one outside.
std::filesystem::path ResolveInsideFolder(const std::filesystem::path& folder, const std::string& relative, bool* unresolvable = nullptr);

// The bytes of a regular file of at most `maximumSize` bytes, read to its end;
// false for anything else (a pipe is never waited on), for a file whose read
// fails, and for a larger file, refused before it is read, with `why` it failed.
bool ReadSourceFile(const std::filesystem::path& path, std::uintmax_t maximumSize, std::vector<uint8_t>& bytes, std::string& why);

// The most bytes a description may hold: a huge file (a clip passed by
// mistake, a sparse file) would otherwise be read into memory whole.
constexpr std::uintmax_t kMaxDescriptionBytes = std::uintmax_t(64) << 20;

// The whole text of the description file at `path`; false with an error that
// names the path and why for a missing or unreadable file, a folder, a pipe
// or a device (which is never waited on), and for a file of more than
// kMaxDescriptionBytes, refused before it is read.
bool ReadDescriptionText(const std::string& path, std::string& text, std::string& error);

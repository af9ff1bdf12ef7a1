#pragma once
// The engine starts once per process and packing and playing each start it
// their own way, so each runs in a process of its own.

#include <filesystem>
#include <functional>
#include <string>

// Runs `body` in a forked child; its report, with a note when the child did not end well.
std::string InChildProcess(const std::function<std::string()>& body);

// Starts the player on a packed data folder in this process, in the host's
// order: the platform layer's launch (process callbacks, "boot.config" and the
// memory manager's sizes from it, the managed runtime), the engine without
// graphics, graphics, the first scene.
// `application` holds the "Data" folder, which becomes the working directory.
// With `metal` the player draws on the Metal device, else it has none;
// `bootOption` (a switch such as "force-gfx-direct", or "key=value") is set. Empty on
// success, else what did not start.
std::string StartPackedPlayer(const std::filesystem::path& application, bool metal, const char* bootOption);

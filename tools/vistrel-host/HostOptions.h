#pragma once
// The command line of vistrel-host.

#include <string>

enum class GfxThreading
{
    Default,  // the boot options decide
    Direct,
    SingleThreaded,
    MultiThreaded,
    Jobs,
};

struct HostOptions
{
    std::string bundle;
    std::string out = "out";
    int frames = 60;
    int width = 640;
    int height = 360;
    int fps = 30;
    int views = 1;
    std::string script;
    int pngEvery = 1;
    GfxThreading threading = GfxThreading::Default;
    double timeoutSeconds = 60;
    // Plays the call kit around the video-filter plug-in instead of the host application.
    bool extension = false;
    std::string camera;  // a Y4M clip of camera frames; "" for a moving pattern
};

// The display manager has seven slots.
constexpr int kMaxHostViews = 7;

// A frame is at most what a view may be.
constexpr int kMaxFrameDimension = 3999;

// Both even (4:2:0 halves them) and within a view's limit.
bool IsFrameSize(int width, int height);

extern const char* const kHostUsage;

// False with `error` set on an unknown option, a missing or malformed value,
// or a value out of range.
bool ParseHostOptions(int argc, const char* const* argv, HostOptions& options, std::string& error);

// The boot option that forces the threading mode, as a "boot.config" line; "" for Default.
std::string ThreadingBootLine(GfxThreading threading);

// A "boot.config" key (any case) that chooses the threading mode: one of a
// bundle's own would outvote the forced mode's line.
bool IsThreadingBootKey(const std::string& key);

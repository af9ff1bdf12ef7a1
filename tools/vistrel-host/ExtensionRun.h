#pragma once
// Plays the call kit's side instead of the host application: loads the
// video-filter plug-in through the kit, starts its "vistrel" filter and the
// engine behind it, feeds it camera frames (a moving pattern, or the frames of
// a Y4M clip) and keeps what the call gets back: "camera.y4m" holds what went
// in, "call.y4m" what came back.

#include <string>

struct HostOptions;

// 0 when every camera frame came back, 1 when the kit, the filter (for a
// frame) or the engine refused (or an output could not be written), 2 on timeout. `summary` as for RunHost.
int RunExtension(const HostOptions& options, std::string& summary);

#pragma once
// The sample's camera frame as the managed render pipeline draws it, through
// the render context: cull through the context, set up the camera, bind its
// target, clear it and set the main light and ambient colour with a command
// buffer, draw the opaque renderers, submit into a render texture and read it back.
// Shared by the frame tests of the packer, the demo host and the bindings.

#include <cstdint>
#include <string>
#include <vector>

struct ContextFrameRequest
{
    int32_t width = 320;
    int32_t height = 180;
    bool srpBatcher = false;
    // The cube and the arm drawn with a copy of the lit shader that the SRP batcher can draw.
    bool batchableShader = false;
    // A boot.config switch for the run, such as "force-gfx-mt"; null: none.
    const char* bootOption = nullptr;
};

// Plays the freshly packed sample on the Metal device in a child process and
// draws its main camera; the pixels are RGBA8, top row first. Empty on
// success, else what failed.
std::string DrawSampleThroughContext(const ContextFrameRequest& request, std::vector<uint32_t>& pixels);

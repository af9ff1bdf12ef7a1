#pragma once
// The sample's camera frame as the managed render pipeline draws it, through
// the render context: cull through the context, set up the camera, bind its
// target, clear it and set the main light and ambient colour with a command
// buffer, draw the opaque renderers, submit into a render texture and read it back.
// Shared by the frame tests of the packer, the demo host and the bindings.

#include <cstdint>
#include <string>
#include <vector>

#include "core/math/Vector3f.h"

class Camera;
class ScriptableRenderContext;
struct CullResults;
struct DrawRenderersRecord;

// Records the camera's frame into the context and submits it: culls, sets up
// the camera, clears its target, sets the lighting and draws the opaque
// renderers. Empty on success, else what failed.
using ContextFrameRecorder = std::string (*)(ScriptableRenderContext& context, Camera& camera);

struct ContextFrameRequest
{
    int32_t width = 320;
    int32_t height = 180;
    bool srpBatcher = false;
    // The cube and the arm drawn with a copy of the lit shader that the SRP batcher can draw.
    bool batchableShader = false;
    // A boot.config switch for the run, such as "force-gfx-mt"; null: none.
    const char* bootOption = nullptr;
    // Another road for the same recording, such as the bindings' internal calls; null: the native calls.
    ContextFrameRecorder recorder = nullptr;
};

// What the pipeline lights with: its main light (the first directional one,
// -1 when none), that light's direction and colour, and the scene's ambient
// colour, as global shader values.
struct ContextFrameLighting
{
    int32_t mainLight = -1;
    Vector4f direction;
    Vector4f color;
    Vector4f ambient;
};
ContextFrameLighting FrameLighting(const CullResults& cull);
// The global names the lighting is set under, in the struct's order.
extern const char* const kContextFrameLightingNames[3];
// The opaque renderers' draw: sorted as the camera sees, lit by `mainLight`.
DrawRenderersRecord OpaqueFrameDraw(Camera& camera, CullResults* cull, int32_t mainLight);

// Plays the freshly packed sample on the Metal device in a child process and
// draws its main camera; the pixels are RGBA8, top row first. Empty on
// success, else what failed.
std::string DrawSampleThroughContext(const ContextFrameRequest& request, std::vector<uint32_t>& pixels);

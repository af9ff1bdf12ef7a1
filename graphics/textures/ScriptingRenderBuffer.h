#pragma once

#include <cstddef>
#include <cstdint>

struct RenderSurfaceBase;

// A managed RenderBuffer as native code reads it. The creation count sits in the
// managed struct's padding: a surface re-created at a freed one's address must
// not pass for the buffer's.
struct ScriptingRenderBuffer
{
    int32_t renderTextureInstanceID = 0;
    uint32_t creationCount = 0;
    RenderSurfaceBase* surface = nullptr;
};
static_assert(sizeof(ScriptingRenderBuffer) == 16 && offsetof(ScriptingRenderBuffer, surface) == 8,
              "ScriptingRenderBuffer must match the managed RenderBuffer");

// The buffer was taken from its texture's current creation; a screen buffer (no texture) always is.
bool IsCurrentRenderBuffer(const ScriptingRenderBuffer& buffer);

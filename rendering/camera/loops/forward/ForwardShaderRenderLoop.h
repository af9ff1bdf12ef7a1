#pragma once

struct ForwardLoopOptions;
struct RenderLoopContext;
struct RenderObjectData;
template<class T>
class dynamic_array;

// Draws one part (opaque or transparent) of a camera's objects with the
// built-in forward lighting; writes each object's chosen subshader back into `objects`.
void DoForwardRenderLoop(RenderLoopContext& context, dynamic_array<RenderObjectData>& objects, const ForwardLoopOptions& options);

// Fills the built-in loops' scene and forward-loop slots.
void InstallForwardRenderLoop();

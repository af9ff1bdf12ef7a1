#pragma once
// Opaque objects drawn depth-only with the shadow-caster pass of their
// subshader: into the camera's depth texture (every visible node) or, for the
// deferred paths, the objects they leave to the forward loop.

#include "core/strings/DynamicArray.h"
#include "rendering/camera/loops/depth/DepthPassItems.h"

class Camera;
class Matrix4x4f;
class RenderTexture;
struct RenderLoopContext;
struct RenderLoopScene;

// Over a list of draw records; an empty list does nothing.
void RenderDepthPass(const RenderObjectList& objects, RenderLoopScene& scene, const Matrix4x4f& view, const DepthReplacement& replacement,
                     bool suppressDynamicBatching);
// Over every node of the scene; nothing when it has none.
void RenderDepthPassForScene(RenderLoopScene& scene, const Matrix4x4f& view, const DepthReplacement& replacement,
                             bool suppressDynamicBatching);

// The forward-drawn objects of a deferred path into `depth` with `colorTarget`:
// unless `skipFilter`, only those that receive shadows and have a forward subshader.
void RenderForwardObjectsDepth(RenderLoopContext& context, RenderTexture* colorTarget, const RenderObjectList& objects,
                               RenderTexture& depth, bool skipFilter);

// Fills the built-in loops' depth-pass slot.
void InstallDepthPasses();

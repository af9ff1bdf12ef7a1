#pragma once
// Skinning on the graphics device by the builtin compute skinning shader: the
// renderer's skin matrices go to its pose buffer and the kernel writes its
// vertex buffer from the mesh's device vertices and bone weights.

#include <cstdint>

class SkinnedMeshRenderer;

// The player settings allow it, the device can skin by compute, and the start-up
// option "disable-gpu-skinning" is absent or false.
bool IsGPUSkinningEnabled();
// Whether this renderer can be skinned on the device; a mesh whose bone weights
// name a bone beyond its bind poses never is (the palette read would be undefined).
bool ShouldSkinOnGPU(SkinnedMeshRenderer& renderer);
// Writes the pose drawn by the rendered frame `renderedFrame`; false (the
// renderer keeps its last vertices) when its pose cannot be made.
bool SkinOnGPU(SkinnedMeshRenderer& renderer, int32_t renderedFrame);

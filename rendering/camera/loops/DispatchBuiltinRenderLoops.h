#pragma once

#include <cstdint>

class Camera;
class CameraRenderLoop;
class RenderTexture;
class Shader;
struct CullResults;
struct RenderLoopContext;
struct RenderObjectData;
template<class T> class dynamic_array;

// Renders one culled camera with the built-in loops of `renderingPath`: opaque
// geometry by path (3 deferred, 2 legacy deferred, else forward), the skybox,
// motion vectors, halos, opaque image effects, then transparent geometry.
void DispatchBuiltinRenderLoops(CameraRenderLoop& loop, int32_t renderingPath, CullResults& results, void* shadowMapCache);

// Adds forward-drawn objects to the camera's depth and depth-normals textures.
void DoDepthNormalsPass(RenderLoopContext& context, RenderTexture* depth, RenderTexture* depthNormals,
                        dynamic_array<RenderObjectData>& objects, bool resolvedCopy, bool leftovers);
void RunCameraImageEffects(CameraRenderLoop& loop, bool opaqueOnly);
void SetCameraViewProjection(Camera& camera, bool useJittered);
void RenderHalosForCamera(bool replacementActive, Camera& camera);

// Fill the camera's render-loop slots.
void InstallBuiltinRenderLoops();

#pragma once
// Binding the textures the depth and replacement passes draw into.

class Camera;
class RenderTexture;
struct RenderSurfaceBase;

// The depth surface the camera draws with: its current target texture's, its
// explicit target depth, else the back buffer's.
RenderSurfaceBase* CameraTargetDepthSurface(Camera& camera);
// `texture` itself when `wholeTexture`, else its colour surface with the
// camera's depth surface; false when the texture cannot be made.
bool BindWithCameraDepth(Camera& camera, RenderTexture& texture, bool wholeTexture);
// The colour of `colorTarget` (null: the back buffer) with the depth of `depth`.
bool BindColorAndDepthTargets(RenderTexture* colorTarget, RenderTexture& depth);

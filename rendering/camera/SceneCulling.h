#pragma once

// Interim scene culling: a brute-force test of every renderer's bounds against
// the camera's planes, standing in for the render context's scene cull and the
// renderer-type jobs until they exist.

class RendererScene;
struct CullingResults;

// Fills the renderer sources of the results from the scene.
void PrepareSceneCullingLists(RendererScene& scene, CullingResults& results);
// Writes the visible entries of every source and reports the scene's to it.
void CullScene(RendererScene& scene, CullingResults& results);

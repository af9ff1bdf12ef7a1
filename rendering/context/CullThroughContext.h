#pragma once

class Camera;
class ScriptableRenderContext;
struct CullResults;

// Culls `camera` with its own parameters and hands the result to the context,
// which keeps it until it is destroyed. Null when the camera cannot render.
CullResults* CullThroughContext(ScriptableRenderContext& context, Camera& camera);

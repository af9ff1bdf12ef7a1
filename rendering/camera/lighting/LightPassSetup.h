#pragma once
// Turns lights into shader input for the built-in loops' passes: the
// world-to-light matrix, the light keywords, "_LightColor0",
// "_LightTexture0", "_WorldSpaceLightPos0", the base pass's four vertex
// lights, the vertex-lit pass's eight lights and the light's scissor
// rectangle. Values go to the device's builtin parameters, textures and
// keywords to the caller's pass context. Nothing here allocates.

#include <cstdint>

class GfxDevice;
class GlobalShaderState;
class Matrix4x4f;
struct ForwardLightList;
struct LightSetupData;
struct LightShaderRecord;
struct Rectf;
struct RectInt;
struct TextureShaderParams;

// False when the light writes no matrix (directional lights without a cookie, area lights).
bool CalculateWorldToLightMatrix(const LightSetupData& light, Matrix4x4f& out);
void SetLightKeywords(const LightSetupData& light, GlobalShaderState& context);
void SetLightColorAndTexture(GfxDevice& device, const LightSetupData& light, GlobalShaderState& context, const TextureShaderParams& cookie,
                             const TextureShaderParams& defaultSpot, const TextureShaderParams& defaultPoint, float colorMultiplier);
void SetupForwardAddLight(GfxDevice& device, const LightSetupData& light, GlobalShaderState& context, const TextureShaderParams& cookie,
                          const TextureShaderParams& defaultSpot, const TextureShaderParams& defaultPoint, float colorMultiplier);
void SetupForwardBaseLights(GfxDevice& device, const ForwardLightList& list, GlobalShaderState& context, const TextureShaderParams& defaultSpot,
                            const TextureShaderParams& defaultPoint);
void SetupVertexLitPassLights(GfxDevice& device, const ForwardLightList& list, GlobalShaderState& context, bool screenShadows);
// Up to 8 records; a count of 0 resets the vertex-light values.
void SetupVertexLights(GfxDevice& device, int32_t count, const LightShaderRecord* records, GlobalShaderState& context, bool screenShadows);

// The light's eye rectangles are viewport fractions; `viewport` is offset
// (x, y) and size (width, height) in pixels; `width` is the double-wide target width.
void SetLightScissorRect(GfxDevice& device, const Rectf eyeRects[2], bool useActiveEye, const Rectf& viewport, bool addViewportOffset,
                         int32_t width);
void RestoreScissorRect(GfxDevice& device, bool scissorWasEnabled, const RectInt& savedRect);

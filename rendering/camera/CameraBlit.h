#pragma once
// Texture blits with the built-in blit materials: a camera's copies into its
// intermediate, cube faces, and the command-buffer and script blits.

#include <cstdint>

class GlobalShaderState;
class Material;
class RenderTexture;
class Shader;
class ShaderPropertySheet;
class SharedMaterialData;
class Texture;
struct Vector2f;

// The built-in blit materials, by index.
enum BuiltinBlitMaterial : int32_t
{
    kBlitMaterialCopy = 0,
    kBlitMaterialTexArraySlice = 1,
    kBlitMaterialCopyDepth = 2,
    kBlitMaterialConvertTexture = 3,
    kBlitMaterialToDepth = 4,
    kBlitMaterialToDepthMSAA = 5,
    kBlitMaterialTexArraySliceToDepth = 6,
    kBlitMaterialTexArraySliceToDepthMSAA = 7,
    kBlitMaterialTex2DToTexArraySlice = 8,
    kBlitMaterialCopyHDRTonemap = 9,
    kBuiltinBlitMaterialCount = 10,
};

// Blit flags: make the destination the active target, bind the source as
// "_MainTex", pass bit 0 on to the target activation.
constexpr uint32_t kBlitSetTarget = 1;
constexpr uint32_t kBlitBindSource = 2;
constexpr uint32_t kBlitActivationFlag = 4;

// Made on first use from its shader; null with an error while the shader is not loaded.
Material* GetBlitMaterial(int32_t index);
// Forgets the cached materials without destroying them (shutdown).
void ResetBlitMaterialCache();

// Copies `source` into `destination` (null: the active target) with the
// material the two textures call for; a null source copies from the active target.
void BlitTextureToTarget(GlobalShaderState& sheet, Texture* source, RenderTexture* destination, int32_t sourceSlice,
                         int32_t destinationSlice, const Vector2f& scale, const Vector2f& offset, uint32_t flags);
// A material blit to a display with HDR output on: drawn into a temporary that
// the tone-mapping copy brings to the display. False, drawing nothing, when the
// destination is no such display or the material lacks the pass.
bool BlitWithMaterialThroughDisplayToneMap(GlobalShaderState& sheet, Texture* source, RenderTexture* destination, int32_t destinationSlice,
                                           Material& material, int32_t pass, uint32_t flags, const Vector2f& scale, const Vector2f& offset);
// Draws `pass` (-1 every pass) of `material` over `destination`, `face` -1 for none.
void BlitWithMaterial(GlobalShaderState& sheet, Texture* source, RenderTexture* destination, int32_t destinationSlice, Material& material,
                      int32_t pass, uint32_t flags, int32_t face, const Vector2f& scale, const Vector2f& offset);

class ImageFilters
{
public:
    // The blit core: a unit quad drawn with one pass or all passes (-1) of the
    // shader's first subshader, in a unit orthographic space, flipped when the
    // source is stored upside down.
    static void Blit(GlobalShaderState& sheet, Texture* source, RenderTexture* destination, int32_t slice, SharedMaterialData& data,
                     const char* materialName, Shader& shader, int32_t pass, uint32_t flags, int32_t face, const Vector2f& scale,
                     const Vector2f& offset);
    // Into a blit's own properties: texture properties of the material that hold
    // a stereo texture, and the depth textures, are sampled at the eye's part of
    // the texture (the whole texture: no XR device gives an eye less).
    static void SetBlitEyeProperties(const ShaderPropertySheet& material, ShaderPropertySheet& properties);
};

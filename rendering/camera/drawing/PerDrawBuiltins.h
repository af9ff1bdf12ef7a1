#pragma once

#include <cstdint>

#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/shaders/FastPropertyName.h"

struct BuiltinShaderParamValues;
struct Vector4f;

// Indices of the builtin vectors, matrices and textures the per-draw helpers write.
enum PerDrawBuiltinVector : int32_t
{
    kPerDrawLightColor0 = 35,
    kPerDrawWorldTransformParams = 37,
    kPerDrawOcclusionMaskSelector = 46,
    kPerDrawProbesOcclusion = 47,
    kPerDrawLODFade = 64,
    kPerDrawRenderingLayer = 65,
    kPerDrawLightmapST = 66,
    kPerDrawDynamicLightmapST = 67,
    kPerDrawSHAr = 68, // seven vectors up to "zeroza_SHC"
    kPerDrawSHC = 74,
    kPerDrawSpecCube0HDR = 100, // HDR, box max, box min, probe position; then probe 1's four
    kPerDrawSpecCube1HDR = 104,
    kPerDrawProbeVolumeMin = 111,
    kPerDrawProbeVolumeSizeInv = 112,
    kPerDrawProbeVolumeParams = 113,
};

enum PerDrawBuiltinMatrix : int32_t
{
    kPerDrawLightmapMatrix = 10,
    kPerDrawProbeVolumeWorldToObject = 18,
};

enum PerDrawBuiltinTexture : int32_t
{
    kPerDrawLightmap = 12,
    kPerDrawLightmapInd = 13,
    kPerDrawShadowMask = 14,
    kPerDrawDynamicLightmap = 15,
    kPerDrawDynamicDirectionality = 16,
    kPerDrawSpecCube0 = 23,
    kPerDrawSpecCube1 = 24,
    kPerDrawProbeVolumeSH = 25,
};

// Writes into the device's builtin values and marks them dirty.
void WriteBuiltinVector(BuiltinShaderParamValues& builtins, int32_t index, const Vector4f& value);
void WriteBuiltinTexture(BuiltinShaderParamValues& builtins, int32_t index, TextureID texture, int32_t dimension);
// The sheet name of builtin `index` of a kind (FastPropertyName's builtin tags).
FastPropertyName BuiltinPropertyName(uint32_t kindTag, int32_t index);

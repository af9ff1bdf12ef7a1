#pragma once
// The stored form of a compute shader: one platform variant per target
// renderer, each with its kernels (compiled variants by keyword text) and the
// constant-buffer layouts its kernels share. Names are property names in
// memory and texts in the stored form.

#include <cstdint>

#include "core/strings/String.h"
#include "files/serialization/SerializeTraits.h"
#include "graphics/shaders/AlignedVector.h"
#include "graphics/shaders/FastPropertyName.h"

struct ComputeShaderResource
{
    DECLARE_SERIALIZE(ComputeShaderResource)
    FastPropertyName name;
    FastPropertyName generatedName;
    int32_t bindPoint = -1;
    int32_t samplerBindPoint = -1;
    // Run-time words of the device, never stored.
    int32_t deviceWords[2] = {-1, -1};
    // -1 accepts any.
    int32_t texDimension = -1;
};

struct ComputeShaderBuiltinSampler
{
    DECLARE_SERIALIZE(ComputeShaderBuiltinSampler)
    uint32_t sampler = 0;
    int32_t bindPoint = 0;
};

struct ComputeShaderParam
{
    DECLARE_SERIALIZE(ComputeShaderParam)
    FastPropertyName name;
    int32_t type = 0;
    uint32_t offset = 0;
    uint32_t arraySize = 0;
    uint32_t rowCount = 0;
    uint32_t colCount = 0;
};

struct ComputeShaderCB
{
    DECLARE_SERIALIZE(ComputeShaderCB)
    FastPropertyName name;
    int32_t byteSize = 0;
    AlignedVector<ComputeShaderParam> params;
    // Set only by layouts an OpenGL-family device reports; never stored.
    uint32_t deviceLayoutWord = 0;
};

struct ComputeShaderKernel
{
    DECLARE_SERIALIZE(ComputeShaderKernel)
    // Per constant-buffer slot, the index into the platform variant's buffers.
    AlignedVector<uint32_t> cbVariantIndices;
    AlignedVector<ComputeShaderResource> cbs;
    AlignedVector<ComputeShaderResource> textures;
    AlignedVector<ComputeShaderBuiltinSampler> builtinSamplers;
    AlignedVector<ComputeShaderResource> inBuffers;
    AlignedVector<ComputeShaderResource> outBuffers;
    AlignedVector<uint8_t> code;
    uint32_t threadGroupSize[3] = {};
    int64_t requirements = 0;
    // The kernel's name in data of the first version, where kernels stood alone.
    FastPropertyName legacyName;
};

struct ComputeShaderVariantEntry
{
    DECLARE_SERIALIZE(pair)
    core::string first;
    ComputeShaderKernel second;
};

struct ComputeShaderKernelParent
{
    DECLARE_SERIALIZE(ComputeShaderKernelParent)
    FastPropertyName name;
    // Keyword text to compiled variant; the first of repeated keys is kept.
    dynamic_array<ComputeShaderVariantEntry> variantMap;
    AlignedVector<core::string> globalKeywords;
    AlignedVector<core::string> localKeywords;

    // Null when no variant has exactly this text, every byte of it.
    const ComputeShaderKernel* FindVariant(core::string_ref keywords) const;
};

struct ComputeShaderPlatformVariant
{
    DECLARE_SERIALIZE(ComputeShaderPlatformVariant)
    int32_t targetRenderer = 4;
    int32_t targetLevel = 0;
    AlignedVector<ComputeShaderKernelParent> kernels;
    AlignedVector<ComputeShaderCB> constantBuffers;
    bool resourcesResolved = false;
};

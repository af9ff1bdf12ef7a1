#pragma once
// Compute shaders built in memory for tests and benchmarks: a platform
// variant per renderer, kernels with compiled variants by keyword text, and
// the Metal stand-in's compute blob around GLSL source.

#include <cstring>
#include <string>
#include <vector>

#include "graphics/metal/MetalComputeProgram.h"
#include "graphics/shaders/ComputeShaderData.h"

// The stand-in's blob: magic, version, header size, group size, flags, then the source.
inline AlignedVector<uint8_t> ComputeBlob(const std::string& source, uint16_t x, uint16_t y = 1, uint16_t z = 1)
{
    AlignedVector<uint8_t> blob;
    const uint32_t header[3] = {kComputeBlobMagic, 1, 20};
    const uint16_t sizes[4] = {x, y, z, kComputeBlobNoCounterUpgrade};
    blob.resize_initialized(20, 0);
    std::memcpy(blob.data(), header, sizeof(header));
    std::memcpy(blob.data() + 12, sizes, sizeof(sizes));
    for (char c : source)
        blob.push_back(uint8_t(c));
    return blob;
}

inline ComputeShaderResource Resource(const char* name, int32_t bindPoint, int32_t dimension = -1)
{
    ComputeShaderResource resource;
    resource.name.Init(name);
    resource.generatedName.Init(name);
    resource.bindPoint = bindPoint;
    resource.texDimension = dimension;
    return resource;
}

inline ComputeShaderParam Param(const char* name, int32_t type, uint32_t offset, uint32_t columns = 1, uint32_t rows = 1, uint32_t arraySize = 0)
{
    ComputeShaderParam param;
    param.name.Init(name);
    param.type = type;
    param.offset = offset;
    param.colCount = columns;
    param.rowCount = rows;
    param.arraySize = arraySize;
    return param;
}

// values[i] = i * scale + bias for i below count; scale, bias and count in "Params" at binding 1.
constexpr const char* kScaleBiasKernel =
    "#pragma stage(compute) computeMain\nlayout(local_size_x = 64) in;\n"
    "layout(set = 0, binding = 0) buffer Values { uint values[]; };\n"
    "layout(set = 0, binding = 1) uniform Params { uint scale; uint bias; uint count; };\n"
    "void main() { uint i = gl_GlobalInvocationID.x; if (i < count) values[i] = i * scale + bias; }\n";

// A kernel "Fill" of that source with one variant per keyword text, writing "values".
inline ComputeShaderKernelParent ScaleBiasKernel(const std::vector<std::string>& keywordTexts = {""})
{
    ComputeShaderKernelParent parent;
    parent.name.Init("Fill");
    for (const std::string& text : keywordTexts)
    {
        ComputeShaderVariantEntry& entry = parent.variantMap.emplace_back();
        entry.first = text.c_str();
        ComputeShaderKernel& kernel = entry.second;
        kernel.cbVariantIndices.push_back(0);
        kernel.cbs.push_back(Resource("Params", 1));
        kernel.outBuffers.push_back(Resource("values", 0));
        kernel.code = ComputeBlob(kScaleBiasKernel, 64);
        kernel.threadGroupSize[0] = 64;
        kernel.threadGroupSize[1] = kernel.threadGroupSize[2] = 1;
    }
    return parent;
}

inline ComputeShaderCB ScaleBiasParams()
{
    ComputeShaderCB buffer;
    buffer.name.Init("Params");
    buffer.byteSize = 16;
    buffer.params.push_back(Param("scale", 5, 0));
    buffer.params.push_back(Param("bias", 5, 4));
    buffer.params.push_back(Param("count", 5, 8));
    return buffer;
}

// A Metal variant using every field: two keyword variants, keywords of both
// kinds, a texture, a builtin sampler, an input buffer and requirements.
inline ComputeShaderPlatformVariant FilledVariant()
{
    ComputeShaderPlatformVariant variant;
    variant.targetRenderer = 16;
    variant.targetLevel = 3;
    ComputeShaderKernelParent parent = ScaleBiasKernel({"", "FOG"});
    parent.globalKeywords.push_back("FOG");
    parent.localKeywords.push_back("LOCAL_ONE");
    ComputeShaderKernel& kernel = parent.variantMap[1].second;
    kernel.textures.push_back(Resource("_Source", 2, 2));
    ComputeShaderBuiltinSampler sampler;
    sampler.sampler = 7;
    sampler.bindPoint = 3;
    kernel.builtinSamplers.push_back(sampler);
    kernel.inBuffers.push_back(Resource("input", 4));
    kernel.requirements = 0x4000;
    variant.kernels.push_back(parent);
    variant.constantBuffers.push_back(ScaleBiasParams());
    variant.resourcesResolved = true;
    return variant;
}

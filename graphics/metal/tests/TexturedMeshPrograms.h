#pragma once
// The programs of the textured-mesh golden scenes: positions in
// channel 0 and UVs in channel 3, coloured by the texture bound at slot 0.

#include <algorithm>
#include <iterator>
#include <vector>

#include "graphics/device/GfxProgramStages.h"
#include "graphics/metal/GpuProgramMetal.h"
#include "graphics/metal/tests/MetalTestProgramBlobs.h"

inline const char* kTexturedMeshShaders = R"(
#version 450
#pragma stage(vertex) texturedVertex
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 uv;
layout(location = 0) out vec2 vUV;
void main() { gl_Position = vec4(position, 1.0); vUV = uv; }

#pragma stage(fragment) texturedFragment
layout(location = 0) in vec2 vUV;
layout(set = 1, binding = 0) uniform texture2D image;
layout(set = 2, binding = 0) uniform sampler imageSampler;
layout(location = 0) out vec4 color;
void main() { color = texture(sampler2D(image, imageSampler), vUV); }
)";

// Vertex program in stage 1, fragment program in stage 2; the caller checks
// that both are supported and destroys them. The vertex stage is always this
// file's; `fragmentShaders` may be other sources naming their own fragment stage.
inline GfxProgramStages CreateTexturedMeshPrograms(const MetalProgramDeviceInfo& info, const char* fragmentShaders = kTexturedMeshShaders,
                                                   const char* fragmentEntry = "texturedFragment")
{
    GpuProgramCreationData vertexData;
    vertexData.vertexInputMask = 1u << 0 | 1u << 3;
    std::fill(std::begin(vertexData.attributeMap), std::end(vertexData.attributeMap), uint8_t(255));
    vertexData.attributeMap[0] = 0;
    vertexData.attributeMap[3] = 1;
    const std::vector<uint8_t> vertexBlob = MakeProgramBlob("texturedVertex", kTexturedMeshShaders, kMetalProgramSeparateCounters);
    const std::vector<uint8_t> fragmentBlob = MakeProgramBlob(fragmentEntry, fragmentShaders, kMetalProgramSeparateCounters);
    GfxProgramStages stages;
    stages.programs[1] = CreateGpuProgramMetal(kGpuProgramMetalVertex, vertexBlob.data(), vertexBlob.size(), vertexData, info);
    stages.programs[2] = CreateGpuProgramMetal(kGpuProgramMetalFragment, fragmentBlob.data(), fragmentBlob.size(), {}, info);
    return stages;
}

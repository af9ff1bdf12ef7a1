#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "rendering/camera/loops/forward/ForwardPassEntry.h"

struct RuntimeShader;
struct SubShader;

// The subshader an object is drawn with: the forward one, or the vertex-lit
// one for its lightmap state in the vertex-lit path or when the shader has no
// forward subshader; -1 when neither exists.
int32_t ChooseForwardSubShader(const RuntimeShader& shader, bool vertexLitPath, bool lightmapped, bool& vertexLit);

// What decides which passes of an object's subshader qualify.
struct ForwardPassFilter
{
    bool vertexLit = false;         // a vertex-lit subshader was chosen
    bool lightmapped = false;
    bool additionalPixelLights = false; // the light list holds per-pixel lights beside the main one
    bool softVegetation = true;     // the quality level allows passes that need it
    const int32_t* disabledLightModes = nullptr; // the material's disabled "LightMode" values
    int32_t disabledCount = 0;
};

// Appends one entry per qualifying pass (the entry's per-node words stay for
// the caller) and returns how many were appended.
int32_t AppendForwardPasses(dynamic_array<ForwardPassEntry>& entries, const SubShader& subShader, uint32_t objectIndex,
                            const ForwardPassFilter& filter);

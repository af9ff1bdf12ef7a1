#pragma once
// What a pass's tags and programs say about where it can draw.

#include <cstdint>

class Shader;
struct ShaderPass;

enum PassFlagBits : int32_t
{
    kPassFlagRequiresSoftVegetation = 1 << 0,
    kPassFlagOnlyDirectional = 1 << 1,
};

// Sets the pass's light-mode type and pass flags from its tags.
void ComputePassFlags(ShaderPass& pass);

// Whether the device of the calling thread can draw the pass: its stage
// programs, completeness and the render-state features of its key-0 state set.
bool IsPassSupported(const ShaderPass& pass, const Shader* shader);

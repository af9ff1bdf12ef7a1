#pragma once

#include <cstdint>

class Material;
class Shader;
class SharedMaterialData;

// The subshader to draw `shader` with: its active one without a replacement
// shader; else the replacement's subshader whose tag `replacementTag` has the
// material's override value, or the shader's own value; -1 excludes the object.
int32_t FindReplacementSubShaderIndex(const Shader& shader, const Shader* replacement, int32_t replacementTag, const SharedMaterialData* material);

// The current quality level's "softVegetation".
bool GetSoftVegetation();
// False only for a pass marked as needing soft vegetation while the quality level turns it off.
bool IsPassAllowedBySoftVegetation(int32_t passIndex, const Material& material);

#pragma once

#include <cstdint>
#include <vector>

class Shader;
struct RuntimeShader;
struct SerializedShader;
struct SubShader;

// The steps that complete a runtime shader after its use-passes are resolved:
// the fallback shader's subshaders are appended, dependencies are looked up
// (for their messages only) and subshaders the device cannot run are removed.
void ResolveFallback(RuntimeShader& runtime, const SerializedShader& stored, const Shader& shader, std::vector<int32_t>& shaderIDs,
                     bool searchGivenShadersOnly);
void CheckDependencies(RuntimeShader& runtime, const SerializedShader& stored, std::vector<int32_t>& shaderIDs,
                       bool searchGivenShadersOnly);

// A copy sharing the passes; selection recomputes its path flags and queue.
SubShader* CopySubShader(const SubShader& source);

// Drops the passes the device cannot run; false when the subshader is unusable.
bool StripUnsupportedPasses(SubShader& subShader, const Shader* shader);
// Moves unusable subshaders to the removed list, keeping the order of the rest.
void RemoveUnsupportedSubShaders(RuntimeShader& runtime, const Shader* shader);
// Removes unusable subshaders and frees every removed one.
void FreeRemovedSubShaders(RuntimeShader& runtime, const Shader* shader);

#pragma once
// Applying a shader pass for a draw: the program variant of every stage for a
// keyword state, the pass's render state, both set on the calling thread's device.

#include <cstdint>

class GlobalShaderState;
class GrabPassLoopCache;
class LocalKeywordState;
class Shader;
class ShaderPropertySheet;
class SharedMaterialData;
struct DeviceRenderStateOverride;
struct PassProgramSelection;
struct ShaderPass;

// Returns the vertex input mask of the selected vertex variant when programs
// were set, else -1 (grab passes, passes that cannot be drawn). `stateKey`
// picks the pass's device state set (the first when none has it). With a
// program the device cannot run the pass may draw with the error shader's
// first pass, or not at all. `selection` receives the selected variants;
// `cache` is the render loop's grab cache, or null to grab at once.
int32_t ApplyShaderPass(ShaderPass& pass, int32_t stateKey, ShaderPropertySheet& sheet, const GlobalShaderState& globalSheet,
                        const LocalKeywordState& keywords, Shader* shader, int32_t subShaderIndex, int32_t passIndex,
                        GrabPassLoopCache* cache, PassProgramSelection* selection, const DeviceRenderStateOverride* stateOverride);

// ApplyShaderPass with the keyword state built from the material's keywords and
// the global keywords, the material's state hash as the state key and its
// built properties as the sheet.
int32_t ApplyMaterialPass(SharedMaterialData& material, const GlobalShaderState& globalState, Shader* shader, ShaderPass& pass,
                          int32_t subShaderIndex, int32_t passIndex, GrabPassLoopCache* cache, PassProgramSelection* selection,
                          const DeviceRenderStateOverride* stateOverride);

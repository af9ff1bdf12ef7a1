#pragma once
// The value stream: a compact record of every value, texture, buffer and
// sampler a program needs for one draw, built on the recording thread from
// property sheets and read when the program is bound. The block's stream
// bound is exact, so building reserves once and never grows the stream.
//
// Layout (32-bit little-endian words): the block's own value records and a
// terminator; per constant buffer its value records and a terminator; the
// texture count and 16-byte bindings; buffer records {entry, n, n ids} ended
// by -1; the sampler count and 8-byte words; the count and 16-byte records of
// constant buffers bound from buffers. A value record header holds the entry
// index in bits 0-14, bit 15 for integer data and the element count above.

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "graphics/device/GfxDeviceTypes.h"

class GfxDevice;
class ShaderPropertySheet;
struct BuiltinShaderParamValues;
struct GpuProgramParamBlock;

constexpr uint32_t kValueStreamTerminator = 0xFFFF7FFFu;
constexpr uint32_t kValueStreamIntegerBit = 0x8000u;

// One value of a stream that did not come from the program's own properties:
// a recording client writes it again each time it replays the stream.
struct ValueStreamPatch
{
    // The caller's base position plus the stream offset of the value's data.
    uint32_t position = 0;
    int32_t name = -1;
    // The property index the lookup found (-1: not found, builtins: the builtin index).
    int32_t lookup = -1;
    int32_t foundCount = 0;
    int32_t declaredCount = 0;
    // Texture patches: the dimension the program's slot takes (1 accepts any).
    int32_t dimension = 1;
};

struct ValueStreamPatchList
{
    explicit ValueStreamPatchList(MemLabelId label)
        : floats(label), vectors(label), matrices(label), textures(label), buffers(label), integers(label)
    {
    }
    dynamic_array<ValueStreamPatch> floats, vectors, matrices, textures, buffers, integers;
    // Declared elements of each list.
    int32_t floatTotal = 0, vectorTotal = 0, matrixTotal = 0, textureTotal = 0, bufferTotal = 0, integerTotal = 0;
};

// Values come from `own`, then `global`, then (builtin names) `builtins`;
// missing values are zeros, missing textures bind the default texture of
// their dimension and set `usedDefaultTexture`. Any of the three sources may
// be null. With `patches`, every value not from `own` is listed there, its
// position counted from `basePosition`.
void BuildValueStream(const GpuProgramParamBlock& block, const ShaderPropertySheet* own, const ShaderPropertySheet* global,
                      const BuiltinShaderParamValues* builtins, dynamic_array<uint8_t>& stream, bool* usedDefaultTexture,
                      uint32_t basePosition = 0, ValueStreamPatchList* patches = nullptr);

// The texture bound for a texture property that is not set, per texture
// dimension (a dimension that accepts any binds the 2D one); 0 until the
// builtin resources set them.
void SetDefaultTextureForDimension(int32_t dimension, TextureID texture);
TextureID GetDefaultTextureForDimension(int32_t dimension);
// The texture a full build binds for a texture patch when `properties` are
// its global properties, so a replayed value agrees with a rebuilt one.
TextureID ResolvePatchedTexture(const ValueStreamPatch& patch, const ShaderPropertySheet* properties, const BuiltinShaderParamValues* builtins);
// Values only from `sheet`: missing ones write nothing, arrays write what the
// sheet holds. The "ZerozaPerMaterial" buffer goes to `perMaterial` when given.
void BuildValueStreamFromSheet(const GpuProgramParamBlock& block, const ShaderPropertySheet& sheet, dynamic_array<uint8_t>& stream,
                               dynamic_array<uint8_t>* perMaterial);

// Binds the texture (sampler) section at `position` for `stage`; returns the position after it.
const uint8_t* ApplyTextureBindings(const uint8_t* position, GfxDevice& device, int32_t stage);
const uint8_t* ApplySamplerBindings(const uint8_t* position, GfxDevice& device, int32_t stage);

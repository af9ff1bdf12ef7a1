/*
 * Stores builtin values by index and marks them dirty. Indices are not range-checked.
 */
#include "rendering/camera/drawing/PerDrawBuiltins.h"

#include "graphics/device/BuiltinShaderParamValues.h"

void WriteBuiltinVector(BuiltinShaderParamValues& builtins, int32_t index, const Vector4f& value)
{
    builtins.vectors[index] = value;
    builtins.paramsDirty = true;
}

void WriteBuiltinTexture(BuiltinShaderParamValues& builtins, int32_t index, TextureID texture, int32_t dimension)
{
    // Going through uint32_t keeps the upper 32 bits zero.
    builtins.textures[index].texture = uint64_t(uint32_t(texture));
    builtins.textures[index].dimension = uint64_t(dimension);
    builtins.paramsDirty = true;
}

FastPropertyName BuiltinPropertyName(uint32_t kindTag, int32_t index)
{
    FastPropertyName name;
    // The kind and the index share one integer, so the index must not overlap the tag's bits.
    name.index = int32_t(kindTag | uint32_t(index));
    return name;
}

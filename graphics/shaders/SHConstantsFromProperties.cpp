/*
 * Fills the spherical-harmonics shader vectors in two steps: defaults first, then one scan of the
 * sheet's vector range, so a value found there overwrites its default. A vector finds its place by
 * its builtin index, not by its name text.
 */
#include "graphics/shaders/SHConstantsFromProperties.h"

#include <cstring>

#include "core/math/SphericalHarmonicsL2.h"
#include "graphics/device/BuiltinParamNames.h"
#include "graphics/shaders/ShaderPropertySheet.h"

void GetSHConstantsFromProperties(const ShaderPropertySheet* properties, Vector4f out[SphericalHarmonicsL2::kShaderVectorCount])
{
    for (int32_t i = 0; i < SphericalHarmonicsL2::kShaderVectorCount; ++i)
        out[i] = Vector4f();
    out[SphericalHarmonicsL2::kShaderVectorCount - 1].w = 1.0f;
    if (properties == nullptr)
        return;
    for (int32_t i = properties->GetTypeBegin(kShaderPropertyVector); i < properties->GetTypeEnd(kShaderPropertyVector); ++i)
    {
        const FastPropertyName name = properties->GetPropertyName(i);
        if (!name.IsBuiltinVector())
            continue;
        // The index counts from kBuiltinVectorSHAr, so a builtin two above it fills out[2];
        // builtin vectors outside the group are skipped.
        const int32_t slot = name.BuiltinIndex() - kBuiltinVectorSHAr;
        if (slot < 0 || slot >= SphericalHarmonicsL2::kShaderVectorCount)
            continue;
        const int32_t offset = ShaderPropertyDescriptor::Offset(properties->GetDescriptor(i));
        std::memcpy(&out[slot], properties->GetValueData() + offset, sizeof(Vector4f));
    }
}

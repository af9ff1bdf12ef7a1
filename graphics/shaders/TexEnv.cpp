/*
 * Stores a texture binding in a property value and logs when its dimension conflicts with the
 * declared one.
 */
#include "graphics/shaders/TexEnv.h"

#include "core/log/Log.h"

namespace
{
const char* DimensionName(int32_t dimension)
{
    static const char* const kNames[] = {"any", "any", "2D", "3D", "CUBE", "2DArray", "CubeArray"};
    return dimension >= 0 && dimension <= 6 ? kNames[dimension] : "any";
}
}

void TexEnv::SetTexture(TextureID id, int32_t textureDimension, int32_t textureVRUsage, int32_t multisampledFlag, FastPropertyName propertyName)
{
    texture = id;
    dimension = textureDimension;
    // Clearing with id 0 and dimension 0 is silent. A cube texture (4) on a property declared 2D
    // (2) is logged, though already stored above.
    if ((id != 0 || textureDimension != 0) && declaredDimension != 1 && declaredDimension != textureDimension)
        LogFormat(kLogError, "Error assigning %s texture to %s texture property '%s': Dimensions must match", DimensionName(textureDimension),
                  DimensionName(declaredDimension), propertyName.GetName());
    vrUsage = textureVRUsage;
    // Any flag other than 1 is stored as 0.
    multisampled = multisampledFlag == 1;
}

/*
 * Binds a render texture to one shader property at scale 1 and offset 0, with only the first of
 * four name slots filled.
 */
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/textures/RenderTexture.h"

void RenderTexture::SetAsTextureProperty(RenderTexture& texture, FastPropertyName name, ShaderPropertySheet& sheet)
{
    TextureNameSet names = { name, FastPropertyName(), FastPropertyName(), FastPropertyName() };
    const float scale[2] = { 1.0f, 1.0f };
    const float offset[2] = { 0.0f, 0.0f };
    sheet.SetTextureWithScaleOffset(names, &texture, scale, offset);
}

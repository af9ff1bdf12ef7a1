/*
 * Keeps the size of a texture without pixels and clears its table entry on destruction.
 */
#include "graphics/textures/LowerResBlitTexture.h"

#include "graphics/device/GfxResourceTable.h"

VISTREL_IMPLEMENT_CLASS(LowerResBlitTexture, 1480428607, {});

LowerResBlitTexture::LowerResBlitTexture(MemLabelId label) : Texture(label) {}

void LowerResBlitTexture::CleanupBeforeDestroy()
{
    // An id beyond the table is logged; the clean-up goes on.
    GetBaseTextureTable().Set(uint32_t(m_TextureID), nullptr);
    Super::CleanupBeforeDestroy();
}

void LowerResBlitTexture::SetSize(uint32_t width, uint32_t height, bool rowsFromTop)
{
    m_Width = width;
    m_Height = height;
    // A zero side gives 1 instead of dividing by zero. A 200 x 100 size with rows from the top
    // gives 0.005 and -0.01.
    const float texelHeight = height != 0 ? 1.0f / float(height) : 1.0f;
    SetTexelSize(width != 0 ? 1.0f / float(width) : 1.0f, rowsFromTop ? -texelHeight : texelHeight);
}

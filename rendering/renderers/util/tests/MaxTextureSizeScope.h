#pragma once
#include <cstdint>

#include "graphics/device/GraphicsCaps.h"

// Sets the device's largest texture side for one test.
class MaxTextureSizeScope
{
public:
    explicit MaxTextureSizeScope(int32_t maximum) : m_Saved(GetGraphicsCaps().maxTextureSize) { GetGraphicsCaps().maxTextureSize = maximum; }
    ~MaxTextureSizeScope() { GetGraphicsCaps().maxTextureSize = m_Saved; }

private:
    int32_t m_Saved;
};

#pragma once
// A draw-recording device that also notes, for every sheet a draw hands it,
// the texture id its "_MainTex" holds (-1 when the sheet has no such property).

#include <cstring>
#include <vector>

#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/TexEnv.h"
#include "rendering/context/tests/DrawRecordingDevice.h"

class BlockTextureRecordingDevice : public DrawRecordingDevice
{
public:
    void SetShaderProperties(const ShaderPropertySheet& sheet) override
    {
        const int32_t offset = sheet.GetPropertyOffset(FastPropertyName("_MainTex"), kShaderPropertyTexture);
        TexEnv held{};
        if (offset >= 0)
            std::memcpy(&held, sheet.GetValueData() + offset, sizeof(held));
        textures.push_back(offset >= 0 ? held.texture : -1);
    }
    std::vector<TextureID> textures;
};

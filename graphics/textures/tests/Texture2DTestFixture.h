#pragma once
// 2D textures made on a device that records which textures it deleted and which
// texture ids it freed; full non-power-of-two support unless a test lowers it.

#include <gtest/gtest.h>

#include <vector>

#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/textures/Texture2D.h"

class TextureRecordingDevice : public StubGfxDevice
{
public:
    std::vector<TextureID> deleted;
    std::vector<TextureID> freedIDs;

    void DeleteTexture(TextureID texture) override { deleted.push_back(texture); }
    void FreeTextureID(TextureID texture) override
    {
        freedIDs.push_back(texture);
        StubGfxDevice::FreeTextureID(texture);
    }
};

class Texture2DTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_SavedNPOT = GetGraphicsCaps().npotSupport;
        GetGraphicsCaps().npotSupport = 2;
    }
    void TearDown() override
    {
        for (Texture2D* texture : m_Textures)
            Object::DestroyAndUnregister(texture);
        GetGraphicsCaps().npotSupport = m_SavedNPOT;
    }

    Texture2D& NewTexture()
    {
        auto* texture = static_cast<Texture2D*>(
            Object::CreateOfType(Texture2D::GetTypeInfo(), &Texture2D::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
        m_Textures.push_back(texture);
        return *texture;
    }
    // For textures a test destroys itself.
    void Forget(Texture2D& texture) { std::erase(m_Textures, &texture); }

    TextureRecordingDevice m_Device;
    CurrentGfxDeviceScope m_CurrentDevice{m_Device};

private:
    std::vector<Texture2D*> m_Textures;
    int32_t m_SavedNPOT = 0;
};

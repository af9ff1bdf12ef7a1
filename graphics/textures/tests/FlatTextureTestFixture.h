/*
 * A device that keeps a log of the calls it receives, and a fixture that makes it current and
 * hands out textures. A texture's uploads, deletions and id frees land in the device's vectors,
 * which tests read and clear between steps. Textures made through the fixture are listed there and
 * destroyed in TearDown, while the device is still current.
 */
#pragma once
// Array, volume, cube and cube-array textures made on a device that records their uploads,
// deletions and native registrations, with capabilities each test may lower.

#include <gtest/gtest.h>

#include <vector>

#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/textures/FlatTexture.h"

// Filled by position in the upload overrides and in tables of expected uploads, so the order of
// the fields must not change. The data pointer is borrowed, not a copy of the pixels.
struct RecordedUpload
{
    // Written as a literal by each override: 3 for a volume, 4 for a cube, 5 for an array, 6 for a
    // cube array.
    int32_t dimension;
    TextureID texture;
    const void* data;
    size_t size;
    int32_t width, height, depth;
    GraphicsFormat format;
    int32_t mipCount;
    uint32_t flags;
};

class FlatTextureRecordingDevice : public StubGfxDevice
{
public:
    std::vector<RecordedUpload> uploads;
    std::vector<TextureID> deleted;
    std::vector<TextureID> nativeRegistered;
    std::vector<TextureID> nativeUnregistered;
    std::vector<TextureID> freedIDs;

    void UseRenderer(GfxDeviceType renderer) { m_Renderer = renderer; }
    void UploadTextureCube(TextureID texture, const void* data, size_t size, int32_t faceSize, GraphicsFormat format, int32_t mipCount,
                           uint32_t flags) override
    {
        // A single cube records its six faces as the depth.
        uploads.push_back({4, texture, data, size, faceSize, faceSize, 6, format, mipCount, flags});
    }
    void UploadTexture3D(TextureID texture, const void* data, size_t size, int32_t width, int32_t height, int32_t depth, GraphicsFormat format,
                         int32_t mipCount, uint32_t flags) override
    {
        uploads.push_back({3, texture, data, size, width, height, depth, format, mipCount, flags});
    }
    void UploadTexture2DArray(TextureID texture, const void* data, size_t size, int32_t width, int32_t height, int32_t depth,
                              GraphicsFormat format, int32_t mipCount, uint32_t flags) override
    {
        uploads.push_back({5, texture, data, size, width, height, depth, format, mipCount, flags});
    }
    void UploadTextureCubeArray(TextureID texture, const void* data, size_t size, int32_t faceSize, int32_t cubeCount, GraphicsFormat format,
                                int32_t mipCount, uint32_t flags) override
    {
        // The depth here is the number of cubemaps, not of faces: two cubemaps record 2, not 12.
        uploads.push_back({6, texture, data, size, faceSize, faceSize, cubeCount, format, mipCount, flags});
    }
    void DeleteTexture(TextureID texture) override { deleted.push_back(texture); }
    void RegisterNativeTexture(TextureID texture, void*, int32_t) override { nativeRegistered.push_back(texture); }
    void UnregisterNativeTexture(TextureID texture) override { nativeUnregistered.push_back(texture); }
    void FreeTextureID(TextureID texture) override
    {
        freedIDs.push_back(texture);
        // Unlike the other overrides, this one also passes the call on, so the stub's own handling
        // of ids still runs.
        StubGfxDevice::FreeTextureID(texture);
    }
};

class FlatTextureTest : public testing::Test
{
public:
    template<class T>
    T& NewTexture()
    {
        auto* texture = static_cast<T*>(Object::CreateOfType(T::GetTypeInfo(), &T::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
        // Listing the texture makes TearDown destroy it, so a test that destroys one itself has to
        // call Forget first or it would be destroyed twice.
        m_Textures.push_back(texture);
        return *texture;
    }
    // For textures a test destroys itself.
    void Forget(Texture& texture) { std::erase(m_Textures, &texture); }

protected:
    void SetUp() override
    {
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.has2DArrays = caps.hasCubeArrays = caps.has3DTextures = true;
        caps.hasCompressed3DTextures = false;
        caps.maxTextureSize = 4096;
        caps.maxTextureArraySlices = 2048;
        caps.npotSupport = 2;
    }
    void TearDown() override
    {
        for (Texture* texture : m_Textures)
            Object::DestroyAndUnregister(texture);
        // Restored after the textures are gone, so their destruction still sees the capabilities
        // the test ran with.
        GetGraphicsCaps() = m_SavedCaps;
    }

    // Copied while the fixture is constructed, before SetUp changes the shared capabilities.
    GraphicsCaps m_SavedCaps = GetGraphicsCaps();
    FlatTextureRecordingDevice m_Device;
    // Declared after the device it refers to, so it is built later and ends first.
    CurrentGfxDeviceScope m_CurrentDevice{m_Device};

private:
    std::vector<Texture*> m_Textures;
};

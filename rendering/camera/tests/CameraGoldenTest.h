#pragma once
// Cameras rendering on the Metal device over lavapipe: the device made
// current, with a camera manager, the built-in sheet and the temporary
// texture pool for the test's duration.

#include <memory>

#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/textures/RenderBufferManager.h"
#include "rendering/camera/CameraManager.h"

class CameraGoldenTest : public MetalDeviceTest
{
protected:
    void SetUp() override
    {
        MetalDeviceTest::SetUp();
        m_Scope = std::make_unique<CurrentGfxDeviceScope>(*device);
        CreateCameraManager();
        m_OwnsSheet = GetGlobalShaderState() == nullptr;
        CreateGlobalShaderState();
        m_OwnsBuffers = GetRenderBufferManager() == nullptr;
        if (m_OwnsBuffers)
            RenderBufferManager::Create();
    }
    // Derived fixtures destroy their cameras and textures first.
    void TearDown() override
    {
        if (m_OwnsBuffers)
            RenderBufferManager::Destroy();
        DestroyCameraManager();
        if (m_OwnsSheet)
            DestroyGlobalShaderState();
        m_Scope.reset();
        MetalDeviceTest::TearDown();
    }

private:
    std::unique_ptr<CurrentGfxDeviceScope> m_Scope;
    bool m_OwnsSheet = false;
    bool m_OwnsBuffers = false;
};

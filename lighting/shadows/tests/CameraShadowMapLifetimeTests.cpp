// A camera render's shadow maps against scripts of the same render: the draws
// leave a map bound as the global shadow texture, and the camera's callbacks
// after the draws reach it there.

#include <gtest/gtest.h>

#include <iterator>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/textures/RenderBufferManager.h"
#include "lighting/shadows/CameraShadowMapCache.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/CameraRenderHooks.h"
#include "rendering/camera/shadows/CachedShadowMap.h"
#include "rendering/camera/shadows/ForwardShadowHooks.h"
#include "rendering/camera/shadows/ForwardShadows.h"
#include "rendering/camera/tests/CameraRenderProbe.h"
#include "rendering/camera/tests/CameraTestScene.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/scripts/ScriptObjectLifetime.h"

namespace
{
    constexpr int32_t kSunID = 41, kLampID = 42;
    // The sun's map, the lamp's, then a second one for the sun, which the cache keeps apart.
    constexpr int32_t kDrawnLights[] = { kSunID, kLampID, kSunID };
    size_t s_BoundMap = 0; // which of the drawn maps stays bound

    // Stands in for the shadow renderer, which is not built: each drawn map is
    // a temporary texture, stored in the camera's cache; one of them stays
    // bound as the global shadow texture, as after the loop's draws.
    void DrawShadowedLights(Camera& camera, int32_t, CullResults&)
    {
        const ForwardShadowHooks& hooks = GetForwardShadowHooks();
        RenderTexture* bound = nullptr;
        for (size_t i = 0; i < std::size(kDrawnLights); ++i)
        {
            CachedShadowMap map;
            map.shadowMap = GetRenderBufferManager()->GetTempBuffer2D(64, 64, 92, 0, 0, 0, 0, 1, 0);
            ASSERT_NE(map.shadowMap, nullptr);
            hooks.storeShadowMap(camera.GetShadowCache(), map, kDrawnLights[i]);
            if (i == s_BoundMap)
                bound = map.shadowMap;
        }
        TextureBinding binding{};
        binding.texture = bound->GetTextureID();
        binding.dimension = bound->GetDimension();
        binding.texelSize[2] = binding.texelSize[3] = 64;
        Matrix4x4f worldToShadow;
        worldToShadow.SetIdentity();
        BuiltinShaderParamValues builtins;
        SetupShadowMapParams(ShadowMapParamsInput{}, binding, worldToShadow, builtins, *GetGlobalShaderState());
    }

    // A script takes the global shadow texture, clears its hide flags and destroys it.
    void DestroyGlobalShadowTexture(CameraEventProbe&)
    {
        Texture* map = GetGlobalShaderState()->GetTexture(FastPropertyName("_ShadowMapTexture"));
        ASSERT_NE(map, nullptr);
        map->SetHideFlags(0);
        ScriptingExceptionPtr exception;
        ScriptingDestroyObjectImmediate(map, exception);
    }

    class CameraShadowMapLifetimeTest : public testing::Test
    {
    protected:
        CameraShadowMapLifetimeTest()
        {
            FillLavapipeCaps(GetGraphicsCaps());
            InstallCameraShadowMapCache();
            CreateCameraManager();
            CreateGlobalShaderState();
            RenderBufferManager::Create();
            GetCoreScriptingClasses();
            GetCameraRenderHooks().dispatchBuiltinRenderLoops = &DrawShadowedLights;
            m_Camera = &MakeSceneCamera();
        }
        ~CameraShadowMapLifetimeTest() override
        {
            DestroyCamera(*m_Camera);
            RenderBufferManager::Destroy();
            DestroyGlobalShaderState();
            DestroyCameraManager();
            GetForwardShadowHooks() = m_SavedShadowHooks;
            GetCameraRenderHooks() = m_SavedCameraHooks;
            GetGraphicsCaps() = m_SavedCaps;
        }

        GraphicsCaps m_SavedCaps = GetGraphicsCaps();
        CameraRenderHooks m_SavedCameraHooks = GetCameraRenderHooks();
        ForwardShadowHooks m_SavedShadowHooks = GetForwardShadowHooks();
        ClearRecordingDevice m_Device;
        CurrentGfxDeviceScope m_Scope{ m_Device };
        ScreenSizeScope m_Screen{ 64, 32 };
        Camera* m_Camera = nullptr;
    };
}

// The map a script destroyed after the draws is not given back to the pool
// when the camera clears its cache; the other maps still are.
TEST_F(CameraShadowMapLifetimeTest, AMapDestroyedByTheCamerasCallbacksIsNotReturnedToThePool)
{
    CameraEventProbe& probe = AddCameraEventProbe(*m_Camera, "probe");
    probe.onPostRender = &DestroyGlobalShadowTexture;
    const char* const destroyed[] = { "the sun's stored map", "the lamp's stored map", "the sun's second map, not stored" };
    for (size_t bound = 0; bound < std::size(destroyed); ++bound)
    {
        SCOPED_TRACE(destroyed[bound]);
        RenderBufferManager& pool = *GetRenderBufferManager();
        pool.Cleanup();
        s_BoundMap = bound;
        LogCapture log;
        GetCameraManagerPtr()->RenderDisplayCameras(0, nullptr, nullptr);
        EXPECT_EQ(static_cast<CameraShadowMapCache*>(m_Camera->GetShadowCache())->GetCount(), 0u);
        pool.GarbageCollect(15);
        EXPECT_EQ(pool.GetTakenTextureCount(), 0u);
        EXPECT_EQ(pool.GetFreeTextureCount(), 2u) << "the two maps still alive";
    }
}

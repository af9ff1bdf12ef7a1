/*
 * Runs the graphics start-up step: picks the shader defines that match the real device and warms
 * up the preloaded shader collections, either in one go before the first scene or spread over
 * frames. Scheduling registers WarmupStep with one of two callers, and m_PreloadPosition carries
 * the progress from call to call.
 */
#include <chrono>

#include "core/log/Log.h"
#include "core/utilities/GlobalCallbacks.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/shaders/ShaderCompilerPlatform.h"
#include "rendering/camera/GraphicsSettings.h"
#include "scripting/playerloop/PlayerLoopSteps.h"

namespace
{
    constexpr PlayerLoopStep kWarmupStep = kPlayerLoopStep_PostLateUpdate_GraphicsWarmupPreloadedShaders;

    // The callback lists take a plain function, so the settings are looked up on each run and a
    // missing manager is tolerated.
    void WarmupStep()
    {
        if (GraphicsSettings* settings = GetGraphicsSettingsIfExists())
            settings->WarmupPreloadedShaders();
    }

    uint32_t RealDeviceShaderPlatform()
    {
        const GfxDevice* device = GetRealGfxDevice();
        // Without a device the result is the largest unsigned value, which stands for "no
        // platform".
        return device != nullptr ? GetShaderCompilerPlatform(static_cast<int32_t>(device->GetRenderer())) : UINT32_MAX;
    }
}

void GraphicsSettings::SelectPlatformShaderDefines()
{
    // If no entry matches, the defines selected earlier stay in place.
    const uint32_t platform = RealDeviceShaderPlatform();
    for (const PlatformShaderDefines& entry : m_ShaderDefinesPerShaderCompiler)
    {
        if (static_cast<uint32_t>(entry.shaderPlatform) == platform)
        {
            m_CurrentPlatformDefines = entry;
            return;
        }
    }
}

void GraphicsSettings::SchedulePreloadedShaderWarmup()
{
    if (m_PreloadShadersBatchTimeLimit < 0)
    {
        CallbackArray<>& beforeFirstScene = GetGlobalCallbacks().beforeFirstSceneLoad;
        // Keeps a second scheduling call from adding the step twice.
        if (!beforeFirstScene.IsRegistered(&WarmupStep))
            beforeFirstScene.Register(&WarmupStep);
        return;
    }
    RegisterPlayerLoopStep(kWarmupStep, &WarmupStep);
}

void GraphicsSettings::WarmupPreloadedShaders()
{
    const auto start = std::chrono::steady_clock::now();
    const GraphicsSettingsHooks& hooks = GetGraphicsSettingsHooks();
    const int32_t count = static_cast<int32_t>(m_PreloadedShaders.size());
    while (m_PreloadPosition < count)
    {
        const int32_t id = m_PreloadedShaders[m_PreloadPosition];
        if (id != 0)
        {
            if (hooks.warmUpCollection != nullptr)
                hooks.warmUpCollection(id);
            else
                LogFormat(kLogMessage, "GraphicsSettings: shader-variant collections cannot be warmed up yet; skipped %d", id);
        }
        // Advanced before the time check, so the next call starts at the following entry. Null ids
        // are passed over in the same way.
        ++m_PreloadPosition;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // Checked after an entry, so each call finishes at least one. With a limit of 10 ms and
        // entries of 6 ms, the call stops after the second, at 12 ms. A limit of 0 never stops
        // early.
        if (m_PreloadShadersBatchTimeLimit > 0 && elapsed.count() >= m_PreloadShadersBatchTimeLimit)
            break;
    }
    // Once the list is done the per-frame step removes itself; an empty list gets here on the
    // first call.
    if (m_PreloadPosition >= count)
        UnregisterPlayerLoopStep(kWarmupStep, &WarmupStep);
}

void ApplyGraphicsSettingsAtGraphicsStart()
{
    GraphicsSettings* settings = GetGraphicsSettingsIfExists();
    if (settings == nullptr)
        return;
    settings->SchedulePreloadedShaderWarmup();
    settings->SelectPlatformShaderDefines();
}

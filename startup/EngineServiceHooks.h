#pragma once

// Steps of engine start-up and shutdown that belong to subsystems not built
// yet (texture upload, render buffers, screen, shaders, built-in resources,
// graphics settings). Start-up calls every subsystem that exists directly; a
// subsystem still to come installs its steps here before the engine starts,
// and start-up skips an empty slot, so the order holds however many exist.
struct EngineServiceHooks
{
    using Hook = void (*)();

    // Start-up without graphics, in the order the engine calls them.
    Hook createTextureUploadManager = nullptr;
    Hook createRenderBufferManager = nullptr;
    Hook createScreenManager = nullptr;

    // Graphics start-up.
    Hook createShaderState = nullptr;        // graphics-jobs settings, shader state, LOD limit, property sheet
    Hook loadBuiltinResources = nullptr;     // built-in resources, vertex declarations, error shader
    Hook applyGraphicsSettings = nullptr;    // render-pipeline hook and graphics tier
    Hook notifyRendererRegistry = nullptr;   // registered in callback array 47
    Hook applyColorSpaceToDevice = nullptr;

    // Shutdown, in the order the engine calls them.
    Hook releaseRenderingBuffers = nullptr;  // blit resources and dynamic geometry
    Hook destroyRenderBufferManager = nullptr;
    Hook unloadGraphicsResources = nullptr;  // shaders, built-ins, shader state
    Hook destroyTextureUploadManager = nullptr;
    Hook destroyScreenManager = nullptr;

    // After a scene was integrated.
    Hook resetRenderingAfterSceneLoad = nullptr; // pooled render buffers, device frame state
};

EngineServiceHooks& GetEngineServiceHooks();

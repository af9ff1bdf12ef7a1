#pragma once

// Entry points of the services that engine start-up and shutdown drive in a
// fixed order. The object model's slots start filled with its own steps; the
// other subsystems (scripting, serialization, textures, shaders, rendering,
// screen) install theirs before the engine starts. An empty slot is skipped,
// so the order stays the same however many subsystems are linked in.
struct EngineServiceHooks
{
    using Hook = void (*)();

    // Start-up without graphics, in the order the engine calls them.
    Hook startBatchDeleteThread = nullptr;
    Hook registerAllNativeClasses = nullptr;
    Hook assignRuntimeTypeIndices = nullptr;
    Hook createExecutionOrderTable = nullptr;
    Hook createAttributeManager = nullptr;
    Hook buildSerializationLookups = nullptr;
    Hook startAsyncRead = nullptr;
    Hook createTextureUploadManager = nullptr;
    Hook setMessageRoot = nullptr;
    Hook fillManagerContextTypes = nullptr;
    Hook createRenderBufferManager = nullptr;
    Hook createScreenManager = nullptr;
    Hook callClassInitializeCallbacks = nullptr;
    Hook registerDefaultPlayerLoopCallbacks = nullptr;

    // Graphics start-up.
    Hook createShaderState = nullptr;        // graphics-jobs settings, shader state, LOD limit, property sheet
    Hook callClassPostInitializeCallbacks = nullptr;
    Hook resolveMessageCallbacks = nullptr;
    Hook loadBuiltinResources = nullptr;     // built-in resources, vertex declarations, error shader
    Hook applyGraphicsSettings = nullptr;    // render-pipeline hook and graphics tier
    Hook notifyRendererRegistry = nullptr;   // registered in callback array 47
    Hook applyColorSpaceToDevice = nullptr;

    // Shutdown, in the order the engine calls them.
    Hook finishGpuWork = nullptr;
    Hook cleanupAllObjects = nullptr;
    Hook dropSerializationLookups = nullptr;
    Hook destroyAttributeManager = nullptr;
    Hook destroyExecutionOrderTable = nullptr;
    Hook clearMessageHandlers = nullptr;
    Hook callClassCleanupCallbacks = nullptr;
    Hook releaseRenderingBuffers = nullptr;  // blit resources and dynamic geometry
    Hook destroyRenderBufferManager = nullptr;
    Hook unloadGraphicsResources = nullptr;  // shaders, vertex declarations, built-ins, render thread
    Hook destroyTextureUploadManager = nullptr;
    Hook stopBatchDeleteThread = nullptr;
    Hook destroyScreenManager = nullptr;

    // After a scene was integrated.
    Hook resetRenderingAfterSceneLoad = nullptr; // pooled render buffers, device frame state
    Hook resetModulesAfterSceneLoad = nullptr;   // managed collection, particles, cameras, physics
    Hook reapplyQualityLevel = nullptr;
};

EngineServiceHooks& GetEngineServiceHooks();

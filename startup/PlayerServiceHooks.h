#pragma once

#include <cstdint>

#include "core/strings/String.h"

class AsyncOperation;

// Entry points of the subsystems that the player's start-up, frame and
// shutdown functions drive. Each subsystem installs its own when it is
// linked in; an empty slot is skipped (a query slot answers as noted), so the
// player's order stays the same however many subsystems exist.
struct PlayerServiceHooks
{
    using Hook = void (*)();
    using PauseHook = void (*)(bool paused);

    // Start-up.
    void (*registerDefaultResourcePaths)(const char* applicationFolder) = nullptr;
    void (*mountPlayerData)(const char* dataFolder) = nullptr;
    // Each loader answers false with the reason in `error`; an empty slot loads nothing.
    bool (*loadFirstGlobalManagers)(const char* managersPath, core::string& error) = nullptr;
    bool (*loadRemainingGlobalManagers)(const char* managersPath, const char* assetsPath, core::string& error) = nullptr;
    // False with the reason when the GPU cannot run the player; empty: supported.
    bool (*checkGpuSupported)(core::string& reason) = nullptr;
    Hook setTimeShaderValues = nullptr;
    // True when the first scene must not start now.
    bool (*declineFirstScene)() = nullptr;
    // Starts the first scene's load; the operation (with one reference for
    // the caller) or null, which a synchronous load may answer.
    AsyncOperation* (*loadFirstScene)(bool async) = nullptr;
    Hook resetSceneManager = nullptr;
    Hook runSceneReloadCallbacks = nullptr;
    Hook setupFileSystem = nullptr;

    // Shutdown.
    // False when the assets cannot be unloaded now; empty: unloaded.
    bool (*unloadAllAssets)() = nullptr;
    Hook stopLoadingQueue = nullptr;
    Hook cleanupPersistentManager = nullptr;
    Hook stopAsyncRead = nullptr;
    Hook cleanupScriptingRuntime = nullptr;
    Hook releaseFileSystem = nullptr;

    // Frames.
    // True when the graphics device is usable, restoring it when it was lost; empty: usable.
    bool (*ensureDeviceValid)() = nullptr;
    Hook renderCameras = nullptr;
    Hook renderCanvases = nullptr;
    Hook renderImmediateGUI = nullptr;
    Hook endDeviceFrame = nullptr;
    Hook presentDeviceFrame = nullptr;
    Hook finishDeviceFrame = nullptr;
    Hook insertDeviceEndOfFrameMarker = nullptr;
    // Releases pooled render textures and buffers unused for that many frames.
    void (*garbageCollectRenderBuffers)(int32_t unusedFrames) = nullptr;
    Hook cleanupCachedData = nullptr;
    Hook frameMemoryMaintenance = nullptr;
    Hook collectManagedGarbage = nullptr;

    // Pause and focus.
    PauseHook pauseXRDevice = nullptr;
    PauseHook pauseAudio = nullptr;
    PauseHook pauseScreen = nullptr;
    void (*focusScreen)(bool focus) = nullptr;
    void (*invokeFocusChanged)(bool focus) = nullptr;

    // Application events for managed code; filled while scripting is up.
    void (*invokeDeepLinkActivated)(const char* url) = nullptr;
    Hook callLowMemory = nullptr;
    // False cancels a quit that was not forced; empty: quitting is fine.
    bool (*applicationWantsToQuit)() = nullptr;
    Hook applicationQuit = nullptr;
    Hook applicationUnload = nullptr;
};

PlayerServiceHooks& GetPlayerServiceHooks();

// Hooks the XR module and the player loop install around each rendered frame.
struct PlayerFrameHooks
{
    void (*xrFrameStarted)() = nullptr;
    void (*beforeRender)() = nullptr;
    void (*xrFrameComplete)() = nullptr;
};

PlayerFrameHooks& GetPlayerFrameHooks();

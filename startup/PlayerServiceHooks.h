#pragma once

#include <cstdint>

#include "core/strings/String.h"

class AsyncOperation;

// Entry points of subsystems that the player's start-up, frame and shutdown
// functions drive through a slot: those not built yet install theirs when
// they land; an empty slot is skipped (a query slot answers as noted), so the
// player's order stays the same however many subsystems exist. The player
// calls the file systems, the persistent manager, the loading queue, the
// scripting runtime and the graphics device's frame directly.
struct PlayerServiceHooks
{
    using Hook = void (*)();
    using PauseHook = void (*)(bool paused);

    // Start-up.
    void (*mountPlayerData)(const char* dataFolder) = nullptr;
    // Each loader answers false with the reason in `error`; with a slot empty the start fails.
    bool (*loadFirstGlobalManagers)(const char* managersPath, core::string& error) = nullptr;
    bool (*loadRemainingGlobalManagers)(const char* managersPath, const char* assetsPath, core::string& error) = nullptr;
    Hook setTimeShaderValues = nullptr;
    // True when the first scene must not start now.
    bool (*declineFirstScene)() = nullptr;
    // Starts the first scene's load; the operation (with one reference for
    // the caller) or null, which a synchronous load may answer.
    AsyncOperation* (*loadFirstScene)(bool async) = nullptr;
    Hook resetSceneManager = nullptr;
    Hook runSceneReloadCallbacks = nullptr;

    // Shutdown.
    // False when the assets cannot be unloaded now; empty: unloaded.
    bool (*unloadAllAssets)() = nullptr;
    Hook releaseFileSystem = nullptr;

    // Frames.
    Hook renderCameras = nullptr;
    Hook renderCanvases = nullptr;
    Hook renderImmediateGUI = nullptr;
    // Releases pooled render textures and buffers unused for that many frames.
    void (*garbageCollectRenderBuffers)(int32_t unusedFrames) = nullptr;
    Hook cleanupCachedData = nullptr;
    Hook frameMemoryMaintenance = nullptr;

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

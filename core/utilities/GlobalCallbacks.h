#pragma once

#include <cstdint>

#include "core/threads/Mutex.h"
#include "core/utilities/CallbackArray.h"

// The process-wide hooks for the fixed moments of the engine's life. Subsystems
// register into an array; the code that owns the moment fires it. Each array is
// known across the engine by its number, given beside it. Numbers missing from
// the list are arrays that nothing uses; the arrays named unfiredN take
// registrations from their owners but this player never fires them.

class GameObject;
class Camera;
class GarbageCollector;
struct ScriptingMethodCache;
struct LogEntry;
struct AnalyticsSessionState;
struct LoadedObjects;

using SceneHandle = int32_t;

// Fired on whichever thread logs while the main thread registers and removes,
// so it takes a lock.
using LogCallbacks = BasicCallbackArray<Mutex, const LogEntry&, int32_t, bool>;
// Fired on every loading queue's own thread while the main thread registers and removes.
using LoadingThreadCallbacks = BasicCallbackArray<Mutex>;
// Fired where the graphics device is created and destroyed while native
// plug-ins register and remove from their own threads.
using DeviceEventCallbacks = BasicCallbackArray<Mutex, int32_t>;

struct GlobalCallbacks
{
    CallbackArray<> didFinishLoadingMode0;                                        // 0
    CallbackArray<> didResetTime;                                                 // 1
    CallbackArray<> unfired2;                                                     // 2
    CallbackArray<SceneHandle> didUnloadScene;                                    // 3
    CallbackArray<> didUnloadSceneObjects;                                        // 5
    LoadingThreadCallbacks preloadThreadTurn;                                     // 6
    CallbackArray<SceneHandle, LoadedObjects&, int32_t> beforeAfterLoad;          // 7
    CallbackArray<SceneHandle, LoadedObjects&, int32_t> beforeAfterLoadMode6;     // 8
    CallbackArray<SceneHandle, LoadedObjects&, int32_t> afterAfterLoad;           // 9
    CallbackArray<GameObject*, SceneHandle> gameObjectChangedScene;               // 10
    CallbackArray<GameObject*> gameObjectChangedSceneCullingMask;                 // 11
    CallbackArray<uint32_t> splashScreenStateChanged;                             // 12
    CallbackArray<GarbageCollector*> markGarbageCollectorRoots;                   // 13
    CallbackArray<ScriptingMethodCache*> didBuildScriptMethodCache;               // 14
    CallbackArray<> resetAfterSceneLoad;                                          // 15
    CallbackArray<> initializedEngineNoGraphics;                                  // 18
    CallbackArray<> graphicsDeviceStartup;                                        // 19
    CallbackArray<> initializedEngineGraphics;                                    // 20
    CallbackArray<> playerInitializedEngineGraphics;                              // 21
    CallbackArray<> graphicsCapsReady;                                            // 22
    CallbackArray<> beginCleanupAllObjects;                                       // 24
    CallbackArray<> cleanupAllObjectsDeletedNonManagers;                          // 25
    CallbackArray<> endCleanupAllObjects;                                         // 26
    CallbackArray<> unfired27;                                                    // 27
    CallbackArray<> beforeDomainUnload;                                           // 28
    CallbackArray<> afterDomainReload;                                            // 29
    CallbackArray<> scriptingAttributeCaches;                                     // 30
    CallbackArray<> didSetupScriptTables;                                         // 31
    CallbackArray<> unfired32;                                                    // 32
    CallbackArray<> unfired34;                                                    // 34
    CallbackArray<> unfired35;                                                    // 35
    CallbackArray<const AnalyticsSessionState*, uint64_t, uint64_t, uint64_t, uint64_t> analyticsSessionStateChanged; // 38
    CallbackArray<bool> playerPauseChanged;                                       // 39
    CallbackArray<> unloadPlayer;                                                 // 41
    CallbackArray<> beforeCleanupEngine;                                          // 42
    CallbackArray<> unfired43;                                                    // 43
    CallbackArray<> unfired44;                                                    // 44
    CallbackArray<> unfired46;                                                    // 46
    CallbackArray<> rendererRegistry;                                             // 47
    CallbackArray<> beforeFirstSceneLoad;                                         // 48
    CallbackArray<Camera*> cameraRender;                                          // 49
    CallbackArray<Camera*> cameraRenderToCubemap;                                 // 50
    CallbackArray<void*, void*> cullingSetup;                                     // 51
    CallbackArray<> unfired55;                                                    // 55
    CallbackArray<> unfired59;                                                    // 59
    LogCallbacks log;                                                             // 69
    CallbackArray<SceneHandle, SceneHandle> activeSceneChanged;                   // 70
    CallbackArray<SceneHandle, SceneHandle> scenesMerged;                         // 71
    CallbackArray<void*, void*, void*, void*, void*> cullingPass;                 // 72
    CallbackArray<> lightProbesOrRealtimeGIChanged;                               // 73
    CallbackArray<bool> sceneLoadingProgress;                                     // 74
    DeviceEventCallbacks graphicsDeviceEvent;                                     // 76
};

// Valid from static initialisation on; never destroyed.
GlobalCallbacks& GetGlobalCallbacks();

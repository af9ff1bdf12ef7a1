#include "assets/scenes/LoadSceneOperation.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "assets/scenes/RuntimeScene.h"
#include "assets/scenes/RuntimeSceneManager.h"
#include "assets/scenes/SceneLoadingHooks.h"
#include "core/log/Log.h"
#include "core/threads/Thread.h"
#include "core/utilities/FirstThrow.h"
#include "core/utilities/OpenHashTable.h"
#include "core/utilities/GlobalCallbacks.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/managers/ManagerContext.h"
#include "objects/transforms/Transform.h"
#include "objects/types/ObjectLock.h"
#include "scripting/playerloop/TimeManager.h"
#include "scripting/runtime/ScriptingApi.h"
#include "core/scripting/ScriptingManagerState.h"

namespace
{
    // Initialize-on-load type run once a first scene is in place.
    constexpr int32_t kLoadTypeAfterSceneLoad = 0;

    bool SetsLevelManagers(int32_t mode) { return mode != kLoadSceneAdditive && mode != 5 && mode != kLoadSceneIntegrateOnly; }

    // Read on the loading thread, set on the main thread.
    std::atomic<size_t> g_ObjectsPerPart{LoadSceneOperation::kObjectsPerPart};
}

void LoadSceneOperation::SetObjectsPerPart(size_t objects)
{
    g_ObjectsPerPart.store(std::max<size_t>(objects, 1), std::memory_order_relaxed);
}

LoadSceneOperation::LoadSceneOperation(RuntimeSceneManager& manager, RuntimeScene& scene, core::string_ref levelPath,
                                       int32_t loadMode, bool mustCompleteNextFrame)
    : PreloadManagerOperation(MemLabelId::SceneLoad), m_Manager(manager), m_SceneHandle(scene.handle), m_LevelPath(levelPath),
      m_LoadMode(loadMode), m_MustCompleteNextFrame(mustCompleteNextFrame)
{
    if (loadMode != kLoadSceneIntegrateOnly)
    {
        if (auto suspend = GetSceneLoadingHooks().suspendRealtimeGIUpdates)
            suspend();
    }
    if (auto hideKeyboard = GetSceneLoadingHooks().hideOnScreenKeyboard)
        hideKeyboard();
}

LoadSceneOperation::~LoadSceneOperation()
{
    if (!IsMainThread())
    {
        // With no later integration what it took would stay for good.
        if (m_DroppedOffMainThread)
            m_Manager.NoteDroppedLoadReleased(m_LevelPath);
        return;
    }
    DiscardReadObjects();
    if (m_DroppedOffMainThread)
        GetPersistentManager().DiscardTakenObjects(m_LevelPath);
}

void LoadSceneOperation::Perform()
{
    m_HoldsReadObjects = true;
    m_Succeeded = GetPersistentManager().LoadFileInBatches(m_LevelPath, g_ObjectsPerPart.load(std::memory_order_relaxed), &PartRead, this) == 0;
    SetProgress(kProgressHeld);
}

void LoadSceneOperation::PartRead(void* self)
{
    static_cast<LoadSceneOperation*>(self)->ReportPartPerformed();
}

void LoadSceneOperation::IntegratePerformedPart()
{
    GetPersistentManager().RegisterThreadedObjects();
}

bool LoadSceneOperation::IntegrateTimeSliced(int32_t)
{
    // Its scene closed (every scene unloaded): nothing is left to activate,
    // and held it would keep every later load from the loading thread.
    if (m_Manager.GetSceneByHandle(m_SceneHandle) == nullptr)
        return true;
    // While activation is held the rest of the read objects get registered, so
    // that activating only has to wake them.
    GetPersistentManager().RegisterThreadedObjects();
    return GetAllowSceneActivation();
}

// The loading thread is held for this operation, so what awaits integration is its own.
void LoadSceneOperation::DiscardReadObjects()
{
    if (!m_HoldsReadObjects)
        return;
    m_HoldsReadObjects = false;
    GetPersistentManager().DiscardThreadedObjects();
}

// What hears of the replaced scenes going, of the objects waking or of the
// load may throw: the load still ends (what waits on it would wait for ever)
// before the first throw goes on.
void LoadSceneOperation::IntegrateMainThread()
{
    FirstThrow thrown;
    // A step it runs unguarded (a scene closing, the loading hidden) ends it early.
    thrown.Run([&] { IntegrateLevel(thrown); });
    SetProgress(1.0f);
    thrown.Rethrow();
}

void LoadSceneOperation::IntegrateLevel(FirstThrow& thrown)
{
    RuntimeScene* scene = m_Manager.GetSceneByHandle(m_SceneHandle);
    if (scene != nullptr)
        scene->levelRead = true;
    if (scene != nullptr && m_Succeeded && IsReplacingLoadMode(m_LoadMode))
    {
        thrown.Run([this] { UnloadReplacedScenes(); });
        // What heard of the replaced scenes going may have closed every scene, this one too.
        scene = m_Manager.GetSceneByHandle(m_SceneHandle);
    }
    if (scene == nullptr)
    {
        DiscardReadObjects();
        // Its scene closed while it read, and left the level to it.
        m_Manager.CloseLevelIfUnused(m_LevelPath);
        return;
    }
    if (!m_Succeeded)
    {
        DiscardReadObjects();
        LogFormat(kLogError, "Failed to load scene '%s': its level file '%s' could not be read.", scene->name.c_str(),
                  m_LevelPath.c_str());
        m_Manager.CloseLoadingScene(*scene);
        return;
    }

    thrown.Run([] { GetGlobalCallbacks().sceneLoadingProgress.Invoke(true); });
    // What heard of the start may have closed every scene, this one too.
    if (m_Manager.GetSceneByHandle(m_SceneHandle) == nullptr)
    {
        DiscardReadObjects();
        GetGlobalCallbacks().sceneLoadingProgress.Invoke(false);
        return;
    }
    m_HoldsReadObjects = false;
    thrown.Run([this] {
        GetPersistentManager().IntegrateSceneObjects(m_LevelPath, m_Loaded.instanceIDs, m_Loaded.objects, &BeforeLoadedObjectsAwake, this);
    });
    if (m_LoadMode != kLoadSceneIntegrateOnly)
    {
        thrown.Run([this] {
            // Their awake may have destroyed loaded objects.
            RefreshLoadedObjects(m_Loaded);
            GetGlobalCallbacks().afterAfterLoad.Invoke(m_SceneHandle, m_Loaded, m_LoadMode);
        });
    }
    CompleteLoad(thrown);
}

bool LoadSceneOperation::EndDropped()
{
    // The scenes are the main thread's; elsewhere the scene closes when the
    // main thread next changes the open scenes, but the load ends now: nothing will
    // read its level any more.
    FirstThrow thrown;
    if (IsMainThread())
    {
        DiscardReadObjects();
        if (RuntimeScene* scene = m_Manager.GetSceneByHandle(m_SceneHandle))
        {
            scene->levelRead = true;
            thrown.Run([this, scene] { m_Manager.CloseLoadingScene(*scene); });
        }
    }
    else
    {
        m_Manager.NoteLoadDropped(m_SceneHandle);
        // Objects are destroyed only on the main thread; until then they must not
        // wait where the next load's integration, or its discard, would take them.
        if (m_HoldsReadObjects)
        {
            m_HoldsReadObjects = false;
            m_DroppedOffMainThread = true;
            GetPersistentManager().TakeObjectsAwaitingIntegration(m_LevelPath);
        }
    }
    SetProgress(1.0f);
    thrown.Rethrow();
    return true;
}

// The roots are in the scene before anything wakes, so that what an awake
// asks or makes finds its scene; they are judged once the trees are linked.
void LoadSceneOperation::BeforeLoadedObjectsAwake(void* self, uint64_t listedAt)
{
    auto& operation = *static_cast<LoadSceneOperation*>(self);
    RuntimeScene& scene = *operation.m_Manager.GetSceneByHandle(operation.m_SceneHandle);
    LoadedObjects& loaded = operation.m_Loaded;
    loaded.resolvedAt = listedAt;
    operation.AdoptLevelManagers(scene, loaded.objects);
    // Adopting may have destroyed surplus settings the callbacks must not see.
    RefreshLoadedObjects(loaded);
    for (Object* object : loaded.objects)
    {
        if (object->Is<Transform>())
            static_cast<Transform*>(object)->LinkStoredTree();
    }
    operation.AddRoots(scene);

    GlobalCallbacks& callbacks = GetGlobalCallbacks();
    if (operation.m_LoadMode == kLoadSceneIntegrateOnly)
        callbacks.beforeAfterLoadMode6.Invoke(operation.m_SceneHandle, loaded, operation.m_LoadMode);
    else
        callbacks.beforeAfterLoad.Invoke(operation.m_SceneHandle, loaded, operation.m_LoadMode);
}

void LoadSceneOperation::UnloadReplacedScenes()
{
    if (auto unloadSceneObjects = GetSceneLoadingHooks().unloadSceneObjects)
    {
        unloadSceneObjects();
        return;
    }
    m_Manager.MarkLoadedScenesUnloading();
    m_Manager.FinishUnloadingScenes();
}

void ResolveLoadedObjects(LoadedObjects& loaded)
{
    dynamic_array<int32_t>& ids = loaded.instanceIDs;
    loaded.objects.clear();
    loaded.objects.reserve(ids.size());
    // One lock for the whole file: a level holds thousands of objects.
    ObjectLockLookupScope lock;
    loaded.resolvedAt = Object::GetUnregisteredCount();
    Int32PointerHashMap& map = GetInstanceIDToObjectMap();
    size_t kept = 0;
    for (int32_t id : ids)
    {
        const auto found = map.find(id);
        if (found == map.end() || found->value == nullptr)
            continue;
        ids[kept++] = id;
        loaded.objects.push_back(static_cast<Object*>(found->value));
    }
    ids.resize_uninitialized(kept);
}

void RefreshLoadedObjects(LoadedObjects& loaded)
{
    if (loaded.resolvedAt != Object::GetUnregisteredCount())
        ResolveLoadedObjects(loaded);
}

void LoadSceneOperation::AdoptLevelManagers(RuntimeScene& scene, const dynamic_array<Object*>& objects)
{
    const ManagerContext& context = GetManagerContext();
    // A damaged level may hold more than one of a class. The scene keeps the
    // first; the others would belong to nothing and outlive the scene.
    std::vector<Object*> surplus;
    for (int32_t i = 0; i < RuntimeScene::kLevelManagerCount; ++i)
    {
        const TypeInfo* type = context.types[RuntimeScene::kFirstLevelManagerSlot + i];
        if (type == nullptr)
            continue;
        for (Object* object : objects)
        {
            if (!IsDerivedFromIndex(object->GetRuntimeTypeIndex(), *type))
                continue;
            if (scene.levelManagers[i] == 0)
                scene.levelManagers[i] = object->GetInstanceID();
            else
                surplus.push_back(object);
        }
    }
    for (Object* object : surplus)
    {
        LogFormat(kLogError, "The level '%s' holds more than one %s: only the first is used.", m_LevelPath.c_str(),
                  object->GetRuntimeType().className);
        DestroyObjectWithChecks(object, 0);
    }
    if (!SetsLevelManagers(m_LoadMode))
        return;
    for (int32_t i = 0; i < RuntimeScene::kLevelManagerCount; ++i)
    {
        if (scene.levelManagers[i] != 0)
            SetManagerInContext(RuntimeScene::kFirstLevelManagerSlot + i, Object::IDToPointer(scene.levelManagers[i]));
    }
}

void LoadSceneOperation::AddRoots(RuntimeScene& scene)
{
    scene.ReserveRoots(m_Loaded.objects.size());
    for (Object* object : m_Loaded.objects)
    {
        if (!object->Is<GameObject>())
            continue;
        auto& gameObject = static_cast<GameObject&>(*object);
        // Woken early (wanted before its level) and placed already: it stays there.
        if (m_Manager.FindSceneOfGameObject(gameObject) != nullptr)
            continue;
        const Transform* transform = gameObject.GetTransform();
        if (transform == nullptr || transform->GetParent() == nullptr)
            scene.AddRootGameObject(gameObject);
    }
}

void LoadSceneOperation::CompleteLoad(FirstThrow& thrown)
{
    const SceneLoadingHooks& hooks = GetSceneLoadingHooks();
    // What the integration told (the objects' awake, the load's listeners) may
    // have closed every scene, this one too: nothing of it is read then.
    const RuntimeScene* scene = m_Manager.GetSceneByHandle(m_SceneHandle);
    const int32_t lightmapSettings =
        scene != nullptr ? scene->levelManagers[ManagerContext::kLightmapSettings - RuntimeScene::kFirstLevelManagerSlot] : 0;
    if (lightmapSettings != 0 && hooks.loadSceneGIData != nullptr)
        thrown.Run([&] { hooks.loadSceneGIData(lightmapSettings); });

    if (RuntimeScene* loaded = m_Manager.GetSceneByHandle(m_SceneHandle))
        thrown.Run([this, loaded] { m_Manager.FinishLoadingScene(*loaded, m_LoadMode); });
    if (IsReplacingLoadMode(m_LoadMode))
    {
        if (TimeManager* time = GetTimeManagerPtr())
            time->DidLoadLevel();
    }
    if (m_LoadMode == kLoadSceneFirst && hooks.executeInitializeOnLoadMethods != nullptr)
        thrown.Run([&] { hooks.executeInitializeOnLoadMethods(kLoadTypeAfterSceneLoad); });
    if (hooks.resetAfterSceneLoad != nullptr)
        thrown.Run([&] { hooks.resetAfterSceneLoad(); });
    if (m_LoadMode == kLoadSceneSingle)
        thrown.Run([] { GetGlobalCallbacks().didFinishLoadingMode0.Invoke(); });
    if (IsReplacingLoadMode(m_LoadMode) && IsScriptingManagerActive())
        ScriptingGCCollect(ScriptingGCMaxGeneration());
    thrown.Run([] { GetGlobalCallbacks().sceneLoadingProgress.Invoke(false); });
}

void LoadSceneOperation::NotifyCompletion()
{
    const RuntimeScene* scene = m_Manager.GetSceneByHandle(m_SceneHandle);
    auto report = GetSceneLoadingHooks().reportSceneLoadingTime;
    // A report that throws does not keep the waiter from hearing.
    FirstThrow thrown;
    if (scene != nullptr && report != nullptr)
    {
        const PreloadTimingRecord& timing = GetTimingRecord();
        const float durations[4] = {timing.backgroundTime, timing.integrateTime, timing.timeSlicedIntegrateTime,
                                    timing.totalTime};
        thrown.Run([&] { report(scene->buildIndex, durations, scene->name.c_str()); });
    }
    thrown.Run([this] { PreloadManagerOperation::NotifyCompletion(); });
    thrown.Rethrow();
}

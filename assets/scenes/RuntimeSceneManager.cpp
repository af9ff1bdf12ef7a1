#include "assets/scenes/RuntimeSceneManager.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "assets/loading/PreloadManager.h"
#include "assets/loading/PreloadManagerOperation.h"
#include "assets/scenes/LoadSceneOperation.h"
#include "assets/scenes/ManagedSceneNotifications.h"
#include "assets/scenes/RuntimeScene.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/utilities/FirstThrow.h"
#include "core/utilities/GlobalCallbacks.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/LiveObjects.h"
#include "objects/gameobjects/Scene.h"
#include "objects/managers/DelayedCallManager.h"
#include "objects/managers/ManagerContext.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/settings/BuildSettings.h"
#include "objects/transforms/Transform.h"

namespace
{
    constexpr const char* kDontDestroyOnLoadSceneName = "DontDestroyOnLoad";
    // Passes over the roots that destroy handlers bring into an unloading
    // scene: handlers that make a new root each time would never let it end.
    constexpr int32_t kMaxRootDestroyPasses = 8;
    // Rounds of scenes that listeners open while every scene closes, likewise.
    constexpr int32_t kMaxSceneOpeningRounds = 8;

    // Unloads a scene from the preload queue, in order with the loads.
    class UnloadSceneOperation : public PreloadManagerOperation
    {
    public:
        UnloadSceneOperation(RuntimeSceneManager& manager, int32_t sceneHandle, int32_t options)
            : PreloadManagerOperation(MemLabelId::SceneLoad), m_Manager(manager), m_SceneHandle(sceneHandle), m_Options(options)
        {
        }
        void IntegrateMainThread() override
        {
            FirstThrow thrown;
            if (RuntimeScene* scene = m_Manager.GetSceneByHandle(m_SceneHandle))
            {
                --scene->queuedUnloads;
                thrown.Run([&] { m_Manager.UnloadScene(*scene, m_Options); });
            }
            SetProgress(1.0f);
            thrown.Rethrow();
        }
        const char* GetDebugName() const override { return "UnloadSceneOperation"; }
        // Dropped, it unloads nothing: its scene no longer counts as going, on a
        // queue that runs later too.
        bool EndDropped() override
        {
            m_Manager.NoteUnloadDropped(m_SceneHandle);
            SetProgress(1.0f);
            return true;
        }

    private:
        RuntimeSceneManager& m_Manager;
        int32_t m_SceneHandle;
        int32_t m_Options;
    };

    GameObject* RootGameObjectOf(Object& object)
    {
        GameObject* gameObject = nullptr;
        if (object.Is<GameObject>())
            gameObject = static_cast<GameObject*>(&object);
        else if (object.Is<Zeroza::Component>())
            gameObject = static_cast<Zeroza::Component&>(object).GetGameObjectPtr();
        return gameObject;
    }

    // A root its closing scene could not destroy then (a camera while it
    // renders) goes with the next delayed-call pass, unless a scene or another
    // tree holds it by then; one marked still stays, and is said so.
    int32_t DestroyRootLeftByItsScene(Object* object, void*)
    {
        if (!object->Is<GameObject>())
            return 0;
        auto& gameObject = static_cast<GameObject&>(*object);
        const Transform* transform = gameObject.GetTransform();
        if (transform != nullptr && (transform->GetParent() != nullptr || transform->GetSceneHandle() != nullptr))
            return 0;
        if (GetRuntimeSceneManager().FindSceneOfGameObject(gameObject) != nullptr)
            return 0;
        if (CheckCanDestroyObject(object))
            DestroyObjectWithChecks(object, 0);
        return 0;
    }

    void DestroyOnceDestroyable(Object& root)
    {
        // Without delayed calls it stays, as before.
        if (!root.Is<GameObject>() || !HasManagerInContext(ManagerContext::kDelayedCallManager))
            return;
        ScheduleDelayedCall(&DestroyRootLeftByItsScene, root.GetInstanceID(), nullptr, nullptr,
                            kRunOnClearDelayedCalls | kRunFixedFrameRate | kRunDynamicFrameRate, 0.0f, 0.0f);
    }

    bool IsRootGameObject(const GameObject& gameObject)
    {
        const Transform* transform = gameObject.GetTransform();
        return transform == nullptr || transform->GetParent() == nullptr;
    }
}

// The handles of scenes whose unloads were dropped, of those loads dropped off
// the main thread were filling, and the levels of dropped loads released last
// off the main thread: the stop that drops them may run on any thread, and the
// last reference may go there too, but the scenes and objects are the main
// thread's.
struct RuntimeSceneManager::DroppedOperations
{
    std::mutex mutex;
    std::vector<int32_t> unloadedScenes;
    std::vector<int32_t> loadingScenes;
    std::vector<core::string> loadedLevels;
};

RuntimeSceneManager::RuntimeSceneManager() : m_Dropped(std::make_unique<DroppedOperations>()) {}

RuntimeSceneManager::~RuntimeSceneManager()
{
    Reset();
}

core::string RuntimeSceneManager::GetLevelPath(int32_t buildIndex) const
{
    char name[32];
    std::snprintf(name, sizeof(name), "level%d", buildIndex);
    if (m_DataFolder.empty())
        return core::string(name);
    core::string path(m_DataFolder);
    path.append("/");
    path.append(name);
    return path;
}

PreloadManager& RuntimeSceneManager::GetPreloadManager() const
{
    return m_PreloadManager != nullptr ? *m_PreloadManager : ::GetPreloadManager();
}

void RuntimeSceneManager::NoteUnloadDropped(int32_t sceneHandle)
{
    std::lock_guard<std::mutex> lock(m_Dropped->mutex);
    m_Dropped->unloadedScenes.push_back(sceneHandle);
}

void RuntimeSceneManager::NoteLoadDropped(int32_t sceneHandle)
{
    std::lock_guard<std::mutex> lock(m_Dropped->mutex);
    m_Dropped->loadingScenes.push_back(sceneHandle);
}

void RuntimeSceneManager::CloseScenesOfDroppedLoads()
{
    // Taken one at a time: what hears of one closing may throw, and the others
    // must still close at the next load.
    for (;;)
    {
        int32_t handle = 0;
        {
            std::lock_guard<std::mutex> lock(m_Dropped->mutex);
            if (m_Dropped->loadingScenes.empty())
                return;
            handle = m_Dropped->loadingScenes.front();
            m_Dropped->loadingScenes.erase(m_Dropped->loadingScenes.begin());
        }
        // Every scene may have closed since, or what heard of one closing here.
        RuntimeScene* scene = GetSceneByHandle(handle);
        if (scene != nullptr && scene->loadingState == RuntimeScene::kLoading)
        {
            // The stop that dropped its load let the loading thread go first.
            scene->levelRead = true;
            CloseLoadingScene(*scene);
        }
    }
}

bool RuntimeSceneManager::IsOfDroppedLoad(const RuntimeScene& scene) const
{
    if (scene.loadingState != RuntimeScene::kLoading)
        return false;
    std::lock_guard<std::mutex> lock(m_Dropped->mutex);
    const std::vector<int32_t>& dropped = m_Dropped->loadingScenes;
    return std::find(dropped.begin(), dropped.end(), scene.handle) != dropped.end();
}

void RuntimeSceneManager::NoteDroppedLoadReleased(core::string_ref levelPath)
{
    std::lock_guard<std::mutex> lock(m_Dropped->mutex);
    m_Dropped->loadedLevels.emplace_back(levelPath);
}

void RuntimeSceneManager::CloseLevelIfUnused(core::string_ref levelPath) const
{
    // A scene of it still loading may be reading it this moment.
    for (const std::unique_ptr<RuntimeScene>& open : m_Scenes)
    {
        if (open->buildIndex >= 0 && core::string_ref(GetLevelPath(open->buildIndex)) == levelPath)
            return;
    }
    GetPersistentManager().UnloadSerializedFile(levelPath);
}

void RuntimeSceneManager::SettleDroppedOperations() const
{
    std::vector<int32_t> unloadedScenes;
    std::vector<core::string> loadedLevels;
    {
        std::lock_guard<std::mutex> lock(m_Dropped->mutex);
        unloadedScenes.swap(m_Dropped->unloadedScenes);
        loadedLevels.swap(m_Dropped->loadedLevels);
    }
    for (int32_t handle : unloadedScenes)
    {
        if (RuntimeScene* open = GetSceneByHandle(handle))
            --open->queuedUnloads;
    }
    for (const core::string& level : loadedLevels)
        GetPersistentManager().DiscardTakenObjects(level);
}

RuntimeScene* RuntimeSceneManager::GetSceneByHandle(int32_t handle) const
{
    if (handle == 0)
        return nullptr;
    for (const std::unique_ptr<RuntimeScene>& scene : m_Scenes)
    {
        if (scene->handle == handle)
            return scene.get();
    }
    return m_DontDestroyOnLoadScene != nullptr && m_DontDestroyOnLoadScene->handle == handle ? m_DontDestroyOnLoadScene.get()
                                                                                              : nullptr;
}

int32_t RuntimeSceneManager::NextHandle()
{
    for (;;)
    {
        const int32_t handle = m_NextHandle;
        m_NextHandle = handle == INT32_MAX ? 1 : handle + 1;
        if (handle > 0 && GetSceneByHandle(handle) == nullptr)
            return handle;
    }
}

RuntimeScene* RuntimeSceneManager::GetDontDestroyOnLoadScene()
{
    if (m_DontDestroyOnLoadScene == nullptr)
    {
        m_DontDestroyOnLoadScene = std::make_unique<RuntimeScene>(NextHandle(), "", -1);
        m_DontDestroyOnLoadScene->name = kDontDestroyOnLoadSceneName;
        m_DontDestroyOnLoadScene->loadingState = RuntimeScene::kLoaded;
    }
    return m_DontDestroyOnLoadScene.get();
}

int32_t RuntimeSceneManager::GetSceneCount() const
{
    return static_cast<int32_t>(std::count_if(m_Scenes.begin(), m_Scenes.end(),
                                              [this](const std::unique_ptr<RuntimeScene>& scene) { return !IsOfDroppedLoad(*scene); }));
}

int32_t RuntimeSceneManager::GetLoadedSceneCount() const
{
    return static_cast<int32_t>(std::count_if(m_Scenes.begin(), m_Scenes.end(),
                                              [](const std::unique_ptr<RuntimeScene>& scene) { return scene->IsLoaded(); }));
}

RuntimeScene* RuntimeSceneManager::GetSceneAt(int32_t index) const
{
    // Counted down per scene: a negative one would run past the lowest int.
    if (index < 0)
        return nullptr;
    for (const std::unique_ptr<RuntimeScene>& scene : m_Scenes)
    {
        if (!IsOfDroppedLoad(*scene) && index-- == 0)
            return scene.get();
    }
    return nullptr;
}

RuntimeScene* RuntimeSceneManager::FindSceneByPath(core::string_ref path) const
{
    for (const std::unique_ptr<RuntimeScene>& scene : m_Scenes)
    {
        if (!path.empty() && core::string_ref(scene->path) == path && !IsOfDroppedLoad(*scene))
            return scene.get();
    }
    return nullptr;
}

RuntimeScene* RuntimeSceneManager::FindSceneByName(core::string_ref name) const
{
    for (const std::unique_ptr<RuntimeScene>& scene : m_Scenes)
    {
        if (core::string_ref(scene->name) == name && !IsOfDroppedLoad(*scene))
            return scene.get();
    }
    return nullptr;
}

RuntimeScene* RuntimeSceneManager::FindSceneByBuildIndex(int32_t buildIndex) const
{
    for (const std::unique_ptr<RuntimeScene>& scene : m_Scenes)
    {
        if (buildIndex >= 0 && scene->buildIndex == buildIndex && !IsOfDroppedLoad(*scene))
            return scene.get();
    }
    return nullptr;
}

RuntimeScene* RuntimeSceneManager::GetCurrentScene() const
{
    if (m_CurrentScene != nullptr)
        return m_CurrentScene;
    return m_Scenes.empty() ? nullptr : m_Scenes.back().get();
}

RuntimeScene* RuntimeSceneManager::FindSceneOfGameObject(const GameObject& gameObject) const
{
    for (const std::unique_ptr<RuntimeScene>& scene : m_Scenes)
    {
        if (scene->HasRoot(gameObject))
            return scene.get();
    }
    if (m_DontDestroyOnLoadScene != nullptr && m_DontDestroyOnLoadScene->HasRoot(gameObject))
        return m_DontDestroyOnLoadScene.get();
    return nullptr;
}

RuntimeScene* RuntimeSceneManager::CreateScene(core::string_ref name, const CreateSceneParameters& parameters)
{
    // A scene of a dropped load would keep its name taken.
    CloseScenesOfDroppedLoads();
    if (name.empty())
    {
        LogFormat(kLogError, "The input scene name cannot be empty");
        return nullptr;
    }
    if (FindSceneByName(name) != nullptr)
    {
        const core::string taken(name);
        LogFormat(kLogError, "Scene with name \"%s\" already exists", taken.c_str());
        return nullptr;
    }
    RuntimeScene* scene = AddLoadingScene("", -1);
    scene->name = name;
    scene->physicsSceneHandle = parameters.localPhysicsMode != 0 ? scene->handle : 0;
    scene->loadingState = RuntimeScene::kLoaded;
    return scene;
}

void RuntimeSceneManager::SetSceneName(RuntimeScene& scene, core::string_ref name)
{
    scene.name = name;
}

bool RuntimeSceneManager::SetActiveScene(RuntimeScene* scene)
{
    if (scene == nullptr || scene == m_DontDestroyOnLoadScene.get() || !scene->IsLoaded())
        return false;
    if (scene != m_ActiveScene)
        ChangeActiveScene(scene);
    return true;
}

void RuntimeSceneManager::ChangeActiveScene(RuntimeScene* scene)
{
    const int32_t previous = m_ActiveScene != nullptr ? m_ActiveScene->handle : 0;
    m_ActiveScene = scene;
    if (scene != nullptr)
    {
        for (int32_t i = 0; i < RuntimeScene::kLevelManagerCount; ++i)
        {
            if (scene->levelManagers[i] != 0)
                SetManagerInContext(RuntimeScene::kFirstLevelManagerSlot + i, Object::IDToPointer(scene->levelManagers[i]));
        }
    }
    const int32_t next = scene != nullptr ? scene->handle : 0;
    const uint32_t change = ++m_ActiveSceneChanges;
    // A module that throws as it hears of it does not keep scripts from hearing.
    FirstThrow thrown;
    thrown.Run([previous, next] { GetGlobalCallbacks().activeSceneChanged.Invoke(previous, next); });
    // What heard of it changed the active scene again (closing this one, say)
    // and scripts heard of that already: this older change would come last.
    if (change == m_ActiveSceneChanges)
        thrown.Run([previous, next] { NotifyManagedActiveSceneChanged(previous, next); });
    thrown.Rethrow();
}

LoadSceneOperation* RuntimeSceneManager::LoadSceneAsync(core::string_ref nameOrPath, int32_t buildIndex,
                                                        const LoadSceneParameters& parameters, bool mustCompleteNextFrame)
{
    // What dropped loads read goes before another is read, and the scenes
    // they were filling close before another opens.
    SettleDroppedOperations();
    CloseScenesOfDroppedLoads();
    const BuildSettings* settings = GetBuildSettingsPtr();
    const int32_t sceneCount = settings != nullptr ? settings->GetSceneCount() : 0;
    if (!nameOrPath.empty())
    {
        buildIndex = settings != nullptr ? settings->GetSceneIndex(nameOrPath) : -1;
        if (buildIndex < 0)
        {
            const core::string name(nameOrPath);
            LogFormat(kLogError,
                      "Scene '%s' couldn't be loaded because it has not been added to the build settings or the AssetBundle "
                      "has not been loaded.\nThe scene list of the player data has no scene at that index.",
                      name.c_str());
            return nullptr;
        }
    }
    else if (buildIndex < 0)
    {
        LogFormat(kLogError, "Cannot load scene: Invalid scene name (empty string) and invalid build index %d", buildIndex);
        return nullptr;
    }
    else if (buildIndex >= sceneCount)
    {
        LogFormat(kLogError,
                  "Scene with build index: %d couldn't be loaded because it has not been added to the build settings.\nThe "
                  "scene list of the player data has no scene at that index.",
                  buildIndex);
        return nullptr;
    }

    // A stopped queue (player shutdown) refuses the operation: its scene would stay loading for ever.
    if (GetPreloadManager().IsStopped())
    {
        LogFormat(kLogError, "Scene with build index: %d couldn't be loaded because scene loading has stopped.", buildIndex);
        return nullptr;
    }

    RuntimeScene* scene = AddLoadingScene(settings->GetScenePathAt(buildIndex), buildIndex);
    scene->physicsSceneHandle = parameters.localPhysicsMode != 0 ? scene->handle : 0;
    LoadSceneOperation* operation = VISTREL_NEW(LoadSceneOperation, MemLabelId::SceneLoad)(
        *this, *scene, GetLevelPath(buildIndex), parameters.loadSceneMode, mustCompleteNextFrame);
    GetPreloadManager().AddToQueue(operation);
    return operation;
}

RuntimeScene* RuntimeSceneManager::AddLoadingScene(core::string_ref path, int32_t buildIndex)
{
    m_Scenes.push_back(std::make_unique<RuntimeScene>(NextHandle(), path, buildIndex));
    RuntimeScene* scene = m_Scenes.back().get();
    scene->loadingState = RuntimeScene::kLoading;
    return scene;
}

void RuntimeSceneManager::FinishLoadingScene(RuntimeScene& scene, int32_t loadMode)
{
    const int32_t handle = scene.handle;
    scene.loadingState = RuntimeScene::kLoaded;
    FirstThrow thrown;
    if (m_ActiveScene == nullptr)
        thrown.Run([this, &scene] { ChangeActiveScene(&scene); });
    // What hears of the change may have unloaded the scene at once: it is not announced loaded then.
    if (loadMode != kLoadSceneIntegrateOnly && GetSceneByHandle(handle) != nullptr)
        thrown.Run([handle, loadMode] { NotifyManagedSceneLoaded(handle, loadMode); });
    thrown.Rethrow();
}

void RuntimeSceneManager::CloseLoadingScene(RuntimeScene& scene)
{
    // Left out of every scene they would outlive every unload and collection.
    scene.loadingState = RuntimeScene::kUnloading;
    FirstThrow thrown;
    CloseWithRoots(scene, thrown);
    thrown.Rethrow();
}

bool RuntimeSceneManager::CanUnloadScene(const RuntimeScene& scene) const
{
    if (scene.loadingState == RuntimeScene::kLoading)
    {
        LogFormat(kLogError, "Scene %s couldn't be unloaded because it is still loading.", scene.name.c_str());
        return false;
    }
    if (!scene.IsLoaded() || &scene == m_DontDestroyOnLoadScene.get())
        return false;
    if (!AnotherLoadedSceneStays(scene))
    {
        LogFormat(kLogError, "Unloading the last loaded scene %s(build index: %d), is not supported. Load another scene first.",
                  scene.name.c_str(), scene.buildIndex);
        return false;
    }
    return true;
}

bool RuntimeSceneManager::AnotherLoadedSceneStays(const RuntimeScene& scene) const
{
    // Unloads dropped since the last ask no longer count.
    SettleDroppedOperations();
    // A scene an asynchronous unload will close does not stay: with one queued
    // for each of two scenes, the second would report done and stay. Those a
    // stopped queue dropped never run.
    const bool queueRuns = !GetPreloadManager().IsStopped();
    return std::any_of(m_Scenes.begin(), m_Scenes.end(), [this, &scene, queueRuns](const std::unique_ptr<RuntimeScene>& open) {
        return open.get() != &scene && open->IsLoaded() && (open->queuedUnloads == 0 || !queueRuns) &&
               std::find(m_MergingIntoKept.begin(), m_MergingIntoKept.end(), open->handle) == m_MergingIntoKept.end();
    });
}

RuntimeScene* RuntimeSceneManager::StillOpenOnceDroppedLoadsClose(const RuntimeScene& scene)
{
    const int32_t handle = scene.handle;
    CloseScenesOfDroppedLoads();
    return GetSceneByHandle(handle);
}

bool RuntimeSceneManager::UnloadScene(RuntimeScene& asked, int32_t)
{
    RuntimeScene* scene = StillOpenOnceDroppedLoadsClose(asked);
    if (scene == nullptr || !CanUnloadScene(*scene))
        return false;
    scene->loadingState = RuntimeScene::kUnloading;
    FirstThrow thrown;
    CloseWithRoots(*scene, thrown);
    thrown.Rethrow();
    return true;
}

AsyncOperation* RuntimeSceneManager::UnloadSceneAsync(RuntimeScene& asked, int32_t options)
{
    // An operation made for a refused unload would report done while the scene stays.
    RuntimeScene* found = StillOpenOnceDroppedLoadsClose(asked);
    if (found == nullptr || !CanUnloadScene(*found))
        return nullptr;
    RuntimeScene& scene = *found;
    // A stopped queue refuses the operation: the scene would stay counted as going for good.
    if (GetPreloadManager().IsStopped())
    {
        LogFormat(kLogError, "Scene %s couldn't be unloaded because scene loading has stopped.", scene.name.c_str());
        return nullptr;
    }
    ++scene.queuedUnloads;
    UnloadSceneOperation* operation = VISTREL_NEW(UnloadSceneOperation, MemLabelId::SceneLoad)(*this, scene.handle, options);
    GetPreloadManager().AddToQueue(operation);
    return operation;
}

void RuntimeSceneManager::UnloadAllScenes(bool includingKeptObjects)
{
    SettleDroppedOperations();
    // A scene opened while others close is closed too, a round further on than
    // the one whose closing opened it: listeners that open one for every scene
    // that goes would never let this end, so the rounds are bounded.
    std::unordered_map<int32_t, int32_t> rounds;
    for (const std::unique_ptr<RuntimeScene>& open : m_Scenes)
        rounds.emplace(open->handle, 0);
    // Each loaded scene is announced unloading as it is marked, before any
    // roots go; the others, and what the listeners open meanwhile, as they close.
    // A listener that throws leaves every scene to close all the same; the
    // first throw goes on once they did.
    FirstThrow thrown;
    std::vector<int32_t> loaded;
    for (const std::unique_ptr<RuntimeScene>& open : m_Scenes)
    {
        if (open->IsLoaded())
            loaded.push_back(open->handle);
    }
    for (int32_t handle : loaded)
    {
        // A listener may have unloaded it meanwhile, announced then.
        RuntimeScene* scene = GetSceneByHandle(handle);
        if (scene == nullptr || !scene->IsLoaded())
            continue;
        scene->loadingState = RuntimeScene::kUnloading;
        scene->unloadAnnounced = true;
        thrown.Run([handle] { GetGlobalCallbacks().didUnloadScene.Invoke(handle); });
    }
    for (const std::unique_ptr<RuntimeScene>& open : m_Scenes)
        rounds.emplace(open->handle, 1);
    std::unordered_set<int32_t> staying;
    int32_t lastRound = 0;
    for (;;)
    {
        // The last open scene not left to stay.
        auto next = std::find_if(m_Scenes.rbegin(), m_Scenes.rend(),
                                 [&staying](const std::unique_ptr<RuntimeScene>& open) { return staying.count(open->handle) == 0; });
        if (next == m_Scenes.rend())
            break;
        RuntimeScene& scene = **next;
        const int32_t round = rounds.emplace(scene.handle, lastRound + 1).first->second;
        if (round > kMaxSceneOpeningRounds)
        {
            staying.insert(scene.handle);
            continue;
        }
        lastRound = round;
        scene.loadingState = RuntimeScene::kUnloading;
        CloseWithRoots(scene, thrown);
    }
    if (!staying.empty())
        LogFormat(kLogError, "%d scene(s) stay open after every scene was unloaded: what heard of scenes closing kept opening scenes.",
                  GetSceneCount());
    // Last: the scenes' destroy handlers may have kept objects across loads meanwhile.
    if (includingKeptObjects && m_DontDestroyOnLoadScene != nullptr)
        DestroyRoots(*m_DontDestroyOnLoadScene, thrown);
    thrown.Rethrow();
}

void RuntimeSceneManager::MarkLoadedScenesUnloading()
{
    for (const std::unique_ptr<RuntimeScene>& scene : m_Scenes)
    {
        if (scene->IsLoaded())
            scene->loadingState = RuntimeScene::kUnloading;
    }
}

void RuntimeSceneManager::FinishUnloadingScenes()
{
    std::vector<int32_t> unloading;
    for (const std::unique_ptr<RuntimeScene>& scene : m_Scenes)
    {
        if (scene->loadingState == RuntimeScene::kUnloading)
            unloading.push_back(scene->handle);
    }
    // One that throws as it closes leaves the rest to close.
    FirstThrow thrown;
    for (int32_t handle : unloading)
    {
        // What heard of one closing may have closed the rest meanwhile.
        if (RuntimeScene* scene = GetSceneByHandle(handle))
            CloseWithRoots(*scene, thrown);
    }
    thrown.Rethrow();
}

void RuntimeSceneManager::CloseWithRoots(RuntimeScene& scene, FirstThrow& thrown)
{
    if (DestroyRoots(scene, thrown))
        thrown.Run([this, &scene] { CloseScene(scene); });
}

bool RuntimeSceneManager::DestroyRoots(RuntimeScene& scene, FirstThrow& thrown)
{
    // Destroy handlers may bring roots into the scene meanwhile (moved in,
    // children they detach, objects kept across loads): each pass takes what
    // the one before brought. Roots kept or not destroyable now leave the
    // list, so only handlers that go on making new roots reach the bound.
    for (int32_t pass = 0; pass < kMaxRootDestroyPasses && scene.GetRootCount() != 0; ++pass)
    {
        // They may also close every scene, this one too.
        if (!DestroyListedRoots(scene, thrown))
            return false;
    }
    if (const int32_t left = scene.GetRootCount())
        LogFormat(kLogError, "Scene '%s' unloaded leaving %d root object(s) alive: destroy handlers kept adding roots to it.",
                  scene.name.c_str(), left);
    return true;
}

bool RuntimeSceneManager::DestroyListedRoots(RuntimeScene& scene, FirstThrow& thrown)
{
    const int32_t handle = scene.handle;
    // Only compared once the scene may be gone, never read.
    const Scene* const listedIn = &scene;
    const std::vector<int32_t> roots = scene.GetRoots();
    scene.ClearRoots();
    RuntimeScene* open = &scene;
    for (int32_t id : roots)
    {
        // A destroy handler of a root before it may have moved it into another
        // scene (kept across loads, under another scene's tree): it lives there.
        // One that closed this scene leaves the rest of its roots going still.
        GameObject* listed = FindLiveGameObject(id);
        if (listed != nullptr && open == nullptr)
            ForgetClosedScene(*listed, listedIn);
        if (listed != nullptr && IsInAnotherScene(*listed, open))
            continue;
        // Not while anything of it is marked not destroyable now (a camera that
        // culls or renders): what marked it still holds it.
        // A destroy handler that throws leaves the other roots to go.
        Object* root = Object::LookupInstanceIDShared(id, true);
        if (CheckCanDestroyObject(root))
            thrown.Run([root] { DestroyObjectWithChecks(root, 0); });
        else
            DestroyOnceDestroyable(*root);
        // One that is kept (so too while its activation pass runs) leaves the
        // scene instead of naming it once it is gone.
        open = GetSceneByHandle(handle);
        GameObject* kept = FindLiveGameObject(id);
        if (kept == nullptr)
            continue;
        if (open != nullptr)
            open->RemoveRootGameObject(*kept);
        else
            ForgetClosedScene(*kept, listedIn);
    }
    return open != nullptr;
}

void RuntimeSceneManager::ForgetClosedScene(GameObject& gameObject, const Scene* closed) const
{
    // A scene made since at the same address lists the roots it holds.
    Transform* transform = gameObject.GetTransform();
    if (transform != nullptr && transform->GetParent() == nullptr && transform->GetSceneHandle() == closed &&
        FindSceneOfGameObject(gameObject) == nullptr)
        transform->SetSceneHandle(nullptr);
}

bool RuntimeSceneManager::IsInAnotherScene(const GameObject& gameObject, const RuntimeScene* scene) const
{
    RuntimeScene* now = FindSceneOfGameObject(gameObject);
    if (now == nullptr && gameObject.GetTransform() != nullptr)
        now = FindHeldScene(gameObject.GetTransform()->GetSceneHandle());
    return now != nullptr && now != scene;
}

void RuntimeSceneManager::CloseScene(RuntimeScene& scene)
{
    const int32_t handle = scene.handle;
    // A listener that throws leaves it announced: it closes all the same, or
    // it would stay open, unloading, for good.
    FirstThrow thrown;
    if (!scene.unloadAnnounced)
    {
        scene.unloadAnnounced = true;
        thrown.Run([handle] { GetGlobalCallbacks().didUnloadScene.Invoke(handle); });
    }
    // What heard of it may have closed every scene meanwhile, this one too, or
    // moved roots into it: those go with it rather than live on in no scene.
    RuntimeScene* open = GetSceneByHandle(handle);
    if (open != nullptr && DestroyRoots(*open, thrown))
        CloseAnnouncedScene(*open);
    thrown.Rethrow();
}

void RuntimeSceneManager::CloseAnnouncedScene(RuntimeScene& scene)
{
    const int32_t handle = scene.handle;
    for (int32_t id : std::vector<int32_t>(scene.GetRoots()))
    {
        if (GameObject* gameObject = dynamic_instanceID_cast<GameObject>(id))
            scene.RemoveRootGameObject(*gameObject);
    }
    scene.loadingState = RuntimeScene::kUnloaded;
    if (m_CurrentScene == &scene)
        m_CurrentScene = nullptr;
    // A listener of the change that throws does not keep the scene open.
    FirstThrow thrown;
    if (m_ActiveScene == &scene)
    {
        auto next = std::find_if(m_Scenes.begin(), m_Scenes.end(), [&scene](const std::unique_ptr<RuntimeScene>& open) {
            return open.get() != &scene && open->IsLoaded();
        });
        thrown.Run([this, &next] { ChangeActiveScene(next != m_Scenes.end() ? next->get() : nullptr); });
        // What heard of the change may have closed every scene, this one too.
        if (GetSceneByHandle(handle) == nullptr)
        {
            thrown.Rethrow();
            return;
        }
    }
    DestroyLevelManagers(scene);
    // A scene closed while loading leaves its level to its load, which may be reading it.
    const core::string level = scene.levelRead ? GetLevelPath(scene.buildIndex) : core::string();
    std::erase_if(m_Scenes, [&scene](const std::unique_ptr<RuntimeScene>& open) { return open.get() == &scene; });
    if (!level.empty())
        CloseLevelIfUnused(level);
    thrown.Run([handle] { NotifyManagedSceneUnloaded(handle); });
    thrown.Rethrow();
}

void RuntimeSceneManager::DestroyLevelManagers(RuntimeScene& scene)
{
    // A destroyed manager leaves the manager context itself.
    for (int32_t& id : scene.levelManagers)
    {
        DestroyObjectWithChecks(Object::LookupInstanceIDShared(id, true), 0);
        id = 0;
    }
}

void RuntimeSceneManager::MergeScenes(RuntimeScene& source, RuntimeScene& destination)
{
    if (&source == &destination)
        return;
    // That scene lives as long as the manager: closing it would report it
    // unloaded while it goes on holding the objects kept across loads.
    if (&source == m_DontDestroyOnLoadScene.get())
    {
        LogFormat(kLogError, "The DontDestroyOnLoad scene cannot be merged into another scene.");
        return;
    }
    // A loading destination closes with what it was given when its level cannot
    // be read, and a loading source would close under its own load.
    for (const RuntimeScene* scene : {&destination, &source})
    {
        if (scene->loadingState == RuntimeScene::kLoading)
        {
            LogFormat(kLogError, "Scene %s couldn't be merged into scene %s because scene %s is still loading.",
                      source.name.c_str(), destination.name.c_str(), scene->name.c_str());
            return;
        }
    }
    // One that let its roots go to close would leave what moved in naming it
    // once freed; as a source it is closing already, and nothing is merged.
    for (const RuntimeScene* scene : {&destination, &source})
    {
        if (scene->loadingState == RuntimeScene::kUnloaded)
        {
            LogFormat(kLogError, "Scene %s couldn't be merged into scene %s because scene %s is unloaded.", source.name.c_str(),
                      destination.name.c_str(), scene->name.c_str());
            return;
        }
    }
    // One going destroys whatever roots it holds once its unload is announced:
    // what moved in would go with it, the last other loaded scene too.
    if (destination.loadingState == RuntimeScene::kUnloading)
    {
        LogFormat(kLogError, "Scene %s couldn't be merged into scene %s because scene %s is unloading.", source.name.c_str(),
                  destination.name.c_str(), destination.name.c_str());
        return;
    }
    // Merged into the scene of kept objects, the last loaded scene would leave
    // none loaded and none active, as its unload would.
    if (&destination == m_DontDestroyOnLoadScene.get() && !AnotherLoadedSceneStays(source))
    {
        LogFormat(kLogError, "Scene %s couldn't be merged into scene %s because it is the last loaded scene. Load another scene first.",
                  source.name.c_str(), destination.name.c_str());
        return;
    }
    const int32_t sourceHandle = source.handle;
    const int32_t destinationHandle = destination.handle;
    // Until it closes, the source no longer counts as staying: what hears of a
    // move must not unload the other loaded scenes, nor merge them in too.
    const bool intoKept = &destination == m_DontDestroyOnLoadScene.get();
    if (intoKept)
        m_MergingIntoKept.push_back(sourceHandle);
    struct Restore
    {
        std::vector<int32_t>* merging;
        ~Restore()
        {
            if (merging != nullptr)
                merging->pop_back();
        }
    } const merging{intoKept ? &m_MergingIntoKept : nullptr};
    RuntimeScene* from = &source;
    RuntimeScene* to = &destination;
    // A listener that throws leaves the other roots to move, the source to
    // close and the merge told.
    FirstThrow thrown;
    for (int32_t id : std::vector<int32_t>(source.GetRoots()))
    {
        // What heard of an earlier move may have taken this one elsewhere.
        GameObject* gameObject = dynamic_instanceID_cast<GameObject>(id);
        if (gameObject == nullptr || !from->HasRoot(*gameObject))
            continue;
        from->RemoveRootGameObject(*gameObject);
        to->AddRootGameObject(*gameObject);
        thrown.Run([&] { OnGameObjectSceneChanged(*gameObject, to, from); });
        // What hears of the move may have unloaded either scene: the roots not
        // moved yet went with the source, or stay in it with the destination gone.
        from = GetSceneByHandle(sourceHandle);
        to = GetSceneByHandle(destinationHandle);
        if (from == nullptr || to == nullptr)
            break;
    }
    // The destination went: closing the source would leave what it still
    // holds in no scene, or no scene open at all, and no merge took place.
    if (to == nullptr && from != nullptr)
    {
        thrown.Rethrow();
        return;
    }
    // The scene of the objects kept across loads is never active (see
    // SetActiveScene): closing the source then picks another open scene.
    if (from != nullptr && m_ActiveScene == from && to != nullptr && to != m_DontDestroyOnLoadScene.get())
        thrown.Run([this, to] { ChangeActiveScene(to); });
    // What hears of the change may have unloaded either scene at once. The
    // source reads unloading while it closes, as an unloaded scene does:
    // what hears of its unload must not be able to unload it again meanwhile.
    if (RuntimeScene* open = GetSceneByHandle(sourceHandle))
    {
        open->loadingState = RuntimeScene::kUnloading;
        thrown.Run([this, open] { CloseScene(*open); });
    }
    GetGlobalCallbacks().scenesMerged.Invoke(sourceHandle, destinationHandle);
    thrown.Rethrow();
}

bool RuntimeSceneManager::MoveGameObjectToScene(GameObject& gameObject, RuntimeScene& scene)
{
    // A root made by code is in no scene until moved into one; a game object
    // of no scene without a Transform is no root at all, and a persistent one
    // is an asset's root: in a scene, its unload would destroy the asset.
    // A scene that let its roots go to close would be freed still naming it.
    RuntimeScene* current = FindSceneOfGameObject(gameObject);
    if (!IsRootGameObject(gameObject) || (current == nullptr && (gameObject.GetTransform() == nullptr || gameObject.IsPersistent())) ||
        scene.loadingState == RuntimeScene::kUnloaded)
        return false;
    if (current == &scene)
        return true;
    if (current != nullptr)
        current->RemoveRootGameObject(gameObject);
    scene.AddRootGameObject(gameObject);
    OnGameObjectSceneChanged(gameObject, &scene, current);
    return true;
}

void RuntimeSceneManager::DontDestroyOnLoad(Object& object)
{
    GameObject* gameObject = RootGameObjectOf(object);
    if (gameObject == nullptr)
        return;
    if (!IsRootGameObject(*gameObject))
    {
        LogFormat(kLogAssetWarning, "DontDestroyOnLoad only works for root GameObjects or components on root GameObjects.");
        return;
    }
    // An asset's root (persistent, of no scene) is left alone, as the move
    // does: in the kept scene, unloading it would destroy the asset.
    RuntimeScene* current = FindSceneOfGameObject(*gameObject);
    if (current == nullptr && gameObject->IsPersistent())
        return;
    RuntimeScene* keep = GetDontDestroyOnLoadScene();
    if (current == keep)
        return;
    if (current != nullptr)
        current->RemoveRootGameObject(*gameObject);
    keep->AddRootGameObject(*gameObject);
    OnGameObjectSceneChanged(*gameObject, keep, current);
}

void RuntimeSceneManager::OnGameObjectSceneChanged(GameObject& gameObject, RuntimeScene* newScene, RuntimeScene* oldScene)
{
    GlobalCallbacks& callbacks = GetGlobalCallbacks();
    const int32_t id = gameObject.GetInstanceID();
    const int32_t newHandle = newScene != nullptr ? newScene->handle : 0;
    // The mask it left with: what hears of the move may unload either scene,
    // or destroy the game object with the scene it joined.
    const uint64_t oldMask = oldScene != nullptr ? oldScene->cullingMask : ~0ull;
    const int32_t oldHandle = oldScene != nullptr ? oldScene->handle : 0;
    // A listener that throws does not keep the renderers on the mask it left with.
    FirstThrow thrown;
    thrown.Run([&] { callbacks.gameObjectChangedScene.Invoke(&gameObject, oldHandle); });
    GameObject* moved = FindLiveGameObject(id);
    const RuntimeScene* joined = GetSceneByHandle(newHandle);
    const uint64_t newMask = joined != nullptr ? joined->cullingMask : ~0ull;
    if (moved != nullptr && oldMask != newMask)
        thrown.Run([&] { callbacks.gameObjectChangedSceneCullingMask.Invoke(moved); });
    thrown.Rethrow();
}

RuntimeScene* RuntimeSceneManager::FindHeldScene(const Scene* scene) const
{
    if (scene == nullptr)
        return nullptr;
    // Compared by address: a scene that is no longer held is never read.
    for (const std::unique_ptr<RuntimeScene>& open : m_Scenes)
    {
        if (open.get() == scene)
            return open.get();
    }
    return m_DontDestroyOnLoadScene.get() == scene ? m_DontDestroyOnLoadScene.get() : nullptr;
}

void RuntimeSceneManager::OnTransformMoved(Transform& transform, const Scene* previousScene, bool wasRoot)
{
    GameObject* gameObject = transform.GetGameObjectPtr();
    if (gameObject == nullptr || gameObject->GetTransform() != &transform)
        return;
    RuntimeScene* from = FindHeldScene(previousScene);
    RuntimeScene* to = FindHeldScene(transform.GetSceneHandle());
    if (wasRoot && from != nullptr)
        from->RemoveRootGameObject(*gameObject);
    if (transform.GetParent() == nullptr && to != nullptr)
        to->AddRootGameObject(*gameObject);
    if (from != to)
        OnGameObjectSceneChanged(*gameObject, to, from);
}

void RuntimeSceneManager::Reset()
{
    auto release = [](RuntimeScene& scene) {
        for (int32_t id : std::vector<int32_t>(scene.GetRoots()))
        {
            if (GameObject* gameObject = dynamic_instanceID_cast<GameObject>(id))
                scene.RemoveRootGameObject(*gameObject);
        }
    };
    for (const std::unique_ptr<RuntimeScene>& scene : m_Scenes)
        release(*scene);
    if (m_DontDestroyOnLoadScene != nullptr)
        release(*m_DontDestroyOnLoadScene);
    m_Scenes.clear();
    m_DontDestroyOnLoadScene.reset();
    m_ActiveScene = nullptr;
    m_CurrentScene = nullptr;
}

namespace
{
    Scene* CurrentSceneOfProcess()
    {
        return GetRuntimeSceneManager().GetCurrentScene();
    }

    Scene* SceneOfHandle(int32_t handle)
    {
        return GetRuntimeSceneManager().GetSceneByHandle(handle);
    }

    void TransformMovedInProcess(Transform& transform, Scene* previousScene, bool wasRoot)
    {
        GetRuntimeSceneManager().OnTransformMoved(transform, previousScene, wasRoot);
    }
}

RuntimeSceneManager& GetRuntimeSceneManager()
{
    static RuntimeSceneManager* manager = [] {
        SetCurrentSceneQuery(&CurrentSceneOfProcess);
        SetSceneByHandleQuery(&SceneOfHandle);
        GetSceneMembershipHooks().transformMoved = &TransformMovedInProcess;
        return new RuntimeSceneManager();
    }();
    return *manager;
}

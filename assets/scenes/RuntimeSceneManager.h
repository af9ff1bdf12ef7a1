#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/strings/String.h"
#include "core/strings/StringRef.h"

class AsyncOperation;
class FirstThrow;
class GameObject;
class LoadSceneOperation;
class Object;
class PreloadManager;
class RuntimeScene;
struct Scene;
class Transform;

// How a scene load treats the scenes already open; the value is the loading
// mode the scene-load callbacks receive.
enum LoadSceneMode : int32_t
{
    kLoadSceneSingle = 0,      // replaces them
    kLoadSceneAdditive = 1,
    kLoadSceneFirst = 2,       // the player's first scene, replacing
    kLoadSceneIntegrateOnly = 6, // no scene-loaded notices, level managers left alone
};

// Loading modes that replace the open scenes.
inline bool IsReplacingLoadMode(int32_t mode) { return mode == kLoadSceneSingle || mode == kLoadSceneFirst; }

struct LoadSceneParameters
{
    LoadSceneMode loadSceneMode = kLoadSceneSingle;
    int32_t localPhysicsMode = 0;
};

struct CreateSceneParameters
{
    int32_t localPhysicsMode = 0;
};

// Options of unloading a scene, as callers pass them. Bit 0 asks for the
// objects the scene embedded to go as well; it is not acted on: they go with
// the next unused-asset collection, as without it.
enum UnloadSceneOptions : int32_t
{
    kUnloadSceneNone = 0,
    kUnloadAllEmbeddedSceneObjects = 1,
};

// The open scenes of the player: created, loaded, merged and unloaded here,
// with the active scene and the scene of objects kept across loads.
class RuntimeSceneManager
{
public:
    RuntimeSceneManager();
    ~RuntimeSceneManager();
    RuntimeSceneManager(const RuntimeSceneManager&) = delete;
    RuntimeSceneManager& operator=(const RuntimeSceneManager&) = delete;

    // Level files are "level<build index>" in this folder (empty: the working folder).
    void SetPlayerDataFolder(core::string_ref folder) { m_DataFolder = folder; }
    core::string GetLevelPath(int32_t buildIndex) const;
    // The queue loads go through; the process's preload manager unless set.
    void SetPreloadManager(PreloadManager* manager) { m_PreloadManager = manager; }
    PreloadManager& GetPreloadManager() const;
    // From any thread: an asynchronous unload of the scene was dropped unrun.
    // The scene stops counting it as going once the main thread next asks.
    void NoteUnloadDropped(int32_t sceneHandle);
    // From any thread: a load of the scene was dropped off the main thread.
    // The scene, left loading, closes once the main thread next loads, creates
    // or unloads scenes.
    void NoteLoadDropped(int32_t sceneHandle);
    // From any thread: a load dropped off the main thread was released last
    // off it. What it read goes once the main thread next loads or unloads scenes.
    void NoteDroppedLoadReleased(core::string_ref levelPath);
    // Closes the level file once no open scene is of it: its objects left it
    // as they were integrated, and one still wanted reopens it.
    void CloseLevelIfUnused(core::string_ref levelPath) const;

    // Lookups; null when none matches. Only the lookup by handle sees the
    // scenes of loads dropped off the main thread before they close.
    RuntimeScene* GetSceneByHandle(int32_t handle) const;
    RuntimeScene* GetActiveScene() const { return m_ActiveScene; }
    RuntimeScene* GetDontDestroyOnLoadScene();
    int32_t GetSceneCount() const;
    int32_t GetLoadedSceneCount() const;
    RuntimeScene* GetSceneAt(int32_t index) const;
    RuntimeScene* FindSceneByPath(core::string_ref path) const;
    RuntimeScene* FindSceneByName(core::string_ref name) const;
    RuntimeScene* FindSceneByBuildIndex(int32_t buildIndex) const;
    // The scene the manager has set as current, else the last open one.
    RuntimeScene* GetCurrentScene() const;
    void SetCurrentScene(RuntimeScene* scene) { m_CurrentScene = scene; }
    // The open scene whose roots hold the game object (the one kept across loads included).
    RuntimeScene* FindSceneOfGameObject(const GameObject& gameObject) const;

    // A new empty loaded scene; null (logged) when the name is empty or taken.
    RuntimeScene* CreateScene(core::string_ref name, const CreateSceneParameters& parameters);
    void SetSceneName(RuntimeScene& scene, core::string_ref name);
    // False for a scene that is not loaded or the one kept across loads.
    bool SetActiveScene(RuntimeScene* scene);

    // Starts loading a scene by path or name, else by build index; null (logged)
    // when no such scene, or when the preload queue has stopped.
    LoadSceneOperation* LoadSceneAsync(core::string_ref nameOrPath, int32_t buildIndex,
                                       const LoadSceneParameters& parameters, bool mustCompleteNextFrame);
    // An empty scene in state loading, for a load operation to fill.
    RuntimeScene* AddLoadingScene(core::string_ref path, int32_t buildIndex);
    // A load integrated the scene: loaded, made active when none is.
    void FinishLoadingScene(RuntimeScene& scene, int32_t loadMode);
    // A load that failed: the scene it was filling closes, with the roots
    // moved into it meanwhile.
    void CloseLoadingScene(RuntimeScene& scene);

    // Destroys the scene's root objects and closes it; false for a scene not loaded
    // or when no other loaded scene would stay open.
    bool UnloadScene(RuntimeScene& scene, int32_t options);
    // The same, done by the preload queue; the operation holds a reference for
    // the caller. Null as above, or when the preload queue has stopped.
    AsyncOperation* UnloadSceneAsync(RuntimeScene& scene, int32_t options);
    // Closes every open scene, destroying their roots, and those its listeners
    // open meanwhile, for a few rounds (logged when some stay); then, when
    // asked, the objects kept across loads go too.
    void UnloadAllScenes(bool includingKeptObjects = false);
    // A replacing load: every loaded scene becomes unloading, then those are closed.
    void MarkLoadedScenesUnloading();
    void FinishUnloadingScenes();

    // Moves every root of the source into the destination and closes the source;
    // refused (logged) for the scene of the objects kept across loads as the
    // source, for the last loaded scene into it, for a destination unloading,
    // and when either scene is still loading or closed already. When what hears of a move unloads the
    // destination, the source keeps the roots not moved yet and stays open.
    void MergeScenes(RuntimeScene& source, RuntimeScene& destination);
    // Moves a root game object, of another scene or of none, into the scene;
    // false when it is not a root (of no scene: without a Transform, or an
    // asset's persistent root, either), or when the scene has closed already.
    bool MoveGameObjectToScene(GameObject& gameObject, RuntimeScene& scene);
    // Keeps a root game object (or a component's) across replacing loads; an
    // asset's persistent root is left alone.
    void DontDestroyOnLoad(Object& object);
    // Announces a move between scenes: game-object-changed-scene, then the
    // culling-mask refresh when the masks differ and the game object still lives.
    void OnGameObjectSceneChanged(GameObject& gameObject, RuntimeScene* newScene, RuntimeScene* oldScene);
    // A game object's Transform changed place outside the manager (copied,
    // re-parented): it leaves its previous scene's roots when it was a root
    // there, joins its scene's roots when it is one now, and a change of scene
    // is announced. Scenes the manager does not hold are left alone.
    void OnTransformMoved(Transform& transform, const Scene* previousScene, bool wasRoot);

    // Start-up: no scenes, nothing active.
    void Reset();
    // Where the handle counter stands, so tests reach its end.
    void SetNextHandleForTests(int32_t next) { m_NextHandle = next; }

private:
    // Positive, and none an open scene still has: after 2^31 scenes the count comes round.
    int32_t NextHandle();
    // False for a scene not loaded, the one kept across loads, or when no other
    // loaded scene would stay: none, or all queued for unloading (logged).
    bool CanUnloadScene(const RuntimeScene& scene) const;
    // Whether another loaded scene is open and not queued for unloading, nor
    // merging into the scene of kept objects.
    bool AnotherLoadedSceneStays(const RuntimeScene& scene) const;
    // Main thread: acts on what was noted of dropped operations since the last call.
    void SettleDroppedOperations() const;
    // Main thread: closes the scenes still loading whose loads were dropped off it.
    void CloseScenesOfDroppedLoads();
    // Whether the scene is one of those, not closed yet.
    bool IsOfDroppedLoad(const RuntimeScene& scene) const;
    // The same, then the scene again; null when that closed it (or what heard of a close).
    RuntimeScene* StillOpenOnceDroppedLoadsClose(const RuntimeScene& scene);
    // Announces the scene unloading (global callbacks) unless that was done
    // already, then closes it with the roots moved in meanwhile.
    void CloseScene(RuntimeScene& scene);
    // Closes a scene whose unloading was announced already.
    void CloseAnnouncedScene(RuntimeScene& scene);
    // Destroys the roots, then closes the scene unless their destroy did.
    void CloseWithRoots(RuntimeScene& scene, FirstThrow& thrown);
    // Destroys the roots, those that join the scene meanwhile too (logged when
    // handlers keep adding some); false when their destroy closed the scene.
    // A destroy that throws leaves the rest to go, its throw kept in `thrown`.
    bool DestroyRoots(RuntimeScene& scene, FirstThrow& thrown);
    // One pass over the roots listed now; false as above.
    bool DestroyListedRoots(RuntimeScene& scene, FirstThrow& thrown);
    // A root taken off the list of a scene that closed meanwhile (its close
    // did not see it) stops naming the scene's address.
    void ForgetClosedScene(GameObject& gameObject, const Scene* closed) const;
    // Whether the game object is a root of, or below a root of, an open scene
    // other than this one (the one kept across loads included; any, for none).
    bool IsInAnotherScene(const GameObject& gameObject, const RuntimeScene* scene) const;
    // The settings the scene's level brought; after the active scene has moved on.
    void DestroyLevelManagers(RuntimeScene& scene);
    void ChangeActiveScene(RuntimeScene* scene);
    // The open scene (or the one kept across loads) at that address, else null.
    RuntimeScene* FindHeldScene(const Scene* scene) const;

    std::vector<std::unique_ptr<RuntimeScene>> m_Scenes;
    std::unique_ptr<RuntimeScene> m_DontDestroyOnLoadScene;
    RuntimeScene* m_ActiveScene = nullptr;
    RuntimeScene* m_CurrentScene = nullptr;
    // Counts the changes of the active scene, so that one made while another is announced shows.
    uint32_t m_ActiveSceneChanges = 0;
    // The scenes merging into the one kept across loads, each closing once its
    // roots moved: one such merge may start while another moves its roots.
    std::vector<int32_t> m_MergingIntoKept;
    int32_t m_NextHandle = 1;
    core::string m_DataFolder;
    PreloadManager* m_PreloadManager = nullptr;
    struct DroppedOperations;
    std::unique_ptr<DroppedOperations> m_Dropped;
};

// The process's scene manager; installs the current-scene query, the scene of
// a handle and the slot through which Transforms report their moves on first use.
RuntimeSceneManager& GetRuntimeSceneManager();

#pragma once

#include <cstdint>
#include <vector>

#include "core/strings/String.h"
#include "core/utilities/Hash128.h"
#include "core/utilities/OpenHashTable.h"
#include "objects/gameobjects/Scene.h"
#include "objects/managers/ManagerContext.h"

class GameObject;
class Transform;

// A scene the runtime scene manager keeps: where it came from, how far it is
// loaded and its root game objects in order.
class RuntimeScene : public Scene
{
public:
    enum LoadingState : int32_t
    {
        kNotLoaded = 0,
        kLoading = 1,
        kLoaded = 2,
        kUnloading = 3,
        kUnloaded = 4,
    };

    // The level managers a scene brings: occlusion culling, render, lightmap and navigation settings.
    static constexpr int32_t kFirstLevelManagerSlot = ManagerContext::kFirstLevelManagerSlot;
    static constexpr int32_t kLevelManagerCount = ManagerContext::kLevelManagerSlotCount;

    RuntimeScene(int32_t sceneHandle, core::string_ref scenePath, int32_t sceneBuildIndex);

    core::string path;
    core::string name;
    Hash128 guid;
    LoadingState loadingState = kNotLoaded;
    int32_t buildIndex = -1;
    bool isSubScene = false;
    int32_t physicsSceneHandle = 0;
    int32_t levelManagers[kLevelManagerCount] = {};
    // Asynchronous unloads of this scene waiting in the preload queue.
    int32_t queuedUnloads = 0;
    // Its unload has been announced: closing it again from inside that
    // announcement (everything closed) announces it no second time.
    bool unloadAnnounced = false;
    // Its load has read its level: nothing reads that file for it any more.
    bool levelRead = false;

    bool IsLoaded() const { return loadingState == kLoaded; }
    // Root game objects, in order; ids of destroyed ones are dropped on the next read.
    const std::vector<int32_t>& GetRoots();
    int32_t GetRootCount() { return static_cast<int32_t>(GetRoots().size()); }
    bool HasRoot(const GameObject& gameObject);
    // The game object joins the roots (last) and its Transform, if any, names this scene.
    void AddRootGameObject(GameObject& gameObject);
    // Room for `count` more roots, so a large level joins without rehashing.
    void ReserveRoots(size_t count);
    void RemoveRootGameObject(GameObject& gameObject);
    void AddRootTransform(Transform& transform);
    void RemoveRootTransform(Transform& transform);
    void ClearRoots();

private:
    // Drops removed entries, and with `dropDestroyed` the roots whose objects are gone.
    void CompactRoots(bool dropDestroyed);
    bool IsCurrentEntry(size_t index);

    // Roots in order, each with the stamp it was added under. An entry whose id
    // is no longer in the set under that stamp was removed (and maybe added
    // again, later in the list) and leaves on the next read, so that removing
    // and adding stays constant time however many roots the scene has.
    std::vector<int32_t> m_Roots;
    std::vector<uintptr_t> m_RootStamps;
    // The current roots, each with the stamp of its entry.
    Int32PointerHashMap m_RootSet{MemLabelId::SceneLoad};
    uintptr_t m_NextStamp = 1;
    size_t m_RemovedRoots = 0;
    // Entries left by the last compaction; roots added past twice that (and a
    // few) compact again, dropping the destroyed ones.
    static constexpr size_t kRootsAddedBeforeCompaction = 64;
    size_t m_RootsAtCompaction = 0;
};

// The scene's name from its path: the last component (after the last '/') without its extension.
core::string SceneNameFromPath(core::string_ref path);

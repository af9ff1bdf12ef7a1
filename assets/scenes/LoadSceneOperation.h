#pragma once

#include "assets/loading/PreloadManagerOperation.h"
#include "assets/scenes/LoadedObjects.h"
#include "core/strings/String.h"

class FirstThrow;
class Object;
class RuntimeScene;
class RuntimeSceneManager;

// Loads one level file into a scene: the loading thread reads its objects in
// parts, the main thread registers each part while later ones are read and
// integrates them all once activation is allowed.
class LoadSceneOperation : public PreloadManagerOperation
{
public:
    // Progress reported while the objects are read but activation is held.
    static constexpr float kProgressHeld = 0.9f;
    // Objects the loading thread reads before the main thread may register them.
    static constexpr size_t kObjectsPerPart = 512;
    // The part size of loads performed from now on (at least 1). A fuzzed level
    // is small: its harness sets a few objects so that its reads cross parts.
    static void SetObjectsPerPart(size_t objects);

    LoadSceneOperation(RuntimeSceneManager& manager, RuntimeScene& scene, core::string_ref levelPath, int32_t loadMode,
                       bool mustCompleteNextFrame);
    // One never integrated (shutdown) takes what it read along.
    ~LoadSceneOperation() override;

    void Perform() override;
    void IntegratePerformedPart() override;
    bool IntegrateTimeSliced(int32_t timeSliceMilliseconds) override;
    void IntegrateMainThread() override;
    bool MustCompleteNextFrame() const override { return m_MustCompleteNextFrame; }
    bool CanReleaseLoadingThread() const override { return false; }
    const char* GetDebugName() const override { return "LoadSceneOperation"; }
    // Ends as a load that failed: what it read goes and its scene closes (on
    // the main thread; from elsewhere, once the main thread next changes the open scenes).
    bool EndDropped() override;
    // Reports the scene-loading time, then completes.
    void NotifyCompletion() override;

    int32_t GetSceneHandle() const { return m_SceneHandle; }
    int32_t GetLoadMode() const { return m_LoadMode; }
    const LoadedObjects& GetLoadedObjects() const { return m_Loaded; }
    // False when the level file could not be read; the scene is then closed.
    bool Succeeded() const { return m_Succeeded; }

private:
    static void PartRead(void* self);
    static void BeforeLoadedObjectsAwake(void* self, uint64_t listedAt);
    void DiscardReadObjects();
    // All of the integration but its end; each step that throws leaves the rest to run.
    void IntegrateLevel(FirstThrow& thrown);
    void UnloadReplacedScenes();
    void AdoptLevelManagers(RuntimeScene& scene, const dynamic_array<Object*>& objects);
    void AddRoots(RuntimeScene& scene);
    // Each step that throws (a listener, a hook) leaves the rest to run.
    void CompleteLoad(FirstThrow& thrown);

    RuntimeSceneManager& m_Manager;
    int32_t m_SceneHandle;
    core::string m_LevelPath;
    int32_t m_LoadMode;
    bool m_MustCompleteNextFrame;
    bool m_Succeeded = true;
    // Objects were read that this operation has neither integrated nor discarded.
    bool m_HoldsReadObjects = false;
    LoadedObjects m_Loaded;
    // Dropped off the main thread: what it had read is out of the loading
    // thread's list, so that no other load registers it, and is destroyed at
    // its release on the main thread (elsewhere, at the next integration or
    // when the main thread next loads or unloads scenes), as is what of its
    // level was registered early; a new read of its level places both instead.
    bool m_DroppedOffMainThread = false;
};

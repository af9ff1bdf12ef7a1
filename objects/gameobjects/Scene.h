#pragma once

#include <cstdint>

class Transform;

// What the object model reads of a scene record: the handle that names the
// scene and the culling mask of the objects in it. The scene manager owns the
// records and roots' Transforms point at theirs.
struct Scene
{
    int32_t handle = 0;
    uint64_t cullingMask = 0;
};

// The scene manager answers its current scene (the one it has set, else the
// last one it loaded), or null. Until one is installed there is no scene.
using CurrentSceneQuery = Scene* (*)();
void SetCurrentSceneQuery(CurrentSceneQuery query);
Scene* GetCurrentScene();

// The open scene of a handle, or null; installed with the current-scene query.
using SceneByHandleQuery = Scene* (*)(int32_t handle);
void SetSceneByHandleQuery(SceneByHandleQuery query);
Scene* FindSceneByHandle(int32_t handle);

// The scene manager keeps each scene's list of roots; a Transform that moves
// outside it (a copy placed, a re-parenting) tells it through this slot, which
// the manager fills when it starts. Unset: nothing is told.
struct SceneMembershipHooks
{
    // The Transform's tree changed place: before, it was in `previousScene`
    // (null: none), as a root when `wasRoot`; where it is now it answers itself.
    void (*transformMoved)(Transform& transform, Scene* previousScene, bool wasRoot) = nullptr;
};

SceneMembershipHooks& GetSceneMembershipHooks();
// Calls the slot when it is filled.
void NotifyTransformSceneMove(Transform& transform, Scene* previousScene, bool wasRoot);

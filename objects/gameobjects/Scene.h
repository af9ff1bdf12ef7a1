#pragma once

#include <cstdint>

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

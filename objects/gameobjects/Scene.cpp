/*
 * Holds the function pointers through which the object model reaches the scene manager; with none
 * installed, queries answer null and moves go unreported.
 */
#include "objects/gameobjects/Scene.h"

namespace
{
    CurrentSceneQuery g_CurrentSceneQuery = nullptr;
    SceneByHandleQuery g_SceneByHandleQuery = nullptr;
}

void SetCurrentSceneQuery(CurrentSceneQuery query) { g_CurrentSceneQuery = query; }

Scene* GetCurrentScene() { return g_CurrentSceneQuery != nullptr ? g_CurrentSceneQuery() : nullptr; }

void SetSceneByHandleQuery(SceneByHandleQuery query) { g_SceneByHandleQuery = query; }

Scene* FindSceneByHandle(int32_t handle) { return g_SceneByHandleQuery != nullptr ? g_SceneByHandleQuery(handle) : nullptr; }

SceneMembershipHooks& GetSceneMembershipHooks()
{
    // Built on first use, so it can be filled even while other files' globals are being
    // constructed.
    static SceneMembershipHooks hooks;
    return hooks;
}

void NotifyTransformSceneMove(Transform& transform, Scene* previousScene, bool wasRoot)
{
    if (auto moved = GetSceneMembershipHooks().transformMoved)
        moved(transform, previousScene, wasRoot);
}

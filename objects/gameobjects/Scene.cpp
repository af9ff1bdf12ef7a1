#include "objects/gameobjects/Scene.h"

namespace
{
    CurrentSceneQuery g_CurrentSceneQuery = nullptr;
}

void SetCurrentSceneQuery(CurrentSceneQuery query) { g_CurrentSceneQuery = query; }

Scene* GetCurrentScene() { return g_CurrentSceneQuery != nullptr ? g_CurrentSceneQuery() : nullptr; }

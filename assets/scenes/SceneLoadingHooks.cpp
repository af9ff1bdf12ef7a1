/*
 * Keeps one table for the whole process, its slots null until start-up fills them.
 */
#include "assets/scenes/SceneLoadingHooks.h"

SceneLoadingHooks& GetSceneLoadingHooks()
{
    static SceneLoadingHooks hooks;
    return hooks;
}

/*
 * Runs the player's scene start-up and shutdown steps by forwarding to the process's scene manager
 * and the preload manager. It keeps no state of its own, so the order of the steps is up to the
 * caller.
 */
#include "assets/scenes/PlayerSceneServices.h"

#include "assets/loading/PreloadManager.h"
#include "assets/scenes/LoadSceneOperation.h"
#include "assets/scenes/RuntimeSceneManager.h"

AsyncOperation* LoadFirstScene(bool async)
{
    RuntimeSceneManager& manager = GetRuntimeSceneManager();
    LoadSceneOperation* operation = manager.LoadSceneAsync("", 0, {kLoadSceneFirst, 0}, false);
    if (operation != nullptr && !async)
    {
        try
        {
            // This waits for the whole queue, not just this load, so a throw may come from another
            // operation.
            manager.GetPreloadManager().WaitForAllAsyncOperationsToComplete();
        }
        catch (...)
        {
            // The caller gets the throw, not the operation: its reference goes here.
            operation->Release();
            throw;
        }
    }
    return operation;
}

void ResetRuntimeSceneManager()
{
    RuntimeSceneManager& manager = GetRuntimeSceneManager();
    manager.UnloadAllScenes(true);
    manager.Reset();
}

bool UnloadAllAssets()
{
    RuntimeSceneManager& manager = GetRuntimeSceneManager();
    // Queued loads finish first, so that the scenes they bring are there for the unload below.
    manager.GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    manager.UnloadAllScenes();
    return true;
}

void StopLoadingQueue()
{
    StopPreloadManager();
}

void MarkLoadedScenesUnloading()
{
    GetRuntimeSceneManager().MarkLoadedScenesUnloading();
}

void FinishUnloadingScenes()
{
    GetRuntimeSceneManager().FinishUnloadingScenes();
}

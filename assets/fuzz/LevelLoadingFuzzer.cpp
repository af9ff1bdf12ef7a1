#include <cstddef>
#include <cstdint>

#include "assets/collection/UnloadUnusedAssets.h"
#include "assets/loading/PreloadManager.h"
#include "assets/scenes/LoadSceneOperation.h"
#include "assets/scenes/RuntimeSceneManager.h"
#include "core/log/Console.h"
#include "files/filesystem/FileAccessor.h"
#include "files/filesystem/MemoryFileSystemHandler.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/managers/BatchDelete.h"
#include "objects/managers/ManagerContext.h"
#include "objects/settings/BuildSettings.h"
#include "objects/types/Object.h"
#include "objects/types/ObjectModelStartup.h"

// Loads a fuzzed level file as the first scene through the preload queue,
// collects unused assets over what it holds, then unloads it: the scene
// manager, the collector and the loaded classes meet whatever the file holds.
namespace
{
    constexpr const char* kFolder = "mem:";
    // Small parts, so that a small level is read and registered in several.
    constexpr size_t kObjectsPerPart = 2;
    PreloadManager* g_Queue = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceConsole();
    StartObjectModel();
    // The collection destroys what it finds unused in batches.
    StartBatchDeleteThread();
    MemoryFileSystemHandler::EnsureMounted();
    auto* settings = static_cast<BuildSettings*>(Object::CreateOfType(BuildSettings::GetTypeInfo(), &BuildSettings::GetTypeInfo(), 0,
                                                                      MemLabelId::BaseObject, kCreateObjectDefault));
    settings->scenes.push_back(core::string("Assets/Fuzzed.scene"));
    SetManagerInContext(ManagerContext::kBuildSettings, settings);
    LoadSceneOperation::SetObjectsPerPart(kObjectsPerPart);
    g_Queue = new PreloadManager();
    GetRuntimeSceneManager().SetPreloadManager(g_Queue);
    GetRuntimeSceneManager().SetPlayerDataFolder(kFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RuntimeSceneManager& scenes = GetRuntimeSceneManager();
    const core::string path = scenes.GetLevelPath(0);
    {
        FileAccessor file;
        size_t written = 0;
        if (!file.OpenPath(path.c_str(), kFileOpenWrite) || !file.Write(size, data, &written))
            __builtin_trap();
    }
    LoadSceneOperation* operation = scenes.LoadSceneAsync("", 0, {kLoadSceneSingle, 0}, false);
    if (operation == nullptr)
        __builtin_trap();
    g_Queue->WaitForAllAsyncOperationsToComplete();
    if (!operation->IsDone())
        __builtin_trap();
    operation->Release();
    UnloadUnusedAssets();

    scenes.UnloadAllScenes(true);
    scenes.Reset();
    PersistentManager& manager = GetPersistentManager();
    dynamic_array<int32_t> loaded;
    manager.GetInstanceIDsOfFile(path, loaded);
    // Forget the file before destroying, so nothing is recorded as destroyed in it.
    for (int32_t instanceID : loaded)
        manager.MakeObjectUnpersistent(instanceID, 0);
    for (int32_t instanceID : loaded)
        Object::DestroyByInstanceID(instanceID);
    manager.UnloadSerializedFile(path);
    return 0;
}

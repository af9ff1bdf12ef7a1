#include <cstddef>
#include <cstdint>

#include "assets/resources/BuiltinResourceManager.h"
#include "assets/resources/DefaultResourceRegistration.h"
#include "core/log/Console.h"
#include "files/filesystem/FileAccessor.h"
#include "files/filesystem/MemoryFileSystemHandler.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/types/Object.h"
#include "objects/types/ObjectModelStartup.h"
#include "objects/types/TypeInfo.h"

// Reads a fuzzed builtin resources file: its table of resources names the
// registry's entries, which are then mapped, looked up and unloaded.
namespace
{
    constexpr const char* kFilePath = "mem:/default resources";
    // The names the seeds' tables use, so that lookups reach registered resources.
    constexpr const char* kLookedUpNames[] = {"Internal-Readme.txt", "Default-Notes.txt", "Missing.txt"};
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceConsole();
    StartObjectModel();
    MemoryFileSystemHandler::EnsureMounted();
    GetPersistentManager().SetPathRemap(BuiltinResourceManager::kResourcePath, kFilePath);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        FileAccessor file;
        size_t written = 0;
        if (!file.OpenPath(kFilePath, kFileOpenWrite) || !file.Write(size, data, &written))
            __builtin_trap();
    }
    BuiltinResourceManager registry;
    if (RegisterDefaultResourcesFromFile(registry))
    {
        registry.InitializeResources();
        for (const char* name : kLookedUpNames)
            registry.FindBuiltinResource(Object::GetTypeInfo(), name);
        registry.UnloadAllResources();
    }

    PersistentManager& manager = GetPersistentManager();
    dynamic_array<int32_t> loaded;
    manager.GetInstanceIDsOfFile(BuiltinResourceManager::kResourcePath, loaded);
    // Forget the file before destroying, so nothing is recorded as destroyed in it.
    for (int32_t instanceID : loaded)
        manager.MakeObjectUnpersistent(instanceID, 0);
    for (int32_t instanceID : loaded)
        Object::DestroyByInstanceID(instanceID);
    manager.UnloadSerializedFile(BuiltinResourceManager::kResourcePath);
    return 0;
}

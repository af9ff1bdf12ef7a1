#include <cstddef>
#include <cstdint>

#include "files/filesystem/FileAccessor.h"
#include "files/filesystem/MemoryFileSystemHandler.h"
#include "files/fuzz/FuzzSample.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/types/ObjectModelStartup.h"
#include "objects/types/Object.h"

// Loads every object of a fuzzed serialized file through the persistent
// manager: the engine's classes then read the data with their own transfers.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceConsole();
    StartObjectModel();
    MemoryFileSystemHandler::EnsureMounted();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* const kPath = "mem:/fuzzed-objects";
    {
        FileAccessor file;
        size_t written = 0;
        if (!file.OpenPath(kPath, kFileOpenWrite) || !file.Write(size, data, &written))
            return 0;
    }
    PersistentManager& manager = GetPersistentManager();
    manager.LoadFileCompletely(kPath);
    dynamic_array<int32_t> loaded;
    manager.GetInstanceIDsOfFile(kPath, loaded);
    // Layers index 32-bit masks: whatever the file holds, no game object reads one past 31.
    for (int32_t instanceID : loaded)
    {
        const GameObject* gameObject = dynamic_instanceID_cast<GameObject>(instanceID);
        if (gameObject != nullptr && gameObject->GetLayer() >= 32)
            __builtin_trap();
    }
    // Forget the file before destroying, so nothing is recorded as destroyed in it.
    for (int32_t instanceID : loaded)
        manager.MakeObjectUnpersistent(instanceID, 0);
    for (int32_t instanceID : loaded)
        Object::DestroyByInstanceID(instanceID);
    manager.UnloadSerializedFile(kPath);
    return 0;
}

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>

#include "files/filesystem/FileAccessor.h"
#include "files/filesystem/MemoryFileSystemHandler.h"
#include "files/fuzz/FuzzSample.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/types/ObjectModelStartup.h"
#include "objects/types/Object.h"

// Loads every object of a fuzzed serialized file, replaces the file on disk
// with a second fuzzed one and reloads the held objects from it: on the main
// thread, then on a loading thread (the type-checked read, as objects in use
// are read there). The input is the first file's length (4 bytes, little
// endian), the first file, then the replacement.
namespace
{
const char* const kPath = "mem:/reloaded-objects";

bool WriteFile(const uint8_t* data, size_t size)
{
    FileAccessor file;
    size_t written = 0;
    return file.OpenPath(kPath, kFileOpenWrite) && file.Write(size, data, &written);
}

// Layers index 32-bit masks: whatever the files hold, no game object reads one past 31.
void CheckLayers(const dynamic_array<int32_t>& loaded)
{
    for (int32_t instanceID : loaded)
    {
        const GameObject* gameObject = dynamic_instanceID_cast<GameObject>(instanceID);
        if (gameObject != nullptr && gameObject->GetLayer() >= 32)
            __builtin_trap();
    }
}

void ReloadAll(PersistentManager& manager, const dynamic_array<int32_t>& loaded)
{
    for (int32_t instanceID : loaded)
        if (Object* object = Object::IDToPointer(instanceID))
            manager.ReloadFromDisk(*object);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceConsole();
    StartObjectModel();
    MemoryFileSystemHandler::EnsureMounted();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    uint32_t firstSize = 0;
    std::memcpy(&firstSize, data, 4);
    if (firstSize > size - 4)
        return 0;
    const uint8_t* first = data + 4;
    const uint8_t* replacement = first + firstSize;
    const size_t replacementSize = size - 4 - firstSize;
    if (!WriteFile(first, firstSize))
        return 0;
    PersistentManager& manager = GetPersistentManager();
    manager.LoadFileCompletely(kPath);
    dynamic_array<int32_t> loaded;
    manager.GetInstanceIDsOfFile(kPath, loaded);
    manager.UnloadSerializedFile(kPath);
    if (WriteFile(replacement, replacementSize))
    {
        ReloadAll(manager, loaded);
        CheckLayers(loaded);
        std::thread loading([&] { ReloadAll(manager, loaded); });
        loading.join();
        CheckLayers(loaded);
    }
    // The reloads may have loaded objects the replacement names: they go too.
    dynamic_array<int32_t> all;
    manager.GetInstanceIDsOfFile(kPath, all);
    // Forget the file before destroying, so nothing is recorded as destroyed in it.
    for (int32_t instanceID : all)
        manager.MakeObjectUnpersistent(instanceID, 0);
    for (int32_t instanceID : all)
        Object::DestroyByInstanceID(instanceID);
    manager.UnloadSerializedFile(kPath);
    return 0;
}

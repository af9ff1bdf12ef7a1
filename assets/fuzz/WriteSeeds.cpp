// Writes the seed corpora of this folder's fuzz targets with the engine's own
// writers: a small level of root game objects and an asset, a level whose
// game objects and Transforms refer across its parts, entry information
// records and a builtin resources file with its table.
// Run: assets_fuzz_seeds <source>/assets/fuzz/corpus
#include <cstdio>
#include <string>
#include <vector>

#include "cmake/fuzz/SeedFile.h"
#include "assets/cache/CacheEntryInfo.h"
#include "assets/resources/ResourceManager.h"
#include "core/utilities/FileUtilities.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "objects/transforms/Transform.h"
#include "objects/types/ObjectModelStartup.h"
#include "scripting/calls/TextAsset.h"

namespace
{
bool Save(const std::string& folder, const char* name, const std::vector<uint8_t>& bytes)
{
    return WriteSeedFile(folder, name, bytes.data(), bytes.size());
}

template<typename T>
T& New()
{
    return *static_cast<T*>(Object::CreateOfType(T::GetTypeInfo(), &T::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
}

bool WriteLevel(const std::string& folder)
{
    CreateDirectoryRecursive(folder.c_str());
    const std::string path = folder + "/level";
    PersistentManager writer;
    std::vector<Object*> objects;
    for (const char* name : {"Main Camera", "Light"})
    {
        GameObject& gameObject = New<GameObject>();
        gameObject.SetName(name);
        objects.push_back(&gameObject);
    }
    TextAsset& notes = New<TextAsset>();
    notes.SetName("notes");
    notes.SetScript("level notes");
    objects.push_back(&notes);
    int64_t localID = 1;
    for (Object* object : objects)
        writer.MakeObjectPersistent(*object, path.c_str(), localID++);
    return writer.WriteFile(path.c_str());
}

// The level harness reads two objects a part: the game objects come first, so
// they refer into the part of their Transforms, which refer back and to each other.
bool WriteHierarchyLevel(const std::string& folder)
{
    const std::string path = folder + "/hierarchy";
    PersistentManager writer;
    GameObject& parent = CreateGameObjectWithComponents("parent", {"Transform"});
    GameObject& child = CreateGameObjectWithComponents("child", {"Transform"});
    child.GetTransform()->SetParent(parent.GetTransform());
    Object* objects[] = {&parent, &child, parent.GetTransform(), child.GetTransform()};
    int64_t localID = 1;
    for (Object* object : objects)
        writer.MakeObjectPersistent(*object, path.c_str(), localID++);
    return writer.WriteFile(path.c_str());
}

bool WriteEntries(const std::string& folder)
{
    CacheEntryInfo info;
    info.crc = 0x1234ABCD;
    for (uint8_t i = 0; i < 16; ++i)
        info.versionHash.bytes[i] = i;
    info.lastUsed = 1700000000;
    info.files.push_back({core::string("__data"), 4096});
    std::vector<uint8_t> bytes;
    SerializeCacheEntryInfo(info, bytes);
    if (!Save(folder, "one-file", bytes))
        return false;
    info.files.push_back({core::string("extra.resource"), 12});
    SerializeCacheEntryInfo(info, bytes);
    if (!Save(folder, "two-files", bytes))
        return false;
    info.files.clear();
    SerializeCacheEntryInfo(info, bytes);
    return Save(folder, "no-files", bytes);
}

// Two text assets the table names, and one it leaves out.
bool WriteDefaultResources(const std::string& folder)
{
    CreateDirectoryRecursive(folder.c_str());
    const std::string path = folder + "/two-resources";
    PersistentManager writer;
    ResourceManager& table = New<ResourceManager>();
    int64_t localID = 1;
    for (const char* name : {"Internal-Readme.txt", "Default-Notes.txt", "Unlisted"})
    {
        TextAsset& text = New<TextAsset>();
        text.SetName(name);
        text.SetScript("builtin");
        if (localID < 3)
            table.AddResource(name, text.GetInstanceID());
        writer.MakeObjectPersistent(text, path.c_str(), localID++);
    }
    writer.MakeObjectPersistent(table, path.c_str(), 100);
    return writer.WriteFile(path.c_str());
}
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    StartObjectModel();
    const std::string corpus = argv[1];
    const bool ok = WriteLevel(corpus + "/assets_level_fuzzer") && WriteHierarchyLevel(corpus + "/assets_level_fuzzer") && WriteEntries(corpus + "/assets_cache_entry_fuzzer") &&
                    WriteDefaultResources(corpus + "/assets_default_resources_fuzzer");
    return ok ? 0 : 1;
}

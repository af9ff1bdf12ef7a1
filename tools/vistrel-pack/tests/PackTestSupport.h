#pragma once
// What the packer's tests share. The engine starts once per process and
// packing and playing each start it their own way, so every case that runs
// the engine runs it in a child process of its own and hands back a text report.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/strings/DynamicArray.h"
#include "objects/persistence/PersistentManager.h"
#include "tools/vistrel-pack/DataFolderPacker.h"
#include "tools/vistrel-pack/tests/PackedPlayerProcess.h"

// The sample's shaders and first material in "globalgamemanagers.assets": after
// the preload data, two script classes, three textures and three meshes.
constexpr int64_t kSampleTexturedShaderID = 10;
constexpr int64_t kSampleLitShaderID = 11;
constexpr int64_t kSampleTintedMaterialID = 12;

std::string ReadFile(const std::filesystem::path& path);
// The sample's folder: descriptions of the tests read their images from there.
std::filesystem::path SampleFolder();
std::string SampleText();
// An empty path in this process's test folder, which goes when the process ends.
std::filesystem::path Scratch(const std::string& name);
// Parses `json` as a file of `sourceFolder` and packs it; empty on success, else the error.
std::string PackFrom(const std::string& json, const std::filesystem::path& sourceFolder, const std::filesystem::path& folder);
// The same for a file of the sample's folder.
std::string Pack(const std::string& json, const std::filesystem::path& folder);
std::string PackInChild(const std::string& json, const std::filesystem::path& folder);
// Packs the sample and starts the player on it in a child process
// (StartPackedPlayer), then runs `play` there.
class RuntimeSceneManager;
std::string PlaySample(const std::string& name, const std::function<std::string(RuntimeSceneManager&)>& play, bool metal = false,
                       const char* bootOption = nullptr);
// The same for a description of its own, whose files are read from `sourceFolder`.
std::string PlayDescription(const std::string& name, const std::string& json, const std::filesystem::path& sourceFolder,
                            const std::function<std::string(RuntimeSceneManager&)>& play, bool metal, const char* bootOption);
// The bound target's RGBA8 pixels, top row first as the golden images store
// them; empty when they cannot be read. The device reads rows bottom first,
// as stored upright; a target drawn with the projection flipped holds them
// the other way up.
std::vector<uint32_t> ReadTargetTopRowFirst(int32_t width, int32_t height);
// File name to bytes, for every file of the folder.
std::map<std::string, std::string> FolderContents(const std::filesystem::path& folder);

// The stored bytes of the object `pathID` of a packed serialized file; false when it has none.
bool StoredObjectBytes(const std::filesystem::path& file, int64_t pathID, dynamic_array<uint8_t>& out);

// Loads the packed files the named one depends on, then it; its objects by local id.
template<class T>
T* LoadedObject(const std::filesystem::path& folder, const char* file, int64_t localID)
{
    std::string error;
    if (!StartPackingEngine(error))
        return nullptr;
    PersistentManager& manager = GetPersistentManager();
    for (const char* needed : { "globalgamemanagers", file })
    {
        if (manager.LoadFileCompletely((folder / needed).c_str()) != 0)
            return nullptr;
    }
    return dynamic_instanceID_cast<T>(manager.InstanceIDForPathAndLocalID((folder / file).c_str(), localID));
}

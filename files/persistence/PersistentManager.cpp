/*
 * Gives objects in files process-wide instance IDs and translates between those and a pair of file
 * index and local ID. Paths go through the remap table first, then to an index into m_Files;
 * entries are never removed, so an index stays valid. References stored inside a file are relative
 * to the active file, so SetActiveFile has to come before either translation of them. One mutex
 * guards all of this state, recursive because locked methods call each other.
 */
#include "files/persistence/PersistentManager.h"

#include <algorithm>
#include <cctype>

#include "files/serialization/FileCacherRead.h"
#include "files/serialization/SerializedFile.h"
#include "files/serialization/SerializedFileWriter.h"

// Outlives the loaded file: unloading drops only the last two members, so the IDs handed out stay
// the same when the file is loaded again.
struct PersistentManager::FileEntry
{
    std::string path;
    std::unordered_map<int64_t, int32_t> instanceIDByLocalID;
    // Local IDs in the order they were destroyed; reading the list doesn't clear it.
    std::vector<int64_t> destroyedObjects;
    // Present while the file is loaded.
    std::unique_ptr<FileCacherRead> cacher;
    // Declared after the cacher it was initialized from, so it is destroyed before it.
    std::unique_ptr<SerializedFile> file;
};

namespace
{
// Used for remap keys only, which makes remaps ignore case. Going through unsigned char matters:
// tolower is undefined for negative values.
std::string LowerCase(core::string_ref text)
{
    std::string lower(text.data(), text.size());
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}
}

PersistentManager::PersistentManager() = default;
PersistentManager::~PersistentManager() = default;

// An empty target removes the remap. Files already entered keep the path they were entered under,
// so a remap should be set before its file is first used.
void PersistentManager::SetPathRemap(core::string_ref from, core::string_ref to)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (to.empty())
        m_Remaps.erase(LowerCase(from));
    else
        m_Remaps[LowerCase(from)] = std::string(to.data(), to.size());
}

// One lookup, not a chain: with a to b and b to c, a gives b. A path without a remap comes back
// with its case unchanged.
std::string PersistentManager::RemapPath(core::string_ref path) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const auto found = m_Remaps.find(LowerCase(path));
    return found != m_Remaps.end() ? found->second : std::string(path.data(), path.size());
}

// Needs the mutex held and a path already remapped. Without create, an unknown path gives -1 and
// adds nothing.
int32_t PersistentManager::FileIndexForPathLocked(const std::string& path, bool create)
{
    const auto found = m_FileIndexByPath.find(path);
    if (found != m_FileIndexByPath.end())
        return found->second;
    if (!create)
        return -1;
    auto entry = std::make_unique<FileEntry>();
    entry->path = path;
    m_Files.push_back(std::move(entry));
    const int32_t index = static_cast<int32_t>(m_Files.size() - 1);
    m_FileIndexByPath.emplace(path, index);
    return index;
}

int32_t PersistentManager::FileIndexForPath(core::string_ref path, bool create)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return FileIndexForPathLocked(RemapPath(path), create);
}

std::string PersistentManager::PathForFileIndex(int32_t fileIndex) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return fileIndex >= 0 && static_cast<size_t>(fileIndex) < m_Files.size() ? m_Files[static_cast<size_t>(fileIndex)]->path : std::string();
}

bool PersistentManager::LoadSerializedFile(core::string_ref path)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    // The entry is made even if opening fails below, so the path keeps its index.
    FileEntry& entry = *m_Files[static_cast<size_t>(FileIndexForPathLocked(RemapPath(path), true))];
    if (entry.file != nullptr)
        return true;
    // Both are built aside and stored only after success; a failed load leaves the entry unloaded
    // and can be tried again.
    auto cacher = std::make_unique<FileCacherRead>(entry.path.c_str());
    auto file = std::make_unique<SerializedFile>();
    if (!cacher->IsOpen() || !file->InitializeRead(*cacher))
        return false;
    entry.cacher = std::move(cacher);
    entry.file = std::move(file);
    return true;
}

bool PersistentManager::IsFileLoaded(core::string_ref path) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const auto found = m_FileIndexByPath.find(RemapPath(path));
    return found != m_FileIndexByPath.end() && m_Files[static_cast<size_t>(found->second)]->file != nullptr;
}

void PersistentManager::UnloadSerializedFile(core::string_ref path)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const auto found = m_FileIndexByPath.find(RemapPath(path));
    if (found == m_FileIndexByPath.end())
        return;
    FileEntry& entry = *m_Files[static_cast<size_t>(found->second)];
    // The file goes first, as it was initialized from the cacher.
    entry.file.reset();
    entry.cacher.reset();
}

// Null for an index out of range or a file not loaded. The manager keeps ownership, so the pointer
// is good only until that file is unloaded.
const SerializedFile* PersistentManager::GetSerializedFile(int32_t fileIndex) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (fileIndex < 0 || static_cast<size_t>(fileIndex) >= m_Files.size())
        return nullptr;
    return m_Files[static_cast<size_t>(fileIndex)]->file.get();
}

// Finds the ID of a pair or assigns the next one; the mutex must be held. A zero local ID means no
// object and gives 0.
int32_t PersistentManager::InstanceIDForLocked(int32_t fileIndex, int64_t localID)
{
    if (localID == 0 || fileIndex < 0)
        return 0;
    FileEntry& entry = *m_Files[static_cast<size_t>(fileIndex)];
    const auto found = entry.instanceIDByLocalID.find(localID);
    if (found != entry.instanceIDByLocalID.end())
        return found->second;
    const int32_t instanceID = m_NextInstanceID;
    // Steps of two keep all IDs given here at the same parity: with the counter at 10, two new
    // objects get 10 and 12.
    m_NextInstanceID += 2;
    entry.instanceIDByLocalID.emplace(localID, instanceID);
    // The reverse of the map above; both change together, here and in MakeObjectUnpersistent.
    m_ObjectByInstanceID[instanceID] = SerializedObjectIdentifier{fileIndex, localID};
    return instanceID;
}

int32_t PersistentManager::InstanceIDForPathAndLocalID(core::string_ref path, int64_t localID)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    // Checked before the path is looked up, so a null reference doesn't create a file entry.
    if (localID == 0)
        return 0;
    return InstanceIDForLocked(FileIndexForPathLocked(RemapPath(path), true), localID);
}

bool PersistentManager::InstanceIDToSerializedObjectIdentifier(int32_t instanceID, SerializedObjectIdentifier& out) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const auto found = m_ObjectByInstanceID.find(instanceID);
    if (found == m_ObjectByInstanceID.end())
        return false;
    out = found->second;
    return true;
}

bool PersistentManager::InstanceIDExistsInFile(int32_t instanceID) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    SerializedObjectIdentifier identifier;
    if (!InstanceIDToSerializedObjectIdentifier(instanceID, identifier))
        return false;
    // An ID can be known while its file is unloaded or lacks the object; both count as not
    // existing.
    const SerializedFile* file = m_Files[static_cast<size_t>(identifier.serializedFileIndex)]->file.get();
    return file != nullptr && file->FindObject(identifier.localIdentifierInFile) != nullptr;
}

void PersistentManager::GetInstanceIDsOfFile(core::string_ref path, dynamic_array<int32_t>& out) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const auto found = m_FileIndexByPath.find(RemapPath(path));
    if (found == m_FileIndexByPath.end())
        return;
    for (const auto& pair : m_Files[static_cast<size_t>(found->second)]->instanceIDByLocalID)
        out.push_back(pair.second);
    // The map has no useful order. The sort covers the whole array, including what the caller had
    // in it.
    std::sort(out.begin(), out.end());
}

// Forgets the link between an instance ID and its file; if the same local ID is asked for later,
// it gets a new instance ID. Only mode 1 also records the object as destroyed.
void PersistentManager::MakeObjectUnpersistent(int32_t instanceID, int mode)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const auto found = m_ObjectByInstanceID.find(instanceID);
    if (found == m_ObjectByInstanceID.end())
        return;
    FileEntry& entry = *m_Files[static_cast<size_t>(found->second.serializedFileIndex)];
    if (mode == 1)
        entry.destroyedObjects.push_back(found->second.localIdentifierInFile);
    // Has to precede the erase below, which invalidates the iterator the local ID is read through.
    entry.instanceIDByLocalID.erase(found->second.localIdentifierInFile);
    m_ObjectByInstanceID.erase(found);
}

void PersistentManager::GetDestroyedObjects(core::string_ref path, dynamic_array<int64_t>& out) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const auto found = m_FileIndexByPath.find(RemapPath(path));
    if (found == m_FileIndexByPath.end())
        return;
    for (int64_t localID : m_Files[static_cast<size_t>(found->second)]->destroyedObjects)
        out.push_back(localID);
}

// A negative index means no active file. With a writer, unknown files are added to its externals;
// without one, the loaded file's externals are searched. The writer is only borrowed, so it must
// outlive its time as the active one.
void PersistentManager::SetActiveFile(int32_t fileIndex, SerializedFileWriter* writer)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_ActiveFile = fileIndex;
    m_ActiveWriter = writer;
}

void PersistentManager::InstanceIDToFileAndPathID(int32_t instanceID, LocalSerializedObjectIdentifier& out)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    // Reset first, so each early return leaves a default identifier rather than half of a
    // reference.
    out = LocalSerializedObjectIdentifier();
    const auto found = m_ObjectByInstanceID.find(instanceID);
    if (found == m_ObjectByInstanceID.end() || m_ActiveFile < 0)
        return;
    const SerializedObjectIdentifier& identifier = found->second;
    // Index 0 is the active file itself; externals count from 1.
    if (identifier.serializedFileIndex == m_ActiveFile)
        out.localSerializedFileIndex = 0;
    else if (m_ActiveWriter != nullptr)
        out.localSerializedFileIndex = m_ActiveWriter->AddExternal(m_Files[static_cast<size_t>(identifier.serializedFileIndex)]->path.c_str());
    else
    {
        // Reading: find the file among the active file's externals.
        const SerializedFile* file = m_Files[static_cast<size_t>(m_ActiveFile)]->file.get();
        // Entry paths were remapped when created, so external names are remapped too before
        // comparing.
        const std::string& target = m_Files[static_cast<size_t>(identifier.serializedFileIndex)]->path;
        size_t external = 1;
        while (file != nullptr && external <= file->ExternalCount() && RemapPath(file->External(external).c_str()) != target)
            ++external;
        // Running past the last external means the active file can't name the target.
        if (file == nullptr || external > file->ExternalCount())
            return;
        out.localSerializedFileIndex = static_cast<int32_t>(external);
    }
    out.localIdentifierInFile = identifier.localIdentifierInFile;
}

void PersistentManager::FileAndPathIDToInstanceID(const LocalSerializedObjectIdentifier& identifier, int32_t& instanceID)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    instanceID = 0;
    if (identifier.localIdentifierInFile == 0 || m_ActiveFile < 0)
        return;
    int32_t fileIndex = m_ActiveFile;
    if (identifier.localSerializedFileIndex != 0)
    {
        const SerializedFile* file = m_Files[static_cast<size_t>(m_ActiveFile)]->file.get();
        // With 3 externals, 1 to 3 are accepted; anything else leaves the ID at 0.
        if (file == nullptr || identifier.localSerializedFileIndex < 0 || static_cast<size_t>(identifier.localSerializedFileIndex) > file->ExternalCount())
            return;
        // Creates an entry but loads nothing, so a reference gets its ID before its target file is
        // opened.
        fileIndex = FileIndexForPathLocked(RemapPath(file->External(static_cast<size_t>(identifier.localSerializedFileIndex)).c_str()), true);
    }
    instanceID = InstanceIDForLocked(fileIndex, identifier.localIdentifierInFile);
}

// Built on the first call, which the language makes thread-safe for a local static.
PersistentManager& GetPersistentManager()
{
    static PersistentManager manager;
    return manager;
}

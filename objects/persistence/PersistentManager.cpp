#include "objects/persistence/PersistentManager.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <sys/stat.h>
#include <unordered_set>

#include "core/log/Log.h"
#include "core/threads/Thread.h"
#include "core/utilities/FirstThrow.h"
#include "core/utilities/OpenHashTable.h"
#include "files/archives/ArchiveFileSystem.h"
#include "files/filesystem/FileAccessor.h"
#include "files/filesystem/FileSystem.h"
#include "objects/gameobjects/Component.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/LiveObjects.h"
#include "objects/persistence/GenerateTypeTree.h"
#include "objects/persistence/LoadedObjectAwakeQueue.h"
#include "files/serialization/CacheWriterBase.h"
#include "files/serialization/FileCacherRead.h"
#include "files/serialization/SerializedFile.h"
#include "files/serialization/SerializedFileWriter.h"
#include "files/serialization/Transfer.h"
#include "objects/types/Object.h"
#include "objects/types/TypeRegistry.h"

struct PersistentManager::FileEntry
{
    std::string path;
    InstanceIDByLocalID instanceIDByLocalID;
    // In the order of their first destruction, each once however often it was read again.
    std::vector<int64_t> destroyedObjects;
    std::unordered_set<int64_t> destroyedSet;
    // Present while the file is loaded.
    std::unique_ptr<CacheReaderBase> cacher;
    std::unique_ptr<SerializedFile> file;
    // Per stored type: -1 not compared yet, 0 differs from the class's layout, 1 the same.
    std::vector<int8_t> typeMatches;
    // Said once: every reference into such a path tries it again.
    bool reportedNoFile = false;
    // The externals of the open file refused so far, each said once.
    std::unordered_set<size_t> refusedExternals;
};

// The outermost load on the main thread owns the awake queue and, when it
// ends, has what the whole load read repair its stored values and awake. A
// step given runs as the scope ends, before the waking; out of the outermost
// load already, so that what it loads itself wakes at once. A step or an
// awake that throws reaches the load's caller once the rest woke, unless a
// throw that ended the load is on its way there already: the first one wins.
class PersistentManager::LoadScope
{
public:
    explicit LoadScope(PersistentManager& manager, BeforeAwakeStep beforeAwake = nullptr, void* userData = nullptr)
        : m_Manager(manager), m_BeforeAwake(beforeAwake), m_UserData(userData), m_UncaughtAtStart(std::uncaught_exceptions())
    {
        if (m_Manager.m_LoadDepth++ == 0)
            m_Manager.m_AwakeQueue = std::make_unique<LoadedObjectAwakeQueue>(MemLabelId::TempAlloc, LoadedObjectAwakeQueue::ScriptOrder::kExecutionOrder);
    }
    ~LoadScope() noexcept(false)
    {
        FirstThrow thrown;
        if (--m_Manager.m_LoadDepth != 0)
        {
            thrown.Run([this] { RunBeforeAwake(); });
        }
        else
        {
            // A step that throws still leaves what was read to wake.
            std::unique_ptr<LoadedObjectAwakeQueue> queue = std::move(m_Manager.m_AwakeQueue);
            thrown.Run([this] { RunBeforeAwake(); });
            thrown.Run([&queue] { queue->AwakeAll(kDidLoadFromDisk, true); });
        }
        if (std::uncaught_exceptions() == m_UncaughtAtStart)
            thrown.Rethrow();
    }
    LoadScope(const LoadScope&) = delete;
    LoadScope& operator=(const LoadScope&) = delete;

private:
    void RunBeforeAwake()
    {
        if (m_BeforeAwake != nullptr)
            m_BeforeAwake(m_UserData, Object::GetUnregisteredCount());
    }

    PersistentManager& m_Manager;
    BeforeAwakeStep m_BeforeAwake;
    void* m_UserData;
    int m_UncaughtAtStart;
};

// Makes a file the active one and restores the previous one (reads nest when
// references load their targets).
class PersistentManager::ActiveFileScope
{
public:
    ActiveFileScope(PersistentManager& manager, int32_t file, SerializedFileWriter* writer)
        : m_Manager(manager), m_PreviousFile(manager.m_ActiveFile), m_PreviousWriter(manager.m_ActiveWriter)
    {
        m_Manager.SetActiveFile(file, writer);
    }
    ~ActiveFileScope() { m_Manager.SetActiveFile(m_PreviousFile, m_PreviousWriter); }
    ActiveFileScope(const ActiveFileScope&) = delete;
    ActiveFileScope& operator=(const ActiveFileScope&) = delete;

private:
    PersistentManager& m_Manager;
    int32_t m_PreviousFile;
    SerializedFileWriter* m_PreviousWriter;
};

namespace
{
constexpr uint32_t kSerializedFileTransferFlags = kReadWriteFromSerializedFile;


constexpr size_t kMaxSpareNodes = size_t{1} << 16;

// The manager whose batch this thread reads, while it reads it.
thread_local const PersistentManager* t_BatchReader = nullptr;

template<typename Map>
void InsertOrAssignReusingNode(Map& map, std::vector<typename Map::node_type>& spares, const typename Map::key_type& key,
                               const typename Map::mapped_type& value)
{
    if (spares.empty())
    {
        map.insert_or_assign(key, value);
        return;
    }
    typename Map::node_type node = std::move(spares.back());
    spares.pop_back();
    node.key() = key;
    node.mapped() = value;
    auto result = map.insert(std::move(node));
    if (!result.inserted)
    {
        result.position->second = value;
        spares.push_back(std::move(result.node));
    }
}

void RegisterAll(const std::vector<Object*>& objects)
{
    if (objects.empty())
        return;
    // One write lock for the whole batch: a level registers thousands of objects.
    ObjectLockWriteScope objectLock;
    for (Object* object : objects)
        Object::RegisterInstanceIDNoLock(*object);
}

// What a load woke may have destroyed the object it was asked for.
Object* StillLiveAfterWaking(int32_t instanceID, Object* object)
{
    return object != nullptr && FindLiveObject(instanceID) == object ? object : nullptr;
}

// `where` is a key or an iterator.
template<typename Map, typename Where>
void EraseKeepingNode(Map& map, std::vector<typename Map::node_type>& spares, Where where)
{
    typename Map::node_type node = map.extract(where);
    if (!node.empty() && spares.size() < kMaxSpareNodes)
        spares.push_back(std::move(node));
}

// Sorts ids ascending and keeps each object beside its id; a level's ids
// usually arrive in order already.
void SortByInstanceID(dynamic_array<int32_t>& ids, dynamic_array<Object*>& objects)
{
    if (std::is_sorted(ids.begin(), ids.end()))
        return;
    std::vector<std::pair<int32_t, Object*>> pairs(ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
        pairs[i] = {ids[i], objects[i]};
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < ids.size(); ++i)
    {
        ids[i] = pairs[i].first;
        objects[i] = pairs[i].second;
    }
}

std::string LowerCase(core::string_ref text)
{
    std::string lower(text.data(), text.size());
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// The folder of a path with its last '/', or empty.
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Cut at the NUL, as the file system takes it, such a path names another file.
bool HoldsNul(const std::string& path)
{
    return path.find('\0') != std::string::npos;
}

// Why a path whose open was refused cannot be read, or null when nothing is
// there. A local regular file refused for want of resources (descriptors,
// memory) is still a regular file: it is reported without a reason.
const char* OpenRefusalOf(const char* path)
{
    FileAccessor probe;
    if (probe.OpenPath(path, kFileOpenRead))
        return nullptr;
    const int32_t error = probe.LastError();
    if (error == kFileSystemErrorIsDirectory)
        return ": it is not a regular file";
    // Refused, it may well be there: nothing says it is missing.
    if (error == kFileSystemErrorAccessDenied)
        return ": access is denied";
    FileSystemEntry entry(path);
    if (error != kFileSystemErrorFailed || !entry.Exists())
        return nullptr;
    struct stat status{};
    const bool regular = GetFileSystem().OpensFromLocalStorage(path) && ::stat(entry.Path(), &status) == 0 && S_ISREG(status.st_mode);
    return regular ? "" : ": it is not a regular file";
}

bool FromArchive(const std::string& path)
{
    return path.compare(0, std::strlen(ArchiveFileSystem::kPrefix), ArchiveFileSystem::kPrefix) == 0;
}

// A file beside the one that refers to it is listed by its bare name, so that
// a folder of files that refer to each other can move as a whole. A name with
// ':' would read back as a path of its own: it is listed in full.
std::string ExternalPathFor(const std::string& referring, const std::string& target)
{
    const std::string folder = FolderOf(referring);
    const bool beside = !folder.empty() && target.size() > folder.size() && target.compare(0, folder.size(), folder) == 0 &&
                        target.find_first_of("/:", folder.size()) == std::string::npos;
    return beside ? target.substr(folder.size()) : target;
}
}

// A remap of the listed path wins; else a bare name is the file beside the referring one.
std::string PersistentManager::ExternalPathLocked(const FileEntry& referring, size_t external) const
{
    const core::string& stored = referring.file->External(external);
    const std::string listed(stored.c_str(), stored.size());
    const bool bareName = listed.find('/') == std::string::npos && listed.find(':') == std::string::npos;
    if (!bareName || m_Remaps.count(LowerCase(listed.c_str())) != 0)
        return RemapPath(listed.c_str());
    return RemapPath((FolderOf(referring.path) + listed).c_str());
}

// A bundle is downloaded: its files may name their neighbours, mounted storage
// and what a remap names, but a local path of their own choosing could be any
// file of the device.
bool PersistentManager::RefusedExternalLocked(FileEntry& referring, size_t external)
{
    if (!FromArchive(referring.path))
        return false;
    const core::string& stored = referring.file->External(external);
    const std::string listed(stored.c_str(), stored.size());
    const bool bareName = listed.find('/') == std::string::npos && listed.find(':') == std::string::npos;
    if (bareName || m_Remaps.count(LowerCase(listed.c_str())) != 0 || !GetFileSystem().OpensFromLocalStorage(core::string_ref(listed.data(), listed.size())))
        return false;
    if (referring.refusedExternals.insert(external).second)
        LogFormat(kLogError, "Cannot follow the reference of '%s' to '%s': a file from an archive may not name a local path", referring.path.c_str(),
                  listed.c_str());
    return true;
}

PersistentManager::PersistentManager() = default;
PersistentManager::~PersistentManager() = default;

void PersistentManager::SetPathRemap(core::string_ref from, core::string_ref to)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (to.empty())
        m_Remaps.erase(LowerCase(from));
    else
        m_Remaps[LowerCase(from)] = std::string(to.data(), to.size());
}

std::string PersistentManager::RemapPath(core::string_ref path) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const auto found = m_Remaps.find(LowerCase(path));
    return found != m_Remaps.end() ? found->second : std::string(path.data(), path.size());
}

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

PersistentManager::FileEntry* PersistentManager::FindFileLocked(core::string_ref path) const
{
    const auto found = m_FileIndexByPath.find(RemapPath(path));
    return found != m_FileIndexByPath.end() ? m_Files[static_cast<size_t>(found->second)].get() : nullptr;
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

namespace
{
    std::unique_ptr<CacheReaderBase> ReadThroughFileSystem(const char* path)
    {
        auto reader = std::make_unique<FileCacherRead>(path);
        if (!reader->IsOpen())
            return nullptr;
        return reader;
    }
}

bool PersistentManager::LoadSerializedFile(core::string_ref path)
{
    // Through a factory, so that a file that cannot be opened is said so; the
    // quiet opens are the lookups that merely ask whether an object is stored.
    static const CacheReaderFactory throughFileSystem = &ReadThroughFileSystem;
    return LoadSerializedFile(path, throughFileSystem);
}

bool PersistentManager::LoadSerializedFile(core::string_ref path, const CacheReaderFactory& makeReader)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return OpenFileLocked(*m_Files[static_cast<size_t>(FileIndexForPathLocked(RemapPath(path), true))], &makeReader);
}

bool PersistentManager::OpenFileLocked(FileEntry& entry, const CacheReaderFactory* makeReader)
{
    if (entry.file != nullptr)
        return true;
    if (HoldsNul(entry.path))
    {
        if (makeReader != nullptr)
            LogFormat(kLogError, "Cannot open serialized file '%s': its path holds a NUL byte", entry.path.c_str());
        return false;
    }
    std::unique_ptr<CacheReaderBase> cacher;
    if (makeReader != nullptr && *makeReader)
    {
        cacher = (*makeReader)(entry.path.c_str());
        if (cacher == nullptr)
        {
            LogFormat(kLogError, "Cannot open serialized file '%s'", entry.path.c_str());
            return false;
        }
    }
    else if (cacher = ReadThroughFileSystem(entry.path.c_str()); cacher == nullptr)
    {
        // A missing file is a lookup's answer; a path naming no file, or one
        // that cannot be opened, is a broken reference.
        if (!entry.reportedNoFile)
        {
            if (const char* refusal = OpenRefusalOf(entry.path.c_str()))
            {
                entry.reportedNoFile = true;
                LogFormat(kLogError, "Cannot open serialized file '%s'%s", entry.path.c_str(), refusal);
            }
        }
        return false;
    }
    auto file = std::make_unique<SerializedFile>();
    if (!file->InitializeRead(*cacher))
        return false;
    entry.typeMatches.assign(file->TypeCount(), -1);
    entry.cacher = std::move(cacher);
    entry.file = std::move(file);
    return true;
}

void PersistentManager::CloseFile(FileEntry& entry)
{
    entry.file.reset();
    entry.cacher.reset();
    // They name the closed file's list: a file opened there next lists its own.
    entry.refusedExternals.clear();
}

bool PersistentManager::IsFileLoaded(core::string_ref path) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const FileEntry* entry = FindFileLocked(path);
    return entry != nullptr && entry->file != nullptr;
}

void PersistentManager::UnloadSerializedFile(core::string_ref path)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (FileEntry* entry = FindFileLocked(path))
        CloseFile(*entry);
}

const SerializedFile* PersistentManager::GetSerializedFile(int32_t fileIndex) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (fileIndex < 0 || static_cast<size_t>(fileIndex) >= m_Files.size())
        return nullptr;
    return m_Files[static_cast<size_t>(fileIndex)]->file.get();
}

int32_t PersistentManager::InstanceIDForLocked(int32_t fileIndex, int64_t localID)
{
    bool made = false;
    return InstanceIDForLocked(fileIndex, localID, made);
}

int32_t PersistentManager::InstanceIDForLocked(int32_t fileIndex, int64_t localID, bool& made)
{
    made = false;
    if (localID == 0 || fileIndex < 0)
        return 0;
    FileEntry& entry = *m_Files[static_cast<size_t>(fileIndex)];
    const auto found = entry.instanceIDByLocalID.find(localID);
    if (found != entry.instanceIDByLocalID.end())
        return found->second;
    // Past the last positive id the count would wrap to ids of objects made in memory.
    if (m_NextInstanceID > INT32_MAX)
    {
        LogFormat(kLogError, "No instance id is left for object %lld of '%s'", static_cast<long long>(localID), entry.path.c_str());
        return 0;
    }
    made = true;
    const int32_t instanceID = static_cast<int32_t>(m_NextInstanceID);
    m_NextInstanceID += 2;
    AddMappingLocked(entry, fileIndex, localID, instanceID);
    return instanceID;
}

void PersistentManager::AddMappingLocked(FileEntry& entry, int32_t fileIndex, int64_t localID, int32_t instanceID)
{
    InsertOrAssignReusingNode(entry.instanceIDByLocalID, m_SpareLocalIDNodes, localID, instanceID);
    InsertOrAssignReusingNode(m_ObjectByInstanceID, m_SpareObjectNodes, instanceID, SerializedObjectIdentifier{fileIndex, localID});
}

int32_t PersistentManager::InstanceIDForPathAndLocalID(core::string_ref path, int64_t localID)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (localID == 0)
        return 0;
    return InstanceIDForLocked(FileIndexForPathLocked(RemapPath(path), true), localID);
}

void PersistentManager::SetNextInstanceIDForTests(int64_t next)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_NextInstanceID = next;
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

std::string PersistentManager::GetPathOfInstanceID(int32_t instanceID) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const auto found = m_ObjectByInstanceID.find(instanceID);
    return found != m_ObjectByInstanceID.end() ? m_Files[static_cast<size_t>(found->second.serializedFileIndex)]->path : std::string();
}

const TypeInfo* PersistentManager::StoredTypeLocked(const FileEntry& entry, int64_t localID) const
{
    const SerializedFile* file = entry.file.get();
    const SerializedObjectInfo* info = file != nullptr ? file->FindObject(localID) : nullptr;
    return info != nullptr ? FindTypeByPersistentTypeID(file->TypeOf(*info).classID) : nullptr;
}

const TypeInfo* PersistentManager::GetTypeOfLocalID(core::string_ref path, int64_t localID) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const FileEntry* entry = FindFileLocked(path);
    return entry != nullptr ? StoredTypeLocked(*entry, localID) : nullptr;
}

void PersistentManager::GetTypesOfInstanceIDs(const int32_t* instanceIDs, size_t count, dynamic_array<const TypeInfo*>& out) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    out.resize_uninitialized(count);
    for (size_t i = 0; i < count; ++i)
    {
        const auto found = m_ObjectByInstanceID.find(instanceIDs[i]);
        out[i] = found != m_ObjectByInstanceID.end() ? StoredTypeLocked(*m_Files[static_cast<size_t>(found->second.serializedFileIndex)], found->second.localIdentifierInFile) : nullptr;
    }
}

bool PersistentManager::InstanceIDExistsInFile(int32_t instanceID) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    SerializedObjectIdentifier identifier;
    if (!InstanceIDToSerializedObjectIdentifier(instanceID, identifier))
        return false;
    const SerializedFile* file = m_Files[static_cast<size_t>(identifier.serializedFileIndex)]->file.get();
    return file != nullptr && file->FindObject(identifier.localIdentifierInFile) != nullptr;
}

void PersistentManager::GetInstanceIDsOfFile(core::string_ref path, dynamic_array<int32_t>& out) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const FileEntry* entry = FindFileLocked(path);
    if (entry == nullptr)
        return;
    for (const auto& pair : entry->instanceIDByLocalID)
        out.push_back(pair.second);
    std::sort(out.begin(), out.end());
}

void PersistentManager::DropMappingLocked(int32_t instanceID)
{
    const auto found = m_ObjectByInstanceID.find(instanceID);
    if (found == m_ObjectByInstanceID.end())
        return;
    EraseKeepingNode(m_Files[static_cast<size_t>(found->second.serializedFileIndex)]->instanceIDByLocalID, m_SpareLocalIDNodes,
                     found->second.localIdentifierInFile);
    EraseKeepingNode(m_ObjectByInstanceID, m_SpareObjectNodes, found);
}

void PersistentManager::DropInstanceIDMapping(int32_t instanceID)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    DropMappingLocked(instanceID);
}

void PersistentManager::DropFileInstanceIDMappings(core::string_ref path)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    FileEntry* entry = FindFileLocked(path);
    if (entry == nullptr)
        return;
    for (const auto& pair : entry->instanceIDByLocalID)
        EraseKeepingNode(m_ObjectByInstanceID, m_SpareObjectNodes, pair.second);
    while (!entry->instanceIDByLocalID.empty())
        EraseKeepingNode(entry->instanceIDByLocalID, m_SpareLocalIDNodes, entry->instanceIDByLocalID.begin());
}

void PersistentManager::MakeObjectUnpersistent(int32_t instanceID, int mode)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    // One the loading thread read is in memory too: it must not keep the bit past its integration.
    Object* object = FindLiveObject(instanceID);
    Object* threaded = nullptr;
    Object* taken = nullptr;
    if (object == nullptr)
        object = threaded = ThreadedObjectLocked(instanceID);
    if (object == nullptr)
        object = taken = TakenObjectLocked(instanceID);
    if (object != nullptr && !object->IsPersistent())
        return;
    const auto found = m_ObjectByInstanceID.find(instanceID);
    if (found != m_ObjectByInstanceID.end() && mode == 1)
    {
        FileEntry& file = *m_Files[static_cast<size_t>(found->second.serializedFileIndex)];
        if (file.destroyedSet.insert(found->second.localIdentifierInFile).second)
            file.destroyedObjects.push_back(found->second.localIdentifierInFile);
    }
    // Mode 1 comes from its destruction: one destroyed before its integration
    // (with a game object handed over alone) must not be handed over or freed again.
    if (threaded != nullptr && mode == 1)
        TakeThreadedObject(*threaded);
    if (taken != nullptr && mode == 1)
        ForgetTakenObjectLocked(*taken);
    DropMappingLocked(instanceID);
    if (object != nullptr)
        Object::SetIsPersistent(*object, false);
}

void PersistentManager::MakeObjectPersistent(Object& object, core::string_ref path, int64_t localID)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const int32_t instanceID = object.GetInstanceID();
    const int32_t fileIndex = FileIndexForPathLocked(RemapPath(path), true);
    FileEntry& entry = *m_Files[static_cast<size_t>(fileIndex)];
    // Whatever held either end of the new mapping loses it.
    const auto previous = m_ObjectByInstanceID.find(instanceID);
    if (previous != m_ObjectByInstanceID.end())
        m_Files[static_cast<size_t>(previous->second.serializedFileIndex)]->instanceIDByLocalID.erase(previous->second.localIdentifierInFile);
    const auto taken = entry.instanceIDByLocalID.find(localID);
    if (taken != entry.instanceIDByLocalID.end())
        m_ObjectByInstanceID.erase(taken->second);
    entry.instanceIDByLocalID[localID] = instanceID;
    m_ObjectByInstanceID[instanceID] = SerializedObjectIdentifier{fileIndex, localID};
    Object::SetIsPersistent(object, true);
}

// Only objects in memory are written: one the open file holds that is not
// (never read, or read on the loading thread and not integrated) would leave
// the file. One recorded as destroyed is meant to.
int64_t PersistentManager::UnloadedObjectLocked(const FileEntry& entry) const
{
    if (entry.file == nullptr)
        return 0;
    for (size_t i = 0; i < entry.file->ObjectCount(); ++i)
    {
        const int64_t localID = entry.file->Object(i).pathID;
        if (entry.destroyedSet.count(localID) != 0)
            continue;
        const auto mapping = entry.instanceIDByLocalID.find(localID);
        if (mapping == entry.instanceIDByLocalID.end() || FindLiveObject(mapping->second) == nullptr)
            return localID;
    }
    return 0;
}

bool PersistentManager::WriteFile(core::string_ref path, const WrittenDataEditor& edit)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const int32_t fileIndex = FileIndexForPathLocked(RemapPath(path), false);
    if (fileIndex < 0)
    {
        LogFormat(kLogError, "No objects are stored in '%.*s'", static_cast<int>(path.size()), path.data());
        return false;
    }
    FileEntry& entry = *m_Files[static_cast<size_t>(fileIndex)];
    if (HoldsNul(entry.path))
    {
        LogFormat(kLogError, "Cannot write '%s': its path holds a NUL byte", entry.path.c_str());
        return false;
    }
    // A closed file still holds on disk what was never read: opened only to be checked.
    const bool wasOpen = entry.file != nullptr;
    if (!wasOpen && !OpenFileLocked(entry) && OpenRefusalOf(entry.path.c_str()) != nullptr)
    {
        // There but unreadable: what of it is not in memory cannot be known.
        LogFormat(kLogError, "Cannot write '%s': it cannot be read, and what of it is not loaded would be lost", entry.path.c_str());
        return false;
    }
    const int64_t unloaded = UnloadedObjectLocked(entry);
    if (!wasOpen)
        CloseFile(entry);
    if (unloaded != 0)
    {
        LogFormat(kLogError, "Cannot write '%s': its object %lld is not loaded and would be lost", entry.path.c_str(),
                  static_cast<long long>(unloaded));
        return false;
    }
    std::vector<std::pair<int64_t, int32_t>> objects(entry.instanceIDByLocalID.begin(), entry.instanceIDByLocalID.end());
    std::sort(objects.begin(), objects.end());

    SerializedFileWriter writer;
    ActiveFileScope active(*this, fileIndex, &writer);
    for (const auto& [localID, instanceID] : objects)
    {
        Object* object = FindLiveObject(instanceID);
        if (object == nullptr)
            continue;
        const int32_t classID = object->GetRuntimeType().persistentTypeID;
        TypeTree tree;
        GenerateTypeTree(*object, tree, kSerializedFileTransferFlags);
        const uint32_t typeIndex = writer.AddType(classID, tree);

        dynamic_array<uint8_t> data(MemLabelId::TempAlloc);
        MemoryCacheWriter sink(data);
        StreamedBinaryWrite write(kSerializedFileTransferFlags);
        write.SetPPtrFileResolver(this);
        write.BeginWriting(sink);
        m_ExternalUnlisted = false;
        object->TransferStreamedWrite(write);
        const bool ended = write.EndWriting();
        if (m_ExternalUnlisted)
        {
            LogFormat(kLogError, "Cannot write object %lld of '%s': it refers to a file whose path cannot be listed",
                      static_cast<long long>(localID), entry.path.c_str());
            return false;
        }
        if (!ended || (edit && !edit(*object, data)) || !writer.AddObject(localID, typeIndex, data.data(), data.size()))
        {
            LogFormat(kLogError, "Cannot write object %lld of '%s'", static_cast<long long>(localID), entry.path.c_str());
            return false;
        }
    }
    if (!writer.WriteToFile(entry.path.c_str()))
        return false;
    // A file open for reading would go on reading its old header and data.
    if (entry.file != nullptr)
    {
        CloseFile(entry);
        OpenFileLocked(entry);
    }
    return true;
}

Object* PersistentManager::LoadObject(int32_t instanceID, int32_t fileIndex)
{
    if (instanceID <= 0)
        return nullptr;
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    // An object in memory answers only for the file that holds its id.
    const auto found = m_ObjectByInstanceID.find(instanceID);
    if (fileIndex != -1 && (found == m_ObjectByInstanceID.end() || found->second.serializedFileIndex != fileIndex))
        return nullptr;
    if (Object* object = FindLiveObject(instanceID))
        return object;
    // Early objects of a dropped load's level name what it took: that one is
    // given, as it would have been before the drop, not one read anew. One of
    // another file wakes and stays: what it holds of its file comes back with
    // it, or a game object would lose its components when the rest goes.
    if (found != m_ObjectByInstanceID.end() && !m_TakenObjects.empty())
        ReturnTakenObjectsLocked(found->second.serializedFileIndex, IsFileReadInBatchesLocked(instanceID) ? instanceID : 0);
    if (Object* threaded = ThreadedObjectLocked(instanceID))
    {
        if (!IsMainThread())
            return threaded;
        // A level's object must leave its file before it wakes: it waits for its integration.
        return IsFileReadInBatchesLocked(instanceID) ? RegisterEarlyLocked(*threaded) : IntegrateThreadedObject(*threaded);
    }
    if (found == m_ObjectByInstanceID.end())
        return nullptr;
    if (!IsMainThread())
        return ReadObjectLocked(instanceID);
    Object* object = nullptr;
    {
        LoadScope scope(*this);
        object = ReadObjectLocked(instanceID);
    }
    return StillLiveAfterWaking(instanceID, object);
}

Object* PersistentManager::ResolveInstanceIDLocked(int32_t instanceID, uint32_t lockFlags)
{
    if (instanceID == 0)
        return nullptr;
    if (Object* object = FindLiveObject(instanceID))
        return object;
    if (instanceID < 0)
        return nullptr;
    if (lockFlags & kPersistentManagerIntegrationMutexHeld)
    {
        // Reading would need the integration mutex again: answer only what is ready.
        const auto threaded = m_ThreadedObjects.find(instanceID);
        return threaded != m_ThreadedObjects.end() ? static_cast<Object*>(threaded->value) : nullptr;
    }
    return LoadObject(instanceID);
}

// The loading thread holds m_Mutex while it reads, and its objects are known
// before their data is read: waiting for it gives only objects read through.
Object* PersistentManager::FindObjectLoadedOnThread(int32_t instanceID)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return ThreadedObjectLocked(instanceID);
}

bool PersistentManager::IsAwaitingIntegration(const Object* object)
{
    std::lock_guard<std::mutex> lock(m_IntegrationMutex);
    // What a dropped load took waits too, for a new read of its level: a game
    // object settling its list meanwhile must keep it.
    return std::find(m_ThreadedOrder.begin(), m_ThreadedOrder.end(), object) != m_ThreadedOrder.end() ||
           std::find(m_TakenObjects.begin(), m_TakenObjects.end(), object) != m_TakenObjects.end();
}

// Under the manager's mutex: the loading thread, which may hold the object
// while it reads, is done with it.
void PersistentManager::ForgetFreedThreadedObject(Object& object)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (ThreadedObjectLocked(object.GetInstanceID()) == &object)
        TakeThreadedObject(object);
    else
        ForgetTakenObjectLocked(object);
}

Object* PersistentManager::ThreadedObjectLocked(int32_t instanceID)
{
    std::lock_guard<std::mutex> lock(m_IntegrationMutex);
    const auto found = m_ThreadedObjects.find(instanceID);
    return found != m_ThreadedObjects.end() ? static_cast<Object*>(found->value) : nullptr;
}

void PersistentManager::LoadObjectsBatch(const int32_t* instanceIDs, size_t count)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (!IsMainThread())
    {
        for (size_t i = 0; i < count; ++i)
            LoadObject(instanceIDs[i]);
        return;
    }
    LoadScope scope(*this);
    for (size_t i = 0; i < count; ++i)
        LoadObject(instanceIDs[i]);
}

int PersistentManager::LoadFileCompletely(core::string_ref path)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const int32_t fileIndex = FileIndexForPathLocked(RemapPath(path), true);
    FileEntry& entry = *m_Files[static_cast<size_t>(fileIndex)];
    if (!OpenFileLocked(entry))
        return 1;
    dynamic_array<int32_t> instanceIDs(MemLabelId::TempAlloc);
    for (size_t i = 0; i < entry.file->ObjectCount(); ++i)
        instanceIDs.push_back(InstanceIDForLocked(fileIndex, entry.file->Object(i).pathID));
    LoadObjectsBatch(instanceIDs.data(), instanceIDs.size());
    return 0;
}

int PersistentManager::LoadFileInBatches(core::string_ref path, size_t batchSize, BatchReadCallback batchRead, void* user)
{
    int32_t fileIndex = -1;
    {
        // One hold with the return of what was taken: a release in between
        // would free those components and keep the early game object.
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        fileIndex = FileIndexForPathLocked(RemapPath(path), true);
        // A level that cannot be read stays dropped, so that a release finds
        // its early objects and what was taken of it together.
        if (!OpenFileLocked(*m_Files[static_cast<size_t>(fileIndex)]))
            return 1;
        // Read anew, a dropped level is placed by this load, with what of it
        // stayed registered early (which this read skips).
        m_DroppedLevels.erase(std::remove(m_DroppedLevels.begin(), m_DroppedLevels.end(), fileIndex), m_DroppedLevels.end());
        if (IsMainThread())
            return LoadFileCompletely(path);
        if (std::find(m_FilesReadInBatches.begin(), m_FilesReadInBatches.end(), fileIndex) == m_FilesReadInBatches.end())
            m_FilesReadInBatches.push_back(fileIndex);
        // And with what the dropped load read of it, which this read skips
        // too: an early game object lists those components.
        ReturnTakenObjectsLocked(fileIndex, 0);
    }
    batchSize = std::max<size_t>(batchSize, 1);
    for (size_t begin = 0;; begin += batchSize)
    {
        {
            std::lock_guard<std::recursive_mutex> lock(m_Mutex);
            const SerializedFile* file = m_Files[static_cast<size_t>(fileIndex)]->file.get();
            if (file == nullptr)
                return 1;
            if (begin >= file->ObjectCount())
                return 0;
            // Over however the batch ends, a read that throws included.
            struct BatchReaderScope
            {
                explicit BatchReaderScope(const PersistentManager* manager) { t_BatchReader = manager; }
                ~BatchReaderScope() { t_BatchReader = nullptr; }
            } reading(this);
            ReadBatchOnThreadLocked(fileIndex, begin, std::min(begin + batchSize, file->ObjectCount()));
        }
        if (batchRead != nullptr)
            batchRead(user);
    }
}

// Asked by what a batch reads: any other thread has nothing to wait for.
bool PersistentManager::IsReadByItsBatch(int32_t instanceID) const
{
    if (t_BatchReader != this)
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return IsFileReadInBatchesLocked(instanceID);
}

// Reading object by object looks each id up in memory and among the threaded
// objects, under a lock each. An id made just now was never handed out, so
// nothing in memory can hold it: only the others are looked up, together.
void PersistentManager::ReadBatchOnThreadLocked(int32_t fileIndex, size_t begin, size_t end)
{
    FileEntry& entry = *m_Files[static_cast<size_t>(fileIndex)];
    const SerializedFile& file = *entry.file;
    dynamic_array<int32_t> instanceIDs(MemLabelId::TempAlloc);
    instanceIDs.resize_uninitialized(end - begin);
    size_t known = 0;
    for (size_t i = begin; i < end; ++i)
    {
        bool made = false;
        instanceIDs[i - begin] = InstanceIDForLocked(fileIndex, file.Object(i).pathID, made);
        known += made ? 0 : 1;
    }
    if (known != 0)
    {
        ObjectLockReadScope lock;
        auto& registered = GetInstanceIDToObjectMap();
        std::lock_guard<std::mutex> integration(m_IntegrationMutex);
        for (int32_t& instanceID : instanceIDs)
        {
            const auto found = registered.find(instanceID);
            if ((found != registered.end() && found->value != nullptr) || m_ThreadedObjects.find(instanceID) != m_ThreadedObjects.end())
                instanceID = 0;
        }
    }
    for (size_t i = begin; i < end; ++i)
    {
        const int32_t instanceID = instanceIDs[i - begin];
        if (instanceID == 0)
            continue;
        // Under m_Mutex only this thread adds threaded objects: more than one
        // new means a read loaded others, perhaps of this batch, which must not
        // be read twice.
        const size_t threadedBefore = m_ThreadedOrder.size();
        const SerializedObjectInfo& info = file.Object(i);
        Object* object = CreateStoredObject(entry, info, instanceID, false);
        if (object == nullptr)
            continue;
        {
            // Known before its data is read, so references back to it find it.
            std::lock_guard<std::mutex> integration(m_IntegrationMutex);
            m_ThreadedObjects.insert_unique(instanceID, object);
            m_ThreadedOrder.push_back(object);
        }
        ReadWithDeferred({fileIndex, &info, object});
        if (m_ThreadedOrder.size() == threadedBefore + 1)
            continue;
        for (size_t rest = i + 1; rest < end; ++rest)
        {
            if (instanceIDs[rest - begin] != 0)
                LoadObject(instanceIDs[rest - begin]);
        }
        return;
    }
}

bool PersistentManager::ReloadFromDisk(Object& object)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    int32_t fileIndex = -1;
    const SerializedObjectInfo* info = StoredObjectLocked(object.GetInstanceID(), fileIndex);
    if (info == nullptr)
        return false;
    // A file replaced on disk may store another class under the path id.
    const FileEntry& entry = *m_Files[static_cast<size_t>(fileIndex)];
    if (entry.file->TypeOf(*info).classID != object.GetRuntimeType().persistentTypeID)
    {
        LogFormat(kLogError, "Object %lld of '%s' is stored as another class: it is not read again", static_cast<long long>(info->pathID),
                  entry.path.c_str());
        return false;
    }
    return ReadObjectData(fileIndex, *info, object, true);
}

bool PersistentManager::IsObjectFileReadable(int32_t instanceID)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    int32_t fileIndex = -1;
    return StoredObjectLocked(instanceID, fileIndex) != nullptr;
}

const SerializedObjectInfo* PersistentManager::StoredObjectLocked(int32_t instanceID, int32_t& fileIndex)
{
    const auto found = m_ObjectByInstanceID.find(instanceID);
    if (found == m_ObjectByInstanceID.end())
        return nullptr;
    fileIndex = found->second.serializedFileIndex;
    FileEntry& entry = *m_Files[static_cast<size_t>(fileIndex)];
    return OpenFileLocked(entry) ? entry.file->FindObject(found->second.localIdentifierInFile) : nullptr;
}

void PersistentManager::IntegrateAllThreadedObjects()
{
    std::lock_guard<std::recursive_mutex> integrationLock(m_IntegrationLock);
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    DestroyDroppedLoadsObjectsLocked();
    LoadScope scope(*this);
    std::vector<Object*> order;
    TakeThreadedObjectsLocked(order);
}

std::vector<Object*> PersistentManager::TakeThreadedOrderLocked()
{
    std::vector<Object*> threaded;
    std::lock_guard<std::mutex> integration(m_IntegrationMutex);
    m_ThreadedObjects.clear();
    threaded.swap(m_ThreadedOrder);
    return threaded;
}

void PersistentManager::RegisterThreadedObjectsLocked(std::vector<Object*>& order)
{
    std::vector<Object*> threaded = TakeThreadedOrderLocked();
    if (threaded.empty())
        return;
    RegisterAll(threaded);
    if (order.empty())
        order.swap(threaded);
    else
        order.insert(order.end(), threaded.begin(), threaded.end());
}

void PersistentManager::KeepLiveEarlyObjects()
{
    const uint64_t unregistered = Object::GetUnregisteredCount();
    if (unregistered == m_EarlyObjectsCheckedAt || m_EarlyObjects.empty())
    {
        m_EarlyObjectsCheckedAt = unregistered;
        return;
    }
    // Registered early, so anything that finds them by id may have destroyed them.
    ObjectLockLookupScope objectLock;
    auto& registered = GetInstanceIDToObjectMap();
    size_t kept = 0;
    for (const EarlyObject& early : m_EarlyObjects)
    {
        const auto found = registered.find(early.instanceID);
        if (found != registered.end() && found->value == early.object)
            m_EarlyObjects[kept++] = early;
    }
    m_EarlyObjects.resize(kept);
    m_EarlyObjectsCheckedAt = unregistered;
}

void PersistentManager::TakeThreadedObjectsLocked(std::vector<Object*>& order)
{
    KeepLiveEarlyObjects();
    order.reserve(order.size() + m_EarlyObjects.size());
    for (const EarlyObject& early : m_EarlyObjects)
        order.push_back(early.object);
    m_EarlyObjects.clear();
    m_FilesReadInBatches.clear();
    // Queued to wake when registered; the queue skips any destroyed since.
    if (m_EarlyAwakeQueue != nullptr)
        m_AwakeQueue->Append(*m_EarlyAwakeQueue);
    m_EarlyAwakeQueue.reset();
    const size_t early = order.size();
    RegisterThreadedObjectsLocked(order);
    for (size_t i = early; i < order.size(); ++i)
        m_AwakeQueue->Add(*order[i]);
}

// Taking the manager's mutex waits for the batch being read: what the loading
// thread read is then read through, and it reads nothing while this runs.
size_t PersistentManager::RegisterThreadedObjects()
{
    std::unique_lock<std::recursive_mutex> integrationLock(m_IntegrationLock, std::try_to_lock);
    if (!integrationLock.owns_lock())
        return 0;
    KeepLiveEarlyObjects();
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const std::vector<Object*> registered = TakeThreadedOrderLocked();
    // Queued before they are registered: the loading thread may free what it
    // read, and frees a registered one unpersisted without the manager.
    m_EarlyObjects.reserve(m_EarlyObjects.size() + registered.size());
    for (Object* object : registered)
        AddEarlyObject(*object);
    RegisterAll(registered);
    return registered.size();
}

void PersistentManager::GetEarlyRegisteredObjects(dynamic_array<int32_t>& out)
{
    KeepLiveEarlyObjects();
    for (const EarlyObject& early : m_EarlyObjects)
        out.push_back(early.instanceID);
}

void PersistentManager::GetObjectsAwaitingIntegration(dynamic_array<int32_t>& out)
{
    std::lock_guard<std::mutex> lock(m_IntegrationMutex);
    for (const Object* object : m_ThreadedOrder)
        out.push_back(object->GetInstanceID());
}

void PersistentManager::ReportObjectsAwaitingIntegration(AwaitingObjectReport report, void* userData)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    // A copy: a report may take the integration mutex, which guards the lists.
    std::vector<Object*> awaiting;
    {
        std::lock_guard<std::mutex> integration(m_IntegrationMutex);
        awaiting.reserve(m_ThreadedOrder.size() + m_TakenObjects.size());
        awaiting.insert(awaiting.end(), m_ThreadedOrder.begin(), m_ThreadedOrder.end());
        awaiting.insert(awaiting.end(), m_TakenObjects.begin(), m_TakenObjects.end());
    }
    for (Object* object : awaiting)
        report(*object, userData);
}

void PersistentManager::DiscardThreadedObjects()
{
    std::lock_guard<std::recursive_mutex> integrationLock(m_IntegrationLock);
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    DestroyThreadedObjectsLocked();
}

void PersistentManager::DestroyThreadedObjectsLocked()
{
    KeepLiveEarlyObjects();
    std::vector<Object*> abandoned;
    for (const EarlyObject& early : m_EarlyObjects)
        abandoned.push_back(early.object);
    m_EarlyObjects.clear();
    m_DroppedLevels.clear();
    MoveTakenObjectsLocked(abandoned);
    m_FilesReadInBatches.clear();
    {
        std::lock_guard<std::mutex> integration(m_IntegrationMutex);
        m_ThreadedObjects.clear();
        abandoned.insert(abandoned.end(), m_ThreadedOrder.begin(), m_ThreadedOrder.end());
        m_ThreadedOrder.clear();
    }
    m_EarlyAwakeQueue.reset();
    DestroyAbandonedObjects(abandoned);
}

void PersistentManager::TakeObjectsAwaitingIntegration(core::string_ref path)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const int32_t level = FileIndexForPathLocked(RemapPath(path), false);
    // Listed once: a release takes the level off the list, and a copy left
    // behind would keep what was taken of it.
    if (level >= 0 && std::find(m_DroppedLevels.begin(), m_DroppedLevels.end(), level) == m_DroppedLevels.end())
        m_DroppedLevels.push_back(level);
    // One hold: what is taken is never out of both lists for the main thread.
    std::lock_guard<std::mutex> integration(m_IntegrationMutex);
    m_ThreadedObjects.clear();
    m_TakenObjects.insert(m_TakenObjects.end(), m_ThreadedOrder.begin(), m_ThreadedOrder.end());
    m_ThreadedOrder.clear();
}

void PersistentManager::DiscardTakenObjects(core::string_ref path)
{
    std::lock_guard<std::recursive_mutex> integrationLock(m_IntegrationLock);
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    std::vector<Object*> abandoned;
    // An integration since may have destroyed its early objects already.
    const auto dropped = std::find(m_DroppedLevels.begin(), m_DroppedLevels.end(), FileIndexForPathLocked(RemapPath(path), false));
    if (dropped != m_DroppedLevels.end())
    {
        abandoned = TakeEarlyObjectsOfLocked({*dropped});
        m_DroppedLevels.erase(dropped);
    }
    MoveTakenObjectsLocked(abandoned);
    DestroyAbandonedObjects(abandoned);
}

std::vector<Object*> PersistentManager::TakeEarlyObjectsOfLocked(const std::vector<int32_t>& files)
{
    KeepLiveEarlyObjects();
    std::vector<Object*> taken;
    size_t kept = 0;
    for (const EarlyObject& early : m_EarlyObjects)
    {
        const auto identity = m_ObjectByInstanceID.find(early.instanceID);
        if (identity != m_ObjectByInstanceID.end() &&
            std::find(files.begin(), files.end(), identity->second.serializedFileIndex) != files.end())
            taken.push_back(early.object);
        else
            m_EarlyObjects[kept++] = early;
    }
    m_EarlyObjects.resize(kept);
    return taken;
}

void PersistentManager::ReturnTakenObjectsLocked(int32_t fileIndex, int32_t onlyInstanceID)
{
    // One read of the id since, by the main thread or the loading thread,
    // holds the id: this one stays taken. The object lock goes before the
    // integration mutex, so the live ones are found first.
    std::vector<bool> candidates(m_TakenObjects.size(), false);
    bool any = false;
    for (size_t i = 0; i < m_TakenObjects.size(); ++i)
    {
        const int32_t instanceID = m_TakenObjects[i]->GetInstanceID();
        const auto identity = m_ObjectByInstanceID.find(instanceID);
        candidates[i] = (onlyInstanceID == 0 || instanceID == onlyInstanceID) && identity != m_ObjectByInstanceID.end() &&
                        identity->second.serializedFileIndex == fileIndex && FindLiveObject(instanceID) == nullptr;
        any = any || candidates[i];
    }
    if (!any)
        return;
    std::lock_guard<std::mutex> integration(m_IntegrationMutex);
    size_t kept = 0;
    for (size_t i = 0; i < m_TakenObjects.size(); ++i)
    {
        Object* object = m_TakenObjects[i];
        if (candidates[i] && m_ThreadedObjects.insert_unique(object->GetInstanceID(), object).second)
            m_ThreadedOrder.push_back(object);
        else
            m_TakenObjects[kept++] = object;
    }
    m_TakenObjects.resize(kept);
}

Object* PersistentManager::TakenObjectLocked(int32_t instanceID) const
{
    const auto found = std::find_if(m_TakenObjects.begin(), m_TakenObjects.end(),
                                    [instanceID](const Object* object) { return object->GetInstanceID() == instanceID; });
    return found != m_TakenObjects.end() ? *found : nullptr;
}

void PersistentManager::ForgetTakenObjectLocked(Object& object)
{
    std::lock_guard<std::mutex> integration(m_IntegrationMutex);
    m_TakenObjects.erase(std::remove(m_TakenObjects.begin(), m_TakenObjects.end(), &object), m_TakenObjects.end());
}

void PersistentManager::MoveTakenObjectsLocked(std::vector<Object*>& abandoned)
{
    // Another dropped level's early objects still list what was taken of it.
    std::lock_guard<std::mutex> integration(m_IntegrationMutex);
    size_t kept = 0;
    for (Object* object : m_TakenObjects)
    {
        const auto identity = m_ObjectByInstanceID.find(object->GetInstanceID());
        if (identity != m_ObjectByInstanceID.end() &&
            std::find(m_DroppedLevels.begin(), m_DroppedLevels.end(), identity->second.serializedFileIndex) != m_DroppedLevels.end())
            m_TakenObjects[kept++] = object;
        else
            abandoned.push_back(object);
    }
    m_TakenObjects.resize(kept);
}

void PersistentManager::DestroyDroppedLoadsObjectsLocked()
{
    if (m_DroppedLevels.empty() && m_TakenObjects.empty())
        return;
    std::vector<Object*> abandoned = TakeEarlyObjectsOfLocked(m_DroppedLevels);
    m_DroppedLevels.clear();
    MoveTakenObjectsLocked(abandoned);
    DestroyAbandonedObjects(abandoned);
}

void PersistentManager::DestroyAbandonedObjects(const std::vector<Object*>& abandoned)
{
    // A component wanted on the main thread before its game object outlives
    // that one: it must not go on naming it. The others go too and are not read.
    for (Object* object : abandoned)
    {
        if (!object->Is<GameObject>())
            continue;
        GameObject& gameObject = *static_cast<GameObject*>(object);
        for (int32_t i = 0; i < gameObject.GetComponentCount(); ++i)
        {
            Zeroza::Component* component = gameObject.ComponentAt(i);
            if (Object::IsLiveObjectOfType(component, Zeroza::Component::GetTypeInfo()) && component->GetGameObjectPtr() == &gameObject)
                component->SetGameObjectInternal(nullptr);
        }
    }
    // The other way round: a game object wanted on the main thread before its
    // components outlives them, and must not go on listing them.
    std::vector<const Object*> sorted(abandoned.begin(), abandoned.end());
    std::sort(sorted.begin(), sorted.end());
    std::vector<GameObject*> holders;
    for (Object* object : abandoned)
    {
        if (!object->Is<Zeroza::Component>())
            continue;
        Zeroza::Component& component = *static_cast<Zeroza::Component*>(object);
        GameObject* holder = component.GetGameObjectPtr();
        if (std::binary_search(sorted.begin(), sorted.end(), holder) || !Object::IsLiveObjectOfType(holder, GameObject::GetTypeInfo()))
            continue;
        holder->ForgetUnwokenComponent(component);
        component.SetGameObjectInternal(nullptr);
        holders.push_back(holder);
    }
    for (Object* object : abandoned)
    {
        // Still in its file: destroying it must not record it as deleted there.
        Object::SetIsPersistent(*object, false);
        Object::DestroyAndUnregister(object);
    }
    for (GameObject* holder : holders)
        holder->RecomputeSupportedMessages();
}

uint64_t PersistentManager::IntegrateSceneObjects(core::string_ref levelPath, dynamic_array<int32_t>& loaded,
                                                  dynamic_array<Object*>& objects, BeforeAwakeStep beforeAwake, void* userData)
{
    std::lock_guard<std::recursive_mutex> integrationLock(m_IntegrationLock);
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    DestroyDroppedLoadsObjectsLocked();
    // Ends last: what was read wakes once it has left its file.
    LoadScope scope(*this, beforeAwake, userData);
    std::vector<Object*> order;
    TakeThreadedObjectsLocked(order);
    if (FileEntry* entry = FindFileLocked(levelPath))
        TakeSceneObjectsLocked(*entry, order, loaded, objects);
    return Object::GetUnregisteredCount();
}

void PersistentManager::TakeSceneObjectsLocked(FileEntry& entry, const std::vector<Object*>& order, dynamic_array<int32_t>& loaded,
                                               dynamic_array<Object*>& objects)
{
    loaded.reserve(loaded.size() + entry.instanceIDByLocalID.size());
    objects.reserve(objects.size() + entry.instanceIDByLocalID.size());
    // MakeObjectUnpersistent for each of the file's ids.
    // What was just read is in hand already and still persistent: no lookup of
    // the object, and one pass over them, which are cold in this core's cache.
    for (Object* object : order)
    {
        const int32_t instanceID = object->GetInstanceID();
        const auto identity = m_ObjectByInstanceID.find(instanceID);
        if (identity == m_ObjectByInstanceID.end() || !object->IsPersistent() ||
            m_Files[static_cast<size_t>(identity->second.serializedFileIndex)].get() != &entry)
            continue;
        const auto mapping = entry.instanceIDByLocalID.find(identity->second.localIdentifierInFile);
        if (mapping == entry.instanceIDByLocalID.end() || mapping->second != instanceID)
            continue;
        loaded.push_back(instanceID);
        objects.push_back(object);
        Object::SetIsPersistent(*object, false);
        EraseKeepingNode(entry.instanceIDByLocalID, m_SpareLocalIDNodes, mapping);
        EraseKeepingNode(m_ObjectByInstanceID, m_SpareObjectNodes, identity);
    }
    // The file's other ids: objects integrated earlier one by one, made
    // unpersistent already, or not in memory. One object lock for all.
    ObjectLockLookupScope objectLock;
    auto& registered = GetInstanceIDToObjectMap();
    for (auto mapping = entry.instanceIDByLocalID.begin(); mapping != entry.instanceIDByLocalID.end();)
    {
        const int32_t instanceID = mapping->second;
        const auto found = registered.find(instanceID);
        Object* object = found != registered.end() ? static_cast<Object*>(found->value) : nullptr;
        if (object != nullptr)
        {
            loaded.push_back(instanceID);
            objects.push_back(object);
            if (!object->IsPersistent())
            {
                ++mapping;
                continue;
            }
            Object::SetIsPersistent(*object, false);
        }
        EraseKeepingNode(m_ObjectByInstanceID, m_SpareObjectNodes, instanceID);
        EraseKeepingNode(entry.instanceIDByLocalID, m_SpareLocalIDNodes, mapping++);
    }
    SortByInstanceID(loaded, objects);
}

void PersistentManager::Cleanup()
{
    std::lock_guard<std::recursive_mutex> integrationLock(m_IntegrationLock);
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    DestroyThreadedObjectsLocked();
    for (const std::unique_ptr<FileEntry>& entry : m_Files)
        CloseFile(*entry);
}

void PersistentManager::TakeThreadedObject(Object& object)
{
    std::lock_guard<std::mutex> integration(m_IntegrationMutex);
    m_ThreadedObjects.erase(object.GetInstanceID());
    m_ThreadedOrder.erase(std::find(m_ThreadedOrder.begin(), m_ThreadedOrder.end(), &object));
}

// One object the loading thread read, wanted on the main thread before the
// rest. It wakes with the main thread's load in progress, if any: a read that
// reached it is finished first.
Object* PersistentManager::IntegrateThreadedObject(Object& object)
{
    const int32_t instanceID = object.GetInstanceID();
    {
        LoadScope scope(*this);
        TakeThreadedObject(object);
        Object::RegisterInstanceID(object);
        m_AwakeQueue->Add(object);
    }
    return StillLiveAfterWaking(instanceID, &object);
}

bool PersistentManager::IsFileReadInBatchesLocked(int32_t instanceID) const
{
    const auto found = m_ObjectByInstanceID.find(instanceID);
    return found != m_ObjectByInstanceID.end() &&
           std::find(m_FilesReadInBatches.begin(), m_FilesReadInBatches.end(), found->second.serializedFileIndex) != m_FilesReadInBatches.end();
}

Object* PersistentManager::RegisterEarlyLocked(Object& object)
{
    KeepLiveEarlyObjects();
    TakeThreadedObject(object);
    Object::RegisterInstanceID(object);
    AddEarlyObject(object);
    return &object;
}

void PersistentManager::AddEarlyObject(Object& object)
{
    if (m_EarlyAwakeQueue == nullptr)
        m_EarlyAwakeQueue = std::make_unique<LoadedObjectAwakeQueue>(MemLabelId::Serialization, LoadedObjectAwakeQueue::ScriptOrder::kExecutionOrder);
    m_EarlyObjects.push_back({&object, object.GetInstanceID()});
    m_EarlyAwakeQueue->Add(object);
}

Object* PersistentManager::ReadObjectLocked(int32_t instanceID)
{
    int32_t fileIndex = -1;
    const SerializedObjectInfo* info = StoredObjectLocked(instanceID, fileIndex);
    if (info == nullptr)
        return nullptr;
    FileEntry& entry = *m_Files[static_cast<size_t>(fileIndex)];
    const bool mainThread = IsMainThread();
    Object* object = CreateStoredObject(entry, *info, instanceID, mainThread);
    if (object == nullptr)
        return nullptr;
    // Known before its data is read, so references back to it find it.
    if (mainThread)
        m_AwakeQueue->Add(*object);
    else
    {
        std::lock_guard<std::mutex> integration(m_IntegrationMutex);
        m_ThreadedObjects.insert_unique(instanceID, object);
        m_ThreadedOrder.push_back(object);
    }
    // Reads nest as references load their targets; a long chain of references
    // must not exhaust the stack, so deep ones are read when the outer read is done.
    if (m_ReadDepth >= kMaxNestedReads)
    {
        m_DeferredReads.push_back({ fileIndex, info, object });
        return object;
    }
    ReadWithDeferred({ fileIndex, info, object });
    return object;
}

Object* PersistentManager::CreateStoredObject(const FileEntry& entry, const SerializedObjectInfo& info, int32_t instanceID,
                                              bool mainThread)
{
    const int32_t classID = entry.file->TypeOf(info).classID;
    // An abstract class has a factory too, one that makes nothing.
    Object* object = Object::CreateOfType(Object::GetTypeInfo(), FindTypeByPersistentTypeID(classID), instanceID,
                                          MemLabelId::BaseObject, mainThread ? kCreateObjectDefault : kCreateObjectFromNonMainThread);
    if (object == nullptr)
    {
        LogFormat(kLogError, "Could not produce class with ID %d for object %lld of '%s'", classID,
                  static_cast<long long>(info.pathID), entry.path.c_str());
        return nullptr;
    }
    Object::SetIsPersistent(*object, true);
    return object;
}

void PersistentManager::ReadWithDeferred(PendingRead read)
{
    if (m_ReadDepth != 0)
    {
        ReadAndReport(read);
        return;
    }
    // What was deferred is part of this load, made already and referenced: a
    // read that throws leaves it to be read all the same, as it would have
    // been had the reads nested less deep, and the first throw goes on.
    FirstThrow thrown;
    thrown.Run([&] { ReadAndReport(read); });
    for (size_t i = 0; i < m_DeferredReads.size(); ++i)
        thrown.Run([&] { ReadAndReport(m_DeferredReads[i]); });
    m_DeferredReads.clear();
    thrown.Rethrow();
}

void PersistentManager::ReadAndReport(PendingRead read)
{
    ++m_ReadDepth;
    bool complete = false;
    try
    {
        complete = ReadObjectData(read.fileIndex, *read.info, *read.object, false);
    }
    catch (...)
    {
        // Later loads must read from the top again.
        --m_ReadDepth;
        throw;
    }
    --m_ReadDepth;
    if (!complete)
    {
        LogFormat(kLogError, "Object %lld of '%s' is damaged: the fields that could not be read keep their defaults",
                  static_cast<long long>(read.info->pathID), m_Files[static_cast<size_t>(read.fileIndex)]->path.c_str());
    }
}

bool PersistentManager::StoredTypeMatches(FileEntry& entry, uint32_t typeIndex, Object& object, bool inUse)
{
    int8_t& match = entry.typeMatches[typeIndex];
    if (match < 0)
    {
        // Off the main thread an object in use guards only its reads (a
        // shader's name and parsed form): the type-tree pass must not run on
        // it. The type-checked read needs no tree of the class.
        if (inUse && !IsMainThread())
            return false;
        TypeTree current;
        GenerateTypeTree(object, current, kSerializedFileTransferFlags);
        match = current.Equals(entry.file->Type(typeIndex).typeTree) ? 1 : 0;
    }
    return match == 1;
}

// Data written with the class's current layout is streamed; any other goes through the type-checked read.
bool PersistentManager::ReadObjectData(int32_t fileIndex, const SerializedObjectInfo& info, Object& object, bool inUse)
{
    FileEntry& entry = *m_Files[static_cast<size_t>(fileIndex)];
    ActiveFileScope active(*this, fileIndex, nullptr);
    if (StoredTypeMatches(entry, info.typeIndex, object, inUse))
    {
        StreamedBinaryRead read(kSerializedFileTransferFlags);
        read.SetPPtrFileResolver(this);
        entry.file->BeginStreamedRead(info.pathID, read);
        object.TransferStreamedRead(read);
        const bool failed = read.HasError();
        const bool complete = read.EndReading() == info.byteSize;
        // On the reading thread, before any awake: a script binds its class here.
        object.AfterSerializedRead();
        return complete && !failed;
    }
    SafeBinaryRead read(kSerializedFileTransferFlags);
    read.SetPPtrFileResolver(this);
    entry.file->BeginSafeRead(info.pathID, read);
    object.TransferSafeBinaryRead(read);
    const bool failed = read.HasError();
    read.EndReading();
    object.AfterSerializedRead();
    return !failed;
}

void PersistentManager::GetDestroyedObjects(core::string_ref path, dynamic_array<int64_t>& out) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const FileEntry* entry = FindFileLocked(path);
    if (entry == nullptr)
        return;
    for (int64_t localID : entry->destroyedObjects)
        out.push_back(localID);
}

void PersistentManager::SetActiveFile(int32_t fileIndex, SerializedFileWriter* writer)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_ActiveFile = fileIndex;
    m_ActiveWriter = writer;
}

void PersistentManager::InstanceIDToFileAndPathID(int32_t instanceID, LocalSerializedObjectIdentifier& out)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    out = LocalSerializedObjectIdentifier();
    const auto found = m_ObjectByInstanceID.find(instanceID);
    if (found == m_ObjectByInstanceID.end() || m_ActiveFile < 0)
        return;
    const SerializedObjectIdentifier& identifier = found->second;
    if (identifier.serializedFileIndex == m_ActiveFile)
        out.localSerializedFileIndex = 0;
    else if (m_ActiveWriter != nullptr)
    {
        const std::string external =
            ExternalPathFor(m_Files[static_cast<size_t>(m_ActiveFile)]->path, m_Files[static_cast<size_t>(identifier.serializedFileIndex)]->path);
        out.localSerializedFileIndex = m_ActiveWriter->AddExternal(core::string_ref(external.data(), external.size()));
        if (out.localSerializedFileIndex < 0)
        {
            m_ExternalUnlisted = true;
            out = LocalSerializedObjectIdentifier();
            return;
        }
    }
    else
    {
        // Reading: find the file among the active file's externals.
        const FileEntry& active = *m_Files[static_cast<size_t>(m_ActiveFile)];
        const SerializedFile* file = active.file.get();
        const std::string& target = m_Files[static_cast<size_t>(identifier.serializedFileIndex)]->path;
        size_t external = 1;
        while (file != nullptr && external <= file->ExternalCount() && ExternalPathLocked(active, external) != target)
            ++external;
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
        FileEntry& active = *m_Files[static_cast<size_t>(m_ActiveFile)];
        const SerializedFile* file = active.file.get();
        if (file == nullptr || identifier.localSerializedFileIndex < 0 || static_cast<size_t>(identifier.localSerializedFileIndex) > file->ExternalCount())
            return;
        if (RefusedExternalLocked(active, static_cast<size_t>(identifier.localSerializedFileIndex)))
            return;
        fileIndex = FileIndexForPathLocked(ExternalPathLocked(active, static_cast<size_t>(identifier.localSerializedFileIndex)), true);
    }
    instanceID = InstanceIDForLocked(fileIndex, identifier.localIdentifierInFile);
}

// Never destroyed: the files it holds open belong to file-system handlers that
// static destruction may already have taken down.
PersistentManager& GetPersistentManager()
{
    static PersistentManager* manager = new PersistentManager();
    return *manager;
}

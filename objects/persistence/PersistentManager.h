#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"
#include "core/utilities/OpenHashTable.h"
#include "files/serialization/TransferBase.h"

class CacheReaderBase;
class LoadedObjectAwakeQueue;
class Object;
struct TypeInfo;
class SerializedFile;
class SerializedFileWriter;
struct SerializedObjectInfo;

// An object's place in the persistent world: the manager's index of its file and its path id there.
struct SerializedObjectIdentifier
{
    int32_t serializedFileIndex = -1;
    int64_t localIdentifierInFile = 0;
};

// Locks the caller of ResolveInstanceIDLocked already holds.
enum PersistentManagerLockFlags : uint32_t
{
    kPersistentManagerNoLocksHeld = 0,
    kPersistentManagerMutexHeld = 1,
    kPersistentManagerIntegrationMutexHeld = 2,
};

// Keeps which file and path id every persistent instance id belongs to, the
// serialized files that are open, and the path remaps. While a file is read or
// written it is the active file: references are then translated between
// instance ids and that file's (file id, path id) pairs.
//
// Objects are read on demand. On the main thread a read object is registered at
// once and awoken when the outermost load returns, in load-group order. On any
// other thread (the loading thread) it is kept aside, unregistered, until the
// main thread integrates it.
class PersistentManager : public PPtrFileResolver
{
public:
    PersistentManager();
    ~PersistentManager() override;

    // Requests for `from` (compared in lower case) go to `to`; an empty `to` removes the remap.
    void SetPathRemap(core::string_ref from, core::string_ref to);
    std::string RemapPath(core::string_ref path) const;

    // The index of the (remapped) path; registered when new and `create` is set, else -1.
    int32_t FileIndexForPath(core::string_ref path, bool create);
    std::string PathForFileIndex(int32_t fileIndex) const;

    // Makes the reader a file's data is read through; null when the path cannot be read.
    using CacheReaderFactory = std::function<std::unique_ptr<CacheReaderBase>(const char* path)>;

    // Opens and checks the serialized file through the file system; false (logged) when it cannot be read.
    bool LoadSerializedFile(core::string_ref path);
    // The same through readers the factory makes (an archive's block cache, say).
    bool LoadSerializedFile(core::string_ref path, const CacheReaderFactory& makeReader);
    bool IsFileLoaded(core::string_ref path) const;
    void UnloadSerializedFile(core::string_ref path);
    // Null when not loaded. Valid until unloaded or written.
    const SerializedFile* GetSerializedFile(int32_t fileIndex) const;

    // The instance id of object `localID` of `path`, made when new; 0 for local id 0.
    int32_t InstanceIDForPathAndLocalID(core::string_ref path, int64_t localID);
    // The id the next new mapping takes, so tests reach the end of the ids.
    void SetNextInstanceIDForTests(int64_t next);
    bool InstanceIDToSerializedObjectIdentifier(int32_t instanceID, SerializedObjectIdentifier& out) const;
    // The path of the file that holds the id; empty when none does.
    std::string GetPathOfInstanceID(int32_t instanceID) const;
    // The run-time type stored for object `localID` of a loaded file; null when there is none.
    const TypeInfo* GetTypeOfLocalID(core::string_ref path, int64_t localID) const;
    // The stored run-time type of each id (null where unknown), one entry per id.
    void GetTypesOfInstanceIDs(const int32_t* instanceIDs, size_t count, dynamic_array<const TypeInfo*>& out) const;
    // True when the id belongs to a loaded file that holds the object.
    bool InstanceIDExistsInFile(int32_t instanceID) const;
    void GetInstanceIDsOfFile(core::string_ref path, dynamic_array<int32_t>& out) const;
    // Drops the id's file mapping and clears the object's persistent bit; mode 1
    // first records the object as destroyed in its file. An object in memory
    // that is not persistent is left alone.
    void MakeObjectUnpersistent(int32_t instanceID, int mode);
    // Forgets which file and path id the ids belong to; objects in memory are left as they are.
    void DropInstanceIDMapping(int32_t instanceID);
    void DropFileInstanceIDMappings(core::string_ref path);
    // Maps a live object to `localID` of `path` and marks it persistent (tools writing files).
    void MakeObjectPersistent(Object& object, core::string_ref path, int64_t localID);
    // Changes an object's streamed bytes before they are stored; false stops the write.
    using WrittenDataEditor = std::function<bool(Object& object, dynamic_array<uint8_t>& data)>;
    // Writes every live object mapped to `path`; false (logged) when it cannot.
    // A file open for reading is reopened on what was written; one of whose
    // objects some are not in memory is not written (they would be lost).
    // A tool that stores more than an object's own write (program blobs) passes `edit`.
    bool WriteFile(core::string_ref path, const WrittenDataEditor& edit = nullptr);

    // The object of a positive instance id, read from its file when not in
    // memory; `fileIndex` -1 accepts any file. Null when it cannot be produced.
    // On the main thread one the loading thread read is integrated and woken at
    // once, except one of a file read in batches: that is registered early, as
    // RegisterThreadedObjects does, and wakes at its file's integration. Null
    // as well when what its load woke destroyed it.
    Object* LoadObject(int32_t instanceID, int32_t fileIndex = -1);
    // The object in memory, else the one awaiting integration, else read from its file.
    Object* ResolveInstanceIDLocked(int32_t instanceID, uint32_t lockFlags);
    // The object the loading thread read for this id and that awaits integration,
    // or null. Waits for a read in progress, so what it gives is read through.
    Object* FindObjectLoadedOnThread(int32_t instanceID);
    // Whether an object the loading thread read and that awaits integration is
    // at the address; the address is compared, never read.
    bool IsAwaitingIntegration(const Object* object);
    // Takes an object being freed out of what awaits integration, if it is the
    // one listed for its id there.
    void ForgetFreedThreadedObject(Object& object);
    // Reads every listed object that is not in memory; awoken together.
    void LoadObjectsBatch(const int32_t* instanceIDs, size_t count);
    // Reads every object of the file; nonzero when the file cannot be read.
    int LoadFileCompletely(core::string_ref path);
    using BatchReadCallback = void (*)(void* user);
    // The same on the loading thread, `batchSize` objects at a time: the manager
    // is let go between batches and `batchRead` runs after each, so the main
    // thread can register what is read while the rest is. Nonzero also when the
    // file is closed before it is read through. On the main thread it is
    // LoadFileCompletely.
    int LoadFileInBatches(core::string_ref path, size_t batchSize, BatchReadCallback batchRead, void* user);
    // Whether the calling thread is reading a batch and the id's object is of
    // a file read in batches: that object's own batch reads it, and it wakes
    // with its file, so a read ahead of it would only hold the manager (and a
    // main thread registering what is read) longer.
    bool IsReadByItsBatch(int32_t instanceID) const;
    // Reads the object's stored data into it again; false when its file cannot give it.
    bool ReloadFromDisk(Object& object);
    // Whether the file that holds the object can be read again.
    bool IsObjectFileReadable(int32_t instanceID);
    // Main thread: registers the objects the loading thread read, then awakes them in load-group order.
    void IntegrateAllThreadedObjects();
    // The same for a scene's level file: its objects leave the file before they
    // wake, so they wake as scene content (a persistent game object is never active).
    // `loaded` receives the instance ids of those in memory, ascending, and
    // `objects` the objects in the same order. `beforeAwake`, when given, runs
    // once they are listed and before any wakes (a scene places its roots
    // there), with Object::GetUnregisteredCount then; what it loads wakes at
    // once. Returns that count as of the lists, so a caller can tell whether
    // waking destroyed any.
    using BeforeAwakeStep = void (*)(void* userData, uint64_t unregisteredCount);
    uint64_t IntegrateSceneObjects(core::string_ref levelPath, dynamic_array<int32_t>& loaded, dynamic_array<Object*>& objects,
                                   BeforeAwakeStep beforeAwake = nullptr, void* userData = nullptr);
    // Main thread: registers what the loading thread has read so far, so that
    // it is found by id; it stays unawoken until the next integration, which
    // wakes it first, in read order. Returns how many were registered: none
    // while a group of files holds integration.
    size_t RegisterThreadedObjects();
    // Main thread: the ids of the objects registered early that still await
    // their integration (what refers to them may not be read yet).
    void GetEarlyRegisteredObjects(dynamic_array<int32_t>& out);
    // Main thread: the ids of what the loading thread read and nobody has
    // registered yet (what they refer to is in use all the same).
    void GetObjectsAwaitingIntegration(dynamic_array<int32_t>& out);
    // Calls `report` with each object the loading thread read and nobody has
    // registered, and each a dropped load took, all in one hold of the
    // manager's lock: none is read, freed or taken meanwhile (a load may be
    // dropped and released on any thread). A taken one no lookup by id finds,
    // yet it may be asked for again: what any of them refers to is in use.
    using AwaitingObjectReport = void (*)(Object& object, void* userData);
    void ReportObjectsAwaitingIntegration(AwaitingObjectReport report, void* userData);
    // Main thread: destroys what the loading thread read and nobody will
    // integrate, registered early or not. Files and id mappings stay.
    void DiscardThreadedObjects();
    // Any thread: takes what the loading thread read and nobody has registered
    // out of what awaits integration, so that no integration registers it, and
    // marks what of level `path` was registered early. Both are destroyed
    // unwoken on the main thread, by DiscardTakenObjects or the next integration,
    // unless a read of the level in batches off the main thread comes first
    // and places them. One asked for by id meanwhile is given as it was, with
    // the rest of its file when that is no level read in batches.
    void TakeObjectsAwaitingIntegration(core::string_ref path);
    // Main thread: destroys what TakeObjectsAwaitingIntegration took, and what
    // of `path` was registered early and still awaits integration.
    void DiscardTakenObjects(core::string_ref path);
    // Engine shutdown: destroys what the loading thread read and nobody
    // integrated, and closes every file. Id mappings stay, so no id is reused.
    void Cleanup();
    // Held around loading a group of files (an archive's) that must be integrated only once complete.
    void LockIntegration() { m_IntegrationLock.lock(); }
    void UnlockIntegration() { m_IntegrationLock.unlock(); }
    void GetDestroyedObjects(core::string_ref path, dynamic_array<int64_t>& out) const;

    // The file references are relative to while reading (no writer) or writing it.
    void SetActiveFile(int32_t fileIndex, SerializedFileWriter* writer);
    void ClearActiveFile() { SetActiveFile(-1, nullptr); }

    // An unknown id gives {0, 0}; writing adds an external reference when needed
    // (one the writer cannot list gives {0, 0} and fails WriteFile).
    void InstanceIDToFileAndPathID(int32_t instanceID, LocalSerializedObjectIdentifier& out) override;
    // Path id 0, or a file id the active file does not have, gives 0.
    void FileAndPathIDToInstanceID(const LocalSerializedObjectIdentifier& identifier, int32_t& instanceID) override;

private:
    static constexpr int kMaxNestedReads = 32;

    struct PendingRead
    {
        int32_t fileIndex;
        const SerializedObjectInfo* info;
        Object* object;
    };
    struct FileEntry;
    class LoadScope;
    class ActiveFileScope;

    int32_t FileIndexForPathLocked(const std::string& path, bool create);
    int32_t InstanceIDForLocked(int32_t fileIndex, int64_t localID);
    // `made` tells whether the id is new, so that no object can hold it yet.
    int32_t InstanceIDForLocked(int32_t fileIndex, int64_t localID, bool& made);
    bool OpenFileLocked(FileEntry& entry, const CacheReaderFactory* makeReader = nullptr);
    // Whether an external of the file is one it may not name, said once per external.
    bool RefusedExternalLocked(FileEntry& referring, size_t external);
    static void CloseFile(FileEntry& entry);
    void AddMappingLocked(FileEntry& entry, int32_t fileIndex, int64_t localID, int32_t instanceID);
    // The path id of an object the open file holds that is neither in memory nor destroyed; 0 when none is.
    int64_t UnloadedObjectLocked(const FileEntry& entry) const;
    void DropMappingLocked(int32_t instanceID);
    struct EarlyObject
    {
        Object* object;
        int32_t instanceID;
    };
    // What the loading thread read, in read order; nothing awaits integration after.
    std::vector<Object*> TakeThreadedOrderLocked();
    // Registers what the loading thread read, appending it to `order` in read order.
    void RegisterThreadedObjectsLocked(std::vector<Object*>& order);
    // What was registered early and still lives, then the rest of what the
    // loading thread read, registered now, in read order; all queued to wake.
    void TakeThreadedObjectsLocked(std::vector<Object*>& order);
    // Makes a level's objects unpersistent and lists those in memory (`order`: just read).
    void TakeSceneObjectsLocked(FileEntry& entry, const std::vector<Object*>& order, dynamic_array<int32_t>& loaded,
                                dynamic_array<Object*>& objects);
    // Main thread: drops early objects destroyed since they were last checked.
    void KeepLiveEarlyObjects();
    void DestroyThreadedObjectsLocked();
    // Destroys objects the loading thread read and nobody will integrate.
    static void DestroyAbandonedObjects(const std::vector<Object*>& abandoned);
    // Main thread: takes the early objects of these files out of the early ones.
    std::vector<Object*> TakeEarlyObjectsOfLocked(const std::vector<int32_t>& files);
    // What dropped loads took of the file (only the object of `onlyInstanceID`
    // unless 0) awaits integration again, for a new read of it.
    void ReturnTakenObjectsLocked(int32_t fileIndex, int32_t onlyInstanceID);
    // What a dropped load took under the id; null when none.
    Object* TakenObjectLocked(int32_t instanceID) const;
    // A taken object being freed leaves the list.
    void ForgetTakenObjectLocked(Object& object);
    // Main thread: moves what dropped loads took to `abandoned`, to be destroyed,
    // but for what is of a level still in m_DroppedLevels.
    void MoveTakenObjectsLocked(std::vector<Object*>& abandoned);
    // Main thread, before an integration wakes the early objects: destroys
    // those of dropped levels no load reads anew, and what dropped loads took.
    void DestroyDroppedLoadsObjectsLocked();
    // The loading thread's read of objects [begin, end) of a file.
    void ReadBatchOnThreadLocked(int32_t fileIndex, size_t begin, size_t end);
    // A new object for stored data, persistent, data not read yet; null (logged) when its class cannot be made.
    Object* CreateStoredObject(const FileEntry& entry, const SerializedObjectInfo& info, int32_t instanceID, bool mainThread);
    // Reads the object's data, then the reads deferred for depth once back at the top.
    void ReadWithDeferred(PendingRead read);
    // Null when the (remapped) path was never registered.
    FileEntry* FindFileLocked(core::string_ref path) const;
    const TypeInfo* StoredTypeLocked(const FileEntry& entry, int64_t localID) const;
    // The path of the referring file's external file `external` (1-based).
    std::string ExternalPathLocked(const FileEntry& referring, size_t external) const;
    // Where the object's data lies in its file (opened when needed); null when it cannot be read.
    const SerializedObjectInfo* StoredObjectLocked(int32_t instanceID, int32_t& fileIndex);
    Object* ReadObjectLocked(int32_t instanceID);
    // The loading thread's object for the id, read through or not (the reader's own references).
    Object* ThreadedObjectLocked(int32_t instanceID);
    // `inUse`: the object may be one the main thread uses (a reload), not one made for this read.
    bool ReadObjectData(int32_t fileIndex, const SerializedObjectInfo& info, Object& object, bool inUse);
    // Reads the object's data, logging when the file holds it damaged.
    void ReadAndReport(PendingRead read);
    bool StoredTypeMatches(FileEntry& entry, uint32_t typeIndex, Object& object, bool inUse);
    Object* IntegrateThreadedObject(Object& object);
    // Takes the object out of what awaits integration (the main thread wants it now).
    void TakeThreadedObject(Object& object);
    // Whether the id's file was read in batches and its objects await integration.
    bool IsFileReadInBatchesLocked(int32_t instanceID) const;
    // Main thread: registers one object the loading thread read, unawoken, as RegisterThreadedObjects does.
    Object* RegisterEarlyLocked(Object& object);
    void AddEarlyObject(Object& object);

    using ObjectByInstanceID = std::unordered_map<int32_t, SerializedObjectIdentifier>;
    using InstanceIDByLocalID = std::unordered_map<int64_t, int32_t>;

    mutable std::recursive_mutex m_Mutex;
    std::unordered_map<std::string, std::string> m_Remaps;
    std::vector<std::unique_ptr<FileEntry>> m_Files;
    std::unordered_map<std::string, int32_t> m_FileIndexByPath;
    ObjectByInstanceID m_ObjectByInstanceID;
    // Nodes of dropped id mappings, reused by new ones: a scene load maps and
    // drops thousands of ids, and each node is an allocation.
    std::vector<ObjectByInstanceID::node_type> m_SpareObjectNodes;
    std::vector<InstanceIDByLocalID::node_type> m_SpareLocalIDNodes;
    // Wider than an id, so that the end of the ids is seen rather than wrapped past.
    int64_t m_NextInstanceID = 2;
    int32_t m_ActiveFile = -1;
    SerializedFileWriter* m_ActiveWriter = nullptr;
    // Set when a reference led to a file the writer cannot list (a NUL in its path).
    bool m_ExternalUnlisted = false;

    // How deep reads nest in the load in progress, and the reads left for its end.
    int m_ReadDepth = 0;
    std::vector<PendingRead> m_DeferredReads;

    // The main thread's load in progress: its depth and the objects it read.
    int m_LoadDepth = 0;
    std::unique_ptr<LoadedObjectAwakeQueue> m_AwakeQueue;

    // Taken before m_Mutex by both integration and its holders.
    std::recursive_mutex m_IntegrationLock;
    // Objects the loading thread read, in read order, awaiting integration.
    std::mutex m_IntegrationMutex;
    // A level brings thousands: an open table, so reads allocate no nodes.
    Int32PointerHashMap m_ThreadedObjects{MemLabelId::Serialization};
    std::vector<Object*> m_ThreadedOrder;
    // Read on the loading thread and registered before their integration, in read order.
    std::vector<EarlyObject> m_EarlyObjects;
    // Object::GetUnregisteredCount when every early object was known to live.
    // The early objects are the main thread's: no lock guards them.
    uint64_t m_EarlyObjectsCheckedAt = 0;
    // The early objects, queued to wake as they were registered.
    std::unique_ptr<LoadedObjectAwakeQueue> m_EarlyAwakeQueue;
    // Files read in batches (a level's) since the last integration: an object
    // of theirs wanted on the main thread is registered early, never woken alone.
    std::vector<int32_t> m_FilesReadInBatches;
    // Levels of loads dropped off the main thread whose early objects nobody
    // will place; under m_Mutex.
    std::vector<int32_t> m_DroppedLevels;
    // What loads dropped off the main thread had read and nobody registered:
    // their last release may come off the main thread too. Changed under
    // m_Mutex and m_IntegrationMutex, read under either.
    std::vector<Object*> m_TakenObjects;
};

// The process's persistent manager.
PersistentManager& GetPersistentManager();

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <fcntl.h>
#include <future>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "objects/types/TypeRegistry.h"
#include "files/filesystem/FileAccessor.h"
#include "files/filesystem/FileSystem.h"
#include "files/filesystem/MemoryFileSystemHandler.h"
#include "objects/persistence/PersistentManager.h"
#include "files/serialization/SerializedFile.h"
#include "files/serialization/SerializedFileWriter.h"
#include "files/serialization/tests/SampleTypes.h"
#include "sdk/tests/TempFolder.h"

using namespace sample;

namespace
{
constexpr int32_t kSampleClassID = 114;

void StoreInMemory(const char* path, const dynamic_array<uint8_t>& bytes)
{
    MemoryFileSystemHandler::EnsureMounted();
    // The folder may exist already.
    FileSystemEntry("mem:/pm").CreateAsDirectory();
    FileAccessor file;
    ASSERT_TRUE(file.OpenPath(path, kFileOpenWrite));
    size_t written = 0;
    ASSERT_TRUE(file.Write(bytes.size(), bytes.data(), &written));
}

// Writes `object` at `pathID` into `path` with references made relative to
// that file, stored as the class of `classID`.
void WriteFile(PersistentManager& manager, const char* path, int64_t pathID, Sample& object, int32_t classID = kSampleClassID)
{
    SerializedFileWriter writer;
    TypeTree tree;
    BuildTree(object, tree);
    const uint32_t type = writer.AddType(classID, tree);
    manager.SetActiveFile(manager.FileIndexForPath(path, true), &writer);
    dynamic_array<uint8_t> data;
    {
        MemoryCacheWriter sink(data);
        StreamedBinaryWrite write(kReadWriteFromSerializedFile);
        write.SetPPtrFileResolver(&manager);
        write.BeginWriting(sink);
        object.Transfer(write);
        ASSERT_TRUE(write.EndWriting());
    }
    manager.ClearActiveFile();
    ASSERT_TRUE(writer.AddObject(pathID, type, data.data(), data.size()));
    dynamic_array<uint8_t> bytes;
    writer.WriteToMemory(bytes);
    StoreInMemory(path, bytes);
}
}

TEST(PersistentManager, InstanceIDsAreStablePerFileAndLocalID)
{
    PersistentManager manager;
    const int32_t a = manager.InstanceIDForPathAndLocalID("mem:/ids/a", 5);
    EXPECT_GT(a, 0);
    EXPECT_EQ(manager.InstanceIDForPathAndLocalID("mem:/ids/a", 5), a);
    EXPECT_NE(manager.InstanceIDForPathAndLocalID("mem:/ids/a", 6), a);
    EXPECT_NE(manager.InstanceIDForPathAndLocalID("mem:/ids/b", 5), a);
    EXPECT_EQ(manager.InstanceIDForPathAndLocalID("mem:/ids/a", 0), 0);

    SerializedObjectIdentifier identifier;
    ASSERT_TRUE(manager.InstanceIDToSerializedObjectIdentifier(a, identifier));
    EXPECT_EQ(manager.PathForFileIndex(identifier.serializedFileIndex), "mem:/ids/a");
    EXPECT_EQ(identifier.localIdentifierInFile, 5);
    EXPECT_FALSE(manager.InstanceIDToSerializedObjectIdentifier(12345, identifier));

    LocalSerializedObjectIdentifier unknown{3, 3};
    manager.SetActiveFile(identifier.serializedFileIndex, nullptr);
    manager.InstanceIDToFileAndPathID(12345, unknown);
    EXPECT_EQ(unknown.localSerializedFileIndex, 0);
    EXPECT_EQ(unknown.localIdentifierInFile, 0);
    manager.ClearActiveFile();

    // Unpersisting drops the mapping; mode 1 records the object as destroyed.
    manager.MakeObjectUnpersistent(a, 1);
    EXPECT_FALSE(manager.InstanceIDToSerializedObjectIdentifier(a, identifier));
    dynamic_array<int64_t> destroyed;
    manager.GetDestroyedObjects("mem:/ids/a", destroyed);
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0], 5);
    EXPECT_NE(manager.InstanceIDForPathAndLocalID("mem:/ids/a", 5), a);
}

// The ids run out near the top of the signed range: the last ones are given,
// then none, rather than a wrapped id that names an object made in memory.
TEST(PersistentManager, NoInstanceIDIsMadeOnceTheyRunOut)
{
    PersistentManager manager;
    manager.SetNextInstanceIDForTests(INT32_MAX - 3);
    EXPECT_EQ(manager.InstanceIDForPathAndLocalID("mem:/ids/end", 1), INT32_MAX - 3);
    EXPECT_EQ(manager.InstanceIDForPathAndLocalID("mem:/ids/end", 2), INT32_MAX - 1);
    {
        LogCapture log;
        EXPECT_EQ(manager.InstanceIDForPathAndLocalID("mem:/ids/end", 3), 0);
        EXPECT_TRUE(log.Contains("No instance id is left for object 3 of 'mem:/ids/end'"));
    }
    EXPECT_EQ(manager.InstanceIDForPathAndLocalID("mem:/ids/end", 2), INT32_MAX - 1) << "ids given keep their objects";
    SerializedObjectIdentifier identifier;
    EXPECT_FALSE(manager.InstanceIDToSerializedObjectIdentifier(0, identifier));
}

TEST(PersistentManager, PathRemapsAreCaseInsensitiveAndRemovable)
{
    PersistentManager manager;
    manager.SetPathRemap("Library/Old Name", "mem:/remap/new");
    EXPECT_EQ(manager.RemapPath("library/old name"), "mem:/remap/new");
    const int32_t viaRemap = manager.InstanceIDForPathAndLocalID("LIBRARY/OLD NAME", 1);
    EXPECT_EQ(manager.InstanceIDForPathAndLocalID("mem:/remap/new", 1), viaRemap);
    manager.SetPathRemap("library/old name", "");
    EXPECT_EQ(manager.RemapPath("Library/Old Name"), "Library/Old Name");
    EXPECT_NE(manager.InstanceIDForPathAndLocalID("Library/Old Name", 1), viaRemap);
}

TEST(PersistentManager, ReferencesAcrossFilesResolveThroughExternals)
{
    PersistentManager manager;
    // The target object lives in "shared"; "level" refers to it and to an object of its own.
    const int32_t target = manager.InstanceIDForPathAndLocalID("mem:/pm/shared", 40);
    const int32_t own = manager.InstanceIDForPathAndLocalID("mem:/pm/level", 7);
    Sample sample = MakeSample();
    sample.m_Refs.resize(3);
    sample.m_Refs[0].instanceID = target;
    sample.m_Refs[1].instanceID = own;
    sample.m_Refs[2].instanceID = 0;
    WriteFile(manager, "mem:/pm/level", 1, sample);

    // A fresh manager (a new run) reads the file; a remap moves the shared file.
    PersistentManager reader;
    reader.SetPathRemap("mem:/pm/shared", "mem:/pm/shared-moved");
    ASSERT_TRUE(reader.LoadSerializedFile("mem:/pm/level"));
    EXPECT_TRUE(reader.IsFileLoaded("mem:/pm/level"));
    const int32_t levelIndex = reader.FileIndexForPath("mem:/pm/level", false);
    const SerializedFile* file = reader.GetSerializedFile(levelIndex);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->ExternalCount(), 1u);
    // A file beside the referring one is listed by its name alone.
    EXPECT_STREQ(file->External(1).c_str(), "shared");

    reader.SetActiveFile(levelIndex, nullptr);
    SafeBinaryRead read(kReadWriteFromSerializedFile);
    read.SetPPtrFileResolver(&reader);
    ASSERT_TRUE(file->BeginSafeRead(1, read));
    Sample back;
    back.Transfer(read);
    EXPECT_FALSE(read.HasError());
    ASSERT_EQ(back.m_Refs.size(), 3u);
    EXPECT_EQ(back.m_Refs[0].instanceID, reader.InstanceIDForPathAndLocalID("mem:/pm/shared-moved", 40));
    EXPECT_EQ(back.m_Refs[1].instanceID, reader.InstanceIDForPathAndLocalID("mem:/pm/level", 7));
    EXPECT_EQ(back.m_Refs[2].instanceID, 0);

    // Mapping back while reading gives the stored pair.
    LocalSerializedObjectIdentifier stored;
    reader.InstanceIDToFileAndPathID(back.m_Refs[0].instanceID, stored);
    // The external "shared" is remapped to the moved file, so the reference maps back to it.
    EXPECT_EQ(stored.localSerializedFileIndex, 1);
    EXPECT_EQ(stored.localIdentifierInFile, 40);
    reader.InstanceIDToFileAndPathID(back.m_Refs[1].instanceID, stored);
    EXPECT_EQ(stored.localSerializedFileIndex, 0);
    EXPECT_EQ(stored.localIdentifierInFile, 7);
    // A file id the file does not have resolves to nothing.
    int32_t none = -1;
    reader.FileAndPathIDToInstanceID(LocalSerializedObjectIdentifier{9, 40}, none);
    EXPECT_EQ(none, 0);
    reader.ClearActiveFile();

    EXPECT_TRUE(reader.InstanceIDExistsInFile(reader.InstanceIDForPathAndLocalID("mem:/pm/level", 1)));
    EXPECT_FALSE(reader.InstanceIDExistsInFile(back.m_Refs[1].instanceID));
    reader.UnloadSerializedFile("mem:/pm/level");
    EXPECT_FALSE(reader.IsFileLoaded("mem:/pm/level"));
}

// What is written as a name beside the referring file must be read back as
// that file, whatever characters the name holds.
TEST(PersistentManager, AReferenceToAFileBesideReadsBackToThatFile)
{
    const char* const targets[] = { "mem:/pm/beside", "mem:/pm/odd:name", "mem:/pm/sub/inner" };
    for (const char* target : targets)
    {
        SCOPED_TRACE(target);
        PersistentManager manager;
        Sample sample = MakeSample();
        sample.m_Refs.resize(1);
        sample.m_Refs[0].instanceID = manager.InstanceIDForPathAndLocalID(target, 40);
        WriteFile(manager, "mem:/pm/referring", 1, sample);

        PersistentManager reader;
        ASSERT_TRUE(reader.LoadSerializedFile("mem:/pm/referring"));
        const int32_t index = reader.FileIndexForPath("mem:/pm/referring", false);
        reader.SetActiveFile(index, nullptr);
        SafeBinaryRead read(kReadWriteFromSerializedFile);
        read.SetPPtrFileResolver(&reader);
        ASSERT_TRUE(reader.GetSerializedFile(index)->BeginSafeRead(1, read));
        Sample back;
        back.Transfer(read);
        reader.ClearActiveFile();
        ASSERT_EQ(back.m_Refs.size(), 1u);
        EXPECT_EQ(back.m_Refs[0].instanceID, reader.InstanceIDForPathAndLocalID(target, 40));
    }
}

// A stored file names its other files as it likes. One that is no file (a
// pipe that would hold the open until a writer comes, a device that never
// ends, a folder) must be refused at once with a reason, and nothing read; a
// huge file is read no further than its header.
TEST(PersistentManager, AReferenceToWhatIsNoFileIsRefusedWithoutWaitingOrReading)
{
    TempFolder folder;
    const std::string pipe = folder.path("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string sparse = folder.path("sparse");
    {
        const int descriptor = ::open(sparse.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(descriptor, 0);
        EXPECT_EQ(::ftruncate(descriptor, off_t{1} << 36), 0);
        ::close(descriptor);
    }
    const std::string noFile = "': it is not a regular file";
    const struct
    {
        std::string path;
        std::string logged;
    } cases[] = {
        {pipe, "Cannot open serialized file '" + pipe + noFile},
        {"/dev/zero", "Cannot open serialized file '/dev/zero" + noFile},
        {"/dev/null", "Cannot open serialized file '/dev/null" + noFile},
        {folder.path(), "Cannot open serialized file '" + folder.path() + noFile},
        {sparse, "Invalid serialized file '" + sparse + "': wrong signature"},
        // Nothing there is what a lookup may meet: it stays quiet.
        {folder.path("missing"), ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        PersistentManager manager;
        Sample sample = MakeSample();
        sample.m_Refs.resize(1);
        sample.m_Refs[0].instanceID = manager.InstanceIDForPathAndLocalID(c.path.c_str(), 40);
        WriteFile(manager, "mem:/pm/names-no-file", 1, sample);

        PersistentManager reader;
        ASSERT_TRUE(reader.LoadSerializedFile("mem:/pm/names-no-file"));
        const int32_t index = reader.FileIndexForPath("mem:/pm/names-no-file", false);
        ASSERT_STREQ(reader.GetSerializedFile(index)->External(1).c_str(), c.path.c_str());
        reader.SetActiveFile(index, nullptr);
        SafeBinaryRead read(kReadWriteFromSerializedFile);
        read.SetPPtrFileResolver(&reader);
        ASSERT_TRUE(reader.GetSerializedFile(index)->BeginSafeRead(1, read));
        Sample back;
        back.Transfer(read);
        reader.ClearActiveFile();
        ASSERT_EQ(back.m_Refs.size(), 1u);
        const int32_t referenced = back.m_Refs[0].instanceID;
        ASSERT_NE(referenced, 0);

        LogCapture log;
        std::future<Object*> loaded = std::async(std::launch::async, [&] { return reader.LoadObject(referenced); });
        const bool ended = loaded.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the open waited";
        // Release a waiting open by giving the pipe a writer.
        const int otherEnd = ended ? -1 : ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        EXPECT_EQ(loaded.get(), nullptr);
        if (otherEnd >= 0)
            ::close(otherEnd);
        EXPECT_EQ(reader.LoadObject(referenced), nullptr);
        EXPECT_FALSE(reader.IsFileLoaded(c.path.c_str()));
        if (c.logged.empty())
        {
            EXPECT_TRUE(log.entries().empty());
        }
        else
        {
            EXPECT_GE(log.Count(c.logged), 1);
        }
        if (c.logged.find(noFile) != std::string::npos)
        {
            EXPECT_EQ(log.entries().size(), 1u) << "said once";
        }
    }
}

namespace
{
// The instance id the first reference of the sample stored at local id 1 of
// `path` reads back as, through `reader`.
int32_t FirstReferenceOf(PersistentManager& reader, const char* path)
{
    if (!reader.LoadSerializedFile(path))
        return -1;
    const int32_t index = reader.FileIndexForPath(path, false);
    reader.SetActiveFile(index, nullptr);
    SafeBinaryRead read(kReadWriteFromSerializedFile);
    read.SetPPtrFileResolver(&reader);
    Sample back;
    if (reader.GetSerializedFile(index)->BeginSafeRead(1, read))
        back.Transfer(read);
    reader.ClearActiveFile();
    return back.m_Refs.size() == 1 ? back.m_Refs[0].instanceID : -1;
}
}

// A regular file another file names, whose open fails for want of a
// descriptor, is still a regular file: the open is reported, but not as
// naming something else.
TEST(PersistentManager, AReferencedFileThatFailsToOpenIsNotCalledNoRegularFile)
{
    TempFolder folder;
    const std::string path = folder.path("stored");
    {
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(descriptor, 0);
        ASSERT_EQ(::write(descriptor, "x", 1), 1);
        ::close(descriptor);
    }
    PersistentManager manager;
    Sample sample = MakeSample();
    sample.m_Refs.resize(1);
    sample.m_Refs[0].instanceID = manager.InstanceIDForPathAndLocalID(path.c_str(), 40);
    WriteFile(manager, "mem:/pm/names-unopenable", 1, sample);
    PersistentManager reader;
    const int32_t referenced = FirstReferenceOf(reader, "mem:/pm/names-unopenable");
    ASSERT_GT(referenced, 0);

    {
        // Read once in full, so that nothing checked on a first read needs a descriptor below.
        LogCapture quiet;
        PersistentManager warm;
        EXPECT_FALSE(warm.LoadSerializedFile(path.c_str()));
    }
    LogCapture log;
    struct rlimit kept{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &kept), 0);
    // The lowest free descriptor as the limit: no further open succeeds. Opened
    // afresh, not duplicated from standard input, which a runner may have closed.
    const int lowest = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    struct rlimit tight = kept;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    Object* loaded = nullptr;
    {
        // The limit comes back however the load ends, or every later test would open nothing.
        struct Restore
        {
            const struct rlimit& limit;
            ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
        } restore{kept};
        loaded = reader.LoadObject(referenced);
    }
    struct rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    ASSERT_EQ(now.rlim_cur, kept.rlim_cur);
    EXPECT_EQ(loaded, nullptr);
    EXPECT_EQ(log.Count("not a regular file"), 0);
    EXPECT_EQ(log.Count("Cannot open serialized file '" + path + "'"), 1);
}

// A bundle is downloaded: its files name their neighbours, other bundles'
// files, mounted storage and built-in resources, never a local path of their
// own choosing. A file of the device itself still names any other.
TEST(PersistentManager, FilesFromArchivesNameNoLocalPath)
{
    MemoryFileSystemHandler archives("archive:/");
    GetFileSystem().MountHandler(archives);
    for (const char* folder : {"archive:/bundle", "archive:/other"})
        ASSERT_TRUE(FileSystemEntry(folder).CreateAsDirectory()) << folder;
    const char* const kBuiltin = "library/zeroza default resources";
    const char* const kInstalled = "/app/Data/zeroza default resources";
    const struct
    {
        const char* referring;
        const char* target;
        // Empty when refused.
        const char* resolved;
    } cases[] = {
        {"archive:/bundle/CAB-1", "archive:/bundle/neighbour", "archive:/bundle/neighbour"},
        {"archive:/bundle/CAB-1", "archive:/other/CAB-2", "archive:/other/CAB-2"},
        {"archive:/bundle/CAB-1", "mem:/pm/shared", "mem:/pm/shared"},
        {"archive:/bundle/CAB-1", kBuiltin, kInstalled},
        {"archive:/bundle/CAB-1", "/etc/hostname", ""},
        {"archive:/bundle/CAB-1", "/dev/zero", ""},
        {"archive:/bundle/CAB-1", "../../outside", ""},
        {"archive:/bundle/CAB-1", "Data/level1", ""},
        {"mem:/pm/on-device", "/etc/hostname", "/etc/hostname"},
        {"mem:/pm/on-device", "Data/level1", "Data/level1"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.referring) + " -> " + c.target);
        PersistentManager writer;
        Sample sample = MakeSample();
        sample.m_Refs.resize(1);
        sample.m_Refs[0].instanceID = writer.InstanceIDForPathAndLocalID(c.target, 40);
        WriteFile(writer, c.referring, 1, sample);

        PersistentManager reader;
        reader.SetPathRemap(kBuiltin, kInstalled);
        LogCapture log;
        const int32_t first = FirstReferenceOf(reader, c.referring);
        const int32_t again = FirstReferenceOf(reader, c.referring);
        if (*c.resolved != '\0')
        {
            EXPECT_EQ(first, reader.InstanceIDForPathAndLocalID(c.resolved, 40));
            EXPECT_TRUE(log.entries().empty());
        }
        else
        {
            EXPECT_EQ(first, 0);
            EXPECT_EQ(log.Count(std::string("Cannot follow the reference of '") + c.referring + "' to '" + c.target +
                                "': a file from an archive may not name a local path"),
                      1);
            EXPECT_EQ(log.entries().size(), 1u) << "said once";
        }
        EXPECT_EQ(again, first);
    }
    GetFileSystem().RemoveHandler(archives);
}

// The built-in resources are named as the player's build wrote them, in any
// case, and the remap leading to them may come only after the bundle's file
// is open: from then on the reference resolves.
TEST(PersistentManager, ARemapMadeLaterCoversAnArchiveFilesReferences)
{
    MemoryFileSystemHandler archives("archive:/");
    GetFileSystem().MountHandler(archives);
    ASSERT_TRUE(FileSystemEntry("archive:/bundle").CreateAsDirectory());
    const struct
    {
        const char* listed;
        const char* remapFrom;
        const char* remapTo;
    } cases[] = {
        {"Resources/zeroza_builtin_extra", "resources/zeroza_builtin_extra", "Resources/zeroza_builtin_extra"},
        {"LIBRARY/Zeroza Default Resources", "library/zeroza default resources", "/app/Data/zeroza default resources"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.listed);
        PersistentManager writer;
        Sample sample = MakeSample();
        sample.m_Refs.resize(1);
        sample.m_Refs[0].instanceID = writer.InstanceIDForPathAndLocalID(c.listed, 40);
        WriteFile(writer, "archive:/bundle/CAB-1", 1, sample);

        PersistentManager reader;
        LogCapture log;
        EXPECT_EQ(FirstReferenceOf(reader, "archive:/bundle/CAB-1"), 0);
        EXPECT_EQ(log.entries().size(), 1u);
        reader.SetPathRemap(c.remapFrom, c.remapTo);
        const int32_t resolved = FirstReferenceOf(reader, "archive:/bundle/CAB-1");
        EXPECT_NE(resolved, 0);
        EXPECT_EQ(resolved, reader.InstanceIDForPathAndLocalID(c.remapTo, 40));
        EXPECT_EQ(log.entries().size(), 1u);
    }
    GetFileSystem().RemoveHandler(archives);
}

// A bundle unloaded and downloaded again keeps its files' paths, while what
// they list may change: each version's refused references are said.
TEST(PersistentManager, AReloadedArchiveFileSaysItsOwnRefusals)
{
    MemoryFileSystemHandler archives("archive:/");
    GetFileSystem().MountHandler(archives);
    ASSERT_TRUE(FileSystemEntry("archive:/bundle").CreateAsDirectory());
    const char* const kPath = "archive:/bundle/CAB-1";
    PersistentManager reader;
    for (const char* target : {"/etc/hostname", "/etc/passwd"})
    {
        SCOPED_TRACE(target);
        PersistentManager writer;
        Sample sample = MakeSample();
        sample.m_Refs.resize(1);
        sample.m_Refs[0].instanceID = writer.InstanceIDForPathAndLocalID(target, 40);
        WriteFile(writer, kPath, 1, sample);

        LogCapture log;
        EXPECT_EQ(FirstReferenceOf(reader, kPath), 0);
        EXPECT_EQ(FirstReferenceOf(reader, kPath), 0);
        EXPECT_EQ(log.Count(std::string("Cannot follow the reference of '") + kPath + "' to '" + target +
                            "': a file from an archive may not name a local path"),
                  1);
        EXPECT_EQ(log.entries().size(), 1u);
        reader.UnloadSerializedFile(kPath);
    }
    GetFileSystem().RemoveHandler(archives);
}

// Either way the caller is told why, once.
TEST(PersistentManager, BrokenOrMissingFilesDoNotLoad)
{
    dynamic_array<uint8_t> junk;
    junk.resize_initialized(100, 0xab);
    StoreInMemory("mem:/pm/junk", junk);
    const struct
    {
        const char* path;
        const char* logged;
    } cases[] = {
        {"mem:/pm/missing", "Cannot open serialized file 'mem:/pm/missing'"},
        {"mem:/pm/junk", "Invalid serialized file 'mem:/pm/junk'"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        PersistentManager manager;
        LogCapture log;
        EXPECT_FALSE(manager.LoadSerializedFile(c.path));
        EXPECT_FALSE(manager.IsFileLoaded(c.path));
        EXPECT_EQ(log.Count(c.logged), 1);
        EXPECT_EQ(log.entries().size(), 1u);
    }
}

// A file may name any class id: one nothing can be made of is refused by name.
TEST(PersistentManager, ObjectsStoredAsClassesThatCannotBeMadeAreRefusedWithAnError)
{
    constexpr int32_t kAbstractBehaviourID = 8;
    const TypeInfo* behaviour = FindTypeByPersistentTypeID(kAbstractBehaviourID);
    ASSERT_TRUE(behaviour != nullptr && behaviour->isAbstract);
    const struct
    {
        int32_t classID;
        const char* path;
    } cases[] = {
        { 987654, "mem:/pm/unregistered-class" },
        { kAbstractBehaviourID, "mem:/pm/abstract-class" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.classID);
        PersistentManager manager;
        Sample stored;
        WriteFile(manager, c.path, 3, stored, c.classID);
        LogCapture log;
        EXPECT_EQ(manager.LoadObject(manager.InstanceIDForPathAndLocalID(c.path, 3)), nullptr);
        EXPECT_TRUE(log.Contains("Could not produce class with ID " + std::to_string(c.classID) + " for object 3 of '" + c.path + "'"));
    }
}

// Dropped mappings hand their storage to later ones: every mapping made after
// a drop must still answer with its own file and local id, both ways.
TEST(PersistentManager, MappingsMadeAfterDropsResolveToTheirOwnObjects)
{
    PersistentManager manager;
    constexpr int64_t kCount = 200;
    std::vector<int32_t> dropped;
    for (int64_t local = 1; local <= kCount; ++local)
        dropped.push_back(manager.InstanceIDForPathAndLocalID("mem:/reuse/level", local));
    manager.MakeObjectUnpersistent(dropped[0], 0);
    manager.DropInstanceIDMapping(dropped[1]);
    manager.DropFileInstanceIDMappings("mem:/reuse/level");

    std::vector<std::pair<const char*, int64_t>> made;
    std::vector<int32_t> ids;
    for (int64_t local = 1; local <= kCount; ++local)
    {
        for (const char* path : {"mem:/reuse/level", "mem:/reuse/other"})
        {
            made.emplace_back(path, local * 7);
            ids.push_back(manager.InstanceIDForPathAndLocalID(path, local * 7));
        }
    }
    for (size_t i = 0; i < made.size(); ++i)
    {
        SCOPED_TRACE(i);
        SerializedObjectIdentifier identifier;
        ASSERT_TRUE(manager.InstanceIDToSerializedObjectIdentifier(ids[i], identifier));
        EXPECT_EQ(manager.PathForFileIndex(identifier.serializedFileIndex), made[i].first);
        EXPECT_EQ(identifier.localIdentifierInFile, made[i].second);
        EXPECT_EQ(manager.InstanceIDForPathAndLocalID(made[i].first, made[i].second), ids[i]);
    }
    SerializedObjectIdentifier identifier;
    for (int32_t id : dropped)
        EXPECT_FALSE(manager.InstanceIDToSerializedObjectIdentifier(id, identifier));
    dynamic_array<int32_t> ofLevel;
    manager.GetInstanceIDsOfFile("mem:/reuse/level", ofLevel);
    EXPECT_EQ(ofLevel.size(), static_cast<size_t>(kCount));
}

// A script component with a field of every kind keeps its values through each
// way the engine stores objects: the streamed passes, the type-checked read,
// a serialized file on disk and a serialized file packed in an archive.

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "files/archives/ArchiveFileSystem.h"
#include "files/archives/ArchiveStorageReader.h"
#include "files/archives/ArchiveWriter.h"
#include "files/archives/Decompressor.h"
#include "files/filesystem/FileSystem.h"
#include "files/serialization/CacheReaderBase.h"
#include "files/serialization/FileCacherRead.h"
#include "files/serialization/SerializedFile.h"
#include "files/serialization/CacheWriterBase.h"
#include "files/serialization/SerializedFileWriter.h"
#include "files/serialization/Transfer.h"
#include "objects/types/Object.h"
#include "scripting/scripts/MonoBehaviour.h"
#include "scripting/scripts/MonoScript.h"
#include "sdk/runtime/Metadata.h"
#include "serialization/ManagedFieldTransfer.h"
#include "serialization/tests/FieldSerializationTest.h"
#include "serialization/tests/FieldTestClasses.h"

using namespace FieldTests;
using System::Collections::Generic::List;

namespace
{
constexpr int32_t kScriptClassID = 114;
// The id the object is stored under, and the one both readers look up in ForEachStoredCopy.
constexpr int64_t kPathID = 7;

System::String* Text(const char* text)
{
    return System::String::FromUtf8(text);
}

// Gives a null string a text of its own, so that a comparison with "" fails for null instead of
// passing or crashing.
std::string Utf8(System::String* text)
{
    return text != nullptr ? text->ToUtf8() : std::string("<null>");
}

// References within one file: instance id n is path id n of file 0.
class SameFileResolver : public PPtrFileResolver
{
public:
    // Maps an instance id straight to a path id, so 4242 is written as file 0, path 4242 and no
    // table is needed.
    void InstanceIDToFileAndPathID(int32_t instanceID, LocalSerializedObjectIdentifier& out) override
    {
        out.localSerializedFileIndex = 0;
        out.localIdentifierInFile = instanceID;
    }
    // The inverse of the mapping above. The narrowing loses nothing for ids that this resolver
    // wrote, since they began as int32 values. A reference into another file becomes instance id
    // 0.
    void FileAndPathIDToInstanceID(const LocalSerializedObjectIdentifier& identifier, int32_t& instanceID) override
    {
        instanceID = identifier.localSerializedFileIndex == 0 ? static_cast<int32_t>(identifier.localIdentifierInFile) : 0;
    }
};

// Fills objects with known values and checks copies against the same values. The fill and expect
// methods come in pairs: a value changed in one must be changed in the other. The pair without the
// target serves the script component test, which leaves that field unset.
class RoundTrip : public FieldSerializationTest
{
protected:
    Everything* MakeFilled()
    {
        auto* e = rt::New<Everything>();
        FillExceptTarget(e);
        // ExpectSameFields looks up this same id, 4242, to find the object the copy must refer to.
        e->target = static_cast<ZerozaEngine::Object*>(MakeEngineObject(4242));
        return e;
    }

    void ExpectSameFields(Everything* copy)
    {
        ExpectSameFieldsExceptTarget(copy);
        // Compares pointers: the copy must refer to the registered engine object itself, not to
        // another object that equals it.
        EXPECT_EQ(copy->target, EngineObjectsByInstanceID()[4242]);
    }

    // Sets values that a wrong width or sign would damage. For example, 200 does not fit a signed
    // byte, 4000000000 is above the int32 maximum of 2147483647, and -(1 << 40) needs more than 32
    // bits.
    void FillExceptTarget(Everything* e)
    {
        e->flag = true;
        e->small = 200;
        e->shortValue = -1234;
        e->letter = u'\u00e9';
        e->count = -77;
        e->unsignedCount = 4000000000u;
        e->big = -(int64_t(1) << 40);
        e->huge = ~uint64_t(0) - 5;
        e->ratio = 0.25f;
        // A third has no exact binary form, so passing it through a float on the way would change
        // it and fail the exact comparison.
        e->precise = 1.0 / 3.0;
        // The accented letter takes two bytes in UTF-8 but one character in the string, which
        // tells byte counts from character counts.
        e->title = Text("caf\xc3\xa9 title");
        e->mood = Mood::kAngry;
        e->point = Point{-3, 2.5f};
        e->inner = rt::New<Inner>();
        e->inner->label = Text("inner");
        e->inner->value = 99;
        e->numbers = rt::Array<int32_t>::New(3);
        for (int32_t i = 0; i < 3; ++i)
            e->numbers[i] = (i + 1) * 10;
        e->names = rt::New<List<System::String*>>();
        e->names->Add(Text("a"));
        // The null sits between two texts, so a pass that dropped it would also shift "c" and
        // change the count.
        e->names->Add(nullptr);
        e->names->Add(Text("c"));
        // Element 1 is left null on purpose; ExpectSameFieldsExceptTarget relies on it to see what
        // a null element turns into.
        e->inners = rt::Array<Inner*>::New(2);
        e->inners.Set(0, rt::New<Inner>());
        e->inners[0]->value = 1;
        e->points = rt::New<List<Point>>();
        e->points->Add(Point{1, 1.5f});
        e->points->Add(Point{2, 2.5f});

        // head -> circle -> head: a cycle; the array shares the circle and holds a null.
        auto* circle = rt::New<Circle>();
        // A derived object in fields declared as Shape: the stored form must carry its class, or
        // the radius would be lost.
        circle->id = 2;
        circle->radius = 9.5f;
        e->head = rt::New<Shape>();
        e->head->id = 1;
        e->head->next = circle;
        circle->next = e->head;
        e->shapes = rt::Array<Shape*>::New(2);
        e->shapes.Set(0, circle);

        // These four fields look alike here but fare differently: hidden comes back as 31, while
        // secret, skipped and wide are not stored and keep their defaults in the copy.
        e->hidden = 31;
        e->secret = 32;
        e->skipped = 33;
        e->wide = Wide::kFar;
        e->chain = rt::New<Chain>();
        e->chain->level = 1;
    }

    // Checks a copy against the values of FillExceptTarget. Pointers and lengths are asserted
    // before they are used, and a failed assertion leaves this method without ending the test.
    void ExpectSameFieldsExceptTarget(Everything* copy)
    {
        ASSERT_NE(copy, nullptr);
        EXPECT_TRUE(copy->flag);
        EXPECT_EQ(copy->small, 200);
        EXPECT_EQ(copy->shortValue, -1234);
        EXPECT_EQ(copy->letter, u'\u00e9');
        EXPECT_EQ(copy->count, -77);
        EXPECT_EQ(copy->unsignedCount, 4000000000u);
        EXPECT_EQ(copy->big, -(int64_t(1) << 40));
        EXPECT_EQ(copy->huge, ~uint64_t(0) - 5);
        EXPECT_EQ(copy->ratio, 0.25f);
        EXPECT_EQ(copy->precise, 1.0 / 3.0);
        EXPECT_EQ(Utf8(copy->title), "caf\xc3\xa9 title");
        EXPECT_EQ(copy->mood, Mood::kAngry);
        EXPECT_EQ(copy->point.x, -3);
        EXPECT_EQ(copy->point.y, 2.5f);
        ASSERT_NE(copy->inner, nullptr);
        EXPECT_EQ(Utf8(copy->inner->label), "inner");
        EXPECT_EQ(copy->inner->value, 99);
        ASSERT_TRUE(copy->numbers);
        ASSERT_EQ(copy->numbers.Length(), 3);
        // The fill stores (i + 1) * 10, so index 2 holds 30.
        EXPECT_EQ(copy->numbers[2], 30);
        ASSERT_NE(copy->names, nullptr);
        ASSERT_EQ(copy->names->get_Count(), 3);
        EXPECT_EQ(Utf8(copy->names->get_Item(0)), "a");
        // A null string is stored as an empty one.
        EXPECT_EQ(Utf8(copy->names->get_Item(1)), "");
        EXPECT_EQ(Utf8(copy->names->get_Item(2)), "c");
        ASSERT_TRUE(copy->inners);
        ASSERT_EQ(copy->inners.Length(), 2);
        EXPECT_EQ(copy->inners[0]->value, 1);
        // A null element of a serializable class comes back as a constructed object.
        ASSERT_NE(copy->inners[1], nullptr);
        // 5 is the value a newly constructed Inner has, as
        // NullFieldsReadBackAsEmptyValuesExceptReferences also expects; a zeroed object would give
        // 0.
        EXPECT_EQ(copy->inners[1]->value, 5);
        ASSERT_NE(copy->points, nullptr);
        ASSERT_EQ(copy->points->get_Count(), 2);
        EXPECT_EQ(copy->points->get_Item(1).x, 2);
        EXPECT_EQ(copy->points->get_Item(1).y, 2.5f);

        ASSERT_NE(copy->head, nullptr);
        EXPECT_EQ(copy->head->id, 1);
        ASSERT_NE(copy->head->next, nullptr);
        // The exact class is asserted first, because the static_cast that follows does no check of
        // its own.
        ASSERT_EQ(copy->head->next->GetClass(), Circle::StaticClass());
        auto* circle = static_cast<Circle*>(copy->head->next);
        EXPECT_EQ(circle->radius, 9.5f);
        // Identity matters here, not equal contents: the cycle must close on the same head object,
        // and the array below must share the same circle.
        EXPECT_EQ(circle->next, copy->head);
        ASSERT_TRUE(copy->shapes);
        ASSERT_EQ(copy->shapes.Length(), 2);
        EXPECT_EQ(copy->shapes[0], circle);
        EXPECT_EQ(copy->shapes[1], nullptr);

        EXPECT_EQ(copy->hidden, 31);
        EXPECT_EQ(copy->secret, 0);
        EXPECT_EQ(copy->skipped, 0);
        EXPECT_EQ(copy->wide, Wide{});
        ASSERT_NE(copy->chain, nullptr);
        EXPECT_EQ(copy->chain->level, 1);
        // The callback after reading ran once on this copy, and the reference in head was already
        // in place when it ran.
        EXPECT_EQ(copy->afterCalls, 1);
        EXPECT_TRUE(copy->headSetBeforeAfterDeserialize);
    }

    // Creates an engine object of T's registered type. The script component test hands these
    // objects to Object::DestroyAndUnregister when it is done with them.
    template<class T>
    static T* NewObject()
    {
        return static_cast<T*>(Object::CreateOfType(T::GetTypeInfo(), &T::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    }

    // Stores the object as path id kPathID of a serialized file, once on disk and
    // once inside an archive, and hands `read` a streamed and a type-checked
    // reader positioned at it in each.
    template<class Read>
    void ForEachStoredCopy(const StoredObject& stored, PPtrFileResolver& resolver, Read read)
    {
        // One writer serves both places: the file written to disk and the bytes packed into the
        // archive come from the same type and object entries. The calls to `read` come in a fixed
        // order: streamed then type-checked from disk, then the same two from the archive.
        SerializedFileWriter writer;
        const uint32_t type = writer.AddType(kScriptClassID, stored.tree);
        ASSERT_TRUE(writer.AddObject(kPathID, type, stored.data.data(), stored.data.size()));

        // Opens the serialized file through whichever cacher it is given, so disk and archive
        // share the same checks. An assertion that fails in here returns from the lambda only.
        auto readFrom = [&](CacheReaderBase& cacher) {
            SerializedFile file;
            ASSERT_TRUE(file.InitializeRead(cacher));
            {
                SCOPED_TRACE("streamed read");
                // The file supplies its own read flags, and the serialized-file flag is added to
                // match the flag the callers wrote the object with.
                StreamedBinaryRead reader(file.ReadFlags() | kReadWriteFromSerializedFile);
                reader.SetPPtrFileResolver(&resolver);
                ASSERT_TRUE(file.BeginStreamedRead(kPathID, reader));
                read(reader);
                EXPECT_FALSE(reader.HasError());
                reader.EndReading();
            }
            // The block above has ended the first reader and its trace, so failures from here on
            // are not also labelled as a streamed read.
            SCOPED_TRACE("type-checked read");
            SafeBinaryRead reader(file.ReadFlags() | kReadWriteFromSerializedFile);
            reader.SetPPtrFileResolver(&resolver);
            ASSERT_TRUE(file.BeginSafeRead(kPathID, reader));
            read(reader);
            EXPECT_FALSE(reader.HasError());
            reader.EndReading();
        };

        // The process id keeps test processes that run at the same time from writing to one path.
        const std::string path = testing::TempDir() + "fields-roundtrip-" + std::to_string(getpid()) + ".serialized";
        ASSERT_TRUE(writer.WriteToFile(path.c_str()));
        {
            SCOPED_TRACE("file on disk");
            // Lives in a block of its own, so that the reader is gone before the file is removed.
            FileCacherRead cacher(path.c_str());
            ASSERT_TRUE(cacher.IsOpen());
            readFrom(cacher);
        }
        std::remove(path.c_str());

        dynamic_array<uint8_t> fileBytes;
        writer.WriteToMemory(fileBytes);
        ArchiveWriter archiveWriter;
        // The node name is the last part of the path opened below, "archive:/fields/level0"; the
        // middle part is the name given to MountArchive.
        ASSERT_TRUE(archiveWriter.AddNode("level0", fileBytes.data(), fileBytes.size(), 0));
        dynamic_array<uint8_t> archiveBytes;
        ASSERT_TRUE(archiveWriter.WriteToMemory(kCompressionLz4, 4096, archiveBytes));
        // The archive reads from this source and the source from archiveBytes. All of them are
        // locals of this function and so outlive the mount.
        MemoryCacheReader archiveSource(archiveBytes.data(), archiveBytes.size());
        ArchiveStorageReader archive;
        ASSERT_EQ(archive.Initialize(archiveSource, 0), ArchiveStorageReader::kOk);
        ArchiveFileSystem archives;
        // The handler has to be in the shared file system before the archive path is opened, since
        // FileCacherRead is given just a path.
        GetFileSystem().MountHandler(archives);
        ASSERT_TRUE(archives.MountArchive("fields", archive));
        {
            SCOPED_TRACE("file in an archive");
            FileCacherRead cacher("archive:/fields/level0");
            ASSERT_TRUE(cacher.IsOpen());
            readFrom(cacher);
        }
        // The cacher on the archived file has gone out of scope by now. The handler is a local
        // object, so it must leave the shared file system before this function returns, or later
        // lookups would reach a destroyed object.
        EXPECT_TRUE(archives.UnmountArchive("fields"));
        GetFileSystem().RemoveHandler(archives);
    }
};
}

// Elements past 2 GB into the array lie where their index says, in the write
// and in the read (which refills the same array in place).
TEST_F(RoundTrip, ElementsPastTwoGigabytesOfArrayDataKeepTheirValues)
{
    constexpr int32_t kCount = 33000;
    // The indices lie at both ends and on both sides of 32768, the first element to start at 2 GB
    // when each takes 65536 bytes (32768 * 65536 = 2^31). An offset computed in a signed 32-bit
    // integer would go wrong from there.
    const int32_t checked[] = {0, 32767, 32768, kCount - 1};
    auto* holder = rt::New<SlabHolder>();
    holder->slabs = rt::Array<Slab>::New(kCount);
    for (int32_t index : checked)
        holder->slabs[index].value = index + 1;
    const StoredObject stored = Write(holder, SlabHolder::StaticClass());
    // An int32 count and one int32 for each element: 4 + 4 * 33000 = 132004 bytes. The bulk of a
    // Slab takes no part in the stored form.
    ASSERT_EQ(stored.data.size(), 4u + 4u * kCount);
    // The read goes into the same holder, so the old values are cleared first; otherwise a read
    // that stored nothing would pass.
    for (int32_t index : checked)
        holder->slabs[index].value = 0;
    ASSERT_TRUE(ReadStreamed(holder, SlabHolder::StaticClass(), stored.data));
    for (int32_t index : checked)
        EXPECT_EQ(holder->slabs[index].value, index + 1) << "element " << index;
}

TEST_F(RoundTrip, StreamedPassesKeepEveryKindOfField)
{
    Everything* original = MakeFilled();
    const StoredObject stored = Write(original, Everything::StaticClass());
    // Write returns a type tree along with the bytes, yet the callback before writing has run just
    // once.
    EXPECT_EQ(original->beforeCalls, 1);

    auto* copy = rt::New<Everything>();
    ASSERT_TRUE(ReadStreamed(copy, Everything::StaticClass(), stored.data)) << AllLogs();
    ExpectSameFields(copy);
}

// Takes the path that matches stored fields by the tree. Here the tree describes the current
// class, so nothing has to be skipped or filled in.
TEST_F(RoundTrip, TypeCheckedReadOfCurrentLayoutKeepsEveryKindOfField)
{
    const StoredObject stored = Write(MakeFilled(), Everything::StaticClass());
    auto* copy = rt::New<Everything>();
    ASSERT_TRUE(ReadSafe(copy, Everything::StaticClass(), stored.tree, stored.data)) << AllLogs();
    ExpectSameFields(copy);
}

TEST_F(RoundTrip, ByteSwappedDataReadsBack)
{
    // The swap flag goes to the write and to both reads. The stored bytes are not asked for their
    // order, so a read without the flag would take each count and number reversed.
    const StoredObject stored = Write(MakeFilled(), Everything::StaticClass(), kSwapEndianess);
    auto* streamed = rt::New<Everything>();
    ASSERT_TRUE(ReadStreamed(streamed, Everything::StaticClass(), stored.data, kSwapEndianess)) << AllLogs();
    ExpectSameFields(streamed);
    auto* checked = rt::New<Everything>();
    ASSERT_TRUE(ReadSafe(checked, Everything::StaticClass(), stored.tree, stored.data, kSwapEndianess)) << AllLogs();
    ExpectSameFields(checked);
}

TEST_F(RoundTrip, SerializedFileOnDiskAndInAnArchive)
{
    SameFileResolver resolver;
    // With this flag and the resolver, the target is stored as a file index and path id. Instance
    // 4242 becomes file 0, path 4242, and the same resolver turns it back while reading.
    const StoredObject stored = Write(MakeFilled(), Everything::StaticClass(), kReadWriteFromSerializedFile, &resolver);
    // The generic lambda is compiled once for each reader type, so the same transfer call covers
    // the streamed and the type-checked read. A new copy is made for each call, since a reused one
    // could pass on values left from the read before.
    ForEachStoredCopy(stored, resolver, [&](auto& reader) {
        auto* copy = rt::New<Everything>();
        TransferManagedObject(copy, Everything::StaticClass(), reader);
        ExpectSameFields(copy);
    });
}

TEST_F(RoundTrip, ScriptComponentThroughSerializedFileAndArchive)
{
    // The script is bound to its class and awakened before a component uses it; SetScript then
    // gives the component the instance that is filled below.
    MonoScript* script = NewObject<MonoScript>();
    script->InitFromClass(Everything::StaticClass());
    script->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    MonoBehaviour* behaviour = NewObject<MonoBehaviour>();
    ASSERT_TRUE(behaviour->SetScript(script));
    auto* instance = static_cast<Everything*>(behaviour->GetInstance());
    ASSERT_NE(instance, nullptr);
    FillExceptTarget(instance);

    SameFileResolver resolver;
    StoredObject stored;
    // The tree and the bytes are made by the component's own entry points, not by the fixture's
    // Write, so they hold what the component stores for itself as well as the script's fields.
    // Both passes use the same flags so that tree and bytes agree.
    TypeTreeBuilder builder(stored.tree, kReadWriteFromSerializedFile);
    behaviour->TransferTypeTree(builder);
    MemoryCacheWriter sink(stored.data);
    StreamedBinaryWrite writer(kReadWriteFromSerializedFile);
    writer.SetPPtrFileResolver(&resolver);
    writer.BeginWriting(sink);
    behaviour->TransferStreamedWrite(writer);
    ASSERT_TRUE(writer.EndWriting());

    // Kept so that the copies can be destroyed after the reads; the lambda that makes them has no
    // other way to hand them back.
    std::vector<MonoBehaviour*> copies;
    ForEachStoredCopy(stored, resolver, [&](auto& reader) {
        MonoBehaviour* copy = NewObject<MonoBehaviour>();
        copies.push_back(copy);
        // The two entry points take different reader types. The choice must be made at compile
        // time, because an ordinary if would need both calls to compile for each reader.
        if constexpr (std::is_same_v<std::remove_reference_t<decltype(reader)>, SafeBinaryRead>)
            copy->TransferSafeBinaryRead(reader);
        else
            copy->TransferStreamedRead(reader);
        EXPECT_EQ(copy->GetScriptInstanceID(), script->GetInstanceID());
        // The copy was given no script here. It can have this class only if the read took the
        // stored script reference and bound it, which has to happen before the script's fields can
        // be filled.
        ASSERT_EQ(copy->GetClass(), Everything::StaticClass());
        ExpectSameFieldsExceptTarget(static_cast<Everything*>(copy->GetInstance()));
    });
    // Two places with two readers each. The count also catches a run in which a failed step kept
    // the lambda from being called.
    EXPECT_EQ(copies.size(), 4u);
    for (MonoBehaviour* copy : copies)
        Object::DestroyAndUnregister(copy);
    // The components go first and the script they refer to goes last.
    Object::DestroyAndUnregister(behaviour);
    Object::DestroyAndUnregister(script);
}

TEST_F(RoundTrip, NullFieldsReadBackAsEmptyValuesExceptReferences)
{
    // Nothing is filled in, so the reference fields are whatever the constructor leaves, and the
    // test depends on their being null.
    auto* original = rt::New<Everything>();
    const StoredObject stored = Write(original, Everything::StaticClass());
    // Writing fills a null field of a serializable class with a constructed object, as reading will.
    ASSERT_NE(original->inner, nullptr);
    EXPECT_EQ(original->inner->value, 5);

    auto* copy = rt::New<Everything>();
    ASSERT_TRUE(ReadSafe(copy, Everything::StaticClass(), stored.tree, stored.data)) << AllLogs();
    ASSERT_NE(copy->title, nullptr);
    // Null strings, arrays and lists have no stored form of their own: they are written with a
    // count of zero and so come back empty, not null.
    EXPECT_EQ(copy->title->Length(), 0);
    ASSERT_NE(copy->inner, nullptr);
    EXPECT_EQ(copy->inner->value, 5);
    ASSERT_TRUE(copy->numbers);
    EXPECT_EQ(copy->numbers.Length(), 0);
    ASSERT_NE(copy->names, nullptr);
    EXPECT_EQ(copy->names->get_Count(), 0);
    // An engine object reference and a [SerializeReference] field do keep null, unlike the fields
    // above.
    EXPECT_EQ(copy->target, nullptr);
    EXPECT_EQ(copy->head, nullptr);
    // A null reference must be recognised as such and not reported as a reference whose object
    // could not be found.
    EXPECT_EQ(CountLogsContaining("missing entry"), 0) << AllLogs();
}

// The stored form of a string field: an int32 byte count, the UTF-8 bytes, zeros
// to the next multiple of four; a null string stores as an empty one.
TEST_F(RoundTrip, StringFieldsStoreTheirUtf8BytesPaddedToFourBytes)
{
    // A null label stands for a null string, so that the same loop covers it.
    struct Case
    {
        const char* label;
        std::vector<uint8_t> expected;
    };
    // The first text has five characters but six bytes, so its count is 6; 4 + 6 = 10 bytes are
    // then padded with two zeros to 12. "abcd" ends on a multiple of four and gets no padding. The
    // closing 9 is the int32 field after the string, whose position shows whether the padding is
    // right.
    const Case cases[] = {
        {"h\xC3\xA9llo", {6, 0, 0, 0, 'h', 0xC3, 0xA9, 'l', 'l', 'o', 0, 0, 9, 0, 0, 0}},
        {"abcd", {4, 0, 0, 0, 'a', 'b', 'c', 'd', 9, 0, 0, 0}},
        {nullptr, {0, 0, 0, 0, 9, 0, 0, 0}},
    };
    for (const Case& entry : cases)
    {
        auto* inner = rt::New<Inner>();
        inner->label = entry.label != nullptr ? Text(entry.label) : nullptr;
        inner->value = 9;
        const StoredObject stored = Write(inner, Inner::StaticClass());
        EXPECT_EQ(std::vector<uint8_t>(stored.data.begin(), stored.data.end()), entry.expected)
            << (entry.label != nullptr ? entry.label : "<null>");
    }
}

// A streamed read rebuilds each string from its bytes and stays aligned for the
// field after it, for short texts and for texts longer than a small buffer.
TEST_F(RoundTrip, StreamedStringFieldsReadBackWithTheFieldAfterThem)
{
    const std::string accented = "\xC3\xA9";
    // The lengths run through the padding cases (0, 1, 3 and 4 bytes) and then to 256, 257 and 302
    // bytes. The differing last character shows a text cut short, and the last case puts a
    // two-byte character past byte 300.
    const std::string cases[] = {
        "", "a", "abc", "abcd", std::string(255, 'x') + "y", std::string(256, 'x') + "y", std::string(300, 'z') + accented,
    };
    for (const std::string& text : cases)
    {
        auto* inner = rt::New<Inner>();
        inner->label = Text(text.c_str());
        inner->value = 77;
        const StoredObject stored = Write(inner, Inner::StaticClass());
        auto* copy = rt::New<Inner>();
        ASSERT_TRUE(ReadStreamed(copy, Inner::StaticClass(), stored.data)) << text.size() << AllLogs();
        ASSERT_NE(copy->label, nullptr);
        EXPECT_EQ(copy->label->ToUtf8(), text) << text.size();
        // A string read with the wrong length or padding would leave the reader off position, and
        // this number would come out wrong even if the text looked right.
        EXPECT_EQ(copy->value, 77) << text.size();
    }
}

// Arrays of every element kind, with an odd number of small elements so that
// each needs padding, read back by every pass and in the other byte order.
// The stored bytes of arrays of every small element kind, in both byte orders:
// each value at its own width, each array padded to four bytes after its last
// element, each small field of a struct element padded after itself. Stored
// files of other builds are laid out so; a change on both sides would still
// read back.
TEST_F(RoundTrip, ArraysOfSmallElementsStoreTheirLayoutInBothByteOrders)
{
    // The fields left unset stay null: longs, doubles, boolList, targets and innerList. They are
    // expected below as bare counts of zero.
    auto* a = rt::New<ArrayKinds>();
    a->bools = rt::Array<bool>::New(1);
    a->bools[0] = true;
    a->bytes = rt::Array<uint8_t>::New(1);
    a->bytes[0] = 0xAB;
    a->letters = rt::Array<char16_t>::New(1);
    a->letters[0] = u'\u20ac';
    a->shorts = rt::Array<int16_t>::New(1);
    a->shorts[0] = -2;
    a->tinies = rt::Array<Tiny>::New(1);
    a->tinies[0] = Tiny::kTop;
    a->moods = rt::Array<Mood>::New(1);
    a->moods[0] = Mood::kHappy;
    a->flags = rt::Array<Flags>::New(1);
    a->flags[0] = Flags{true, -9, 200};
    // A different marker follows each padded array, so a missing or extra padding byte shows up
    // next to the array that caused it.
    a->afterBools = 1;
    a->afterBytes = 2;
    a->afterLetters = 3;
    a->afterShorts = 4;
    a->afterTinies = 5;
    a->afterFlags = 6;
    a->afterBoolList = 7;
    a->last = 8;

    for (const bool swapped : {false, true})
    {
        SCOPED_TRACE(swapped ? "byte-swapped" : "this machine's order");
        std::vector<uint8_t> expected;
        // A value of `width` bytes, least significant first unless swapped.
        const auto put = [&](uint64_t value, int width) {
            // The shift picks the byte to append. For put(0x20AC, 2), unswapped shifts of 0 and 8
            // give AC 20; swapped shifts of 8 and 0 give 20 AC.
            for (int i = 0; i < width; ++i)
                expected.push_back(static_cast<uint8_t>(value >> (8 * (swapped ? width - 1 - i : i))));
        };
        const auto pad = [&] {
            // Pads to the position in the whole output. That equals padding within the array,
            // because everything before each array already ends on a multiple of four.
            while (expected.size() % 4 != 0)
                expected.push_back(0);
        };
        // A count of 1, one byte for the value, three zeros and the marker: 12 bytes. The next two
        // rows have the same shape.
        put(1, 4), put(1, 1), pad(), put(1, 4);             // bools, afterBools
        put(1, 4), put(0xAB, 1), pad(), put(2, 4);          // bytes, afterBytes
        put(1, 4), put(0x20AC, 2), pad(), put(3, 4);        // letters, afterLetters
        // -2 in 16 bits is 0xFFFE. It is written as unsigned so that no sign bits spill into
        // further bytes.
        put(1, 4), put(0xFFFE, 2), pad(), put(4, 4);        // shorts, afterShorts
        put(0, 4), put(0, 4);                               // longs, doubles: null
        // A byte-sized enum is stored in one byte and padded like a byte array; the Mood elements
        // on the next row take four bytes and need no padding.
        put(1, 4), put(0xFF, 1), pad(), put(5, 4);          // tinies, afterTinies
        put(1, 4), put(3, 4);                               // moods
        // The padding inside a struct element follows each small field: the bool, the 16-bit -9
        // (0xFFF7) and the byte 200 take four bytes each, so one element is 12 bytes long instead
        // of the 4 its values need.
        put(1, 4), put(1, 1), pad(), put(0xFFF7, 2), pad(), put(200, 1), pad(), put(6, 4);  // flags, afterFlags
        put(0, 4), put(7, 4);                               // boolList: null, afterBoolList
        put(0, 4), put(0, 4), put(8, 4);                    // targets, innerList: null, last
        const StoredObject stored = Write(a, ArrayKinds::StaticClass(), swapped ? static_cast<uint32_t>(kSwapEndianess) : 0u);
        EXPECT_EQ(std::vector<uint8_t>(stored.data.begin(), stored.data.end()), expected);
    }
}

TEST_F(RoundTrip, ArraysOfEveryElementKindKeepTheirValuesAndTheFieldsAfterThem)
{
    // Three bools need one byte of padding, one byte needs three, and three 16-bit letters need
    // two. The fields after them are set to different numbers, so a slip is seen at once.
    auto* a = rt::New<ArrayKinds>();
    a->bools = rt::Array<bool>::New(3);
    // The middle element alone is set, so the check that index 2 is still false would catch values
    // that moved along.
    a->bools[1] = true;
    a->bytes = rt::Array<uint8_t>::New(1);
    a->bytes[0] = 0xAB;
    a->letters = rt::Array<char16_t>::New(3);
    a->letters[2] = u'\u20ac';
    a->shorts = rt::Array<int16_t>::New(1);
    a->shorts[0] = -2;
    a->longs = rt::Array<int64_t>::New(2);
    a->longs[1] = -(int64_t(1) << 50);
    a->doubles = rt::Array<double>::New(1);
    a->doubles[0] = -0.125;
    a->tinies = rt::Array<Tiny>::New(3);
    a->tinies[2] = Tiny::kTop;
    a->moods = rt::Array<Mood>::New(2);
    a->moods[1] = Mood::kHappy;
    a->flags = rt::Array<Flags>::New(2);
    a->flags[1] = Flags{true, -9, 200};
    a->boolList = rt::New<List<bool>>();
    a->boolList->Add(true);
    a->targets = rt::Array<ZerozaEngine::Object*>::New(2);
    // Slot 1 stays null, which lets the check tell a kept null reference from one resolved to some
    // object.
    a->targets.Set(0, static_cast<ZerozaEngine::Object*>(MakeEngineObject(4343)));
    a->innerList = rt::New<List<Inner*>>();
    a->innerList->Add(rt::New<Inner>());
    a->innerList->get_Item(0)->value = 12;
    a->afterBools = 1;
    a->afterBytes = 2;
    a->afterLetters = 3;
    a->afterShorts = 4;
    a->afterTinies = 5;
    a->afterFlags = 6;
    a->afterBoolList = 7;
    a->last = 8;

    // Takes the name of the pass for its trace, because the same checks run for four reads.
    // Lengths are asserted before elements are touched; a failure there returns from the lambda
    // and the next pass still runs.
    auto expectSame = [&](ArrayKinds* copy, const char* pass) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(copy->bools.Length(), 3);
        EXPECT_TRUE(copy->bools[1]);
        EXPECT_FALSE(copy->bools[2]);
        ASSERT_EQ(copy->bytes.Length(), 1);
        EXPECT_EQ(copy->bytes[0], 0xAB);
        ASSERT_EQ(copy->letters.Length(), 3);
        EXPECT_EQ(copy->letters[2], u'\u20ac');
        ASSERT_EQ(copy->shorts.Length(), 1);
        EXPECT_EQ(copy->shorts[0], -2);
        ASSERT_EQ(copy->longs.Length(), 2);
        EXPECT_EQ(copy->longs[1], -(int64_t(1) << 50));
        ASSERT_EQ(copy->doubles.Length(), 1);
        EXPECT_EQ(copy->doubles[0], -0.125);
        ASSERT_EQ(copy->tinies.Length(), 3);
        EXPECT_EQ(copy->tinies[2], Tiny::kTop);
        ASSERT_EQ(copy->moods.Length(), 2);
        EXPECT_EQ(copy->moods[1], Mood::kHappy);
        ASSERT_EQ(copy->flags.Length(), 2);
        EXPECT_TRUE(copy->flags[1].on);
        EXPECT_EQ(copy->flags[1].level, -9);
        EXPECT_EQ(copy->flags[1].code, 200);
        ASSERT_NE(copy->boolList, nullptr);
        ASSERT_EQ(copy->boolList->get_Count(), 1);
        EXPECT_TRUE(copy->boolList->get_Item(0));
        ASSERT_EQ(copy->targets.Length(), 2);
        EXPECT_EQ(copy->targets[0], EngineObjectsByInstanceID()[4343]);
        EXPECT_EQ(copy->targets[1], nullptr);
        ASSERT_NE(copy->innerList, nullptr);
        ASSERT_EQ(copy->innerList->get_Count(), 1);
        EXPECT_EQ(copy->innerList->get_Item(0)->value, 12);
        EXPECT_EQ(copy->afterBools, 1);
        EXPECT_EQ(copy->afterBytes, 2);
        EXPECT_EQ(copy->afterLetters, 3);
        EXPECT_EQ(copy->afterShorts, 4);
        EXPECT_EQ(copy->afterTinies, 5);
        EXPECT_EQ(copy->afterFlags, 6);
        EXPECT_EQ(copy->afterBoolList, 7);
        EXPECT_EQ(copy->last, 8);
    };
    // Each byte order gets its own write, and its two reads use the flags of that write.
    for (uint32_t flags : {0u, static_cast<uint32_t>(kSwapEndianess)})
    {
        const StoredObject stored = Write(a, ArrayKinds::StaticClass(), flags);
        auto* streamed = rt::New<ArrayKinds>();
        ASSERT_TRUE(ReadStreamed(streamed, ArrayKinds::StaticClass(), stored.data, flags)) << AllLogs();
        expectSame(streamed, flags != 0 ? "streamed, swapped" : "streamed");
        auto* checked = rt::New<ArrayKinds>();
        ASSERT_TRUE(ReadSafe(checked, ArrayKinds::StaticClass(), stored.tree, stored.data, flags)) << AllLogs();
        expectSame(checked, flags != 0 ? "type-checked, swapped" : "type-checked");
    }
    // Values can survive a read that complained along the way, so the absence of any log is
    // checked as well, over both byte orders.
    EXPECT_TRUE(s_Logs.empty()) << AllLogs();
}

// Its elements nest one level less than the class does on its own, so they are
// stored shorter than the class's own layout; a streamed read still takes them.
TEST_F(RoundTrip, ArrayOfAClassThatHoldsItselfReadsBack)
{
    auto* holder = rt::New<ChainArray>();
    holder->chains = rt::Array<Chain*>::New(1);
    holder->chains.Set(0, rt::New<Chain>());
    holder->chains[0]->level = 4;
    const StoredObject stored = Write(holder, ChainArray::StaticClass());

    auto* copy = rt::New<ChainArray>();
    // A streamed read gets no type tree, just the bytes. It cannot learn from them that the
    // elements are shorter, so a size estimate based on the class alone must not make it refuse
    // the array.
    ASSERT_TRUE(ReadStreamed(copy, ChainArray::StaticClass(), stored.data)) << AllLogs();
    ASSERT_EQ(copy->chains.Length(), 1);
    EXPECT_EQ(copy->chains[0]->level, 4);
}

// Elements of a class with no fields take no bytes: they read back however
// few bytes follow the array.
TEST_F(RoundTrip, ArraysOfAClassWithoutFieldsReadBack)
{
    // After the array's count there are only the four bytes of `after`. Counts of 5 and 1000 are
    // larger than that, so a check that demanded at least one byte per element would wrongly
    // refuse them.
    for (int32_t count : {1, 5, 1000})
    {
        SCOPED_TRACE(count);
        auto* holder = rt::New<CatalogArray>();
        holder->catalogs = rt::Array<Catalog*>::New(count);
        for (int32_t i = 0; i < count; ++i)
            holder->catalogs.Set(i, rt::New<Catalog>());
        holder->after = 9;
        const StoredObject stored = Write(holder, CatalogArray::StaticClass());

        auto* streamed = rt::New<CatalogArray>();
        ASSERT_TRUE(ReadStreamed(streamed, CatalogArray::StaticClass(), stored.data)) << AllLogs();
        EXPECT_EQ(streamed->catalogs.Length(), count);
        // Shows that reading the elements moved the position by nothing: `after` lies directly
        // behind the count.
        EXPECT_EQ(streamed->after, 9);
        auto* checked = rt::New<CatalogArray>();
        ASSERT_TRUE(ReadSafe(checked, CatalogArray::StaticClass(), stored.tree, stored.data)) << AllLogs();
        EXPECT_EQ(checked->catalogs.Length(), count);
        EXPECT_EQ(checked->after, 9);
    }
    EXPECT_TRUE(s_Logs.empty()) << AllLogs();
}

// A field of a class's array type may hold an array of a derived class
// (Shape[] holding a Circle[]). The objects a read stores are of the field's
// element class, which such an array cannot hold: the read gives the field an
// array of its own element class instead.
TEST_F(RoundTrip, ArraysOfADerivedElementClassAreReplacedByTheFieldsOwn)
{
    // One row gives an object to store, an object to read into, a way to fetch the array under
    // test and the class its element must have. The accessor returns the untyped array, so the
    // checks can ask the array itself for its element class.
    struct Case
    {
        const char* label;
        ScriptingClassPtr klass;
        std::function<ScriptingObjectPtr()> makeStored;
        // The object to read into, its field holding a one-element array of a derived class.
        std::function<ScriptingObjectPtr()> makeReader;
        std::function<System::Array*(ScriptingObjectPtr)> field;
        rt::Class* storedClass;
    };
    const Case cases[] = {
        {"[SerializeReference] Shape[] holding a Circle[]", Everything::StaticClass(),
         [] {
             auto* e = rt::New<Everything>();
             e->shapes = rt::Array<Shape*>::New(1);
             // A plain Shape, not a Circle: this is the object that the reader's Circle[] could
             // not hold.
             e->shapes.Set(0, rt::New<Shape>());
             e->shapes[0]->id = 4;
             return static_cast<ScriptingObjectPtr>(e);
         },
         [] {
             auto* e = rt::New<Everything>();
             // The array is created as a Circle[] and then wrapped as an array of Shape*. The
             // wrapper changes only the static type; the object keeps Circle as its element class.
             auto circles = rt::Array<Circle*>::New(1);
             circles.Set(0, rt::New<Circle>());
             e->shapes = rt::Array<Shape*>(circles.get());
             return static_cast<ScriptingObjectPtr>(e);
         },
         [](ScriptingObjectPtr object) { return static_cast<Everything*>(object)->shapes.get(); }, Shape::StaticClass()},
        {"Inner[] holding a WideInner[] with a null element", Everything::StaticClass(),
         [] {
             auto* e = rt::New<Everything>();
             e->inners = rt::Array<Inner*>::New(1);
             e->inners.Set(0, rt::New<Inner>());
             return static_cast<ScriptingObjectPtr>(e);
         },
         [] {
             auto* e = rt::New<Everything>();
             // Slot 0 is left null, so there is no existing element to reuse and the read has to
             // supply an Inner, which a WideInner[] cannot hold.
             e->inners = rt::Array<Inner*>(rt::Array<WideInner*>::New(1).get());
             return static_cast<ScriptingObjectPtr>(e);
         },
         [](ScriptingObjectPtr object) { return static_cast<Everything*>(object)->inners.get(); }, Inner::StaticClass()},
        {"Object[] holding a MonoBehaviour[]", ArrayKinds::StaticClass(),
         [this] {
             auto* kinds = rt::New<ArrayKinds>();
             kinds->targets = rt::Array<ZerozaEngine::Object*>::New(1);
             kinds->targets.Set(0, static_cast<ZerozaEngine::Object*>(MakeEngineObject(42)));
             return static_cast<ScriptingObjectPtr>(kinds);
         },
         [] {
             auto* kinds = rt::New<ArrayKinds>();
             // The stored reference leads to a plain engine object, while this array accepts
             // MonoBehaviour objects alone.
             kinds->targets = rt::Array<ZerozaEngine::Object*>(rt::Array<ZerozaEngine::MonoBehaviour*>::New(1).get());
             return static_cast<ScriptingObjectPtr>(kinds);
         },
         [](ScriptingObjectPtr object) { return static_cast<ArrayKinds*>(object)->targets.get(); },
         ZerozaEngine::Object::StaticClass()},
    };
    for (const Case& entry : cases)
    {
        SCOPED_TRACE(entry.label);
        const StoredObject stored = Write(entry.makeStored(), entry.klass);
        ScriptingObjectPtr copy = entry.makeReader();
        ASSERT_TRUE(ReadStreamed(copy, entry.klass, stored.data)) << AllLogs();
        System::Array* array = entry.field(copy);
        ASSERT_NE(array, nullptr);
        ASSERT_EQ(array->Length(), 1);
        // At returns the address of the slot, so it is read as a pointer to an object pointer.
        auto* element = *static_cast<System::Object**>(array->At(0));
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->GetClass(), entry.storedClass);
        // The values alone would not show the problem: storing a Shape in the old Circle[] through
        // a raw slot could read back as expected. What matters is that the element's class fits
        // the array that holds it.
        EXPECT_TRUE(rt::IsAssignableTo(element->GetClass(), array->ElementClass()))
            << "a " << element->GetClass()->name << " in a " << array->GetClass()->name;
    }
}

// Writing fills a null element of a class array with a constructed object, as
// reading will; an array of a derived class cannot hold one and keeps the null.
TEST_F(RoundTrip, WritingAnArrayOfADerivedElementClassStoresNothingInIt)
{
    auto* e = rt::New<Everything>();
    // Both slots are null, and although the field is declared as Inner[], the array object accepts
    // WideInner alone.
    e->inners = rt::Array<Inner*>(rt::Array<WideInner*>::New(2).get());
    const StoredObject stored = Write(e, Everything::StaticClass());
    for (Inner* element : e->inners)
    {
        // A slot may stay null or receive a WideInner, but a plain Inner in it would break the
        // array's element type.
        if (element != nullptr)
        {
            EXPECT_EQ(element->GetClass(), WideInner::StaticClass()) << "a " << element->GetClass()->name << " in a WideInner[]";
        }
    }

    // Stored as two default elements, as for an Inner[] of two nulls.
    auto* copy = rt::New<Everything>();
    ASSERT_TRUE(ReadStreamed(copy, Everything::StaticClass(), stored.data)) << AllLogs();
    ASSERT_EQ(copy->inners.Length(), 2);
    for (Inner* element : copy->inners)
    {
        ASSERT_NE(element, nullptr);
        // The missing elements are still stored with the values of a constructed Inner, so a
        // reader cannot tell them from filled ones.
        EXPECT_EQ(element->value, 5);
    }
}

// A remap that writes back gives each reference the object of its new id: an
// array of a derived element class (a MonoBehaviour[] in an Object[] field)
// cannot hold one of the field's class that is not of the array's.
TEST_F(RoundTrip, RemappingAnArrayOfADerivedElementClassStoresOnlyWhatItCanHold)
{
    // Ignores the id it is given and answers with a fixed one, so that each case decides which
    // object the reference is sent to.
    struct ToID : GenerateIDFunctor
    {
        int32_t to = 0;
        int32_t GenerateInstanceID(int32_t, TransferMetaFlags) override { return to; }
    };
    auto* behaviour = rt::New<ZerozaEngine::MonoBehaviour>();
    // Takes over the native pointer of the object made for id 40 and then replaces that id's table
    // entry. From here on id 40 leads to a MonoBehaviour and not to the plain object that
    // MakeEngineObject made.
    behaviour->m_CachedPtr = static_cast<ZerozaEngine::Object*>(MakeEngineObject(40))->m_CachedPtr;
    EngineObjectsByInstanceID()[40] = behaviour;
    auto* otherBehaviour = rt::New<ZerozaEngine::MonoBehaviour>();
    otherBehaviour->m_CachedPtr = static_cast<ZerozaEngine::Object*>(MakeEngineObject(41))->m_CachedPtr;
    EngineObjectsByInstanceID()[41] = otherBehaviour;
    // Left as a plain engine object, so id 42 is valid for the field's class but does not fit the
    // array's.
    MakeEngineObject(42);
    // Id 41 leads to another MonoBehaviour, which the array can take. Id 42 does not, and the slot
    // must then become null, not keep the old behaviour.
    const struct
    {
        int32_t to;
        ScriptingObjectPtr expected;
    } cases[] = {{41, otherBehaviour}, {42, nullptr}};
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.to);
        auto* kinds = rt::New<ArrayKinds>();
        auto behaviours = rt::Array<ZerozaEngine::MonoBehaviour*>::New(1);
        // Starts with a real reference: a remap needs an id to replace, and a slot left untouched
        // can be told from one that was cleared.
        behaviours.Set(0, behaviour);
        kinds->targets = rt::Array<ZerozaEngine::Object*>(behaviours.get());
        ToID functor;
        functor.to = entry.to;
        RemapPPtrTransfer remap(0, true);
        // The remap works through a pointer to the functor, which has to live until the transfer
        // below is over.
        remap.SetGenerateIDFunctor(&functor);
        TransferManagedObject(kinds, ArrayKinds::StaticClass(), remap);
        EXPECT_EQ(kinds->targets[0], entry.expected);
    }
}

// An enum array is read into an array of the enum, not of its underlying
// integer type, which a field of the enum's array type cannot hold.
TEST_F(RoundTrip, EnumArraysReadBackAsArraysOfTheirEnum)
{
    auto* original = rt::New<ArrayKinds>();
    original->moods = rt::Array<Mood>::New(2);
    // Element 0 keeps its default, so the value at index 1 also shows that the elements are in
    // their places.
    original->moods[1] = Mood::kAngry;
    original->tinies = rt::Array<Tiny>::New(1);
    original->tinies[0] = Tiny::kTop;
    const StoredObject stored = Write(original, ArrayKinds::StaticClass());

    auto* streamed = rt::New<ArrayKinds>();
    ASSERT_TRUE(ReadStreamed(streamed, ArrayKinds::StaticClass(), stored.data)) << AllLogs();
    auto* checked = rt::New<ArrayKinds>();
    ASSERT_TRUE(ReadSafe(checked, ArrayKinds::StaticClass(), stored.tree, stored.data)) << AllLogs();
    for (ArrayKinds* copy : {streamed, checked})
    {
        ASSERT_TRUE(copy->moods);
        // Compares the class of the array object itself. An array of the underlying integers has
        // the same length and bytes, so the value checks below would pass for it too.
        EXPECT_EQ(copy->moods.get()->GetClass(), rt::ArrayClassOf(rt::ClassOf<Mood>(), 1)) << copy->moods.get()->GetClass()->name;
        ASSERT_EQ(copy->moods.Length(), 2);
        EXPECT_EQ(copy->moods[1], Mood::kAngry);
        ASSERT_TRUE(copy->tinies);
        EXPECT_EQ(copy->tinies.get()->GetClass(), rt::ArrayClassOf(rt::ClassOf<Tiny>(), 1)) << copy->tinies.get()->GetClass()->name;
        ASSERT_EQ(copy->tinies.Length(), 1);
        EXPECT_EQ(copy->tinies[0], Tiny::kTop);
    }
}

// An enum over each integer type keeps its extreme values, alone and in an
// array, and the field after it keeps its own, through every pass.
TEST_F(RoundTrip, EnumsOverEveryIntegerTypeKeepTheirValuesAndTheFieldsAfterThem)
{
    auto* original = rt::New<EnumKinds>();
    original->signed8 = Signed8::kLow;
    original->signed16 = Signed16::kLow;
    original->unsigned16 = Unsigned16::kTop;
    original->unsigned32 = Unsigned32::kTop;
    // Three one-byte elements leave one byte of padding, and the three 16-bit ones further down
    // leave two; both cases test the field that follows.
    original->signed8s = rt::Array<Signed8>::New(3);
    original->signed8s[2] = Signed8::kLow;
    original->signed16s = rt::Array<Signed16>::New(1);
    original->signed16s[0] = Signed16::kHigh;
    original->unsigned16s = rt::Array<Unsigned16>::New(3);
    original->unsigned16s[1] = Unsigned16::kTop;
    original->unsigned32s = rt::Array<Unsigned32>::New(1);
    original->unsigned32s[0] = Unsigned32::kTop;
    // Numbers the following fields 1 to 8 through pointers. The list in expectSame has to name the
    // fields in the same order, since position i must hold i + 1 there.
    int32_t* const markers[] = {&original->afterSigned8,  &original->afterSigned16,  &original->afterUnsigned16,
                                &original->afterUnsigned32, &original->afterSigned8s, &original->afterSigned16s,
                                &original->afterUnsigned16s, &original->last};
    for (size_t i = 0; i < std::size(markers); ++i)
        *markers[i] = static_cast<int32_t>(i) + 1;

    auto expectSame = [&](EnumKinds* copy) {
        EXPECT_EQ(copy->signed8, Signed8::kLow);
        EXPECT_EQ(copy->signed16, Signed16::kLow);
        EXPECT_EQ(copy->unsigned16, Unsigned16::kTop);
        EXPECT_EQ(copy->unsigned32, Unsigned32::kTop);
        ASSERT_EQ(copy->signed8s.Length(), 3);
        EXPECT_EQ(copy->signed8s[2], Signed8::kLow);
        ASSERT_EQ(copy->signed16s.Length(), 1);
        EXPECT_EQ(copy->signed16s[0], Signed16::kHigh);
        ASSERT_EQ(copy->unsigned16s.Length(), 3);
        EXPECT_EQ(copy->unsigned16s[1], Unsigned16::kTop);
        ASSERT_EQ(copy->unsigned32s.Length(), 1);
        EXPECT_EQ(copy->unsigned32s[0], Unsigned32::kTop);
        const int32_t kept[] = {copy->afterSigned8,  copy->afterSigned16,  copy->afterUnsigned16, copy->afterUnsigned32,
                                copy->afterSigned8s, copy->afterSigned16s, copy->afterUnsigned16s, copy->last};
        // The index is added to the message because it tells which enum or array was stored with
        // the wrong width.
        for (size_t i = 0; i < std::size(kept); ++i)
            EXPECT_EQ(kept[i], static_cast<int32_t>(i) + 1) << i;
    };
    for (uint32_t flags : {0u, static_cast<uint32_t>(kSwapEndianess)})
    {
        SCOPED_TRACE(flags != 0 ? "swapped" : "this machine's order");
        const StoredObject stored = Write(original, EnumKinds::StaticClass(), flags);
        auto* streamed = rt::New<EnumKinds>();
        ASSERT_TRUE(ReadStreamed(streamed, EnumKinds::StaticClass(), stored.data, flags)) << AllLogs();
        expectSame(streamed);
        auto* checked = rt::New<EnumKinds>();
        ASSERT_TRUE(ReadSafe(checked, EnumKinds::StaticClass(), stored.tree, stored.data, flags)) << AllLogs();
        expectSame(checked);
    }
    EXPECT_TRUE(s_Logs.empty()) << AllLogs();
}

// A string keeps the characters after a NUL; a lone surrogate, which has no
// UTF-8 form, is stored as one replacement character and the rest is kept.
TEST_F(RoundTrip, StringsWithANulOrALoneSurrogateReadBack)
{
    // The expected text is kept apart from the input because the surrogate cases change on the
    // way, while the NUL cases must not.
    struct Case
    {
        const char* label;
        std::u16string text;
        std::u16string expected;
    };
    // The NUL texts are given with their length, since building them from the bare literal would
    // stop at the NUL and leave nothing to test. A surrogate is added as a single char16_t because
    // it stands without its partner.
    const Case cases[] = {
        {"NUL inside", std::u16string(u"ab\0cd", 5), std::u16string(u"ab\0cd", 5)},
        {"NUL at the end", std::u16string(u"abc\0", 4), std::u16string(u"abc\0", 4)},
        {"lone high surrogate", std::u16string(u"a") + char16_t(0xD800) + u"b", u"a\uFFFDb"},
        {"lone low surrogate at the end", std::u16string(u"xy") + char16_t(0xDC00), u"xy\uFFFD"},
    };
    for (const Case& entry : cases)
    {
        SCOPED_TRACE(entry.label);
        auto* inner = rt::New<Inner>();
        inner->label = System::String::FromUtf16(entry.text);
        inner->value = 31;
        const StoredObject stored = Write(inner, Inner::StaticClass());
        auto* streamed = rt::New<Inner>();
        ASSERT_TRUE(ReadStreamed(streamed, Inner::StaticClass(), stored.data)) << AllLogs();
        auto* checked = rt::New<Inner>();
        ASSERT_TRUE(ReadSafe(checked, Inner::StaticClass(), stored.tree, stored.data)) << AllLogs();
        for (Inner* copy : {streamed, checked})
        {
            ASSERT_NE(copy->label, nullptr);
            // Builds the text from the characters and the length, not up to a terminator, so
            // characters after a NUL take part in the comparison.
            EXPECT_EQ(std::u16string(copy->label->Chars(), static_cast<size_t>(copy->label->Length())), entry.expected);
            EXPECT_EQ(copy->value, 31);
        }
    }
}

// Arrays of more elements than fit in one piece of a read, which makes them a
// piece at a time: every element lands at its index, a reference element too.
TEST_F(RoundTrip, ArraysOfManyPiecesKeepEveryElement)
{
    constexpr int32_t kCount = 300000;
    // The indices take in both ends, both sides of 131072 (2^17) and 262144, its double. With
    // 300000 elements the arrays reach well into a third stretch of that size, so an element
    // placed relative to its piece instead of the array would be found.
    const int32_t checked[] = {0, 131071, 131072, 262144, kCount - 1};
    auto* arrays = rt::New<ArraysAfter>();
    arrays->toTexts = rt::Array<System::String*>::New(kCount);
    arrays->toInners = rt::Array<Inner*>::New(kCount);
    arrays->toNumbers = rt::Array<int32_t>::New(kCount);
    arrays->toPoints = rt::New<List<Point>>();
    arrays->toFloats = rt::Array<float>::New(0);
    for (int32_t i = 0; i < kCount; ++i)
    {
        // Most texts are empty, and the loop below gives the checked positions their own index as
        // text.
        arrays->toTexts.Set(i, System::String::Empty());
        arrays->toInners.Set(i, rt::New<Inner>());
        arrays->toInners[i]->label = System::String::Empty();
        // The index itself is the value, so an element that landed elsewhere names the place it
        // came from.
        arrays->toInners[i]->value = i;
        arrays->toNumbers[i] = i + 1;
        arrays->toPoints->Add(Point{i, 0.5f});
    }
    for (int32_t index : checked)
        arrays->toTexts.Set(index, System::String::FromUtf8(std::to_string(index).c_str()));
    const StoredObject arraysStored = Write(arrays, ArraysAfter::StaticClass());

    auto* references = rt::New<AnyArrays>();
    references->left = rt::Array<System::Object*>::New(kCount);
    references->right = rt::Array<System::Object*>::New(0);
    auto* shape = rt::New<Circle>();
    shape->id = 9;
    // One object is put in five far-apart slots and the rest stay null. The read must therefore
    // link slots in different pieces to a single object.
    for (int32_t index : checked)
        references->left.Set(index, shape);
    const StoredObject referencesStored = Write(references, AnyArrays::StaticClass());

    for (bool safe : {false, true})
    {
        SCOPED_TRACE(safe ? "type-checked" : "streamed");
        auto* read = rt::New<ArraysAfter>();
        // Both reads fill a new object from the same bytes; the type-checked one also takes the
        // tree.
        ASSERT_TRUE(safe ? ReadSafe(read, ArraysAfter::StaticClass(), arraysStored.tree, arraysStored.data)
                         : ReadStreamed(read, ArraysAfter::StaticClass(), arraysStored.data))
            << AllLogs();
        ASSERT_EQ(read->toTexts.Length(), kCount);
        ASSERT_EQ(read->toInners.Length(), kCount);
        ASSERT_EQ(read->toNumbers.Length(), kCount);
        ASSERT_NE(read->toPoints, nullptr);
        ASSERT_EQ(read->toPoints->get_Count(), kCount);
        for (int32_t index : checked)
        {
            ASSERT_NE(read->toTexts[index], nullptr) << index;
            EXPECT_EQ(read->toTexts[index]->ToUtf8(), std::to_string(index));
            ASSERT_NE(read->toInners[index], nullptr) << index;
            EXPECT_EQ(read->toInners[index]->value, index);
            EXPECT_EQ(read->toNumbers[index], index + 1);
            EXPECT_EQ(read->toPoints->get_Item(index).x, index);
        }

        auto* readReferences = rt::New<AnyArrays>();
        ASSERT_TRUE(safe ? ReadSafe(readReferences, AnyArrays::StaticClass(), referencesStored.tree, referencesStored.data)
                         : ReadStreamed(readReferences, AnyArrays::StaticClass(), referencesStored.data))
            << AllLogs();
        ASSERT_EQ(readReferences->left.Length(), kCount);
        auto* first = readReferences->left[0];
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->GetClass(), Circle::StaticClass());
        // The slots must share one object, as in the original, so a separate copy made for each
        // piece would fail here.
        for (int32_t index : checked)
            EXPECT_EQ(readReferences->left[index], first) << index;
        // These are direct neighbours of filled slots. If a piece were placed one element off, the
        // shared object would turn up here.
        EXPECT_EQ(readReferences->left[1], nullptr);
        EXPECT_EQ(readReferences->left[kCount - 2], nullptr);
    }
}

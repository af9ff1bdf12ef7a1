// Writes the seed inputs of the file and object-loading fuzz targets with the
// engine's own writers, into $VISTREL_WRITE_FUZZ_SEEDS/<fuzz target>/ (kept in
// files/fuzz/corpus and objects/fuzz/corpus). Skipped unless that variable is set.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "files/archives/ArchiveFormat.h"
#include "files/archives/ArchiveWriter.h"
#include "files/archives/Decompressor.h"
#include "files/fuzz/FuzzSample.h"
#include "objects/persistence/tests/StoredObjects.h"
#include "files/serialization/SerializedFileWriter.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/tests/TestComponents.h"

namespace
{
// Makes only the last level of the folder, so the caller creates the root first. The result of
// mkdir is not looked at, which lets several seeds go into a folder that already exists.
void Save(const std::string& folder, const char* name, const dynamic_array<uint8_t>& bytes)
{
    ::mkdir(folder.c_str(), 0755);
    std::ofstream(folder + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Gives data that depends only on `variant`, so repeated runs write the same sample. It mixes
// empty and filled cases: the middle label is empty, and the first nested array is empty while the
// second holds 7.
FuzzSample MakeFuzzSample(int variant)
{
    FuzzSample sample;
    sample.m_Name = core::string("sample");
    sample.m_Count = variant;
    sample.m_Speed = 1.5;
    sample.m_Flag = 1;
    for (int i = 0; i < 3; ++i)
    {
        FuzzElement element;
        element.weight = static_cast<float>(i);
        element.label = core::string(i == 1 ? "" : "label");
        // Element i gets i + 1 values, so array lengths differ within one object. For variant 2
        // the three elements hold {2}, {2, 5} and {2, 5, 8}.
        for (int v = 0; v <= i; ++v)
            element.values.push_back(static_cast<uint16_t>(v * 3 + variant));
        sample.m_Items.push_back(element);
    }
    sample.m_Refs.resize(2);
    sample.m_Refs[0].instanceID = 1;
    sample.m_Refs[1].instanceID = 3;
    sample.m_Nested.resize(2);
    sample.m_Nested[1].push_back(7);
    return sample;
}

// FuzzSample's data as an older layout: a renamed count, no nested arrays, an extra field.
struct OlderFuzzSample
{
    core::string m_Name = core::string("older");
    int32_t m_Number = 3;
    float m_Speed = 2;
    dynamic_array<FuzzElement> m_Items;
    int32_t m_Dropped = 9;
    // The same type name as the current layout, so the two differ in their fields alone and not in
    // the name at the root of the type tree.
    static const char* GetTypeString() { return "FuzzSample"; }
    template<class T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(m_Name, "m_Name");
        transfer.Transfer(m_Number, "m_Number");
        transfer.Transfer(m_Speed, "m_Speed");
        transfer.Transfer(m_Items, "m_Items");
        transfer.Transfer(m_Dropped, "m_Dropped");
    }
};

// Runs the object's Transfer twice: first into a type tree that describes the layout, then into a
// byte stream. Since both passes visit the fields through the same function, the stored tree
// matches the stored bytes. It returns void because gtest's ASSERT macros need that, and a failed
// one leaves only this helper.
template<class T>
void AddObject(SerializedFileWriter& writer, T& object, int64_t pathID, bool bigEndian)
{
    TypeTree tree;
    TypeTreeBuilder builder(tree);
    builder.BeginTransfer("Base", T::GetTypeString(), &object, kNoTransferFlags);
    object.Transfer(builder);
    builder.EndTransfer();
    const uint32_t type = writer.AddType(114, tree);
    dynamic_array<uint8_t> data;
    MemoryCacheWriter sink(data);
    // The object's bytes are streamed here and not by the file writer, so the byte order has to be
    // chosen again to agree with SetBigEndian. Swapping yields big-endian data on a little-endian
    // host.
    StreamedBinaryWrite write(bigEndian ? static_cast<uint32_t>(kSwapEndianess) : 0u);
    write.BeginWriting(sink);
    object.Transfer(write);
    ASSERT_TRUE(write.EndWriting());
    ASSERT_TRUE(writer.AddObject(pathID, type, data.data(), data.size()));
}

// Path ids 1 and 2 hold the current layout with variants 1 and 2, and path id 3 holds the older
// one, so a single file carries two type trees for the same type name.
dynamic_array<uint8_t> SampleFile(bool bigEndian)
{
    SerializedFileWriter writer;
    writer.SetBigEndian(bigEndian);
    writer.AddExternal("library/shared");
    for (int i = 1; i <= 2; ++i)
    {
        FuzzSample sample = MakeFuzzSample(i);
        AddObject(writer, sample, i, bigEndian);
    }
    OlderFuzzSample older;
    // Borrows the elements of variant 0, whose values are {0}, {0, 3} and {0, 3, 6}, so the field
    // both layouts share is not empty.
    older.m_Items = MakeFuzzSample(0).m_Items;
    AddObject(writer, older, 3, bigEndian);
    dynamic_array<uint8_t> bytes;
    writer.WriteToMemory(bytes);
    return bytes;
}

dynamic_array<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream stored(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. A file that cannot be opened gives an empty array.
    const std::vector<char> contents((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
    dynamic_array<uint8_t> bytes;
    bytes.assign(contents.begin(), contents.end());
    return bytes;
}
}

TEST(FuzzSeeds, WriteSeedsOfTheFilesFuzzTargets)
{
    const char* out = std::getenv("VISTREL_WRITE_FUZZ_SEEDS");
    // GTEST_SKIP returns from the test, so the string below is never built from a null pointer.
    if (out == nullptr)
        GTEST_SKIP() << "set VISTREL_WRITE_FUZZ_SEEDS to a folder to write the seeds";
    const std::string root(out);
    ::mkdir(root.c_str(), 0755);

    const std::string serialized = root + "/files_serialized_file_fuzzer";
    Save(serialized, "three-objects-two-layouts", SampleFile(false));
    Save(serialized, "big-endian", SampleFile(true));

    const std::string archives = root + "/files_archive_fuzzer";
    // Built once and stored in each archive, so those seeds differ only in how they are
    // compressed.
    const dynamic_array<uint8_t> file = SampleFile(false);
    for (int compression : { kCompressionNone, kCompressionLz4, kCompressionLzma })
    {
        ArchiveWriter writer;
        ASSERT_TRUE(writer.AddNode("CAB-main", file.data(), file.size(), archive::kNodeSerializedFile));
        // 14 is the length of the text without its terminating null. The node after it has no data
        // at all, which covers a size of zero.
        ASSERT_TRUE(writer.AddNode("CAB-main.resS", "resource bytes", 14, 0));
        ASSERT_TRUE(writer.AddNode("folder/empty", nullptr, 0, 0));
        dynamic_array<uint8_t> bytes;
        ASSERT_TRUE(writer.WriteToMemory(compression, 512, bytes));
        Save(archives, ("three-nodes-compression-" + std::to_string(compression)).c_str(), bytes);
    }
    ArchiveWriter many;
    // Nodes n0 to n299 hold one byte each, so the contents come to just 300 bytes and the list of
    // nodes makes up most of the seed.
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(many.AddNode(("n" + std::to_string(i)).c_str(), "x", 1, 0));
    dynamic_array<uint8_t> manyBytes;
    ASSERT_TRUE(many.WriteToMemory(kCompressionNone, 4096, manyBytes));
    Save(archives, "many-nodes", manyBytes);

    // Engine objects whose references point both ways, the GameObject's name
    // long enough that reading its Transform moves past the first read block.
    const std::string objects = root + "/objects_object_loading_fuzzer";
    const std::string scene = TempPath("seed-scene");
    GameObject& parent = MakeGameObject(std::string(70000, 'n').c_str());
    GameObject& child = MakeGameObject("child", &parent);
    // Each GameObject is followed by its own Transform: the parent takes path ids 1 and 2, the
    // child 3 and 4.
    WriteAndDestroy({ { &parent, scene, 1, false }, { parent.GetTransform(), scene, 2, false },
                      { &child, scene, 3, false }, { child.GetTransform(), scene, 4, false } });
    DestroyGameObjectTree(parent);
    // The seed is the scene file's bytes as stored on disk, so it can be read back after the
    // objects are gone.
    Save(objects, "hierarchy-with-long-name", ReadFile(scene));
}

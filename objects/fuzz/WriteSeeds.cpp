// Writes the seed corpora of the file and object-loading fuzz targets with the
// engine's own writers: serialized files of the fuzzed sample class (with an
// object of an older layout), archives of them in every compression and one of
// many nodes, and engine objects saved by the persistent manager.
// Run: objects_fuzz_seeds <source folder>
#include <cstdio>
#include <fstream>
#include <string>

#include "cmake/fuzz/SeedFile.h"
#include "core/utilities/FileUtilities.h"
#include "files/archives/ArchiveFormat.h"
#include "files/archives/ArchiveWriter.h"
#include "files/archives/Decompressor.h"
#include "files/fuzz/FuzzSample.h"
#include "files/serialization/ElementsWithoutBytes.h"
#include "objects/persistence/PersistentManager.h"
#include "files/serialization/CachedWriter.h"
#include "files/serialization/SerializedFileWriter.h"
#include "files/serialization/StreamedBinaryWrite.h"
#include "files/serialization/TypeTreeBuilder.h"
#include "objects/gameobjects/Component.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "objects/transforms/Transform.h"
#include "objects/transforms/tests/PosedTree.h"
#include "objects/types/ObjectModelStartup.h"

namespace
{
constexpr int32_t kFuzzSampleClassID = 114;

bool Save(const std::string& folder, const char* name, const dynamic_array<uint8_t>& bytes)
{
    return WriteSeedFile(folder, name, bytes.data(), bytes.size());
}

FuzzSample MakeSample()
{
    FuzzSample sample;
    sample.m_Name = "seed";
    sample.m_Count = 3;
    sample.m_Speed = 2.5;
    sample.m_Flag = 1;
    FuzzElement element;
    element.weight = 0.5f;
    element.label = "first";
    element.values.push_back(7);
    element.values.push_back(9);
    sample.m_Items.push_back(element);
    sample.m_Refs.push_back(TestReference{ 2 });
    dynamic_array<int32_t> row;
    row.push_back(-1);
    sample.m_Nested.push_back(row);
    sample.m_Marks.resize(3);
    FuzzMarkRow marks;
    marks.marks.resize(2);
    sample.m_MarkRows.push_back(marks);
    sample.m_MarkRows.emplace_back();
    return sample;
}

// FuzzSample's data as an older layout stored it: a renamed count, no flag,
// references or nested arrays, and a field since dropped.
struct OlderFuzzSample
{
    core::string m_Name = "older";
    int32_t m_Number = 3;
    float m_Speed = 2;
    dynamic_array<FuzzElement> m_Items;
    int32_t m_Dropped = 9;

    static const char* GetTypeString() { return FuzzSample::GetTypeString(); }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Name, "m_Name");
        transfer.Transfer(m_Number, "m_Number");
        transfer.Transfer(m_Speed, "m_Speed");
        transfer.Transfer(m_Items, "m_Items");
        transfer.Transfer(m_Dropped, "m_Dropped");
    }
};

template<class T>
void AddObject(SerializedFileWriter& writer, T& object, int64_t pathID, bool bigEndian)
{
    TypeTree tree;
    TypeTreeBuilder builder(tree);
    builder.BeginTransfer("Base", T::GetTypeString(), &object, kNoTransferFlags);
    object.Transfer(builder);
    builder.EndTransfer();
    const uint32_t type = writer.AddType(kFuzzSampleClassID, tree);
    dynamic_array<uint8_t> data;
    MemoryCacheWriter sink(data);
    StreamedBinaryWrite write(bigEndian ? static_cast<uint32_t>(kSwapEndianess) : 0u);
    write.BeginWriting(sink);
    object.Transfer(write);
    write.EndWriting();
    writer.AddObject(pathID, type, data.data(), data.size());
}

// Two objects of the current layout and one of the older layout.
dynamic_array<uint8_t> SampleFile(bool bigEndian)
{
    SerializedFileWriter writer;
    writer.SetBigEndian(bigEndian);
    writer.AddExternal("library/other");
    FuzzSample sample = MakeSample();
    AddObject(writer, sample, 1, bigEndian);
    AddObject(writer, sample, 2, bigEndian);
    OlderFuzzSample older;
    older.m_Items = sample.m_Items;
    AddObject(writer, older, 3, bigEndian);
    dynamic_array<uint8_t> bytes;
    writer.WriteToMemory(bytes);
    return bytes;
}

// One sample whose marks, which take no bytes, use the whole allowance of its
// read (and `beyond` more), split between its own array and two rows.
dynamic_array<uint8_t> MarksAtTheirAllowanceFile(size_t beyond)
{
    SerializedFileWriter writer;
    FuzzSample sample = MakeSample();
    sample.m_Marks.resize(ElementsWithoutBytes::kLeastAllowance / 2 + beyond);
    sample.m_MarkRows.resize(2);
    sample.m_MarkRows[0].marks.resize(ElementsWithoutBytes::kLeastAllowance / 4);
    sample.m_MarkRows[1].marks.resize(ElementsWithoutBytes::kLeastAllowance / 4);
    AddObject(writer, sample, 1, false);
    dynamic_array<uint8_t> bytes;
    writer.WriteToMemory(bytes);
    return bytes;
}

// Game objects and their components saved as a level file is.
dynamic_array<uint8_t> EngineObjectsFile(std::initializer_list<GameObject*> gameObjects, const std::string& scratch)
{
    PersistentManager& manager = GetPersistentManager();
    int64_t localID = 1;
    for (GameObject* gameObject : gameObjects)
    {
        manager.MakeObjectPersistent(*gameObject, scratch.c_str(), localID++);
        for (int32_t i = 0; i < gameObject->GetComponentCount(); ++i)
            manager.MakeObjectPersistent(*gameObject->ComponentAt(i), scratch.c_str(), localID++);
    }
    dynamic_array<uint8_t> bytes;
    if (!manager.WriteFile(scratch.c_str()))
        return bytes;
    std::ifstream file(scratch, std::ios::binary);
    for (int c = file.get(); c != EOF; c = file.get())
        bytes.push_back(static_cast<uint8_t>(c));
    std::remove(scratch.c_str());
    return bytes;
}

// A three-level posed tree: the Transforms' stored links and poses all have something to mutate.
dynamic_array<uint8_t> PosedHierarchy(const std::string& scratch)
{
    const PosedTree tree = MakePosedTree();
    return EngineObjectsFile({ tree.root, tree.arm, tree.hand, tree.leg }, scratch);
}

// A parent and a child whose references point both ways; the parent's name is
// long enough that reading its Transform moves past the first read block.
dynamic_array<uint8_t> HierarchyWithLongName(const std::string& scratch)
{
    GameObject& parent = CreateGameObjectWithComponents(std::string(70000, 'n').c_str(), { "Transform" });
    GameObject& child = CreateGameObjectWithComponents("child", { "Transform" });
    child.GetTransform()->SetParent(parent.GetTransform());
    return EngineObjectsFile({ &parent, &child }, scratch);
}
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <source folder>\n", argv[0]);
        return 2;
    }
    const std::string root = std::string(argv[1]) + "/files/fuzz/corpus";
    const std::string objects = std::string(argv[1]) + "/objects/fuzz/corpus";
    StartObjectModel();

    bool ok = Save(root + "/files_serialized_file_fuzzer", "little_endian", SampleFile(false));
    ok &= Save(root + "/files_serialized_file_fuzzer", "big_endian", SampleFile(true));
    ok &= Save(root + "/files_serialized_file_fuzzer", "marks_at_their_allowance", MarksAtTheirAllowanceFile(0));
    ok &= Save(root + "/files_serialized_file_fuzzer", "marks_past_their_allowance", MarksAtTheirAllowanceFile(1));

    const dynamic_array<uint8_t> serialized = SampleFile(false);
    const struct { const char* name; int compression; } archives[] = {
        { "stored", kCompressionNone }, { "lzma", kCompressionLzma }, { "lz4", kCompressionLz4 }, { "lz4hc", kCompressionLz4HC },
    };
    for (const auto& archive : archives)
    {
        ArchiveWriter writer;
        writer.AddNode("CAB-seed", serialized.data(), serialized.size(), archive::kNodeSerializedFile);
        writer.AddNode("CAB-seed.resS", "raw bytes", 9, 0);
        writer.AddNode("folder/empty", nullptr, 0, 0);
        dynamic_array<uint8_t> bytes;
        // Small blocks, so that reads cross them.
        ok &= writer.WriteToMemory(archive.compression, 256, bytes) && Save(root + "/files_archive_fuzzer", archive.name, bytes);
    }

    ArchiveWriter many;
    for (int i = 0; i < 300; ++i)
        many.AddNode(("n" + std::to_string(i)).c_str(), "x", 1, 0);
    dynamic_array<uint8_t> manyBytes;
    ok &= many.WriteToMemory(kCompressionNone, 4096, manyBytes) && Save(root + "/files_archive_fuzzer", "many_nodes", manyBytes);

    CreateDirectoryRecursive(objects.c_str());
    const std::string scratch = objects + "/.level-being-written";
    const dynamic_array<uint8_t> level = EngineObjectsFile({ &CreateGameObjectWithComponents("seed", { "Transform" }) }, scratch);
    ok &= !level.empty() && Save(objects + "/objects_object_loading_fuzzer", "game_object_with_transform", level);
    const dynamic_array<uint8_t> hierarchy = HierarchyWithLongName(scratch);
    ok &= !hierarchy.empty() && Save(objects + "/objects_object_loading_fuzzer", "hierarchy_with_long_name", hierarchy);
    const dynamic_array<uint8_t> posed = PosedHierarchy(scratch);
    ok &= !posed.empty() && Save(objects + "/objects_object_loading_fuzzer", "posed_transform_hierarchy", posed);
    return ok ? 0 : 1;
}

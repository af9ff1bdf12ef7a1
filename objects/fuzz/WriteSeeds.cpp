// Writes the seed corpora of the file and object-loading fuzz targets with the
// engine's own writers: serialized files of the fuzzed sample class, archives of
// them in every compression, and engine objects saved by the persistent manager.
// Run: objects_fuzz_seeds <source folder>
#include <cstdio>
#include <fstream>
#include <string>

#include "core/utilities/FileUtilities.h"
#include "files/archives/ArchiveFormat.h"
#include "files/archives/ArchiveWriter.h"
#include "files/archives/Decompressor.h"
#include "files/fuzz/FuzzSample.h"
#include "objects/persistence/PersistentManager.h"
#include "files/serialization/CachedWriter.h"
#include "files/serialization/SerializedFileWriter.h"
#include "files/serialization/StreamedBinaryWrite.h"
#include "files/serialization/TypeTreeBuilder.h"
#include "objects/gameobjects/Component.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "objects/types/ObjectModelStartup.h"

namespace
{
constexpr int32_t kFuzzSampleClassID = 114;

bool Save(const std::string& folder, const char* name, const dynamic_array<uint8_t>& bytes)
{
    CreateDirectoryRecursive(folder.c_str());
    const std::string path = folder + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    const bool written = file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file != nullptr)
        std::fclose(file);
    if (!written)
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return written;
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
    sample.m_Refs.push_back(FuzzRef{ 2 });
    dynamic_array<int32_t> row;
    row.push_back(-1);
    sample.m_Nested.push_back(row);
    return sample;
}

dynamic_array<uint8_t> SampleFile(bool bigEndian)
{
    FuzzSample sample = MakeSample();
    TypeTree tree;
    {
        TypeTreeBuilder builder(tree);
        builder.BeginTransfer("Base", FuzzSample::GetTypeString(), &sample, kNoTransferFlags);
        sample.Transfer(builder);
        builder.EndTransfer();
    }
    SerializedFileWriter writer;
    writer.SetBigEndian(bigEndian);
    const uint32_t type = writer.AddType(kFuzzSampleClassID, tree);
    writer.AddExternal("library/other");
    for (int64_t pathID : { 1, 2 })
    {
        dynamic_array<uint8_t> data;
        MemoryCacheWriter sink(data);
        StreamedBinaryWrite write(bigEndian ? static_cast<uint32_t>(kSwapEndianess) : 0u);
        write.BeginWriting(sink);
        sample.Transfer(write);
        write.EndWriting();
        writer.AddObject(pathID, type, data.data(), data.size());
    }
    dynamic_array<uint8_t> bytes;
    writer.WriteToMemory(bytes);
    return bytes;
}

// A game object with a transform, saved as a level file is.
dynamic_array<uint8_t> EngineObjectsFile(const std::string& scratch)
{
    GameObject& gameObject = CreateGameObjectWithComponents("seed", { "Transform" });
    PersistentManager& manager = GetPersistentManager();
    manager.MakeObjectPersistent(gameObject, scratch.c_str(), 1);
    int64_t localID = 2;
    for (int32_t i = 0; i < gameObject.GetComponentCount(); ++i)
        manager.MakeObjectPersistent(*gameObject.ComponentAt(i), scratch.c_str(), localID++);
    dynamic_array<uint8_t> bytes;
    if (!manager.WriteFile(scratch.c_str()))
        return bytes;
    std::ifstream file(scratch, std::ios::binary);
    for (int c = file.get(); c != EOF; c = file.get())
        bytes.push_back(static_cast<uint8_t>(c));
    std::remove(scratch.c_str());
    return bytes;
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

    const dynamic_array<uint8_t> serialized = SampleFile(false);
    const struct { const char* name; int compression; } archives[] = {
        { "stored", kCompressionNone }, { "lzma", kCompressionLzma }, { "lz4", kCompressionLz4 }, { "lz4hc", kCompressionLz4HC },
    };
    for (const auto& archive : archives)
    {
        ArchiveWriter writer;
        writer.AddNode("CAB-seed", serialized.data(), serialized.size(), archive::kNodeSerializedFile);
        writer.AddNode("CAB-seed.resS", "raw bytes", 9, 0);
        dynamic_array<uint8_t> bytes;
        // Small blocks, so that reads cross them.
        ok &= writer.WriteToMemory(archive.compression, 256, bytes) && Save(root + "/files_archive_fuzzer", archive.name, bytes);
    }

    const dynamic_array<uint8_t> level = EngineObjectsFile(objects + "/.level-being-written");
    ok &= !level.empty() && Save(objects + "/objects_object_loading_fuzzer", "game_object_with_transform", level);
    return ok ? 0 : 1;
}

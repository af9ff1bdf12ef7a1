// Writes the seed inputs of the managed-fields fuzz target with the engine's
// own writers, into $VISTREL_WRITE_FUZZ_SEEDS/serialization_managed_fields_fuzzer/
// (serialization/fuzz/corpus is where they are kept). Skipped unless that variable is set.

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "files/serialization/SerializedFileWriter.h"
#include "serialization/tests/FieldSerializationTest.h"
#include "serialization/tests/FieldTestClasses.h"

using namespace FieldTests;

namespace
{
using FuzzSeeds = FieldSerializationTest;

// The fuzz target reads the rest as streamed data (first byte even) or as a serialized file (odd).
void Save(const std::string& folder, const char* name, uint8_t form, const dynamic_array<uint8_t>& bytes)
{
    ::mkdir(folder.c_str(), 0755);
    std::ofstream file(folder + "/" + name, std::ios::binary);
    file.put(static_cast<char>(form));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Everything* MakeEverything()
{
    auto* e = rt::New<Everything>();
    e->title = System::String::FromUtf8("seed title");
    e->numbers = rt::Array<int32_t>::New(5);
    for (int32_t i = 0; i < 5; ++i)
        e->numbers.Set(i, i * 3 - 4);
    e->inners = rt::Array<Inner*>::New(2);
    e->head = rt::New<Circle>();
    e->head->next = e->head;
    e->shapes = rt::Array<Shape*>::New(2);
    e->shapes.Set(0, e->head);
    e->shapes.Set(1, rt::New<Circle>());
    return e;
}
}

TEST_F(FuzzSeeds, WriteSeedsOfTheManagedFieldsFuzzTarget)
{
    const char* out = std::getenv("VISTREL_WRITE_FUZZ_SEEDS");
    if (out == nullptr)
        GTEST_SKIP() << "set VISTREL_WRITE_FUZZ_SEEDS to a folder to write the seeds";
    const std::string folder = std::string(out) + "/serialization_managed_fields_fuzzer";
    ::mkdir(out, 0755);

    const StoredObject stored = Write(MakeEverything(), Everything::StaticClass());
    Save(folder, "streamed-everything", 0, stored.data);

    SerializedFileWriter writer;
    const uint32_t type = writer.AddType(114, stored.tree);
    ASSERT_TRUE(writer.AddObject(1, type, stored.data.data(), stored.data.size()));
    const StoredObject empty = Write(rt::New<Everything>(), Everything::StaticClass());
    ASSERT_TRUE(writer.AddObject(2, type, empty.data.data(), empty.data.size()));
    dynamic_array<uint8_t> file;
    writer.WriteToMemory(file);
    Save(folder, "file-of-two-objects", 1, file);
}

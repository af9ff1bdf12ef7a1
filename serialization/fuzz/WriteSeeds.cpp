// Writes the seed corpus of the managed-fields fuzz target: a script component
// with a field of every kind, written by the managed field transfer, as bare
// streamed data (first byte even) and as a serialized file (first byte odd)
// that also holds an object with every field at its default;
// and the streamed data with a [SerializeReference] object naming an engine
// class, a nested class's path and a generic class definition; and streamed
// data of arrays in array elements, of a chain to the depth limit, of arrays
// of every element kind, of a reference to any object, of fields named like
// the stored objects' list, of elements without stored bytes and of a
// reference to an object large in memory (the form byte's bits 1 to 3 name
// their classes).
// Run: serialization_fuzz_seeds <source>/serialization/fuzz/corpus
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "cmake/fuzz/SeedFile.h"
#include "files/serialization/CachedWriter.h"
#include "files/serialization/SerializedFileWriter.h"
#include "files/serialization/StreamedBinaryWrite.h"
#include "files/serialization/TypeTreeBuilder.h"
#include "serialization/ManagedFieldTransfer.h"
#include "serialization/tests/FieldTestClasses.h"
#include "serialization/tests/FieldTestRuntime.h"

using namespace FieldTests;

namespace
{
constexpr int32_t kScriptClassID = 114;

Everything* MakeFilled()
{
    auto* e = rt::New<Everything>();
    e->flag = true;
    e->count = -77;
    e->huge = ~uint64_t(0) - 5;
    e->precise = 1.0 / 3.0;
    e->title = System::String::FromUtf8("caf\xc3\xa9");
    e->inner = rt::New<Inner>();
    e->inner->value = 99;
    e->numbers = rt::Array<int32_t>::New(5);
    for (int32_t i = 0; i < 5; ++i)
        e->numbers[i] = i * 3 - 4;
    // One element set, one null.
    e->inners = rt::Array<Inner*>::New(2);
    e->inners.Set(0, rt::New<Inner>());
    // [SerializeReference] fields: a cycle, and an array sharing one of its objects.
    auto* circle = rt::New<Circle>();
    circle->radius = 9.5f;
    e->head = rt::New<Shape>();
    e->head->next = circle;
    circle->next = e->head;
    e->shapes = rt::Array<Shape*>::New(2);
    e->shapes.Set(0, circle);
    e->chain = rt::New<Chain>();
    return e;
}

// A streamed string: its length, its bytes, then padding to four bytes.
std::string Encoded(const std::string& text)
{
    const uint32_t length = static_cast<uint32_t>(text.size());
    std::string bytes(reinterpret_cast<const char*>(&length), sizeof(length));
    bytes += text;
    bytes.append((4 - text.size() % 4) % 4, '\0');
    return bytes;
}

// The same data with the class of one [SerializeReference] object renamed:
// empty when the data names no such object.
dynamic_array<uint8_t> RenamingTheCircle(const dynamic_array<uint8_t>& data, const char* className, const char* nameSpace,
                                         const char* assembly)
{
    const std::string from = Encoded("Circle") + Encoded("FieldTests") + Encoded("FieldTests");
    const std::string to = Encoded(className) + Encoded(nameSpace) + Encoded(assembly);
    std::string bytes(reinterpret_cast<const char*>(data.data()), data.size());
    const size_t at = bytes.find(from);
    dynamic_array<uint8_t> out;
    if (at == std::string::npos)
        return out;
    bytes.replace(at, from.size(), to);
    for (char c : bytes)
        out.push_back(static_cast<uint8_t>(c));
    return out;
}

// The object's fields as the streamed write stores them.
bool WriteFields(Everything* object, dynamic_array<uint8_t>& data, uint32_t flags = 0)
{
    MemoryCacheWriter sink(data);
    StreamedBinaryWrite writer(flags);
    writer.BeginWriting(sink);
    TransferManagedObject(object, Everything::StaticClass(), writer);
    return writer.EndWriting();
}

template<class T>
bool WriteObjectFields(T* object, dynamic_array<uint8_t>& data)
{
    MemoryCacheWriter sink(data);
    StreamedBinaryWrite writer;
    writer.BeginWriting(sink);
    TransferManagedObject(object, T::StaticClass(), writer);
    return writer.EndWriting();
}

PartGroupArray* MakeGroups()
{
    auto* groups = rt::New<PartGroupArray>();
    groups->groups = rt::Array<PartGroup*>::New(3);
    for (int32_t i = 0; i < 3; ++i)
    {
        auto* group = rt::New<PartGroup>();
        group->parts = rt::Array<Part*>::New(2);
        group->parts.Set(0, rt::New<Part>());
        group->parts[0]->weight = i;
        group->parts[0]->shape = rt::New<Shape>();
        groups->groups.Set(i, group);
    }
    return groups;
}

ChainArray* MakeChains()
{
    auto* chains = rt::New<ChainArray>();
    chains->chains = rt::Array<Chain*>::New(2);
    for (int32_t i = 0; i < 2; ++i)
    {
        Chain* link = rt::New<Chain>();
        chains->chains.Set(i, link);
        for (int32_t level = 0; level < 12; ++level, link = link->child)
        {
            link->level = level;
            link->child = rt::New<Chain>();
        }
    }
    return chains;
}

ArrayKinds* MakeArrayKinds()
{
    auto* kinds = rt::New<ArrayKinds>();
    kinds->bools = rt::Array<bool>::New(3);
    kinds->bools[1] = true;
    kinds->bytes = rt::Array<uint8_t>::New(5);
    kinds->letters = rt::Array<char16_t>::New(3);
    kinds->shorts = rt::Array<int16_t>::New(3);
    kinds->longs = rt::Array<int64_t>::New(2);
    kinds->doubles = rt::Array<double>::New(2);
    kinds->tinies = rt::Array<Tiny>::New(3);
    kinds->moods = rt::Array<Mood>::New(2);
    kinds->flags = rt::Array<Flags>::New(2);
    kinds->boolList = rt::New<System::Collections::Generic::List<bool>>();
    kinds->boolList->Add(true);
    kinds->targets = rt::Array<ZerozaEngine::Object*>::New(2);
    kinds->innerList = rt::New<System::Collections::Generic::List<Inner*>>();
    kinds->innerList->Add(rt::New<Inner>());
    kinds->afterBools = kinds->afterBytes = kinds->afterLetters = kinds->afterShorts = 1;
    kinds->afterTinies = kinds->afterFlags = kinds->afterBoolList = kinds->last = 2;
    return kinds;
}

ReferencesNamedOuter* MakeReferencesNamed()
{
    auto* outer = rt::New<ReferencesNamedOuter>();
    outer->inner = rt::New<ReferencesNamedHolder>();
    outer->inner->references = rt::Array<int32_t>::New(2);
    outer->inner->head = rt::New<Circle>();
    auto* held = rt::New<ReferencesNamedHolder>();
    held->head = outer->inner->head;
    outer->held = held;
    return outer;
}

// A seed is the form byte the target reads first, then the data.
bool Save(const std::filesystem::path& path, uint8_t form, const dynamic_array<uint8_t>& bytes)
{
    std::string seed(1, static_cast<char>(form));
    seed.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return WriteSeedFile(path.parent_path(), path.filename().string(), seed.data(), seed.size());
}
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    StartFieldTestRuntime();
    Everything* object = MakeFilled();

    TypeTree tree;
    TypeTreeBuilder builder(tree);
    builder.BeginTransfer("Base", "MonoBehaviour", nullptr, kNoTransferFlags);
    TransferManagedObject(object, Everything::StaticClass(), builder);
    builder.EndTransfer();

    dynamic_array<uint8_t> data;
    dynamic_array<uint8_t> defaults;
    if (!WriteFields(object, data) || !WriteFields(rt::New<Everything>(), defaults))
        return 1;
    SerializedFileWriter file;
    const uint32_t type = file.AddType(kScriptClassID, tree);
    file.AddObject(1, type, data.data(), data.size());
    file.AddObject(2, type, defaults.data(), defaults.size());
    dynamic_array<uint8_t> serialized;
    file.WriteToMemory(serialized);

    // A big-endian file swaps every number of its objects, those of their [SerializeReference] objects too.
    dynamic_array<uint8_t> swapped;
    if (!WriteFields(object, swapped, kSwapEndianess))
        return 1;
    SerializedFileWriter bigEndianFile;
    bigEndianFile.SetBigEndian(true);
    bigEndianFile.AddObject(1, bigEndianFile.AddType(kScriptClassID, tree), swapped.data(), swapped.size());
    dynamic_array<uint8_t> bigEndian;
    bigEndianFile.WriteToMemory(bigEndian);

    const std::filesystem::path folder = std::filesystem::path(argv[1]) / "serialization_managed_fields_fuzzer";
    bool ok = Save(folder / "streamed", 0, data) && Save(folder / "serialized_file", 1, serialized) &&
              Save(folder / "serialized_file_big_endian", 1, bigEndian);
    // The engine class must be refused, the nested path resolved level by level, the generic definition refused.
    const struct
    {
        const char* seed;
        const char* className;
        const char* nameSpace;
        const char* assembly;
    } kRenames[] = {
        {"reference_naming_an_engine_class", "MonoBehaviour", "ZerozaEngine", "ZerozaEngine.CoreModule"},
        {"reference_naming_a_nested_class", "Catalog/Entry/Detail", "FieldTests", "FieldTests"},
        {"reference_naming_a_generic_definition", "Box`1", "FieldTests", "FieldTests"},
    };
    for (const auto& rename : kRenames)
    {
        const dynamic_array<uint8_t> renamed = RenamingTheCircle(data, rename.className, rename.nameSpace, rename.assembly);
        ok = !renamed.empty() && Save(folder / rename.seed, 0, renamed) && ok;
    }
    dynamic_array<uint8_t> groups;
    dynamic_array<uint8_t> chains;
    ok = WriteObjectFields(MakeGroups(), groups) && Save(folder / "streamed_arrays_in_array_elements", 2, groups) && ok;
    ok = WriteObjectFields(MakeChains(), chains) && Save(folder / "streamed_chains_to_the_depth_limit", 4, chains) && ok;
    auto* holder = rt::New<AnyHolder>();
    holder->anything = rt::New<Circle>();
    auto* catalogs = rt::New<CatalogArray>();
    catalogs->catalogs = rt::Array<Catalog*>::New(3);
    for (int32_t i = 0; i < 3; ++i)
        catalogs->catalogs.Set(i, rt::New<Catalog>());
    catalogs->after = 7;
    dynamic_array<uint8_t> kinds;
    dynamic_array<uint8_t> any;
    dynamic_array<uint8_t> named;
    dynamic_array<uint8_t> empty;
    ok = WriteObjectFields(MakeArrayKinds(), kinds) && Save(folder / "streamed_arrays_of_every_kind", 8, kinds) && ok;
    ok = WriteObjectFields(holder, any) && Save(folder / "streamed_reference_to_any_object", 10, any) && ok;
    ok = WriteObjectFields(MakeReferencesNamed(), named) && Save(folder / "streamed_fields_named_like_the_list", 12, named) && ok;
    ok = WriteObjectFields(catalogs, empty) && Save(folder / "streamed_elements_without_bytes", 14, empty) && ok;
    // A referenced object far larger in memory than its stored fields.
    auto* large = rt::New<AnyHolder>();
    large->anything = rt::New<SlabBox>();
    dynamic_array<uint8_t> slab;
    ok = WriteObjectFields(large, slab) && Save(folder / "streamed_reference_to_an_object_large_in_memory", 10, slab) && ok;
    return ok ? 0 : 1;
}

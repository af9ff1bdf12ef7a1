// Reads the managed fields of a script component with a field of every kind
// from damaged data. The first byte picks the input's form: even, the rest is
// the component's streamed data (read by the streamed pass and against the
// current type tree); odd, the rest is a serialized file whose objects are read
// against their stored (damaged) type trees. Its bits 1 to 3 pick the class
// read, the component by default; the others nest arrays of classes with
// [SerializeReference] fields, reach the depth limit, hold arrays of every
// element kind, a reference to any object, fields named like the stored
// objects' list, or elements that take no stored bytes.

#include <cstddef>
#include <cstdint>

#include "core/log/Console.h"

#include "files/serialization/CacheReaderBase.h"
#include "files/serialization/SerializedFile.h"
#include "files/serialization/Transfer.h"
#include "serialization/ManagedFieldTransfer.h"
#include "serialization/tests/FieldTestClasses.h"
#include "serialization/tests/FieldTestRuntime.h"

namespace
{
constexpr size_t kClassCount = 8;

ScriptingClassPtr ReadClass(size_t index)
{
    static const ScriptingClassPtr classes[kClassCount] = {
        FieldTests::Everything::StaticClass(), FieldTests::PartGroupArray::StaticClass(),
        FieldTests::ChainArray::StaticClass(), FieldTests::Everything::StaticClass(),
        FieldTests::ArrayKinds::StaticClass(), FieldTests::AnyHolder::StaticClass(),
        FieldTests::ReferencesNamedOuter::StaticClass(), FieldTests::CatalogArray::StaticClass()};
    return classes[index];
}

ScriptingObjectPtr NewObject(size_t index)
{
    switch (index)
    {
        case 1: return rt::New<FieldTests::PartGroupArray>();
        case 2: return rt::New<FieldTests::ChainArray>();
        case 4: return rt::New<FieldTests::ArrayKinds>();
        case 5: return rt::New<FieldTests::AnyHolder>();
        case 6: return rt::New<FieldTests::ReferencesNamedOuter>();
        case 7: return rt::New<FieldTests::CatalogArray>();
        default: return rt::New<FieldTests::Everything>();
    }
}

const TypeTree& CurrentTree(size_t index)
{
    static TypeTree* trees[kClassCount] = {};
    if (trees[index] == nullptr)
    {
        auto* built = new TypeTree();
        TypeTreeBuilder builder(*built);
        builder.BeginTransfer("Base", "MonoBehaviour", nullptr, kNoTransferFlags);
        TransferManagedObject(nullptr, ReadClass(index), builder);
        builder.EndTransfer();
        trees[index] = built;
    }
    return *trees[index];
}

void ReadStreamedData(size_t index, const uint8_t* data, size_t size)
{
    ScriptingClassPtr klass = ReadClass(index);
    MemoryCacheReader source(data, size);
    {
        StreamedBinaryRead reader;
        reader.BeginReading(source, 0, size);
        TransferManagedObject(NewObject(index), klass, reader);
        reader.EndReading();
    }
    SafeBinaryRead reader;
    reader.BeginReading(source, 0, size, CurrentTree(index));
    TransferManagedObject(NewObject(index), klass, reader);
    reader.EndReading();
}

void ReadSerializedFile(size_t index, const uint8_t* data, size_t size)
{
    ScriptingClassPtr klass = ReadClass(index);
    MemoryCacheReader source(data, size);
    SerializedFile file;
    if (!file.InitializeRead(source))
        return;
    for (size_t i = 0; i < file.ObjectCount(); ++i)
    {
        SafeBinaryRead reader(file.ReadFlags());
        if (!file.BeginSafeRead(file.Object(i).pathID, reader))
            continue;
        TransferManagedObject(NewObject(index), klass, reader);
        reader.EndReading();
    }
}
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    StartFieldTestRuntime();
    for (size_t index = 0; index < kClassCount; ++index)
        CurrentTree(index);
    // Damaged data is reported on every input; the reports are not what is tested.
    SilenceConsole();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t index = (data[0] >> 1) & (kClassCount - 1);
    if ((data[0] & 1) == 0)
        ReadStreamedData(index, data + 1, size - 1);
    else
        ReadSerializedFile(index, data + 1, size - 1);
    return 0;
}

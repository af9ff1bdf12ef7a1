// Reads the managed fields of a script component with a field of every kind
// from damaged data. The first byte picks the input's form: even, the rest is
// the component's streamed data (read by the streamed pass and against the
// current type tree); odd, the rest is a serialized file whose objects are read
// against their stored (damaged) type trees.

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
const TypeTree& CurrentTree()
{
    static TypeTree* tree = [] {
        auto* built = new TypeTree();
        TypeTreeBuilder builder(*built);
        builder.BeginTransfer("Base", "MonoBehaviour", nullptr, kNoTransferFlags);
        TransferManagedObject(nullptr, FieldTests::Everything::StaticClass(), builder);
        builder.EndTransfer();
        return built;
    }();
    return *tree;
}

void ReadStreamedData(const uint8_t* data, size_t size)
{
    MemoryCacheReader source(data, size);
    {
        StreamedBinaryRead reader;
        reader.BeginReading(source, 0, size);
        TransferManagedObject(rt::New<FieldTests::Everything>(), FieldTests::Everything::StaticClass(), reader);
        reader.EndReading();
    }
    SafeBinaryRead reader;
    reader.BeginReading(source, 0, size, CurrentTree());
    TransferManagedObject(rt::New<FieldTests::Everything>(), FieldTests::Everything::StaticClass(), reader);
    reader.EndReading();
}

void ReadSerializedFile(const uint8_t* data, size_t size)
{
    MemoryCacheReader source(data, size);
    SerializedFile file;
    if (!file.InitializeRead(source))
        return;
    for (size_t i = 0; i < file.ObjectCount(); ++i)
    {
        SafeBinaryRead reader(file.ReadFlags());
        if (!file.BeginSafeRead(file.Object(i).pathID, reader))
            continue;
        TransferManagedObject(rt::New<FieldTests::Everything>(), FieldTests::Everything::StaticClass(), reader);
        reader.EndReading();
    }
}
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    StartFieldTestRuntime();
    CurrentTree();
    // Damaged data is reported on every input; the reports are not what is tested.
    SilenceConsole();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    if ((data[0] & 1) == 0)
        ReadStreamedData(data + 1, size - 1);
    else
        ReadSerializedFile(data + 1, size - 1);
    return 0;
}

// Reads the managed fields of a script component with a field of every kind
// from damaged data. The first byte picks the input's form: even, the rest is
// the component's streamed data (read by the streamed pass and against the
// current type tree); odd, the rest is a serialized file whose objects are read
// against their stored (damaged) type trees. Its bits 1 to 3 pick the class
// read, the component by default; the others nest arrays of classes with
// [SerializeReference] fields, reach the depth limit, hold arrays of every
// element kind, a reference to any object, fields named like the stored
// objects' list, or elements that take no stored bytes. Its bit 4 makes the
// streamed data's source claim 2 GiB more than the input holds, as an archive
// node whose later blocks do not decode: reads past the input fail.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The input as one block of a source that claims `claimed` bytes.
class ClaimingSource : public CacheReaderBase
{
public:
    ClaimingSource(const uint8_t* data, size_t size, size_t claimed) : m_Data(data), m_Size(size), m_Claimed(claimed) {}

    bool DirectRead(void* destination, size_t position, size_t size) override
    {
        if (position > m_Size || size > m_Size - position)
            return false;
        if (size != 0)
            std::memcpy(destination, m_Data + position, size);
        return true;
    }
    bool LockCacheBlock(size_t block, const uint8_t** start, const uint8_t** end) override
    {
        if (block != 0 || m_Size == 0)
            return false;
        *start = m_Data;
        *end = m_Data + m_Size;
        return true;
    }
    void UnlockCacheBlock(size_t) override {}
    size_t GetCacheSize() const override { return std::max<size_t>(m_Size, 1); }
    const char* GetPathName() const override { return "claiming"; }
    size_t GetFileLength() const override { return m_Claimed; }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_Claimed;
};

void ReadStreamedData(size_t index, const uint8_t* data, size_t size, bool claimsMore)
{
    ScriptingClassPtr klass = ReadClass(index);
    ClaimingSource source(data, size, claimsMore ? size + (size_t(1) << 31) : size);
    const size_t length = source.GetFileLength();
    {
        StreamedBinaryRead reader;
        reader.BeginReading(source, 0, length);
        TransferManagedObject(NewObject(index), klass, reader);
        reader.EndReading();
    }
    SafeBinaryRead reader;
    reader.BeginReading(source, 0, length, CurrentTree(index));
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
        ReadStreamedData(index, data + 1, size - 1, (data[0] & 0x10) != 0);
    else
        ReadSerializedFile(index, data + 1, size - 1);
    return 0;
}

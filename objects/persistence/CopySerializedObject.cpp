/*
 * Copies an object by writing it to a temporary buffer and reading that buffer into the
 * destination. Both passes need the same flags, since the read has to expect exactly the fields
 * that were written.
 */
#include "objects/persistence/CopySerializedObject.h"

#include "core/log/Log.h"
#include "files/serialization/CacheReaderBase.h"
#include "files/serialization/CacheWriterBase.h"
#include "files/serialization/Transfer.h"
#include "objects/types/Object.h"

void CopySerializedObject(Object& source, Object& destination, uint32_t transferFlags)
{
    // Compared by address, so a derived class does not match its base.
    if (&source.GetRuntimeType() != &destination.GetRuntimeType())
    {
        LogFormat(kLogError, "Source and Destination Types do not match");
        return;
    }
    dynamic_array<uint8_t> bytes(MemLabelId::TempAlloc);
    MemoryCacheWriter writer(bytes);
    StreamedBinaryWrite write(transferFlags);
    write.BeginWriting(writer);
    source.TransferStreamedWrite(write);
    // A failed write ends here, before the destination is touched.
    if (!write.EndWriting())
        return;

    MemoryCacheReader reader(bytes.data(), bytes.size());
    StreamedBinaryRead read(transferFlags);
    read.BeginReading(reader, 0, bytes.size());
    destination.TransferStreamedRead(read);
    read.EndReading();
    destination.CheckConsistency();
    destination.AwakeFromLoad(kDefaultAwakeFromLoad);
}

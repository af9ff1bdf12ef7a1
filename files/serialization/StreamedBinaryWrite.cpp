/*
 * Writes values through one CachedWriter in the layout StreamedBinaryRead expects. BeginWriting
 * comes first, since alignment is measured from the position it records, and the result is known
 * only from EndWriting.
 */
#include "files/serialization/StreamedBinaryWrite.h"

#include <cstdint>

void StreamedBinaryWrite::BeginWriting(CacheWriterBase& cacher)
{
    m_Cache.InitWrite(cacher);
    m_Start = m_Cache.GetPosition();
    m_CountTooLarge = false;
}

bool StreamedBinaryWrite::EndWriting()
{
    // CompleteWriting stands first so that it runs even when a count was too large.
    return m_Cache.CompleteWriting() && !m_CountTooLarge;
}

bool StreamedBinaryWrite::WriteCount(size_t count)
{
    if (count > static_cast<size_t>(INT32_MAX))
    {
        // Nothing is stored for such a count and the callers skip the contents too; the flag makes
        // EndWriting report the failure.
        m_CountTooLarge = true;
        return false;
    }
    int32_t stored = static_cast<int32_t>(count);
    TransferBasicData(stored);
    return true;
}

void StreamedBinaryWrite::TransferString(core::string& data)
{
    TransferStringBytes(data.data(), data.size());
}

void StreamedBinaryWrite::TransferStringBytes(const char* bytes, size_t size)
{
    if (!WriteCount(size))
        return;
    m_Cache.Write(bytes, size);
    Align();
}

void StreamedBinaryWrite::TransferPPtr(int32_t& instanceID)
{
    LocalSerializedObjectIdentifier identifier;
    if (NeedsInstanceIDRemapping() && m_Resolver != nullptr)
        m_Resolver->InstanceIDToFileAndPathID(instanceID, identifier);
    else
        identifier.localIdentifierInFile = instanceID;
    TransferBasicData(identifier.localSerializedFileIndex);
    TransferBasicData(identifier.localIdentifierInFile);
}

void StreamedBinaryWrite::TransferTypeless(uint32_t* byteSize, const char*, TransferMetaFlags)
{
    TransferBasicData(*byteSize);
}

void StreamedBinaryWrite::TransferTypelessData(uint32_t byteSize, const void* data)
{
    m_Cache.Write(data, byteSize);
    Align();
}

void StreamedBinaryWrite::Align()
{
    static const uint8_t kZeros[4] = {};
    // With a start of 10 and a position of 17, 7 & 3 = 3, so one zero byte follows.
    const size_t misalignment = (m_Cache.GetPosition() - m_Start) & 3;
    if (misalignment != 0)
        m_Cache.Write(kZeros, 4 - misalignment);
}

/*
 * Reads values in the order the writing pass stored them, through one CachedReader that holds the
 * cursor and the error state. BeginReading sets the range; after that, stored counts and lengths
 * are compared with the bytes left before storage is made for them. A failure is recorded in the
 * reader and the transfer carries on, so callers look at HasError before relying on the values.
 */
#include "files/serialization/StreamedBinaryRead.h"

#include <algorithm>

void StreamedBinaryRead::BeginReading(CacheReaderBase& cacher, size_t position, size_t size)
{
    m_Cache.InitRead(cacher, position, size);
    // Follows InitRead because it is handed the reader that call sets up.
    m_ElementsWithoutBytes.Reset(m_Cache);
}

bool StreamedBinaryRead::ReadCount(int32_t count, uint64_t elementSize)
{
    // Dividing the bytes left avoids a product that could overflow: with 10 bytes left and 4-byte
    // elements, 10 / 4 = 2, so a count of 3 fails. Size 0 is split off first, as it cannot be a
    // divisor.
    const bool fits = count >= 0 && (elementSize == 0 ? m_ElementsWithoutBytes.Take(static_cast<uint64_t>(count))
                                                      : static_cast<uint64_t>(count) <= m_Cache.BytesLeft() / elementSize);
    if (!fits)
    {
        m_Cache.SetError();
        return false;
    }
    // An earlier error also fails the count, even one that fits.
    return !m_Cache.HasError();
}

int32_t StreamedBinaryReadStringLength(StreamedBinaryRead& transfer)
{
    int32_t length = 0;
    transfer.TransferBasicData(length);
    if (length < 0 || static_cast<size_t>(length) > transfer.GetCachedReader().BytesLeft())
    {
        transfer.GetCachedReader().SetError();
        return 0;
    }
    return length;
}

void StreamedBinaryReadStringBytes(StreamedBinaryRead& transfer, core::string& data, size_t length)
{
    size_t done = 0;
    // The body runs once even for length 0, which is what empties a string that held text before.
    do
    {
        const size_t end = done + std::min(CachedReader::kGrowthPiece, length - done);
        // With capacity 100, `end` 150 and length 1000 this reserves 200; near the end, `length`
        // caps the doubling.
        if (data.capacity() < end)
            data.reserve(std::min(length, std::max(end, 2 * data.capacity())));
        data.ResizeUninitialized(end);
        transfer.ReadDirect(data.begin() + done, end - done);
        done = end;
    } while (done < length && !transfer.HasError());
}

void StreamedBinaryReadTransferString(StreamedBinaryRead& transfer, core::string& data)
{
    StreamedBinaryReadStringBytes(transfer, data, static_cast<size_t>(StreamedBinaryReadStringLength(transfer)));
}

void StreamedBinaryRead::TransferString(core::string& data)
{
    StreamedBinaryReadTransferString(*this, data);
    // The free function leaves the cursor right after the bytes; the padding is skipped here. A
    // 5-byte string takes 4 + 5 = 9 bytes, then 3 of padding.
    Align();
}

void StreamedBinaryRead::TransferPPtr(int32_t& instanceID)
{
    LocalSerializedObjectIdentifier identifier;
    // Both fields are read whether or not a resolver is used, so the cursor moves the same way.
    // Without one, the file index is dropped and the id narrowed to 32 bits.
    TransferBasicData(identifier.localSerializedFileIndex);
    TransferBasicData(identifier.localIdentifierInFile);
    if (NeedsInstanceIDRemapping() && m_Resolver != nullptr)
        m_Resolver->FileAndPathIDToInstanceID(identifier, instanceID);
    else
        instanceID = static_cast<int32_t>(identifier.localIdentifierInFile);
}

void StreamedBinaryRead::TransferTypeless(uint32_t* byteSize, const char*, TransferMetaFlags)
{
    uint32_t size = 0;
    TransferBasicData(size);
    if (size > m_Cache.BytesLeft())
    {
        m_Cache.SetError();
        size = 0;
    }
    *byteSize = size;
}

void StreamedBinaryRead::TransferTypelessData(uint32_t byteSize, void* data)
{
    if (data != nullptr)
        m_Cache.Read(data, byteSize);
    else
        m_Cache.Skip(byteSize);
    Align();
}

void StreamedBinaryRead::TransferTypelessData(uint32_t byteSize, dynamic_array<uint8_t>& bytes)
{
    CachedReaderReadGrowing(m_Cache, bytes, byteSize);
    Align();
}

bool StreamedBinaryRead::TransferTypelessData(uint32_t byteSize, GrowReadStorage grow, void* context)
{
    const bool read = CachedReaderReadGrowing(m_Cache, byteSize, grow, context);
    // Aligns after a failed read too; the result was taken beforehand.
    Align();
    return read;
}

void StreamedBinaryRead::Align()
{
    // Counted from the start of the range, not of the source: offset 6 skips 2 bytes.
    const size_t offset = m_Cache.GetPosition() - m_Cache.GetRangeStart();
    const size_t misalignment = offset & 3;
    if (misalignment != 0)
        m_Cache.Skip(4 - misalignment);
}

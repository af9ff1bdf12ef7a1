#pragma once

#include <algorithm>

#include "files/serialization/CachedReader.h"
#include "files/serialization/ElementsWithoutBytes.h"
#include "files/serialization/SerializeTraits.h"
#include "files/serialization/TransferBase.h"
#include "files/serialization/TypeTreeBuilder.h"

// The fewest bytes one stored T can take: its size for a basic value, else
// what its type tree says (worked out once per type).
template<class T>
uint64_t LeastStoredSizeOf()
{
    if constexpr (SerializeTraits<T>::kIsBasicType)
        return sizeof(T);
    else
    {
        static const uint64_t least = [] {
            T value{};
            TypeTree tree;
            TypeTreeBuilder builder(tree);
            builder.BeginTransfer("Base", SerializeTraits<T>::GetTypeString(), &value, kNoTransferFlags);
            SerializeTraits<T>::Transfer(value, builder);
            builder.EndTransfer();
            return LeastStoredSize(tree);
        }();
        return least;
    }
}

// The streamed binary reading pass, the twin of StreamedBinaryWrite. Counts are
// checked against the bytes left and the fewest bytes an element takes (elements
// of no bytes against ElementsWithoutBytes), so a forged count fails (HasError)
// instead of allocating more than the data could hold; reads past the end yield
// zeros and an error.
class StreamedBinaryRead : public TransferBase
{
public:
    explicit StreamedBinaryRead(uint32_t flags = 0) : TransferBase(flags) {}

    bool IsReading() const { return true; }
    bool IsReadingPPtr() const { return true; }

    CachedReader& GetCachedReader() { return m_Cache; }
    void BeginReading(CacheReaderBase& cacher, size_t position, size_t size);
    // The number of bytes read.
    size_t EndReading() { return m_Cache.End(); }
    bool HasError() const { return m_Cache.HasError(); }

    template<class T>
    void Transfer(T& data, const char*, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        VersionScope scope(*this);
        SerializeTraits<T>::Transfer(data, *this);
        if (metaFlags & kAlignBytesFlag)
            Align();
    }
    template<class T>
    void TransferWithTypeString(T& data, const char* name, const char*, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        Transfer(data, name, metaFlags);
    }

    template<class T>
    void TransferBasicData(T& data)
    {
        ReadStoredValue(m_Cache, data, ConvertEndianess());
    }

    template<class Container>
    void TransferSTLStyleArray(Container& data, TransferMetaFlags = kNoTransferFlags)
    {
        using Element = typename Container::value_type;
        int32_t size = 0;
        TransferBasicData(size);
        if (!ReadCount(size, LeastStoredSizeOf<Element>()))
        {
            data.clear();
            return;
        }
        bool bulk = false;
        if constexpr (SerializeTraits<Element>::kIsBasicType && !std::is_same_v<Element, bool>)
            bulk = !ConvertEndianess() || sizeof(Element) == 1;
        // The array grows as its bytes arrive and stops where they do.
        ReadElementsGrowing(
            data, static_cast<size_t>(size),
            [&](size_t first, size_t end) {
                if (bulk)
                    m_Cache.Read(data.data() + first, (end - first) * sizeof(Element));
                else
                {
                    for (size_t i = first; i < end; ++i)
                        Transfer(data[i], "data");
                }
            },
            [&] { return m_Cache.HasError(); });
    }

    void TransferString(core::string& data);
    void TransferPPtr(int32_t& instanceID);
    // Reads the stored byte count (0 when it cannot be valid); then TransferTypelessData
    // copies the bytes (skips them without a destination) and aligns.
    void TransferTypeless(uint32_t* byteSize, const char* name, TransferMetaFlags metaFlags = kNoTransferFlags);
    void TransferTypelessData(uint32_t byteSize, void* data);
    // The same into `bytes`, made as the bytes arrive: emptied, with the read failed, when
    // the source does not deliver them all.
    void TransferTypelessData(uint32_t byteSize, dynamic_array<uint8_t>& bytes);
    // The same into storage `grow` makes (see CachedReaderReadGrowing); false when not all was read.
    bool TransferTypelessData(uint32_t byteSize, GrowReadStorage grow, void* context);
    void ReadDirect(void* destination, size_t size) { m_Cache.Read(destination, size); }

    void Align();

    // False (and the reader in error) when `count` elements of at least `elementSize`
    // bytes cannot be in what is left; elements of no bytes draw on the read's allowance.
    // Call only where the elements are then made.
    bool ReadCount(int32_t count, uint64_t elementSize);

private:
    CachedReader m_Cache;
    ElementsWithoutBytes m_ElementsWithoutBytes;
};

using BinaryStreamReader = StreamedBinaryRead;

// Reads an engine string: int32 length, then the bytes.
void StreamedBinaryReadTransferString(StreamedBinaryRead& transfer, core::string& data);
// A string's stored length; a negative one or one past the data left is an error and reads as 0.
int32_t StreamedBinaryReadStringLength(StreamedBinaryRead& transfer);
// Reads `length` bytes at the cursor into `data`, made a piece at a time as they arrive
// (the capacity doubling up to `length`): the source may claim bytes it cannot deliver.
void StreamedBinaryReadStringBytes(StreamedBinaryRead& transfer, core::string& data, size_t length);

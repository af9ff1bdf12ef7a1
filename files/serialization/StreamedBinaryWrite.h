#pragma once

#include "files/serialization/ByteSwap.h"
#include "files/serialization/CachedWriter.h"
#include "files/serialization/SerializeTraits.h"
#include "files/serialization/TransferBase.h"

// The streamed binary writing pass: values in order, little-endian (or swapped
// with kSwapEndianess), arrays and strings as an int32 count then the elements,
// alignment to 4 bytes from where the writing began.
class StreamedBinaryWrite : public TransferBase
{
public:
    explicit StreamedBinaryWrite(uint32_t flags = 0) : TransferBase(flags) {}

    bool IsWriting() const { return true; }
    bool IsWritingPPtr() const { return true; }

    CachedWriter& GetCachedWriter() { return m_Cache; }
    void BeginWriting(CacheWriterBase& cacher);
    // False when the sink failed or a count could not be stored.
    bool EndWriting();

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
        if (ConvertEndianess())
        {
            T swapped = data;
            SwapEndianBytes(swapped);
            m_Cache.Write(swapped);
        }
        else
            m_Cache.Write(data);
    }

    template<class Container>
    void TransferSTLStyleArray(Container& data, TransferMetaFlags = kNoTransferFlags)
    {
        using Element = typename Container::value_type;
        if (!WriteCount(data.size()))
            return;
        if constexpr (SerializeTraits<Element>::kIsBasicType && !std::is_same_v<Element, bool>)
        {
            if (!ConvertEndianess() || sizeof(Element) == 1)
            {
                m_Cache.Write(data.data(), data.size() * sizeof(Element));
                return;
            }
        }
        for (Element& element : data)
            Transfer(element, "data");
    }

    void TransferString(core::string& data);
    // A string's stored form from bytes that are not in an engine string.
    void TransferStringBytes(const char* bytes, size_t size);
    // An object reference: the file reference when writing a serialized file, else the instance id itself.
    void TransferPPtr(int32_t& instanceID);
    // Raw bytes with their count: int32 count, bytes, alignment.
    void TransferTypeless(uint32_t* byteSize, const char* name, TransferMetaFlags metaFlags = kNoTransferFlags);
    void TransferTypelessData(uint32_t byteSize, const void* data);

    void Align();

private:
    // Stores a count of items as its int32; one past that range fails the write.
    bool WriteCount(size_t count);

    CachedWriter m_Cache;
    size_t m_Start = 0;
    bool m_CountTooLarge = false;
};

using BinaryStreamWriter = StreamedBinaryWrite;

#pragma once

#include <algorithm>

#include "files/serialization/CachedReader.h"
#include "files/serialization/ElementsWithoutBytes.h"
#include "files/serialization/SerializeTraits.h"
#include "files/serialization/TransferBase.h"
#include "files/serialization/TypeTree.h"

class SafeBinaryRead;
class TypeTreeLayout;

// Reads a stored value of another type into `data`; false when it cannot.
typedef bool ConversionFunction(void* data, SafeBinaryRead& transfer);
// True for the stored type names of the basic values the reader converts between.
bool IsBasicTypeName(const char* type);

// The type-checked reading pass: fields are found by name in the stored type
// tree, so data written by an older layout reads into the current one. A field
// the data lacks keeps its value; a basic value stored with another type is
// converted. Every position comes from the stored tree and is checked against
// the object's range, and stored counts against the fewest bytes their
// elements take (elements of no bytes against ElementsWithoutBytes). The
// stored tree's layout (TypeTreeLayout) makes every field lookup and every
// skip cost at most the stored arrays it crosses, so reading stays linear in
// the data however the stored tree is shaped.
class SafeBinaryRead : public TransferBase
{
public:
    explicit SafeBinaryRead(uint32_t flags = 0);

    bool IsReading() const { return true; }
    bool IsReadingPPtr() const { return true; }
    bool IsSafeBinaryRead() const { return true; }

    // Reads the object stored with `tree` in [position, position + size) of `cacher`;
    // the tree's root is the current field.
    void BeginReading(CacheReaderBase& cacher, size_t position, size_t size, const TypeTree& tree);
    size_t EndReading();
    bool HasError() const { return m_Cache.HasError(); }
    CachedReader& GetCachedReader() { return m_Cache; }

    template<class T>
    void Transfer(T& data, const char* name, TransferMetaFlags = kNoTransferFlags)
    {
        TransferWithTypeString(data, name, SerializeTraits<T>::GetTypeString());
    }
    template<class T>
    void TransferWithTypeString(T& data, const char* name, const char* typeName, TransferMetaFlags = kNoTransferFlags)
    {
        ConversionFunction* converter = nullptr;
        const int found = BeginTransfer(name, typeName, &converter, !SerializeTraits<T>::kIsBasicType);
        if (found == 0)
            return;
        if (found > 0)
            SerializeTraits<T>::Transfer(data, *this);
        else if (converter != nullptr)
            converter(&data, *this);
        EndTransfer();
    }

    // A stored node of another size than T is not read (T would reach past it): `data` keeps its value.
    template<class T>
    void TransferBasicData(T& data)
    {
        if (!CurrentNodeHolds(sizeof(T)))
            return;
        m_Cache.SetPosition(CurrentPosition());
        ReadStoredValue(m_Cache, data, ConvertEndianess());
    }

    template<class Container>
    void TransferSTLStyleArray(Container& data, TransferMetaFlags = kNoTransferFlags)
    {
        using Element = typename Container::value_type;
        int32_t size = 0;
        if (!BeginArrayTransfer("Array", "Array", size))
            return;
        bool bulk = false;
        if constexpr (SerializeTraits<Element>::kIsBasicType && !std::is_same_v<Element, bool>)
            bulk = ElementsReadInBulk(SerializeTraits<Element>::GetTypeString(), sizeof(Element));
        // The array grows as its bytes arrive and stops where they do.
        ReadElementsGrowing(
            data, static_cast<size_t>(size),
            [&](size_t first, size_t end) {
                if (bulk)
                    ReadElementsInBulk(data.data() + first, end - first, sizeof(Element));
                else
                {
                    for (size_t i = first; i < end; ++i)
                        Transfer(data[i], "data");
                }
            },
            [&] { return !ElementsArrived(); });
        // The last piece's bytes must arrive too: the growing read asks only between pieces.
        ElementsArrived();
        EndArrayTransfer();
    }

    // An engine string stored as "Array" of "char".
    void TransferString(core::string& data);
    void TransferPPtr(int32_t& instanceID);
    // The stored byte count (0 when absent, and 0 with the read failed when the bytes are not all in the
    // object); TransferTypelessData then copies the bytes.
    void TransferTypeless(uint32_t* byteSize, const char* name, TransferMetaFlags metaFlags = kNoTransferFlags);
    void TransferTypelessData(uint32_t byteSize, void* data);
    // The same into `bytes`, made as the bytes arrive: emptied, with the read failed, when
    // the source does not deliver them all.
    void TransferTypelessData(uint32_t byteSize, dynamic_array<uint8_t>& bytes);
    // The same into storage `grow` makes (see CachedReaderReadGrowing); false when not all was read.
    bool TransferTypelessData(uint32_t byteSize, GrowReadStorage grow, void* context);
    float TransferFloat(float& value, const char* name)
    {
        Transfer(value, name);
        return value;
    }

    // 0: the data has no such field; > 0: read it directly (2: fixed size);
    // < 0: another type, `*converter` (possibly null) reads it.
    int BeginTransfer(const char* name, const char* typeName, ConversionFunction** converter, bool complexType);
    // Only after a nonzero BeginTransfer.
    void EndTransfer();
    // False when the array is absent or its stored count cannot be valid.
    bool BeginArrayTransfer(const char* name, const char* typeName, int32_t& size);
    void EndArrayTransfer();

    void SetVersion(int version);
    bool IsVersionAtMost(int version) const { return StoredVersion() <= version; }
    bool IsVersionEqual(int version) const { return StoredVersion() == version; }
    bool IsOldVersion(int version) const { return StoredVersion() == version; }
    bool IsCurrentVersion() const;
    bool DidReadLastProperty() const { return m_DidReadLastProperty; }

    // Positions come from the stored tree: nothing to do.
    void Align() {}

    TypeTreeCursor CurrentCursor() const { return TypeTreeCursor(m_Tree, m_Stack.empty() ? -1 : m_Stack.back().node); }
    // The stored child of the current field that a transfer of `name` reads now (invalid when none).
    TypeTreeCursor FindStoredChild(const char* name) const;
    // Takes stored `child` of the current field as read: a later lookup of its
    // name finds the namesake stored after it.
    void PassStoredChild(TypeTreeCursor child)
    {
        if (!m_Stack.empty() && child.IsValid())
            m_Stack.back().lastReadChild = child.Index();
    }
    size_t CurrentPosition() const { return m_Stack.empty() ? m_Cache.GetRangeEnd() : m_Stack.back().position; }
    // False, the read failed, when the bytes of the current array's elements
    // read so far do not all arrive (a caller growing an array a piece at a time asks after each).
    bool ElementsArrived();

private:
    struct Frame
    {
        int node;
        size_t position;
        int expectedVersion;
        // A child whose position is known and that starts a run or is not
        // fixed; lookups walk from here (in-order reads find their field at once).
        int knownChild;
        size_t knownChildPosition;
        // The child read last (-1 before the first): a later field of the
        // same name is the one stored after it.
        int lastReadChild;
        // Arrays: the next element and how many are left.
        size_t nextElementPosition;
        int32_t elementsLeft;
    };

    int StoredVersion() const;
    bool CurrentNodeHolds(size_t valueSize) const;
    bool FindChild(const char* name, int& child, size_t& position);
    // The position of `child` of the current frame; SIZE_MAX when the data before it leaves the range.
    size_t ChildPosition(int child);
    // The position after the data of `node` starting at `position`; SIZE_MAX when it leaves the range.
    size_t EndOfNode(int node, size_t position);
    size_t EndOfArray(int node, size_t position);
    // The end of `count` elements of a fixed node, the first at `position`; SIZE_MAX past the range.
    size_t EndOfFixedElements(int element, size_t position, size_t count);
    // Where `position` lies relative to 4-byte alignment from the object's start.
    size_t Residue(size_t position) const { return (position - m_Cache.GetRangeStart()) & 3; }
    void PushFrame(int node, size_t position);
    bool ElementsReadInBulk(const char* typeName, size_t elementSize) const;
    // The next `count` elements of the current array, stored as they are in memory.
    void ReadElementsInBulk(void* destination, size_t count, size_t elementSize);
    void Fail();

    const TypeTree* m_Tree = nullptr;
    const TypeTreeLayout* m_Layout = nullptr;
    CachedReader m_Cache;
    dynamic_array<Frame> m_Stack;
    ElementsWithoutBytes m_ElementsWithoutBytes;
    size_t m_TypelessPosition = 0;
    bool m_DidReadLastProperty = false;
};

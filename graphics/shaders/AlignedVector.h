#pragma once

#include "core/strings/DynamicArray.h"
#include "files/serialization/SerializeTraits.h"

// A list stored as shader data stores every "vector": the count, the elements,
// then aligned to 4 bytes, with the align flag on its "Array" node.
template<class T>
class AlignedVector : public dynamic_array<T>
{
public:
    using dynamic_array<T>::dynamic_array;
    AlignedVector() = default;
};

template<class T>
struct SerializeTraits<AlignedVector<T>>
{
    static constexpr bool kIsBasicType = false;
    static const char* GetTypeString() { return "vector"; }
    template<class TransferFunction>
    static void Transfer(AlignedVector<T>& data, TransferFunction& transfer)
    {
        transfer.TransferSTLStyleArray(static_cast<dynamic_array<T>&>(data));
        transfer.Align();
    }
};

#pragma once

// The serialized form of Hash128: 16 one-byte fields "bytes[0]" to "bytes[15]"
// in index order, without alignment. A type-checked read of a hash stored with
// fewer fields keeps the bytes it does not find.

#include "core/utilities/Hash128.h"
#include "files/serialization/SerializeTraits.h"

template<>
struct SerializeTraits<Hash128>
{
    static constexpr bool kIsBasicType = false;
    static const char* GetTypeString() { return "Hash128"; }

    template<class TransferFunction>
    static void Transfer(Hash128& hash, TransferFunction& transfer)
    {
        static const char* const kFieldNames[16] = {"bytes[0]",  "bytes[1]",  "bytes[2]",  "bytes[3]", "bytes[4]",  "bytes[5]",
                                                    "bytes[6]",  "bytes[7]",  "bytes[8]",  "bytes[9]", "bytes[10]", "bytes[11]",
                                                    "bytes[12]", "bytes[13]", "bytes[14]", "bytes[15]"};
        for (int i = 0; i < 16; ++i)
            transfer.Transfer(hash.bytes[i], kFieldNames[i]);
    }
};

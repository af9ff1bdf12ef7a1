/*
 * Gives GUID its stored layout by passing its four words, in index order, to whichever pass is
 * running; a type-checked read finds them by these names.
 */
#pragma once

#include "core/utilities/GUID.h"
#include "files/serialization/SerializeTraits.h"

// A GUID as four "unsigned int" fields "data[0]" to "data[3]".
template<>
struct SerializeTraits<GUID>
{
    static constexpr bool kIsBasicType = false;
    static const char* GetTypeString() { return "GUID"; }
    template<class TransferFunction>
    static void Transfer(GUID& data, TransferFunction& transfer)
    {
        static const char* const kNames[4] = {"data[0]", "data[1]", "data[2]", "data[3]"};
        for (int i = 0; i < 4; ++i)
            transfer.Transfer(data.data[i], kNames[i]);
    }
};

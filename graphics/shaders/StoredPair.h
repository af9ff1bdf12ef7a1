#pragma once

#include "files/serialization/SerializeTraits.h"

// One element of a stored "map": a "pair" of "first" and "second".
template<class First, class Second>
struct StoredPair
{
    First first{};
    Second second{};

    static const char* GetTypeString() { return "pair"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TRANSFER(first);
        TRANSFER(second);
    }
};

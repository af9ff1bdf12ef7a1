#pragma once

#include "rendering/context/IndexList.h"

// Keeps the indices `keep` accepts, in order, written back from the start.
template<class Keep>
inline void CompactIndexList(IndexList& list, Keep keep)
{
    int32_t kept = 0;
    for (int32_t i = 0; i < list.size; ++i)
    {
        const int32_t index = list.indices[i];
        if (keep(index))
            list.indices[kept++] = index;
    }
    list.size = kept;
}

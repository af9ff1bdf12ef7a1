#pragma once

#include <cstdint>

// A caller-sized list of indices; filters write the indices and the size, never the capacity.
struct IndexList
{
    int32_t* indices = nullptr;
    int32_t size = 0;
    int32_t capacity = 0;
};

#pragma once

#include <cstdint>

class TransformHierarchy;

// One transform as jobs and change systems see it: its hierarchy and its index
// there. A null hierarchy stands for "no transform".
struct TransformAccess
{
    TransformHierarchy* hierarchy;
    uint32_t index;
};

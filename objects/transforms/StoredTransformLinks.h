#pragma once

#include <cstdint>
#include <vector>

// The tree links a read found in a Transform's data, as instance ids, kept
// until the loaded tree is checked and linked.
struct StoredTransformLinks
{
    int32_t parent = 0;
    std::vector<int32_t> children;
    // The stored pose held a value that is not finite and was replaced.
    bool refusedPose = false;
};

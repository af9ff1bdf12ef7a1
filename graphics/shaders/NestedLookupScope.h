#pragma once

#include <cstdint>

// One more nested lookup on a thread's counter while it lives: looking a shader
// up builds it, and its own lookups, on the same stack.
class NestedLookupScope
{
public:
    explicit NestedLookupScope(int32_t& depth) : m_Depth(depth) { ++m_Depth; }
    ~NestedLookupScope() { --m_Depth; }
    NestedLookupScope(const NestedLookupScope&) = delete;
    NestedLookupScope& operator=(const NestedLookupScope&) = delete;

private:
    int32_t& m_Depth;
};

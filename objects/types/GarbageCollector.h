#pragma once

#include <cstdint>

// The marking side of the asset garbage collector: objects report the
// instance ids they keep alive.
class GarbageCollector
{
public:
    virtual void MarkReferenced(int32_t instanceID) = 0;

protected:
    ~GarbageCollector() = default;
};

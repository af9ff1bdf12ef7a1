#pragma once

// A compiled GPU program of some device; each device derives its own.
class GpuProgram
{
public:
    virtual ~GpuProgram() = default;
};

// An object shared between the engine and the device, freed with its own label
// by the release that drops the last reference.
#include "core/utilities/ThreadSharedObject.h"

class SharedObject : public ThreadSharedObject<SharedObject>
{
public:
    explicit SharedObject(MemLabelId label) : ThreadSharedObject(label) {}
    virtual ~SharedObject() = default;
};

#pragma once

#include <cstddef>
#include <cstdint>

// Core code reaches optional engine modules only through these process-wide
// slots. A slot holds the module's implementation object, or null while the
// module is absent; every caller checks for null. Setting stores the pointer
// and nothing more: the object belongs to the module. (The analytics and
// asset-bundle slots live with the core utilities.)

#define MODULE_INTERFACE(Interface, Slot) \
    class Interface;                      \
    Interface* Get##Slot();               \
    void Set##Slot(Interface* implementation);
#define UNFILLED_INTERFACE(Interface, Slot) \
    class Interface;                        \
    Interface* Get##Slot();
#include "core/utilities/EngineModuleInterfaceList.h"

// Four boxes given as centre and half-extent rows (x, y, z of the four boxes).
struct BoxGroup4
{
    float centre[3][4];
    float halfExtent[3][4];
};

// An axis-aligned box.
struct OverlapBox
{
    float centre[3];
    float halfExtent[3];
};

// True when some box of the array overlaps some box of the group; touching
// boxes overlap, NaN never does.
bool AnyBoxOverlaps(const BoxGroup4& group, const OverlapBox* boxes, size_t count);

/*
 * Expands one interface list twice: first into a null pointer for each fillable slot, then into
 * the getters and setters that read and replace it. An unfilled interface gets only a getter that
 * returns null. A box overlap test against groups of four stands beside them.
 */
#include "core/utilities/EngineModuleInterfaces.h"

#include <cmath>

namespace
{
#define MODULE_INTERFACE(Interface, Slot) Interface* s_##Slot = nullptr;
#define UNFILLED_INTERFACE(Interface, Slot)
#include "core/utilities/EngineModuleInterfaceList.h"
}

#define MODULE_INTERFACE(Interface, Slot)                                          \
    Interface* Get##Slot() { return s_##Slot; }                                    \
    void Set##Slot(Interface* implementation) { s_##Slot = implementation; }
#define UNFILLED_INTERFACE(Interface, Slot) \
    Interface* Get##Slot() { return nullptr; }
#include "core/utilities/EngineModuleInterfaceList.h"

bool AnyBoxOverlaps(const BoxGroup4& group, const OverlapBox* boxes, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        const OverlapBox& box = boxes[i];
        for (int lane = 0; lane < 4; ++lane)
        {
            bool overlaps = true;
            for (int axis = 0; axis < 3; ++axis)
            {
                // Centres 0 and 3 with half-extents 1 and 2 meet exactly: 3 <= 3 still holds on
                // this axis.
                const float distance = std::fabs(group.centre[axis][lane] - box.centre[axis]);
                overlaps = overlaps && distance <= group.halfExtent[axis][lane] + box.halfExtent[axis];
            }
            if (overlaps)
                return true;
        }
    }
    return false;
}

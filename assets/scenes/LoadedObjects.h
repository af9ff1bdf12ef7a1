#pragma once

#include "core/strings/DynamicArray.h"

// The objects a scene load brought into memory, by instance id in load order;
// handed to the scene-load callbacks.
struct LoadedObjects
{
    dynamic_array<int32_t> instanceIDs;
};

#pragma once

#include "core/strings/DynamicArray.h"

class Object;

// The objects a scene load brought into memory, in load order; handed to the
// scene-load callbacks. `objects` holds the same objects as `instanceIDs`,
// resolved once by the loader so that callbacks need not look each id up; a
// callback that destroys a loaded object at once must drop it from both.
struct LoadedObjects
{
    dynamic_array<int32_t> instanceIDs;
    dynamic_array<Object*> objects;
};

// Resolves `instanceIDs` into `objects` under one object lock; ids that no
// longer resolve leave both lists.
void ResolveLoadedObjects(LoadedObjects& loaded);

#pragma once

#include "core/strings/DynamicArray.h"

class Object;

// The objects a scene load brought into memory, in load order; handed to the
// scene-load callbacks. `objects` holds the same objects as `instanceIDs`,
// resolved once by the loader so that callbacks need not look each id up.
// A callback may destroy loaded objects at once: the others call
// RefreshLoadedObjects before they read `objects`.
struct LoadedObjects
{
    dynamic_array<int32_t> instanceIDs;
    dynamic_array<Object*> objects;
    // Object::GetUnregisteredCount when `objects` was resolved.
    uint64_t resolvedAt = 0;
};

// Resolves `instanceIDs` into `objects` under one object lock; ids that no
// longer resolve leave both lists.
void ResolveLoadedObjects(LoadedObjects& loaded);
// Resolves again only when some object was destroyed since the last resolve.
void RefreshLoadedObjects(LoadedObjects& loaded);

#pragma once

// The engine's module list: each module's required-component pairs, resolved
// against the registered classes, with the initialise and clean-up callbacks
// of the modules whose work exists. RegisterAllModules (declared with the
// registry) fills it; pairs naming an unregistered class are left out.

#include "core/strings/DynamicArray.h"

class ModuleRegistry;
struct TypeInfo;

// The classes a component of `type` requires on its game object, from every
// pair whose component class is `type` or one of its bases; in module order.
void CollectRequiredComponents(const ModuleRegistry& registry, const TypeInfo& type, dynamic_array<const TypeInfo*>& out);

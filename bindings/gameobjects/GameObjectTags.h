#pragma once

// Tag ids from the names managed code passes; -1 (TagManager::kUnknownTag) when
// the name is empty or not defined.

#include <cstdint>
#include <string_view>

#include "core/scripting/ScriptingTypes.h"
#include "core/strings/DynamicArray.h"

class GameObject;
class Object;

// The failure goes into the record: ArgumentException for an empty name,
// ZerozaException for an undefined one. The whole name counts, NULs included.
uint32_t TagFromNameOrException(std::string_view name, ScriptingExceptionPtr& exception);
// The failure is logged as an error with the context object.
uint32_t TagFromNameOrLogError(std::string_view name, const Object& context);

// Appends every active game object of the tag, in activation order.
void CollectGameObjectsWithTag(uint32_t tag, dynamic_array<GameObject*>& out);

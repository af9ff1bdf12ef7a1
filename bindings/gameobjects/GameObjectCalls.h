#pragma once

// What the GameObject and Component wrappers share: component queries, the
// fast lookup into a managed result slot, and the three message calls.

#include <cstdint>

#include "core/scripting/ScriptingTypes.h"

class GameObject;
class ScriptingStringArgument;

struct ComponentQueryFlags
{
    bool recursive = false;
    bool single = false;
    bool includeInactive = true;
    // 0: the host and its children; 1: the host and its parents.
    int32_t direction = 0;
    bool typedResultArray = true;
};

// The first match, an array of all, or null (none, a list filled, or a reported exception).
ScriptingObjectPtr RunComponentQuery(GameObject& host, ScriptingObjectPtr type, ScriptingObjectPtr resultList,
                                     const ComponentQueryFlags& flags, ScriptingExceptionPtr& exception);

// The managed caller passes the address just past its one-reference result slot.
void WriteFastPathResult(void* pastResultSlot, ScriptingObjectPtr result);

enum class ScriptMessageRoute
{
    Self,
    Upwards,
    Broadcast,
};
// A null method name is the empty name; the options have no effect and the
// found-or-not result is dropped.
void SendScriptMessage(GameObject& gameObject, ScriptMessageRoute route, ScriptingStringArgument& methodName,
                       ScriptingObjectPtr value);

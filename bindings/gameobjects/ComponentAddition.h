#pragma once

// Adding a component by managed type: a script class joins as a script
// component bound to its script, an engine class as its native component.

#include "core/scripting/ScriptingTypes.h"

class GameObject;
namespace Zeroza { class Component; }

// Null after a warning for a type that names no class, a script class without a
// native ancestor or a class that is no engine class, after an error for the
// script base class itself, and when the object model refuses the add. A
// script class first gets the classes it requires that the game object lacks;
// a second one where its class allows only one is refused with a log message.
Zeroza::Component* AddComponentWithType(GameObject& gameObject, ScriptingObjectPtr type);

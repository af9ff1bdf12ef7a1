#pragma once

#include <initializer_list>

class GameObject;
namespace Zeroza { class Component; }

// Adds a new component of the named class: the first Transform goes first,
// everything else at the end. Unknown and non-component classes are refused
// with an error; the answer is then null.
Zeroza::Component* AddComponentByName(GameObject& gameObject, const char* className);

// A new, active GameObject with the named components added in order; refused
// names are skipped.
GameObject& CreateGameObjectWithComponents(const char* name, std::initializer_list<const char*> componentClassNames);

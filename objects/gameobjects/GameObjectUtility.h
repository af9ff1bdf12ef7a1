#pragma once

#include <cstdint>
#include <initializer_list>

class GameObject;
class Object;
class Transform;
struct TypeInfo;
namespace Zeroza { class Component; }

// Adds a new component of the named class: the first Transform goes first, a
// Transform of another class takes the current one's place, everything else
// goes at the end. Unknown and non-component classes, and a second Transform
// of the same class, are refused with an error; the answer is then null.
Zeroza::Component* AddComponentByName(GameObject& gameObject, const char* className);

// A new, active GameObject with the named components added in order; refused
// names are skipped. A null name ends the list.
GameObject& CreateGameObjectWithComponents(const char* name, std::initializer_list<const char*> componentClassNames);
// The same with the own active flag and the hide flags (which the components take over) given.
GameObject& CreateGameObjectWithHideFlags(const char* name, bool active, uint32_t hideFlags,
                                          std::initializer_list<const char*> componentClassNames);

// The object itself when it is a GameObject, a component's GameObject, else null.
GameObject* GetOwningGameObject(Object& object);
// The Transform of a GameObject, or of a component's GameObject; null otherwise.
Transform* GetTransformOfObject(Object& object);

// The creation steps of an object made by code: reset, reset after creation,
// then awake with mode 0.
void AwakeObjectCreatedByCode(Object& object);

// The GameObject activated earliest among the active ones with the tag, or null.
GameObject* FindFirstGameObjectWithTag(uint32_t tag);
// The first enabled component derived from `type` on the active GameObjects
// with the tag, in the tag's activation order; null when none.
Zeroza::Component* FindFirstEnabledComponentWithTag(uint32_t tag, const TypeInfo& type);
// The first enabled Camera on a GameObject tagged "MainCamera", or null (also
// while the build has no Camera class).
Zeroza::Component* FindMainCamera();

// The Transform at a path of GameObject names joined by "/" ("/" first: the
// first name must be a root's). The first name is looked for among the active
// GameObjects (tag lists, then the untagged list), the rest among children;
// only a GameObject active in the hierarchy is an answer. Null when none, and
// for an empty path.
Transform* FindGameObjectByPath(const char* path);

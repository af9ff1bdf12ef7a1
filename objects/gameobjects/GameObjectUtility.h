#pragma once

#include <cstdint>
#include <initializer_list>

class GameObject;
class Object;
class Transform;
struct TypeInfo;
template<class T> class dynamic_array;
namespace Zeroza { class Component; }

// Adds a new component of the named class: the first Transform goes first, a
// Transform of another class takes the current one's place, everything else
// goes at the end. Unknown, non-component and abstract classes, and a second
// Transform of the same class, are refused with an error; the answer is then
// null, as it is when the new component's awake destroys it or its game object.
// Each class the component requires on its game object and lacks is added
// first, by these same rules; one whose awake destroys the game object ends
// the add with null.
Zeroza::Component* AddComponentByName(GameObject& gameObject, const char* className);
// The same for a known class; `prepare`, when given, runs on the new component
// before it joins the game object (a script component takes its script there);
// should it destroy the component or the game object, the answer is null.
Zeroza::Component* AddComponentOfType(GameObject& gameObject, const TypeInfo& type,
                                      void (*prepare)(Zeroza::Component& component, void* context) = nullptr,
                                      void* context = nullptr);

// Appends the classes a component of `type` requires on its game object. The
// module list fills it when it is registered; before that no module has named
// a pair, so an empty slot requires nothing.
using RequiredComponentsHook = void (*)(const TypeInfo& type, dynamic_array<const TypeInfo*>& out);
void SetRequiredComponentsHook(RequiredComponentsHook hook);

// A new, active GameObject with the named components added in order; refused
// names are skipped. A null name ends the list.
GameObject& CreateGameObjectWithComponents(const char* name, std::initializer_list<const char*> componentClassNames);
// The same with the own active flag and the hide flags (which the components take over) given.
GameObject& CreateGameObjectWithHideFlags(const char* name, bool active, uint32_t hideFlags,
                                          std::initializer_list<const char*> componentClassNames);

// The object itself when it is a GameObject, a component's GameObject, else null.
GameObject* GetOwningGameObject(Object& object);
// The child's game object when that object's Transform is the child. A damaged
// file can give a Transform a game object that does not hold it as its
// Transform (another object, or its parent's, listing it as a second one): a
// walk of the hierarchy that followed it would miss the child or come back
// to where it started.
GameObject* GetGameObjectOfChild(Transform& child);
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

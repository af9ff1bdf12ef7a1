#pragma once

#include <cstdint>
#include <vector>

class Object;

// Destroys an object at once when the destroy rules allow it. A GameObject
// goes with its components and its whole Transform subtree (deepest first);
// a component first leaves its GameObject. Refused: a GameObject while an
// activation pass runs on it or on one of its descendants, and the Transform
// of a GameObject on its own.
// Null, a GameObject already being destroyed, and a component of one (it goes
// with it), do nothing. The mode is
// passed to the deactivation of components that were active.
void DestroyObjectWithChecks(Object* object, int32_t mode);

// A script may move an object whose activation pass runs into a tree being
// destroyed: that tree is freed once the thread's outermost pass has ended,
// here, not under the pass; then the destroys of its ancestors that scripts
// asked for meanwhile run.
void FreeDestroysWaitingForActivationPasses();

// Hide flag of an object that must not be destroyed at this moment: a camera
// while it culls and renders, and objects that their owner frees itself.
constexpr uint32_t kHideFlagNotDestroyableNow = 0x40;

// False, with an error naming the object, when the object is marked as not
// destroyable now; a GameObject also when anything that would go with it is.
// True otherwise, and for null. What scripts ask to destroy passes this first.
bool CheckCanDestroyObject(Object* object);

// Marks an object as not destroyable while the scope lives, and a game
// object's components with it; a mark one already had stays after it.
class NotDestroyableScope
{
public:
    explicit NotDestroyableScope(Object& object);
    ~NotDestroyableScope();
    NotDestroyableScope(const NotDestroyableScope&) = delete;
    NotDestroyableScope& operator=(const NotDestroyableScope&) = delete;

private:
    Object& m_Object;
    bool m_WasMarked;
    // By instance id, the game object's components marked before the scope.
    std::vector<int32_t> m_ComponentsMarkedBefore;
};

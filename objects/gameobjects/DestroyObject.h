#pragma once

#include <cstdint>

class Object;

// Destroys an object at once when the destroy rules allow it. A GameObject
// goes with its components and its whole Transform subtree (deepest first);
// a component first leaves its GameObject. Refused: a GameObject while an
// activation pass runs on it or on one of its descendants, and the Transform
// of a GameObject on its own.
// Null, and a GameObject already being destroyed, do nothing. The mode is
// passed to the deactivation of components that were active.
void DestroyObjectWithChecks(Object* object, int32_t mode);

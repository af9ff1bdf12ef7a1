#pragma once
// The two calls that make a copy under a parent, for tests that hold for both.

#include "core/math/Quaternionf.h"
#include "core/math/Vector3f.h"
#include "objects/gameobjects/CloneObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"

struct CloneUnderParentCase
{
    const char* how;
    Object* (*clone)(GameObject& source, Transform& parent);
};

inline const CloneUnderParentCase kCloneUnderParentCases[] = {
    {"cloned under the parent", [](GameObject& source, Transform& parent) { return CloneObjectWithParent(source, parent, true); }},
    {"instantiated under the parent",
     [](GameObject& source, Transform& parent) { return InstantiateObjectWithParent(source, parent, Vector3f(1, 2, 3), Quaternionf::Identity()); }},
};

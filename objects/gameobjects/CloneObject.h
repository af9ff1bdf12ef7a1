#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "files/serialization/RemapPPtrTransfer.h"

class Object;
class Transform;
struct Quaternionf;
struct Vector3f;

// Source instance id → copy instance id for every object of one clone, sorted
// by source id; ids of objects outside the clone map to themselves.
class RemapFunctorTempRemapTable : public GenerateIDFunctor
{
public:
    RemapFunctorTempRemapTable() { m_Pairs.reserve(64); }
    void Add(int32_t source, int32_t copy) { m_Pairs.emplace_back(source, copy); }
    void Sort();
    int32_t Remap(int32_t instanceID) const;
    int32_t GenerateInstanceID(int32_t instanceID, TransferMetaFlags) override { return Remap(instanceID); }
    const std::vector<std::pair<int32_t, int32_t>>& pairs() const { return m_Pairs; }

private:
    std::vector<std::pair<int32_t, int32_t>> m_Pairs;
};

// Binds a scripted copy to its source's script (or class) before its fields
// are copied, so that they find their instance. The managed serialization,
// which owns the script holders, installs it; without it a copy binds nothing.
using CloneScriptBinder = void (*)(const Object& source, Object& copy);
void SetCloneScriptBinder(CloneScriptBinder binder);

// A copy of any object; a GameObject, or a component on one, is copied with
// the whole Transform subtree under its GameObject, named with "(Clone)". The
// copied root keeps the source root's local pose.
Object* CloneObject(Object& source);
// The same, with the copy placed under `parent`: at the source's world pose
// when `keepWorldPose`, else at its local pose. A persistent parent is refused
// with an error and the copy made without one.
Object* CloneObjectWithParent(Object& source, Transform& parent, bool keepWorldPose);
// A copy whose Transform stands at the world position and rotation.
Object* InstantiateObject(Object& source, const Vector3f& position, const Quaternionf& rotation);
// The same under `parent`; a parent being destroyed or persistent is refused
// with an error and the copy made without one.
Object* InstantiateObjectWithParent(Object& source, Transform& parent, const Vector3f& position, const Quaternionf& rotation);

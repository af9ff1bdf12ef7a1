#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "files/serialization/RemapPPtrTransfer.h"

class Object;
class Transform;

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

// A copy of any object; a GameObject, or a component on one, is copied with
// the whole Transform subtree under its GameObject, named with "(Clone)".
Object* CloneObject(Object& source);
// The same, with the copy placed under `parent`.
Object* CloneObjectWithParent(Object& source, Transform& parent);

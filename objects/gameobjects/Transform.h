#pragma once

#include <vector>

#include "objects/gameobjects/Component.h"
#include "objects/types/MessageIdentifier.h"

// The hierarchy link of a GameObject: parent and ordered children.
class Transform : public Zeroza::Component
{
    VISTREL_CLASS(Transform, Zeroza::Component)
public:
    explicit Transform(MemLabelId label) : Zeroza::Component(label) {}
    ~Transform() override;

    Transform* GetParent() const { return m_Parent; }
    const std::vector<Transform*>& GetChildren() const { return m_Children; }
    // Moves this transform under `parent` (null: a root), at the end of its children.
    void SetParent(Transform* parent);

private:
    Transform* m_Parent = nullptr;
    std::vector<Transform*> m_Children;
};

extern MessageIdentifier kOnTransformChildrenChanged;

/*
 * Keeps the parent pointer and the parent's child list in step when a Transform moves or dies.
 */
#include "objects/gameobjects/Transform.h"

#include <algorithm>

#include "objects/gameobjects/GameObject.h"

VISTREL_IMPLEMENT_CLASS(Transform, 4, {});

MessageIdentifier kOnTransformChildrenChanged("OnTransformChildrenChanged", MessageIdentifier::kSendToScripts);

namespace
{
    void RemoveChild(std::vector<Transform*>& children, Transform* child)
    {
        children.erase(std::remove(children.begin(), children.end(), child), children.end());
    }
}

Transform::~Transform()
{
    if (m_Parent != nullptr)
        RemoveChild(m_Parent->m_Children, this);
    // Surviving children become roots, or their own destructors would reach into this freed
    // parent.
    for (Transform* child : m_Children)
        child->m_Parent = nullptr;
}

void Transform::SetParent(Transform* parent)
{
    // Unlinking first means that setting the same parent again moves the child to the end instead
    // of listing it twice.
    if (m_Parent != nullptr)
        RemoveChild(m_Parent->m_Children, this);
    m_Parent = parent;
    if (parent != nullptr)
        parent->m_Children.push_back(this);
    if (GameObject* gameObject = GetGameObjectPtr())
        gameObject->RefreshActivation();
}

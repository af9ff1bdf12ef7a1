#pragma once
// The renderers of one type on the game objects of changed transforms, as a
// renderer type's job walks them. Components are matched by the type the game
// object records beside each, so no other component is touched.

#include <cstdint>

#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"
#include "objects/transforms/TransformHierarchy.h"

// Calls `visit(renderer, access)` for each `RendererClass` (or derived) component.
template <typename RendererClass, typename Visit>
void ForEachRendererOfTransforms(const TransformAccess* transforms, uint32_t count, Visit&& visit)
{
    const TypeInfo& type = RendererClass::GetTypeInfo();
    for (uint32_t i = 0; i < count; ++i)
    {
        const Transform* transform = transforms[i].hierarchy->GetTransform(transforms[i].index);
        const GameObject* gameObject = transform != nullptr ? transform->GetGameObjectPtr() : nullptr;
        const int32_t components = gameObject != nullptr ? gameObject->GetComponentCount() : 0;
        const GameObject::ComponentPair* pairs = components != 0 ? gameObject->GetComponentPairs() : nullptr;
        for (int32_t c = 0; c < components; ++c)
        {
            if (IsDerivedFromIndex(static_cast<uint32_t>(pairs[c].typeIndex), type))
                visit(*static_cast<RendererClass*>(pairs[c].component), transforms[i]);
        }
    }
}

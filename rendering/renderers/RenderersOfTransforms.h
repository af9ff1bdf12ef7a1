#pragma once
// The renderers of one type on the game objects of changed transforms, as a
// renderer type's job walks them. Components are matched by the type the game
// object records beside each, so no other component is touched.

#include <cstdint>

#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"
#include "objects/transforms/TransformHierarchy.h"

// The lines a type job reads and writes: the renderer's flags, and its matrices and bounds.
template <typename RendererClass>
void PrefetchRenderData(const RendererClass& renderer)
{
    __builtin_prefetch(&renderer);
    const char* data = reinterpret_cast<const char*>(&renderer.GetRenderData());
    for (uint32_t offset = 0; offset < sizeof(renderer.GetRenderData()); offset += 64)
        __builtin_prefetch(data + offset, 1);
}

// Calls `visit(renderer, access)` for each `RendererClass` (or derived) component.
template <typename RendererClass, typename Visit>
void ForEachRendererOfTransforms(const TransformAccess* transforms, uint32_t count, Visit&& visit)
{
    // Each renderer sits at the end of a chain of scattered objects (transform,
    // game object, component list). A block of transforms takes one link per
    // pass, so the cache misses of a pass overlap instead of queueing one by one.
    constexpr uint32_t kBlock = 16;
    const TypeInfo& type = RendererClass::GetTypeInfo();
    for (uint32_t first = 0; first < count; first += kBlock)
    {
        const uint32_t size = count - first < kBlock ? count - first : kBlock;
        const TransformAccess* block = transforms + first;
        const Transform* transformsOfBlock[kBlock];
        for (uint32_t i = 0; i < size; ++i)
        {
            block[i].hierarchy->PrefetchPose(block[i].index);
            transformsOfBlock[i] = block[i].hierarchy->GetTransform(block[i].index);
            __builtin_prefetch(transformsOfBlock[i]);
        }
        const GameObject* gameObjects[kBlock];
        for (uint32_t i = 0; i < size; ++i)
        {
            gameObjects[i] = transformsOfBlock[i] != nullptr ? transformsOfBlock[i]->GetGameObjectPtr() : nullptr;
            __builtin_prefetch(gameObjects[i]);
        }
        for (uint32_t i = 0; i < size; ++i)
        {
            if (gameObjects[i] != nullptr && gameObjects[i]->GetComponentCount() != 0)
                __builtin_prefetch(gameObjects[i]->GetComponentPairs());
        }
        for (uint32_t i = 0; i < size; ++i)
        {
            const int32_t components = gameObjects[i] != nullptr ? gameObjects[i]->GetComponentCount() : 0;
            for (int32_t c = 0; c < components; ++c)
            {
                if (IsDerivedFromIndex(static_cast<uint32_t>(gameObjects[i]->GetComponentPairs()[c].typeIndex), type))
                    PrefetchRenderData(*static_cast<const RendererClass*>(gameObjects[i]->GetComponentPairs()[c].component));
            }
        }
        for (uint32_t i = 0; i < size; ++i)
        {
            const int32_t components = gameObjects[i] != nullptr ? gameObjects[i]->GetComponentCount() : 0;
            const GameObject::ComponentPair* pairs = components != 0 ? gameObjects[i]->GetComponentPairs() : nullptr;
            for (int32_t c = 0; c < components; ++c)
            {
                if (IsDerivedFromIndex(static_cast<uint32_t>(pairs[c].typeIndex), type))
                    visit(*static_cast<RendererClass*>(pairs[c].component), block[i]);
            }
        }
    }
}

#pragma once

#include "core/math/AABB.h"
#include "rendering/renderers/Renderer.h"

class GameObject;

// A concrete scene renderer for tests and benchmarks, of a type no engine
// class uses. Its type job keeps its matrices and bounds as every renderer
// type's job must.
class TestRenderer : public Renderer
{
    VISTREL_CLASS(TestRenderer, Renderer)
public:
    static constexpr RendererType kType = kRendererQuadTreeBatchedNode;

    explicit TestRenderer(MemLabelId label) : Renderer(label, kType) {}

    static void RegisterUpdateType();
    void SetBounds(const AABB& bounds)
    {
        SetLocalAABB(bounds);
        BoundsChanged();
    }
};

// Traces "visible" and "invisible" into TestTrace() when its game object gets
// "OnBecameVisible" and "OnBecameInvisible".
class VisibilityListener : public Zeroza::Component
{
    VISTREL_CLASS(VisibilityListener, Zeroza::Component)
public:
    explicit VisibilityListener(MemLabelId label) : Zeroza::Component(label) {}
    static void RegisterHandlers();
};

// An active game object at `position` with a test renderer whose local bounds are `bounds`.
TestRenderer& MakeTestRenderer(const Vector3f& position, const AABB& bounds, GameObject* parent = nullptr);
void DestroyTestRenderer(TestRenderer& renderer);

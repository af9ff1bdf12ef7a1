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

// When its game object gets `trigger`, destroys the object `targetID` names
// outright, once, as a script's DestroyImmediate from that callback does.
class RenderCallbackDestroyer : public Zeroza::Component
{
    VISTREL_CLASS(RenderCallbackDestroyer, Zeroza::Component)
public:
    explicit RenderCallbackDestroyer(MemLabelId label) : Zeroza::Component(label) {}
    static void RegisterHandlers();
    // Makes its renderer ask for "OnWillRenderObject", as a script handling it does.
    uint32_t GetHandledMessageMask() const override;
    void Handle(int32_t messageID);

    const MessageIdentifier* trigger = nullptr;
    int32_t targetID = 0;
};

// An active game object at `position` with a test renderer whose local bounds are `bounds`.
TestRenderer& MakeTestRenderer(const Vector3f& position, const AABB& bounds, GameObject* parent = nullptr);
void DestroyTestRenderer(TestRenderer& renderer);

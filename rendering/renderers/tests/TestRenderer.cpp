/*
 * Supplies the components that renderer tests put on game objects: a renderer with a working
 * update type, a listener that logs visibility messages, and one that destroys a chosen object
 * from inside a message. Class registration is given an initialize function for each, which adds
 * the update type or the message handlers. An update creates job data around the registry's bounds
 * array, runs the job over the changed transforms, which has each renderer found on them recompute
 * itself, and then deletes the data. The helpers at the end build and tear down a game object
 * around one test renderer.
 */
#include "rendering/renderers/tests/TestRenderer.h"

#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/transforms/Transform.h"
#include "objects/transforms/TransformHierarchy.h"
#include "objects/types/ClassRegistration.h"
#include "objects/types/MessageHandlerRegistry.h"
#include "objects/types/ModuleMessages.h"
#include "rendering/camera/RendererScene.h"
#include "rendering/renderers/RendererTypeUpdateTable.h"
#include "rendering/renderers/RenderersOfTransforms.h"

VISTREL_IMPLEMENT_CLASS(TestRenderer, 900850, { .initialize = &TestRenderer::RegisterUpdateType });
VISTREL_IMPLEMENT_CLASS(VisibilityListener, 900851, { .initialize = &VisibilityListener::RegisterHandlers });
VISTREL_IMPLEMENT_CLASS(RenderCallbackDestroyer, 900852, { .initialize = &RenderCallbackDestroyer::RegisterHandlers });

namespace
{
    // The bounds array still belongs to the registry. The data only points into it, so Finish
    // deletes the data and not the array.
    RendererJobData* CreateBatch(RendererScene& registry, bool)
    {
        RendererJobData* data = new RendererJobData();
        data->worldAABBs = registry.GetBounds();
        return data;
    }

    RendererJobData* CreateSingle(RendererScene& registry, Renderer&, bool flag) { return CreateBatch(registry, flag); }

    void Finish(RendererJobData* data, bool) { delete data; }

    void Job(RendererJobData* data, uint32_t, const TransformAccess* transforms, const uint64_t*, uint32_t count)
    {
        // The count is of transforms. One transform may lead to several renderers of this type, or
        // to none, and each one found is recomputed with that transform's access.
        ForEachRendererOfTransforms<TestRenderer>(transforms, count,
                                                  [data](TestRenderer& renderer, const TransformAccess& access) { renderer.RecomputeTransformInfo(*data, access); });
    }
}

void VisibilityListener::RegisterHandlers()
{
    GetMessageHandlerRegistry().RegisterMessageCallback(
        GetTypeInfo(), kOnBecameVisible, [](Object*, int32_t, const MessageData&) { TestTrace().push_back("visible"); }, nullptr);
    GetMessageHandlerRegistry().RegisterMessageCallback(
        GetTypeInfo(), kOnBecameInvisible, [](Object*, int32_t, const MessageData&) { TestTrace().push_back("invisible"); }, nullptr);
}

void RenderCallbackDestroyer::RegisterHandlers()
{
    const auto handle = [](Object* self, int32_t messageID, const MessageData&) {
        // The cast holds because the handler is registered only for this class.
        static_cast<RenderCallbackDestroyer*>(self)->Handle(messageID);
    };
    for (const MessageIdentifier* message : { &kOnWillRenderObject, &kOnBecameVisible, &kOnBecameInvisible, &kOnPreRender })
        GetMessageHandlerRegistry().RegisterMessageCallback(GetTypeInfo(), *message, handle, nullptr);
}

uint32_t RenderCallbackDestroyer::GetHandledMessageMask() const
{
    // Names only one of the four messages registered above, so the mask is narrower than the set
    // of handlers.
    return 1u << kOnWillRenderObject.messageID;
}

void RenderCallbackDestroyer::Handle(int32_t messageID)
{
    if (trigger == nullptr || trigger->messageID != messageID || targetID == 0)
        return;
    Object* target = Object::IDToPointer(targetID);
    // Cleared before the destruction, so a message sent while the target goes away finds no target
    // and cannot start a second one. It also makes the component fire once until it is given a new
    // target.
    targetID = 0;
    if (target != nullptr)
        DestroyObjectWithChecks(target, 0);
}

void TestRenderer::RegisterUpdateType()
{
    GetRendererTypeUpdateTable()->RegisterType(kType, 0, &Job, &CreateBatch, &CreateSingle, &Finish);
}

// Position and bounds are set before activation, so the renderer joins the scene with its final
// values. The caller must end it with DestroyTestRenderer, or by destroying a parent's tree.
TestRenderer& MakeTestRenderer(const Vector3f& position, const AABB& bounds, GameObject* parent)
{
    GameObject& gameObject = MakeGameObject("Renderer", parent);
    gameObject.GetTransform()->SetPosition(position);
    TestRenderer* renderer = NewObject<TestRenderer>();
    renderer->SetBounds(bounds);
    gameObject.AppendComponent(*renderer);
    gameObject.Activate();
    return *renderer;
}

void DestroyTestRenderer(TestRenderer& renderer)
{
    // A renderer without a game object is left alone. Otherwise the object is deactivated first
    // and then destroyed with its children, after which the reference passed in is no longer
    // valid.
    if (GameObject* gameObject = renderer.GetGameObjectPtr())
    {
        gameObject->Deactivate(0);
        DestroyGameObjectTree(*gameObject);
    }
}

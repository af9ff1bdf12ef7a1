// The renderer class: its registration, its defaults and setting rules, and
// its membership of the scene's renderer registry with the visibility messages.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/LiveObjects.h"
#include "objects/managers/BatchDelete.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/transforms/Transform.h"
#include "objects/transforms/TransformHierarchy.h"
#include "objects/types/ModuleMessages.h"
#include "objects/types/TypeRegistry.h"
#include "objects/types/tests/ObjectTransferHelpers.h"
#include "rendering/camera/RendererScene.h"
#include "rendering/context/NodeCulling.h"
#include "rendering/renderers/RendererLightingDefaults.h"
#include "rendering/renderers/RendererWillRenderCallbacks.h"
#include "rendering/renderers/mesh/MeshRenderer.h"
#include "rendering/renderers/skinned/SkinnedMeshRenderer.h"
#include "rendering/renderers/skinned/SkinnedMeshRendererManager.h"
#include "rendering/renderers/tests/TestRenderer.h"

namespace
{
    // Centre and half sizes: the box reaches from -0.5 to 0.5 on each axis.
    const AABB kUnitBox(Vector3f(0, 0, 0), Vector3f(0.5f, 0.5f, 0.5f));

    // Tells whether the game object's transform reports parent changes to the renderers. The
    // answer belongs to the transform and not to one renderer, so two renderers on the same object
    // share it.
    bool HearsParentChanges(GameObject& gameObject)
    {
        const TransformAccess access = gameObject.GetTransform()->GetTransformAccess();
        // The shift binds tighter than the &, so this is the mask moved down by the system's
        // number and then cut to its lowest bit. For system 3 and mask 0b1000 that gives 1.
        return (access.hierarchy->GetHierarchyInterestMask(access.index) >> Renderer::GetParentHierarchySystem() & 1u) != 0;
    }
}

TEST(RendererClass, IsRegisteredAsAnAbstractComponentUnderItsPersistentId)
{
    const TypeInfo* type = FindTypeByPersistentTypeID(25);
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(type->className, "Renderer");
    EXPECT_TRUE(type->isAbstract);
    EXPECT_EQ(type->base, &Zeroza::Component::GetTypeInfo());
    // An abstract type may have no factory at all or one that makes nothing; both are accepted, as
    // long as no object comes out.
    EXPECT_TRUE(type->factory == nullptr || type->factory(MemLabelId::BaseObject, 0) == nullptr);
    Transform* identity = Renderer::GetIdentityTransform();
    ASSERT_NE(identity, nullptr);
    EXPECT_STREQ(identity->GetGameObjectPtr()->GetName(), "InternalIdentityTransform");
    EXPECT_EQ(identity->GetGameObjectPtr()->GetHideFlags(), 125u);
}

TEST(RendererLightingDefaults, TypeBitsDefaultsAndCarriedBits)
{
    struct Case
    {
        uint32_t type;
        uint32_t oldFlags;
        uint32_t expectedFlags;
    };
    // The defaults add 0x200540 to the six type bits: type 12 gives 0x20054C, and 69 is cut to 5
    // and gives 0x200545. Of the old flags only the top seven bits pass, so 0x01FFFFFF, with bits
    // 0 to 24 set, contributes nothing.
    const Case cases[] = {
        { 1, 0, 0x200541u },
        { 12, 0xFFFFFFFFu, 0xFE20054Cu },    // bits 25-31 kept, every other old bit dropped
        { 64 + 5, 0, 0x200545u },            // only the low six bits of the type
        { 63, 0x01FFFFFFu, 0x20057Fu },
    };
    for (const Case& c : cases)
    {
        RendererRenderData data;
        data.flags = c.oldFlags;
        // The fields are filled with other values first. In a fresh object a default that was
        // never written could not be told from one that was.
        data.lightmapIndex = 3;
        data.dynamicLightmapST = Vector4f(5, 5, 5, 5);
        data.rendererPriority = 9;
        data.extensionIndex = 2;
        data.staticBatchSubMeshCount = 4;
        data.sortingData.key = 1;
        InitRendererLightingDefaults(data, c.type);
        EXPECT_EQ(data.flags, c.expectedFlags) << c.type;
        EXPECT_EQ(data.lightmapIndex, 0xFFFF);
        EXPECT_EQ(data.dynamicLightmapIndex, 0xFFFF);
        EXPECT_EQ(data.lightmapST.x, 1.0f);
        EXPECT_EQ(data.dynamicLightmapST.y, 1.0f);
        EXPECT_EQ(data.dynamicLightmapST.z, 0.0f);
        EXPECT_EQ(data.renderingLayerMask, 1u);
        EXPECT_EQ(data.rendererPriority, 0);
        EXPECT_EQ(data.extensionIndex, 0xFFFF);
        EXPECT_EQ(data.staticBatchFirstSubMesh | data.staticBatchSubMeshCount, 0);
        // Both sorting words are compared at once. On a little-endian machine the lower half is
        // the key, 0x80008000 for layer 0 and order 0, and the upper half, 0xFFFFF000, is the
        // group word with no group and group order 0.
        uint64_t sorting;
        std::memcpy(&sorting, &data.sortingData, sizeof sorting);
        EXPECT_EQ(sorting, 0xFFFFF00080008000ull);
    }
}

TEST(RendererSettings, ConstructorDefaultsOnTopOfTheBase)
{
    TestRenderer* renderer = NewObject<TestRenderer>();
    const uint32_t flags = renderer->GetFlags();
    EXPECT_EQ(RendererFlags::kType.Get(flags), uint32_t(TestRenderer::kType));
    EXPECT_EQ(RendererFlags::kCastShadows.Get(flags), 1u);
    EXPECT_EQ(RendererFlags::kReceiveShadows.Get(flags), 1u);
    EXPECT_EQ(RendererFlags::kMotionVectors.Get(flags), 1u);
    EXPECT_EQ(RendererFlags::kReflectionProbeUsage.Get(flags), 1u);
    EXPECT_EQ(RendererFlags::kLightProbeUsage.Get(flags), 1u);
    EXPECT_EQ(RendererFlags::kDynamicOccludee.Get(flags), 1u);
    // The renderer is enabled but has no game object, and so no place in the scene: being enabled
    // is not enough to join. The handle is -1 while it is outside.
    EXPECT_EQ(renderer->GetSceneHandle(), -1);
    EXPECT_TRUE(renderer->GetEnabled());
    Object::DestroyAndUnregister(renderer);
}

TEST(RendererSettings, LightmapIndexStoresMinusOneAndValuesBelow65536Unsigned)
{
    struct Case
    {
        int32_t value;
        int32_t type;
        int32_t readBack;
        bool logged;
    };
    // The index is kept in sixteen bits with 0xFFFF for none. That makes 65534 the largest real
    // index, and 65535 reads back as -1 without a message, just like -1 itself. Other values
    // outside the range also end as -1, but with a message.
    const Case cases[] = {
        { 70000, 0, -1, true },
        { 65536, 1, -1, true },
        { -1, 1, -1, false },
        { -2, 0, -1, true },
        { INT32_MIN, 1, -1, true },
        { 0, 0, 0, false },
        { 65534, 1, 65534, false },
        { 65535, 0, -1, false },
    };
    TestRenderer* renderer = NewObject<TestRenderer>();
    for (const Case& c : cases)
    {
        // A valid index goes in first, so a refused value has to replace it with -1; if it were
        // merely ignored, 5 would be read back. The log is captured only after this call.
        renderer->SetLightmapIndex(5, c.type);
        LogCapture log;
        renderer->SetLightmapIndex(c.value, c.type);
        EXPECT_EQ(renderer->GetLightmapIndex(c.type), c.readBack) << c.value;
        EXPECT_EQ(renderer->GetLightmapIndex(1 - c.type), -1) << c.value;
        EXPECT_EQ(log.Contains("Lightmap index must be less than 65535"), c.logged) << c.value;
        // Clears the index again, because the next case may use the other type and expects the one
        // it leaves alone to read -1.
        renderer->SetLightmapIndex(-1, c.type);
    }
    Object::DestroyAndUnregister(renderer);
}

TEST(RendererSettings, SortingKeyOrdersByLayerThenOrderAsSigned16BitValues)
{
    TestRenderer* renderer = NewObject<TestRenderer>();
    renderer->SetSortingOrder(32767);
    // The layer sits in the upper sixteen bits and the order in the lower ones, each with 0x8000
    // added: order 32767 becomes 0xFFFF, -32768 becomes 0 and 0 becomes 0x8000. Comparing the keys
    // as unsigned numbers then sorts negative orders before positive ones.
    EXPECT_EQ(renderer->GetSortingData(0).key, 0x8000FFFFu);
    renderer->SetSortingOrder(-32768);
    EXPECT_EQ(renderer->GetSortingData(0).key, 0x80000000u);
    renderer->SetSortingOrder(0);
    EXPECT_EQ(renderer->GetSortingData(0).key, 0x80008000u);
    renderer->SetSortingData(RendererSortingData{ 0, 0xFFFFF000u }, 0);
    EXPECT_EQ(renderer->GetSortingGroupID(0), RendererSortingData::kNoSortingGroup);
    EXPECT_EQ(renderer->GetSortingGroupOrder(0), 0u);
    renderer->SetSortingGroupOrder(0x1234, 0);
    // The group order has the low twelve bits of its word and the group id the twenty above.
    // 0x1234 is cut to 0x234, so the excess does not spill into the id, which the next check
    // confirms.
    EXPECT_EQ(renderer->GetSortingGroupOrder(0), 0x234u);
    EXPECT_EQ(renderer->GetSortingGroupID(0), RendererSortingData::kNoSortingGroup);
    Object::DestroyAndUnregister(renderer);
}

TEST(RendererSettings, ShrinkingTheMaterialsDropsTheirBlocksAndClampsTheStaticBatch)
{
    TestRenderer* renderer = NewObject<TestRenderer>();
    renderer->SetMaterialCount(4);
    renderer->SetStaticBatchInfo(0, 4);
    ShaderPropertySheet block(MemLabelId::TempAlloc);
    block.SetFloat(FastPropertyName("_TestValue"), 0, 2.0f);
    block.ComputeHash();
    renderer->SetCustomPropertiesForMaterial(3, &block);
    renderer->SetCustomPropertiesForMaterial(1, &block);
    ASSERT_NE(renderer->GetCustomPropertiesForMaterial(3), nullptr);
    // The same block was set for two slots, yet the count is 1: each slot holds a copy of its own
    // and not a shared reference.
    EXPECT_EQ(renderer->GetCustomPropertiesForMaterial(3)->GetReferenceCount(), 1);

    renderer->SetMaterialCount(2);
    EXPECT_EQ(renderer->GetMaterialCount(), 2);
    EXPECT_EQ(renderer->GetCustomPropertiesForMaterial(3), nullptr);
    EXPECT_NE(renderer->GetCustomPropertiesForMaterial(1), nullptr);
    // The static batch covered sub-meshes 0 to 3. With two materials left its count is cut to 2,
    // so it does not reach past the material list.
    EXPECT_EQ(renderer->GetRenderData().staticBatchSubMeshCount, 2);

    // Slot 1 held the last block left. Clearing it must also change the answer for the whole
    // renderer, not just empty the slot.
    renderer->ClearCustomPropertiesForMaterial(1);
    EXPECT_FALSE(renderer->HasPropertyBlock());
    Object::DestroyAndUnregister(renderer);
}

TEST(RendererSettings, OnlyBlocksOfTheCurrentMaterialSlotsCountAsPropertyBlocks)
{
    ShaderPropertySheet block(MemLabelId::TempAlloc);
    block.SetFloat(FastPropertyName("_TestValue"), 0, 2.0f);
    block.ComputeHash();
    struct Case
    {
        int32_t blockIndex, materialsAfter;
        bool hasBlock;
    };
    // A replaced material array keeps the blocks of slots it no longer has.
    const Case cases[] = { { 2, 1, false }, { 0, 1, true }, { 2, 3, true }, { 1, 0, false } };
    // SetMaterialCount drops the blocks of removed slots, while SetMaterialArray leaves them in
    // place, so HasPropertyBlock has to look at the current slot count. A block in slot 2 does not
    // count with one material but does with three.
    for (const Case& c : cases)
    {
        TestRenderer* renderer = NewObject<TestRenderer>();
        renderer->SetMaterialCount(3);
        renderer->SetCustomPropertiesForMaterial(c.blockIndex, &block);
        dynamic_array<int32_t> materials(MemLabelId::TempAlloc);
        // The slots are filled with id 0. A slot without a material still counts as a slot, so a
        // block set for it is found.
        materials.resize_initialized(static_cast<size_t>(c.materialsAfter), 0);
        renderer->SetMaterialArray(materials);
        EXPECT_EQ(renderer->HasPropertyBlock(), c.hasBlock) << c.blockIndex << " " << c.materialsAfter;
        Object::DestroyAndUnregister(renderer);
    }
}

TEST(RendererScene, EnableDisableAndActivationMoveTheRendererInAndOut)
{
    RendererScene& registry = GetSceneRendererRegistry();
    // The registry is shared by the whole process and may already hold nodes, so the counts are
    // compared with this starting value and not with zero.
    const int32_t before = registry.GetNodeCount();
    TestRenderer& renderer = MakeTestRenderer(Vector3f(0, 0, 0), kUnitBox);
    GameObject& gameObject = *renderer.GetGameObjectPtr();
    ASSERT_TRUE(renderer.IsInScene());
    EXPECT_EQ(registry.GetNode(renderer.GetSceneHandle()).renderer, static_cast<SceneRenderer*>(&renderer));
    EXPECT_EQ(registry.GetNodeCount(), before + 1);

    struct Step
    {
        const char* what;
        void (*apply)(TestRenderer&);
        bool inScene;
    };
    // The steps run in order on one renderer, each from the state the last one left. "enable while
    // forbidden" brings nothing back but leaves the renderer enabled, so "allow" alone is enough
    // to make it join.
    const Step steps[] = {
        { "disable", [](TestRenderer& r) { r.SetEnabled(false); }, false },
        { "enable", [](TestRenderer& r) { r.SetEnabled(true); }, true },
        { "forbid", [](TestRenderer& r) { r.SetRenderingAllowed(false); }, false },
        { "enable while forbidden", [](TestRenderer& r) { r.SetEnabled(true); }, false },
        { "allow", [](TestRenderer& r) { r.SetRenderingAllowed(true); }, true },
        { "deactivate", [](TestRenderer& r) { r.GetGameObjectPtr()->SetActive(false); }, false },
        { "activate", [](TestRenderer& r) { r.GetGameObjectPtr()->SetActive(true); }, true },
    };
    for (const Step& step : steps)
    {
        step.apply(renderer);
        EXPECT_EQ(renderer.IsInScene(), step.inScene) << step.what;
        EXPECT_EQ(registry.GetNodeCount(), before + (step.inScene ? 1 : 0)) << step.what;
        // The parent subscription has to follow membership exactly. If it stayed behind, the
        // transform would go on reporting to a renderer that is no longer in the scene; if it were
        // missing, a change of parent would pass unnoticed.
        EXPECT_EQ(HearsParentChanges(gameObject), step.inScene) << step.what;
    }
    DestroyTestRenderer(renderer);
    EXPECT_EQ(registry.GetNodeCount(), before);
}

TEST(RendererScene, LeavingTheSceneWhileVisibleSendsAClosingInvisible)
{
    TestRenderer& renderer = MakeTestRenderer(Vector3f(0, 0, 0), kUnitBox);
    renderer.GetGameObjectPtr()->AppendComponent(*NewObject<VisibilityListener>());
    TestTrace().clear();

    EXPECT_TRUE(renderer.SendBecameVisible());
    EXPECT_TRUE(renderer.IsVisibleInScene());
    renderer.SetEnabled(false);
    EXPECT_FALSE(renderer.IsVisibleInScene());
    EXPECT_EQ(RendererFlags::kVisible.Get(renderer.GetFlags()), 0u);
    // The second round joins and leaves without having been seen. It must add nothing to the
    // trace: the closing message is owed only after a "visible".
    renderer.SetEnabled(true);
    renderer.SetEnabled(false);
    EXPECT_EQ(TestTrace(), (std::vector<std::string>{ "visible", "invisible" }));
    DestroyTestRenderer(renderer);
}

// A script hearing the closing "OnBecameInvisible" may destroy the renderer
// (or its game object) outright: the removal it closes is complete by then,
// and nothing of the renderer is touched afterwards.
TEST(RendererScene, AScriptDestroyingTheRendererOnItsClosingInvisibleLeavesNothingBehind)
{
    struct Case
    {
        const char* what;
        void (*leave)(TestRenderer&);
        bool destroyGameObject;
    };
    const Case cases[] = {
        { "disable", [](TestRenderer& r) { r.SetEnabled(false); }, false },
        { "disable, game object destroyed", [](TestRenderer& r) { r.SetEnabled(false); }, true },
        { "forbid", [](TestRenderer& r) { r.SetRenderingAllowed(false); }, false },
        { "destroy", [](TestRenderer& r) { DestroyObjectWithChecks(&r, 0); }, false },
        { "destroy, game object destroyed", [](TestRenderer& r) { DestroyObjectWithChecks(&r, 0); }, true },
    };
    RendererScene& registry = GetSceneRendererRegistry();
    for (const Case& c : cases)
    {
        const int32_t before = registry.GetNodeCount();
        TestRenderer& renderer = MakeTestRenderer(Vector3f(0, 0, 0), kUnitBox);
        GameObject& gameObject = *renderer.GetGameObjectPtr();
        const int32_t gameObjectID = gameObject.GetInstanceID();
        RenderCallbackDestroyer* destroyer = NewObject<RenderCallbackDestroyer>();
        gameObject.AppendComponent(*destroyer);
        destroyer->trigger = &kOnBecameInvisible;
        // The target is given by id and not by pointer, since the destroyer acts in the middle of
        // the renderer's own removal. Depending on the case it is the renderer alone or the game
        // object with it.
        destroyer->targetID = c.destroyGameObject ? gameObjectID : renderer.GetInstanceID();
        ASSERT_TRUE(renderer.SendBecameVisible()) << c.what;

        // Taken before the renderer leaves. After c.leave the reference names a destroyed object,
        // so from there on the renderer is reached only by looking up this id.
        const int32_t rendererID = renderer.GetInstanceID();

        c.leave(renderer);
        EXPECT_EQ(dynamic_instanceID_cast<TestRenderer>(rendererID), nullptr) << c.what;
        EXPECT_EQ(registry.GetNodeCount(), before) << c.what;
        GameObject* survivor = dynamic_instanceID_cast<GameObject>(gameObjectID);
        EXPECT_EQ(survivor == nullptr, c.destroyGameObject) << c.what;
        if (survivor != nullptr)
        {
            // With the game object still alive, its transform shows whether the removal was
            // finished: the subscription must be gone even though the renderer was destroyed from
            // within its own message.
            EXPECT_FALSE(HearsParentChanges(*survivor)) << c.what;
            DestroyObjectWithChecks(survivor, 0);
        }
    }
}

// The object's event listeners hear of becoming visible before the scripts: a
// listener destroying the renderer leaves no message to send for it.
TEST(RendererScene, AListenerDestroyingTheRendererOnBecomingVisibleEndsTheNotice)
{
    const ObjectEventCallback destroyWhenVisible = [](void*, Object* object, int32_t mode) {
        if (mode == 0)
            DestroyObjectWithChecks(object, 0);
    };
    RendererScene& registry = GetSceneRendererRegistry();
    const int32_t before = registry.GetNodeCount();
    TestRenderer& renderer = MakeTestRenderer(Vector3f(0, 0, 0), kUnitBox);
    GameObject& gameObject = *renderer.GetGameObjectPtr();
    gameObject.AppendComponent(*NewObject<VisibilityListener>());
    renderer.AddEvent(destroyWhenVisible, nullptr);
    const int32_t rendererID = renderer.GetInstanceID();
    TestTrace().clear();

    // The listener destroys the renderer inside this call, so its result is not used and the
    // reference must not be touched afterwards. The checks work with the saved id and the
    // registry's count.
    renderer.SendBecameVisible();
    EXPECT_EQ(FindLiveObject(rendererID), nullptr);
    EXPECT_EQ(registry.GetNodeCount(), before);
    // The visibility listener sits on the same game object and would have written "visible". None
    // in the trace means that the notice stopped once the renderer was gone.
    EXPECT_EQ(std::count(TestTrace().begin(), TestTrace().end(), "visible"), 0);
    DestroyObjectWithChecks(&gameObject, 0);
}

// Read back disabled while visible, a renderer's wake-up takes it out of the
// scene and sends the closing "OnBecameInvisible": a script destroying it then
// leaves the rest of the wake-up nothing to touch.
TEST(RendererScene, AScriptDestroyingTheRendererOnItsClosingInvisibleAtWakeUpEndsTheWakeUp)
{
    struct Case
    {
        const char* what;
        Renderer* (*make)();
    };
    // The return types are spelled out because a lambda converts only to a function pointer with
    // exactly its own return type. Without them each would return its own class and not fit the
    // make member.
    const Case cases[] = {
        { "test renderer", []() -> Renderer* { return NewObject<TestRenderer>(); } },
        { "mesh renderer", []() -> Renderer* { return NewObject<MeshRenderer>(); } },
        { "skinned mesh renderer", []() -> Renderer* { return NewObject<SkinnedMeshRenderer>(); } },
    };
    RendererScene& registry = GetSceneRendererRegistry();
    for (const Case& c : cases)
    {
        const int32_t before = registry.GetNodeCount();
        GameObject& gameObject = MakeGameObject("Woken");
        Renderer* renderer = c.make();
        gameObject.AppendComponent(*renderer);
        gameObject.Activate();
        ASSERT_TRUE(renderer->IsInScene()) << c.what;
        renderer->SetEnabled(false);
        // The state is written while the renderer is disabled, and the renderer is then enabled
        // again. Reading it back changes the setting without going through SetEnabled, so
        // AwakeFromLoad is the one that finds a disabled renderer still in the scene.
        const dynamic_array<uint8_t> disabled = WriteObject(*renderer, kTransferSkipGameObjectLinks);
        renderer->SetEnabled(true);
        RenderCallbackDestroyer* destroyer = NewObject<RenderCallbackDestroyer>();
        gameObject.AppendComponent(*destroyer);
        renderer->SendBecameVisible();
        // The trigger is set only after the renderer was reported visible, so the destroyer is
        // armed for the closing message alone.
        destroyer->trigger = &kOnBecameInvisible;
        const int32_t rendererID = renderer->GetInstanceID();
        destroyer->targetID = rendererID;

        ASSERT_TRUE(ReadObject(disabled, *renderer, kTransferSkipGameObjectLinks)) << c.what;
        // The renderer is destroyed during this call, at the point where it leaves the scene. The
        // steps after that must notice it and return, for mesh and skinned renderers in their own
        // overriding parts as well.
        renderer->AwakeFromLoad(0);
        EXPECT_EQ(FindLiveObject(rendererID), nullptr) << c.what;
        EXPECT_EQ(registry.GetNodeCount(), before) << c.what;
        DestroyObjectWithChecks(&gameObject, 0);
    }
}

// Objects deleted together, as unloading does, are not deactivated first: the
// clean-up takes each renderer out with its type's own steps, and a renderer
// still queued to join is dropped from the queue.
TEST(RendererScene, ARendererDeletedWithoutDeactivationLeavesTheSceneCompletely)
{
    struct Case
    {
        const char* what;
        Renderer* (*make)();
        bool locked;
    };
    const Case cases[] = {
        { "mesh renderer", []() -> Renderer* { return NewObject<MeshRenderer>(); }, false },
        { "skinned mesh renderer", []() -> Renderer* { return NewObject<SkinnedMeshRenderer>(); }, false },
        { "queued to join", []() -> Renderer* { return NewObject<TestRenderer>(); }, true },
    };
    RendererScene& registry = GetSceneRendererRegistry();
    SkinnedMeshRendererManager& skinned = *GetSkinnedMeshRendererManager();
    StartBatchDeleteThread();
    for (const Case& c : cases)
    {
        const int32_t nodes = registry.GetNodeCount();
        const uint32_t meshRenderers = MeshRenderer::GetSceneCount();
        const uint32_t skinnedRenderers = skinned.GetRendererCount();
        if (c.locked)
        {
            // The lock has to come before Activate below: only then does joining go into the
            // queue, which is what the last case is about.
            registry.SetLocked(true);
        }
        GameObject& gameObject = MakeGameObject("Unloaded");
        gameObject.AppendComponent(*c.make());
        gameObject.Activate();
        // The list holds the game object and each of its components, the transform included. They
        // are deleted as equals, so no owner takes the renderer out of the scene on the way.
        std::vector<int32_t> ids{ gameObject.GetInstanceID() };
        for (int32_t i = 0; i < gameObject.GetComponentCount(); ++i)
            ids.push_back(gameObject.ComponentAt(i)->GetInstanceID());
        DeleteObjectsInBatches(ids.data(), ids.size());
        // The queue is applied only after the objects are gone. An entry left in it would now add
        // a node that points to a deleted renderer, and the node count would show it.
        if (c.locked)
        {
            registry.SetLocked(false);
            registry.ApplyPendingChanges();
        }
        EXPECT_EQ(registry.GetNodeCount(), nodes) << c.what;
        EXPECT_EQ(registry.GetPendingAdditionCount(), 0) << c.what;
        // These counts are kept apart from the registry's nodes. They show that a mesh or skinned
        // renderer also undid the steps of its own type and not just the common removal.
        EXPECT_EQ(MeshRenderer::GetSceneCount(), meshRenderers) << c.what;
        EXPECT_EQ(skinned.GetRendererCount(), skinnedRenderers) << c.what;
    }
    StopBatchDeleteThread();
}

// The batch-delete thread runs the destructors of renderers the main thread
// already took out, while the main thread goes on queueing others to join the
// locked registry: the destructors must leave the registry alone (ThreadSanitizer
// reports it otherwise).
TEST(RendererScene, BatchDeletedRenderersLeaveTheQueueToTheMainThread)
{
    RendererScene& registry = GetSceneRendererRegistry();
    const int32_t nodes = registry.GetNodeCount();
    const int32_t queued = registry.GetPendingAdditionCount();
    StartBatchDeleteThread();
    registry.SetLocked(true);
    std::vector<int32_t> freed;
    // These renderers have no game object and were never in the scene, so nothing has to be taken
    // out for them. The large number keeps the delete thread busy while the loop below fills the
    // queue.
    for (int i = 0; i < 2000; ++i)
        freed.push_back(NewObject<TestRenderer>()->GetInstanceID());
    DeleteObjectsInBatches(freed.data(), freed.size());
    std::vector<GameObject*> joining;
    for (int i = 0; i < 300; ++i)
    {
        GameObject& gameObject = MakeGameObject("Joining");
        gameObject.AppendComponent(*NewObject<TestRenderer>());
        gameObject.Activate();
        joining.push_back(&gameObject);
    }
    // Exactly the 300 new renderers are waiting. The 2000 freed ones must neither add to the queue
    // nor take anything from it.
    EXPECT_EQ(registry.GetPendingAdditionCount(), queued + 300);
    registry.SetLocked(false);
    registry.ApplyPendingChanges();
    EXPECT_EQ(registry.GetNodeCount(), nodes + 300);
    for (GameObject* gameObject : joining)
        DestroyObjectWithChecks(gameObject, 0);
    EXPECT_EQ(registry.GetNodeCount(), nodes);
    StopBatchDeleteThread();
}

// At shutdown the clean-up takes every renderer out on the main thread and the
// registry goes; the batch-delete thread frees the renderers afterwards, and
// none may make a registry again (used by no one, and never freed).
TEST(RendererScene, RenderersFreedAfterTheRegistryIsGoneLeaveItGone)
{
    struct Case
    {
        const char* what;
        bool active;
        bool locked;
    };
    const Case cases[] = {
        { "never in the scene", false, false },
        { "in the scene", true, false },
        { "queued to join", true, true },
    };
    // A registry adds itself to this callback array when it is made, so the array's length shows
    // whether one came into being without asking for the registry, which would itself create one.
    CallbackArray<void*, void*>& registries = GetGlobalCallbacks().cullingSetup;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        RendererScene& registry = GetSceneRendererRegistry();
        if (c.locked)
        {
            registry.SetLocked(true);
        }
        GameObject& gameObject = MakeGameObject("Unloaded");
        gameObject.AppendComponent(*NewObject<TestRenderer>());
        if (c.active)
        {
            gameObject.Activate();
        }
        std::vector<Object*> objects{ &gameObject };
        for (int32_t i = 0; i < gameObject.GetComponentCount(); ++i)
            objects.push_back(gameObject.ComponentAt(i));
        // A batch's two halves: the clean-up on the main thread, then the frees.
        for (Object* object : objects)
            Object::UnregisterAndCleanup(*object);
        if (c.locked)
        {
            registry.SetLocked(false);
            registry.ApplyPendingChanges();
            EXPECT_EQ(registry.GetPendingAdditionCount(), 0);
        }
        DestroySceneRendererRegistry();
        // Measured after the registry has gone and before the frees, so that only the destructors
        // can change the length.
        const uint32_t before = registries.size();
        for (Object* object : objects)
            Object::DeleteUnregistered(object);
        EXPECT_EQ(registries.size(), before) << "a registry was made again";
        // Removes a registry that a failing case may have made, so the next case starts without
        // one. When the check held there is none, and the call has nothing to do.
        DestroySceneRendererRegistry();
    }
}

// The registry raises the scripts' message restriction around its notices; the
// notices themselves are the engine's and must not trip its warning.
TEST(RendererScene, VisibilityNoticesFromCullingLogNoRestrictionWarning)
{
    TestRenderer& renderer = MakeTestRenderer(Vector3f(0, 0, 0), kUnitBox);
    renderer.GetGameObjectPtr()->AppendComponent(*NewObject<VisibilityListener>());
    RendererScene& registry = GetSceneRendererRegistry();
    TestTrace().clear();
    LogCapture log;

    int32_t handle = renderer.GetSceneHandle();
    // The list keeps a pointer to the local handle, so handle has to stay alive and unchanged
    // until the culling call has returned.
    SceneVisibleLists lists;
    lists.dynamicHandles = &handle;
    lists.dynamicCount = 1;
    registry.OnVisibilityCulled(lists, nullptr);
    // NotifyInvisible runs twice after a single culling, and between them the two calls may
    // produce just one "invisible". The expected trace below would show a repeated message.
    registry.NotifyInvisible();
    registry.NotifyInvisible();

    EXPECT_EQ(TestTrace(), (std::vector<std::string>{ "visible", "invisible" }));
    // The streamed message is evaluated only when the check fails, which is when there is an entry
    // 0 to read.
    EXPECT_TRUE(log.entries().empty()) << log.entries()[0].message;
    DestroyTestRenderer(renderer);
}

TEST(RendererScene, TwoRenderersKeepTheParentSubscriptionUntilBothLeave)
{
    TestRenderer& first = MakeTestRenderer(Vector3f(0, 0, 0), kUnitBox);
    GameObject& gameObject = *first.GetGameObjectPtr();
    TestRenderer* second = NewObject<TestRenderer>();
    gameObject.AppendComponent(*second);
    // The game object was active before the append, so no activation follows to bring the second
    // renderer in. Its wake-up is called by hand and lets it join.
    second->AwakeFromLoad(0);
    ASSERT_TRUE(second->IsInScene());

    first.SetEnabled(false);
    // Both renderers depend on one bit of the same transform. The first one leaving must look for
    // others still in the scene before clearing it, or the second would miss changes of its
    // parent.
    EXPECT_TRUE(HearsParentChanges(gameObject));
    second->SetEnabled(false);
    EXPECT_FALSE(HearsParentChanges(gameObject));
    second->SetEnabled(true);
    EXPECT_TRUE(HearsParentChanges(gameObject));
    DestroyTestRenderer(first);
}

TEST(RendererScene, RegistryRecordCarriesShadowsOccludeeAndLayer)
{
    TestRenderer& renderer = MakeTestRenderer(Vector3f(0, 0, 0), kUnitBox);
    RendererScene& registry = GetSceneRendererRegistry();
    // The settings are changed after joining, so each setter has to write through to the existing
    // record. No renewed joining would carry them over later.
    renderer.SetShadowCastingMode(3);
    renderer.SetDynamicOccludee(false);
    renderer.GetGameObjectPtr()->SetLayer(9);
    const SceneNode& node = registry.GetNode(renderer.GetSceneHandle());
    // The shadow casting mode takes the top two bits of the record's flags; mode 3 sets both, so
    // the shift by 30 gives 3.
    EXPECT_EQ(node.flags >> 30, 3u);
    EXPECT_EQ(node.cullFlags[3], 0);
    EXPECT_EQ(node.layer, 9);
    DestroyTestRenderer(renderer);
}

TEST(RendererScene, AnAddWhileTheRegistryIsLockedWaitsForTheUnlock)
{
    RendererScene& registry = GetSceneRendererRegistry();
    registry.SetLocked(true);
    TestRenderer& renderer = MakeTestRenderer(Vector3f(0, 0, 0), kUnitBox);
    EXPECT_FALSE(renderer.IsInScene());
    // Unlocking alone adds nothing. The waiting change takes effect in ApplyPendingChanges, and a
    // test that needs the renderer in the scene must make both calls in this order.
    registry.SetLocked(false);
    registry.ApplyPendingChanges();
    EXPECT_TRUE(renderer.IsInScene());
    DestroyTestRenderer(renderer);
}

TEST(RendererScene, LeavingWhileTheAddStillWaitsForTheUnlockDropsTheAdd)
{
    RendererScene& registry = GetSceneRendererRegistry();
    struct Case
    {
        const char* what;
        void (*leave)(TestRenderer&);
        void (*comeBack)(TestRenderer&);
    };
    const Case cases[] = {
        { "disable", [](TestRenderer& r) { r.SetEnabled(false); }, [](TestRenderer& r) { r.SetEnabled(true); } },
        { "forbid", [](TestRenderer& r) { r.SetRenderingAllowed(false); }, [](TestRenderer& r) { r.SetRenderingAllowed(true); } },
        { "deactivate", [](TestRenderer& r) { r.GetGameObjectPtr()->SetActive(false); },
          [](TestRenderer& r) { r.GetGameObjectPtr()->SetActive(true); } },
    };
    for (const Case& c : cases)
    {
        const int32_t before = registry.GetNodeCount();
        registry.SetLocked(true);
        TestRenderer& renderer = MakeTestRenderer(Vector3f(0, 0, 0), kUnitBox);
        // The renderer has no node yet, only an entry in the queue. Leaving has to cancel that
        // entry; otherwise applying the queue would bring in a renderer that is disabled,
        // forbidden or inactive.
        c.leave(renderer);
        registry.SetLocked(false);
        registry.ApplyPendingChanges();
        EXPECT_FALSE(renderer.IsInScene()) << c.what;
        EXPECT_EQ(registry.GetNodeCount(), before) << c.what;
        // The registry is unlocked and the queue empty, so coming back joins at once. The
        // cancelled entry must not have left the renderer marked as still waiting.
        c.comeBack(renderer);
        EXPECT_TRUE(renderer.IsInScene()) << c.what;
        DestroyTestRenderer(renderer);
        EXPECT_EQ(registry.GetNodeCount(), before) << c.what;
    }
}

TEST(RendererScene, JoiningAfterTheUnlockBeforeTheQueuedAddRunsKeepsOneNode)
{
    RendererScene& registry = GetSceneRendererRegistry();
    const int32_t before = registry.GetNodeCount();
    registry.SetLocked(true);
    TestRenderer& renderer = MakeTestRenderer(Vector3f(0, 0, 0), kUnitBox);
    registry.SetLocked(false);
    // Any refresh of the registration between the unlock and the queued add joins at once.
    renderer.SetRenderingAllowed(true);
    // The renderer now has a node while its queued entry still waits. Applying the queue must see
    // this and do nothing, which the unchanged handle and count confirm.
    ASSERT_TRUE(renderer.IsInScene());
    const int32_t handle = renderer.GetSceneHandle();
    registry.ApplyPendingChanges();
    EXPECT_EQ(renderer.GetSceneHandle(), handle);
    EXPECT_EQ(registry.GetNodeCount(), before + 1);
    DestroyTestRenderer(renderer);
    EXPECT_EQ(registry.GetNodeCount(), before);
}

// Left and back while locked: its removal and its add both wait. Joining at
// once after the unlock applies the waiting removal first, and with it the
// waiting add, which must not give the renderer a second node.
TEST(RendererScene, JoiningAfterTheUnlockWhileItsRemovalAndAddWaitKeepsOneNode)
{
    RendererScene& registry = GetSceneRendererRegistry();
    const int32_t before = registry.GetNodeCount();
    TestRenderer& renderer = MakeTestRenderer(Vector3f(0, 0, 0), kUnitBox);
    ASSERT_TRUE(renderer.IsInScene());
    registry.SetLocked(true);
    // While locked, disabling queues a removal of the existing node and enabling queues an add.
    // The renderer thus has a node and two waiting changes when the lock is lifted.
    renderer.SetEnabled(false);
    renderer.SetEnabled(true);
    registry.SetLocked(false);
    renderer.SetRenderingAllowed(true);
    ASSERT_TRUE(renderer.IsInScene());
    registry.ApplyPendingChanges();
    // Counts the nodes that name this renderer instead of relying on the total, so a second node
    // would be seen directly. The check after it makes sure that the renderer's handle leads to
    // the one that is left.
    int32_t nodes = 0;
    for (int32_t handle = 0; handle < registry.GetNodeCount(); ++handle)
        nodes += registry.GetNode(handle).renderer == &renderer ? 1 : 0;
    EXPECT_EQ(nodes, 1);
    EXPECT_EQ(registry.GetNode(renderer.GetSceneHandle()).renderer, &renderer);
    DestroyTestRenderer(renderer);
    EXPECT_EQ(registry.GetNodeCount(), before) << "no node left naming the destroyed renderer";
}

TEST(RendererScene, LeavingAfterAnEarlyJoinDoesNotComeBackWithTheQueuedAdd)
{
    RendererScene& registry = GetSceneRendererRegistry();
    struct Case
    {
        const char* what;
        void (*leave)(TestRenderer&);
        bool destroyed;
    };
    const Case cases[] = {
        { "disable", [](TestRenderer& r) { r.SetEnabled(false); }, false },
        { "forbid", [](TestRenderer& r) { r.SetRenderingAllowed(false); }, false },
        { "deactivate", [](TestRenderer& r) { r.GetGameObjectPtr()->SetActive(false); }, false },
        { "destroy", [](TestRenderer& r) { DestroyTestRenderer(r); }, true },
    };
    for (const Case& c : cases)
    {
        const int32_t before = registry.GetNodeCount();
        registry.SetLocked(true);
        TestRenderer& renderer = MakeTestRenderer(Vector3f(0, 0, 0), kUnitBox);
        registry.SetLocked(false);
        renderer.SetRenderingAllowed(true);
        ASSERT_TRUE(renderer.IsInScene()) << c.what;
        c.leave(renderer);
        // The add queued under the lock is outdated twice over: the renderer joined early and has
        // left since. In the "destroy" case its object is gone too, so the entry must have been
        // dropped and not just skipped by looking at the renderer.
        registry.ApplyPendingChanges();
        EXPECT_EQ(registry.GetNodeCount(), before) << c.what;
        // The reference is dangling in the destroyed case, so the checks that use it are left out.
        if (c.destroyed)
            continue;
        EXPECT_FALSE(renderer.IsInScene()) << c.what;
        DestroyTestRenderer(renderer);
    }
}

TEST(RendererSettings, RefusedAndWarnedChangesLogTheirMessage)
{
    TestRenderer* renderer = NewObject<TestRenderer>();
    struct Case
    {
        const char* what;
        void (*apply)(TestRenderer&);
        const char* message; // null: nothing logged
    };
    // The cases run in order on one renderer. The second is silent only because the first already
    // stored mode 2; on a fresh renderer the same call would log.
    const Case cases[] = {
        { "ray tracing on", [](TestRenderer& r) { r.SetRayTracingMode(2); }, "RayTracingMode modified while ray tracing disabled" },
        { "same ray tracing mode", [](TestRenderer& r) { r.SetRayTracingMode(2); }, nullptr },
        { "unknown sorting layer",
          [](TestRenderer& r) { r.SetSortingLayerID(0x7EADBEEF); },
          "Invalid layer id. Please use the unique id of the layer (which is not the same as its index in the list)." },
    };
    for (const Case& c : cases)
    {
        // A new capture for each case keeps the count exact, since a message from an earlier case
        // would otherwise be counted again.
        LogCapture log;
        c.apply(*renderer);
        EXPECT_EQ(log.entries().size(), c.message != nullptr ? 1u : 0u) << c.what;
        if (c.message != nullptr)
        {
            EXPECT_TRUE(log.Contains(c.message)) << c.what;
        }
    }
    EXPECT_EQ(renderer->GetRayTracingMode(), 2u) << "the mode stays stored";
    // The unknown layer id is refused and the layer stays 0. This differs from the ray tracing
    // mode above, which is stored in spite of its warning.
    EXPECT_EQ(renderer->GetSortingLayer(), 0);
    Object::DestroyAndUnregister(renderer);
}

TEST(RendererSettings, ThePropertyBlockIsCopiedIntoAnOwnSheetUnlessTheHashesMatch)
{
    TestRenderer* renderer = NewObject<TestRenderer>();
    ShaderPropertySheet block(MemLabelId::TempAlloc);
    block.SetFloat(FastPropertyName("_BlockValue"), 0, 1.0f);
    block.ComputeHash();
    renderer->SetCustomPropertiesForRenderer(&block);
    ShaderPropertySheet* own = renderer->GetCustomProperties();
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, &block);
    EXPECT_EQ(own->GetContentHash(), block.GetContentHash());

    // A node holding the sheet makes it shared: the next change goes to a copy.
    own->Retain();
    block.SetFloat(FastPropertyName("_BlockValue"), 0, 2.0f);
    block.ComputeHash();
    renderer->SetCustomPropertiesForRenderer(&block);
    // With a second holder the renderer may not write into the sheet, since that would change
    // values a node is still to draw with. It moves to a new sheet and gives up its reference,
    // which leaves the count at the one taken here.
    EXPECT_NE(renderer->GetCustomProperties(), own);
    EXPECT_EQ(own->GetReferenceCount(), 1) << "the renderer dropped its reference to the shared sheet";
    own->Release();

    ShaderPropertySheet* current = renderer->GetCustomProperties();
    renderer->SetCustomPropertiesForRenderer(&block);
    // Comparing the pointer, not the values, shows that the sheet was left alone: no new copy was
    // made and holders of the current one are undisturbed.
    EXPECT_EQ(renderer->GetCustomProperties(), current) << "equal hashes change nothing";
    renderer->SetCustomPropertiesForRenderer(nullptr);
    EXPECT_EQ(renderer->GetCustomProperties(), nullptr);
    Object::DestroyAndUnregister(renderer);
}

TEST(RendererSettings, WillRenderCallbacksOfTheTypeRunUnlessFlagBitZeroIsSet)
{
    // Static, so the lambda can write to it without a capture. It keeps its contents if the test
    // is run again in the same process, hence the clear that follows.
    static std::vector<BaseRenderer*> seen;
    seen.clear();
    RendererWillRenderCallbackArray& callbacks = GetRendererWillRenderCallbacks(TestRenderer::kType);
    auto record = [](BaseRenderer* const* renderers, int32_t count, const void*) { seen.assign(renderers, renderers + count); };
    callbacks.Register(record);
    TestRenderer* renderer = NewObject<TestRenderer>();
    // The last argument holds the flags. With 1 the lowest bit is set and the callback is skipped;
    // the call with 0 then proves that it was registered all along.
    renderer->InvokeWillRenderCallbacks(nullptr, nullptr, 1);
    EXPECT_TRUE(seen.empty());
    renderer->InvokeWillRenderCallbacks(nullptr, nullptr, 0);
    EXPECT_EQ(seen, std::vector<BaseRenderer*>{ renderer });
    // The callback array belongs to the type and outlives the test. Left registered, the callback
    // would run for test renderers made elsewhere.
    callbacks.Unregister(record);
    Object::DestroyAndUnregister(renderer);
}

TEST(RendererCullingHooks, CullingReadsTheRenderersOwnSettingsAndBounds)
{
    const NodeRendererHooks& hooks = GetNodeRendererHooks();
    ASSERT_NE(hooks.isForceRenderingOff, nullptr);
    TestRenderer& renderer = MakeTestRenderer(Vector3f(3, 0, 0), kUnitBox);
    // Called for its effect, as the result is dropped: the renderer's transform data is brought up
    // to date before the culling hooks read it.
    renderer.GetTransformInfo();
    const SceneRenderer& scene = renderer;

    EXPECT_FALSE(hooks.isForceRenderingOff(scene));
    renderer.SetForceRenderingOff(1);
    EXPECT_TRUE(hooks.isForceRenderingOff(scene));

    renderer.SetLightmapIndex(4, 0);
    // Type 0 is the baked index and type 1 the realtime one. Only the first was set, so the second
    // must come back as no lightmap and not as the 0 it starts with here.
    uint16_t baked = 0, realtime = 0;
    hooks.getLightmapIndices(scene, baked, realtime);
    EXPECT_EQ(baked, 4);
    EXPECT_EQ(realtime, RendererRenderData::kNoLightmap);

    Matrix4x4f localToWorld;
    AABB local;
    ASSERT_TRUE(hooks.getLocalBounds(scene, localToWorld, local));
    EXPECT_EQ(localToWorld.GetPosition(), Vector3f(3, 0, 0));
    EXPECT_EQ(local, kUnitBox);
    DestroyTestRenderer(renderer);
}

// Shadow casters in a light's planes are tested with the world box, then with
// the local box under the world matrix: a box set in world space by the user
// says where the renderer draws, so its mesh's local box must not overrule it.
TEST(RendererCullingHooks, LocalBoundsAreOfferedOnlyWhileTheWorldBoxFollowsThem)
{
    const AABB localOverride(Vector3f(0, 1, 0), Vector3f(2, 2, 2));
    // Lies far from the renderer at x = 3. A cull that went by the mesh's local box under the
    // world matrix would test a place where nothing is drawn.
    const AABB worldOverride(Vector3f(-20, 0, 0), Vector3f(1, 1, 1));
    struct Case
    {
        const char* name;
        bool overrideLocal, overrideWorld;
        bool offered;
        AABB local;
    };
    // The world override alone decides whether local bounds are offered. A local override only
    // changes which box is handed out, so with both set the answer is still no.
    const Case cases[] = {
        { "no override", false, false, true, kUnitBox },
        { "local override", true, false, true, localOverride },
        { "world override", false, true, false, kUnitBox },
        { "both overridden", true, true, false, localOverride },
    };
    for (const Case& c : cases)
    {
        TestRenderer& renderer = MakeTestRenderer(Vector3f(3, 0, 0), kUnitBox);
        if (c.overrideLocal)
            renderer.SetLocalBoundsOverride(localOverride);
        if (c.overrideWorld)
            renderer.SetWorldBoundsOverride(worldOverride);
        renderer.GetTransformInfo();
        Matrix4x4f localToWorld;
        AABB local;
        const bool offered = GetNodeRendererHooks().getLocalBounds(renderer, localToWorld, local);
        EXPECT_EQ(offered, c.offered) << c.name;
        // The box is compared only when the hook offered one. After a refusal the out parameter
        // carries no result, and the local column of those rows is not used.
        if (offered && c.offered)
        {
            EXPECT_EQ(local, c.local) << c.name;
        }
        DestroyTestRenderer(renderer);
    }
}

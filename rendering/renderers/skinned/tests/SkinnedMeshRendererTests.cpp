// The skinned mesh renderer: its defaults, blend-shape weights, bones per
// vertex, the manager's bone caches and their invalidation, skin matrices
// against naive math, bounds from the bones, and processor skinning against a
// scalar reference.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/mman.h>

#include "core/jobs/JobSystem.h"
#include "core/memory/ScratchPagePool.h"
#include "core/math/Matrix4x4f.h"
#include "core/math/Skinning.h"
#include "core/math/tests/MathTestUtilities.h"
#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GpuSkinning.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/meshes/BlendShapeEvaluation.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/MeshBufferSet.h"
#include "graphics/meshes/tests/DeclarationRecordingDevice.h"
#include "graphics/textures/RenderBufferManager.h"
#include "graphics/textures/operations/AABBUtility.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "objects/gameobjects/LiveObjects.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/managers/ManagerContext.h"
#include "objects/settings/PlayerSettings.h"
#include "objects/settings/QualitySettings.h"
#include "objects/transforms/RectTransform.h"
#include "objects/transforms/Transform.h"
#include "objects/transforms/TransformHierarchy.h"
#include "objects/transforms/TransformHierarchyChangeDispatch.h"
#include "objects/types/MessageHandlerRegistry.h"
#include "objects/types/ModuleMessages.h"
#include "objects/types/TypeRegistry.h"
#include "objects/types/tests/ObjectTransferHelpers.h"
#include "rendering/camera/RendererScene.h"
#include "rendering/renderers/RendererTypeUpdateTable.h"
#include "rendering/renderers/mesh/MeshFilter.h"
#include "rendering/renderers/mesh/MeshRenderer.h"
#include "rendering/renderers/skinned/GpuMeshSkinning.h"
#include "rendering/renderers/skinned/MeshSkinning.h"
#include "rendering/renderers/skinned/SkinMeshTask.h"
#include "rendering/renderers/skinned/SkinnedMeshRenderer.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"
#include "rendering/renderers/skinned/SkinnedMeshRendererManager.h"
#include "rendering/renderers/tests/TestRenderer.h"
#include "sdk/tests/ChildRefusingLargeBlocks.h"

// Destroys an object, by id, when its rect hears its dimensions changed, as a
// script's handler may.
class DimensionsDestroyer : public Zeroza::Component
{
    VISTREL_CLASS(DimensionsDestroyer, Zeroza::Component)
public:
    explicit DimensionsDestroyer(MemLabelId label) : Zeroza::Component(label) {}
    // The id is zeroed before the destroy starts, so a message that arrives during it or later no
    // longer names the object.
    void OnDimensions(const MessageData&) { DestroyObjectWithChecks(Object::IDToPointer(std::exchange(targetID, 0)), 0); }
    int32_t targetID = 0;
};

namespace
{
void RegisterDimensionsDestroyer()
{
    // Hooks the handler to the message once for the type, when the class is initialised, so
    // instances need no set-up beyond their target id.
    GetMessageHandlerRegistry().RegisterMessageCallback(DimensionsDestroyer::GetTypeInfo(), kOnRectTransformDimensionsChange,
                                                        VISTREL_MESSAGE_HANDLER(DimensionsDestroyer, OnDimensions), nullptr);
}
}

VISTREL_IMPLEMENT_CLASS(DimensionsDestroyer, 900870, { .initialize = &RegisterDimensionsDestroyer });

namespace
{
Matrix4x4f Translation(float x, float y, float z)
{
    Matrix4x4f m;
    m.SetTranslate(Vector3f(x, y, z));
    return m;
}

TEST(SkinnedMeshRendererClass, RegisteredWithItsDefaults)
{
    // Found by its persistent number instead of through the class, so a changed number shows up
    // here.
    const TypeInfo* type = FindTypeByPersistentTypeID(137);
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(type->className, "SkinnedMeshRenderer");
    SkinnedMeshRenderer* renderer = NewObject<SkinnedMeshRenderer>();
    EXPECT_EQ(renderer->GetRendererType(), kRendererSkinnedMesh);
    EXPECT_EQ(renderer->GetRayTracingMode(), 3u);
    EXPECT_TRUE(renderer->GetSkinnedMotionVectors());
    EXPECT_TRUE(renderer->IsAABBDirty());
    EXPECT_EQ(renderer->GetQuality(), 0);
    EXPECT_EQ(renderer->GetStoredAABB().m_Extent, Vector3f(0, 0, 0));
    // Zero comes from the missing mesh. Quality 0 by itself sets no limit, as the quality test
    // below shows with a mesh assigned.
    EXPECT_EQ(renderer->GetBonesPerVertex(), 0);
    DestroyObjectWithChecks(renderer, 0);
}

// A strip of quads along x, vertex v weighted to bone v % boneCount (4-bone records,
// the rest of the weight on the next bone), bind poses the inverse of the bones' rest
// positions, and optional blend shapes that lift every vertex.
class SkinnedMeshTest : public testing::Test
{
protected:
    void TearDown() override
    {
        // The renderers die with their game objects first, so none is left pointing at a mesh when
        // the meshes go.
        for (GameObject* gameObject : m_GameObjects)
            DestroyGameObjectTree(*gameObject);
        for (Mesh* mesh : m_Meshes)
            DestroyObjectWithChecks(mesh, 0);
    }

    // Vertex v lies at (v / 2, v % 2, 0) with integer division. With four bones, vertex 5 is at
    // (2, 1, 0) and has 0.75 on bone 1 and 0.25 on bone 2. A second weight of 0 makes every vertex
    // rigid, which keeps expected positions easy to work out. A bone count of 0 gives a mesh
    // without weights or bind poses. A vertex is 10 floats with tangents and 6 without, which the
    // readers of skinned output below rely on.
    Mesh& NewMesh(uint32_t vertexCount, int32_t boneCount, int32_t blendShapes, bool tangents = true, float secondWeight = 0.25f)
    {
        Mesh* mesh = NewObject<Mesh>();
        mesh->AwakeFromLoad(0);
        m_Meshes.push_back(mesh);
        std::vector<float> positions, normals, tangentValues;
        for (uint32_t v = 0; v < vertexCount; ++v)
        {
            positions.insert(positions.end(), { float(v / 2), float(v % 2), 0.0f });
            normals.insert(normals.end(), { 0, 0, 1 });
            // Every third vertex has the opposite handedness in w, so the fourth tangent float is
            // not the same throughout the mesh.
            tangentValues.insert(tangentValues.end(), { 1, 0, 0, v % 3 == 0 ? -1.0f : 1.0f });
        }
        mesh->SetVertices(positions.data(), vertexCount, 0);
        mesh->SetNormals(normals.data(), vertexCount, 0);
        if (tangents)
            mesh->SetTangents(tangentValues.data(), vertexCount, 0);
        std::vector<uint32_t> indices;
        for (uint32_t v = 0; v + 2 < vertexCount; ++v)
            indices.insert(indices.end(), { v, v + 1, v + 2 });
        mesh->SetIndicesUInt32(indices.data(), uint32_t(indices.size()), 0, kPrimitiveTriangles, true, 0);
        if (boneCount > 0)
        {
            std::vector<BoneWeights4> skin(vertexCount);
            for (uint32_t v = 0; v < vertexCount; ++v)
                skin[v] = BoneWeights4 { { 1.0f - secondWeight, secondWeight, 0, 0 },
                                         { int32_t(v % boneCount), int32_t((v + 1) % boneCount), 0, 0 } };
            EXPECT_TRUE(mesh->SetBoneWeights4(skin.data(), vertexCount));
            std::vector<Matrix4x4f> bindPoses;
            for (int32_t b = 0; b < boneCount; ++b)
                bindPoses.push_back(Translation(-float(b), 0, 0));
            mesh->SetBindposes(bindPoses.data(), uint32_t(boneCount));
        }
        for (int32_t s = 0; s < blendShapes; ++s)
        {
            // Shape s lifts by s + 1 at its full weight of 100, so the height reached tells which
            // shape was applied: shape 1 at weight 50 gives 2 x 0.5 = 1.
            std::vector<Vector3f> deltas(vertexCount, Vector3f(0, 0, float(s + 1)));
            const std::string name = "Shape" + std::to_string(s);
            mesh->AddBlendShapeFrame(name.c_str(), 100.0f, deltas.data(), vertexCount, nullptr, 0, nullptr, 0, nullptr);
        }
        return *mesh;
    }

    // A root with `boneCount` bone children at x = 0, 1, 2 ... and the renderer on the root.
    SkinnedMeshRenderer& NewRig(Mesh* mesh, int32_t boneCount)
    {
        GameObject& root = MakeGameObject("Rig");
        m_GameObjects.push_back(&root);
        SkinnedMeshRenderer* renderer = NewObject<SkinnedMeshRenderer>();
        root.AppendComponent(*renderer);
        std::vector<int32_t> ids;
        for (int32_t b = 0; b < boneCount; ++b)
        {
            GameObject& bone = MakeGameObject("Bone", &root);
            bone.GetTransform()->SetLocalPosition(Vector3f(float(b), 0, 0));
            ids.push_back(bone.GetTransform()->GetInstanceID());
        }
        renderer->SetMesh(mesh);
        renderer->SetBones(ids.data(), ids.size());
        // The rig is not activated, so the renderer is entered in the manager by hand. A test that
        // leaves it there has to call Remove. Tests that activate the rig let its deactivation
        // take the renderer out instead.
        GetSkinnedMeshRendererManager()->AddRenderer(*renderer);
        return *renderer;
    }

    static Transform& Bone(SkinnedMeshRenderer& renderer, int32_t index)
    {
        // Resolves the stored id on every call and dereferences the result, so the bone must still
        // be alive. A reference kept from here ends with the transform.
        return *dynamic_instanceID_cast<Transform>(renderer.GetBones()[index]);
    }

    static void Rebuild(SkinnedMeshRenderer& renderer)
    {
        // The bounds are worked out first, since a cache is expected only for a renderer that has
        // them. The rebuild then covers the manager's renderers, not just this one.
        renderer.UpdateSkinnedTransformInfo(RendererJobData {});
        GetSkinnedMeshRendererManager()->RebuildCachedHierarchies();
    }

    static void Remove(SkinnedMeshRenderer& renderer) { GetSkinnedMeshRendererManager()->RemoveRenderer(renderer); }

    // Destroyed in reverse order and after TearDown, so the meshes' buffers are released while
    // this device is still current and alive.
    DeclarationRecordingDevice m_Device;
    CurrentGfxDeviceScope m_Scope { m_Device };
    std::vector<GameObject*> m_GameObjects;
    std::vector<Mesh*> m_Meshes;
};

// A script hearing a visibility message may destroy the renderer outright:
// the renderer's own steps around the message must not touch it afterwards,
// and the manager is left without it.
TEST_F(SkinnedMeshTest, AScriptDestroyingTheRendererOnItsVisibilityMessagesLeavesTheManagerWithoutIt)
{
    Mesh& mesh = NewMesh(4, 2, 0);
    struct Case
    {
        const char* what;
        const MessageIdentifier* message;
        void (*act)(SkinnedMeshRenderer&);
    };
    // Four ways to reach the message: sent directly when shown or culled, or sent from inside
    // disabling and destroying. In the last case the script destroys a renderer whose destruction
    // has already begun.
    const Case cases[] = {
        { "becoming visible", &kOnBecameVisible, [](SkinnedMeshRenderer& r) { r.SendBecameVisible(); } },
        { "culled away", &kOnBecameInvisible, [](SkinnedMeshRenderer& r) { r.SendBecameInvisible(); } },
        { "disabled", &kOnBecameInvisible, [](SkinnedMeshRenderer& r) { r.SetEnabled(false); } },
        { "destroyed", &kOnBecameInvisible, [](SkinnedMeshRenderer& r) { DestroyObjectWithChecks(&r, 0); } },
    };
    SkinnedMeshRendererManager& manager = *GetSkinnedMeshRendererManager();
    for (const Case& c : cases)
    {
        // Counts are taken before the renderer exists, so a slot left behind or removed twice
        // shows as a difference afterwards.
        const uint32_t renderers = manager.GetRendererCount();
        const uint32_t visible = manager.GetVisibleRendererCount();
        GameObject& gameObject = MakeGameObject("Skinned");
        SkinnedMeshRenderer* renderer = NewObject<SkinnedMeshRenderer>();
        gameObject.AppendComponent(*renderer);
        renderer->SetMesh(&mesh);
        gameObject.Activate();
        ASSERT_TRUE(renderer->IsInScene()) << c.what;
        const int32_t rendererID = renderer->GetInstanceID();
        RenderCallbackDestroyer* destroyer = NewObject<RenderCallbackDestroyer>();
        gameObject.AppendComponent(*destroyer);
        // A renderer that was never visible has no visibility to lose, so it is shown first for
        // the cases that wait for the closing message.
        if (c.message == &kOnBecameInvisible)
            renderer->SendBecameVisible();
        // Armed only now. Set any earlier, the message sent in the preparation could already
        // destroy the renderer.
        destroyer->trigger = c.message;
        destroyer->targetID = rendererID;

        // The renderer is gone when this returns, so the checks go by its saved id and the
        // manager's counts and never touch the pointer.
        c.act(*renderer);
        EXPECT_EQ(dynamic_instanceID_cast<SkinnedMeshRenderer>(rendererID), nullptr) << c.what;
        EXPECT_EQ(manager.GetRendererCount(), renderers) << c.what;
        EXPECT_EQ(manager.GetVisibleRendererCount(), visible) << c.what;
        DestroyObjectWithChecks(&gameObject, 0);
    }
}

// Uses a mesh of eight channels without bones, where a weight's index is checked against the
// channel count and not against how many weights were set before.
TEST_F(SkinnedMeshTest, BlendShapeWeightsAreStoredPerChannelAndCountedToTheLastActiveOne)
{
    Mesh& mesh = NewMesh(4, 0, 8);
    SkinnedMeshRenderer& renderer = NewRig(&mesh, 0);
    LogCapture log;
    // Setting channel 5 first must size the array for all eight channels at once, with zeros in
    // the others.
    renderer.SetBlendShapeWeight(5, 70.0f);
    ASSERT_EQ(renderer.GetBlendShapeWeights().size(), 8u);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(renderer.GetBlendShapeWeight(i), i == 5 ? 70.0f : 0.0f);
    // Index 8 is the first one past the end. The write is logged and leaves the array alone, and
    // reading past the end gives 0.
    renderer.SetBlendShapeWeight(8, 1.0f);
    EXPECT_TRUE(log.Contains("Array index (8) is out of bounds (size=8)"));
    EXPECT_EQ(renderer.GetBlendShapeWeight(9), 0.0f);

    const struct
    {
        std::vector<float> weights;
        // One past the last weight that counts as active. 0.00005 is too small to count, so the
        // first case gives 1, while 0.0002 at index 3 gives 4 although weights before it are zero.
        uint32_t active;
    } cases[] = { { { 0.5f, 0, 0.00005f }, 1 }, { { 0, 0, 0 }, 0 }, { { 0, -2, 0, 0.0002f }, 4 }, { {}, 0 } };
    for (const auto& c : cases)
    {
        // Writes all eight channels every time, so no weight of the case before stays active.
        for (uint32_t i = 0; i < 8; ++i)
            renderer.SetBlendShapeWeight(i, i < c.weights.size() ? c.weights[i] : 0.0f);
        EXPECT_EQ(renderer.GetActiveBlendShapeCount(), c.active);
    }
    Remove(renderer);
}

// Gives the fields values other than their defaults, checks the described layout, then writes them
// and reads them into a fresh renderer.
TEST_F(SkinnedMeshTest, StoredFormKeepsTheFieldsInOrderAndRoundTrips)
{
    Mesh& mesh = NewMesh(4, 2, 3);
    SkinnedMeshRenderer& renderer = NewRig(&mesh, 2);
    renderer.SetQuality(2);
    renderer.SetUpdateWhenOffscreen(true);
    renderer.SetBlendShapeWeight(2, 0.5f);
    renderer.SetRootBone(&Bone(renderer, 1));
    renderer.SetLocalBoundsOverride(AABB(Vector3f(1, 2, 3), Vector3f(4, 5, 6)));

    TypeTree tree;
    BuildObjectTree(renderer, tree, kTransferSkipGameObjectLinks);
    std::vector<std::string> fields;
    for (const std::string& node : DescribeTree(tree))
    {
        // One leading space marks a direct field of the object. Two or more belong to members
        // nested inside a field, such as the elements of an array.
        if (node.size() > 1 && node[0] == ' ' && node[1] != ' ')
            fields.push_back(node.substr(1));
    }
    ASSERT_GE(fields.size(), 9u);
    // The base renderer's fields come first in the tree, so the type's own nine are taken from the
    // end. Fields added to the base do not disturb the check.
    EXPECT_EQ(std::vector<std::string>(fields.end() - 9, fields.end()),
              (std::vector<std::string> { "m_Quality:int", "m_UpdateWhenOffscreen:bool", "m_SkinnedMotionVectors:bool", "m_Mesh:PPtr<Mesh>",
                                          "m_Bones:vector", "m_BlendShapeWeights:vector", "m_RootBone:PPtr<Transform>", "m_AABB:AABB",
                                          "m_DirtyAABB:bool" }));

    SkinnedMeshRenderer* loaded = NewObject<SkinnedMeshRenderer>();
    // The new renderer has no game object, so both the write and the read leave that link out.
    // Using the flag on one side alone would shift the fields.
    ASSERT_TRUE(ReadObject(WriteObject(renderer, kTransferSkipGameObjectLinks), *loaded, kTransferSkipGameObjectLinks));
    loaded->AwakeFromLoad(0);
    EXPECT_EQ(loaded->GetQuality(), 2);
    EXPECT_TRUE(loaded->GetUpdateWhenOffscreen());
    EXPECT_EQ(loaded->GetCachedMesh(), &mesh);
    EXPECT_EQ(loaded->GetBones().size(), 2u);
    EXPECT_EQ(loaded->GetBones()[1], renderer.GetBones()[1]);
    EXPECT_EQ(loaded->GetBlendShapeWeight(2), 0.5f);
    EXPECT_EQ(loaded->GetRootBoneInstanceID(), Bone(renderer, 1).GetInstanceID());
    EXPECT_EQ(loaded->GetStoredAABB().m_Extent, Vector3f(4, 5, 6));
    // A new renderer starts with dirty bounds. Finding them settled proves that the flag was read
    // along with the box.
    EXPECT_FALSE(loaded->IsAABBDirty());
    DestroyObjectWithChecks(loaded, 0);
    Remove(renderer);
}

// A renderer read again while in the scene keeps its manager slot: the slot
// takes the loaded update-when-offscreen flag, which decides whether an
// offscreen renderer is skinned and its bounds refreshed every frame.
TEST_F(SkinnedMeshTest, AReadInTheSceneGivesTheManagerTheLoadedOffscreenFlag)
{
    Mesh& mesh = NewMesh(4, 2, 0);
    SkinnedMeshRendererManager& manager = *GetSkinnedMeshRendererManager();
    for (const bool loaded : { true, false })
    {
        GameObject& gameObject = MakeGameObject("Skinned");
        SkinnedMeshRenderer* renderer = NewObject<SkinnedMeshRenderer>();
        gameObject.AppendComponent(*renderer);
        renderer->SetMesh(&mesh);
        renderer->SetUpdateWhenOffscreen(loaded);
        // The wanted flag is captured in the stored form, then the live one is turned the other
        // way before activation. The manager's slot therefore starts out with the wrong value and
        // must be corrected by the read.
        const dynamic_array<uint8_t> stored = WriteObject(*renderer, kTransferSkipGameObjectLinks);
        renderer->SetUpdateWhenOffscreen(!loaded);
        gameObject.Activate();
        ASSERT_TRUE(renderer->IsInScene()) << loaded;

        ASSERT_TRUE(ReadObject(stored, *renderer, kTransferSkipGameObjectLinks)) << loaded;
        renderer->AwakeFromLoad(0);
        ASSERT_EQ(renderer->GetUpdateWhenOffscreen(), loaded);
        dynamic_array<SkinnedMeshRenderer*> toSkin(MemLabelIdentifier::TempAlloc);
        // The renderer was never made visible, so the offscreen flag alone decides whether it is
        // listed.
        manager.CollectRenderersToSkin(toSkin);
        EXPECT_EQ(std::count(toSkin.begin(), toSkin.end(), renderer), loaded ? 1 : 0) << loaded;
        DestroyObjectWithChecks(&gameObject, 0);
    }
}

// The old renderer gets a mesh, a shadow mode and two material slots, and all of them must be
// found on the skinned one after it wakes.
TEST_F(SkinnedMeshTest, AwakeningWithTheTakeOverBitReplacesTheMeshRenderer)
{
    Mesh& mesh = NewMesh(4, 2, 0);
    GameObject& gameObject = MakeGameObject("Was static");
    m_GameObjects.push_back(&gameObject);
    MeshFilter* filter = NewObject<MeshFilter>();
    MeshRenderer* meshRenderer = NewObject<MeshRenderer>();
    gameObject.AppendComponent(*filter);
    gameObject.AppendComponent(*meshRenderer);
    filter->SetMesh(&mesh);
    meshRenderer->SetShadowCastingMode(2);
    meshRenderer->SetMaterialCount(2);
    // Any valid id will do, as only the number is compared. It goes in slot 1, so both the slot
    // count and the order have to be carried over.
    meshRenderer->SetMaterial(mesh.GetInstanceID(), 1);

    SkinnedMeshRenderer* renderer = NewObject<SkinnedMeshRenderer>();
    gameObject.AppendComponent(*renderer);
    // The wake-up mode for objects instantiated or created from code is what triggers the
    // take-over. The renderer must already be on the game object to find the one it replaces.
    renderer->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    EXPECT_EQ(gameObject.QueryComponent<MeshRenderer>(), nullptr);
    EXPECT_EQ(renderer->GetCachedMesh(), &mesh);
    EXPECT_EQ(renderer->GetShadowCastingMode(), 2u);
    ASSERT_EQ(renderer->GetMaterialCount(), 2);
    EXPECT_EQ(renderer->GetMaterial(1), mesh.GetInstanceID());
}

// The replaced mesh renderer leaves the scene with a closing "OnBecameInvisible":
// a script destroying the new renderer then ends its wake-up.
TEST_F(SkinnedMeshTest, AScriptDestroyingTheRendererWhenTheReplacedOneLeavesEndsTheWakeUp)
{
    Mesh& mesh = NewMesh(4, 2, 0);
    GameObject& gameObject = MakeGameObject("Was static");
    m_GameObjects.push_back(&gameObject);
    MeshFilter* filter = NewObject<MeshFilter>();
    MeshRenderer* meshRenderer = NewObject<MeshRenderer>();
    gameObject.AppendComponent(*filter);
    gameObject.AppendComponent(*meshRenderer);
    filter->SetMesh(&mesh);
    gameObject.Activate();
    ASSERT_TRUE(meshRenderer->IsInScene());
    // Without having been visible, the replaced renderer would leave silently and the script would
    // never run.
    meshRenderer->SendBecameVisible();

    SkinnedMeshRenderer* renderer = NewObject<SkinnedMeshRenderer>();
    gameObject.AppendComponent(*renderer);
    RenderCallbackDestroyer* destroyer = NewObject<RenderCallbackDestroyer>();
    gameObject.AppendComponent(*destroyer);
    destroyer->trigger = &kOnBecameInvisible;
    // Saved while the renderer lives, because the wake-up below destroys it and the pointer may
    // not be used after that.
    const int32_t rendererID = renderer->GetInstanceID();
    destroyer->targetID = rendererID;
    renderer->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    EXPECT_EQ(dynamic_instanceID_cast<SkinnedMeshRenderer>(rendererID), nullptr);
    // The replacement is still completed on the old side: the mesh renderer stays gone even though
    // its successor did not survive.
    EXPECT_EQ(gameObject.QueryComponent<MeshRenderer>(), nullptr);
}

// Uses a mesh with four-bone records. Quality 1 and 2 cut the count to one and two, while 0, 3, 4
// and values out of range leave the mesh's four.
TEST_F(SkinnedMeshTest, QualityLimitsTheMeshsBonesPerVertex)
{
    Mesh& mesh = NewMesh(4, 2, 0);
    SkinnedMeshRenderer& renderer = NewRig(&mesh, 2);
    const struct
    {
        int32_t quality, bones;
    } cases[] = { { 0, 4 }, { 1, 1 }, { 2, 2 }, { 3, 4 }, { 4, 4 }, { 9, 4 }, { -1, 4 } };
    for (const auto& c : cases)
    {
        renderer.SetQuality(c.quality);
        EXPECT_EQ(renderer.GetBonesPerVertex(), c.bones) << c.quality;
    }
    Remove(renderer);
}

// The lower of the two limits wins: renderer quality 2 under a level of 4 gives 2, and quality 4
// under a level of 1 gives 1. A level of 3 is taken as 4, 255 leaves the mesh's four, and 0 or
// less gives no bones at all.
TEST_F(SkinnedMeshTest, TheQualityLevelsSkinWeightsLimitTheBonesPerVertexToo)
{
    Mesh& mesh = NewMesh(4, 2, 0);
    SkinnedMeshRenderer& renderer = NewRig(&mesh, 2);
    // The process-wide settings are put aside and restored at the end, so that other tests don't
    // run under these levels.
    Object* saved = ManagerContextTryGet(ManagerContext::kQualitySettings);
    auto* quality = static_cast<QualitySettings*>(
        Object::CreateOfType(QualitySettings::GetTypeInfo(), &QualitySettings::GetTypeInfo(), 0, MemLabelId::Default, kCreateObjectDefault));
    quality->Reset();
    SetManagerInContext(ManagerContext::kQualitySettings, quality);
    const struct
    {
        int32_t rendererQuality, skinWeights, bones;
    } cases[] = { { 0, 4, 4 }, { 0, 2, 2 }, { 0, 1, 1 }, { 0, 3, 4 }, { 0, 0, 0 }, { 0, -1, 0 }, { 0, 255, 4 },
                  { 2, 4, 2 }, { 4, 1, 1 }, { 1, 255, 1 } };
    for (const auto& c : cases)
    {
        dynamic_array<QualityLevel> levels(MemLabelId::Default);
        // A single level is set, so it is the one in force for the query below.
        levels.emplace_back().skinWeights = c.skinWeights;
        quality->SetLevels(levels);
        renderer.SetQuality(c.rendererQuality);
        EXPECT_EQ(renderer.GetBonesPerVertex(), c.bones) << c.rendererQuality << " " << c.skinWeights;
    }
    // The old settings go back before the temporary object is destroyed, so the context never
    // holds a freed manager.
    SetManagerInContext(ManagerContext::kQualitySettings, saved);
    Object::DestroyAndUnregister(quality);
    Remove(renderer);
}

// Goes through the events that can make a cached set of bone indices wrong. A second rig stands
// beside it to show that unrelated caches survive, and each drop is followed by a rebuild.
TEST_F(SkinnedMeshTest, CachesAreDroppedByReparentingAndDestructionAndBuiltAgain)
{
    Mesh& mesh = NewMesh(6, 3, 0);
    SkinnedMeshRenderer& renderer = NewRig(&mesh, 3);
    SkinnedMeshRenderer& other = NewRig(&mesh, 3);
    SkinnedMeshRendererManager& manager = *GetSkinnedMeshRendererManager();
    // A rig that was just added has no cache. It gets one only after its bounds are known and the
    // rebuild has run.
    EXPECT_FALSE(manager.HasCachedHierarchy(renderer)) << "bounds first";
    Rebuild(renderer);
    Rebuild(other);
    ASSERT_TRUE(manager.HasCachedHierarchy(renderer));

    // A bone moved under another parent in the same tree.
    Bone(renderer, 2).SetParent(&Bone(renderer, 1));
    // Asked directly after the move, with no culling pass between: a stale cache must already
    // count as gone.
    EXPECT_FALSE(manager.HasCachedHierarchy(renderer));
    EXPECT_TRUE(manager.HasCachedHierarchy(other));
    Rebuild(renderer);
    EXPECT_TRUE(manager.HasCachedHierarchy(renderer));

    // The renderer's own transform re-parented under another rig.
    GameObject& elsewhere = MakeGameObject("Elsewhere");
    m_GameObjects.push_back(&elsewhere);
    // Here no bone changes its parent. The whole rig moves into another tree, which changes the
    // place of every cached node.
    other.GetGameObjectPtr()->GetTransform()->SetParent(elsewhere.GetTransform());
    EXPECT_FALSE(manager.HasCachedHierarchy(other));
    EXPECT_TRUE(manager.HasCachedHierarchy(renderer));
    Rebuild(other);
    EXPECT_TRUE(manager.HasCachedHierarchy(other));

    // A destroyed bone: dropped, then no bone of the renderer is lost silently.
    GameObject* bone = Bone(renderer, 0).GetGameObjectPtr();
    DestroyObjectWithChecks(bone, 0);
    EXPECT_FALSE(manager.HasCachedHierarchy(renderer));
    Rebuild(renderer);
    Matrix4x4f matrices[3];
    // The destroyed bone keeps its slot, filled with the identity. The bones after it therefore
    // stay at the indices the vertex weights name.
    ASSERT_TRUE(manager.CalculateBoneWorldMatrices(renderer, matrices, 3));
    EXPECT_TRUE(matrices[0].IsIdentity(0.0f));

    // A bone in another tree: never cached, still computed on the uncached path.
    GameObject& stray = MakeGameObject("Stray");
    m_GameObjects.push_back(&stray);
    Bone(renderer, 1).SetParent(stray.GetTransform());
    Rebuild(renderer);
    // A cache covers one hierarchy, so a bone in a second tree rules it out. The matrices are
    // still found bone by bone.
    EXPECT_FALSE(manager.HasCachedHierarchy(renderer));
    EXPECT_TRUE(manager.CalculateBoneWorldMatrices(renderer, matrices, 3));
    Remove(renderer);
    Remove(other);
}

// Moving a bone shifts every later node of its rig, which arrive as one batch of
// changes; the other rig's cache, of as many bones, is looked at once for the batch
// and not once per changed node.
TEST_F(SkinnedMeshTest, ABatchOfChangedBonesLooksAtEachOtherCacheOnce)
{
    // Large enough to tell the two costs apart: the bound below is 4 x 302 = 1,208 visits, while
    // walking the still rig for each of some 300 changed nodes would take about 90,000.
    constexpr int32_t kBones = 300;
    Mesh& mesh = NewMesh(6, 3, 0);
    SkinnedMeshRenderer& moved = NewRig(&mesh, kBones);
    SkinnedMeshRenderer& still = NewRig(&mesh, kBones);
    SkinnedMeshRendererManager& manager = *GetSkinnedMeshRendererManager();
    Rebuild(moved);
    Rebuild(still);
    ASSERT_TRUE(manager.HasCachedHierarchy(moved) && manager.HasCachedHierarchy(still));

    const uint64_t before = manager.GetCachedTransformVisits();
    // Moving the last bone under the first changes the position of the nodes in between, which
    // produces the large batch.
    Bone(moved, kBones - 1).SetParent(&Bone(moved, 0));
    EXPECT_FALSE(manager.HasCachedHierarchy(moved));
    EXPECT_TRUE(manager.HasCachedHierarchy(still));
    // Each batch walks the still rig's renderer, root and bones once; the moved one stops at its first changed bone.
    EXPECT_LE(manager.GetCachedTransformVisits() - before, 4u * (kBones + 2));
    Remove(moved);
    Remove(still);
}

// Renderers sharing one rig's bones (a body and its clothes, many times over): each
// dropped cache ends its interests from counts, without walking every other cache.
TEST_F(SkinnedMeshTest, DroppingCachesOfASharedRigWalksEachCacheOnce)
{
    // With 50 renderers the bound is 2 x 50 x 102 = 10,200 visits. Walking the remaining caches at
    // every drop would take 1,225 x 102, about 125,000.
    constexpr int32_t kBones = 100;
    constexpr int32_t kRenderers = 50;
    Mesh& mesh = NewMesh(6, 3, 0);
    SkinnedMeshRenderer& first = NewRig(&mesh, kBones);
    std::vector<SkinnedMeshRenderer*> renderers { &first };
    for (int32_t r = 1; r < kRenderers; ++r)
    {
        // Each sharer sits under the first rig's object, so its own transform and the shared bones
        // are in one hierarchy and can be cached.
        GameObject& sharer = MakeGameObject("Sharer", first.GetGameObjectPtr());
        SkinnedMeshRenderer* renderer = NewObject<SkinnedMeshRenderer>();
        sharer.AppendComponent(*renderer);
        renderer->SetMesh(&mesh);
        renderer->SetBones(first.GetBones().data(), first.GetBones().size());
        GetSkinnedMeshRendererManager()->AddRenderer(*renderer);
        renderers.push_back(renderer);
    }
    SkinnedMeshRendererManager& manager = *GetSkinnedMeshRendererManager();
    for (SkinnedMeshRenderer* renderer : renderers)
        Rebuild(*renderer);
    const uint64_t before = manager.GetCachedTransformVisits();
    for (SkinnedMeshRenderer* renderer : renderers)
    {
        // Checked just before each removal, so dropping the earlier renderers is shown to have
        // left this one's cache in place.
        ASSERT_TRUE(manager.HasCachedHierarchy(*renderer));
        Remove(*renderer);
    }
    EXPECT_LE(manager.GetCachedTransformVisits() - before, 2u * kRenderers * (kBones + 2));
}

// Adding a RectTransform puts a new transform object in the old one's place and
// destroys the old one, which a cache may hold as a bone, the root bone or the
// renderer's own transform.
TEST_F(SkinnedMeshTest, ATransformReplacedByARectTransformLeavesNoCacheHoldingTheOldOne)
{
    Mesh& mesh = NewMesh(6, 3, 0);
    SkinnedMeshRendererManager& manager = *GetSkinnedMeshRendererManager();
    enum Replaced
    {
        // The three roles a cached transform can have. Each is replaced in a rig of its own, as
        // one replacement already drops the cache.
        kBone,
        kRootBone,
        kRendererTransform,
    };
    for (Replaced replaced : { kBone, kRootBone, kRendererTransform })
    {
        SCOPED_TRACE(replaced == kBone ? "a bone" : replaced == kRootBone ? "the root bone" : "the renderer's own transform");
        SkinnedMeshRenderer& renderer = NewRig(&mesh, 3);
        // Bone 1 also serves as the root bone, which is why the plain bone case below replaces
        // bone 2 instead.
        renderer.SetRootBone(&Bone(renderer, 1));
        Rebuild(renderer);
        ASSERT_TRUE(manager.HasCachedHierarchy(renderer));
        GameObject& owner =
            replaced == kRendererTransform ? *renderer.GetGameObjectPtr() : *Bone(renderer, replaced == kBone ? 2 : 1).GetGameObjectPtr();
        ASSERT_NE(AddComponentOfType(owner, UI::RectTransform::GetTypeInfo()), nullptr);
        EXPECT_FALSE(manager.HasCachedHierarchy(renderer)) << "the cache went with the old transform";

        // The rebuild has to find the new transform in the old one's place, and the matrices must
        // then be available again.
        Rebuild(renderer);
        Matrix4x4f matrices[3];
        EXPECT_TRUE(manager.CalculateBoneWorldMatrices(renderer, matrices, 3));
        Remove(renderer);
    }
}

// While a bone's Transform is swapped for a RectTransform, the bone's rect
// children are laid out and their scripts may destroy the old Transform, which
// then belongs to no game object: no cache may keep it past its destroy.
TEST_F(SkinnedMeshTest, AnOldTransformDestroyedWhileItsChildrenAreLaidOutLeavesNoCacheHoldingIt)
{
    Mesh& mesh = NewMesh(6, 3, 0);
    SkinnedMeshRendererManager& manager = *GetSkinnedMeshRendererManager();
    SkinnedMeshRenderer& renderer = NewRig(&mesh, 3);
    GameObject& bone = *Bone(renderer, 2).GetGameObjectPtr();
    // Built by hand because the child needs a rect as its transform from the start. It hangs under
    // the bone's plain Transform, which has no rect yet.
    GameObject* child = NewObject<GameObject>();
    child->Reset();
    child->SetName("Child");
    UI::RectTransform* childRect = NewObject<UI::RectTransform>();
    child->InsertTransformFirst(*childRect);
    childRect->SetParent(bone.GetTransform());
    // Anchors at 0 and 1 stretch the child over its parent, so its size depends on the parent's
    // rect. When the bone gets one, the child's dimensions change and its script is called in the
    // middle of the swap.
    childRect->SetAnchorMin(Vector2f(0, 0));
    childRect->SetAnchorMax(Vector2f(1, 1));
    DimensionsDestroyer* destroyer = NewObject<DimensionsDestroyer>();
    child->AppendComponent(*destroyer);
    const int32_t oldID = bone.GetTransform()->GetInstanceID();
    // The script is aimed at the bone's present Transform, the very object being replaced.
    destroyer->targetID = oldID;
    Rebuild(renderer);
    ASSERT_TRUE(manager.HasCachedHierarchy(renderer));

    // Adding the rect runs the whole chain: the swap, the child's layout, the message, and the
    // script's destroy of the old Transform.
    ASSERT_NE(AddComponentOfType(bone, UI::RectTransform::GetTypeInfo()), nullptr);
    ASSERT_EQ(FindLiveObject(oldID), nullptr) << "the child's script destroyed the old Transform";
    EXPECT_FALSE(manager.HasCachedHierarchy(renderer));
    Matrix4x4f matrices[3];
    EXPECT_TRUE(manager.CalculateBoneWorldMatrices(renderer, matrices, 3));
    Remove(renderer);
}

// Two skinned renderers on one game object beside its skeleton share its
// transform: a change of it drops both caches, also after the first renderer
// left the manager. A cache left behind would hold the transform after it was
// replaced and freed.
TEST_F(SkinnedMeshTest, EverySkinnedRendererOfAGameObjectLosesItsCacheWhenItsTransformChanges)
{
    Mesh& mesh = NewMesh(6, 3, 0);
    SkinnedMeshRendererManager& manager = *GetSkinnedMeshRendererManager();
    // Two kinds of change, each with both renderers in the manager and again after the first has
    // left. The later pair catches a watch on the shared transform that ended with the first
    // renderer though the second still needs it.
    const struct
    {
        const char* what;
        bool replaced;
        bool firstRemovedBefore;
    } cases[] = {
        { "moved to another tree", false, false },
        { "replaced by a RectTransform", true, false },
        { "moved to another tree after the first left", false, true },
        { "replaced after the first left", true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        SkinnedMeshRenderer& skeleton = NewRig(&mesh, 3);
        // The skeleton only lends its bones. Taken out of the manager, its own renderer can't hold
        // a cache that would keep the bones watched.
        Remove(skeleton);
        GameObject& owner = MakeGameObject("Body", skeleton.GetGameObjectPtr());
        SkinnedMeshRenderer* renderers[2];
        // Iterates by reference to the pointer, so the array itself is filled and can be used in
        // the steps after the loop.
        for (SkinnedMeshRenderer*& renderer : renderers)
        {
            renderer = NewObject<SkinnedMeshRenderer>();
            owner.AppendComponent(*renderer);
            renderer->SetMesh(&mesh);
            renderer->SetBones(skeleton.GetBones().data(), skeleton.GetBones().size());
            // With a root bone named, the game object's own transform is neither a bone nor the
            // root. Its change has to be noticed through its third role, as the renderer's
            // transform.
            renderer->SetRootBone(&Bone(skeleton, 1));
            manager.AddRenderer(*renderer);
            Rebuild(*renderer);
            ASSERT_TRUE(manager.HasCachedHierarchy(*renderer));
        }
        if (c.firstRemovedBefore)
            Remove(*renderers[0]);

        GameObject& elsewhere = MakeGameObject("Elsewhere");
        m_GameObjects.push_back(&elsewhere);
        if (c.replaced)
            ASSERT_NE(AddComponentOfType(owner, UI::RectTransform::GetTypeInfo()), nullptr);
        else
            owner.GetTransform()->SetParent(elsewhere.GetTransform());
        // A renderer already out of the manager has no cache either, so the same expectation holds
        // for both in every case.
        for (SkinnedMeshRenderer* renderer : renderers)
            EXPECT_FALSE(manager.HasCachedHierarchy(*renderer)) << (renderer == renderers[0] ? "first" : "second");

        Rebuild(*renderers[1]);
        Matrix4x4f matrices[3];
        EXPECT_TRUE(manager.CalculateBoneWorldMatrices(*renderers[1], matrices, 3));
        // Called for both, so the first one is removed a second time in the cases where it had
        // already left.
        for (SkinnedMeshRenderer* renderer : renderers)
            Remove(*renderer);
    }
}

// The bone and root interests last while some cache watches the transform:
// a second renderer sharing the bones keeps them, the last one takes them along.
TEST_F(SkinnedMeshTest, DroppedCachesTakeTheirBoneInterestsAlongWhenNoOtherCacheWatches)
{
    TransformHierarchyChangeDispatch& dispatch = GetTransformHierarchyChangeDispatch();
    int32_t boneSystem = -1;
    // The system's number is handed out at registration and is not exposed, so it is looked up by
    // the name it was registered under.
    for (int32_t system = 0; system < TransformHierarchyChangeDispatch::kMaxSystems; ++system)
    {
        const char* name = dispatch.GetSystemName(system);
        if (name != nullptr && std::strcmp(name, "SkinnedMeshRendererManager::kHierarchySystemInvalidationRoot") == 0)
        {
            boneSystem = system;
        }
    }
    ASSERT_GE(boneSystem, 0);
    const auto watched = [boneSystem](Transform& transform) {
        const TransformAccess access = transform.GetTransformAccess();
        // Shifts the system's bit to the lowest place and masks it. The shift binds tighter than
        // the mask, so no further brackets are needed.
        return (access.hierarchy->GetHierarchyInterestMask(access.index) >> boneSystem & 1u) != 0;
    };

    Mesh& mesh = NewMesh(6, 3, 0);
    SkinnedMeshRenderer& first = NewRig(&mesh, 3);
    first.SetRootBone(&Bone(first, 1));
    GameObject& sharer = MakeGameObject("Sharer", first.GetGameObjectPtr());
    SkinnedMeshRenderer* second = NewObject<SkinnedMeshRenderer>();
    sharer.AppendComponent(*second);
    second->SetMesh(&mesh);
    second->SetBones(first.GetBones().data(), first.GetBones().size());
    GetSkinnedMeshRendererManager()->AddRenderer(*second);
    Rebuild(first);
    Rebuild(*second);
    Transform& ownRoot = *first.GetGameObjectPtr()->GetTransform();
    // The second renderer has no root bone, so its own transform is its root and is watched. The
    // first is placed by bone 1, so its own transform never gets this interest.
    ASSERT_TRUE(watched(Bone(first, 0)) && watched(Bone(first, 1)) && watched(*sharer.GetTransform()));

    const struct
    {
        const char* what;
        SkinnedMeshRenderer* dropped;
        bool bonesWatched;
    } steps[] = {
        { "one of two dropped", &first, true },
        { "the last dropped", second, false },
    };
    for (const auto& step : steps)
    {
        // Dropping the first must leave the three bones watched for the second. Dropping the
        // second takes the last count away, and with it the interest.
        Remove(*step.dropped);
        for (int32_t k = 0; k < 3; ++k)
            EXPECT_EQ(watched(Bone(first, k)), step.bonesWatched) << step.what << ", bone " << k;
        EXPECT_EQ(watched(*sharer.GetTransform()), step.bonesWatched) << step.what << ": the second renderer's own root";
        EXPECT_FALSE(watched(ownRoot)) << step.what << ": never a root";
    }
}

// Random bone positions, an offset root and a base with rotation and uneven scale make it unlikely
// that a wrong multiplication order passes. The seed is fixed, so a failure repeats.
TEST_F(SkinnedMeshTest, SkinMatricesMatchNaiveMathCachedAndUncached)
{
    Mesh& mesh = NewMesh(8, 4, 0);
    SkinnedMeshRenderer& renderer = NewRig(&mesh, 4);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(-1, 1);
    for (int32_t b = 0; b < 4; ++b)
        Bone(renderer, b).SetLocalPosition(Vector3f(unit(random), unit(random), unit(random)));
    renderer.GetGameObjectPtr()->GetTransform()->SetLocalPosition(Vector3f(3, -1, 2));
    Matrix4x4f base;
    base.SetTRS(Vector3f(0.5f, 0, -2), Normalize(Quaternionf(0.2f, 0.4f, 0.1f, 0.9f)), Vector3f(1, 2, 1));
    SkinnedMeshRendererManager& manager = *GetSkinnedMeshRendererManager();

    // The uncached pass runs first on the fresh rig, then the rebuild creates the cache. Both are
    // held to the same expected matrices, so the two paths must agree.
    for (bool cached : { false, true })
    {
        if (cached)
            Rebuild(renderer);
        ASSERT_EQ(manager.HasCachedHierarchy(renderer), cached);
        Matrix4x4f skin[4];
        ASSERT_TRUE(manager.CalculateSkinMatrices(renderer, base, mesh.GetBindposes().data(), skin, 4));
        // The expected product applies the bind pose first, then the bone's local-to-world matrix,
        // then the base.
        for (int32_t b = 0; b < 4; ++b)
            ExpectMatrixNear(NaiveMatrixProduct(NaiveMatrixProduct(base, Bone(renderer, b).GetLocalToWorldMatrix()), mesh.GetBindposes()[b]), skin[b], 1e-4f);

        Matrix4x4f untouched[5];
        // A recognisable byte pattern is laid down before asking for five matrices from a rig of
        // four bones, which must be refused.
        std::memset(untouched, 0x7f, sizeof(untouched));
        EXPECT_FALSE(manager.CalculateSkinMatrices(renderer, base, nullptr, untouched, 5));
        if (cached)
        {
            // Bitwise copies of one pattern compare equal, so a write to the first matrix but not
            // to the fifth would show.
            EXPECT_EQ(untouched[0].m_Data[0], untouched[4].m_Data[0]);
        }
    }
    Remove(renderer);
}

TEST_F(SkinnedMeshTest, SkeletonBoundRenderersGoThroughTheAnimatorSlot)
{
    Mesh& mesh = NewMesh(4, 2, 0);
    // The mesh has weights for two bones but the renderer names none, which marks it as taking its
    // bones from an animator's skeleton.
    SkinnedMeshRenderer& renderer = NewRig(&mesh, 0);
    Matrix4x4f out[2];
    // The message is logged once per process, so the record is cleared in case an earlier test has
    // already caused it.
    ClearLogMessageOnce();
    LogCapture log;
    EXPECT_FALSE(GetSkinnedMeshRendererManager()->CalculateBoneWorldMatrices(renderer, out, 2)) << "no animator module";
    EXPECT_TRUE(log.Contains("take their bones from an animator, which is not available"));

    // Counted afresh on every run of the test (the hook cannot capture).
    static int s_Calls;
    s_Calls = 0;
    GetSkeletonSkinMatrixHooks().calculate = [](SkinnedMeshRenderer&, const Matrix4x4f&, Matrix4x4f* matrices, int32_t count, bool) {
        ++s_Calls;
        for (int32_t k = 0; k < count; ++k)
            matrices[k] = Translation(0, float(k), 0);
        return true;
    };
    Matrix4x4f identity;
    identity.SetIdentity();
    EXPECT_TRUE(GetSkinnedMeshRendererManager()->CalculateSkinMatrices(renderer, identity, mesh.GetBindposes().data(), out, 2));
    // The hook's matrix k is a shift of k in y. Getting (0, 1, 0) back shows its result is used as
    // it stands, as bind pose 1 would have added -1 in x.
    EXPECT_EQ(out[1].GetPosition(), Vector3f(0, 1, 0));
    EXPECT_EQ(s_Calls, 1);
    // The hooks are global, so they are emptied again before other tests run.
    GetSkeletonSkinMatrixHooks() = SkeletonSkinMatrixHooks {};
    Remove(renderer);
}

TEST_F(SkinnedMeshTest, BoundsFollowTheBonesWhenAskedAndStayStoredOtherwise)
{
    // A second weight of 0 ties each vertex to one bone. At rest the x coordinates run from 0 to
    // 3, hence the centre and half-width of 1.5 expected below.
    Mesh& mesh = NewMesh(8, 4, 0, true, 0.0f);
    SkinnedMeshRenderer& renderer = NewRig(&mesh, 4);
    renderer.UpdateSkinnedTransformInfo(RendererJobData {});
    const AABB rest = renderer.GetRenderData().localAABB;
    EXPECT_NEAR(rest.m_Center.x, 1.5f, 1e-5f);
    EXPECT_NEAR(rest.m_Extent.x, 1.5f, 1e-5f);

    Bone(renderer, 3).SetLocalPosition(Vector3f(7, 0, 0));
    renderer.UpdateSkinnedTransformInfo(RendererJobData {});
    // Without the offscreen flag the box computed first is kept, even though a bone has left it.
    EXPECT_EQ(renderer.GetRenderData().localAABB.m_Center.x, rest.m_Center.x) << "stored bounds";

    renderer.SetUpdateWhenOffscreen(true);
    renderer.UpdateSkinnedTransformInfo(RendererJobData {});
    // Bone 3 moved from x = 3 to 7, a shift of 4. Vertex 7 lies at x = 3 at rest and is carried to
    // 7, the new maximum.
    EXPECT_NEAR(renderer.GetRenderData().localAABB.GetMax().x, 7.0f, 1e-5f);
    renderer.GetGameObjectPtr()->GetTransform()->SetLocalPosition(Vector3f(0, 10, 0));
    renderer.UpdateSkinnedTransformInfo(RendererJobData {});
    // The vertices span y from 0 to 1, so their centre at 0.5 moves with the root to 10.5. The
    // local box does not contain that offset.
    EXPECT_NEAR(renderer.GetRenderData().worldAABB.m_Center.y, 10.5f, 1e-5f);
    EXPECT_EQ(renderer.GetRenderData().worldMatrix.GetPosition(), Vector3f(0, 10, 0));
    Remove(renderer);
}

// Turning bounds from the bones on or off swaps the box the renderer is culled
// by, though no transform moved: the bounds getters show the new one at once.
TEST_F(SkinnedMeshTest, TurningBoundsFromTheBonesOnOrOffSwapsTheBoundsAtOnce)
{
    struct Case
    {
        const char* name;
        bool from, to;
        float maxX; // 3 at rest (stored), 7 with the last bone moved out
    } const cases[] = {
        {"turned on", false, true, 7.0f},
        {"turned off", true, false, 3.0f},
    };
    Mesh& mesh = NewMesh(8, 4, 0, true, 0.0f);
    for (const Case& c : cases)
    {
        SkinnedMeshRenderer& renderer = NewRig(&mesh, 4);
        GameObject& rig = *renderer.GetGameObjectPtr();
        rig.Activate();
        ASSERT_TRUE(renderer.IsInScene()) << c.name;
        // A first pass at rest fixes the stored box. The bone is moved only afterwards, so stored
        // and posed bounds differ by 4 at their far end.
        ScheduleRendererTypeJobs(GetSceneRendererRegistry());
        ASSERT_NEAR(renderer.GetLocalAABB().GetMax().x, 3.0f, 1e-5f) << c.name << ": stored at rest";
        Bone(renderer, 3).SetLocalPosition(Vector3f(7, 0, 0));
        renderer.SetUpdateWhenOffscreen(c.from);
        // A culling pass: renderers updating offscreen are refreshed, the others keep their box.
        GetRendererTypeUpdateTable()->CallPrepareHooks(GetSceneRendererRegistry());
        ScheduleRendererTypeJobs(GetSceneRendererRegistry());
        // Confirms the starting point of the case, so the switch below really has a different box
        // to go to.
        ASSERT_NEAR(renderer.GetLocalAABB().GetMax().x, c.from ? 7.0f : 3.0f, 1e-5f) << c.name;

        renderer.SetUpdateWhenOffscreen(c.to);
        // No pass runs between the switch and the question, so the getter itself has to notice
        // that its box is out of date.
        EXPECT_NEAR(renderer.GetLocalAABB().GetMax().x, c.maxX, 1e-5f) << c.name;
        EXPECT_NEAR(renderer.GetWorldAABB().GetMax().x, c.maxX, 1e-5f) << c.name;
        // Deactivation takes the renderer out of the scene, so the next case runs its passes
        // without it.
        rig.Deactivate(0);
    }
}

// Local bounds from the bones follow a bone moved since the last culling pass
// when a script asks for them (through the renderer as any renderer), though
// the renderer's own transform stayed.
TEST_F(SkinnedMeshTest, BoundsFromTheBonesAskedBetweenCullingPassesFollowAMovedBone)
{
    Mesh& mesh = NewMesh(8, 4, 0, true, 0.0f);
    SkinnedMeshRenderer& renderer = NewRig(&mesh, 4);
    renderer.SetUpdateWhenOffscreen(true);
    GameObject& rig = *renderer.GetGameObjectPtr();
    rig.Activate();
    ASSERT_TRUE(renderer.IsInScene());
    GetRendererTypeUpdateTable()->CallPrepareHooks(GetSceneRendererRegistry());
    ScheduleRendererTypeJobs(GetSceneRendererRegistry());
    ASSERT_NEAR(renderer.GetLocalAABB().GetMax().x, 3.0f, 1e-5f);
    Bone(renderer, 3).SetLocalPosition(Vector3f(7, 0, 0));
    // Called through the base type, the question reaches the skinned behaviour only by virtual
    // dispatch. A getter that is merely hidden in the derived class would return the old box.
    Renderer& asScriptsSeeIt = renderer;
    EXPECT_NEAR(asScriptsSeeIt.GetLocalAABB().GetMax().x, 7.0f, 1e-5f);
    rig.Deactivate(0);
}

// Bounds from the bones follow new bones at once, not at the next culling pass.
TEST_F(SkinnedMeshTest, NewBonesMoveTheBoundsFromTheBonesAtOnce)
{
    Mesh& mesh = NewMesh(8, 4, 0, true, 0.0f);
    SkinnedMeshRenderer& renderer = NewRig(&mesh, 4);
    GameObject& rig = *renderer.GetGameObjectPtr();
    rig.Activate();
    ASSERT_TRUE(renderer.IsInScene());
    renderer.SetUpdateWhenOffscreen(true);
    Bone(renderer, 3).SetLocalPosition(Vector3f(7, 0, 0));
    // The hooks mark the renderer, then the jobs refresh it. This gives the box of the old bones,
    // with its far end at x = 7.
    GetRendererTypeUpdateTable()->CallPrepareHooks(GetSceneRendererRegistry());
    ScheduleRendererTypeJobs(GetSceneRendererRegistry());
    const AABB before = renderer.GetWorldAABB();

    // The last bone's vertices follow the third bone instead.
    std::vector<int32_t> bones(renderer.GetBones().begin(), renderer.GetBones().end());
    // Vertex 7 keeps its place and bind pose 3 but now follows the bone at x = 2, so it lands at 3
    // - 3 + 2 = 2. Vertex 6 then gives the maximum of 3 instead of 7.
    bones[3] = bones[2];
    renderer.SetBones(bones.data(), bones.size());
    // Taken before the pass and compared with the box after it: the early answer has to be the one
    // culling arrives at.
    const AABB atOnce = renderer.GetWorldAABB();
    GetRendererTypeUpdateTable()->CallPrepareHooks(GetSceneRendererRegistry());
    ScheduleRendererTypeJobs(GetSceneRendererRegistry());
    const AABB afterPass = renderer.GetWorldAABB();
    ASSERT_GT(std::fabs(afterPass.GetMax().x - before.GetMax().x), 1.0f) << "the new bones give other bounds";
    EXPECT_NEAR(atOnce.GetMax().x, afterPass.GetMax().x, 1e-5f);
    EXPECT_NEAR(atOnce.GetMin().x, afterPass.GetMin().x, 1e-5f);
    rig.Deactivate(0);
}

// A read in the scene may bring another root bone, other bones or the other
// kind of bounds, though no transform moved: the bounds, the getters' and the
// scene's at the next pass, follow what was read, offscreen too.
TEST_F(SkinnedMeshTest, AReadInTheSceneMovesTheBoundsToWhatWasRead)
{
    using Change = void (*)(SkinnedMeshRenderer&);
    struct Case
    {
        const char* name;
        // The first action shapes what is written to storage, the second the state the renderer is
        // in when it is read back.
        Change stored, live;
    } const cases[] = {
        {"a root bone cleared", [](SkinnedMeshRenderer& r) { r.SetRootBone(nullptr); }, [](SkinnedMeshRenderer& r) { r.SetRootBone(&Bone(r, 1)); }},
        {"a root bone set", [](SkinnedMeshRenderer& r) { r.SetRootBone(&Bone(r, 1)); }, [](SkinnedMeshRenderer& r) { r.SetRootBone(nullptr); }},
        {"bounds from the bones turned on", [](SkinnedMeshRenderer& r) { r.SetUpdateWhenOffscreen(true); },
         [](SkinnedMeshRenderer& r) { r.SetUpdateWhenOffscreen(false); }},
        {"bounds from the bones turned off", [](SkinnedMeshRenderer& r) { r.SetUpdateWhenOffscreen(false); },
         [](SkinnedMeshRenderer& r) { r.SetUpdateWhenOffscreen(true); }},
        {"other bones", [](SkinnedMeshRenderer& r) {
             r.SetUpdateWhenOffscreen(true);
             std::vector<int32_t> bones(r.GetBones().begin(), r.GetBones().end());
             // The last bone's vertices follow bone 0 in the stored form, while the live renderer
             // gets its own four bones again before the read.
             bones[3] = bones[0];
             r.SetBones(bones.data(), bones.size());
         },
         [](SkinnedMeshRenderer& r) { r.SetUpdateWhenOffscreen(true); }},
    };
    Mesh& mesh = NewMesh(8, 4, 0, true, 0.0f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SkinnedMeshRenderer& renderer = NewRig(&mesh, 4);
        GameObject& rig = *renderer.GetGameObjectPtr();
        Bone(renderer, 1).SetLocalPosition(Vector3f(21, 0, 0));
        Bone(renderer, 3).SetLocalPosition(Vector3f(7, 0, 0));
        // The original ids are kept because the stored action may change the list.
        const std::vector<int32_t> bones(renderer.GetBones().begin(), renderer.GetBones().end());
        rig.Activate();
        ASSERT_TRUE(renderer.IsInScene());
        // The stored box, of the bones at rest.
        renderer.GetWorldAABB();
        c.stored(renderer);
        renderer.GetWorldAABB();
        // Written after the stored action has taken effect and its bounds were asked for, so the
        // box that goes into storage belongs to that state.
        const dynamic_array<uint8_t> stored = WriteObject(renderer, kTransferSkipGameObjectLinks);
        renderer.SetBones(bones.data(), bones.size());
        c.live(renderer);
        // Posed away from the stored box.
        Bone(renderer, 3).SetLocalPosition(Vector3f(30, 0, 0));
        GetRendererTypeUpdateTable()->CallPrepareHooks(GetSceneRendererRegistry());
        ScheduleRendererTypeJobs(GetSceneRendererRegistry());
        const AABB before = renderer.GetWorldAABB();

        ASSERT_TRUE(ReadObject(stored, renderer, kTransferSkipGameObjectLinks));
        renderer.AwakeFromLoad(0);
        // A pass that refreshes no renderer for being offscreen.
        ScheduleRendererTypeJobs(GetSceneRendererRegistry());
        // The scene's box is read first, directly from its array. The getter may refresh the
        // renderer and could hide a pass that had missed it.
        const AABB scene = GetSceneRendererRegistry().GetBounds()[renderer.GetSceneHandle()];
        const AABB atOnce = renderer.GetWorldAABB();
        // Forces a full refresh to get a box that owes nothing to earlier caching. The scene's and
        // the getter's answers are measured against it.
        renderer.SetTransformInfoDirty();
        const AABB read = renderer.GetWorldAABB();
        // Guards the test itself: were the boxes before and after the read alike, the comparisons
        // below would pass without any refresh.
        ASSERT_GT(std::fabs(read.GetMax().x - before.GetMax().x) + std::fabs(read.GetMin().x - before.GetMin().x), 1.0f)
            << "what was read gives other bounds";
        EXPECT_NEAR(scene.GetMin().x, read.GetMin().x, 1e-4f);
        EXPECT_NEAR(scene.GetMax().x, read.GetMax().x, 1e-4f);
        EXPECT_NEAR(atOnce.GetMin().x, read.GetMin().x, 1e-4f);
        EXPECT_NEAR(atOnce.GetMax().x, read.GetMax().x, 1e-4f);
        rig.Deactivate(0);
    }
}

// Resetting a local bounds override goes back to bounds of the posed bones:
// the override was kept as the stored bounds, which must not outlive it.
TEST_F(SkinnedMeshTest, ResettingTheLocalBoundsOverrideGoesBackToTheBonesBounds)
{
    Mesh& mesh = NewMesh(8, 4, 0, true, 0.0f);
    SkinnedMeshRenderer& renderer = NewRig(&mesh, 4);
    renderer.UpdateSkinnedTransformInfo(RendererJobData {});
    const AABB rest = renderer.GetRenderData().localAABB;

    // Far from the mesh and much larger, so no box derived from the bones could be taken for it.
    const AABB custom(Vector3f(0, 20, 0), Vector3f(9, 9, 9));
    renderer.SetLocalBoundsOverride(custom);
    renderer.UpdateSkinnedTransformInfo(RendererJobData {});
    EXPECT_EQ(renderer.GetRenderData().localAABB, custom);

    renderer.ResetLocalBoundsOverride();
    // The flag alone is not enough. The next refresh must also compute a new box, because the
    // override had been written over the stored one.
    EXPECT_EQ(RendererFlags::kLocalBoundsOverride.Get(renderer.GetFlags()), 0u);
    renderer.UpdateSkinnedTransformInfo(RendererJobData {});
    const AABB& reset = renderer.GetRenderData().localAABB;
    for (int axis = 0; axis < 3; ++axis)
    {
        EXPECT_NEAR(reset.m_Center[axis], rest.m_Center[axis], 1e-5f) << "axis " << axis;
        EXPECT_NEAR(reset.m_Extent[axis], rest.m_Extent[axis], 1e-5f) << "axis " << axis;
    }
    // Had the override lived on in the world box, its centre would be near y = 20 instead of 0.5.
    EXPECT_NEAR(renderer.GetRenderData().worldAABB.m_Center.y, rest.m_Center.y, 1e-5f) << "world bounds";
    Remove(renderer);
}

// Lights and shadow casters test the local bounds in the space of the world
// matrix, which leaves out the root's scale: the local bounds carry it, whether
// they are stored or follow the bones.
TEST_F(SkinnedMeshTest, LocalBoundsPlacedByTheWorldMatrixGiveTheWorldBoundsUnderAScaledRoot)
{
    Mesh& mesh = NewMesh(8, 4, 0, true, 0.0f);
    for (const bool fromBones : { false, true })
    {
        SkinnedMeshRenderer& renderer = NewRig(&mesh, 4);
        Transform& root = *renderer.GetGameObjectPtr()->GetTransform();
        root.SetLocalPosition(Vector3f(5, 0, 0));
        // A different factor on each axis, so a scale that is left out, applied twice or put on
        // the wrong axis shows up.
        root.SetLocalScale(Vector3f(2, 3, 4));
        renderer.SetUpdateWhenOffscreen(fromBones);
        renderer.UpdateSkinnedTransformInfo(RendererJobData {});
        const RendererRenderData& data = renderer.GetRenderData();
        // An axis of length 1 shows that the world matrix carries no scale, although the root has
        // one.
        EXPECT_NEAR(Magnitude(data.worldMatrix.GetAxis(0)), 1.0f, 1e-5f) << "from bones " << fromBones;
        AABB placed;
        // Repeats what a light or shadow test does, local box times world matrix, and must arrive
        // at the world box.
        TransformAABB(data.localAABB, data.worldMatrix, placed);
        for (int axis = 0; axis < 3; ++axis)
        {
            EXPECT_NEAR(placed.m_Center[axis], data.worldAABB.m_Center[axis], 1e-4f) << "from bones " << fromBones << ", axis " << axis;
            EXPECT_NEAR(placed.m_Extent[axis], data.worldAABB.m_Extent[axis], 1e-4f) << "from bones " << fromBones << ", axis " << axis;
        }
        // The half-width of 1.5 at rest, doubled by the root's x scale, gives 3. This rules out
        // both boxes lacking the scale in the same way.
        EXPECT_NEAR(data.worldAABB.m_Extent.x, 3.0f, 1e-4f) << "from bones " << fromBones;
        Remove(renderer);
    }
}

TEST_F(SkinnedMeshTest, EveryCullingPassRefreshesRenderersPlacedByARootBone)
{
    RendererTypeUpdateTable* table = GetRendererTypeUpdateTable();
    ASSERT_NE(table, nullptr);
    // The hook is taken from the table, so the test also covers its registration and calls exactly
    // what a culling pass would.
    const RendererTypePrepareHook prepare = table->GetEntry(kRendererSkinnedMesh).prepareHook;
    ASSERT_NE(prepare, nullptr);
    struct Case
    {
        const char* name;
        bool rootBone, visible;
        bool refreshed;
    } const cases[] = {
        {"an offscreen renderer placed by a root bone", true, false, true},
        {"a visible renderer", false, true, true},
        {"an offscreen renderer placed by its own transform", false, false, false},
    };
    Mesh& mesh = NewMesh(8, 2, 0, true, 0.0f);
    for (const Case& c : cases)
    {
        SkinnedMeshRenderer& renderer = NewRig(&mesh, 2);
        if (c.rootBone)
            renderer.SetRootBone(&Bone(renderer, 1));
        GetSkinnedMeshRendererManager()->SetVisible(renderer, c.visible);
        // The rig is not in a scene, so its transform is subscribed by hand. The table could not
        // tell whether it is up to date otherwise.
        table->SubscribeTransform(renderer);
        table->UpdateTransformInfo(GetSceneRendererRegistry(), renderer);
        // Starts from a clean state, so that being out of date after the hook can only be the
        // hook's doing or the bone's.
        ASSERT_TRUE(table->IsTransformInfoUpToDate(renderer)) << c.name;
        const float before = renderer.GetRenderData().worldAABB.m_Center.x;

        // The root bone walks off while the renderer's own transform stays.
        Bone(renderer, 1).SetLocalPosition(Vector3f(21, 0, 0));
        // Only the prepare step runs here. The bone's move does not touch the renderer's own
        // transform, so the hook has to mark the renderer.
        prepare(GetSceneRendererRegistry(), table->GetFrameCounter());
        EXPECT_EQ(!table->IsTransformInfoUpToDate(renderer), c.refreshed) << c.name;
        table->UpdateTransformInfo(GetSceneRendererRegistry(), renderer);
        if (c.rootBone)
        {
            // The root bone went from x = 1 to 21, so the centre moves by 20.
            EXPECT_NEAR(renderer.GetRenderData().worldAABB.m_Center.x - before, 20.0f, 1e-4f) << c.name << ": the bounds follow the root";
        }
        table->UnsubscribeTransform(renderer);
        Remove(renderer);
    }
}

// A renderer is placed by its root bone: naming another root (or none) moves it
// though no transform moved, and its bounds must follow at once, offscreen too.
TEST_F(SkinnedMeshTest, ChangingTheRootBoneMovesTheBoundsAtOnce)
{
    struct Case
    {
        const char* name;
        int32_t from, to; // bone index, -1 for none
        // The distance between the two roots: bone 1 stands at 21, while bone 0 and the renderer's
        // own transform stand at 0.
        float shift;
    } const cases[] = {
        {"a root bone cleared", 1, -1, -21.0f},
        {"a root bone set", -1, 1, 21.0f},
        {"a root bone replaced", 1, 0, -21.0f},
    };
    Mesh& mesh = NewMesh(8, 2, 0, true, 0.0f);
    for (const Case& c : cases)
    {
        SkinnedMeshRenderer& renderer = NewRig(&mesh, 2);
        GameObject& rig = *renderer.GetGameObjectPtr();
        rig.Activate();
        ASSERT_TRUE(renderer.IsInScene()) << c.name;
        Bone(renderer, 1).SetLocalPosition(Vector3f(21, 0, 0));
        renderer.SetRootBone(c.from >= 0 ? &Bone(renderer, c.from) : nullptr);
        // Brings the renderer up to date with its first root, so the later change is the only
        // reason for a refresh.
        ScheduleRendererTypeJobs(GetSceneRendererRegistry());
        const float before = renderer.GetWorldAABB().m_Center.x;

        renderer.SetRootBone(c.to >= 0 ? &Bone(renderer, c.to) : nullptr);
        EXPECT_NEAR(renderer.GetWorldAABB().m_Center.x - before, c.shift, 1e-4f) << c.name;
        ScheduleRendererTypeJobs(GetSceneRendererRegistry());
        // The getter answered before the pass. Here the scene's array, which culling reads, must
        // have followed without any transform having moved.
        EXPECT_NEAR(GetSceneRendererRegistry().GetBounds()[renderer.GetSceneHandle()].m_Center.x - before, c.shift, 1e-4f) << c.name;
        rig.Deactivate(0);
    }
}

// A destroyed root bone leaves the renderer placed by its own transform, and a
// destroyed bone takes its part out of bounds from the bones: the getters
// answer as the next culling pass will, before it.
TEST_F(SkinnedMeshTest, DestroyingABoneOrTheRootBoneMovesTheBoundsAtOnce)
{
    struct Case
    {
        const char* name;
        bool updateWhenOffscreen;
        int32_t destroyed; // bone index; bone 1 is the root
    } const cases[] = {
        {"the root bone destroyed", false, 1},
        {"the root bone destroyed, bounds from the bones", true, 1},
        {"a bone destroyed, bounds from the bones", true, 0},
    };
    // The order matters: the hooks mark renderers that their bones may have moved, and the jobs
    // refresh just those that are marked or whose transform changed.
    const auto cullingPass = [] {
        GetRendererTypeUpdateTable()->CallPrepareHooks(GetSceneRendererRegistry());
        ScheduleRendererTypeJobs(GetSceneRendererRegistry());
    };
    Mesh& mesh = NewMesh(8, 2, 0, true, 0.0f);
    for (const Case& c : cases)
    {
        SkinnedMeshRenderer& renderer = NewRig(&mesh, 2);
        GameObject& rig = *renderer.GetGameObjectPtr();
        rig.Activate();
        ASSERT_TRUE(renderer.IsInScene()) << c.name;
        Bone(renderer, 0).SetLocalPosition(Vector3f(-6, 0, 0));
        Bone(renderer, 1).SetLocalPosition(Vector3f(21, 0, 0));
        renderer.SetRootBone(&Bone(renderer, 1));
        cullingPass();
        // Switched on after the first pass, so the stored box exists already. The second pass then
        // brings the bounds to the kind the case asks for.
        renderer.SetUpdateWhenOffscreen(c.updateWhenOffscreen);
        cullingPass();
        // The cache must be in place, because the destroy has to be noticed through it.
        GetSkinnedMeshRendererManager()->RebuildCachedHierarchies();
        ASSERT_TRUE(GetSkinnedMeshRendererManager()->HasCachedHierarchy(renderer)) << c.name;
        const AABB before = renderer.GetWorldAABB();

        DestroyObjectWithChecks(Bone(renderer, c.destroyed).GetGameObjectPtr(), 0);
        const AABB atOnce = renderer.GetWorldAABB();
        cullingPass();
        const AABB afterPass = renderer.GetWorldAABB();
        // The destroyed bone has to matter for the bounds, or the equality below would prove
        // nothing.
        EXPECT_NE(afterPass.m_Center, before.m_Center) << c.name;
        // Exact equality is fair here, since both boxes come from the same calculation on an
        // unchanged pose.
        EXPECT_EQ(atOnce.m_Center, afterPass.m_Center) << c.name;
        EXPECT_EQ(atOnce.m_Extent, afterPass.m_Extent) << c.name;
        rig.Deactivate(0);
    }
}

// A renderer out of the scene beside one of the type in it: the game object's
// transform follows the type for the other, yet this one's root bone may move
// or be replaced while that transform stays.
TEST_F(SkinnedMeshTest, ARendererOutOfTheSceneBesideOneInItFollowsItsRootBone)
{
    struct Case
    {
        const char* name;
        bool rootBoneBefore;
        void (*act)(SkinnedMeshRenderer&);
        float shift;
    } const cases[] = {
        {"a root bone set", false, [](SkinnedMeshRenderer& r) { r.SetRootBone(&Bone(r, 1)); }, 21.0f},
        {"the root bone moved", true, [](SkinnedMeshRenderer& r) { Bone(r, 1).SetLocalPosition(Vector3f(25, 0, 0)); }, 4.0f},
    };
    Mesh& mesh = NewMesh(8, 2, 0, true, 0.0f);
    for (const Case& c : cases)
    {
        SkinnedMeshRenderer& renderer = NewRig(&mesh, 2);
        // Taken out of the manager and disabled, so activating the game object puts the other
        // renderer in the scene but not this one.
        Remove(renderer);
        renderer.SetEnabled(false);
        GameObject& rig = *renderer.GetGameObjectPtr();
        SkinnedMeshRenderer* inScene = NewObject<SkinnedMeshRenderer>();
        rig.AppendComponent(*inScene);
        inScene->SetMesh(&mesh);
        // Shares the bones but gets no root bone, so it stays placed by the game object's
        // transform and keeps that transform followed for the type.
        inScene->SetBones(renderer.GetBones().data(), renderer.GetBones().size());
        Bone(renderer, 1).SetLocalPosition(Vector3f(21, 0, 0));
        if (c.rootBoneBefore)
            renderer.SetRootBone(&Bone(renderer, 1));
        rig.Activate();
        ASSERT_TRUE(inScene->IsInScene()) << c.name;
        ASSERT_FALSE(renderer.IsInScene()) << c.name;
        ScheduleRendererTypeJobs(GetSceneRendererRegistry());
        const float before = renderer.GetWorldAABB().m_Center.x;

        // Neither action moves the shared transform. Judged by that transform alone, the renderer
        // would look up to date and give its old box.
        c.act(renderer);
        // Setting the root moves the box from 0 to 21. Moving the root from 21 to 25 adds 4.
        EXPECT_NEAR(renderer.GetWorldAABB().m_Center.x - before, c.shift, 1e-4f) << c.name;
        rig.Deactivate(0);
    }
}

// Renderers of the type that are out of the scene share the game object's transform with one that is in.
TEST_F(SkinnedMeshTest, ACullingPassRefreshesTheRendererInTheSceneBesideOthersOutOfIt)
{
    struct Case
    {
        const char* what;
        int32_t outOfScene;
    };
    for (const Case& c : {Case{"one beside", 1}, Case{"two beside", 2}, Case{"three beside", 3}})
    {
        SCOPED_TRACE(c.what);
        GameObject& gameObject = MakeGameObject("Renderers");
        m_GameObjects.push_back(&gameObject);
        for (int32_t i = 0; i < c.outOfScene; ++i)
        {
            // Disabled before it is attached and ahead of the active one, so a refresh that stops
            // at the first renderers it finds would miss the one in the scene.
            SkinnedMeshRenderer* disabled = NewObject<SkinnedMeshRenderer>();
            disabled->SetEnabled(false);
            gameObject.AppendComponent(*disabled);
        }
        SkinnedMeshRenderer* inScene = NewObject<SkinnedMeshRenderer>();
        gameObject.AppendComponent(*inScene);
        gameObject.Activate();
        ASSERT_TRUE(inScene->IsInScene());
        ScheduleRendererTypeJobs(GetSceneRendererRegistry());

        // One transform changes but up to four renderers hang on it, so the number of transforms
        // is no bound for the number of renderers.
        gameObject.GetTransform()->SetPosition(Vector3f(0, 9, 0));
        ScheduleRendererTypeJobs(GetSceneRendererRegistry());
        // The renderer has no mesh to offset its box, so the box's centre is the position just
        // set.
        EXPECT_EQ(GetSceneRendererRegistry().GetBounds()[inScene->GetSceneHandle()].m_Center, Vector3f(0, 9, 0));
        gameObject.Deactivate(0);
    }
}

// The workers collect the moved transforms of many hierarchies at once; every
// renderer among them is refreshed when the pass finishes.
TEST_F(SkinnedMeshTest, ACullingPassOnTheWorkersRefreshesTheRenderersOfEveryHierarchy)
{
    // The queue is shared by the process, so it is created only if an earlier test has not done
    // so, and it is left running.
    if (!IsJobSystemCreated())
        JobSystem::CreateJobQueue("Job", "Worker", 4, true);
    // Every object is a root, which gives 64 separate hierarchies that the workers can take at the
    // same time.
    const int kObjects = 64;
    std::vector<std::pair<GameObject*, SkinnedMeshRenderer*>> objects;
    for (int i = 0; i < kObjects; ++i)
    {
        GameObject& gameObject = MakeGameObject("Renderer");
        m_GameObjects.push_back(&gameObject);
        SkinnedMeshRenderer* renderer = NewObject<SkinnedMeshRenderer>();
        gameObject.AppendComponent(*renderer);
        gameObject.Activate();
        ASSERT_TRUE(renderer->IsInScene());
        objects.emplace_back(&gameObject, renderer);
    }
    ScheduleRendererTypeJobs(GetSceneRendererRegistry());
    // The pass number goes into y, so a renderer missed in a later pass shows its older height.
    for (int pass = 1; pass <= 3; ++pass)
    {
        for (int i = 0; i < kObjects; ++i)
            objects[size_t(i)].first->GetTransform()->SetPosition(Vector3f(float(i), float(pass), 0));
        ScheduleRendererTypeJobs(GetSceneRendererRegistry());
        for (int i = 0; i < kObjects; ++i)
            EXPECT_EQ(GetSceneRendererRegistry().GetBounds()[objects[size_t(i)].second->GetSceneHandle()].m_Center,
                      Vector3f(float(i), float(pass), 0))
                << "renderer " << i << " in pass " << pass;
    }
    for (auto& [gameObject, renderer] : objects)
        gameObject->Deactivate(0);
}

// Scalar reference: blend the matrices, then transform, in double precision.
std::vector<float> ReferenceSkin(const std::vector<float>& in, int floats, const std::vector<Matrix4x4f>& pose,
                                 const std::vector<std::vector<std::pair<int, float>>>& influences)
{
    std::vector<float> out(in.size());
    for (size_t v = 0; v < influences.size(); ++v)
    {
        // Sums the weighted matrices first, as the kernels' result is defined by the blended
        // matrix. Double precision keeps the reference's own rounding out of the comparison.
        double m[16] = {};
        for (const auto& [bone, weight] : influences[v])
            for (int i = 0; i < 16; ++i)
                m[i] += double(weight) * pose[bone].m_Data[i];
        const float* src = &in[v * floats];
        float* dst = &out[v * floats];
        for (int r = 0; r < 3; ++r)
        {
            // Column-major storage: entries 12 to 14 are the translation, which is added for
            // positions and left out for directions below.
            dst[r] = float(m[r] * src[0] + m[4 + r] * src[1] + m[8 + r] * src[2] + m[12 + r]);
            // Counts the direction vectors after the position: none for 3 floats, the normal for
            // 6, normal and tangent for 10, where the last float is set aside. Directions are not
            // normalised again.
            for (int d = 1; d * 3 < floats - (floats == 10 ? 1 : 0); ++d)
                dst[d * 3 + r] = float(m[r] * src[d * 3] + m[4 + r] * src[d * 3 + 1] + m[8 + r] * src[d * 3 + 2]);
        }
        // The tangent's w is a handedness sign and not a coordinate, so it passes through
        // unchanged.
        if (floats == 10)
            dst[9] = src[9];
    }
    return out;
}

TEST(SkinMeshTask, EveryBoneCountAndChannelSetAgreesWithTheScalarReference)
{
    // Twenty-three is prime, so a loop that takes vertices in groups is left with a remainder to
    // handle.
    const int kVertices = 23, kBones = 5;
    std::mt19937 random(17);
    std::uniform_real_distribution<float> unit(-2, 2);
    std::vector<Matrix4x4f> pose(kBones);
    for (Matrix4x4f& m : pose)
        m.SetTRS(Vector3f(unit(random), unit(random), unit(random)), Normalize(Quaternionf(unit(random), unit(random), unit(random), 1)),
                 Vector3f(1, 1.5f, 0.5f));

    // 255 stands for a varying number of bones per vertex. With the three channel sets this makes
    // twelve combinations.
    for (int bones : { 1, 2, 4, 255 })
        for (int floats : { 3, 6, 10 })
        {
            SCOPED_TRACE(testing::Message() << bones << " bones, " << floats << " floats");
            std::vector<float> in(kVertices * floats);
            for (float& f : in)
                f = unit(random);
            std::vector<std::vector<std::pair<int, float>>> influences(kVertices);
            std::vector<int32_t> one;
            std::vector<BoneWeights2> two;
            std::vector<BoneWeights4> four;
            // The table starts with one offset per vertex and a closing one, 24 in all, and the
            // influences follow in the same array. Vertex 0 therefore begins at index 24.
            std::vector<uint32_t> variable(kVertices + 1);
            for (int v = 0; v < kVertices; ++v)
            {
                one.push_back(v % kBones);
                two.push_back({ { 0.25f, 0.75f }, { v % kBones, (v + 2) % kBones } });
                four.push_back({ { 0.1f, 0.2f, 0.3f, 0.4f }, { v % kBones, (v + 1) % kBones, (v + 2) % kBones, (v + 3) % kBones } });
                variable[v] = uint32_t(variable.size());
                // Each vertex has one to three influences, with the bone in the low 16 bits and
                // the weight as a fraction of 65535 in the high ones. Vertex 2 has three of 21845,
                // exactly a third each.
                for (int k = 0; k <= v % 3; ++k)
                    variable.push_back(uint32_t((v + k) % kBones) | uint32_t(65535 / (1 + v % 3)) << 16);
                if (bones == 1)
                    influences[v] = { { one[v], 1.0f } };
                else if (bones == 2)
                    influences[v] = { { two[v].boneIndex[0], 0.25f }, { two[v].boneIndex[1], 0.75f } };
                else if (bones == 4)
                {
                    for (int k = 0; k < 4; ++k)
                        influences[v].push_back({ four[v].boneIndex[k], four[v].weight[k] });
                }
            }
            // Closes the last vertex's range, as each count is the difference between neighbouring
            // offsets.
            variable[kVertices] = uint32_t(variable.size());
            for (int v = 0; bones == 255 && v < kVertices; ++v)
            {
                // Decoded back from the packed form, so the reference uses the rounded weights
                // that the kernel sees: 32767 / 65535 and not a true half.
                for (uint32_t i = variable[v]; i < variable[v + 1]; ++i)
                    influences[v].push_back({ int(variable[i] & 0xFFFF), float(variable[i] >> 16) / 65535.0f });
            }

            SkinMeshTask* task = SkinMeshTask::Create(kBones, 0);
            std::memcpy(task->pose, pose.data(), sizeof(Matrix4x4f) * kBones);
            // Four extra floats with a marker value lie behind the output, for the check on writes
            // past its end.
            std::vector<float> out(in.size() + 4, 12345.0f);
            task->input = in.data();
            task->output = out.data();
            // In bytes: 12, 24 or 40 for the three channel sets.
            task->stride = floats * 4;
            task->vertexCount = kVertices;
            task->boneCount = kBones;
            task->bonesPerVertex = bones;
            task->skin = bones == 1 ? static_cast<const void*>(one.data()) : bones == 2 ? static_cast<const void*>(two.data())
                       : bones == 4 ? static_cast<const void*>(four.data()) : static_cast<const void*>(variable.data());
            task->hasNormals = floats >= 6;
            task->hasTangents = floats == 10;
            SkinMeshTask::RunJob(task);

            const std::vector<float> expected = ReferenceSkin(in, floats, pose, influences);
            for (size_t i = 0; i < in.size(); ++i)
                ASSERT_NEAR(out[i], expected[i], 2e-4f) << "float " << i;
            EXPECT_EQ(out[in.size()], 12345.0f) << "wrote past the output";
        }
}

TEST(SkinMeshTask, WithoutBonesOrShapesTheFirstMatrixMovesPositionsOnly)
{
    // No bones and no shapes are asked for, yet the task still has a first matrix, which the next
    // lines use.
    SkinMeshTask* task = SkinMeshTask::Create(0, 0);
    task->pose[0].SetScale(Vector3f(2, 3, 4));
    // A translation in x that must not appear in the result: (1, 1, 1) comes out as (2, 3, 4) and
    // not with 102 in front.
    task->pose[0].m_Data[12] = 100.0f;
    const float in[6] = { 1, 1, 1, 0, 0, 1 };
    float out[6] = {};
    task->input = in;
    task->output = out;
    task->stride = 24;
    task->vertexCount = 1;
    task->hasNormals = true;
    // A second hold is taken before the run, because the task lets go of one by itself at the end.
    // Without it, reading the count afterwards would touch freed memory.
    task->referenceCount.fetch_add(1);
    task->releaseAfterRun = true;
    SkinMeshTask::RunJob(task);
    EXPECT_EQ(Vector3f(out[0], out[1], out[2]), Vector3f(2, 3, 4));
    EXPECT_EQ(Vector3f(out[3], out[4], out[5]), Vector3f(0, 0, 1));
    EXPECT_EQ(task->referenceCount.load(), 1) << "the second holder still has it";
    SkinMeshTask::Release(task);
    // Releasing null has to be harmless, since callers pass on whatever the preparation returned.
    SkinMeshTask::Release(nullptr);
}

// A mesh whose vertex copy for its blend shapes the system refuses still gets
// its vertices written: the shapes straight into the output without bones, the
// bones alone (with an error) otherwise, rather than a write through null.
TEST(SkinMeshTaskDeathTest, VerticesWhoseBlendCopyIsRefusedAreStillDeformed)
{
    struct Case
    {
        const char* name;
        bool bones;
        Vector3f moved;
        Vector3f others;
        bool logged;
    };
    const Case cases[] = {
        { "shapes only", false, Vector3f(1, 2, 8), Vector3f(1, 2, 3), false },
        { "shapes and bones", true, Vector3f(1, 12, 3), Vector3f(1, 12, 3), true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ExpectInChildRefusingBlocksAbove(4, [&c] {
            // 6 MiB of positions, outside the capped allocator, as a loaded mesh's may be.
            const int32_t count = 1 << 19;
            const size_t bytes = size_t(count) * 12;
            // Mapped straight from the system, because the input and output themselves are too
            // large for the limited allocator. Only the blend copy is meant to be refused.
            auto map = [bytes] { return static_cast<float*>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)); };
            float* in = map();
            float* out = map();
            if (in == MAP_FAILED || out == MAP_FAILED)
                return false;
            for (int32_t v = 0; v < count; ++v)
                in[3 * v] = 1, in[3 * v + 1] = 2, in[3 * v + 2] = 3;
            // One channel of one frame moving vertex 5 by 10 in z, at half weight.
            BlendShapeData shapes(MemLabelId::TempAlloc);
            // Shapes are stored sparsely, so one record for vertex 5 is the whole shape and the
            // other vertices stay as they are.
            BlendShapeVertex delta;
            delta.index = 5;
            delta.vertex = Vector3f(0, 0, 10);
            shapes.vertices.push_back(delta);
            shapes.shapes.push_back(MeshBlendShape{ 0, 1, false, false });
            shapes.fullWeights.push_back(100.0f);
            MeshBlendShapeChannel channel;
            InitBlendShapeChannel("lift", 0, 1, channel);
            shapes.channels.push_back(channel);
            const std::vector<int32_t> skin(size_t(count), 0);

            SkinMeshTask* task = SkinMeshTask::Create(c.bones ? 1 : 0, 1);
            task->pose[0].SetTranslate(Vector3f(0, 10, 0));
            task->input = in;
            task->output = out;
            task->stride = 12;
            task->vertexCount = count;
            task->boneCount = c.bones ? 1 : 0;
            task->bonesPerVertex = 1;
            task->skin = skin.data();
            // Half of the full weight 100 turns the delta of 10 into 5, so vertex 5 goes from z =
            // 3 to 8 in the case without bones.
            task->blendShapeWeights[0] = 50.0f;
            task->blendShapes = &shapes;
            task->weightRange[0] = 0.0f;
            task->weightRange[1] = 1.0f;
            LogCapture log;
            SkinMeshTask::RunJob(task);
            const auto at = [out](int32_t v) { return Vector3f(out[3 * v], out[3 * v + 1], out[3 * v + 2]); };
            // Vertex 5 shows whether the shape was applied, vertex 4 that its neighbour was not
            // touched, and the last vertex that the whole range was written. With bones, y goes
            // from 2 to 12 and z stays 3.
            return at(5) == c.moved && at(4) == c.others && at(count - 1) == c.others &&
                   log.Contains("Not enough memory to apply blend shapes") == c.logged;
        });
    }
}

TEST_F(SkinnedMeshTest, PreparationRefusesMismatchedBonesAndTangentsWithoutNormals)
{
    LogCapture log;
    Mesh& mesh = NewMesh(6, 3, 0);
    // Two bind poses for weights that reach bone 2.
    const Matrix4x4f two[2] = { Translation(0, 0, 0), Translation(-1, 0, 0) };
    // Replaces the three bind poses by two, while the weights still name bone 2. Skinning would
    // read a matrix that does not exist.
    mesh.SetBindposes(two, 2);
    SkinnedMeshRenderer& renderer = NewRig(&mesh, 2);
    // Refused as a whole: no task is returned, so there is nothing to run or release.
    EXPECT_EQ(PrepareSkin(renderer, true), nullptr);
    EXPECT_TRUE(log.Contains("Bone weights do not match bones."));

    Mesh& noNormals = NewMesh(6, 3, 0);
    std::vector<float> tangents(6 * 4, 1.0f);
    // Normals are taken away before the tangents are set again, leaving a combination that the
    // skinning kernels have no form for.
    noNormals.RemoveChannels(1u << kVertexAttributeNormal);
    noNormals.SetTangents(tangents.data(), 6, 0);
    SkinnedMeshRenderer& other = NewRig(&noNormals, 3);
    EXPECT_EQ(PrepareSkin(other, true), nullptr);
    Remove(renderer);
    Remove(other);
}

// Counts the dispatches of the builtin skinning shader and what they were given.
class CountingComputeShader : public BuiltinComputeShader
{
public:
    void SetInt(int32_t, FastPropertyName, int32_t) override {}
    void SetFloat(int32_t, FastPropertyName, float) override {}
    // Records only the buffer bound as output. When several dispatches follow each other, the last
    // one's buffer remains.
    void SetBuffer(int32_t, FastPropertyName name, GfxBufferID buffer) override
    {
        if (std::string(name.GetName()) == "outVertices")
            output = buffer;
    }
    void Dispatch(GfxDevice&, int32_t, uint32_t, uint32_t, uint32_t) override { ++dispatches; }

    int dispatches = 0;
    GfxBufferID output = 0;
};
// The loader hook takes a plain function pointer, which can't capture, so the shader of the
// running test is reached through this variable.
CountingComputeShader* s_ComputeShader = nullptr;

TEST_F(SkinnedMeshTest, DeviceSkinningTakesValidMeshesAndRefusesBonesBeyondTheBindPoses)
{
    CountingComputeShader shader;
    s_ComputeShader = &shader;
    SetBuiltinComputeShaderLoader([](const char*) -> BuiltinComputeShader* { return s_ComputeShader; });
    // A copy of the whole capabilities, because the live ones are global and are changed for the
    // test.
    const GraphicsCaps savedCaps = GetGraphicsCaps();
    GetGraphicsCaps().computeSkinningFlags = 32;
    ASSERT_TRUE(IsGPUSkinningEnabled());

    // Made without tangents, so a vertex is position and normal, 24 bytes.
    Mesh& valid = NewMesh(8, 3, 0, false);
    SkinnedMeshRenderer& onDevice = NewRig(&valid, 3);
    Mesh& beyond = NewMesh(8, 3, 0, false);
    const Matrix4x4f two[2] = { Translation(0, 0, 0), Translation(-1, 0, 0) };
    beyond.SetBindposes(two, 2);
    SkinnedMeshRenderer& refused = NewRig(&beyond, 2);
    EXPECT_TRUE(ShouldSkinOnGPU(onDevice));
    // The bone range is judged before choosing the device, where a missing matrix would not be
    // reported.
    EXPECT_FALSE(ShouldSkinOnGPU(refused));

    LogCapture log;
    SkinnedMeshRenderer* both[2] = { &onDevice, &refused };
    // Both go through one batch, which has to split them: one dispatch for the first, the
    // processor path for the second.
    SkinRenderers(both, 2);
    EXPECT_EQ(shader.dispatches, 1);
    ASSERT_NE(onDevice.GetSkinnedVertexBuffer(), nullptr);
    // The shader must have been given the renderer's own buffer, which is the one that will be
    // drawn.
    EXPECT_EQ(shader.output, onDevice.GetSkinnedVertexBuffer()->GetBufferID());
    EXPECT_TRUE(onDevice.GetCPUSkinnedVertices().empty()) << "not skinned on the processor as well";
    EXPECT_TRUE(log.Contains("Bone weights do not match bones.")) << "the refused mesh went to the processor path, which says why";

    GetGraphicsCaps() = savedCaps;
    // The loader points at a shader on this test's stack, so it must be removed before the test
    // returns.
    SetBuiltinComputeShaderLoader(nullptr);
    Remove(onDevice);
    Remove(refused);
}

// A quality level that allows no skin weights leaves the mesh in its bind pose,
// on either skinning path, instead of refusing it every frame.
TEST_F(SkinnedMeshTest, AQualityLevelWithoutSkinWeightsDrawsTheBindPose)
{
    CountingComputeShader shader;
    s_ComputeShader = &shader;
    SetBuiltinComputeShaderLoader([](const char*) -> BuiltinComputeShader* { return s_ComputeShader; });
    const GraphicsCaps savedCaps = GetGraphicsCaps();
    Object* saved = ManagerContextTryGet(ManagerContext::kQualitySettings);
    auto* quality = static_cast<QualitySettings*>(
        Object::CreateOfType(QualitySettings::GetTypeInfo(), &QualitySettings::GetTypeInfo(), 0, MemLabelId::Default, kCreateObjectDefault));
    quality->Reset();
    dynamic_array<QualityLevel> levels(MemLabelId::Default);
    levels.emplace_back().skinWeights = 0;
    quality->SetLevels(levels);
    SetManagerInContext(ManagerContext::kQualitySettings, quality);

    // The first round skins on the processor and the second would allow the device. Zero bones
    // must lead to the same result in both.
    for (const uint32_t computeSkinning : { 0u, 32u })
    {
        GetGraphicsCaps().computeSkinningFlags = computeSkinning;
        Mesh& mesh = NewMesh(6, 2, 0, false);
        SkinnedMeshRenderer& renderer = NewRig(&mesh, 2);
        // Moves bone 1 well away, so any use of the weights would be visible in vertex 1.
        Bone(renderer, 1).SetLocalPosition(Vector3f(1, 7, 0));
        EXPECT_EQ(renderer.GetBonesPerVertex(), 0);
        LogCapture log;
        SkinnedMeshRenderer* one[1] = { &renderer };
        SkinRenderers(one, 1);
        renderer.CompleteSkinning();
        EXPECT_FALSE(log.Contains("Unknown bonesPerVertex")) << computeSkinning;
        // Even with device skinning enabled nothing is dispatched. The bind pose comes from the
        // processor path.
        EXPECT_EQ(shader.dispatches, 0) << computeSkinning;
        const auto* out = reinterpret_cast<const float*>(renderer.GetCPUSkinnedVertices().data());
        // Six vertices of 24 bytes. The size is tested again before reading, so a failed
        // expectation does not turn into an access past the end.
        EXPECT_EQ(renderer.GetCPUSkinnedVertices().size(), 6u * 24u) << computeSkinning;
        // Vertex 1 rests at (0, 1, 0); the moved bone 1 does not carry it.
        if (renderer.GetCPUSkinnedVertices().size() == 6u * 24u)
        {
            EXPECT_EQ(Vector3f(out[6], out[7], out[8]), Vector3f(0, 1, 0)) << computeSkinning;
        }
        Remove(renderer);
    }

    GetGraphicsCaps() = savedCaps;
    SetBuiltinComputeShaderLoader(nullptr);
    // Put back before the temporary settings are destroyed, so the context never points at a freed
    // object.
    SetManagerInContext(ManagerContext::kQualitySettings, saved);
    Object::DestroyAndUnregister(quality);
}

// Skinned motion vectors on the device: each rendered frame draws the pose the
// frame's skinning wrote and keeps the one drawn the frame before, whichever of
// the skinning and the frame's transform refresh comes first.
TEST_F(SkinnedMeshTest, DeviceSkinningWithMotionVectorsDrawsThisFramesPose)
{
    CountingComputeShader shader;
    s_ComputeShader = &shader;
    SetBuiltinComputeShaderLoader([](const char*) -> BuiltinComputeShader* { return s_ComputeShader; });
    const GraphicsCaps savedCaps = GetGraphicsCaps();
    GetGraphicsCaps().computeSkinningFlags = 32;
    RendererTypeUpdateTable* table = GetRendererTypeUpdateTable();
    ASSERT_NE(table, nullptr);

    Mesh& mesh = NewMesh(8, 3, 0, false);
    SkinnedMeshRenderer& renderer = NewRig(&mesh, 3);
    ASSERT_TRUE(renderer.GetSkinnedMotionVectors());
    table->SubscribeTransform(renderer);
    const auto IdOf = [](const GfxBuffer* buffer) { return buffer != nullptr ? buffer->GetBufferID() : GfxBufferID(0); };
    // Zero stands for no buffer, which is right for the first frame: nothing was drawn before it.
    GfxBufferID drawnBefore = 0;
    for (int frame = 0; frame < 4; ++frame)
    {
        // The batch of the frame's late update, then the render step's new frame and its refresh.
        SkinnedMeshRenderer* one[1] = { &renderer };
        SkinRenderers(one, 1);
        // Noted right after the batch, as the refresh that follows may exchange the current and
        // the previous buffer.
        const GfxBufferID written = shader.output;
        // The refresh exchanges buffers at most once per frame number, so the number has to
        // advance before it.
        table->AdvanceFrameCounter();
        renderer.GetTransform().SetLocalPosition(Vector3f(0, float(frame), 0));
        table->UpdateTransformInfo(GetSceneRendererRegistry(), renderer);
        EXPECT_EQ(IdOf(renderer.GetSkinnedVertexBuffer()), written) << frame;
        // Motion vectors compare two poses, so the buffer drawn in the last frame must be kept and
        // not skinned over.
        EXPECT_EQ(IdOf(renderer.GetPreviousSkinnedVertexBuffer()), drawnBefore) << frame;
        // A second refresh in the same frame swaps nothing.
        renderer.GetTransform().SetLocalPosition(Vector3f(1, float(frame), 0));
        table->UpdateTransformInfo(GetSceneRendererRegistry(), renderer);
        EXPECT_EQ(IdOf(renderer.GetSkinnedVertexBuffer()), written) << frame;
        drawnBefore = written;
    }
    // One dispatch per frame: neither of the two refreshes skins again.
    EXPECT_EQ(shader.dispatches, 4);

    table->UnsubscribeTransform(renderer);
    GetGraphicsCaps() = savedCaps;
    SetBuiltinComputeShaderLoader(nullptr);
    Remove(renderer);
}

// Host vertices the processor skinned in a frame that did not draw the renderer
// are older than what the device skins once the renderer moves there (its last
// blend-shape weight back at zero): the next draw shows the device's pose, from
// the frame's batch or from the render that skins first.
TEST_F(SkinnedMeshTest, HostVerticesOfAnUndrawnFrameDoNotOverwriteTheDevicesPose)
{
    CountingComputeShader shader;
    s_ComputeShader = &shader;
    SetBuiltinComputeShaderLoader([](const char*) -> BuiltinComputeShader* { return s_ComputeShader; });
    const GraphicsCaps savedCaps = GetGraphicsCaps();
    GetGraphicsCaps().computeSkinningFlags = 32;
    // The device may skin either in the frame's batch or inside the fill of the node. The old host
    // vertices must not win in either order.
    const struct
    {
        const char* name;
        bool inTheBatch;
    } cases[] = { { "the frame's batch", true }, { "the render after becoming visible", false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesh& mesh = NewMesh(8, 3, 1, false);
        SkinnedMeshRenderer& renderer = NewRig(&mesh, 3);
        // An active blend shape keeps the renderer on the processor path. Taking the weight back
        // to zero later moves it to the device.
        renderer.SetBlendShapeWeight(0, 50.0f);
        ASSERT_FALSE(ShouldSkinOnGPU(renderer));
        SkinnedMeshRenderer* one[1] = { &renderer };
        SkinRenderers(one, 1);
        // Leaves finished host vertices that no draw has uploaded yet, which is the leftover state
        // the test is about.
        renderer.CompleteSkinning();
        ASSERT_FALSE(renderer.GetCPUSkinnedVertices().empty());

        renderer.SetBlendShapeWeight(0, 0.0f);
        ASSERT_TRUE(ShouldSkinOnGPU(renderer));
        const int dispatchesBefore = shader.dispatches;
        if (c.inTheBatch)
            SkinRenderers(one, 1);
        else
            renderer.SetSkinOnNextRender(true);
        ScratchPagePool pool("nodes", MemLabelId::TempAlloc);
        ScratchPageBuffer pages;
        pages.Initialize(pool);
        RenderNodeRequest request;
        request.pageBuffer = &pages;
        RenderNode node;
        ASSERT_EQ(renderer.FillRenderNode(&node, request), 0);
        // Exactly one more dispatch in both cases. The fill must not skin again after the batch,
        // and must skin by itself when there was none.
        EXPECT_EQ(shader.dispatches, dispatchesBefore + 1);
        GfxBuffer* vertices = renderer.GetSkinnedVertexBuffer();
        ASSERT_NE(vertices, nullptr);
        EXPECT_EQ(shader.output, vertices->GetBufferID());
        const auto* data = static_cast<const MeshRenderNodeData*>(node.rendererData);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->combinedStreams.vertexBuffers[0], vertices);
        // The recording device keeps what is uploaded to a buffer, so empty contents mean that no
        // host data was sent to it.
        EXPECT_TRUE(m_Device.Find(vertices)->contents.empty()) << "the processor's old vertices were uploaded over the device's";
        node.drawCallbacks[2](node, nullptr);
        ReleaseRenderNodeReferences(node);
        pool.Reset();
        Remove(renderer);
    }
    GetGraphicsCaps() = savedCaps;
    SetBuiltinComputeShaderLoader(nullptr);
}

TEST_F(SkinnedMeshTest, AFrameOfSkinnedRenderersPosesAndBlendsEveryOne)
{
    // Each renderer's task runs on a worker behind the renderer's fence.
    if (!IsJobSystemCreated())
        JobSystem::CreateJobQueue("Job", "Worker", 4, true);
    const int kRenderers = 100;
    Mesh& mesh = NewMesh(16, 4, 2, true, 0.0f);
    std::vector<SkinnedMeshRenderer*> renderers;
    for (int i = 0; i < kRenderers; ++i)
    {
        SkinnedMeshRenderer& renderer = NewRig(&mesh, 4);
        // Bone 1 is raised by a different amount in each rig, so results mixed up between
        // renderers would be noticed.
        Bone(renderer, 1).SetLocalPosition(Vector3f(1, float(i), 0));
        renderer.SetBlendShapeWeight(1, 50.0f);
        renderers.push_back(&renderer);
    }
    SkinRenderers(renderers.data(), renderers.size());
    // The fences are counted before any is completed: a non-empty one shows that a task was
    // scheduled and not run on the spot.
    int scheduled = 0;
    for (SkinnedMeshRenderer* renderer : renderers)
        scheduled += renderer->GetSkinFence().IsEmpty() ? 0 : 1;
    EXPECT_EQ(scheduled, kRenderers);
    for (int i = 0; i < kRenderers; ++i)
    {
        SkinnedMeshRenderer& renderer = *renderers[i];
        // The task may still be writing on a worker, so the output is read only after waiting for
        // it.
        renderer.CompleteSkinning();
        const float* out = reinterpret_cast<const float*>(renderer.GetCPUSkinnedVertices().data());
        ASSERT_NE(out, nullptr);
        // Vertex 1 sits on bone 1 at (0, 1, 0); shape 1 at half weight lifts it by 1 in z.
        EXPECT_NEAR(out[10 * 1 + 1], 1.0f + float(i), 1e-4f) << i;
        // Shape 1 lifts by 2 at full weight, so half of it gives 1. With 10 floats per vertex, the
        // index is that of vertex 1's z.
        EXPECT_NEAR(out[10 * 1 + 2], 1.0f, 1e-4f) << i;
        Remove(renderer);
    }
}

// The frame's skinning step clamps weights beyond a shape's full weight, or
// below zero, only where the player settings ask for the legacy clamp.
TEST_F(SkinnedMeshTest, TheFramesSkinningClampsBlendShapeWeightsOnlyWhenThePlayerSettingsAsk)
{
    Mesh& mesh = NewMesh(4, 2, 1, true, 0.0f);
    SkinnedMeshRenderer& renderer = NewRig(&mesh, 2);
    // The frame's step takes only renderers that are visible or update offscreen, so this one is
    // marked visible.
    GetSkinnedMeshRendererManager()->SetVisible(renderer, true);
    Object* saved = ManagerContextTryGet(ManagerContext::kPlayerSettings);
    // Lives on the stack, so the context must be given back its old settings before the test ends.
    PlayerSettings settings(MemLabelId::Default);
    enum Settings { kNone, kUnclamped, kClamped };
    const struct
    {
        // Three states: no settings object at all, one without the clamp and one with it. Without
        // settings the weights stay unclamped, so 150 lifts by 1.5 and -50 lowers by 0.5.
        Settings settings;
        float weight, lift;
    } cases[] = { { kNone, 150.0f, 1.5f },     { kNone, -50.0f, -0.5f },     { kUnclamped, 150.0f, 1.5f }, { kUnclamped, -50.0f, -0.5f },
                  { kUnclamped, 50.0f, 0.5f }, { kClamped, 150.0f, 1.0f },   { kClamped, -50.0f, 0.0f },   { kClamped, 50.0f, 0.5f } };
    for (const auto& c : cases)
    {
        settings.legacyClampBlendShapeWeights = c.settings == kClamped;
        SetManagerInContext(ManagerContext::kPlayerSettings, c.settings == kNone ? nullptr : &settings);
        renderer.SetBlendShapeWeight(0, c.weight);
        // The clamp is chosen in the whole frame's step, so this is called and not the skinning of
        // a single renderer.
        UpdateAllSkinnedMeshes();
        renderer.CompleteSkinning();
        const float* out = reinterpret_cast<const float*>(renderer.GetCPUSkinnedVertices().data());
        ASSERT_NE(out, nullptr) << c.settings << " " << c.weight;
        EXPECT_NEAR(out[10 * 1 + 2], c.lift, 1e-4f) << c.settings << " " << c.weight;
    }
    SetManagerInContext(ManagerContext::kPlayerSettings, saved);
    Remove(renderer);
}

// A render that must skin first and cannot draws nothing, rather than vertices
// of whatever pose the buffer last held.
TEST_F(SkinnedMeshTest, ARenderTimeSkinThatFailsGivesNoNode)
{
    Mesh& mesh = NewMesh(6, 3, 0);
    SkinnedMeshRenderer& renderer = NewRig(&mesh, 3);
    // The pool is used up on purpose. A fill that gets no page still returns 0, so the -1 expected
    // later can come only from the skinning.
    ScratchPagePool pool("exhausted", MemLabelId::TempAlloc, ScratchPagePool::Exhaustion::kReturnNull);
    for (uint32_t i = 0; i < ScratchPagePool::kMaxPages; ++i)
        ASSERT_NE(pool.AcquirePage(64), nullptr);
    ScratchPageBuffer pages;
    pages.Initialize(pool);
    RenderNodeRequest request;
    request.pageBuffer = &pages;
    RenderNode node;
    EXPECT_EQ(renderer.FillRenderNode(&node, request), 0) << "the first render skins";
    ReleaseRenderNodeReferences(node);
    // The buffer of the first, good pose now exists. Drawing it again after the failure is exactly
    // what has to be avoided.
    EXPECT_NE(renderer.GetSkinnedVertexBuffer(), nullptr);

    // Two bind poses for weights that reach bone 2: the pose cannot be skinned any more.
    const Matrix4x4f two[2] = { Translation(0, 0, 0), Translation(-1, 0, 0) };
    mesh.SetBindposes(two, 2);
    const struct
    {
        const char* name;
        // A pointer to the setter lets the loop switch each trigger on before the fill and off
        // after it, so the second case is not helped by the first.
        void (SkinnedMeshRenderer::*trigger)(bool);
    } cases[] = { { "skin on the next render", &SkinnedMeshRenderer::SetSkinOnNextRender },
                  { "skin at every render", &SkinnedMeshRenderer::SetForceMatrixRecalculationPerRender } };
    for (const auto& c : cases)
    {
        LogCapture log;
        (renderer.*c.trigger)(true);
        const int32_t index = renderer.FillRenderNode(&node, request);
        // The mesh still has vertices and a buffer, yet there is no node: an old pose is worse
        // than none.
        EXPECT_EQ(index, -1) << c.name;
        if (index >= 0)
            ReleaseRenderNodeReferences(node);
        EXPECT_TRUE(log.Contains("Bone weights do not match bones.")) << c.name;
        (renderer.*c.trigger)(false);
    }
    pool.Reset();
    Remove(renderer);
}

// A mesh with neither bones nor blend shapes gives up its vertices when a
// script uploads it as no longer readable: there is nothing left to skin, so
// every way in refuses it instead of deforming the freed vertices.
TEST_F(SkinnedMeshTest, AMeshWhoseUploadFreedItsVerticesIsNotSkinnedAndNotDrawn)
{
    Mesh& kept = NewMesh(4, 0, 0);
    Mesh& freed = NewMesh(4, 0, 0);
    freed.UploadMeshData(true);
    ASSERT_EQ(freed.GetVertexData().GetDataPtr(), nullptr);
    // The count stays at 4 although the data are gone, so the count alone can't tell whether there
    // is something to skin.
    ASSERT_EQ(freed.GetVertexCount(), 4u);

    // The same mesh with its vertices still held is skinned.
    SkinnedMeshRenderer& holding = NewRig(&kept, 0);
    // The control: a like mesh that kept its vertices is accepted, so the refusals below come from
    // the upload and not from the lack of bones.
    SkinMeshTask* task = PrepareSkin(holding, true);
    EXPECT_NE(task, nullptr);
    // The preparation hands its task to the caller, who never ran it and has to release it.
    SkinMeshTask::Release(task);

    ScratchPagePool pool("freed", MemLabelId::TempAlloc);
    ScratchPageBuffer pages;
    pages.Initialize(pool);
    RenderNodeRequest request;
    request.pageBuffer = &pages;
    const struct
    {
        const char* name;
        // Each entry returns whether its way in did any skinning, so one expectation serves all
        // four.
        bool (*skin)(SkinnedMeshRenderer&, const RenderNodeRequest&);
    } cases[] = {
        { "prepared", [](SkinnedMeshRenderer& r, const RenderNodeRequest&) {
             // The result is released in any case, so a task wrongly made is not leaked by the
             // test.
             SkinMeshTask* refused = PrepareSkin(r, true);
             SkinMeshTask::Release(refused);
             return refused != nullptr;
         } },
        { "the frame's batch", [](SkinnedMeshRenderer& r, const RenderNodeRequest&) {
             SkinnedMeshRenderer* one[1] = { &r };
             SkinRenderers(one, 1);
             return !r.GetSkinFence().IsEmpty();
         } },
        { "at render time", [](SkinnedMeshRenderer& r, const RenderNodeRequest&) { return SkinImmediate(r); } },
        { "rendered", [](SkinnedMeshRenderer& r, const RenderNodeRequest& req) {
             RenderNode node;
             const int32_t index = r.FillRenderNode(&node, req);
             if (index >= 0)
                 ReleaseRenderNodeReferences(node);
             return index >= 0;
         } },
    };
    for (const auto& c : cases)
    {
        // A new rig for every way in, so no buffer or fence from the case before can affect the
        // outcome.
        SkinnedMeshRenderer& renderer = NewRig(&freed, 0);
        EXPECT_FALSE(c.skin(renderer, request)) << c.name;
        renderer.CompleteSkinning();
        EXPECT_TRUE(renderer.GetCPUSkinnedVertices().empty()) << c.name;
        // No buffer may exist either, as its contents would never have been written.
        EXPECT_EQ(renderer.GetSkinnedVertexBuffer(), nullptr) << c.name;
        Remove(renderer);
    }
    pool.Reset();
    Remove(holding);
}

TEST_F(SkinnedMeshTest, AFillThatGetsNoPageLeavesTheNodeWithoutDataForItsWriterToDrop)
{
    Mesh& mesh = NewMesh(4, 2, 0);
    SkinnedMeshRenderer& renderer = NewRig(&mesh, 2);
    ScratchPagePool pool("exhausted", MemLabelId::TempAlloc, ScratchPagePool::Exhaustion::kReturnNull);
    // Takes every page the pool can give, and the pool is set to return null from then on instead
    // of growing.
    for (uint32_t i = 0; i < ScratchPagePool::kMaxPages; ++i)
        ASSERT_NE(pool.AcquirePage(64), nullptr);
    ScratchPageBuffer pages;
    LogCapture log;
    pages.Initialize(pool);
    const uint32_t refused = pages.refusedPages;
    RenderNode node;
    RenderNodeRequest request;
    request.pageBuffer = &pages;
    // The fill still reports success, because the skinning worked. The missing page shows in the
    // null data and in the refusal count.
    ASSERT_EQ(renderer.FillRenderNode(&node, request), 0);
    EXPECT_GT(pages.refusedPages, refused);
    EXPECT_EQ(node.rendererData, nullptr);
    // One is the mesh's own hold. A further one would leak, since a node without data gives its
    // writer nothing to release it from.
    EXPECT_EQ(mesh.GetGpuMeshData().GetReferenceCount(), 1) << "nothing the writer would have to release";
    ReleaseRenderNodeReferences(node);
    pool.Reset();
    Remove(renderer);
}
// A cull fills the node long before its draw, and scripts run in between: a
// renderer destroyed, or one whose buffers are made anew, must not free the
// vertices the node still draws from; the node's release lets them go.
TEST_F(SkinnedMeshTest, ANodeKeepsItsSkinnedVerticesUntilItIsReleased)
{
    const struct
    {
        const char* name;
        // Two ways for the renderer to lose its buffer between the cull and the draw: it dies, or
        // its wake-up makes the buffers anew.
        void (*letGo)(SkinnedMeshRenderer&);
    } cases[] = {
        { "the renderer destroyed", [](SkinnedMeshRenderer& r) { DestroyObjectWithChecks(&r, 0); } },
        { "the renderer awakened again", [](SkinnedMeshRenderer& r) { r.AwakeFromLoad(0); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesh& mesh = NewMesh(4, 2, 0);
        SkinnedMeshRenderer& renderer = NewRig(&mesh, 2);
        ScratchPagePool pool("held", MemLabelId::TempAlloc);
        ScratchPageBuffer pages;
        pages.Initialize(pool);
        RenderNodeRequest request;
        request.pageBuffer = &pages;
        RenderNode node;
        ASSERT_EQ(renderer.FillRenderNode(&node, request), 0);
        const auto* data = static_cast<const MeshRenderNodeData*>(node.rendererData);
        ASSERT_NE(data, nullptr);
        // Kept as a bare pointer and used below only as a key for the recording device, which
        // still knows a buffer after its release.
        GfxBuffer* vertices = data->combinedStreams.vertexBuffers[0];
        ASSERT_EQ(vertices, renderer.GetSkinnedVertexBuffer());
        // The fixture's rigs are in the manager without being in a scene.
        Remove(renderer);
        c.letGo(renderer);
        // The renderer's hold has ended by now, so the node's own is what keeps the buffer.
        EXPECT_FALSE(m_Device.Find(vertices)->released) << "while the node draws from them";
        node.drawCallbacks[2](node, nullptr);
        ReleaseRenderNodeReferences(node);
        // Released exactly when the node lets go, so the extra hold does not turn into a leak.
        EXPECT_TRUE(m_Device.Find(vertices)->released) << "once the node is released";
        pool.Reset();
    }
}

// The last hold on a released renderer's vertices may go on a job thread, as
// a draw job ending after its frame drops the snapshot of the cull there: the
// device and its buffer ids belong to the device's own thread, which then
// releases the buffer.
TEST_F(SkinnedMeshTest, ANodeReleasedOnAnotherThreadLeavesTheVerticesToTheDevicesThread)
{
    // The collection below works through the buffer manager. One is created if the process has
    // none, and only that one is destroyed at the end.
    const bool ownManager = GetRenderBufferManager() == nullptr;
    if (ownManager)
        RenderBufferManager::Create();
    Mesh& mesh = NewMesh(4, 2, 0);
    SkinnedMeshRenderer& renderer = NewRig(&mesh, 2);
    ScratchPagePool pool("held", MemLabelId::TempAlloc);
    ScratchPageBuffer pages;
    pages.Initialize(pool);
    RenderNodeRequest request;
    request.pageBuffer = &pages;
    RenderNode node;
    ASSERT_EQ(renderer.FillRenderNode(&node, request), 0);
    GfxBuffer* vertices = renderer.GetSkinnedVertexBuffer();
    ASSERT_NE(vertices, nullptr);
    Remove(renderer);
    // Leaves the node as the last holder, so the release on the other thread is the one that ends
    // the buffer's life.
    DestroyObjectWithChecks(&renderer, 0);

    // Joined at once, so the two threads never overlap. What matters is only which thread performs
    // the release.
    std::thread([&node] {
        node.drawCallbacks[2](node, nullptr);
        ReleaseRenderNodeReferences(node);
    }).join();
    EXPECT_FALSE(m_Device.Find(vertices)->released) << "released off the device's thread";
    // Called on the thread that owns the device, where the buffer handed over by the other thread
    // can really be released.
    RenderBufferManager::CollectUnused(0);
    EXPECT_TRUE(m_Device.Find(vertices)->released) << "once the device's thread collects";
    pool.Reset();
    if (ownManager)
        RenderBufferManager::Destroy();
}
} // namespace

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/shaders/Material.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "rendering/renderers/Renderer.h"
#include "rendering/renderers/mesh/MeshFilter.h"
#include "rendering/renderers/mesh/MeshRenderer.h"
#include "startup/BuiltinPrimitives.h"
#include "scripting/runtime/InternalCallRegistration.h"
#include "core/scripting/ScriptingTypes.h"
#include "sdk/runtime/InternalCalls.h"

// Stand-ins for the physics classes, under the names the primitives look for.
// A collider traces its creation steps with the mesh its MeshFilter holds at
// that moment.
namespace primitivetest
{
    class Collider : public Zeroza::Component
    {
        VISTREL_CLASS(Collider, Zeroza::Component)
    public:
        explicit Collider(MemLabelId label) : Zeroza::Component(label) {}
        void Reset() override { Trace("reset"); }
        void ResetAfterCreate() override { Trace("resetAfterCreate"); }
        void AwakeFromLoad(int32_t mode) override { Trace("awake " + std::to_string(mode)); }
        std::vector<std::string> steps;

    private:
        void Trace(const std::string& step)
        {
            const GameObject* gameObject = GetGameObjectPtr();
            // Without a MeshFilter the step records -1, which stays distinct from 0, a filter
            // whose mesh is empty. A step thus reads like "reset mesh 1008" or "reset mesh -1".
            const MeshFilter* filter = gameObject != nullptr ? gameObject->QueryComponent<MeshFilter>() : nullptr;
            steps.push_back(step + " mesh " + std::to_string(filter != nullptr ? filter->GetSharedMeshID() : -1));
        }
    };

    class SphereCollider : public Collider
    {
        VISTREL_CLASS(SphereCollider, Collider)
    public:
        explicit SphereCollider(MemLabelId label) : Collider(label) {}
    };

    class CapsuleCollider : public Collider
    {
        VISTREL_CLASS(CapsuleCollider, Collider)
    public:
        explicit CapsuleCollider(MemLabelId label) : Collider(label) {}
        // Starts at a value other than the 2.0 expected of capsules and cylinders, so a test can
        // tell whether the height step ran.
        float height = 1.0f;
    };

    class BoxCollider : public Collider
    {
        VISTREL_CLASS(BoxCollider, Collider)
    public:
        explicit BoxCollider(MemLabelId label) : Collider(label) {}
    };

    class MeshCollider : public Collider
    {
        VISTREL_CLASS(MeshCollider, Collider)
    public:
        explicit MeshCollider(MemLabelId label) : Collider(label) {}
    };

    // The abstract base has a type of its own, so QueryComponent<Collider>() finds whichever
    // concrete collider a primitive received.
    VISTREL_IMPLEMENT_CLASS(Collider, 900801, { .isAbstract = true });
    VISTREL_IMPLEMENT_CLASS(SphereCollider, 900802, {});
    VISTREL_IMPLEMENT_CLASS(CapsuleCollider, 900803, {});
    VISTREL_IMPLEMENT_CLASS(BoxCollider, 900804, {});
    VISTREL_IMPLEMENT_CLASS(MeshCollider, 900805, {});
}

namespace
{
    using namespace primitivetest;

    constexpr int32_t kDefaultMaterial = 4242;

    // Built-in meshes get ids from their names; "Missing.fbx" plays an absent one.
    std::vector<std::string> s_MeshRequests;

    int32_t FindMesh(const char* name)
    {
        s_MeshRequests.push_back(name);
        // The id is 1000 plus the length of the name: "Cube.fbx" gives 1008 and "New-Sphere.fbx"
        // gives 1014. Names of equal length share an id, as "Cube.fbx" and "Quad.fbx" do, so tests
        // compare the recorded names as well.
        return 1000 + static_cast<int32_t>(std::string(name).size());
    }

    // Starts from the current table and replaces three slots; the linked steps that set the shared
    // mesh and the material stay in use and are exercised for real.
    PrimitiveServiceHooks TestHooks()
    {
        // The engine's mesh and renderer steps, with made-up built-in meshes and material.
        PrimitiveServiceHooks hooks = GetPrimitiveServiceHooks();
        hooks.findBuiltinMesh = &FindMesh;
        hooks.setCapsuleHeight = [](Zeroza::Component& capsule, float height) { static_cast<CapsuleCollider&>(capsule).height = height; };
        hooks.defaultMaterial = [] { return kDefaultMaterial; };
        return hooks;
    }

    // Expects an object that has a Renderer. Asking for the base class finds the MeshRenderer too.
    std::vector<int32_t> MaterialsOf(const GameObject& gameObject)
    {
        const dynamic_array<int32_t>& materials = gameObject.QueryComponent<Renderer>()->GetMaterialArray();
        return std::vector<int32_t>(materials.begin(), materials.end());
    }

    // Other GameObjects may be alive during a test, so callers compare counts taken before and
    // after rather than expect a fixed number.
    size_t GameObjectCount()
    {
        dynamic_array<Object*> objects(MemLabelId::TempAlloc);
        Object::FindObjectsOfType(GameObject::GetTypeInfo(), objects, false);
        return objects.size();
    }

    // Keeps the order in which the components sit on the object, so a comparison also catches a
    // component added at the wrong point.
    std::vector<std::string> ComponentClasses(const GameObject& gameObject)
    {
        std::vector<std::string> names;
        for (int32_t i = 0; i < gameObject.GetComponentCount(); ++i)
            names.push_back(gameObject.ComponentAt(i)->GetRuntimeType().className);
        return names;
    }

    class BuiltinPrimitivesTest : public ::testing::Test
    {
    protected:
        // The table is copied in the initializer list, before the body overwrites it; the other
        // way round the test hooks would be saved and would leak into later tests.
        BuiltinPrimitivesTest() : m_SavedHooks(GetPrimitiveServiceHooks())
        {
            GetPrimitiveServiceHooks() = TestHooks();
            s_MeshRequests.clear();
        }
        ~BuiltinPrimitivesTest() override
        {
            for (GameObject* made : m_Made)
                DestroyObjectWithChecks(made, 0);
            GetPrimitiveServiceHooks() = m_SavedHooks;
        }
        // The slots as start-up links them.
        const PrimitiveServiceHooks& LinkedHooks() const { return m_SavedHooks; }
        // Hands the object to the fixture, which destroys it at the end, so a test must not
        // destroy it itself. Null is passed through unrecorded, which lets a caller wrap the
        // creation first and assert on the result afterwards.
        GameObject* Keep(GameObject* made)
        {
            if (made != nullptr)
                m_Made.push_back(made);
            return made;
        }

    private:
        PrimitiveServiceHooks m_SavedHooks;
        std::vector<GameObject*> m_Made;
    };
}

TEST_F(BuiltinPrimitivesTest, EachKindHasItsNameComponentsMeshColliderAndMaterial)
{
    struct Case
    {
        PrimitiveType type;
        const char* name;
        const char* collider;
        const char* mesh;
        float capsuleHeight; // 0: not a capsule
        // True where the collider's last steps are a full reset and awake with the mesh already
        // assigned.
        bool colliderRecreated;
    };
    const Case cases[] = {
        { kPrimitiveSphere, "Sphere", "SphereCollider", "New-Sphere.fbx", 0, false },
        { kPrimitiveCapsule, "Capsule", "CapsuleCollider", "New-Capsule.fbx", 2.0f, false },
        { kPrimitiveCylinder, "Cylinder", "CapsuleCollider", "New-Cylinder.fbx", 2.0f, false },
        { kPrimitiveCube, "Cube", "BoxCollider", "Cube.fbx", 0, true },
        { kPrimitivePlane, "Plane", "MeshCollider", "New-Plane.fbx", 0, true },
        { kPrimitiveQuad, "Quad", "MeshCollider", "Quad.fbx", 0, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The previous round's own FindMesh call below left an entry in the list, which would
        // spoil this round's comparison.
        s_MeshRequests.clear();
        GameObject* made = Keep(CreatePrimitive(c.type));
        ASSERT_NE(made, nullptr);
        EXPECT_STREQ(made->GetName(), c.name);
        EXPECT_TRUE(made->IsActive());
        EXPECT_EQ(ComponentClasses(*made), (std::vector<std::string>{ "Transform", "MeshFilter", c.collider, "MeshRenderer" }));
        EXPECT_EQ(s_MeshRequests, std::vector<std::string>{ c.mesh });
        // This call records a request too, so it has to come after the check that creation asked
        // for exactly one mesh.
        const int32_t mesh = FindMesh(c.mesh);
        EXPECT_EQ(made->QueryComponent<MeshFilter>()->GetSharedMeshID(), mesh);
        EXPECT_EQ(made->QueryComponent<MeshRenderer>()->GetMeshInstanceID(), mesh);
        EXPECT_EQ(MaterialsOf(*made), std::vector<int32_t>{ kDefaultMaterial });

        const std::vector<std::string>& steps = made->QueryComponent<Collider>()->steps;
        // For the cube these are "reset mesh 1008", "resetAfterCreate mesh 1008" and "awake 0 mesh
        // 1008". A collider that went through these steps only before the mesh was set would show
        // another mesh value.
        const std::vector<std::string> recreated{ "reset mesh " + std::to_string(mesh), "resetAfterCreate mesh " + std::to_string(mesh),
                                                  "awake 0 mesh " + std::to_string(mesh) };
        // Only the last three steps count, as steps from the first creation may precede them. The
        // size test comes first because end() - 3 is not valid on a shorter list.
        const bool endsRecreated = steps.size() >= 3 && std::equal(recreated.begin(), recreated.end(), steps.end() - 3);
        EXPECT_EQ(endsRecreated, c.colliderRecreated) << testing::PrintToString(steps);
        if (c.capsuleHeight != 0)
        {
            EXPECT_EQ(made->QueryComponent<CapsuleCollider>()->height, c.capsuleHeight);
        }
    }
}

TEST_F(BuiltinPrimitivesTest, ValuesOutsideTheKindsCreateNothing)
{
    const size_t before = GameObjectCount();
    // The two extremes join the near misses so that a range check covering only one end, or one
    // that overflows, is noticed.
    for (int32_t value : { -1, 6, INT_MIN, INT_MAX })
        EXPECT_EQ(CreatePrimitive(value), nullptr) << value;
    EXPECT_EQ(GameObjectCount(), before);
    // An unknown kind is turned away before any mesh is looked up.
    EXPECT_TRUE(s_MeshRequests.empty());
}

TEST_F(BuiltinPrimitivesTest, TheRendererGetsTheEnginesBuiltinDefaultMaterial)
{
    ASSERT_NE(LinkedHooks().defaultMaterial, nullptr);
    // Only this slot goes back to the linked one; the meshes remain made up.
    GetPrimitiveServiceHooks().defaultMaterial = LinkedHooks().defaultMaterial;
    GameObject* made = Keep(CreatePrimitive(kPrimitiveCube));
    ASSERT_NE(made, nullptr);
    Material* builtin = Material::GetBuiltinDefaultMaterial();
    ASSERT_NE(builtin, nullptr);
    const Renderer* renderer = made->QueryComponent<Renderer>();
    ASSERT_EQ(renderer->GetMaterialCount(), 1);
    EXPECT_EQ(renderer->GetMaterial(0), builtin->GetInstanceID());
    EXPECT_EQ(builtin->GetHideFlags(), Material::kBuiltinHideFlags);
    // The renderer refers to its material by id, so the material can go here while the primitive
    // lives on until the fixture ends.
    Object::DestroyAndUnregister(builtin);
    Material::CleanupClass();
}

TEST_F(BuiltinPrimitivesTest, AbsentMeshAndMaterialLeaveEmptyIds)
{
    GetPrimitiveServiceHooks().findBuiltinMesh = [](const char*) { return 0; };
    // The step that sets the material is still linked; with no source for a default it stores id
    // 0.
    GetPrimitiveServiceHooks().defaultMaterial = nullptr;
    GameObject* made = Keep(CreatePrimitive(kPrimitiveQuad));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->QueryComponent<MeshFilter>()->GetSharedMeshID(), 0);
    EXPECT_EQ(MaterialsOf(*made), std::vector<int32_t>{ 0 });
}

TEST_F(BuiltinPrimitivesTest, WithoutTheSubsystemsThePrimitiveIsStillMade)
{
    GetPrimitiveServiceHooks() = PrimitiveServiceHooks{};
    GameObject* made = Keep(CreatePrimitive(kPrimitiveCylinder));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->QueryComponent<MeshFilter>()->GetSharedMeshID(), 0);
    EXPECT_EQ(made->QueryComponent<CapsuleCollider>()->height, 1.0f);
    // A new renderer has one empty material slot.
    EXPECT_EQ(MaterialsOf(*made), std::vector<int32_t>{ 0 });
}

TEST_F(BuiltinPrimitivesTest, ManagedEntryIsRegisteredByName)
{
    RegisterAllInternalCalls();
    using CreatePrimitiveCall = ScriptingObjectPtr (*)(int32_t);
    // The lookup yields a const void pointer, and reinterpret_cast may not drop const, hence the
    // inner cast. The call type must match the registered function, because nothing checks the
    // signature.
    auto call = reinterpret_cast<CreatePrimitiveCall>(const_cast<void*>(rt::FindInternalCall("ZerozaEngine.GameObject::CreatePrimitive")));
    ASSERT_NE(call, nullptr);
    const size_t before = GameObjectCount();
    // The managed entry answers null for an unknown kind, as the native function does.
    EXPECT_EQ(call(6), nullptr);
    EXPECT_EQ(GameObjectCount(), before);

    // The returned scripting object is not used. The native object is found by listing the
    // GameObjects instead, so that the fixture can destroy it.
    call(kPrimitiveCube);
    dynamic_array<Object*> objects(MemLabelId::TempAlloc);
    Object::FindObjectsOfType(GameObject::GetTypeInfo(), objects, false);
    ASSERT_EQ(objects.size(), before + 1);
    for (Object* object : objects)
    {
        if (std::string(object->GetName()) == "Cube")
            Keep(static_cast<GameObject*>(object));
    }
}

// A primitive made past an empty step slot lacks what that step gives it (a
// capsule of the wrong height, no mesh, no material): the log says which, once.
TEST_F(BuiltinPrimitivesTest, AnEmptyStepSlotIsSaidOnce)
{
    const struct
    {
        void (*empty)();
        PrimitiveType type;
        const char* message;
    } cases[] = {
        { [] { GetPrimitiveServiceHooks().setCapsuleHeight = nullptr; }, kPrimitiveCapsule,
          "Primitive creation: the capsule collider's height is not available yet; the step is skipped." },
        { [] { GetPrimitiveServiceHooks().setSharedMesh = nullptr; }, kPrimitiveCube,
          "Primitive creation: the mesh filter's shared mesh is not available yet; the step is skipped." },
        { [] { GetPrimitiveServiceHooks().setMaterial = nullptr; }, kPrimitiveSphere,
          "Primitive creation: the renderer's material is not available yet; the step is skipped." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        // Refills the slots, so that the one emptied next is the only one missing and no earlier
        // case carries over.
        GetPrimitiveServiceHooks() = TestHooks();
        c.empty();
        // Forgets which messages were already said; an earlier test that ran with empty slots may
        // have used up the single print expected here.
        ClearLogMessageOnce();
        LogCapture log;
        ASSERT_NE(Keep(CreatePrimitive(c.type)), nullptr);
        // The second primitive meets the same empty slot and is still made, but must not add a
        // second message.
        ASSERT_NE(Keep(CreatePrimitive(c.type)), nullptr);
        EXPECT_EQ(log.Count(c.message), 1);
    }
}

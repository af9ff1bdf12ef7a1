// The bridge to the managed pipeline manager and the texts the context logs
// only once per text.

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include "core/utilities/LogMessageOnce.h"
#include "rendering/camera/tests/CameraTestScene.h"
#include "rendering/context/RenderPipelineBridge.h"
#include "rendering/context/ScriptableRenderContext.h"
#include "rendering/context/tests/ActivePipelineScope.h"
#include "rendering/context/tests/RenderContextTestFixture.h"
#include "graphics/shaders/Material.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/managers/ManagerContext.h"
#include "scripting/calls/MonoManager.h"
#include "scripting/scripts/ScriptObjectLifetime.h"
#include "sdk/runtime/Reflect.h"

namespace
{
    // What the velocity step saw of the loop, and a nested loop it may start.
    struct LoopProbe
    {
        // The test must set this before it starts a loop with cameras, because ProbeVelocity
        // dereferences it unchecked.
        ScriptableRenderContext* context = nullptr;
        ScriptableRenderContext* nestedContext = nullptr;
        // Gets one entry per camera step, in step with insideLoop, so the length also tells how
        // many steps ran.
        std::vector<size_t> camerasSeen;
        std::vector<bool> insideLoop;
        // Destroyed from inside the loop, as a pipeline script may ask.
        std::vector<int32_t> destroyRequests;
    };
    LoopProbe* s_Probe = nullptr;

    // Sits in the camera-velocity slot, which the loop calls for each of its cameras. That gives
    // the tests a point inside the loop from which to record its state, ask for objects to be
    // destroyed or start a second loop.
    void ProbeVelocity(Camera&)
    {
        LoopProbe& probe = *s_Probe;
        probe.insideLoop.push_back(IsInsideRenderPipelineLoop());
        dynamic_array<Object*> cameras;
        int32_t managedList = 0; // any non-null list
        GetCamerasForManagedList(*probe.context, reinterpret_cast<ScriptingObjectPtr>(&managedList), cameras);
        probe.camerasSeen.push_back(cameras.size());
        // The exchange empties the requests before the first one is handled, so the step of a
        // second camera doesn't ask again.
        for (const int32_t id : std::exchange(probe.destroyRequests, {}))
        {
            ScriptingExceptionPtr exception;
            // The exception is not looked at here; the tests judge the outcome by the log and by
            // whether the object still exists.
            ScriptingDestroyObjectImmediate(Object::IDToPointer(id), exception);
        }
        if (probe.nestedContext != nullptr)
        {
            ScriptableRenderContext* nested = probe.nestedContext;
            // Cleared before the call, so neither a step reached from the nested loop nor the next
            // camera's step starts another one. The nested loop gets an empty camera list and so
            // adds no entries to the probe.
            probe.nestedContext = nullptr;
            dynamic_array<Camera*> none;
            InvokeRenderPipelineDoRenderLoop(*nested, none, nullptr, nullptr, nullptr);
        }
    }

    class RenderPipelineBridgeTest : public RenderContextTest
    {
    protected:
        RenderPipelineBridgeTest()
        {
            s_Probe = &m_Probe;
            // The base constructor has already replaced the whole table, so this adds one slot to
            // the fakes. The base destructor puts back the saved table, and the slot goes with it.
            GetScriptableRenderContextHooks().updateCameraVelocity = &ProbeVelocity;
        }
        ~RenderPipelineBridgeTest() override { s_Probe = nullptr; }

        LoopProbe m_Probe;
        ScreenSizeScope m_Screen{ 64, 64 };
    };
}

TEST_F(RenderPipelineBridgeTest, ANestedRenderLoopIsReportedOnceAndStillRuns)
{
    // The loop needs a live scripting manager. Without one it returns before any camera step, as
    // WithoutTheManagedRuntimeNothingIsActiveAndNoLoopRuns shows.
    BareScriptingManager manager;
    Camera& camera = MakeSceneCamera();
    dynamic_array<Camera*> cameras;
    cameras.push_back(&camera);
    ScriptableRenderContext outer;
    ScriptableRenderContext inner;
    m_Probe.context = &outer;

    for (int32_t frame = 0; frame < 2; ++frame)
    {
        // Set again for each frame because the step clears it. Both frames therefore nest a loop,
        // yet the message is expected once.
        m_Probe.nestedContext = &inner;
        InvokeRenderPipelineDoRenderLoop(outer, cameras, nullptr, nullptr, nullptr);
        EXPECT_FALSE(IsInsideRenderPipelineLoop()) << "the guard is cleared when the loop returns";
        // The context holds the camera list only while the loop runs; a pointer kept longer would
        // outlive the caller's array.
        EXPECT_EQ(outer.GetCameraList(), nullptr);
    }
    // Two entries for two frames: one camera step per outer loop and none from the nested loops.
    EXPECT_EQ(m_Probe.insideLoop, (std::vector<bool>{ true, true }));
    EXPECT_EQ(m_Probe.camerasSeen, (std::vector<size_t>{ 1, 1 })) << "the managed list reads the loop's cameras";
    EXPECT_EQ(CountMessages("Recursive rendering is not supported in SRP (are you calling Camera.Render from within a render pipeline?)."), 1);
    DestroyCamera(camera);
}

// The first camera's step starts a nested loop; the second camera's step comes after it returned.
TEST_F(RenderPipelineBridgeTest, TheOuterLoopIsStillInsideAfterANestedLoopReturns)
{
    BareScriptingManager manager;
    Camera& first = MakeSceneCamera();
    Camera& second = MakeSceneCamera();
    dynamic_array<Camera*> cameras;
    cameras.push_back(&first);
    cameras.push_back(&second);
    ScriptableRenderContext outer;
    ScriptableRenderContext inner;
    m_Probe.context = &outer;
    m_Probe.nestedContext = &inner;
    InvokeRenderPipelineDoRenderLoop(outer, cameras, nullptr, nullptr, nullptr);
    // The second entry is the one that matters, as it is taken after the nested loop has returned.
    // If leaving the nested loop simply cleared a flag, the result would be { true, false }.
    EXPECT_EQ(m_Probe.insideLoop, (std::vector<bool>{ true, true }));
    EXPECT_FALSE(IsInsideRenderPipelineLoop());
    DestroyCamera(second);
    DestroyCamera(first);
}

TEST_F(RenderPipelineBridgeTest, CamerasOfTheLoopAreNotDestroyedFromInsideIt)
{
    BareScriptingManager manager;
    Camera& camera = MakeSceneCamera();
    // The ids are taken up front, so the check after the loop can look the camera up without
    // touching an object that might be gone.
    const int32_t cameraID = camera.GetInstanceID();
    const int32_t gameObjectID = camera.GetGameObjectPtr()->GetInstanceID();
    dynamic_array<Camera*> cameras;
    cameras.push_back(&camera);
    ScriptableRenderContext context;
    m_Probe.context = &context;
    // Both ways of losing the camera are tried: destroying the component itself, and destroying
    // the game object that owns it. Either would leave the loop with a dangling pointer.
    m_Probe.destroyRequests = { cameraID, gameObjectID };
    InvokeRenderPipelineDoRenderLoop(context, cameras, nullptr, nullptr, nullptr);
    EXPECT_EQ(Object::IDToPointer(cameraID), &camera);
    // Both refusals carry the same text, since the component is reported under the name of its
    // game object. The count of 2 shows that each request was refused and that this message is not
    // limited to once per text.
    EXPECT_EQ(CountMessages("Destroying object \"Camera\" is not allowed at this time."), 2);
    EXPECT_EQ(camera.GetHideFlags() & kHideFlagNotDestroyableNow, 0u) << "the mark goes with the loop";
    DestroyCamera(camera);
}

TEST_F(RenderPipelineBridgeTest, WithoutTheManagedRuntimeNothingIsActiveAndNoLoopRuns)
{
    Camera& camera = MakeSceneCamera();
    dynamic_array<Camera*> cameras;
    cameras.push_back(&camera);
    ScriptableRenderContext context;
    m_Probe.context = &context;
    InvokeRenderPipelineDoRenderLoop(context, cameras, nullptr, nullptr, nullptr);
    // An empty list means the camera step was never reached, although the loop was given a camera.
    EXPECT_TRUE(m_Probe.camerasSeen.empty());
    EXPECT_FALSE(HasActiveRenderPipeline());
    EXPECT_EQ(GetActiveRenderPipelineAsset(), nullptr);
    // There is no result to check; the call only has to return when there is no managed side to
    // notify.
    InvokeHandleRenderPipelineChange();
    DestroyCamera(camera);
}

TEST_F(RenderPipelineBridgeTest, DefaultMaterialKindsOutsideTheTableAskNothing)
{
    BareScriptingManager manager;
    // The kinds run from negative to far too large. Each must give null without being used as an
    // index beyond the table.
    for (int32_t kind : { -1, 0, 8, 9, 1000 })
    {
        SCOPED_TRACE(kind);
        EXPECT_EQ(GetManagedPipelineDefaultMaterial(kind), nullptr) << "no pipeline asset is active";
    }
}

namespace RenderPipelineBridgeTests
{
    // With constinit the image is initialised statically, so it is complete before any start-up
    // code that refers to it can run.
    constinit rt::Image gImage{ "RenderPipelineBridgeTests", "RenderPipelineBridgeTests.dll" };

    // A material's managed side: the wrapper layout's native pointer only.
    class MaterialWrapper final : public System::Object
    {
        RT_CLASS(MaterialWrapper, System::Object)

    public:
        void* m_CachedPtr;
    };

    // A user's pipeline asset whose default-material getters come with overloads
    // that take an index, registered ahead of the getters themselves.
    class OverloadedGettersAsset final : public System::Object
    {
        RT_CLASS(OverloadedGettersAsset, System::Object)

    public:
        void* m_CachedPtr;

        // A wrapper comes back for any index: index 0 holds s_Other, any other holds null. Neither
        // is s_Material, so a call to this overload by mistake can't produce the expected result.
        System::Object* MaterialAt(int32_t index) { return Wrap(index == 0 ? s_Other : nullptr); }
        System::Object* Material() { return Wrap(s_Material); }

        // Stores the address without owning the material. A null material still gives a wrapper
        // that is not null, with a null pointer inside.
        static System::Object* Wrap(::Material* material)
        {
            auto* wrapper = rt::New<MaterialWrapper>();
            wrapper->m_CachedPtr = material;
            return wrapper;
        }
        // Static, so a test can choose the materials without reaching into the managed instance.
        // They must be set before the getters run.
        static inline ::Material* s_Material = nullptr;
        static inline ::Material* s_Other = nullptr;
    };

    struct DefaultMaterialCase
    {
        int32_t kind;
        ::Material* expected;
    };

    // With `asset` the active pipeline, each kind's default material is the one expected.
    void ExpectDefaultMaterials(System::Object* asset, std::initializer_list<DefaultMaterialCase> cases)
    {
        // The asset is the active pipeline only for the length of this function, so the caller may
        // destroy the materials once it returns.
        ActivePipelineScope pipeline(reinterpret_cast<ScriptingObjectPtr>(asset));
        for (const DefaultMaterialCase& c : cases)
        {
            SCOPED_TRACE(c.kind);
            EXPECT_EQ(GetManagedPipelineDefaultMaterial(c.kind), c.expected);
        }
    }
}

RT_REFLECT(RenderPipelineBridgeTests::MaterialWrapper)
{
    b.Describe("RenderPipelineBridgeTests", "MaterialWrapper", RenderPipelineBridgeTests::gImage, rt::kTypePublic | rt::kTypeSealed);
    b.FieldOfType("m_CachedPtr", &RenderPipelineBridgeTests::MaterialWrapper::m_CachedPtr, rt::ClassOf<void*>(), rt::kFieldPublic);
}

RT_REFLECT(RenderPipelineBridgeTests::OverloadedGettersAsset)
{
    using Asset = RenderPipelineBridgeTests::OverloadedGettersAsset;
    b.Describe("RenderPipelineBridgeTests", "OverloadedGettersAsset", RenderPipelineBridgeTests::gImage, rt::kTypePublic | rt::kTypeSealed);
    b.FieldOfType("m_CachedPtr", &Asset::m_CachedPtr, rt::ClassOf<void*>(), rt::kFieldPublic);
    // Both entries have the same name and differ only in their parameters. A lookup that took the
    // first match by name would pick MaterialAt.
    b.Method("get_defaultMaterial", &Asset::MaterialAt);
    b.Method("get_defaultMaterial", &Asset::Material);
    // Only the indexed overload is registered under this name, so this kind has no getter that can
    // be called and must give null.
    b.Method("get_defaultLineMaterial", &Asset::MaterialAt);
}

// Only a getter without parameters is asked: an overload is never called without its argument.
TEST_F(RenderPipelineBridgeTest, DefaultMaterialsComeFromTheParameterlessGettersOnly)
{
    using Asset = RenderPipelineBridgeTests::OverloadedGettersAsset;
    // Two distinct materials tell a call to the wrong overload, which could return other, from a
    // getter that was not found, which gives null.
    Material* material = NewObject<Material>();
    Material* other = NewObject<Material>();
    Asset::s_Material = material;
    Asset::s_Other = other;
    RenderPipelineBridgeTests::ExpectDefaultMaterials(rt::New<Asset>(), {
        { kRenderPipelineDefaultMaterial, material },
        { kRenderPipelineDefaultLineMaterial, nullptr }, // an overload only
        { kRenderPipelineDefaultUIMaterial, nullptr },   // no getter at all
    });
    // The statics outlive the test, so they are cleared before the materials they point to are
    // destroyed.
    Asset::s_Material = nullptr;
    Asset::s_Other = nullptr;
    Object::DestroyAndUnregister(material);
    Object::DestroyAndUnregister(other);
}

namespace RenderPipelineBridgeTests
{
    // Not a wrapper: its first field is a count, not a native object's address.
    class CountHolder final : public System::Object
    {
        RT_CLASS(CountHolder, System::Object)

    public:
        // Takes the place that m_CachedPtr has in a wrapper, so code that skipped the type check
        // would read this number as an address.
        int64_t m_Count;
    };

    // A user's pipeline asset whose getters hide the material ones with other values.
    class OtherResultsAsset final : public System::Object
    {
        RT_CLASS(OtherResultsAsset, System::Object)

    public:
        void* m_CachedPtr;

        System::Object* Material() { return OverloadedGettersAsset::Wrap(s_Material); }
        System::Object* Count()
        {
            auto* holder = rt::New<CountHolder>();
            // The value is not zero on purpose: a null check alone would let it through, and
            // address 3 would then be dereferenced.
            holder->m_Count = 3;
            return holder;
        }
        System::Object* GameObjectWrapper()
        {
            // The managed class is the right one and the pointer is valid, but the native object
            // is a game object. Only a check of the native object's own type can turn it down.
            auto* wrapper = rt::New<MaterialWrapper>();
            wrapper->m_CachedPtr = s_GameObject;
            return wrapper;
        }
        static inline ::Material* s_Material = nullptr;
        static inline ::GameObject* s_GameObject = nullptr;
    };
}

RT_REFLECT(RenderPipelineBridgeTests::CountHolder)
{
    b.Describe("RenderPipelineBridgeTests", "CountHolder", RenderPipelineBridgeTests::gImage, rt::kTypePublic | rt::kTypeSealed);
    b.FieldOfType("m_Count", &RenderPipelineBridgeTests::CountHolder::m_Count, rt::ClassOf<int64_t>(), rt::kFieldPublic);
}

RT_REFLECT(RenderPipelineBridgeTests::OtherResultsAsset)
{
    using Asset = RenderPipelineBridgeTests::OtherResultsAsset;
    b.Describe("RenderPipelineBridgeTests", "OtherResultsAsset", RenderPipelineBridgeTests::gImage, rt::kTypePublic | rt::kTypeSealed);
    b.FieldOfType("m_CachedPtr", &Asset::m_CachedPtr, rt::ClassOf<void*>(), rt::kFieldPublic);
    // One getter for each outcome: a real material, an object that is not a wrapper, and a wrapper
    // around the wrong native type.
    b.Method("get_defaultMaterial", &Asset::Material);
    b.Method("get_defaultParticleMaterial", &Asset::Count);
    b.Method("get_defaultLineMaterial", &Asset::GameObjectWrapper);
}

// What a getter gives is only taken for a material when it is one: its address is not read before.
TEST_F(RenderPipelineBridgeTest, ADefaultMaterialGetterThatGivesNoMaterialGivesNone)
{
    using Asset = RenderPipelineBridgeTests::OtherResultsAsset;
    // The real material is the control case. Without it, a lookup that always failed would also
    // pass the two null expectations.
    Material* material = NewObject<Material>();
    GameObject* gameObject = NewObject<GameObject>();
    Asset::s_Material = material;
    Asset::s_GameObject = gameObject;
    RenderPipelineBridgeTests::ExpectDefaultMaterials(rt::New<Asset>(), {
        { kRenderPipelineDefaultMaterial, material },
        { kRenderPipelineDefaultParticleMaterial, nullptr }, // no wrapper at all
        { kRenderPipelineDefaultLineMaterial, nullptr },     // another engine object's wrapper
    });
    Asset::s_Material = nullptr;
    Asset::s_GameObject = nullptr;
    Object::DestroyAndUnregister(material);
    Object::DestroyAndUnregister(gameObject);
}

TEST_F(RenderPipelineBridgeTest, TextsThatAreLoggedOncePerText)
{
    ScriptableRenderContext context;
    dynamic_array<Object*> cameras;
    for (int32_t round = 0; round < 2; ++round)
    {
        // Command 15 is recorded four times over the two rounds and 99 twice, yet each is expected
        // in the log once. The number is part of the text, so one unknown command doesn't silence
        // the other.
        context.AddCommand(15, nullptr, -1);
        context.AddCommand(99, nullptr, -1);
        context.AddCommand(15, nullptr, -1);
        context.ExecuteCommands();
        EXPECT_FALSE(GetCamerasForManagedList(context, nullptr, cameras));
    }
    EXPECT_EQ(CountMessages("Unknown RenderLoop command: 15"), 1);
    EXPECT_EQ(CountMessages("Unknown RenderLoop command: 99"), 1);
    EXPECT_EQ(CountMessages("Can't get cameras with uninitialized list"), 1);

    int32_t managedList = 0;
    // Success and the number of cameras are separate answers: a list that is not null gives true
    // even when no loop supplies cameras. Only the null list above counts as a failure.
    EXPECT_TRUE(GetCamerasForManagedList(context, reinterpret_cast<ScriptingObjectPtr>(&managedList), cameras));
    EXPECT_TRUE(cameras.empty()) << "no render loop is running";
}

TEST_F(RenderPipelineBridgeTest, AStepWhoseSlotIsEmptySaysSoOnceAndIsSkipped)
{
    // Assigning a default table drops the fakes and the velocity probe together. The fixture's
    // destructor still restores the hooks it saved, so this doesn't leak into other tests.
    GetScriptableRenderContextHooks() = ScriptableRenderContextHooks{};
    ScriptableRenderContext context;
    Camera& camera = MakeSceneCamera();
    for (int32_t clears = 0; clears < 2; ++clears)
    {
        for (int32_t round = 0; round < 2; ++round)
        {
            DrawRenderersRecord record;
            context.DrawRenderers(record);
            context.DrawSkybox(&camera);
            context.ExecuteCommands();
        }
        // Two rounds add one message per clear, so the count is 1 on the first pass and 2 on the
        // second. Clearing forgets which texts were logged but leaves the captured log as it is.
        EXPECT_EQ(CountMessages("Render context: draw preparation is not available yet; the step is skipped."), clears + 1) << clears << " clears";
        EXPECT_EQ(CountMessages("the skybox draw is not available yet"), clears + 1) << clears << " clears";
        ClearLogMessageOnce();
    }
    // With the slots empty no fake can have run, so a line here would mean that a hook was called
    // after all.
    EXPECT_TRUE(TakeEvents().empty());
    DestroyCamera(camera);
}

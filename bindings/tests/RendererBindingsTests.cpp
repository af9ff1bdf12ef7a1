// The managed Renderer class against a mesh renderer on a game object: the
// receiver, lightmap types, flag fields, material slots and their arrays,
// property blocks and the reflection-probe list.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>

#include "bindings/tests/BindingTestSupport.h"
#include "bindings/tests/RenderingManagedTypes.h"
#include "core/math/ColorRGBA.h"
#include "core/math/Matrix4x4f.h"
#include "core/math/Vector3f.h"
#include "core/scripting/ScriptingWrapperLayout.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/managers/ManagerContext.h"
#include "objects/managers/TagManager.h"
#include "rendering/camera/settings/RenderSettings.h"
#include "rendering/renderers/mesh/MeshRenderer.h"
#include "scripting/calls/ScriptingNativeTypes.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "scripting/scripts/ComponentQueries.h"
#include "sdk/runtime/corlib/List.h"
#include "sdk/runtime/fixture/CoreModule.h"

namespace
{
using namespace BindingTestTypes;

// Function is the full native signature, with the managed receiver as its first parameter; each
// caller spells it out by hand, because the lookup by name cannot infer it.
template<typename Function>
Function Call(const char* member)
{
    return MemberCall<Function>("ZerozaEngine.Renderer", member);
}

// Gives each test a mesh renderer that sits on a game object, the managed wrapper the calls take
// as receiver, and three materials. The renderer starts without material slots, so tests that need
// some call Slots first.
class RendererBindingsTest : public ScriptingTest
{
protected:
    void SetUp() override
    {
        // The base set-up runs first and its tear-down last, so every object and wrapper made here
        // lives and dies inside the scripting environment.
        ScriptingTest::SetUp();
        m_GameObject = &MakeGameObject("Rendered");
        m_Renderer = NewObject<MeshRenderer>();
        m_GameObject->AppendComponent(*m_Renderer);
        m_Managed = GetOrCreateScriptingWrapper(m_Renderer);
        for (Material*& material : m_Materials)
            material = Material::NewMaterialObject(MemLabelId::BaseObject);
    }
    void TearDown() override
    {
        // The renderer goes with its game object. The materials are only referenced by id from the
        // slots, so they are destroyed one by one.
        DestroyGameObjectTree(*m_GameObject);
        for (Material* material : m_Materials)
            Object::DestroyAndUnregister(material);
        ScriptingTest::TearDown();
    }
    // The second kind of missing receiver: a managed object that exists but has no native object
    // behind it, as opposed to a null reference.
    static Self Destroyed() { return DetachedManagedObject(); }
    // The element type is the root object class, so these arrays count as holding objects and can
    // take materials without being material arrays.
    Arr Objects(int64_t count) { return rt::Array<System::Object*>::New(count).get(); }
    // Steps through the array in units of one reference, so it fits only arrays of objects. The
    // index must be below the array's length.
    static Self At(Arr array, int64_t i) { return *static_cast<Self*>(ScriptingArrayElementPtr(array, sizeof(Self), i)); }
    // Sets one slot per entry: a number picks from m_Materials, a negative one leaves the slot
    // empty by storing instance id 0. Slots({0, -1, 2}) gives three slots with the middle one
    // empty.
    void Slots(std::initializer_list<int32_t> materials)
    {
        // The count comes first, so that each index written below already names a slot.
        m_Renderer->SetMaterialCount(int32_t(materials.size()));
        int32_t i = 0;
        for (int32_t which : materials)
            m_Renderer->SetMaterial(which >= 0 ? m_Materials[which]->GetInstanceID() : 0, i++);
    }
    // Gives back the wrapper a material already has, which lets tests compare array elements with
    // it by pointer.
    Self Wrap(int32_t which) { return GetOrCreateScriptingWrapper(m_Materials[which]); }

    GameObject* m_GameObject = nullptr;
    MeshRenderer* m_Renderer = nullptr;
    Self m_Managed = nullptr;
    Material* m_Materials[3] = {};
};
} // namespace

TEST_F(RendererBindingsTest, MembersOfAMissingRendererRaiseTheBareNullReference)
{
    // Half of these calls also carry a bad argument, such as lightmap type 9 or a null array. With
    // a live receiver several of those raise errors of their own, so the expected exception shows
    // that the receiver is checked before the arguments.
    const std::pair<const char*, std::function<void(Self)>> members[] = {
        {"get_enabled", [](Self s) { Call<bool (*)(Self)>("get_enabled")(s); }},
        {"set_sortingOrder", [](Self s) { Call<void (*)(Self, int32_t)>("set_sortingOrder")(s, 1); }},
        {"get_sortingLayerName", [](Self s) { Call<Str (*)(Self)>("get_sortingLayerName")(s); }},
        {"set_sortingLayerName with a null name", [](Self s) { Call<void (*)(Self, Str)>("set_sortingLayerName")(s, nullptr); }},
        {"GetLightmapIndex with a bad type", [](Self s) { Call<int32_t (*)(Self, int32_t)>("GetLightmapIndex")(s, 9); }},
        {"SetMaterialArray with a null array", [](Self s) { Call<void (*)(Self, Arr)>("SetMaterialArray")(s, nullptr); }},
        {"Internal_GetPropertyBlock with a null block", [](Self s) { Call<void (*)(Self, Self)>("Internal_GetPropertyBlock")(s, nullptr); }},
        {"GetClosestReflectionProbesInternal with a null list",
         [](Self s) { Call<void (*)(Self, Self)>("GetClosestReflectionProbesInternal")(s, nullptr); }},
    };
    for (const auto& member : members)
    {
        const auto& name = member.first;
        const auto& call = member.second;
        for (Self missing : {Self(nullptr), Destroyed()})
        {
            const RaisedException raised = CatchManaged([&] { call(missing); });
            EXPECT_EQ(raised.className, "NullReferenceException") << name;
            // The empty message is part of the contract: no text and no parameter name is added
            // for a missing receiver.
            EXPECT_EQ(raised.message, "") << name;
        }
    }
}

// A loaded renderer may have lost its game object, or sit on one left without
// a transform: its matrices are the identity, as for a renderer at the origin.
TEST_F(RendererBindingsTest, MatricesOfARendererWithoutATransformAreTheIdentity)
{
    // The empty component list means that not even a transform is added.
    GameObject& bare = CreateGameObjectWithComponents("Bare", {});
    MeshRenderer* onBare = NewObject<MeshRenderer>();
    bare.AppendComponent(*onBare);
    // Never appended to a game object, so the call finds no object to ask for a transform.
    MeshRenderer* alone = NewObject<MeshRenderer>();
    Matrix4x4f identity;
    identity.SetIdentity();
    for (MeshRenderer* renderer : {onBare, alone})
    {
        for (const char* member : {"get_localToWorldMatrix_Injected", "get_worldToLocalMatrix_Injected"})
        {
            Matrix4x4f matrix;
            // The 7s make an untouched output visible: if the call returned early without writing,
            // the comparison with the identity would fail.
            std::fill(std::begin(matrix.m_Data), std::end(matrix.m_Data), 7.0f);
            Call<void (*)(Self, Matrix4x4f*)>(member)(GetOrCreateScriptingWrapper(renderer), &matrix);
            // Compares the elements exactly, without a tolerance, because the identity has to be
            // written as such and not computed.
            EXPECT_TRUE(std::equal(std::begin(matrix.m_Data), std::end(matrix.m_Data), std::begin(identity.m_Data)))
                << member << (renderer == alone ? " without a game object" : " without a transform");
        }
    }
    DestroyGameObjectTree(bare);
    // Belongs to no game object, so destroying the tree above does not reach it.
    Object::DestroyAndUnregister(alone);
}

TEST_F(RendererBindingsTest, LightmapTypesOtherThanStaticOrDynamicAreRefused)
{
    Vector4f scaleOffset(2, 2, 0.5f, 0.5f);
    // Each of the four entry points gets its own bad value. 65536 has its low 16 bits clear, so a
    // check made after narrowing to 16 bits would take it for type 0.
    const std::pair<int32_t, std::function<void(int32_t)>> calls[] = {
        {2, [&](int32_t t) { Call<int32_t (*)(Self, int32_t)>("GetLightmapIndex")(m_Managed, t); }},
        {-1, [&](int32_t t) { Call<void (*)(Self, int32_t, int32_t)>("SetLightmapIndex")(m_Managed, 3, t); }},
        {7, [&](int32_t t) { Call<void (*)(Self, int32_t, Vector4f*)>("GetLightmapST_Injected")(m_Managed, t, &scaleOffset); }},
        {65536, [&](int32_t t) { Call<void (*)(Self, const Vector4f*, int32_t)>("SetLightmapST_Injected")(m_Managed, &scaleOffset, t); }},
    };
    for (const auto& entry : calls)
    {
        const auto& type = entry.first;
        const auto& call = entry.second;
        const RaisedException raised = CatchManaged([&] { call(type); });
        EXPECT_EQ(raised.className, "ArgumentException") << type;
        EXPECT_EQ(raised.message, "Lightmap type " + std::to_string(type) + " is neither static (0) nor dynamic (1).");
    }
    for (int32_t type : {0, 1})
    {
        // The index depends on the type, 4 for static and 5 for dynamic, so the dynamic read
        // cannot pass on the value stored for static.
        Call<void (*)(Self, int32_t, int32_t)>("SetLightmapIndex")(m_Managed, 4 + type, type);
        EXPECT_EQ(Call<int32_t (*)(Self, int32_t)>("GetLightmapIndex")(m_Managed, type), 4 + type);
        Call<void (*)(Self, const Vector4f*, int32_t)>("SetLightmapST_Injected")(m_Managed, &scaleOffset, type);
        Vector4f read;
        Call<void (*)(Self, int32_t, Vector4f*)>("GetLightmapST_Injected")(m_Managed, type, &read);
        EXPECT_EQ(read.z, 0.5f);
    }
    // 65535 has all 16 low bits set and comes back as -1, so an index does not survive the round
    // trip at this end of the range.
    Call<void (*)(Self, int32_t, int32_t)>("SetLightmapIndex")(m_Managed, 65535, 0);
    EXPECT_EQ(Call<int32_t (*)(Self, int32_t)>("GetLightmapIndex")(m_Managed, 0), -1);
}

// Values too large for their field are neither refused nor clamped; the upper bits are dropped.
TEST_F(RendererBindingsTest, FlagFieldsKeepTheLowBitsThatFit)
{
    struct Case
    {
        const char* property;
        int32_t written, read;
    };
    // 5 is binary 101 and keeps its two low bits, giving 1. 12 is binary 1100 and keeps three,
    // giving 4. 3 fits its field and comes back whole.
    for (const Case& c : {Case{"motionVectorGenerationMode", 5, 1}, Case{"lightProbeUsage", 12, 4}, Case{"reflectionProbeUsage", 3, 3}})
    {
        // The joined name is a temporary string that lives until the end of the full statement, so
        // its c_str() stays valid during the lookup.
        Call<void (*)(Self, int32_t)>(("set_" + std::string(c.property)).c_str())(m_Managed, c.written);
        EXPECT_EQ(Call<int32_t (*)(Self)>(("get_" + std::string(c.property)).c_str())(m_Managed), c.read) << c.property;
    }
    // The order is kept as a signed 16-bit number: 40000 - 65536 = -25536.
    Call<void (*)(Self, int32_t)>("set_sortingOrder")(m_Managed, 40000);
    EXPECT_EQ(Call<int32_t (*)(Self)>("get_sortingOrder")(m_Managed), -25536);
    Call<void (*)(Self, bool)>("set_receiveShadows")(m_Managed, false);
    EXPECT_FALSE(Call<bool (*)(Self)>("get_receiveShadows")(m_Managed));
}

TEST_F(RendererBindingsTest, MaterialSlotsAndTheArrayLengthsTheyNeed)
{
    // Even a null material makes the first slot, so the count goes from 0 to 1.
    Call<void (*)(Self, Self)>("SetMaterial")(m_Managed, nullptr);
    EXPECT_EQ(m_Renderer->GetMaterialCount(), 1) << "a renderer without slots gets one";
    Slots({0, 1, 2});
    // With slots present, only the first is emptied and the count stays at 3. The copy below
    // relies on this state: slot 0 empty, slots 1 and 2 filled.
    Call<void (*)(Self, Self)>("SetMaterial")(m_Managed, nullptr);
    EXPECT_EQ(m_Renderer->GetMaterialCount(), 3);
    EXPECT_EQ(Call<Self (*)(Self)>("GetSharedMaterial")(m_Managed), nullptr);

    const auto copyShared = Call<void (*)(Self, Arr)>("CopySharedMaterialArray");
    // Two elements cannot take three slots. The call raises an exception that names both numbers
    // instead of copying the part that fits.
    EXPECT_EQ(CatchManaged([&] { copyShared(m_Managed, Objects(2)); }).message, "Array 'm' holds 2 elements, but 3 are needed.");
    Arr longer = Objects(5);
    Self kept = Wrap(0);
    // A marker in the last element, beyond the three that the copy writes.
    ArraySetObjectElement(longer, 4, kept);
    copyShared(m_Managed, longer);
    // An empty slot is written as null and not skipped, so an element never keeps an older object
    // that looks like the slot's material.
    EXPECT_EQ(At(longer, 0), nullptr);
    EXPECT_EQ(At(longer, 2), Wrap(2));
    EXPECT_EQ(At(longer, 4), kept) << "elements past the slots keep their objects";

    EXPECT_EQ(CatchManaged([&] { Call<void (*)(Self, Arr)>("SetMaterialArray")(m_Managed, nullptr); }).paramName, "m");
    Arr two = Objects(2);
    ArraySetObjectElement(two, 1, Wrap(1));
    // The array's length becomes the slot count, so three slots shrink to two. Element 0 was left
    // null and element 1 holds the second material.
    Call<void (*)(Self, Arr)>("SetMaterialArray")(m_Managed, two);
    EXPECT_EQ(m_Renderer->GetMaterialCount(), 2);
    EXPECT_EQ(m_Renderer->GetMaterial(1), m_Materials[1]->GetInstanceID());
    EXPECT_EQ(ScriptingArrayLength(Call<Arr (*)(Self)>("GetSharedMaterialArray")(m_Managed)), 2u);
}

// The copy writes a reference per slot: an array of numbers, long enough by its
// length, would have references written over its values and past its end.
TEST_F(RendererBindingsTest, CopyingMaterialsIntoAnArrayOfValuesIsRefused)
{
    // Three slots match the length of both arrays below, so the length check passes and only the
    // element type can cause the refusal.
    Slots({0, -1, 2});
    auto ints = rt::Array<int32_t>::New(3);
    // On a 64-bit platform these elements are as wide as a reference, so comparing element sizes
    // would not tell this array from one of objects. The 32-bit array covers the narrower case.
    auto longs = rt::Array<int64_t>::New(3);
    for (int64_t i = 0; i < 3; ++i)
    {
        ints[i] = int32_t(7 + i);
        longs[i] = 0x1000 + i;
    }
    for (const char* member : {"CopySharedMaterialArray", "CopyMaterialArray"})
    {
        for (Arr values : {Arr(ints.get()), Arr(longs.get())})
        {
            const RaisedException raised = CatchManaged([&] { Call<void (*)(Self, Arr)>(member)(m_Managed, values); });
            EXPECT_EQ(raised.className, "ArgumentException") << member;
            EXPECT_EQ(raised.message, "Array 'm' does not hold objects.") << member;
        }
        // The unchanged values show that the element type is checked before the first write, not
        // partway through the copy.
        for (int64_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ(ints[i], int32_t(7 + i)) << member;
            EXPECT_EQ(longs[i], 0x1000 + i) << member;
        }
    }
}

// Numbers hold no materials: taken for an empty array they would empty every slot.
TEST_F(RendererBindingsTest, SettingMaterialsFromAnArrayOfValuesIsRefused)
{
    Slots({0, -1, 2});
    // The lengths 2 and 4 both differ from the three slots, so a resize made before the refusal
    // would show in the count.
    auto ints = rt::Array<int32_t>::New(2);
    auto longs = rt::Array<int64_t>::New(4);
    for (Arr values : {Arr(ints.get()), Arr(longs.get())})
    {
        const RaisedException raised = CatchManaged([&] { Call<void (*)(Self, Arr)>("SetMaterialArray")(m_Managed, values); });
        EXPECT_EQ(raised.className, "ArgumentException");
        EXPECT_EQ(raised.message, "Array 'm' does not hold objects.");
        // An assertion that ends the test, because the reads below need the third slot to exist.
        ASSERT_EQ(m_Renderer->GetMaterialCount(), 3) << "the slots stay";
        EXPECT_EQ(m_Renderer->GetMaterial(0), m_Materials[0]->GetInstanceID());
        EXPECT_EQ(m_Renderer->GetMaterial(2), m_Materials[2]->GetInstanceID());
    }
}

TEST_F(RendererBindingsTest, MaterialArraysAreNullWithoutTheMaterialClass)
{
    Slots({0, 1});
    // The class table is state outside the fixture. Without it the calls cannot find the element
    // class for a new array, and they answer null.
    ClearNativeTypeClasses();
    Arr shared = Call<Arr (*)(Self)>("GetSharedMaterialArray")(m_Managed);
    Arr instantiated = Call<Arr (*)(Self)>("GetMaterialArray")(m_Managed);
    // Restored right after the two calls and before the results are checked, so that everything
    // later, tear-down included, finds the classes again.
    RebuildNativeTypeClasses();
    EXPECT_EQ(shared, nullptr);
    EXPECT_EQ(instantiated, nullptr);
}

TEST_F(RendererBindingsTest, PropertyBlocksCopyInAndOutAndBadSlotsAreLogged)
{
    Slots({0, 1});
    ShaderPropertySheet block(MemLabelId::Shader);
    block.SetFloat(FastPropertyName("_BindingBlockValue"), 0, 3.0f);
    // A plain managed object is enough as the block, since the call reaches the native sheet
    // through the cached pointer set on the next line.
    Self managedBlock = ScriptingObjectNew(ZerozaEngine::Object::StaticClass());
    SetCachedPtrOnScriptingWrapper(managedBlock, &block);
    Call<void (*)(Self, Self)>("Internal_SetPropertyBlock")(m_Managed, managedBlock);
    EXPECT_TRUE(Call<bool (*)(Self)>("HasPropertyBlock")(m_Managed));

    // A second, empty sheet, so that the property found in it below can only have come through the
    // renderer.
    ShaderPropertySheet read(MemLabelId::Shader);
    Self managedRead = ScriptingObjectNew(ZerozaEngine::Object::StaticClass());
    SetCachedPtrOnScriptingWrapper(managedRead, &read);
    EXPECT_EQ(CatchManaged([&] { Call<void (*)(Self, Self)>("Internal_GetPropertyBlock")(m_Managed, nullptr); }).paramName, "dest");
    Call<void (*)(Self, Self)>("Internal_GetPropertyBlock")(m_Managed, managedRead);
    EXPECT_GE(read.FindPropertyIndex(FastPropertyName("_BindingBlockValue"), kShaderPropertyFloat), 0);

    // With two slots the valid indices are 0 and 1, so these are the nearest values outside on
    // either side. Unlike a null destination, they raise no exception: each leaves one log line
    // and changes no slot.
    for (int32_t index : {-1, 2})
        Call<void (*)(Self, Self, int32_t)>("Internal_SetPropertyBlockMaterialIndex")(m_Managed, managedBlock, index);
    EXPECT_EQ(CountLogs("MaterialPropertyBlock index -1 is out of range"), 1);
    EXPECT_EQ(CountLogs("MaterialPropertyBlock index 2 is out of range"), 1);
    EXPECT_EQ(m_Renderer->GetCustomPropertiesForMaterial(1), nullptr);
    // The sheets live on this function's stack while the managed objects wait for the collector,
    // so the pointers are cut before the sheets go out of scope.
    SetCachedPtrOnScriptingWrapper(managedBlock, nullptr);
    SetCachedPtrOnScriptingWrapper(managedRead, nullptr);
}

TEST_F(RendererBindingsTest, ReflectionProbeListsAreEmptiedAndANullListRefused)
{
    using ProbeList = System::Collections::Generic::List<ZerozaEngine::Vector4>;
    auto* list = rt::New<ProbeList>();
    for (int i = 0; i < 3; ++i)
        list->Add(ZerozaEngine::Vector4{1, 2, 3, 4});
    // Taken after the adds, which change the version too, so the comparison at the end covers only
    // the call itself.
    const int32_t version = list->_version;
    const auto closest = Call<void (*)(Self, Self)>("GetClosestReflectionProbesInternal");
    EXPECT_EQ(CatchManaged([&] { closest(m_Managed, nullptr); }).paramName, "result");
    closest(m_Managed, list);
    EXPECT_EQ(list->get_Count(), 0);
    // Reads the backing array directly, past the count of 0. The w of 4 that was added must be
    // gone, so resetting the count alone is not enough.
    EXPECT_EQ(list->_items[2].w, 0.0f) << "old items are cleared";
    // The version moves by one, as for a single change to the list; enumerators use it to notice
    // that the list changed under them.
    EXPECT_EQ(list->_version, version + 1);
}

// The internal call takes the result list as a plain object: a list of smaller
// elements, or no list at all, must not be cleared as if it held blend records.
TEST_F(RendererBindingsTest, ReflectionProbeResultsThatAreNoListOfBlendRecordsAreLeftAlone)
{
    using IntList = System::Collections::Generic::List<int32_t>;
    // Four elements of 4 bytes take 16 bytes. Clearing them as four records of four floats would
    // write 64 bytes and run past the array.
    auto* numbers = rt::New<IntList>(4);
    for (int32_t i = 1; i <= 4; ++i)
        numbers->Add(i);
    const int32_t version = numbers->_version;
    auto* plain = rt::New<System::Object>();
    const auto closest = Call<void (*)(Self, Self)>("GetClosestReflectionProbesInternal");
    // An empty class name means that nothing was raised: unlike a null list, an object of the
    // wrong type is passed over silently.
    for (Self result : {Self(numbers), Self(plain)})
        EXPECT_EQ(CatchManaged([&] { closest(m_Managed, result); }).className, "");
    EXPECT_EQ(numbers->get_Count(), 4);
    EXPECT_EQ(numbers->_items[3], 4);
    // An unchanged version shows that the list was not touched at all, not even cleared and
    // refilled.
    EXPECT_EQ(numbers->_version, version);
}

TEST_F(RendererBindingsTest, RenderSettingsAnswerNeutrallyWithoutASceneOfSettings)
{
    EXPECT_FALSE(InternalCall<bool (*)()>("ZerozaEngine.RenderSettings::get_fog")());
    EXPECT_EQ(InternalCall<Self (*)()>("ZerozaEngine.RenderSettings::get_skybox")(), nullptr);
    // Starts at 1 in each channel, so the 0 expected below must have been written by the call.
    ColorRGBA sky(1, 1, 1, 1);
    InternalCall<void (*)(ColorRGBA*)>("ZerozaEngine.RenderSettings::get_ambientSkyColor_Injected")(&sky);
    EXPECT_EQ(sky.r, 0.0f);
}

// A stored reference is an instance id, read from a scene file as often as set by
// a script: an id naming an object of another class must not reach the script
// as the declared class, whose members would treat it as one.
TEST_F(RendererBindingsTest, StoredReferencesAnswerOnlyObjectsOfTheirDeclaredClass)
{
    auto* settings = static_cast<RenderSettings*>(
        Object::CreateOfType(RenderSettings::GetTypeInfo(), &RenderSettings::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    // The context is shared beyond this test, so its current entry is kept here and put back at
    // the end.
    Object* savedSettings = ManagerContextTryGet(ManagerContext::kRenderSettings);
    SetManagerInContext(ManagerContext::kRenderSettings, settings);

    const int32_t transform = m_GameObject->GetTransform()->GetInstanceID();
    const int32_t gameObject = m_GameObject->GetInstanceID();
    const int32_t material = m_Materials[0]->GetInstanceID();
    // One reference to try: store writes the raw id on the native side, without passing a managed
    // setter, and read goes through the script's getter. declared is an id of the right class,
    // other an id of a live object of a wrong one.
    struct Case
    {
        const char* reference;
        std::function<void(int32_t)> store;
        std::function<Self()> read;
        int32_t declared, other;
    };
    const Case cases[] = {
        {"probeAnchor", [&](int32_t id) { m_Renderer->SetProbeAnchor(id); }, [&] { return Call<Self (*)(Self)>("get_probeAnchor")(m_Managed); },
         transform, material},
        {"staticBatchRootTransform", [&](int32_t id) { m_Renderer->SetStaticBatchRoot(id); },
         [&] { return Call<Self (*)(Self)>("get_staticBatchRootTransform")(m_Managed); }, transform, gameObject},
        {"lightProbeProxyVolumeOverride", [&](int32_t id) { m_Renderer->SetLightProbeVolumeOverride(id); },
         [&] { return Call<Self (*)(Self)>("get_lightProbeProxyVolumeOverride")(m_Managed); }, gameObject, material},
        {"RenderSettings.skybox", [&](int32_t id) { settings->m_SkyboxMaterial = id; },
         [] { return InternalCall<Self (*)()>("ZerozaEngine.RenderSettings::get_skybox")(); }, material, gameObject},
    };
    for (const Case& c : cases)
    {
        c.store(c.declared);
        // The right class has to work first; otherwise a getter that always answers null would
        // pass the check below.
        EXPECT_EQ(c.read(), GetOrCreateScriptingWrapper(Object::IDToPointer(c.declared))) << c.reference;
        c.store(c.other);
        EXPECT_EQ(c.read(), nullptr) << c.reference << " naming an object of another class";
        // Empties the reference, so that no id of a test object stays behind in the renderer or
        // the settings.
        c.store(0);
    }
    // The old entry goes back before the settings are destroyed, so the context does not point to
    // a dead object in between.
    SetManagerInContext(ManagerContext::kRenderSettings, savedSettings);
    Object::DestroyAndUnregister(settings);
}

TEST_F(RendererBindingsTest, SortingLayersByNameAndUnknownNamesGoToTheDefaultLayerSilently)
{
    Object* saved = ManagerContextTryGet(ManagerContext::kTagManager);
    auto* tags = NewObject<TagManager>();
    // The ids are unrelated to the positions: Default stands second but has id 0. Mixing up index
    // and id would therefore give wrong answers below.
    tags->SetSortingLayers({{"Back", 17}, {"Default", 0}, {"Front", 42}});
    SetManagerInContext(ManagerContext::kTagManager, tags);
    const auto get = Call<Str (*)(Self)>("get_sortingLayerName");
    const auto set = Call<void (*)(Self, Str)>("set_sortingLayerName");
    const auto read = [&] { return std::string(ScriptingStringToCoreString(get(m_Managed)).c_str()); };
    // A new renderer has a layer id of 0, which the list above names Default.
    EXPECT_EQ(read(), "Default");
    struct Case
    {
        const char* name;
        const char* layer;
        int32_t id;
    };
    // The order matters: the unknown name follows Back and the null name follows Front, so both
    // have to move the renderer to id 0 and cannot pass by leaving it where it was.
    const Case cases[] = {{"Front", "Front", 42}, {"Back", "Back", 17}, {"Nowhere", "Default", 0}, {"Front", "Front", 42}, {nullptr, "Default", 0}};
    for (const Case& c : cases)
    {
        // A fresh capture for each case, so a message is charged to the name that caused it.
        LogCapture log;
        set(m_Managed, c.name != nullptr ? ScriptingStringNew(c.name) : nullptr);
        EXPECT_EQ(read(), c.layer) << (c.name != nullptr ? c.name : "null");
        EXPECT_EQ(Call<int32_t (*)(Self)>("get_sortingLayerID")(m_Managed), c.id);
        EXPECT_TRUE(log.entries().empty());
    }
    set(m_Managed, ScriptingStringNew("Back"));
    // The renderer still holds id 17 from Back. The name is looked up in the current list at each
    // read, so dropping the layer changes the answer without touching the renderer.
    tags->SetSortingLayers({{"Default", 0}});
    EXPECT_EQ(read(), "<unknown layer>") << "a layer the list no longer has";
    // As with the render settings, the context lets go of the test's manager before it is
    // destroyed.
    SetManagerInContext(ManagerContext::kTagManager, saved);
    Object::DestroyAndUnregister(tags);
}

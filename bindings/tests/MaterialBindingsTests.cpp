// The managed Material class against materials of a loaded test shader:
// construction, receivers, typed presence, arrays and their length refusals,
// interpolation, keywords, passes and the render queue.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "bindings/tests/BindingTestSupport.h"
#include "bindings/tests/GlobalShaderStateScope.h"
#include "bindings/tests/ManagedRuntimeStart.h"
#include "bindings/tests/RecordManagedTypes.h"
#include "bindings/tests/RenderingManagedTypes.h"
#include "core/math/ColorRGBA.h"
#include "core/math/Matrix4x4f.h"
#include "core/scripting/ScriptingWrapperLayout.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/tests/MaterialTestFixture.h"
#include "rendering/context/immediate/ImmediateSetPass.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "sdk/runtime/corlib/List.h"
#include "sdk/runtime/fixture/CoreModule.h"

namespace
{
using namespace BindingTestTypes;

// The signature is given by the caller at each use and only the member name is looked up, so the
// pointer type written there has to match the binding exactly: receiver first, then arguments,
// with managed objects as Self, Arr or Str.
template<typename Function>
Function Call(const char* member)
{
    return MemberCall<Function>("ZerozaEngine.Material", member);
}

// The Impl members take a property as the integer index of its FastPropertyName, not as a string,
// so tests turn names into indices here.
int32_t Id(const char* name) { return FastPropertyName(name).index; }

// Adds managed-side handling to the native material fixture: tests make materials through the
// managed constructors, and the native halves are destroyed here when a test ends.
class MaterialBindingsTest : public MaterialTest
{
protected:
    static void SetUpTestSuite() { ManagedRuntimeStart::Start(); }
    // The native materials go before the base fixture tears down, since they were made from
    // shaders that fixture supplies. A wrapper with no native object behind it is skipped.
    void TearDown() override
    {
        for (Self managed : m_Created)
            if (auto* native = static_cast<Object*>(GetCachedPtrFromScriptingWrapper(managed)))
                Object::DestroyAndUnregister(native);
        MaterialTest::TearDown();
    }

    // A material made the way the managed constructor with a shader makes it.
    Self Create(Shader& shader)
    {
        // The new managed object has no native pointer yet; CreateWithShader is what attaches the
        // material to it. Any test that constructs one without this helper must add it to
        // m_Created itself.
        Self managed = ScriptingObjectNew(ZerozaEngine::Object::StaticClass());
        Call<void (*)(Self, Self)>("CreateWithShader")(managed, GetOrCreateScriptingWrapper(&shader));
        m_Created.push_back(managed);
        return managed;
    }
    // Dereferences the cached pointer without a check, so it may only be given a wrapper whose
    // construction succeeded.
    static Material& Native(Self managed) { return *static_cast<Material*>(GetCachedPtrFromScriptingWrapper(managed)); }
    // A managed object that is not null itself but has no native object behind it. Bindings have
    // to treat it like a null reference, which is why tests try both.
    static Self Destroyed() { return DetachedManagedObject(); }
    static Arr Floats(const std::vector<float>& values) { return ManagedFloats(values); }
    // Copies the elements out as floats without checking the element type; the array must really
    // be a float array.
    static std::vector<float> FloatsOf(Arr array)
    {
        const auto* first = static_cast<const float*>(ScriptingArrayElementPtr(array, sizeof(float), 0));
        return std::vector<float>(first, first + ScriptingArrayLength(array));
    }

    // Wrappers whose native materials TearDown destroys.
    std::vector<Self> m_Created;
};
} // namespace

TEST_F(MaterialBindingsTest, ConstructionNeedsItsArgumentAndMembersNeedALiveReceiver)
{
    Self managed = ScriptingObjectNew(ZerozaEngine::Object::StaticClass());
    // One constructor gets a detached argument and the other a null one; both must raise an
    // exception that names the parameter.
    EXPECT_EQ(CatchManaged([&] { Call<void (*)(Self, Self)>("CreateWithShader")(managed, Destroyed()); }).paramName, "shader");
    EXPECT_EQ(CatchManaged([&] { Call<void (*)(Self, Self)>("CreateWithMaterial")(managed, nullptr); }).paramName, "source");
    // Neither refused call may leave a native material attached to the object.
    EXPECT_EQ(GetCachedPtrFromScriptingWrapper(managed), nullptr);

    Self copy = ScriptingObjectNew(ZerozaEngine::Object::StaticClass());
    Self lit = Create(LitShader());
    Call<void (*)(Self, Self)>("CreateWithMaterial")(copy, lit);
    // This copy did not come from Create, so it is recorded by hand or its native material would
    // outlive the test.
    m_Created.push_back(copy);
    EXPECT_EQ(Native(copy).GetShader(), Native(lit).GetShader());

    // Each entry leaves the receiver open so that the loop can supply a missing one. Entries that
    // also pass a null array or list check the order of the tests inside the binding: the receiver
    // must be looked at first, so the exception is about it and not about the argument.
    const std::pair<const char*, std::function<void(Self)>> members[] = {
        {"get_renderQueue", [](Self s) { Call<int32_t (*)(Self)>("get_renderQueue")(s); }},
        {"SetFloatImpl", [](Self s) { Call<void (*)(Self, int32_t, float)>("SetFloatImpl")(s, Id("_Glossiness"), 1); }},
        {"EnableKeyword", [](Self s) { Call<void (*)(Self, Str)>("EnableKeyword")(s, ScriptingStringNew("_EMISSION")); }},
        {"SetFloatArrayImpl", [](Self s) { Call<void (*)(Self, int32_t, Arr, int32_t)>("SetFloatArrayImpl")(s, Id("_A"), nullptr, 5); }},
        {"HasVectorImpl", [](Self s) { Call<bool (*)(Self, int32_t)>("HasVectorImpl")(s, Id("_Color")); }},
        {"GetEnabledKeywords", [](Self s) { Call<Arr (*)(Self)>("GetEnabledKeywords")(s); }},
        {"SetEnabledKeywords with a null array", [](Self s) { Call<void (*)(Self, Arr)>("SetEnabledKeywords")(s, nullptr); }},
        {"GetTexturePropertyNamesInternal with a null list",
         [](Self s) { Call<void (*)(Self, Self)>("GetTexturePropertyNamesInternal")(s, nullptr); }},
    };
    for (const auto& member : members)
    {
        const auto& name = member.first;
        const auto& call = member.second;
        for (Self missing : {Self(nullptr), Destroyed()})
        {
            const RaisedException raised = CatchManaged([&] { call(missing); });
            EXPECT_EQ(raised.className, "NullReferenceException") << name;
            // The message is empty here, unlike Lerp, where a missing material argument raises the
            // same class with a text of its own.
            EXPECT_EQ(raised.message, "") << name;
        }
    }
}

// The arguments are valid and only the object to construct is null. Native materials are counted
// around each call, because an exception alone would not show a material that was made first and
// then abandoned.
TEST_F(MaterialBindingsTest, ConstructorsWithoutAManagedObjectRaiseAndMakeNoMaterial)
{
    Shader& shader = LitShader();
    Self lit = Create(shader);
    const std::pair<const char*, std::function<void()>> constructors[] = {
        {"CreateWithShader", [&] { Call<void (*)(Self, Self)>("CreateWithShader")(nullptr, GetOrCreateScriptingWrapper(&shader)); }},
        {"CreateWithMaterial", [&] { Call<void (*)(Self, Self)>("CreateWithMaterial")(nullptr, lit); }},
        {"CreateWithString", [] { Call<void (*)(Self)>("CreateWithString")(nullptr); }},
    };
    for (const auto& constructor : constructors)
    {
        // Counted afresh for each constructor, so materials that already exist, such as lit,
        // appear on both sides and a leak is blamed on the call that caused it.
        dynamic_array<Object*> before(MemLabelId::TempAlloc), after(MemLabelId::TempAlloc);
        Object::FindObjectsOfType(Material::GetTypeInfo(), before, false);
        EXPECT_EQ(CatchManaged(constructor.second).className, "NullReferenceException") << constructor.first;
        Object::FindObjectsOfType(Material::GetTypeInfo(), after, false);
        EXPECT_EQ(after.size(), before.size()) << constructor.first << ": nothing to bind a material to";
    }
}

TEST_F(MaterialBindingsTest, TypedPresenceLooksInTheRangeOfItsType)
{
    Self material = Create(LitShader());
    // The three presence members share one signature, so the member name picks the type that is
    // asked about while the property index stays the same.
    const auto has = [&](const char* member, const char* property) { return Call<bool (*)(Self, int32_t)>(member)(material, Id(property)); };
    EXPECT_FALSE(has("HasFloatImpl", "_Color"));
    EXPECT_TRUE(has("HasVectorImpl", "_Color")) << "colours live in the vector range";
    EXPECT_TRUE(has("HasProperty", "_Color"));
    EXPECT_TRUE(has("HasFloatImpl", "_Glossiness"));
    EXPECT_TRUE(has("HasTextureImpl", "_MainTex"));
    EXPECT_FALSE(has("HasProperty", "_Absent"));
}

TEST_F(MaterialBindingsTest, ArraySettersAndExtractsRefuseArraysShorterThanTheyRead)
{
    Self material = Create(LitShader());
    const auto setArray = Call<void (*)(Self, int32_t, Arr, int32_t)>("SetFloatArrayImpl");
    // Two elements with a count of 3: the third would be read past the end of the array, so the
    // call is refused before anything is stored.
    EXPECT_EQ(CatchManaged([&] { setArray(material, Id("_Weights"), Floats({1, 2}), 3); }).message,
              "Array 'values' holds 2 elements, but 3 are needed.");
    EXPECT_EQ(Call<int32_t (*)(Self, int32_t)>("GetFloatArrayCountImpl")(material, Id("_Weights")), 0) << "nothing was set";

    // An array longer than the count is fine: of four elements the first three are stored and the
    // 4 is dropped.
    setArray(material, Id("_Weights"), Floats({1, 2, 3, 4}), 3);
    EXPECT_EQ(Call<int32_t (*)(Self, int32_t)>("GetFloatArrayCountImpl")(material, Id("_Weights")), 3);
    EXPECT_EQ(FloatsOf(Call<Arr (*)(Self, int32_t)>("GetFloatArrayImpl")(material, Id("_Weights"))), (std::vector<float>{1, 2, 3}));

    const auto extract = Call<void (*)(Self, int32_t, Arr)>("ExtractFloatArrayImpl");
    // An extract takes no count; what it needs is the length stored on the material, 3 here, so an
    // array of two is too short.
    EXPECT_EQ(CatchManaged([&] { extract(material, Id("_Weights"), Floats({0, 0})); }).message,
              "Array 'values' holds 2 elements, but 3 are needed.");
    // The nines mark what the extract leaves alone: three values are written and the fourth slot
    // must still hold 9.
    Arr into = Floats({9, 9, 9, 9});
    extract(material, Id("_Weights"), into);
    EXPECT_EQ(FloatsOf(into), (std::vector<float>{1, 2, 3, 9}));
}

// An array of another element type than the property's would be read or
// written past its end: it is refused and nothing is set or copied.
TEST_F(MaterialBindingsTest, ArraysOfAnotherElementSizeAreRefused)
{
    Self material = Create(LitShader());
    using Setter = void (*)(Self, int32_t, Arr, int32_t);
    using Extract = void (*)(Self, int32_t, Arr);
    auto vectors = rt::Array<ZerozaEngine::Vector4>::New(2);
    // Two vectors are stored first so that the later extract has data to copy; with nothing
    // stored, its refusal would prove little.
    Call<Setter>("SetVectorArrayImpl")(material, Id("_Tints"), vectors.get(), 2);
    ASSERT_EQ(Call<int32_t (*)(Self, int32_t)>("GetVectorArrayCountImpl")(material, Id("_Tints")), 2);
    // Four elements satisfy every length check below, so only the element type can cause the
    // refusal. In bytes the array is far too small: it holds 16, while setting four vectors would
    // read 64 and extracting two would write 32.
    const Arr floats = Floats({1, 2, 3, 4});
    struct Case
    {
        const char* name;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"vectors from floats", [&] { Call<Setter>("SetVectorArrayImpl")(material, Id("_RefusedVectors"), floats, 4); }},
        {"matrices from floats", [&] { Call<Setter>("SetMatrixArrayImpl")(material, Id("_RefusedMatrices"), floats, 4); }},
        {"vectors into floats", [&] { Call<Extract>("ExtractVectorArrayImpl")(material, Id("_Tints"), floats); }},
    };
    for (const Case& c : cases)
    {
        const RaisedException raised = CatchManaged(c.call);
        EXPECT_EQ(raised.className, "ArgumentException") << c.name;
        // Only the parameter name is looked for, so the rest of the wording can change without
        // breaking this test.
        EXPECT_NE(raised.message.find("'values'"), std::string::npos) << c.name << ": " << raised.message;
    }
    EXPECT_EQ(Call<int32_t (*)(Self, int32_t)>("GetVectorArrayCountImpl")(material, Id("_RefusedVectors")), 0);
    EXPECT_EQ(Call<int32_t (*)(Self, int32_t)>("GetMatrixArrayCountImpl")(material, Id("_RefusedMatrices")), 0);
    // The refused extract must not have written even a first vector, which would have covered all
    // four floats.
    EXPECT_EQ(FloatsOf(floats), (std::vector<float>{1, 2, 3, 4}));
}

// A structure of a vector's very size may hold references: the vectors written
// over them would leave the managed heap pointing anywhere.
TEST_F(MaterialBindingsTest, ExtractsIntoStructuresHoldingReferencesAreRefused)
{
    Self material = Create(LitShader());
    auto vectors = rt::Array<ZerozaEngine::Vector4>::New(2);
    // The values have non-zero bit patterns, so a vector written over a name or index below would
    // show up in the final comparison.
    for (int64_t i = 0; i < 2; ++i)
        vectors[i] = ZerozaEngine::Vector4{ 1e30f, 2e30f, 3e30f, 4e30f };
    Call<void (*)(Self, int32_t, Arr, int32_t)>("SetVectorArrayImpl")(material, Id("_Tints"), vectors.get(), 2);
    using Keyword = ZerozaEngine::Rendering::GlobalKeyword;
    // Were the sizes different, a plain element size check would refuse the array and the test
    // would no longer reach the rule about references. With 8-byte pointers, a reference, a 32-bit
    // index and 4 bytes of padding make 16, the same as four floats.
    static_assert(sizeof(Keyword) == sizeof(ZerozaEngine::Vector4));
    auto keywords = rt::Array<Keyword>::New(2);
    System::String* name = ScriptingStringNew("kept");
    for (int64_t i = 0; i < 2; ++i)
        keywords[i] = Keyword{ name, int32_t(i) };
    // Both extracts are tried on the one property, as vectors and colours share a range and either
    // could write over the keywords.
    for (const char* member : {"ExtractVectorArrayImpl", "ExtractColorArrayImpl"})
    {
        const RaisedException raised = CatchManaged([&] { Call<void (*)(Self, int32_t, Arr)>(member)(material, Id("_Tints"), keywords.get()); });
        EXPECT_EQ(raised.className, "ArgumentException") << member;
        EXPECT_EQ(raised.message, "Array 'values' holds elements with references, but plain values are needed.") << member;
    }
    // The references and indices must be untouched: an exception raised after the copy would
    // already have damaged the array.
    for (int64_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(keywords[i].name, name);
        EXPECT_EQ(keywords[i].index, int32_t(i));
    }
}

TEST_F(MaterialBindingsTest, LerpNeedsBothMaterialsAndClampsItsFactor)
{
    Shader& shader = LitShader();
    Self from = Create(shader), to = Create(shader), blended = Create(shader);
    Call<void (*)(Self, int32_t, float)>("SetFloatImpl")(from, Id("_Glossiness"), 0);
    Call<void (*)(Self, int32_t, float)>("SetFloatImpl")(to, Id("_Glossiness"), 1);
    const auto lerp = Call<void (*)(Self, Self, Self, float)>("Lerp");
    // The receiver and the first material are live, so the exception can only come from the
    // detached second one.
    const RaisedException raised = CatchManaged([&] { lerp(blended, from, Destroyed(), 0.5f); });
    EXPECT_EQ(raised.className, "NullReferenceException");
    EXPECT_EQ(raised.message, "Material has not been assigned");

    const auto glossiness = [&] { return Call<float (*)(Self, int32_t)>("GetFloatImpl")(blended, Id("_Glossiness")); };
    struct Case
    {
        float t, expected;
    };
    // The order of the cases matters because they share one target. NaN comes after the case that
    // left 1, so reading 0 proves that the start value was written and not that the call did
    // nothing; the infinities then swing it to 1 and back to 0.
    const float inf = std::numeric_limits<float>::infinity();
    // NaN has no place between the two ends: it blends nothing in and leaves the start.
    for (const Case& c : {Case{-1, 0}, Case{0.25f, 0.25f}, Case{2, 1}, Case{std::numeric_limits<float>::quiet_NaN(), 0}, Case{inf, 1},
                          Case{-inf, 0}})
    {
        // The ends are 0 and 1, so the result equals the clamped factor: 0.25 gives 0.25, while 2
        // is held at 1 and -1 at 0.
        lerp(blended, from, to, c.t);
        EXPECT_FLOAT_EQ(glossiness(), c.expected) << c.t;
    }
}

TEST_F(MaterialBindingsTest, QueuePassesAndKeywordsFollowTheNativeMaterial)
{
    Self material = Create(LitShader());
    // A raw queue of -1 means the material has no queue of its own, and get_renderQueue then
    // answers with the shader's.
    EXPECT_EQ(Call<int32_t (*)(Self)>("get_rawRenderQueue")(material), -1);
    EXPECT_EQ(Call<int32_t (*)(Self)>("get_renderQueue")(material), 3000) << "the shader's transparent queue";
    Call<void (*)(Self, int32_t)>("set_renderQueue")(material, 2000);
    EXPECT_EQ(Call<int32_t (*)(Self)>("get_renderQueue")(material), 2000);

    const auto setEnabled = Call<void (*)(Self, Str, bool)>("SetShaderPassEnabled");
    const auto enabled = Call<bool (*)(Self, Str)>("GetShaderPassEnabled");
    // Disabled twice on purpose: one enable further down must undo both, so disabling may not be
    // counted or listed twice.
    setEnabled(material, ScriptingStringNew("ShadowCaster"), false);
    setEnabled(material, ScriptingStringNew("ShadowCaster"), false);
    EXPECT_FALSE(enabled(material, ScriptingStringNew("ShadowCaster")));
    setEnabled(material, ScriptingStringNew("ShadowCaster"), true);
    EXPECT_TRUE(enabled(material, ScriptingStringNew("ShadowCaster")));
    // The name is given in lower case although the pass was addressed as ShadowCaster above:
    // FindPass ignores case and answers the pass index.
    EXPECT_EQ(Call<int32_t (*)(Self, Str)>("FindPass")(material, ScriptingStringNew("shadowcaster")), 1);

    Call<void (*)(Self, Str)>("EnableKeyword")(material, ScriptingStringNew("_EMISSION"));
    // A name the shader does not declare is still kept in the material's keyword list, but it
    // never reads as enabled.
    Call<void (*)(Self, Str)>("EnableKeyword")(material, ScriptingStringNew("_UNDECLARED"));
    EXPECT_FALSE(Call<bool (*)(Self, Str)>("IsKeywordEnabled")(material, ScriptingStringNew("_UNDECLARED")));
    Arr keywords = Call<Arr (*)(Self)>("GetShaderKeywords")(material);
    ASSERT_EQ(ScriptingArrayLength(keywords), 2u);
    // The elements of a string array are references, hence the element size of a pointer and the
    // extra dereference. The undeclared name comes after the declared one.
    EXPECT_EQ(ScriptingStringToCoreString(*static_cast<Str*>(ScriptingArrayElementPtr(keywords, sizeof(Str), 1))), "_UNDECLARED");
}

// A pass name holding a zero byte reaches managed code whole.
TEST_F(MaterialBindingsTest, PassNameHoldingAZeroByteIsAnsweredWhole)
{
    SerializedPass cut = NormalPass("");
    // The length is passed because the literal alone would end at the zero byte: 7 characters, the
    // zero and 6 more make 14.
    cut.m_State.m_Name = core::string("Forward\0Shadow", 14);
    // The first pass is called just Forward, which is what the second name becomes if it is cut at
    // the zero. A cut name would make FindPass answer 0 instead of 1.
    Self material = Create(LoadQuietly(Named("Cut", {SubShaderOf({NormalPass("Forward"), cut})})));
    const Str name = Call<Str (*)(Self, int32_t)>("GetPassName")(material, 1);
    const core::string text = ScriptingStringToCoreString(name);
    // Both strings are built with explicit lengths, since comparing them as C strings would stop
    // at the zero byte and pass for a cut name.
    EXPECT_EQ(std::string(text.c_str(), text.size()), std::string("Forward\0Shadow", 14));
    EXPECT_EQ(Call<int32_t (*)(Self, Str)>("FindPass")(material, name), 1);
}

// SetPass takes any index from managed code; one outside the active subshader
// is said and answered false, and the immediate draws after it see the failure.
TEST_F(MaterialBindingsTest, SetPassWithAPassOutsideTheShaderIsRefused)
{
    GlobalShaderStateScope globalState;
    Self material = Create(LitShader());
    const int32_t passCount = Call<int32_t (*)(Self)>("get_passCount")(material);
    ASSERT_GT(passCount, 0);
    // One index below the range, the first one past its end, which an off-by-one check would let
    // through, and one far outside.
    for (const int32_t pass : {-1, passCount, 1000})
    {
        m_Log.Clear();
        // Reset for each index, so the record checked below was written by this call and not by
        // the previous round.
        GetLastSetPass() = LastSetPassRecord{0, 0};
        EXPECT_FALSE(Call<bool (*)(Self, int32_t)>("SetPass")(material, pass)) << pass;
        const std::string expected = "Trying to access pass " + std::to_string(pass) + ", but material '" +
                                     Native(material).GetName() + "' subshader (0) has only " + std::to_string(passCount) +
                                     " valid passes.";
        EXPECT_NE(Logged().find(expected), std::string::npos) << Logged();
        // The refused call still records itself as the last one: the material's instance ID with a
        // channel mask of -1, which is how later draws can tell that it failed.
        EXPECT_EQ(GetLastSetPass().materialInstanceID, Native(material).GetInstanceID()) << pass;
        EXPECT_EQ(GetLastSetPass().channelMask, -1) << pass;
    }
}

TEST_F(MaterialBindingsTest, AnAbsentMatrixReadsAsIdentityAndIsSaidOnce)
{
    Self material = Create(LitShader());
    m_Log.Clear();
    Matrix4x4f read;
    // Filled with a value that is not an identity, so a call that leaves the output untouched
    // cannot pass.
    for (float& value : read.m_Data)
        value = 7;
    // The injected form returns the matrix through a pointer instead of by value, so the caller
    // supplies the storage.
    Call<void (*)(Self, int32_t, Matrix4x4f*)>("GetMatrixImpl_Injected")(material, Id("_BindingAbsentMatrix"), &read);
    EXPECT_TRUE(read.IsIdentity(0));
    const std::string logged = Logged();
    const std::string said = "doesn't have a matrix property '_BindingAbsentMatrix'";
    const size_t first = logged.find(said);
    ASSERT_NE(first, std::string::npos) << logged;
    // Searching on from just past the first match finds a second message if the same call logged
    // one.
    EXPECT_EQ(logged.find(said, first + 1), std::string::npos) << logged;
}

TEST_F(MaterialBindingsTest, CopyingFromNoMaterialIsLoggedAndChangesNothing)
{
    Self material = Create(LitShader());
    Call<void (*)(Self, int32_t, float)>("SetFloatImpl")(material, Id("_Glossiness"), 0.75f);
    m_Log.Clear();
    // Unlike the constructors, a missing source raises nothing here: it is logged, and the value
    // set above must survive.
    Call<void (*)(Self, Self)>("CopyPropertiesFromMaterial")(material, Destroyed());
    EXPECT_NE(Logged().find("Trying to copy properties from null material."), std::string::npos);
    EXPECT_FLOAT_EQ(Call<float (*)(Self, int32_t)>("GetFloatImpl")(material, Id("_Glossiness")), 0.75f);
}

TEST_F(MaterialBindingsTest, LocalKeywordsOfAnotherShaderAreSaidAndUsedByIndex)
{
    Shader& lit = LitShader();
    Shader& other = OtherShader();
    Self material = Create(lit);
    // Mirrors the structure that the injected members read through a pointer, so the order and
    // width of the fields are part of the contract: keyword space, name, 32-bit index.
    struct LocalKeyword
    {
        const void* space;
        Str name;
        uint32_t index;
    };
    const LocalKeyword own{&lit.GetKeywordSpace(), ScriptingStringNew("_NORMALMAP"), lit.GetKeywordSpace().FindKeyword("_NORMALMAP")};
    // Carries the other shader's space and name but the index of _NORMALMAP in this one, so using
    // it by index has an effect that can be seen on the own keyword.
    const LocalKeyword foreign{&other.GetKeywordSpace(), ScriptingStringNew("_OTHER"), own.index};
    const auto isEnabled = Call<bool (*)(Self, const LocalKeyword*)>("IsLocalKeywordEnabled_Injected");
    Call<void (*)(Self, const LocalKeyword*)>("EnableLocalKeyword_Injected")(material, &own);
    EXPECT_TRUE(isEnabled(material, &own));
    EXPECT_TRUE(Call<bool (*)(Self, Str)>("IsKeywordEnabled")(material, ScriptingStringNew("_NORMALMAP")));
    m_Log.Clear();
    Call<void (*)(Self, const LocalKeyword*, bool)>("SetLocalKeyword_Injected")(material, &foreign, false);
    EXPECT_NE(Logged().find("Local keyword _OTHER comes from a different shader."), std::string::npos);
    EXPECT_FALSE(isEnabled(material, &own)) << "the index was used all the same";
}

// The managed index is 32 bits and the material's 16: an index past the
// shader's keywords must not wrap around onto one of them.
TEST_F(MaterialBindingsTest, LocalKeywordIndicesPastTheShadersKeywordsChangeAndReadNothing)
{
    Shader& lit = LitShader();
    struct LocalKeyword
    {
        const void* space;
        Str name;
        uint32_t index;
    };
    // The real index that each oversized one below would fall onto if it were cut to 16 bits.
    const uint32_t normalMap = lit.GetKeywordSpace().FindKeyword("_NORMALMAP");
    const LocalKeyword own{&lit.GetKeywordSpace(), ScriptingStringNew("_NORMALMAP"), normalMap};
    const auto isEnabled = Call<bool (*)(Self, const LocalKeyword*)>("IsLocalKeywordEnabled_Injected");
    const auto enable = Call<void (*)(Self, const LocalKeyword*)>("EnableLocalKeyword_Injected");
    const auto disable = Call<void (*)(Self, const LocalKeyword*)>("DisableLocalKeyword_Injected");
    const auto set = Call<void (*)(Self, const LocalKeyword*, bool)>("SetLocalKeyword_Injected");
    // All three share their low 16 bits with the real index: if that were 1, 0x10001 would be cut
    // to 1. The last also has its top bit set, so it is negative as a signed 32-bit index and must
    // not slip past a check that only looks at the upper bound.
    for (const uint32_t index : {normalMap + 0x10000u, normalMap + 0x30000u, 0xFFFF0000u + normalMap})
    {
        SCOPED_TRACE(index);
        const LocalKeyword far{&lit.GetKeywordSpace(), ScriptingStringNew("_FAR"), index};
        // A new material each round, so a keyword left on by one index cannot hide the result of
        // the next.
        Self material = Create(lit);
        enable(material, &far);
        set(material, &far, true);
        EXPECT_FALSE(isEnabled(material, &own)) << "enabling it enabled _NORMALMAP";
        // From here _NORMALMAP is truly on, which turns the question around: the far index must
        // neither read it nor switch it off.
        enable(material, &own);
        EXPECT_FALSE(isEnabled(material, &far)) << "it reads as _NORMALMAP";
        disable(material, &far);
        set(material, &far, false);
        EXPECT_TRUE(isEnabled(material, &own)) << "disabling it disabled _NORMALMAP";
    }
}

// A shader read again, on a loading thread or on the main thread, gets a new
// keyword space; keywords made from the space it had would name other keywords
// by their indices.
TEST_F(MaterialBindingsTest, LocalKeywordsMadeBeforeTheShaderWasReadAgainAreRefused)
{
    for (const bool onLoadingThread : {true, false})
    {
        SCOPED_TRACE(onLoadingThread ? "read again on a loading thread" : "read again on the main thread");
        Shader& lit = LitShader();
        Self material = Create(lit);
        struct LocalKeyword
        {
            const void* space;
            Str name;
            uint32_t index;
        };
        // Taken before the shader is read again, so it keeps the address of the space it was made
        // from along with the index that was right then.
        const LocalKeyword stale{&lit.GetKeywordSpace(), ScriptingStringNew("_DETAIL"), lit.GetKeywordSpace().FindKeyword("_DETAIL")};
        SerializedShader again = LitForm();
        // The names are put in another order so that the old index of _DETAIL lands on _NORMALMAP.
        // With the order unchanged, using the stale index would hit the right keyword and the test
        // would show nothing.
        again.m_KeywordNames = {"_DETAIL", "_EMISSION", "_NORMALMAP"};
        const dynamic_array<uint8_t> bytes = BytesOf(again);
        bool read = false;
        const auto readAgain = [&] {
            read = ReadObject(bytes, lit);
            lit.AfterSerializedRead();
        };
        if (onLoadingThread)
        {
            // Joined at once: the loading thread writes read and the shader, and neither may be
            // looked at before it has finished.
            std::thread(readAgain).join();
        }
        else
        {
            readAgain();
        }
        ASSERT_TRUE(read);
        // Runs on the main thread in both rounds; only the read and the step right after it change
        // threads.
        lit.AwakeFromLoad(0);
        // The rest of the round depends on this collision, so the test stops here if it does not
        // hold.
        ASSERT_EQ(lit.GetKeywordSpace().FindKeyword("_NORMALMAP"), stale.index) << "the old index names another keyword now";

        const auto isEnabled = Call<bool (*)(Self, const LocalKeyword*)>("IsLocalKeywordEnabled_Injected");
        const auto isEnabledByName = [&](const char* name) { return Call<bool (*)(Self, Str)>("IsKeywordEnabled")(material, ScriptingStringNew(name)); };
        Call<void (*)(Self, Str)>("EnableKeyword")(material, ScriptingStringNew("_NORMALMAP"));
        m_Log.Clear();
        // _NORMALMAP was just enabled by name and sits at the stale index, so a lookup by index
        // alone would answer true.
        EXPECT_FALSE(isEnabled(material, &stale));
        // Applied by index this would switch _NORMALMAP off, which the next check rules out.
        Call<void (*)(Self, const LocalKeyword*, bool)>("SetLocalKeyword_Injected")(material, &stale, false);
        EXPECT_TRUE(isEnabledByName("_NORMALMAP"));
        Call<void (*)(Self, const LocalKeyword*)>("EnableLocalKeyword_Injected")(material, &stale);
        EXPECT_FALSE(isEnabledByName("_DETAIL"));
        EXPECT_NE(Logged().find("Local keyword _DETAIL was made before shader 'Lit' was loaded again and is ignored"), std::string::npos);
        // The stale space is recognised as an earlier one of this very shader and must not be
        // reported as belonging to another.
        EXPECT_EQ(Logged().find("comes from a different shader"), std::string::npos);

        // Made from the current space, the same name works.
        const LocalKeyword fresh{&lit.GetKeywordSpace(), ScriptingStringNew("_DETAIL"), lit.GetKeywordSpace().FindKeyword("_DETAIL")};
        // Shows that the refusal was tied to the old keyword space and not to the name or the
        // material.
        Call<void (*)(Self, const LocalKeyword*)>("EnableLocalKeyword_Injected")(material, &fresh);
        EXPECT_TRUE(isEnabled(material, &fresh));
        EXPECT_TRUE(isEnabledByName("_DETAIL"));
        // The replaced runtime shader goes at the frame step.
        Shader::ProcessPendingResets();
    }
}

TEST_F(MaterialBindingsTest, EnabledKeywordsComeBackInIndexOrderAndSettingThemReplacesTheWholeSet)
{
    using ManagedKeyword = ZerozaEngine::Rendering::LocalKeyword;
    Shader& lit = LitShader();
    const LocalKeywordSpace& space = lit.GetKeywordSpace();
    Self material = Create(lit);
    // Enabled in the opposite order to their indices, so the order in which they were switched on
    // cannot pass for index order.
    for (const char* name : {"_DETAIL", "_EMISSION"})
        Call<void (*)(Self, Str)>("EnableKeyword")(material, ScriptingStringNew(name));
    const auto get = Call<Arr (*)(Self)>("GetEnabledKeywords");
    // Besides collecting the names, this checks that each returned keyword points at the shader's
    // current space and that its index matches its name there.
    const auto names = [&] {
        std::vector<std::string> out;
        Arr enabled = get(material);
        for (uint32_t i = 0; i < ScriptingArrayLength(enabled); ++i)
        {
            // Keywords are structures stored inline in the array, so the element size is that of
            // the whole structure and not of a reference.
            const auto& keyword = *static_cast<ManagedKeyword*>(ScriptingArrayElementPtr(enabled, sizeof(ManagedKeyword), i));
            EXPECT_EQ(keyword.space, &space);
            EXPECT_EQ(uint32_t(keyword.index), space.FindKeyword(ScriptingStringToCoreString(keyword.name).c_str()));
            out.push_back(ScriptingStringToCoreString(keyword.name).c_str());
        }
        return out;
    };
    EXPECT_EQ(names(), (std::vector<std::string>{"_EMISSION", "_DETAIL"})) << "in index order";

    // The normal map and an index past the shader's keywords, which is skipped.
    auto wanted = rt::Array<ManagedKeyword>::New(2);
    // The const_cast is there only because the managed field is a non-const pointer.
    wanted[0] = ManagedKeyword{const_cast<LocalKeywordSpace*>(&space), ScriptingStringNew("_NORMALMAP"), int32_t(space.FindKeyword("_NORMALMAP"))};
    wanted[1] = ManagedKeyword{const_cast<LocalKeywordSpace*>(&space), ScriptingStringNew("_FAR"), 4000};
    const auto set = Call<void (*)(Self, Arr)>("SetEnabledKeywords");
    set(material, wanted.get());
    // _EMISSION and _DETAIL were on before and are not in the array, so their absence shows that
    // the set was replaced and not added to.
    EXPECT_EQ(names(), (std::vector<std::string>{"_NORMALMAP"}));
    set(material, nullptr);
    // A null array on a live material counts as an empty set and switches everything off; it is
    // not an error.
    EXPECT_TRUE(names().empty());
}

// The keyword setters replace the whole set: an array of another element type,
// taken for an empty one, would switch every keyword off.
TEST_F(MaterialBindingsTest, KeywordSettersRefuseArraysOfAnotherElementType)
{
    Shader& lit = LitShader();
    Self material = Create(lit);
    const auto enable = Call<void (*)(Self, Str)>("EnableKeyword");
    auto ints = rt::Array<int32_t>::New(2);
    auto globals = rt::Array<ZerozaEngine::Rendering::GlobalKeyword>::New(1);
    // Holds the name of a keyword the shader does declare, so the refusal must come from the
    // element type and not from an unknown name.
    globals[0] = ZerozaEngine::Rendering::GlobalKeyword{ScriptingStringNew("_DETAIL"), 0};
    const struct
    {
        const char* member;
        Arr values;
        const char* message;
    } cases[] = {
        {"SetShaderKeywords", ints.get(), "Array 'names' does not hold objects."},
        {"SetEnabledKeywords", ints.get(), "Array 'keywords' holds elements of another type than LocalKeyword."},
        {"SetEnabledKeywords", globals.get(), "Array 'keywords' holds elements of another type than LocalKeyword."},
    };
    for (const auto& c : cases)
    {
        // Switched on again for each case, so one setter that wrongly cleared the set does not
        // make the following cases fail as well.
        enable(material, ScriptingStringNew("_DETAIL"));
        enable(material, ScriptingStringNew("EXTRA"));
        const RaisedException raised = CatchManaged([&] { Call<void (*)(Self, Arr)>(c.member)(material, c.values); });
        EXPECT_EQ(raised.className, "ArgumentException") << c.member;
        EXPECT_EQ(raised.message, c.message) << c.member;
        EXPECT_TRUE(Native(material).IsKeywordEnabled("_DETAIL")) << c.member;
        // EXTRA is not declared by the shader, so it cannot be checked as enabled; the length of
        // the list shows that it was kept.
        const dynamic_array<core::string> kept = Native(material).GetShaderKeywords();
        EXPECT_EQ(kept.size(), 2u) << c.member << ": the undeclared name stays listed";
    }
}

TEST_F(MaterialBindingsTest, TexturePropertyNamesRefillTheManagedListInPlace)
{
    using NameList = System::Collections::Generic::List<System::String*>;
    Self material = Create(LitShader());
    auto* list = rt::New<NameList>();
    // Three old entries against a single texture property: the list has to shrink as well as be
    // overwritten.
    for (const char* stale : {"a", "b", "c"})
        list->Add(ScriptingStringNew(stale));
    const int32_t version = list->_version;
    // The native side writes the list's own fields directly, which is why the test looks at _items
    // and _version and not only at the count.
    Call<void (*)(Self, Self)>("GetTexturePropertyNamesInternal")(material, list);
    ASSERT_EQ(list->get_Count(), 1);
    EXPECT_EQ(std::string(ScriptingStringToCoreString(list->_items[0]).c_str()), "_MainTex");
    // A slot beyond the count would otherwise keep its old string reachable for the garbage
    // collector.
    EXPECT_EQ(list->_items[1], nullptr) << "stale slots are cleared";
    // The version is what a running enumerator compares to notice a change, so a refill has to
    // move it; it counts as one change, not one per name.
    EXPECT_EQ(list->_version, version + 1);
}

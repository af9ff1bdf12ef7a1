// The managed Shader and GraphicsBuffer classes: declared-property queries and
// their neutral answers, ids and tags, the global keywords, global values and
// arrays, the buffer's receiver, and flares made from code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bindings/tests/BindingTestSupport.h"
#include "bindings/tests/GlobalShaderStateScope.h"
#include "bindings/tests/ManagedRuntimeStart.h"
#include "bindings/tests/RecordManagedTypes.h"
#include "core/math/Matrix4x4f.h"
#include "core/math/Vector3f.h"
#include "core/scripting/ScriptingWrapperLayout.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/GraphicsBuffer.h"
#include "graphics/shaders/ShaderKeywordSpace.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/tests/MaterialTestFixture.h"
#include "rendering/flares/Flare.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "sdk/runtime/fixture/CoreModule.h"

namespace
{
using namespace BindingTestTypes;

// Looks up a Shader member by name and returns it as the function pointer type the caller spells
// out. The name is a string, so the compiler cannot compare that type with the real signature; a
// changed binding must be changed at its uses here too.
template<typename Function>
Function Call(const char* member)
{
    return MemberCall<Function>("ZerozaEngine.Shader", member);
}

// The native side's index for a property name, used as the expected value or as the argument of
// calls that take an id.
int32_t Id(const char* name) { return FastPropertyName(name).index; }
// Whole, NULs and all.
std::string Text(Str text)
{
    // A null string gets a text of its own, so a check that expects an empty string fails when the
    // binding answers null.
    if (text == nullptr)
        return "(null)";
    const core::string converted = ScriptingStringToCoreString(text);
    // Building from pointer and size keeps what follows a NUL. From the pointer alone, an "a",
    // NUL, "b" string would come out as "a" and the tag tests below could not tell such names
    // apart.
    return std::string(converted.c_str(), converted.size());
}

// Each test runs against a stub graphics device of its own, while the managed runtime is started
// once for the suite. The helpers build the managed arguments that the bindings take.
class ShaderBindingsTest : public MaterialTest
{
protected:
    static void SetUpTestSuite() { ManagedRuntimeStart::Start(); }
    // A wrapper with no native object behind it. Tests pass it beside a plain null, since bindings
    // have to refuse both.
    static Self Destroyed() { return DetachedManagedObject(); }
    static Arr Floats(const std::vector<float>& values) { return ManagedFloats(values); }

    // Declaration order matters: the scope is constructed from the device, so the device has to
    // come first. Destruction runs in reverse, which ends the scope while the device still exists.
    StubGfxDevice m_Device;
    CurrentGfxDeviceScope m_DeviceScope{m_Device};
    GlobalShaderStateScope m_ShaderState;
};
} // namespace

TEST_F(ShaderBindingsTest, DeclaredPropertiesAnswerNeutrallyOutsideTheDeclaredRange)
{
    Self lit = GetOrCreateScriptingWrapper(&LitShader());
    const auto name = Call<Str (*)(Self, int32_t)>("GetPropertyName");
    const auto nameId = Call<int32_t (*)(Self, int32_t)>("GetPropertyNameId");
    const auto type = Call<int32_t (*)(Self, int32_t)>("GetPropertyType");
    const auto defaultValue = Call<void (*)(Self, int32_t, Vector4f*)>("GetPropertyDefaultValue_Injected");
    // The count is asserted before the rest because the indices below depend on it: six properties
    // make 0 to 5 the valid range, with _Mode last at 5.
    ASSERT_EQ(Call<int32_t (*)(Self)>("GetPropertyCount")(lit), 6);
    EXPECT_EQ(Text(name(lit, 1)), "_Offsets");
    EXPECT_EQ(nameId(lit, 1), Id("_Offsets"));
    Vector4f offsets;
    defaultValue(lit, 1, &offsets);
    EXPECT_EQ(offsets.w, 4.0f);

    // The values sit just below the range, just past its end at 6, and far beyond it, so an
    // off-by-one in either bound shows up.
    for (int32_t outside : {-1, 6, 1000})
    {
        EXPECT_EQ(name(lit, outside), nullptr) << outside;
        EXPECT_EQ(nameId(lit, outside), -1) << outside;
        EXPECT_EQ(type(lit, outside), 0) << outside;
        // Starting from nines shows that the call writes zero itself; an output left untouched
        // would still read 9.
        Vector4f value(9, 9, 9, 9);
        defaultValue(lit, outside, &value);
        EXPECT_EQ(value.x, 0.0f) << outside;
    }
    // A missing shader is an error, unlike a bad index: both forms raise an exception that names
    // the parameter, even though index 0 would be valid.
    for (Self missing : {Self(nullptr), Destroyed()})
        EXPECT_EQ(CatchManaged([&] { name(missing, 0); }).paramName, "shader");

    const auto find = Call<int32_t (*)(Self, Str)>("FindPropertyIndex");
    EXPECT_EQ(find(lit, ScriptingStringNew("_Mode")), 5);
    EXPECT_EQ(find(lit, nullptr), -1) << "a null name matches nothing";
    // The name is null as well, which alone would answer -1. The exception therefore shows that
    // the shader is checked before the name.
    EXPECT_EQ(CatchManaged([&] { find(Destroyed(), nullptr); }).className, "NullReferenceException");
    EXPECT_EQ(CatchManaged([&] { Call<int32_t (*)(Self)>("get_maximumLOD")(nullptr); }).className, "NullReferenceException");
}

TEST_F(ShaderBindingsTest, IdsAndTagsOfNothing)
{
    EXPECT_EQ(Call<int32_t (*)(Str)>("PropertyToID")(nullptr), -1);
    EXPECT_EQ(Call<int32_t (*)(Str)>("PropertyToID")(ScriptingStringNew("_Color")), Id("_Color"));
    // Id 0 and the empty tag map to each other in both directions, which is why other tag queries
    // can answer 0 for no value. A null property name gives -1 instead.
    EXPECT_EQ(Text(Call<Str (*)(int32_t)>("IDToTag")(0)), "");
    EXPECT_EQ(Call<int32_t (*)(Str)>("TagToID")(ScriptingStringNew("")), 0);
    const int32_t tag = Call<int32_t (*)(Str)>("TagToID")(ScriptingStringNew("BindingsTag"));
    EXPECT_EQ(Text(Call<Str (*)(int32_t)>("IDToTag")(tag)), "BindingsTag");
}

// Tags are interned with their length: a NUL in a name, even its first character,
// is part of the name, and the empty tag stays the empty name's alone.
TEST_F(ShaderBindingsTest, ATagNameHoldingANulIsATagOfItsOwn)
{
    const auto tagToID = Call<int32_t (*)(Str)>("TagToID");
    const auto idToTag = Call<Str (*)(int32_t)>("IDToTag");
    const int32_t plain = tagToID(ScriptingStringNew("BindingsNulTag"));
    // The lengths are spelled out because a std::string built from a bare literal stops at the
    // first NUL. The first name is 14 characters, a NUL and an x, so 16; without the length it
    // would equal the plain tag, and the other two would be empty.
    const std::string names[] = {std::string("BindingsNulTag\0x", 16), std::string("\0BindingsNulTag", 15), std::string("\0", 1)};
    for (const std::string& name : names)
    {
        const int32_t id = tagToID(ScriptingStringNewLength(name.data(), int32_t(name.size())));
        EXPECT_NE(id, 0) << "not the empty tag, " << name.size() << " characters";
        EXPECT_NE(id, plain) << name.size() << " characters";
        // Going back from id to text has to return the whole name, so a tag that was told apart
        // but stored cut short fails here.
        EXPECT_EQ(Text(idToTag(id)), name) << name.size() << " characters";
    }
}

// Cut at a NUL it holds, a managed name would name the property of its first part.
TEST_F(ShaderBindingsTest, APropertyNameHoldingANulNamesNoProperty)
{
    const auto propertyToID = Call<int32_t (*)(Str)>("PropertyToID");
    // Explicit lengths again keep the NUL: six characters, a NUL and an x make 8, and a NUL before
    // the six makes 7.
    const struct
    {
        const char* what;
        std::string name;
    } cases[] = {
        {"NUL inside", std::string("_Color\0x", 8)},
        {"NUL first", std::string("\0_Color", 7)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(propertyToID(ScriptingStringNewLength(c.name.data(), int32_t(c.name.size()))), -1) << c.what;
    // The uncut name does have an id, so the -1 answers above come from the NUL and not from the
    // name being unusable.
    EXPECT_NE(Id("_Color"), -1);
}

TEST_F(ShaderBindingsTest, FindBuiltinAnswersTheRegisteredShadersWrapperOrNull)
{
    const auto findBuiltin = Call<Self (*)(Str)>("FindBuiltin");
    Shader* error = Shader::GetErrorShader();
    ASSERT_NE(error, nullptr);
    // This compares managed references, not names: the binding must return the same wrapper that
    // the native shader already maps to.
    EXPECT_EQ(findBuiltin(ScriptingStringNew("Internal-ErrorShader.shader")), GetOrCreateScriptingWrapper(error));
    EXPECT_EQ(findBuiltin(ScriptingStringNew("Hidden/InternalErrorShader")), nullptr) << "builtin resources go by resource name";
    EXPECT_EQ(findBuiltin(nullptr), nullptr);
}

TEST_F(ShaderBindingsTest, GlobalKeywordsAreAddedOnlyByEnabling)
{
    ShaderKeywordSpace& space = *GetGlobalShaderKeywordSpace();
    const uint32_t before = space.GetKeywordCount();
    // The counts below hold only if this name is not yet in the global keyword space, which is
    // shared beyond this test; hence a newly made name and a count taken relative to the start.
    const std::string keyword = NewKeywordName("BINDING_SHADER_KEYWORD");
    const auto isEnabled = Call<bool (*)(Str)>("IsKeywordEnabled");
    // Disabling and querying an unknown keyword both take a name, yet neither may add it. The
    // count is read after both calls, so either one adding it would fail the check.
    Call<void (*)(Str)>("DisableKeyword")(ScriptingStringNew(keyword.c_str()));
    EXPECT_FALSE(isEnabled(ScriptingStringNew(keyword.c_str())));
    EXPECT_EQ(space.GetKeywordCount(), before);
    Call<void (*)(Str)>("EnableKeyword")(ScriptingStringNew(keyword.c_str()));
    EXPECT_EQ(space.GetKeywordCount(), before + 1);
    EXPECT_TRUE(isEnabled(ScriptingStringNew(keyword.c_str())));

    // Matches the argument the fast calls read, a string reference followed by the index. The name
    // stays null in both values below, so the calls have to work from the index alone.
    struct Keyword
    {
        Str name;
        uint32_t index;
    };
    const Keyword known{nullptr, space.FindKeyword(keyword.c_str())};
    Call<void (*)(const Keyword*, bool)>("SetKeywordFast_Injected")(&known, false);
    EXPECT_FALSE(Call<bool (*)(const Keyword*)>("IsKeywordEnabledFast_Injected")(&known));
    // Five past the current count is an index no keyword has. Setting it must be ignored, reading
    // it must give false, and the count must not grow to reach it.
    const Keyword beyond{nullptr, space.GetKeywordCount() + 5};
    Call<void (*)(const Keyword*, bool)>("SetKeywordFast_Injected")(&beyond, true);
    EXPECT_FALSE(Call<bool (*)(const Keyword*)>("IsKeywordEnabledFast_Injected")(&beyond));
    EXPECT_EQ(space.GetKeywordCount(), before + 1);
}

TEST_F(ShaderBindingsTest, GlobalValuesDefaultWhenAbsentAndBuiltinIdsReachTheDevice)
{
    Matrix4x4f matrix;
    // Makes the matrix differ from identity beforehand, so the check proves that the absent value
    // was written. The vector starts at ones for the same reason.
    matrix.m_Data[0] = 5;
    Call<void (*)(int32_t, Matrix4x4f*)>("GetGlobalMatrixImpl_Injected")(Id("_BindingAbsentMatrix"), &matrix);
    EXPECT_TRUE(matrix.IsIdentity(0));
    Vector4f vector(1, 1, 1, 1);
    Call<void (*)(int32_t, Vector4f*)>("GetGlobalVectorImpl_Injected")(Id("_BindingAbsentVector"), &vector);
    EXPECT_EQ(vector.x, 0.0f);

    Call<void (*)(int32_t, float)>("SetGlobalFloatImpl")(Id("_BindingGlobal"), 2.5f);
    EXPECT_EQ(Call<float (*)(int32_t)>("GetGlobalFloatImpl")(Id("_BindingGlobal")), 2.5f);
    Call<void (*)(int32_t, int32_t)>("SetGlobalIntImpl")(Id("_BindingGlobalInt"), 7);
    EXPECT_EQ(Call<int32_t (*)(int32_t)>("GetGlobalIntImpl")(Id("_BindingGlobalInt")), 7);

    // A built-in vector id is the 0x40000000 tag combined with a table index. Here that is
    // 0x40000003, so the write must land in entry 3 of the device's vectors, and reading the same
    // id must return it.
    const int32_t builtinVector = int32_t(0x40000000u | 3u);
    const Vector4f written(1, 2, 3, 4);
    Call<void (*)(int32_t, const Vector4f*)>("SetGlobalVectorImpl_Injected")(builtinVector, &written);
    EXPECT_EQ(m_Device.GetTransformState().builtins.vectors[3].z, 3.0f);
    Vector4f read;
    Call<void (*)(int32_t, Vector4f*)>("GetGlobalVectorImpl_Injected")(builtinVector, &read);
    EXPECT_EQ(read.w, 4.0f);
}

// Any id with a built-in tag reaches these calls; one past the device's table
// names no built-in: it writes nothing there and reads as absent.
TEST_F(ShaderBindingsTest, BuiltinIdsPastTheDevicesTablesNameNothing)
{
    // This is a copy taken before any write, whereas the lambda reads the device's current state
    // by reference on each call. Holding a reference here would compare the state with itself.
    const BuiltinShaderParamValues before = m_Device.GetTransformState().builtins;
    const auto unchanged = [&] {
        // Comparing raw bytes of all three tables, not just the one being written, also catches a
        // write that runs past one table into the next. The dirty flags are compared because a
        // refused write must not mark anything changed.
        const BuiltinShaderParamValues& now = m_Device.GetTransformState().builtins;
        return now.paramsDirty == before.paramsDirty && std::memcmp(now.vectors, before.vectors, sizeof(now.vectors)) == 0 &&
               std::memcmp(now.matrices, before.matrices, sizeof(now.matrices)) == 0 &&
               std::memcmp(now.textures, before.textures, sizeof(now.textures)) == 0;
    };
    // The first index is the one just past the table; the second has all 30 bits below the tags
    // set, giving the id 0x7FFFFFFF.
    for (const uint32_t index : {uint32_t(kBuiltinVectorParamCount), 0x3FFFFFFFu})
    {
        const int32_t id = int32_t(0x40000000u | index);
        const Vector4f written(1, 2, 3, 4);
        Call<void (*)(int32_t, const Vector4f*)>("SetGlobalVectorImpl_Injected")(id, &written);
        EXPECT_TRUE(unchanged()) << index;
        Vector4f read(9, 9, 9, 9);
        Call<void (*)(int32_t, Vector4f*)>("GetGlobalVectorImpl_Injected")(id, &read);
        EXPECT_TRUE(read.x == 0 && read.y == 0 && read.z == 0 && read.w == 0) << index;
    }
    for (const uint32_t index : {uint32_t(kBuiltinMatrixParamCount), 0x3FFFFFFFu})
    {
        // Matrix ids carry the top bit, so they are negative as int32_t: the largest index gives
        // 0xBFFFFFFF. A range check on the signed value would treat these differently from vector
        // ids.
        const int32_t id = int32_t(0x80000000u | index);
        Matrix4x4f written;
        for (float& value : written.m_Data)
            value = 7;
        Call<void (*)(int32_t, const Matrix4x4f*)>("SetGlobalMatrixImpl_Injected")(id, &written);
        EXPECT_TRUE(unchanged()) << index;
        // Starts as the matrix of sevens, so identity can come only from the read itself.
        Matrix4x4f read = written;
        Call<void (*)(int32_t, Matrix4x4f*)>("GetGlobalMatrixImpl_Injected")(id, &read);
        EXPECT_TRUE(read.IsIdentity(0)) << index;
    }
}

TEST_F(ShaderBindingsTest, GlobalArraysRefuseCountsPastTheArrayAndShortExtracts)
{
    const int32_t weights = Id("_BindingGlobalWeights");
    const auto set = Call<void (*)(int32_t, Arr, int32_t)>("SetGlobalFloatArrayImpl");
    const auto count = Call<int32_t (*)(int32_t)>("GetGlobalFloatArrayCountImpl");
    // The count is passed separately from the array, so the binding has to compare the two: one
    // element with a count of 2 is refused, and a null array with a count of 1 is refused as well.
    EXPECT_EQ(CatchManaged([&] { set(weights, Floats({1}), 2); }).message, "Array 'values' holds 1 elements, but 2 are needed.");
    EXPECT_EQ(CatchManaged([&] { set(weights, nullptr, 1); }).className, "ArgumentException");
    // Neither refused call may leave anything behind: the id still counts as absent, with length
    // 0.
    EXPECT_EQ(count(weights), 0);
    EXPECT_EQ(ScriptingArrayLength(Call<Arr (*)(int32_t)>("GetGlobalFloatArrayImpl")(weights)), 0u);

    set(weights, Floats({1, 2, 3}), 3);
    EXPECT_EQ(count(weights), 3);
    const auto extract = Call<void (*)(int32_t, Arr)>("ExtractGlobalFloatArrayImpl");
    // Extraction fills the caller's array in place, so one shorter than the three stored values
    // must be refused rather than partly filled.
    EXPECT_EQ(CatchManaged([&] { extract(weights, Floats({0})); }).message, "Array 'values' holds 1 elements, but 3 are needed.");
    Arr into = Floats({0, 0, 0});
    extract(weights, into);
    // The last element is checked because it shows that the copy reached the end of the array.
    EXPECT_EQ(static_cast<float*>(ScriptingArrayElementPtr(into, sizeof(float), 0))[2], 3.0f);
}

TEST_F(ShaderBindingsTest, GraphicsBufferGettersNeedTheirNativeBuffer)
{
    const auto getCount = InternalCall<int32_t (*)(Self)>("ZerozaEngine.GraphicsBuffer::get_count");
    // A plain managed Object is enough here, since the getters reach the buffer through the
    // wrapper's cached native pointer. Until that is set, the call fails with the same parameter
    // name as for null.
    Self managed = ScriptingObjectNew(ZerozaEngine::Object::StaticClass());
    EXPECT_EQ(CatchManaged([&] { getCount(managed); }).paramName, "_zeroza_self");
    EXPECT_EQ(CatchManaged([&] { getCount(nullptr); }).paramName, "_zeroza_self");
    GraphicsBuffer buffer(6, 16, 0x10, 0);
    SetCachedPtrOnScriptingWrapper(managed, &buffer);
    EXPECT_EQ(getCount(managed), 6);
    EXPECT_EQ(InternalCall<int32_t (*)(Self)>("ZerozaEngine.GraphicsBuffer::get_stride")(managed), 16);
    // The buffer lives on the stack while the managed object belongs to the runtime, so the
    // pointer is cleared before the buffer goes out of scope.
    SetCachedPtrOnScriptingWrapper(managed, nullptr);
}

TEST_F(ShaderBindingsTest, SubshaderIndicesOutsideTheShaderAnswerMinusOne)
{
    Shader& shader = LitShader();
    Self lit = GetOrCreateScriptingWrapper(&shader);
    const auto passes = Call<int32_t (*)(Self, int32_t)>("GetPassCountInSubshader");
    // With a single subshader, 0 is the one valid index, and -1 and 1 are its nearest neighbours
    // outside.
    ASSERT_EQ(Call<int32_t (*)(Self)>("get_subshaderCount")(lit), 1);
    EXPECT_EQ(passes(lit, 0), 2);
    EXPECT_EQ(passes(lit, -1), -1);
    EXPECT_EQ(passes(lit, 1), -1);
    // The keyword space comes back as a native address through the output pointer, and it must be
    // the shader's own object, not a copy.
    const void* space = nullptr;
    Call<void (*)(Self, const void**)>("get_keywordSpace_Injected")(lit, &space);
    EXPECT_EQ(space, &shader.GetKeywordSpace());
}

TEST_F(ShaderBindingsTest, TagValuesOfPassesAndSubshadersAreZeroOutsideTheShaderOrForAnAbsentTag)
{
    Self lit = GetOrCreateScriptingWrapper(&LitShader());
    // Tag values are tag ids themselves, so expected results are built with the same lookup as the
    // tag names. The 0 used for absent values is the id of the empty tag.
    const auto tag = [](const char* name) { return ShaderTagNameToID(name); };
    const auto inSubShader = Call<int32_t (*)(Self, int32_t, int32_t, int32_t)>("Internal_FindPassTagValueInSubShader");
    const auto ofActive = Call<int32_t (*)(Self, int32_t, int32_t)>("Internal_FindPassTagValue");
    const auto ofSubShader = Call<int32_t (*)(Self, int32_t, int32_t)>("Internal_FindSubshaderTagValue");
    struct Case
    {
        int32_t subShader, pass;
        const char* tag;
        int32_t expected;
    };
    // Subshader 0 has passes 0 and 1. The rows after the two found values change one thing at a
    // time: an absent tag, a pass past the end or negative, then a subshader past the end or
    // negative.
    const Case passes[] = {{0, 0, "LIGHTMODE", tag("FORWARDBASE")}, {0, 1, "LIGHTMODE", tag("SHADOWCASTER")}, {0, 0, "Absent", 0},
                           {0, 2, "LIGHTMODE", 0}, {0, -1, "LIGHTMODE", 0}, {1, 0, "LIGHTMODE", 0}, {-1, 0, "LIGHTMODE", 0}};
    for (const Case& c : passes)
    {
        EXPECT_EQ(inSubShader(lit, c.subShader, c.pass, tag(c.tag)), c.expected) << c.subShader << "/" << c.pass << " " << c.tag;
        // The active-subshader call takes no subshader index, so rows for another subshader have
        // no counterpart there.
        if (c.subShader == 0)
        {
            EXPECT_EQ(ofActive(lit, c.pass, tag(c.tag)), c.expected) << "active subshader, pass " << c.pass;
        }
    }
    EXPECT_EQ(ofSubShader(lit, 0, tag("RenderType")), tag("Opaque"));
    EXPECT_EQ(ofSubShader(lit, 0, tag("Absent")), 0);
    EXPECT_EQ(ofSubShader(lit, 1, tag("RenderType")), 0);
    for (Self missing : {Self(nullptr), Destroyed()})
    {
        EXPECT_EQ(CatchManaged([&] { ofActive(missing, 0, tag("LIGHTMODE")); }).className, "NullReferenceException");
        EXPECT_EQ(CatchManaged([&] { ofSubShader(missing, 0, tag("RenderType")); }).className, "NullReferenceException");
    }
}

TEST_F(ShaderBindingsTest, GlobalKeywordListsHoldEveryKeywordAndTheEnabledOnesInIndexOrder)
{
    using ManagedKeyword = ZerozaEngine::Rendering::GlobalKeyword;
    ShaderKeywordSpace& space = *GetGlobalShaderKeywordSpace();
    // Turns a managed keyword array into name and index pairs that compare by value. The structs
    // lie inline in the array, so the element size must be that of the whole struct, not of a
    // reference.
    const auto listed = [](Arr keywords) {
        std::vector<std::pair<std::string, int32_t>> out;
        for (uint32_t i = 0; i < ScriptingArrayLength(keywords); ++i)
        {
            const auto& keyword = *static_cast<ManagedKeyword*>(ScriptingArrayElementPtr(keywords, sizeof(ManagedKeyword), i));
            out.emplace_back(Text(keyword.name), keyword.index);
        }
        return out;
    };
    // Both lambdas call the binding anew each time, so results taken after a disable reflect the
    // change.
    const auto all = [&] { return listed(Call<Arr (*)()>("GetAllGlobalKeywords")()); };
    const auto enabled = [&] { return listed(Call<Arr (*)()>("GetEnabledGlobalKeywords")()); };
    // B is enabled before A so that it gets the lower index. Index order then differs from
    // alphabetical order, and a list sorted by name would fail.
    for (const char* name : {"BINDING_LISTED_B", "BINDING_LISTED_A"})
        Call<void (*)(Str)>("EnableKeyword")(ScriptingStringNew(name));
    const int32_t a = int32_t(space.FindKeyword("BINDING_LISTED_A")), b = int32_t(space.FindKeyword("BINDING_LISTED_B"));
    const std::vector<std::pair<std::string, int32_t>> everything = all();
    ASSERT_EQ(everything.size(), space.GetKeywordCount());
    // In the full list a keyword's position equals its index, which is what lets the next check
    // look up A by its index.
    for (int32_t i = 0; i < int32_t(everything.size()); ++i)
        EXPECT_EQ(everything[size_t(i)].second, i);
    EXPECT_EQ(everything[size_t(a)].first, "BINDING_LISTED_A");
    const std::vector<std::pair<std::string, int32_t>> on = enabled();
    // The whole list is compared, so this also needs no other global keyword to be enabled when
    // the test runs.
    EXPECT_EQ(on, (std::vector<std::pair<std::string, int32_t>>{{"BINDING_LISTED_B", b}, {"BINDING_LISTED_A", a}})) << "in index order";
    Call<void (*)(Str)>("DisableKeyword")(ScriptingStringNew("BINDING_LISTED_B"));
    EXPECT_EQ(enabled(), (std::vector<std::pair<std::string, int32_t>>{{"BINDING_LISTED_A", a}}));
    EXPECT_EQ(all().size(), everything.size()) << "disabling keeps the keyword";
    Call<void (*)(Str)>("DisableKeyword")(ScriptingStringNew("BINDING_LISTED_A"));
}

TEST_F(ShaderBindingsTest, TexturePropertyDetailsAttributesAndTextureStacksOfDeclaredProperties)
{
    SerializedShader parsed = Named("Detailed", {SubShaderOf({NormalPass("Only")})});
    SerializedProperty texture = Declared("_Detail", kDeclaredTexture, {});
    texture.m_Attributes.push_back(core::string("NoScaleOffset"));
    texture.m_Attributes.push_back(core::string("Normal"));
    texture.m_DefTexture.m_DefaultName = "bump";
    texture.m_DefTexture.m_TexDim = 3;
    // The property has to be in place before the shader is loaded from this description in the
    // next statement. It is the only one declared, so index 0 is valid and 1 is already outside.
    parsed.m_PropInfo.m_Props.push_back(texture);
    Self shader = GetOrCreateScriptingWrapper(&LoadQuietly(parsed));

    const auto attributes = Call<Arr (*)(Self, int32_t)>("GetPropertyAttributes");
    Arr listed = attributes(shader, 0);
    ASSERT_EQ(ScriptingArrayLength(listed), 2u);
    // The array holds string references, so the element size is that of a reference. Reading the
    // second entry also checks that attribute order is kept.
    EXPECT_EQ(Text(*static_cast<Str*>(ScriptingArrayElementPtr(listed, sizeof(Str), 1))), "Normal");
    EXPECT_EQ(Call<int32_t (*)(Self, int32_t)>("GetPropertyTextureDimension")(shader, 0), 3);
    EXPECT_EQ(Text(Call<Str (*)(Self, int32_t)>("GetPropertyTextureDefaultName")(shader, 0)), "bump");
    EXPECT_EQ(attributes(shader, 1), nullptr) << "outside the declared properties";
    EXPECT_EQ(Call<int32_t (*)(Self, int32_t)>("GetPropertyTextureDimension")(shader, -1), 0);
    EXPECT_EQ(CatchManaged([&] { attributes(Destroyed(), 0); }).paramName, "shader");

    // Name and layer are passed by pointer and can be overwritten. They start with recognisable
    // values so that a failed search can be seen to leave them alone, and a null name pointer must
    // also just give false.
    const auto findStack = Call<bool (*)(Self, int32_t, Str*, int32_t*)>("FindTextureStackImpl");
    Str name = ScriptingStringNew("given");
    int32_t layer = 7;
    EXPECT_FALSE(findStack(shader, 0, &name, &layer));
    EXPECT_EQ(Text(name), "given") << "written back as it came";
    EXPECT_EQ(layer, 7);
    EXPECT_FALSE(findStack(shader, 0, nullptr, &layer));
    // This binding names its shader parameter "s", unlike the property queries, which report
    // "shader".
    EXPECT_EQ(CatchManaged([&] { findStack(nullptr, 0, &name, &layer); }).paramName, "s");
}

TEST_F(ShaderBindingsTest, DestroyingAGraphicsBufferFreesItOnceAndLaterMembersAreRefused)
{
    const auto destroy = InternalCall<void (*)(Self)>("ZerozaEngine.GraphicsBuffer::DestroyBuffer");
    // The live count covers buffers from elsewhere too, so the checks are relative to it.
    const size_t live = GraphicsBuffer::GetLiveCount();
    Self managed = ScriptingObjectNew(ZerozaEngine::Object::StaticClass());
    // Wrapping a null device buffer still creates a counted GraphicsBuffer, so freeing can be
    // tested without any device resource. DestroyBuffer is what releases it.
    SetCachedPtrOnScriptingWrapper(managed, GraphicsBuffer::WrapDeviceBuffer(nullptr));
    ASSERT_EQ(GraphicsBuffer::GetLiveCount(), live + 1);
    destroy(managed);
    EXPECT_EQ(GraphicsBuffer::GetLiveCount(), live);
    // The second call must find no native buffer left on the wrapper; had the old pointer stayed,
    // it would free the same buffer twice. The getter at the end confirms this with the error of a
    // wrapper that has no buffer.
    destroy(managed);
    destroy(nullptr);
    EXPECT_EQ(GraphicsBuffer::GetLiveCount(), live) << "a second destroy and a null buffer do nothing";
    EXPECT_EQ(CatchManaged([&] { InternalCall<int32_t (*)(Self)>("ZerozaEngine.GraphicsBuffer::get_count")(managed); }).paramName,
              "_zeroza_self");
}

TEST_F(ShaderBindingsTest, QueueAndBatchingComeFromTheParsedTags)
{
    struct Case
    {
        std::vector<std::pair<const char*, const char*>> tags;
        int32_t queue, disableBatching;
    };
    // Without tags the queue is 2000 and batching stays enabled as 0. The last case sets both
    // tags, LodFading giving 2 and Overlay 4000, to show that they are read independently.
    const Case cases[] = {{{}, 2000, 0}, {{{"QUEUE", "Transparent"}}, 3000, 0}, {{{"DisableBatching", "true"}}, 2000, 1},
                          {{{"DisableBatching", "LodFading"}, {"QUEUE", "Overlay"}}, 4000, 2}};
    int32_t n = 0;
    for (const Case& c : cases)
    {
        // The counter gives each shader its own name, Tagged0 onwards. It has already advanced
        // when the checks print it, so a failure labelled 1 belongs to the first case.
        Self shader = GetOrCreateScriptingWrapper(&LoadQuietly(Named(("Tagged" + std::to_string(n++)).c_str(), {SubShaderOf({NormalPass("Only")}, c.tags)})));
        EXPECT_EQ(Call<int32_t (*)(Self)>("get_renderQueue")(shader), c.queue) << n;
        EXPECT_EQ(Call<int32_t (*)(Self)>("get_disableBatching")(shader), c.disableBatching) << n;
    }
    EXPECT_EQ(CatchManaged([&] { Call<int32_t (*)(Self)>("get_renderQueue")(Destroyed()); }).className, "NullReferenceException");
}

TEST_F(ShaderBindingsTest, AFlareMadeFromCodeIsAResetRunTimeFlareBoundToItsManagedObject)
{
    const auto create = MemberCall<void (*)(Self)>("ZerozaEngine.Flare", "Internal_Create");
    Self managed = ScriptingObjectNew(ZerozaEngine::Object::StaticClass());
    create(managed);
    // Creation returns nothing; the new flare is reached through the pointer it stored in the
    // managed object.
    auto* flare = static_cast<Flare*>(GetCachedPtrFromScriptingWrapper(managed));
    ASSERT_NE(flare, nullptr);
    EXPECT_TRUE(flare->Is<Flare>());
    EXPECT_EQ(flare->GetRuntimeType().persistentTypeID, 121);
    EXPECT_LT(flare->GetInstanceID(), 0) << "a run-time instance id";
    // The flare must be registered under its id, and the wrapper lookup below must lead back to
    // the same managed object, so the binding holds in both directions.
    EXPECT_EQ(Object::IDToPointer(flare->GetInstanceID()), flare);
    EXPECT_EQ(flare->GetMemoryLabel(), MemLabelId::BaseObject);
    EXPECT_EQ(GetOrCreateScriptingWrapper(flare), managed);
    EXPECT_EQ(flare->GetElements().size(), 1u) << "reset";
    // The test destroys the flare itself, which also removes its registration; otherwise it would
    // stay findable by id after the test ends.
    Object::DestroyAndUnregister(flare);

    const RaisedException raised = CatchManaged([&] { create(nullptr); });
    EXPECT_EQ(raised.className, "NullReferenceException") << "nothing to bind a flare to";
}

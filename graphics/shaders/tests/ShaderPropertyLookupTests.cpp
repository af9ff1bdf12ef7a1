/*
 * Checks the order in which the property lookups try their sources: values held by the current
 * device for builtin names, then a first and a second sheet, then a default that fits the type.
 * The tests fill the sheets and the stub device's builtin tables, run a lookup, and examine the
 * source, value, offset and count it returns. Buffer lookups search the sheets even for
 * builtin-tagged names, and texture lookups also weigh the dimension asked for. Several checks
 * compare addresses, so they prove that a result points at the stored record and not at a copy.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/math/Matrix4x4f.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/ShaderPropertyLookup.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/textures/BuiltinTextures.h"

namespace
{
    // The tag and the index share one integer, so the index must be non-negative and stay clear of
    // the tag's bits. The OR is done unsigned and cast back, because name.index is signed.
    FastPropertyName Tagged(uint32_t tag, int32_t index)
    {
        FastPropertyName name;
        name.index = static_cast<int32_t>(tag | static_cast<uint32_t>(index));
        return name;
    }

    FastPropertyName Plain(int32_t index)
    {
        FastPropertyName name;
        name.index = index;
        return name;
    }

    // Passing texture 0 with dimension -1 builds an unset record, which the texture tests use to
    // force a fallback. The default name then decides whether a builtin texture can stand in.
    TexEnv MakeTexEnv(TextureID texture, int32_t dimension, FastPropertyName defaultName = FastPropertyName())
    {
        TexEnv env{};
        env.texture = texture;
        env.dimension = dimension;
        env.declaredDimension = 1;
        env.defaultTextureName = defaultName;
        env.scaleOffsetIndex = env.texelSizeIndex = env.hdrDecodeIndex = -1;
        return env;
    }

    // The result carries an untyped pointer, so the bytes are copied out instead of read through a
    // cast. The value must not be null, which rules out results whose source is kPropertyNoName.
    float FloatAt(const PropertyLookupResult& result)
    {
        float value;
        std::memcpy(&value, result.value, sizeof(value));
        return value;
    }

    // GoogleTest constructs a new fixture for each test, so sheet contents and builtin values set
    // in one test do not reach the next.
    class ShaderPropertyLookupTest : public ::testing::Test
    {
    protected:
        // Returns a reference into the device's own state, so tests can both change what lookups
        // see and compare result pointers with these addresses.
        BuiltinShaderParamValues& Builtins() { return m_Device.GetTransformState().builtins; }
        // Takes the bare slot number, without the tag that a builtin name carries. The record
        // stores both values as 64-bit unsigned integers, hence the casts here and in later
        // comparisons.
        void SetBuiltinTexture(int32_t index, TextureID texture, int32_t dimension)
        {
            Builtins().textures[index].texture = static_cast<uint64_t>(texture);
            Builtins().textures[index].dimension = static_cast<uint64_t>(dimension);
        }

        // Must stay declared before m_Current, which is built from it: members are constructed in
        // declaration order and destroyed in reverse, so the device outlives the scope.
        StubGfxDevice m_Device;
        CurrentGfxDeviceScope m_Current{m_Device};
        ShaderPropertySheet m_First{MemLabelId::Shader};
        ShaderPropertySheet m_Second{MemLabelId::Shader};
    };
}

TEST_F(ShaderPropertyLookupTest, PlainNamesAreAnsweredByFirstSheetThenSecondThenTypedDefault)
{
    const FastPropertyName both = Plain(501), secondOnly = Plain(502), neither = Plain(503);
    // The two sheets hold different values under the same name, so reading 1.5 shows that the
    // first sheet won.
    m_First.SetFloat(both, 0, 1.5f);
    m_Second.SetFloat(both, 0, 2.5f);
    m_Second.SetFloat(secondOnly, 0, 3.5f);
    m_First.SetVector(secondOnly, (const float[4]){9, 9, 9, 9}, 0); // another type does not answer a float lookup

    const PropertyLookupResult fromFirst = LookupFloatProperty(m_First, m_Second, both);
    EXPECT_EQ(fromFirst.source, kPropertyFromFirstSheet);
    EXPECT_EQ(FloatAt(fromFirst), 1.5f);
    EXPECT_EQ(fromFirst.offset, m_First.GetPropertyOffset(both, kShaderPropertyFloat));
    EXPECT_EQ(fromFirst.count, 1);

    const PropertyLookupResult fromSecond = LookupFloatProperty(m_First, m_Second, secondOnly);
    EXPECT_EQ(fromSecond.source, kPropertyFromSecondSheet);
    EXPECT_EQ(FloatAt(fromSecond), 3.5f);

    struct DefaultCase
    {
        const char* what;
        PropertyLookupResult (*lookup)(const ShaderPropertySheet&, const ShaderPropertySheet&, FastPropertyName);
        size_t bytes;
    };
    Matrix4x4f identity;
    identity.SetIdentity();
    const float zeros[16] = {};
    for (const DefaultCase& test : {DefaultCase{"float", LookupFloatProperty, 4}, DefaultCase{"int", LookupIntProperty, 4},
                                    DefaultCase{"vector", LookupVectorProperty, 16}, DefaultCase{"matrix", LookupMatrixProperty, 64},
                                    DefaultCase{"buffer", LookupBufferProperty, 4}})
    {
        const PropertyLookupResult missing = test.lookup(m_First, m_Second, neither);
        EXPECT_EQ(missing.source, kPropertyDefault) << test.what;
        EXPECT_EQ(missing.offset, -1) << test.what;
        EXPECT_EQ(missing.count, 1) << test.what;
        // Only the matrix case is 64 bytes long, so the size alone selects identity as the
        // expected default. The other cases compare their 4 or 16 bytes with the start of the zero
        // array.
        const void* expected = test.bytes == 64 ? static_cast<const void*>(identity.m_Data) : zeros;
        EXPECT_EQ(std::memcmp(missing.value, expected, test.bytes), 0) << test.what;

        // A default-constructed name differs from a name that is merely not found: it yields a
        // null value instead of a readable default, so callers must check before dereferencing.
        const PropertyLookupResult noName = test.lookup(m_First, m_Second, FastPropertyName());
        EXPECT_EQ(noName.source, kPropertyNoName) << test.what;
        EXPECT_EQ(noName.value, nullptr) << test.what;
    }
}

TEST_F(ShaderPropertyLookupTest, ArraysReportTheirElementCount)
{
    const float values[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Three vectors of four floats use up the twelve values. The third vector therefore starts at
    // float 2 * 4 = 8, which holds 9.
    m_Second.SetArray(Plain(510), kShaderPropertyVector, values, 3, 0);
    const PropertyLookupResult result = LookupVectorProperty(m_First, m_Second, Plain(510));
    EXPECT_EQ(result.source, kPropertyFromSecondSheet);
    EXPECT_EQ(result.count, 3);
    EXPECT_EQ(static_cast<const float*>(result.value)[8], 9.0f);
}

TEST_F(ShaderPropertyLookupTest, BuiltinNamesAreAnsweredFromTheDeviceWhateverTheTypeAsked)
{
    Builtins().vectors[75] = Vector4f(0.5f, 10, 20, 30);
    Builtins().matrices[6].SetIdentity();
    Builtins().matrices[6].m_Data[12] = 4.0f;
    SetBuiltinTexture(3, 77, 2);

    const FastPropertyName time = Tagged(FastPropertyName::kBuiltinVectorTag, 75);
    m_First.SetFloat(time, 0, 99.0f); // a sheet never shadows a builtin
    // A float lookup still returns the address of the whole vector, and the offset is the slot
    // number with the tag removed.
    const PropertyLookupResult vector = LookupFloatProperty(m_First, m_Second, time);
    EXPECT_EQ(vector.source, kPropertyFromBuiltin);
    EXPECT_EQ(vector.value, &Builtins().vectors[75]);
    EXPECT_EQ(vector.offset, 75);
    EXPECT_EQ(vector.count, 1);

    // The count depends on the slot: vector 75 reports a single element, while vector 8 reports
    // eight.
    const PropertyLookupResult lights = LookupVectorProperty(m_First, m_Second, Tagged(FastPropertyName::kBuiltinVectorTag, 8));
    EXPECT_EQ(lights.count, 8) << "the light positions are an array of eight";

    const PropertyLookupResult shadows = LookupIntProperty(m_First, m_Second, Tagged(FastPropertyName::kBuiltinMatrixTag, 6));
    EXPECT_EQ(shadows.value, &Builtins().matrices[6]);
    EXPECT_EQ(shadows.count, 4);

    // The value is a texture record even though a matrix was asked for. A caller has to interpret
    // a builtin result by the kind of name, not by the function it called.
    const PropertyLookupResult texture = LookupMatrixProperty(m_First, m_Second, Tagged(FastPropertyName::kBuiltinTextureTag, 3));
    EXPECT_EQ(texture.value, &Builtins().textures[3]);
    EXPECT_EQ(texture.count, 1);
    EXPECT_EQ(texture.source, kPropertyFromBuiltin);
}

TEST_F(ShaderPropertyLookupTest, BuffersCountOnlyWhenBound)
{
    const FastPropertyName buffers = Plain(520);
    // Handle 0 means unbound. The middle element alone disqualifies the first sheet's array, and
    // the result is the second sheet's whole array, not a mix of elements from both.
    const int32_t firstHandles[3] = {4, 0, 6};
    const int32_t secondHandles[3] = {7, 8, 9};
    m_First.SetArray(buffers, kShaderPropertyBuffer, firstHandles, 3, 0);
    m_Second.SetArray(buffers, kShaderPropertyBuffer, secondHandles, 3, 0);
    const PropertyLookupResult result = LookupBufferProperty(m_First, m_Second, buffers);
    EXPECT_EQ(result.source, kPropertyFromSecondSheet) << "one unbound element sends the search on";
    EXPECT_EQ(static_cast<const int32_t*>(result.value)[0], 7);
    EXPECT_EQ(result.count, 3);

    // A builtin-tagged buffer name is searched in the sheets like any other.
    const FastPropertyName tagged = Tagged(FastPropertyName::kBuiltinVectorTag, 75);
    m_First.SetBuffer(tagged, 12, 0);
    EXPECT_EQ(LookupBufferProperty(m_First, m_Second, tagged).source, kPropertyFromFirstSheet);

    const FastPropertyName constants = Plain(521);
    // One constant buffer element takes three integers here. The two arrays differ only in the
    // first, so it is the 0 against the 5 there that moves the search to the second sheet.
    const int32_t unbound[3] = {0, 0, 256};
    const int32_t bound[3] = {5, 0, 256};
    m_First.SetArray(constants, kShaderPropertyConstantBuffer, unbound, 1, 0);
    m_Second.SetArray(constants, kShaderPropertyConstantBuffer, bound, 1, 0);
    EXPECT_EQ(LookupConstantBufferProperty(&m_First, &m_Second, constants).source, kPropertyFromSecondSheet);
    // This lookup takes pointers, and a null sheet is passed over. With only the unbound first
    // sheet left the answer is the default, and an empty name gives kPropertyNoName even with no
    // sheets.
    EXPECT_EQ(LookupConstantBufferProperty(nullptr, &m_Second, constants).source, kPropertyFromSecondSheet);
    EXPECT_EQ(LookupConstantBufferProperty(&m_First, nullptr, constants).source, kPropertyDefault);
    EXPECT_EQ(LookupConstantBufferProperty(nullptr, nullptr, FastPropertyName()).source, kPropertyNoName);
}

TEST_F(ShaderPropertyLookupTest, TextureLookupFallsBackThroughBuiltinDefaultsAndTheSecondSheet)
{
    const FastPropertyName white = Tagged(FastPropertyName::kBuiltinTextureTag, 4);
    SetBuiltinTexture(4, 40, 2);
    const FastPropertyName unsetWithDefault = Plain(530), volume = Plain(531), unsetPlain = Plain(532), missing = Plain(533);
    // This record has no texture of its own and names builtin slot 4 as its default, so the answer
    // depends on whether that slot's dimension, 2, matches the request.
    m_First.SetTexEnv(unsetWithDefault, MakeTexEnv(0, -1, white));
    m_First.SetTexEnv(volume, MakeTexEnv(11, 3));
    m_Second.SetTexEnv(volume, MakeTexEnv(12, 2));
    m_First.SetTexEnv(unsetPlain, MakeTexEnv(0, -1));

    struct Case
    {
        FastPropertyName name;
        int32_t dimension;
        int32_t source;
        TextureID texture; // of the answering record; -1: the dimension's default record
    };
    // The volume rows trace the search: for dimension 2 the first sheet's 3 does not match, so
    // texture 12 from the second sheet answers; for 3 the first sheet matches at once. Dimension 1
    // is answered by the first sheet although its record has dimension 3.
    const Case cases[] = {
        {unsetWithDefault, 2, kPropertyFromBuiltin, 40},
        {unsetWithDefault, 3, kPropertyDefault, -1},  // the builtin is 2D
        {volume, 2, kPropertyFromSecondSheet, 12},
        {volume, 3, kPropertyFromFirstSheet, 11},
        {volume, 1, kPropertyFromFirstSheet, 11},
        {unsetPlain, 2, kPropertyDefault, -1},
        {missing, 4, kPropertyDefault, -1},
        {white, 2, kPropertyFromBuiltin, 40},
        {white, 4, kPropertyDefault, -1},
    };
    for (const Case& test : cases)
    {
        const PropertyLookupResult result = LookupTextureProperty(m_First, m_Second, test.name, test.dimension, false);
        SCOPED_TRACE(testing::Message() << test.name.index << " as dimension " << test.dimension);
        EXPECT_EQ(result.source, test.source);
        // The source tells what the value points to: a builtin record, the shared default record
        // for the dimension, or a sheet's TexEnv. The cast has to follow it.
        if (test.source == kPropertyFromBuiltin)
            EXPECT_EQ(static_cast<const BuiltinTextureValue*>(result.value)->texture, static_cast<uint64_t>(test.texture));
        else if (test.source == kPropertyDefault)
            EXPECT_EQ(result.value, &GetDefaultTextureForDimension(test.dimension, false));
        else
            EXPECT_EQ(static_cast<const TexEnv*>(result.value)->texture, test.texture);
    }
    EXPECT_EQ(LookupTextureProperty(m_First, m_Second, missing, 2, true).value, &GetDefaultTextureForDimension(2, true));
}

// The single-sheet lookup does not fall back to a default record for the dimension; where nothing
// applies it returns a null value, which callers must handle.
TEST_F(ShaderPropertyLookupTest, TextureInOneSheetAnswersItsOwnRecordUnlessABuiltinDefaultApplies)
{
    SetBuiltinTexture(4, 40, 2);
    const FastPropertyName white = Tagged(FastPropertyName::kBuiltinTextureTag, 4);
    m_First.SetTexEnv(Plain(540), MakeTexEnv(0, -1, white));
    m_First.SetTexEnv(Plain(541), MakeTexEnv(21, 3));

    const PropertyLookupResult viaDefault = LookupTextureInSheet(m_First, Plain(540), 2);
    EXPECT_EQ(viaDefault.source, kPropertyFromBuiltin);
    EXPECT_EQ(viaDefault.value, &Builtins().textures[4]);
    EXPECT_EQ(LookupTextureInSheet(m_First, Plain(540), 3).value, nullptr) << "the builtin default does not match";

    // Texture 21 has dimension 3 but is returned for a request of 2, so a non-null result does not
    // prove that the dimension matches.
    const PropertyLookupResult mismatch = LookupTextureInSheet(m_First, Plain(541), 2);
    EXPECT_EQ(mismatch.source, kPropertyFromFirstSheet);
    EXPECT_EQ(static_cast<const TexEnv*>(mismatch.value)->texture, 21) << "its own record, though of another dimension";
    EXPECT_EQ(LookupTextureInSheet(m_First, Plain(542), 2).value, nullptr);
}

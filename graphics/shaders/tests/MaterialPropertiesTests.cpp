// Material property values: building from the shader's defaults, reading back
// what was written for every kind, the saved layer, the missing-property
// messages, colour-space conversion, textures, and writes around a shader
// that loads after the material.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "core/math/Matrix4x4f.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/shaders/tests/ColorSpaceScope.h"
#include "graphics/shaders/tests/MaterialTestFixture.h"
#include "graphics/shaders/tests/TextureTakingId.h"
#include "graphics/textures/Texture2D.h"

namespace
{
// Each test builds a material on a parsed shader, writes through the material's setters, then
// compares two stores: the saved properties, which hold the material's own values as written, and
// the sheet built from them, which is what drawing reads. Setting a shader or clearing properties
// rebuilds the sheet, so whether a value survives a rebuild shows which store held it. Errors go
// to a captured log, and many tests end by requiring it to be empty. Tests that change the colour
// space or device capabilities alter state outside the material and must put it back.
FastPropertyName Name(const char* text)
{
    return FastPropertyName(text);
}

// Copies the float straight out of the sheet's value buffer, so a test sees the stored number
// rather than what a getter converts back. The lookup needs the property's type as well as its
// name. The component counts floats, not bytes: 3 picks the fourth float of a vector, 12 bytes
// past its offset.
float RawFloat(const ShaderPropertySheet& sheet, const char* name, int32_t type, int32_t component = 0)
{
    const int32_t offset = sheet.GetPropertyOffset(Name(name), type);
    EXPECT_GE(offset, 0) << name;
    float value = 0;
    std::memcpy(&value, sheet.GetValueData() + offset + component * sizeof(float), sizeof(value));
    return value;
}

class MaterialPropertiesTest : public MaterialTest
{
protected:
    // Declared before the scope that refers to it: members are built in declaration order and
    // destroyed in reverse, so the device exists for the scope's whole life.
    StubGfxDevice m_Device;
    CurrentGfxDeviceScope m_CurrentDevice{m_Device};
};

TEST_F(MaterialPropertiesTest, BuildingTakesTheShaderDefaultsAndCompletesTheSavedProperties)
{
    Shader& shader = LitShader();
    Material& material = MaterialFor(shader);

    const SharedMaterialData& data = *material.GetSharedMaterialData();
    EXPECT_TRUE(data.HasFlag(SharedMaterialData::kBuilt));
    EXPECT_EQ(data.shader, &shader);
    EXPECT_EQ(data.owner, material.GetInstanceID());
    EXPECT_STREQ(material.GetName(), "Lit");
    const ZerozaPropertySheet& saved = material.GetSavedProperties();
    // Vectors are saved among the colours, so the two entries are _Color and _Offsets. The two
    // floats are _Glossiness and _GammaValue.
    EXPECT_EQ(saved.m_Colors.size(), 2u);
    EXPECT_EQ(saved.m_Floats.size(), 2u);
    EXPECT_EQ(saved.m_Ints.at(Name("_Mode")), 2);
    EXPECT_EQ(saved.m_TexEnvs.count(Name("_MainTex")), 1u);
    EXPECT_EQ(material.GetFloat(Name("_Glossiness")), 0.5f);
    EXPECT_EQ(material.GetInt(Name("_Mode")), 2);
    EXPECT_TRUE(material.HasProperty(Name("_MainTex")));
    EXPECT_FALSE(material.HasProperty(Name("_Nope")));
    // Also shows that asking HasProperty about an unknown name is silent, unlike reading it with a
    // getter.
    EXPECT_EQ(Logged(), "");
}

TEST_F(MaterialPropertiesTest, EachKindReadsBackWhatWasWrittenAndOnlyTheSavedKindsAreSaved)
{
    Material& material = MaterialFor(LitShader());
    // Taken once by reference, so the checks below see each write as it lands in the material's
    // own saved properties.
    const ZerozaPropertySheet& saved = material.GetSavedProperties();

    material.SetFloat(Name("_Glossiness"), 0.75f);
    EXPECT_EQ(material.GetFloat(Name("_Glossiness")), 0.75f);
    EXPECT_EQ(saved.m_Floats.at(Name("_Glossiness")), 0.75f);

    material.SetInt(Name("_Mode"), 5);
    EXPECT_EQ(material.GetInt(Name("_Mode")), 5);
    EXPECT_EQ(saved.m_Ints.at(Name("_Mode")), 5);

    material.SetColor(Name("_Color"), ColorRGBA(0.1f, 0.2f, 0.3f, 0.4f));
    EXPECT_EQ(material.GetColor(Name("_Color")), ColorRGBA(0.1f, 0.2f, 0.3f, 0.4f));
    EXPECT_EQ(saved.m_Colors.at(Name("_Color")), ColorRGBA(0.1f, 0.2f, 0.3f, 0.4f));

    // A vector reaches the sheet only; the saved colour keeps the default.
    material.SetVector(Name("_Offsets"), Vector4f{5, 6, 7, 8});
    // Colours and vectors share one kind in the sheet, so the colour getter returns x, y, z, w as
    // r, g, b, a.
    EXPECT_EQ(material.GetColor(Name("_Offsets")), ColorRGBA(5, 6, 7, 8));
    EXPECT_EQ(saved.m_Colors.at(Name("_Offsets")), ColorRGBA(1, 2, 3, 4));

    Matrix4x4f matrix;
    // Sixteen different values, so a transposed or shifted copy would not compare equal.
    for (int i = 0; i < 16; ++i)
        matrix.m_Data[i] = static_cast<float>(i);
    material.SetMatrix(Name("_Transform"), matrix);
    const float* read = material.GetMatrix(Name("_Transform"));
    EXPECT_EQ(std::vector<float>(read, read + 16), std::vector<float>(matrix.m_Data, matrix.m_Data + 16));

    // The calls overlap on purpose: scale goes from 2, 3 to 4, 5 and offset from 0.5, 0.25 to
    // 0.125, 0.0625. Finding 4, 5 at the end shows that the last call, which sets the offset, left
    // the scale alone. The fractions are exact in binary, so plain equality works.
    material.SetTextureScaleAndOffset(Name("_MainTex"), Vector2f(2, 3), Vector2f(0.5f, 0.25f));
    material.SetTextureScale(Name("_MainTex"), Vector2f(4, 5));
    material.SetTextureOffset(Name("_MainTex"), Vector2f(0.125f, 0.0625f));
    const Vector4f scaleOffset = material.GetTextureScaleAndOffset(Name("_MainTex"));
    EXPECT_EQ(std::vector<float>({scaleOffset.x, scaleOffset.y, scaleOffset.z, scaleOffset.w}), std::vector<float>({4, 5, 0.125f, 0.0625f}));
    // The sheet packs scale and offset into one vector as x, y and z, w, while the saved entry
    // keeps them as two pairs. Both must agree.
    const ZerozaTexEnv& env = saved.m_TexEnvs.at(Name("_MainTex"));
    EXPECT_EQ(std::vector<float>({env.m_Scale.x, env.m_Scale.y, env.m_Offset.x, env.m_Offset.y}), std::vector<float>({4, 5, 0.125f, 0.0625f}));

    const float floats[3] = {1, 2, 3};
    material.SetFloatArray(Name("_Weights"), floats, 3);
    EXPECT_EQ(Sheet(material).GetFloatArraySize(Name("_Weights")), 3);
    EXPECT_EQ(Logged(), "");
}

TEST_F(MaterialPropertiesTest, MissingPropertiesLogTheirKindAndAnswerTheFallback)
{
    Material& material = MaterialFor(LitShader());
    struct Case
    {
        const char* kind;
        std::function<bool(Material&)> readsFallback;
    };
    // The fallbacks are zero for numbers, all-zero for a colour, the identity for a matrix, null
    // for a texture, and scale 1 with offset 0 for a texture's placement, which leaves coordinates
    // unchanged.
    const Case cases[] = {
        {"a float or range", [](Material& m) { return m.GetFloat(Name("_Nope")) == 0.0f; }},
        // A property of another kind is missing too.
        {"a float or range", [](Material& m) { return m.GetFloat(Name("_Color")) == 0.0f; }},
        {"an int", [](Material& m) { return m.GetInt(Name("_Nope")) == 0; }},
        {"a color", [](Material& m) { return m.GetColor(Name("_Nope")) == ColorRGBA(0, 0, 0, 0); }},
        {"a matrix", [](Material& m) { return m.GetMatrix(Name("_Nope"))[0] == 1.0f && m.GetMatrix(Name("_Nope"))[1] == 0.0f; }},
        {"a texture", [](Material& m) { return m.GetTexture(Name("_Nope")) == nullptr; }},
        {"a texture",
         [](Material& m) {
             const Vector4f v = m.GetTextureScaleAndOffset(Name("_Nope"));
             return v.x == 1 && v.y == 1 && v.z == 0 && v.w == 0;
         }},
    };
    for (const Case& c : cases)
    {
        // Emptied per case so that entry 0 is this case's first message. Cases that read more than
        // once, such as the matrix one, may log more, and only the first is compared.
        m_Log.Clear();
        EXPECT_TRUE(c.readsFallback(material)) << c.kind;
        // An assertion that stops the test, because the lines below index entry 0.
        ASSERT_FALSE(m_Log.entries().empty()) << c.kind;
        // Two cases expect the same kind text but ask for different names, so the expected name is
        // picked by looking for '_Color' in the message, with '_Nope' otherwise.
        const std::string property = m_Log.entries()[0].message.find("'_Color'") != std::string::npos ? "_Color" : "_Nope";
        EXPECT_EQ(m_Log.entries()[0].message, std::string("Material 'Lit' with Shader 'Lit' doesn't have ") + c.kind + " property '" + property + "'");
        EXPECT_EQ(m_Log.entries()[0].instanceID, material.GetInstanceID());
        // Masked because the mode may carry other bits besides the error one.
        EXPECT_EQ(m_Log.entries()[0].mode & kLogError, kLogError);
    }
}

// With no supported shader there is nothing to say which properties ought to exist, so the getters
// return their fallbacks without logging. Three states lead there: no shader set, an id that
// resolves to no shader, and a loaded shader that is unsupported.
TEST_F(MaterialPropertiesTest, ReadsOfAMaterialWithoutASupportedShaderAreSilent)
{
    Shader& unsupported = LoadQuietly(Named("NoSubShaders", {}));
    // Guards the setup: if this shader counted as supported, the third material would not exercise
    // the silent path.
    ASSERT_FALSE(unsupported.IsSupported());
    Material& none = NewMaterial();
    Material& unresolved = NewMaterial();
    unresolved.SetShaderInstanceID(987654);
    Material& withUnsupported = MaterialFor(unsupported);
    for (Material* material : {&none, &unresolved, &withUnsupported})
    {
        EXPECT_EQ(material->GetFloat(Name("_Nope")), 0.0f);
        EXPECT_EQ(material->GetTexture(Name("_Nope")), nullptr);
        EXPECT_EQ(material->GetColor(Name("_Nope")), ColorRGBA(0, 0, 0, 0));
    }
    EXPECT_EQ(Logged(), "");
}

TEST_F(MaterialPropertiesTest, LinearColorSpaceConvertsFlaggedValuesInTheSheetOnly)
{
    // Set before the material is built, so that the build and the later writes run under the same
    // colour space.
    ColorSpaceScope linear(1);
    Material& material = MaterialFor(LitShader());

    material.SetFloat(Name("_GammaValue"), 0.5f);
    // This is the sRGB curve above its linear toe: (0.5 + 0.055) / 1.055 is about 0.526, and
    // raised to 2.4 gives about 0.214. The sheet holds that number while the caller wrote 0.5.
    EXPECT_FLOAT_EQ(RawFloat(Sheet(material), "_GammaValue", kShaderPropertyFloat), std::pow(0.555f / 1.055f, 2.4f));
    // The getter converts back from the sheet, so the round trip through two powers is compared
    // with a tolerance. The saved value is not converted at all and can be compared exactly.
    EXPECT_NEAR(material.GetFloat(Name("_GammaValue")), 0.5f, 1e-6f);
    EXPECT_EQ(material.GetSavedProperties().m_Floats.at(Name("_GammaValue")), 0.5f);

    material.SetColor(Name("_Color"), ColorRGBA(0.5f, 0.5f, 0.5f, 0.5f));
    EXPECT_FLOAT_EQ(RawFloat(Sheet(material), "_Color", kShaderPropertyVector, 0), std::pow(0.555f / 1.055f, 2.4f));
    // Component 3 is alpha, which is stored as written while red, green and blue are converted.
    EXPECT_EQ(RawFloat(Sheet(material), "_Color", kShaderPropertyVector, 3), 0.5f);
    // Unflagged floats pass unchanged.
    material.SetFloat(Name("_Glossiness"), 0.5f);
    EXPECT_EQ(RawFloat(Sheet(material), "_Glossiness", kShaderPropertyFloat), 0.5f);
}

// A name the shader does not declare goes into the sheet alone. It reads back until a build starts
// the sheet again from the shader and the saved values, neither of which knows it.
TEST_F(MaterialPropertiesTest, AWriteForAnUndeclaredNameLastsUntilTheNextBuild)
{
    Shader& shader = LitShader();
    Material& material = MaterialFor(shader);
    material.SetFloat(Name("_Extra"), 3.0f);
    EXPECT_EQ(material.GetFloat(Name("_Extra")), 3.0f);
    EXPECT_EQ(material.GetSavedProperties().m_Floats.count(Name("_Extra")), 0u);

    // Setting the same shader again is enough to cause a build.
    material.SetShader(&shader);
    EXPECT_FALSE(SheetHas(material, "_Extra", kShaderPropertyFloat));
    // Shows that the sheet was rebuilt with its declared properties and not merely emptied.
    EXPECT_TRUE(SheetHas(material, "_Glossiness", kShaderPropertyFloat));
}

TEST_F(MaterialPropertiesTest, ASavedValueTheShaderDoesNotDeclareWaitsForAShaderThatDoes)
{
    Shader& other = OtherShader();
    Shader& lit = LitShader();
    Material& material = MaterialFor(other);
    // This shader declares _Other, so the write is saved as well as put in the sheet. That is what
    // lets it outlast the switch below.
    material.SetFloat(Name("_Other"), 3.0f);

    material.SetShader(&lit);
    // The build for the other shader takes in only what that shader declares, but it leaves the
    // unused saved value in place for a later shader.
    EXPECT_FALSE(SheetHas(material, "_Other", kShaderPropertyFloat));
    EXPECT_EQ(material.GetSavedProperties().m_Floats.at(Name("_Other")), 3.0f);

    material.SetShader(&other);
    EXPECT_EQ(material.GetFloat(Name("_Other")), 3.0f);
}

// A write of a saved kind on a material built with the error shader, while its
// own shader is not loaded or right after it loaded (before anything built the
// material again for it), is the material's own value: it is saved, and a
// build from the saved values (after clearing, or of the saved material read
// back) has it.
TEST_F(MaterialPropertiesTest, WritesOfSavedKindsAroundTheShadersLoadAreSaved)
{
    // In linear space the sheet's number for a flagged value differs from the written one, so
    // saving the converted number by mistake would show up after a rebuild.
    ColorSpaceScope linear(1);
    Texture2D& texture = New<Texture2D>(MemLabelId::Texture);
    // Registered first because the texture case checks the sheet's own binding too, not just the
    // saved entry.
    texture.RegisterTextureID();
    std::vector<MaterialWriteCase> cases = SavedKindWriteCases();
    cases.insert(cases.end(), {
        {"a texture", [&texture](Material& m) { m.SetTexture(Name("_MainTex"), &texture); },
         [&texture](Material& m) {
             EXPECT_EQ(m.GetTexture(Name("_MainTex")), &texture);
             EXPECT_EQ(Sheet(m).GetTexture(Name("_MainTex")), &texture) << "bound for drawing";
         }},
        {"a texture's scale and offset", [](Material& m) { m.SetTextureScaleAndOffset(Name("_MainTex"), Vector2f(2, 3), Vector2f(4, 5)); },
         [](Material& m) {
             const Vector4f scaleOffset = m.GetTextureScaleAndOffset(Name("_MainTex"));
             EXPECT_EQ(scaleOffset.x, 2.0f);
             EXPECT_EQ(scaleOffset.w, 5.0f);
         }},
    });
    const struct
    {
        const char* when;
        bool beforeLoad;
    } moments[] = {{"written before the shader loaded", true}, {"written once the shader loaded", false}};
    // Each pass takes a new id, 624288 then 624290 and so on, so its shader is not yet loaded when
    // the material is pointed at it. Reusing an id would find the shader loaded by the pass
    // before.
    int32_t shaderId = 624288;
    for (const auto& moment : moments)
        for (const MaterialWriteCase& c : cases)
        {
            SCOPED_TRACE(std::string(c.what) + ", " + moment.when);
            Material& material = NewMaterial();
            material.SetShaderById(shaderId);
            if (moment.beforeLoad)
                c.write(material);
            LoadQuietly(LitForm(), shaderId);
            if (!moment.beforeLoad)
                c.write(material);
            // Serialised before clearing, so the bytes hold what the write itself saved. Clearing
            // then rebuilds from the saved values, and a write that had reached only the sheet
            // would be lost.
            const dynamic_array<uint8_t> saved = WriteObject(material);
            material.ClearProperties();
            c.check(material);

            Material& read = NewMaterial();
            ASSERT_TRUE(ReadObject(saved, read));
            // Reading fills in the serialised fields; the awake step has to follow before the
            // material is checked as a loaded one.
            read.AwakeFromLoad(0);
            c.check(read);
            EXPECT_EQ(Logged(), "");
            shaderId += 2;
        }
}

// Arrays are not among the saved kinds, so a rebuild has to carry them over from the old sheet.
// The exception is a name the new shader declares itself, where the declaration replaces the
// array.
TEST_F(MaterialPropertiesTest, ARebuildKeepsTheArraysWithTheirValues)
{
    Shader& lit = LitShader();
    Shader& other = OtherShader();
    Material& material = MaterialFor(lit);
    const float floats[3] = {1, 2, 3};
    const Vector4f vectors[2] = {Vector4f(1, 2, 3, 4), Vector4f(5, 6, 7, 8)};
    Matrix4x4f matrices[2];
    for (int i = 0; i < 16; ++i)
    {
        matrices[0].m_Data[i] = static_cast<float>(i);
        matrices[1].m_Data[i] = static_cast<float>(-i);
    }
    material.SetFloatArray(Name("_Weights"), floats, 3);
    material.SetVectorArray(Name("_Points"), vectors, 2);
    material.SetMatrixArray(Name("_Bones"), matrices, 2);
    // Declared by the other shader as a single float, which wins there.
    material.SetFloatArray(Name("_Other"), floats, 3);

    // Covers a rebuild for the same shader, a switch to another one, and the way back, so the
    // arrays must survive three builds in a row.
    for (Shader* shader : {&lit, &other, &lit})
    {
        SCOPED_TRACE(shader->GetName());
        material.SetShader(shader);
        const ShaderPropertySheet& sheet = Sheet(material);
        const dynamic_array<float> readFloats = sheet.GetFloatArray(Name("_Weights"));
        EXPECT_EQ(std::vector<float>(readFloats.begin(), readFloats.end()), std::vector<float>(floats, floats + 3));
        const dynamic_array<Vector4f> readVectors = sheet.GetVectorArray(Name("_Points"));
        ASSERT_EQ(readVectors.size(), 2u);
        // Walks both vectors as eight consecutive floats from the first x, which is why the size
        // is asserted first.
        EXPECT_EQ(std::vector<float>(&readVectors[0].x, &readVectors[0].x + 8), std::vector<float>({1, 2, 3, 4, 5, 6, 7, 8}));
        const dynamic_array<Matrix4x4f> readMatrices = sheet.GetMatrixArray(Name("_Bones"));
        ASSERT_EQ(readMatrices.size(), 2u);
        EXPECT_EQ(std::vector<float>(readMatrices[1].m_Data, readMatrices[1].m_Data + 16),
                  std::vector<float>(matrices[1].m_Data, matrices[1].m_Data + 16));
        // _Glossiness is declared by the lit shader alone, so its coming and going proves that the
        // sheet really was rebuilt on each turn.
        EXPECT_TRUE(SheetHas(material, "_Glossiness", kShaderPropertyFloat) == (shader == &lit));
    }
    // Checked after returning to the lit shader: once dropped, the array does not come back.
    EXPECT_EQ(Sheet(material).GetFloatArraySize(Name("_Other")), 0) << "the array gave way to the other shader's float";
    EXPECT_EQ(Logged(), "");
}

TEST_F(MaterialPropertiesTest, TexturesAreSavedByIdAndReadFromTheSavedEntry)
{
    Material& material = MaterialFor(LitShader());
    Texture2D& texture = New<Texture2D>(MemLabelId::Texture);

    material.SetTexture(Name("_MainTex"), &texture);
    // The saved entry holds the instance id, not a pointer.
    EXPECT_EQ(material.GetSavedProperties().m_TexEnvs.at(Name("_MainTex")).m_Texture, texture.GetInstanceID());
    EXPECT_EQ(material.GetTexture(Name("_MainTex")), &texture);
    material.SetTexture(Name("_MainTex"), nullptr);
    // Clearing a texture stores id 0 and keeps the entry; at() would throw if the entry had been
    // erased.
    EXPECT_EQ(material.GetSavedProperties().m_TexEnvs.at(Name("_MainTex")).m_Texture, 0);
    EXPECT_EQ(material.GetTexture(Name("_MainTex")), nullptr);
    // Checked here because the undeclared texture below is expected to log.
    EXPECT_EQ(Logged(), "");

    // The sheet binds an undeclared texture, but it is not the material's.
    material.SetTexture(Name("_Undeclared"), &texture);
    EXPECT_TRUE(SheetHas(material, "_Undeclared", kShaderPropertyTexture));
    // The getter goes by the material's saved entry, so a texture bound only in the sheet counts
    // as missing: it answers null and logs.
    EXPECT_EQ(material.GetTexture(Name("_Undeclared")), nullptr);
    EXPECT_TRUE(m_Log.Contains("doesn't have a texture property '_Undeclared'"));
}

// The built sheet resolves a saved texture once; the texture that later takes a
// destroyed texture's id must not be drawn with, nor read back.
TEST_F(MaterialPropertiesTest, ATextureDestroyedAfterBuildingIsNotReplacedByTheTextureTakingItsId)
{
    Material& material = MaterialFor(LitShader());
    // Created directly because the test destroys this object itself halfway through.
    auto* gone = static_cast<Texture2D*>(Object::CreateOfType(Texture2D::GetTypeInfo(), &Texture2D::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
    gone->RegisterTextureID();
    // Copied out now, as the texture can no longer be asked once it is destroyed.
    const TextureID goneId = gone->GetTextureID();
    material.SetTexture(Name("_MainTex"), gone);
    // Acquiring hands out the data a draw would use. Each acquire here is paired with a Release,
    // and the first is given back before the texture is destroyed.
    SharedMaterialData* drawn = material.AcquireSharedMaterialData();
    EXPECT_EQ(drawn->properties.GetTexture(Name("_MainTex")), gone);
    drawn->Release();
    Object::DestroyAndUnregister(gone);

    Texture2D* taker = NewTextureTakingId<Texture2D>(goneId);
    // Without a texture that really has the old id, the null checks below would prove nothing, so
    // the test stops here.
    ASSERT_NE(taker, nullptr) << "the destroyed texture's id came back";
    EXPECT_EQ(material.GetTexture(Name("_MainTex")), nullptr);
    drawn = material.AcquireSharedMaterialData();
    EXPECT_EQ(drawn->properties.GetTexture(Name("_MainTex")), nullptr);
    // The getter could answer null while the packed record still held the old id, which would now
    // select the new texture. The record is therefore copied out and checked as well.
    TexEnv bound{};
    std::memcpy(&bound, drawn->properties.GetValueData() + drawn->properties.GetPropertyOffset(Name("_MainTex"), kShaderPropertyTexture), sizeof(bound));
    EXPECT_EQ(bound.texture, 0) << "the record the pass binds";
    drawn->Release();

    // The id itself is not barred: a texture set explicitly is bound and read back, even though it
    // carries the reused id.
    material.SetTexture(Name("_MainTex"), taker);
    EXPECT_EQ(material.GetTexture(Name("_MainTex")), taker);
    EXPECT_EQ(Sheet(material).GetTexture(Name("_MainTex")), taker);
    Object::DestroyAndUnregister(taker);
    EXPECT_EQ(Logged(), "");
}

TEST_F(MaterialPropertiesTest, WithoutAShaderATextureIsOnlyRecordedInItsSavedEntry)
{
    Material& material = NewMaterial();
    // Added by hand, since with no shader there is no declaration from which a build could
    // complete the saved entry.
    material.GetSavedProperties().m_TexEnvs[Name("_MainTex")] = ZerozaTexEnv();
    Texture2D& texture = New<Texture2D>(MemLabelId::Texture);
    material.SetTexture(Name("_MainTex"), &texture);
    EXPECT_EQ(material.GetSavedProperties().m_TexEnvs.at(Name("_MainTex")).m_Texture, texture.GetInstanceID());
    EXPECT_FALSE(SheetHas(material, "_MainTex", kShaderPropertyTexture));
}
} // namespace

namespace
{
TEST_F(MaterialPropertiesTest, TheFirstPropertyWithAnAttributeFlagIsFoundInDeclarationOrder)
{
    SerializedShader parsed = Named("Flagged", {SubShaderOf({NormalPass("Only")})});
    parsed.m_PropInfo.m_Props.push_back(Declared("_Plain", kDeclaredFloat, {1}));
    // Carries two flags, 128 and 4, so a search for either one must match by bit and not by
    // equality with 132. _Second also has 128 but is declared later, so it must lose.
    parsed.m_PropInfo.m_Props.push_back(Declared("_MainColor", kDeclaredColor, {1, 1, 1, 1}, 128 | 4));
    parsed.m_PropInfo.m_Props.push_back(Declared("_MainTexture", kDeclaredTexture, {}, 256));
    parsed.m_PropInfo.m_Props.push_back(Declared("_Second", kDeclaredFloat, {1}, 128));
    Material& material = MaterialFor(LoadQuietly(parsed));
    const struct
    {
        uint32_t flag;
        int32_t found;
    } cases[] = {{128, Name("_MainColor").index}, {256, Name("_MainTexture").index}, {4, Name("_MainColor").index}, {512, -1}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(material.GetFirstPropertyNameIdByAttribute(c.flag), c.found) << c.flag;
        // Asked twice so that a remembered answer is checked against the first one, including the
        // remembered -1 for 512.
        EXPECT_EQ(material.GetFirstPropertyNameIdByAttribute(c.flag), c.found) << "cached " << c.flag;
    }
    EXPECT_EQ(NewMaterial().GetFirstPropertyNameIdByAttribute(128), -1) << "no shader";

    // Asked before its shader is loaded, a material answers from that shader once it is.
    Material& early = NewMaterial();
    early.SetShaderById(424250);
    // This -1 must not be kept as the final answer, or the same question after the load would
    // still get it.
    EXPECT_EQ(early.GetFirstPropertyNameIdByAttribute(128), -1);
    LoadQuietly(parsed, 424250);
    EXPECT_EQ(early.GetFirstPropertyNameIdByAttribute(128), Name("_MainColor").index);
}
} // namespace

namespace
{
TEST_F(MaterialPropertiesTest, ConstantBufferBindingsFollowTheDevicesOffsetRules)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    // The capabilities are obtained by reference and changed in place for every user, so the
    // originals are kept and restored at the end. The loop uses only non-stopping expectations, so
    // a failed check still reaches the restore.
    const bool savedSupport = caps.hasConstantBuffers;
    const int32_t savedAlignment = caps.minConstantBufferOffsetAlignment;
    // With alignment 256, offsets 256 and 0 are multiples and are stored, while 100 leaves a
    // remainder and is refused. Alignment 0 means that no non-zero offset is possible, so 16 is
    // refused with its own message. Without constant buffer support even offset 0 is refused.
    const struct
    {
        bool supported;
        int32_t alignment;
        int32_t offset;
        const char* warning; // null: stored
    } cases[] = {
        {true, 256, 256, nullptr},
        {true, 256, 0, nullptr},
        {true, 256, 100, "SetConstantBuffer: The offset must be a multiple of SystemInfo.minConstantBufferOffsetAlignment. This call will have no effect."},
        {true, 0, 16, "SetConstantBuffer: The current renderer does not support binding constant buffers with non-zero offset. This call will have no effect."},
        {false, 256, 0, "SetConstantBuffer: The current renderer does not support constant buffers. This call will have no effect."},
    };
    for (const auto& c : cases)
    {
        caps.hasConstantBuffers = c.supported;
        caps.minConstantBufferOffsetAlignment = c.alignment;
        // A new material per case, so a binding stored by an earlier case cannot satisfy this one.
        // The log is cleared after the build, leaving only what the binding call says.
        Material& material = MaterialFor(LitShader());
        m_Log.Clear();
        material.SetConstantBuffer(Name("_PerMaterial"), 5, c.offset, 64);
        EXPECT_EQ(SheetHas(material, "_PerMaterial", kShaderPropertyConstantBuffer), c.warning == nullptr) << c.offset;
        EXPECT_EQ(Logged(), c.warning != nullptr ? std::string(c.warning) + "\n" : "");
        // The mark is set even when the call is refused, so it does not prove that the sheet holds
        // a buffer.
        EXPECT_EQ(material.GetSharedMaterialData()->hasBufferProperty, 1) << "marked either way";
    }
    caps.hasConstantBuffers = savedSupport;
    caps.minConstantBufferOffsetAlignment = savedAlignment;
}
} // namespace

#pragma once
// Materials of a loaded test shader that declares one property of each kind and
// three keywords, with the log captured and every material destroyed at the end.

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/math/ColorRGBA.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/shaders/BuiltinResourceFinder.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "graphics/shaders/tests/LoadedShaderTest.h"

class MaterialTest : public LoadedShaderTest
{
protected:
    static constexpr int32_t kDeclaredColor = 0;
    static constexpr int32_t kDeclaredVector = 1;
    static constexpr int32_t kDeclaredFloat = 2;
    static constexpr int32_t kDeclaredRange = 3;
    static constexpr int32_t kDeclaredTexture = 4;
    static constexpr int32_t kDeclaredInt = 5;
    // A float or vector given in gamma space.
    static constexpr uint32_t kGammaFlag = 0x20;

    void SetUp() override
    {
        LoadedShaderTest::SetUp();
        // The error shader comes from the fake builtin resources, with its own runtime shader.
        Shader::ReleaseBuiltinShaders();
        m_ErrorRuntime = nullptr;
        TestErrorShaderID() = 0;
        SetBuiltinResourceFinder(&FindTestErrorShader);
        if (m_LoadErrorShader)
        {
            TestErrorShaderID() = LoadQuietly(Named("Hidden/InternalErrorShader", {SubShaderOf({NormalPass("Magenta")})})).GetInstanceID();
            Shader::GetErrorShader();
        }
    }
    void TearDown() override
    {
        for (Material* material : m_Materials)
            Object::DestroyAndUnregister(material);
        Material::CleanupClass();
        // Shaders destroyed ask for the error shader: the fake resources answer until the last is gone.
        LoadedShaderTest::TearDown();
        SetBuiltinResourceFinder(nullptr);
    }

    // Loaded without the messages of loading (once-a-process notes of empty slots).
    Shader& LoadQuietly(const SerializedShader& parsed, int32_t instanceID = 0)
    {
        Shader& shader = Load(parsed, instanceID);
        m_Log.Clear();
        return shader;
    }
    Material& Track(Material* material)
    {
        m_Materials.push_back(material);
        return *material;
    }
    Material& NewMaterial() { return Track(Material::NewMaterialObject(MemLabelId::BaseObject)); }
    Material& MaterialFor(Shader& shader) { return Track(Material::CreateMaterial(shader, 0)); }

    static SerializedProperty Declared(const char* name, int32_t type, std::vector<float> value, uint32_t flags = 0)
    {
        SerializedProperty property;
        property.m_Name = name;
        property.m_Type = type;
        property.m_Flags = flags;
        std::copy(value.begin(), value.end(), property.m_DefValue);
        return property;
    }
    static float IntBits(int32_t value)
    {
        float bits = 0;
        std::memcpy(&bits, &value, sizeof(bits));
        return bits;
    }

    // "Lit": _Color, _Offsets, _Glossiness, _GammaValue (gamma), _MainTex,
    // _Mode; keywords _EMISSION, _NORMALMAP, _DETAIL; a transparent subshader
    // with the passes "ForwardBase" and "ShadowCaster".
    Shader& LitShader(const char* name = "Lit") { return LoadQuietly(LitForm(name)); }
    static SerializedShader LitForm(const char* name = "Lit")
    {
        SerializedShader parsed = Named(name, {SubShaderOf({NormalPass("ForwardBase", {{"LIGHTMODE", "FORWARDBASE"}}),
                                                            NormalPass("ShadowCaster", {{"LIGHTMODE", "SHADOWCASTER"}})},
                                                           {{"QUEUE", "Transparent"}, {"RenderType", "Opaque"}})});
        for (const SerializedProperty& property :
             {Declared("_Color", kDeclaredColor, {1, 1, 1, 1}), Declared("_Offsets", kDeclaredVector, {1, 2, 3, 4}),
              Declared("_Glossiness", kDeclaredRange, {0.5f}), Declared("_GammaValue", kDeclaredFloat, {0.25f}, kGammaFlag),
              Declared("_MainTex", kDeclaredTexture, {}), Declared("_Mode", kDeclaredInt, {IntBits(2)})})
            parsed.m_PropInfo.m_Props.push_back(property);
        parsed.m_KeywordNames = {"_EMISSION", "_NORMALMAP", "_DETAIL"};
        return parsed;
    }
    // A shader declaring only `_Other` and the keyword _OTHER.
    Shader& OtherShader()
    {
        SerializedShader parsed = Named("Other", {SubShaderOf({NormalPass("Only")})});
        parsed.m_PropInfo.m_Props.push_back(Declared("_Other", kDeclaredFloat, {7}));
        parsed.m_KeywordNames = {"_OTHER"};
        return LoadQuietly(parsed);
    }

    static const ShaderPropertySheet& Sheet(const Material& material) { return material.GetSharedMaterialData()->properties; }
    static bool SheetHas(const Material& material, const char* name, int32_t type)
    {
        return Sheet(material).FindPropertyIndex(FastPropertyName(name), type) >= 0;
    }
    static std::vector<std::string> Strings(const dynamic_array<core::string>& list)
    {
        std::vector<std::string> out;
        for (const core::string& text : list)
            out.emplace_back(text.c_str());
        return out;
    }

    // Every captured message, one a line.
    std::string Logged() const
    {
        std::string text;
        for (const LogCapture::Entry& entry : m_Log.entries())
            text += entry.message + "\n";
        return text;
    }

    LogCapture m_Log;
    bool m_LoadErrorShader = true;

private:
    // By id: once destroyed, the error shader is no longer found.
    static int32_t& TestErrorShaderID()
    {
        static int32_t id = 0;
        return id;
    }
    static Object* FindTestErrorShader(const TypeInfo&, core::string_ref name)
    {
        return name == core::string_ref("Internal-ErrorShader.shader") ? Object::ResolveInstanceID(TestErrorShaderID()) : nullptr;
    }

    std::vector<Material*> m_Materials;
};

// A value a script writes into a material and the check that the material holds it.
struct MaterialWriteCase
{
    const char* what;
    std::function<void(Material&)> write;
    std::function<void(Material&)> check;
};

// Writes of saved kinds the lit test shader declares: floats (one given in
// gamma space), an int and a colour.
inline std::vector<MaterialWriteCase> SavedKindWriteCases()
{
    return {
        {"a float", [](Material& m) { m.SetFloat(FastPropertyName("_Glossiness"), 0.25f); },
         [](Material& m) { EXPECT_EQ(m.GetFloat(FastPropertyName("_Glossiness")), 0.25f); }},
        {"a gamma float", [](Material& m) { m.SetFloat(FastPropertyName("_GammaValue"), 0.5f); },
         [](Material& m) { EXPECT_NEAR(m.GetFloat(FastPropertyName("_GammaValue")), 0.5f, 1e-6f); }},
        {"an int", [](Material& m) { m.SetInt(FastPropertyName("_Mode"), 7); }, [](Material& m) { EXPECT_EQ(m.GetInt(FastPropertyName("_Mode")), 7); }},
        {"a colour", [](Material& m) { m.SetColor(FastPropertyName("_Color"), ColorRGBA(0.5f, 0.25f, 0.125f, 0.75f)); },
         [](Material& m) {
             const ColorRGBA color = m.GetColor(FastPropertyName("_Color"));
             EXPECT_NEAR(color.r, 0.5f, 1e-6f);
             EXPECT_EQ(color.a, 0.75f);
         }},
    };
}

// Creating materials: for a shader, as a copy, by copying properties, per
// renderer, and the builtin materials with the render pipeline's first.
#include <gtest/gtest.h>

#include <string>

#include "graphics/shaders/ShaderNameRegistry.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/tests/MaterialTestFixture.h"
#include "graphics/shaders/tests/ShaderRegistryScope.h"
#include "graphics/shaders/tests/StoredShader.h"
#include "graphics/shaders/tests/ThreadProcessorTime.h"

namespace
{
FastPropertyName Name(const char* text)
{
    return FastPropertyName(text);
}

// The hook is a plain function pointer without a context argument, so its answer and the record of
// what it was asked live in these two variables.
Material* s_PipelineMaterial = nullptr;
int32_t s_AskedKinds = 0;
Material* PipelineMaterial(int32_t kind)
{
    // One bit for each kind asked: kind 0 sets 1 and kind 1 sets 2, so asking for both leaves 3.
    s_AskedKinds |= 1 << kind;
    // Null tells the caller that the pipeline has no material of this kind, which sends it to the
    // builtin one.
    return kind == 0 ? s_PipelineMaterial : nullptr;
}

class MaterialCreationTest : public MaterialTest
{
protected:
    void TearDown() override
    {
        // The hook outlives the test object. Left in place, it would answer later tests with this
        // test's material.
        SetRenderPipelineDefaultMaterialHook(nullptr);
        s_PipelineMaterial = nullptr;
        s_AskedKinds = 0;
        MaterialTest::TearDown();
    }
    // A material of the lit shader with a value in each setting that copies carry.
    Material& SourceMaterial()
    {
        Material& source = MaterialFor(LitShader());
        source.SetName("Source");
        source.SetFloat(Name("_Glossiness"), 0.9f);
        source.SetCustomRenderQueue(2450);
        source.SetLightmapFlags(2);
        source.SetDoubleSidedGI(true);
        source.SetEnableInstancingVariants(true);
        source.EnableKeyword("_DETAIL");
        source.EnableKeyword("_UNKNOWN");
        source.SetOverrideTag("RenderType", "Cutout");
        source.SetShaderPassEnabled(ShaderTagNameToID("SHADOWCASTER"), false);
        return source;
    }
    // The expected values are the literals written by SourceMaterial, so the two have to change
    // together. Instancing is checked twice, as the material's setting and as the flag in the
    // shared data. The float is left to the callers.
    static void ExpectSettingsOf(const Material& copy)
    {
        EXPECT_EQ(copy.GetCustomRenderQueue(), 2450);
        EXPECT_EQ(copy.GetLightmapFlags(), 2u);
        EXPECT_TRUE(copy.GetDoubleSidedGI());
        EXPECT_TRUE(copy.GetEnableInstancingVariants());
        EXPECT_TRUE(copy.GetSharedMaterialData()->HasFlag(SharedMaterialData::kInstancingVariants));
        EXPECT_EQ(Strings(copy.GetShaderKeywords()), (std::vector<std::string>{"_DETAIL", "_UNKNOWN"}));
        EXPECT_EQ(std::string(copy.GetTag("RenderType", false, "").c_str()), "Cutout");
        EXPECT_FALSE(copy.GetShaderPassEnabled(ShaderTagNameToID("SHADOWCASTER")));
    }
};

TEST_F(MaterialCreationTest, AMaterialForAShaderIsNamedAfterItAndBuilt)
{
    Shader& shader = LitShader();
    Material& material = Track(Material::CreateMaterial(shader, 4));
    EXPECT_STREQ(material.GetName(), "Lit");
    EXPECT_EQ(material.GetHideFlags(), 4u);
    EXPECT_EQ(material.GetShaderId(), shader.GetInstanceID());
    EXPECT_TRUE(material.GetSharedMaterialData()->HasFlag(SharedMaterialData::kBuilt));
    // An owner of 0 means that the material belongs to no renderer; an instance made for a
    // renderer holds that renderer's id here.
    EXPECT_EQ(material.GetOwnerRenderer(), 0);
}

TEST_F(MaterialCreationTest, ACopyKeepsTheSourcesNameShaderValuesAndSettings)
{
    Material& source = SourceMaterial();
    // Written straight into the saved map, past SetFloat, to show that a copy takes the saved maps
    // as well as the built sheet.
    source.GetSavedProperties().m_Floats[Name("_Undeclared")] = 4.0f;
    Material& copy = Track(Material::CreateMaterialCopy(source, 0));
    EXPECT_STREQ(copy.GetName(), "Source");
    EXPECT_EQ(copy.GetShaderId(), source.GetShaderId());
    EXPECT_EQ(copy.GetFloat(Name("_Glossiness")), 0.9f);
    EXPECT_EQ(copy.GetSavedProperties().m_Floats.at(Name("_Undeclared")), 4.0f);
    ExpectSettingsOf(copy);
    // The copy has a data block of its own, marked with its own id, so writing to one material
    // does not change the other.
    EXPECT_EQ(copy.GetSharedMaterialData()->owner, copy.GetInstanceID());
    EXPECT_NE(copy.GetSharedMaterialData(), source.GetSharedMaterialData());
}

// The source's shader not loaded yet (its bundle is read later): the copy names
// the same shader, so it draws with it and saves it once it is there.
TEST_F(MaterialCreationTest, ACopyOfAMaterialWaitingForItsShaderWaitsForTheSameShader)
{
    const int32_t shaderId = 724288;
    Material& source = NewMaterial();
    // No object has this id yet, so the material is built with the error shader while it goes on
    // holding the id.
    source.SetShaderById(shaderId);
    source.GetSavedProperties().m_Floats[Name("_Glossiness")] = 0.9f;
    Material& copy = Track(Material::CreateMaterialCopy(source, 0));
    // The id has to come from what the source refers to. Taken from the shader it is built with,
    // it would tie the copy to the error shader for good.
    EXPECT_EQ(copy.GetShaderId(), shaderId);
    EXPECT_STREQ(copy.GetSharedMaterialData()->shader->GetName(), "Hidden/InternalErrorShader") << "meanwhile";

    Shader& lit = LoadQuietly(LitForm(), shaderId);
    // This read has to come before the shader check: touching the material is what makes it build
    // again for the shader that has just appeared.
    EXPECT_EQ(copy.GetFloat(Name("_Glossiness")), 0.9f);
    EXPECT_EQ(copy.GetSharedMaterialData()->shader, &lit);
    EXPECT_EQ(Logged(), "");
}

TEST_F(MaterialCreationTest, CopyingPropertiesTakesValuesAndSettingsButKeepsTheShader)
{
    Material& source = SourceMaterial();
    Shader& other = OtherShader();
    Material& target = MaterialFor(other);
    // Whether a keyword is valid depends on the shader, so _DETAIL, which the lit shader has, ends
    // up among the target's invalid keywords.
    target.CopyPropertiesFromMaterial(source);
    EXPECT_EQ(target.GetShaderId(), other.GetInstanceID());
    EXPECT_EQ(target.GetSharedMaterialData()->shader, &other);
    EXPECT_EQ(target.GetFloat(Name("_Glossiness")), 0.9f) << "the whole built sheet is copied";
    EXPECT_EQ(target.GetSavedProperties().m_Floats.count(Name("_Other")), 0u) << "the saved maps are replaced";
    EXPECT_EQ(target.GetCustomRenderQueue(), 2450);
    EXPECT_EQ(std::string(target.GetTag("RenderType", false, "").c_str()), "Cutout");
    // Keywords the other shader lacks are kept as invalid.
    EXPECT_EQ(Strings(target.GetInvalidKeywords()), (std::vector<std::string>{"_DETAIL", "_UNKNOWN"}));
}

TEST_F(MaterialCreationTest, ARenderersInstanceIsMadeOnceAndCarriesTheSourceState)
{
    Material& source = SourceMaterial();
    // Any object stands for the renderer here.
    Material& renderer = NewMaterial();
    // The source is not owned by this renderer, so a new material is made and the renderer's id is
    // stored as its owner.
    Material* instance = Material::InstantiateForRenderer(&source, renderer, 0);
    ASSERT_NE(instance, nullptr);
    Track(instance);
    EXPECT_NE(instance, &source);
    EXPECT_STREQ(instance->GetName(), "Source (Instance)");
    EXPECT_EQ(instance->GetOwnerRenderer(), renderer.GetInstanceID());
    EXPECT_EQ(instance->GetShaderId(), source.GetShaderId());
    EXPECT_EQ(instance->GetSharedMaterialData()->owner, instance->GetInstanceID());
    EXPECT_EQ(instance->GetFloat(Name("_Glossiness")), 0.9f);
    ExpectSettingsOf(*instance);
    // The owner now matches, so the same material comes back. Without that check, each request by
    // the renderer would make another copy and lose what was written to the last one.
    EXPECT_EQ(Material::InstantiateForRenderer(instance, renderer, 0), instance);

    // Instancing an instance for another renderer names it from the instance.
    Material& otherRenderer = NewMaterial();
    // The owner is the first renderer, not this one, so another copy is made. The suffix is added
    // without looking for one already there.
    Material& second = Track(Material::InstantiateForRenderer(instance, otherRenderer, 1));
    EXPECT_STREQ(second.GetName(), "Source (Instance) (Instance)");

    instance->SetFloat(Name("_Glossiness"), 0.1f);
    EXPECT_EQ(source.GetFloat(Name("_Glossiness")), 0.9f);
    EXPECT_EQ(Logged(), "") << "the world plays";
}

TEST_F(MaterialCreationTest, TheDefaultMaterialIsThePipelinesWhenItHasOneElseTheCachedStandardMaterial)
{
    ShaderNameRegistry& registry = New<ShaderNameRegistry>();
    const ShaderRegistryScope registryScope(registry);
    Shader& standard = LitShader("Standard");
    // The builtin material finds its shader through this entry; without it, it would get the error
    // shader, as the particle material does further down.
    registry.SetShaderName(standard.GetInstanceID(), "Standard");

    // Requested before the hook is set, so the builtin material is made and cached first. The
    // later checks can then show that the pipeline's material takes precedence without replacing
    // the cached one.
    Material& builtin = Track(Material::GetDefaultMaterial());
    EXPECT_EQ(builtin.GetShaderId(), standard.GetInstanceID());
    EXPECT_EQ(builtin.GetHideFlags(), Material::kBuiltinHideFlags);
    EXPECT_EQ(Material::GetDefaultMaterial(), &builtin);
    EXPECT_EQ(Material::GetBuiltinDefaultMaterial(), &builtin);

    Material& pipeline = NewMaterial();
    pipeline.SetName("Pipeline");
    s_PipelineMaterial = &pipeline;
    SetRenderPipelineDefaultMaterialHook(&PipelineMaterial);
    EXPECT_EQ(Material::GetDefaultMaterial(), &pipeline);
    EXPECT_EQ(Material::GetBuiltinDefaultMaterial(), &builtin);
    Material& renderer = NewMaterial();
    // A null source stands for the default material, which by now is the pipeline's, as the name
    // shows.
    Material& instance = Track(Material::InstantiateForRenderer(nullptr, renderer, 1));
    EXPECT_STREQ(instance.GetName(), "Pipeline (Instance)");

    // Kinds the pipeline does not provide fall back to shaders found by name;
    // unregistered names get the error shader.
    Material& particle = Track(Material::GetDefaultParticleMaterial());
    // Kind 0 was asked for by the default material and kind 1 by the particle material: 1 | 2 = 3.
    // The hook answers kind 1 with null, hence the error shader below.
    EXPECT_EQ(s_AskedKinds, 0b011);
    EXPECT_EQ(particle.GetShaderId(), Shader::GetErrorShader()->GetInstanceID());
    EXPECT_EQ(Material::GetDefaultParticleMaterial(), &particle);
}

TEST_F(MaterialCreationTest, ADestroyedBuiltinMaterialIsMadeAgain)
{
    Material* first = Material::GetStencilWriteMaterial();
    // Read while the object still exists. Ids are compared rather than pointers because the new
    // material may be placed at the address of the old one.
    const int32_t firstId = first->GetInstanceID();
    Object::DestroyAndUnregister(first);
    Material& second = Track(Material::GetStencilWriteMaterial());
    EXPECT_NE(second.GetInstanceID(), firstId);
    Material& missing = Track(Material::GetMissingMaterial());
    // This material refers to no shader at all, rather than to the error shader by id, and is
    // cached all the same.
    EXPECT_EQ(missing.GetShaderId(), 0);
    EXPECT_EQ(missing.GetHideFlags(), Material::kBuiltinHideFlags);
    EXPECT_EQ(Material::GetMissingMaterial(), &missing);
}
} // namespace

namespace
{
TEST_F(MaterialCreationTest, MaterialsOfADestroyedShaderDrawWithTheErrorShader)
{
    Shader& lit = LitShader();
    Material& material = MaterialFor(lit);
    material.EnableKeyword("_DETAIL");
    // The second reference makes the block shared, so the material has to move to a new block when
    // its shader goes, while this one keeps what it had. It must be released at the end.
    SharedMaterialData* held = material.AcquireSharedMaterialData();
    Material& unrelated = MaterialFor(OtherShader());

    // What destroying the shader does before the object goes.
    lit.CleanupBeforeDestroy();
    Shader* error = Shader::GetErrorShader();
    EXPECT_EQ(material.GetSharedMaterialData()->shader, error);
    EXPECT_EQ(material.GetSharedMaterialData()->keywordState.PopCount(), 0u) << "the error shader lacks the keyword";
    // The shader and the keyword bits have changed, so the hashes made from them are out of date
    // until the next acquire refreshes them.
    EXPECT_TRUE(material.GetSharedMaterialData()->HasFlag(SharedMaterialData::kPassStateDirty));
    EXPECT_EQ(held->shader, &lit) << "a holder's snapshot is left alone";
    EXPECT_NE(unrelated.GetSharedMaterialData()->shader, error);
    held->Release();
}
// Every material built for a shader takes the shader's fixed textures; each one
// searched the whole sheet and grew it by one, so thousands of them took seconds
// per material (8,000 took 11 s), and each one past the sheet's room logged an
// error of its own.
TEST_F(MaterialCreationTest, BuildingAMaterialSetsThousandsOfFixedTexturesInLinearTime)
{
    // declared tells whether the textures are also listed as properties of the shader, and fits
    // whether the sheet has room for all of them.
    struct Case
    {
        const char* shader;
        int32_t count;
        bool declared;
        bool fits;
    };
    const Case cases[] = {
        {"Test/Fixed", 8000, false, true},
        {"Test/FixedDeclared", 8000, true, true},
        {"Test/FixedPastTheSheet", 14000, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.shader);
        StoredShader stored;
        stored.parsedForm = Named(c.shader, {SubShaderOf({NormalPass("P")})});
        for (int32_t i = 0; i < c.count; ++i)
        {
            const std::string name = "_Fixed" + std::to_string(i);
            stored.textures.push_back({core::string(name.c_str()), 0});
            if (c.declared)
                stored.parsedForm.m_PropInfo.m_Props.push_back(Declared(name.c_str(), kDeclaredTexture, {}));
        }
        TypeTree tree;
        Shader& shader = ReadShader(StoreLayout(stored, "Shader", tree));
        shader.AfterSerializedRead();
        shader.AwakeFromLoad(0);
        // Makes sure that the textures survived the reading; without them the timing below would
        // pass while measuring nothing.
        ASSERT_EQ(shader.GetNonModifiableTextures().size(), size_t(c.count));
        // Drops whatever reading the shader logged, so that the entries counted below come from
        // building the material.
        m_Log.Clear();

        const double start = ThreadProcessorSeconds();
        Material& material = MaterialFor(shader);
        const double seconds = ThreadProcessorSeconds() - start;

        // Up to 1.3 s here under the sanitizers, 2.7 s on a loaded machine; the
        // search per texture took 11 s for 8,000.
        EXPECT_LT(seconds, 5.0);
        const ShaderPropertySheet& sheet = material.GetSharedMaterialData()->properties;
        // The sheet keeps the properties of one type in one unbroken range, so end minus begin is
        // the number of textures.
        const int32_t textures = sheet.GetTypeEnd(kShaderPropertyTexture) - sheet.GetTypeBegin(kShaderPropertyTexture);
        // In name order: "_Fixed9999" sorts last.
        EXPECT_GE(sheet.GetPropertyOffset(Name("_Fixed0"), kShaderPropertyTexture), 0);
        EXPECT_GE(sheet.GetPropertyOffset(Name("_Fixed1"), kShaderPropertyTexture), 0);
        if (c.fits)
        {
            // In the declared case each name arrives twice, as a property and as a fixed texture.
            // It has to end up as one entry: 8,000, not 16,000.
            EXPECT_EQ(textures, c.count);
            EXPECT_GE(sheet.GetPropertyOffset(Name("_Fixed7999"), kShaderPropertyTexture), 0);
            EXPECT_TRUE(m_Log.entries().empty());
        }
        else
        {
            EXPECT_LT(textures, c.count);
            // Being last in name order, this one is among those left out when the sheet is full,
            // while "_Fixed0" still gets in.
            EXPECT_LT(sheet.GetPropertyOffset(Name("_Fixed9999"), kShaderPropertyTexture), 0);
            // However many textures are left out, the log has to stay short and name the shader,
            // instead of gaining an entry for each.
            EXPECT_LT(m_Log.entries().size(), 10u);
            EXPECT_TRUE(m_Log.Contains("Shader 'Test/FixedPastTheSheet'"));
        }
        m_Log.Clear();
    }
}
} // namespace

// The material's built layer: copy-on-write snapshots, refresh on acquire,
// clearing, the checksum's byte layout, and the pass queries.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/math/Matrix4x4f.h"
#include "core/utilities/Crc32.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/ShaderNameRegistry.h"
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/SubShader.h"
#include "graphics/shaders/tests/ColorSpaceScope.h"
#include "graphics/shaders/tests/MaterialTestFixture.h"
#include "graphics/shaders/tests/PassRecordingDevice.h"
#include "graphics/shaders/tests/ShaderRegistryScope.h"
#include "objects/gameobjects/LiveObjects.h"
#include "objects/persistence/tests/StoredObjects.h"

namespace
{
FastPropertyName Name(const char* text)
{
    return FastPropertyName(text);
}

// Bitwise reflected CRC-32, independent of the engine's table.
uint32_t ReferenceCrc32(const std::vector<uint8_t>& bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : bytes)
    {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The int32 words of a buffer binding in the material's sheet; empty when it has none.
std::vector<int32_t> BufferBinding(const Material& material, const char* name, int32_t type)
{
    const ShaderPropertySheet& sheet = material.GetSharedMaterialData()->properties;
    const int32_t index = sheet.FindPropertyIndex(Name(name), type);
    if (index < 0)
        return {};
    std::vector<int32_t> words(type == kShaderPropertyConstantBuffer ? 3 : 1);
    std::memcpy(words.data(), sheet.GetValueData() + ShaderPropertyDescriptor::Offset(sheet.GetDescriptor(index)), words.size() * sizeof(int32_t));
    return words;
}

template<class T>
void Put(std::vector<uint8_t>& bytes, const T& value)
{
    const auto* raw = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), raw, raw + sizeof(value));
}

using MaterialObjectTest = MaterialTest;

TEST_F(MaterialObjectTest, AnAcquiredSnapshotStaysAsItWasWhileTheMaterialChanges)
{
    Material& material = MaterialFor(LitShader());
    material.SetFloat(Name("_Glossiness"), 0.25f);
    SharedMaterialData* snapshot = material.AcquireSharedMaterialData();
    EXPECT_EQ(snapshot->GetReferenceCount(), 2);

    material.SetFloat(Name("_Glossiness"), 0.75f);
    material.EnableKeyword("_DETAIL");
    material.SetShaderPassEnabled(ShaderTagNameToID("SHADOWCASTER"), false);

    EXPECT_NE(material.GetSharedMaterialData(), snapshot);
    EXPECT_EQ(snapshot->GetReferenceCount(), 1);
    const ShaderPropertySheet& old = snapshot->properties;
    EXPECT_EQ(old.GetFloatAt(old.FindPropertyIndex(Name("_Glossiness"), kShaderPropertyFloat)), 0.25f);
    EXPECT_EQ(snapshot->keywordState.PopCount(), 0u);
    EXPECT_TRUE(snapshot->disabledPasses.empty());
    EXPECT_EQ(material.GetFloat(Name("_Glossiness")), 0.75f);
    snapshot->Release();
}

TEST_F(MaterialObjectTest, AcquiringRefreshesADirtyPassStateAndTryAcquireWaitsForIt)
{
    Material& material = MaterialFor(LitShader());
    material.EnableKeyword("_NORMALMAP");
    ASSERT_TRUE(material.GetSharedMaterialData()->HasFlag(SharedMaterialData::kPassStateDirty));
    EXPECT_FALSE(material.IsSharedMaterialDataReady());
    EXPECT_EQ(material.TryAcquireSharedMaterialData(), nullptr);

    SharedMaterialData* data = material.AcquireSharedMaterialData();
    EXPECT_FALSE(data->HasFlag(SharedMaterialData::kPassStateDirty));
    EXPECT_EQ(data->keywordHash, HashKeywordState(data->keywordState));
    EXPECT_NE(data->keywordHash, 0u);
    data->Release();

    SharedMaterialData* ready = material.TryAcquireSharedMaterialData();
    ASSERT_EQ(ready, material.GetSharedMaterialData());
    ready->Release();
}

TEST_F(MaterialObjectTest, ClearedPropertiesAreBuiltAgainByTheNextReader)
{
    Material& material = MaterialFor(LitShader());
    material.SetFloat(Name("_Glossiness"), 0.125f);
    material.ClearProperties();
    EXPECT_FALSE(material.GetSharedMaterialData()->HasFlag(SharedMaterialData::kBuilt));
    EXPECT_EQ(Sheet(material).GetPropertyCount(), 0);
    EXPECT_EQ(material.GetFloat(Name("_Glossiness")), 0.125f) << "rebuilt from the saved value";
    EXPECT_GT(material.GetRuntimeMemorySize(), 200);
}

TEST_F(MaterialObjectTest, ChecksumCoversTheSavedLayerTagsPassesAndKeywordsInItsByteLayout)
{
    ASSERT_EQ(ReferenceCrc32({'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xCBF43926u);
    Shader& shader = LitShader();
    Material& material = MaterialFor(shader);
    material.GetSavedProperties() = ZerozaPropertySheet();
    material.SetCustomRenderQueue(2450);
    material.SetEnableInstancingVariants(true);
    material.SetLightmapFlags(1);
    material.EnableKeyword("_DETAIL");
    material.SetShaderPassEnabled(ShaderTagNameToID("SHADOWCASTER"), false);
    material.SetOverrideTag("RenderType", "Cutout");
    ZerozaTexEnv env;
    env.m_Scale = Vector2f(2, 3);
    env.m_Offset = Vector2f(4, 5);
    env.m_Texture = 77;
    material.GetSavedProperties().m_TexEnvs[Name("_MainTex")] = env;
    material.GetSavedProperties().m_Ints[Name("_Mode")] = 9;
    material.GetSavedProperties().m_Floats[Name("_Glossiness")] = 0.5f;
    material.GetSavedProperties().m_Colors[Name("_Color")] = ColorRGBA(0.1f, 0.2f, 0.3f, 0.4f);

    std::vector<uint8_t> bytes;
    Put(bytes, shader.GetInstanceID());
    Put(bytes, int32_t{2450});
    Put(bytes, uint8_t{1});
    Put(bytes, uint8_t{0});
    Put(bytes, uint32_t{1});
    Put(bytes, uint64_t{1} << shader.GetKeywordSpace().FindKeyword("_DETAIL"));
    Put(bytes, ShaderTagNameToID("SHADOWCASTER"));
    Put(bytes, ShaderTagNameToID("RenderType"));
    Put(bytes, ShaderTagNameToID("Cutout"));
    Put(bytes, Name("_MainTex").index);
    for (float value : {2.0f, 3.0f, 4.0f, 5.0f})
        Put(bytes, value);
    Put(bytes, int32_t{77});
    Put(bytes, Name("_Mode").index);
    Put(bytes, int32_t{9});
    Put(bytes, Name("_Glossiness").index);
    Put(bytes, 0.5f);
    Put(bytes, Name("_Color").index);
    for (float value : {0.1f, 0.2f, 0.3f, 0.4f})
        Put(bytes, value);
    const uint32_t crc = material.ComputeCRC();
    EXPECT_EQ(crc, ReferenceCrc32(bytes));

    // The built sheet alone is not part of it.
    material.SetVector(Name("_Offsets"), Vector4f{9, 9, 9, 9});
    EXPECT_EQ(material.ComputeCRC(), crc);
    material.SetOverrideTag("Extra", "Yes");
    EXPECT_NE(material.ComputeCRC(), crc);
}

TEST_F(MaterialObjectTest, PassesAreFoundByIndexAndByNameInTheActiveSubShader)
{
    Material& material = MaterialFor(LitShader());
    EXPECT_EQ(material.GetPassCount(), 2);
    EXPECT_EQ(material.GetPassName(1), core::string_ref("ShadowCaster"));
    const struct
    {
        const char* name;
        int32_t index;
    } cases[] = {{"ForwardBase", 0}, {"shadowcaster", 1}, {"SHADOWCASTER", 1}, {"Shadow", -1}, {"ShadowCaster ", -1}, {"", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(material.FindPass(c.name), c.index) << c.name;
    EXPECT_EQ(Logged(), "");

    for (int32_t index : {-1, 2})
    {
        m_Log.Clear();
        EXPECT_EQ(material.GetPassName(index), core::string_ref(""));
        EXPECT_EQ(Logged(), "Trying to access pass " + std::to_string(index) + ", but material 'Lit' has only 2 passes.\n");
    }
}

// A stored pass name may hold a zero byte; the name answered is all of it, so
// looking it up again finds that pass and not the one named by its first part.
TEST_F(MaterialObjectTest, APassNameHoldingAZeroByteIsAnsweredWhole)
{
    SerializedPass cut = NormalPass("");
    cut.m_State.m_Name = core::string("Forward\0Shadow", 14);
    Material& material = MaterialFor(LoadQuietly(Named("Cut", {SubShaderOf({NormalPass("Forward"), cut})})));
    ASSERT_EQ(material.GetPassCount(), 2);
    const core::string_ref name = material.GetPassName(1);
    EXPECT_EQ(std::string(name.data(), name.size()), std::string("Forward\0Shadow", 14));
    EXPECT_EQ(material.FindPass(material.GetPassName(1)), 1);
    EXPECT_EQ(material.FindPass(material.GetPassName(0)), 0);
}

TEST_F(MaterialObjectTest, AMaterialWhoseShaderIsMissingUsesTheErrorShadersPasses)
{
    Material& material = NewMaterial();
    material.SetName("Orphan");
    material.SetShaderById(424242);
    EXPECT_EQ(material.GetShaderId(), 424242);
    EXPECT_STREQ(material.GetShader()->GetName(), "Hidden/InternalErrorShader");
    EXPECT_EQ(material.GetPassCount(), 1);
    EXPECT_EQ(material.GetPassName(0), core::string_ref("Magenta"));
    EXPECT_EQ(material.FindPass("magenta"), 0);
    EXPECT_EQ(material.GetSharedMaterialData()->shader, material.GetShader()) << "built with the error shader";
}

// Render-node jobs take the data of a material whose shader is not in memory
// as it is (the error shader's, which is what it draws with) whatever touched
// the material last, rather than sending its renderers to the main thread.
TEST_F(MaterialObjectTest, AMaterialWhoseShaderNeverLoadsIsReadyWithTheErrorShadersData)
{
    struct Case
    {
        const char* what;
        void (*touch)(Material&);
    };
    const Case cases[] = {
        {"nothing", [](Material&) {}},
        {"a read", [](Material& m) { m.GetFloat(Name("_Glossiness")); }},
        {"a write", [](Material& m) { m.SetFloat(Name("_Glossiness"), 0.25f); }},
        {"an acquire for drawing", [](Material& m) { m.AcquireSharedMaterialData()->Release(); }},
    };
    for (const Case& c : cases)
    {
        Material& material = NewMaterial();
        material.SetShaderById(424246);
        material.AcquireSharedMaterialData()->Release();
        c.touch(material);
        EXPECT_TRUE(material.IsSharedMaterialDataReady()) << c.what;
        SharedMaterialData* data = material.TryAcquireSharedMaterialData();
        ASSERT_NE(data, nullptr) << c.what;
        EXPECT_STREQ(data->shader->GetName(), "Hidden/InternalErrorShader") << c.what;
        data->Release();
    }
}

// A material loaded before the bundle holding its shader builds with the error
// shader; once the shader exists under its id, its data is not ready for render
// nodes, and whatever touches the material next builds it again for that
// shader, with the keywords that shader knows.
TEST_F(MaterialObjectTest, AMaterialBuiltBeforeItsShaderLoadedIsBuiltAgainForItOnceItIs)
{
    struct Case
    {
        const char* what;
        void (*touch)(Material&);
    };
    const Case cases[] = {
        {"a read", [](Material& m) { EXPECT_EQ(m.GetFloat(FastPropertyName("_Glossiness")), 0.5f); }},
        {"a write", [](Material& m) { m.SetFloat(FastPropertyName("_GammaValue"), 0.75f); }},
        {"an acquire for drawing", [](Material& m) { m.AcquireSharedMaterialData()->Release(); }},
    };
    int32_t shaderId = 424244;
    for (const Case& c : cases)
    {
        Material& material = NewMaterial();
        material.SetShaderById(shaderId);
        material.EnableKeyword("_DETAIL");
        ASSERT_STREQ(material.GetSharedMaterialData()->shader->GetName(), "Hidden/InternalErrorShader") << c.what;

        Shader& lit = LoadQuietly(LitForm(), shaderId);
        EXPECT_FALSE(material.IsSharedMaterialDataReady()) << c.what << ": render nodes would take the error shader's data";
        c.touch(material);
        const SharedMaterialData& data = *material.GetSharedMaterialData();
        EXPECT_EQ(data.shader, &lit) << c.what;
        EXPECT_TRUE(SheetHas(material, "_Color", kShaderPropertyVector)) << c.what << ": the shader's defaults";
        EXPECT_TRUE(SheetHas(material, "_MainTex", kShaderPropertyTexture)) << c.what;
        EXPECT_EQ(Strings(material.GetValidKeywords()), std::vector<std::string>{"_DETAIL"}) << c.what;
        EXPECT_EQ(data.keywordState.PopCount(), 1u) << c.what;
        EXPECT_EQ(Logged(), "") << c.what;
        material.AcquireSharedMaterialData()->Release();
        EXPECT_TRUE(material.IsSharedMaterialDataReady()) << c.what;
        shaderId += 2;
    }
}

// What a script writes while the material is built with the error shader goes
// to that sheet only (the names have no saved entries yet); the rebuild for
// the shader, once loaded, keeps those values over the shader's defaults.
TEST_F(MaterialObjectTest, ValuesWrittenBeforeTheShaderLoadedOutliveTheRebuildForIt)
{
    ColorSpaceScope linear(1);
    GraphicsCaps& caps = GetGraphicsCaps();
    const bool savedSupport = caps.hasConstantBuffers;
    const int32_t savedAlignment = caps.minConstantBufferOffsetAlignment;
    caps.hasConstantBuffers = true;
    caps.minConstantBufferOffsetAlignment = 256;
    std::vector<MaterialWriteCase> cases = SavedKindWriteCases();
    cases.insert(cases.end(), {
        {"a vector", [](Material& m) { m.SetVector(Name("_Offsets"), Vector4f(9, 8, 7, 6)); },
         [](Material& m) { EXPECT_EQ(m.GetColor(Name("_Offsets")).r, 9.0f); }},
        {"a matrix", [](Material& m) { Matrix4x4f matrix; for (int i = 0; i < 16; ++i) matrix.m_Data[i] = static_cast<float>(i + 2); m.SetMatrix(Name("_Transform"), matrix); },
         [](Material& m) { EXPECT_EQ(m.GetMatrix(Name("_Transform"))[15], 17.0f); }},
        {"an array", [](Material& m) { const float values[3] = {1, 2, 3}; m.SetFloatArray(Name("_Weights"), values, 3); },
         [](Material& m) { EXPECT_EQ(Sheet(m).GetFloatArraySize(Name("_Weights")), 3); }},
        {"a texture's scale and offset", [](Material& m) { m.SetTextureScaleAndOffset(Name("_MainTex"), Vector2f(2, 3), Vector2f(4, 5)); },
         [](Material& m) { EXPECT_EQ(m.GetTextureScaleAndOffset(Name("_MainTex")).w, 5.0f); }},
        {"a buffer", [](Material& m) { m.SetBuffer(Name("_Points"), 41); },
         [](Material& m) {
             EXPECT_TRUE(m.HasProperty(Name("_Points")));
             EXPECT_EQ(BufferBinding(m, "_Points", kShaderPropertyBuffer), std::vector<int32_t>{41});
         }},
        {"a constant buffer", [](Material& m) { m.SetConstantBuffer(Name("_Lights"), 42, 512, 64); },
         [](Material& m) {
             EXPECT_TRUE(m.HasProperty(Name("_Lights")));
             EXPECT_EQ(BufferBinding(m, "_Lights", kShaderPropertyConstantBuffer), (std::vector<int32_t>{42, 512, 64}));
         }},
    });
    int32_t shaderId = 524288;
    for (const MaterialWriteCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        Material& material = NewMaterial();
        material.SetShaderById(shaderId);
        c.write(material);
        m_Log.Clear();
        LoadQuietly(LitForm(), shaderId);
        c.check(material);
        EXPECT_EQ(Logged(), "");
        shaderId += 2;
    }
    caps.hasConstantBuffers = savedSupport;
    caps.minConstantBufferOffsetAlignment = savedAlignment;
}

// A material built with the error shader while the file holding its shader
// was not there; once it is, the lookup a write makes loads the shader. The
// data then goes on with a sheet built for that shader, not the error
// shader's sheet under the shader's name.
TEST_F(MaterialObjectTest, AShaderLoadedFromItsFileByAWriteGetsASheetBuiltForIt)
{
    const std::string path = TempPath("lit.shader");
    const int32_t shaderId = IDFor(path, 1);
    Material& material = NewMaterial();
    material.SetShaderById(shaderId);
    ASSERT_STREQ(material.GetSharedMaterialData()->shader->GetName(), "Hidden/InternalErrorShader");

    // Read but not awoken: a loaded shader lets its source go and is written without it.
    Shader& written = ReadShader(BytesOf(LitForm()));
    WriteAndDestroy({{&written, path, 1, false}});
    Destroy(written);
    m_Log.Clear();
    material.SetFloat(Name("_Glossiness"), 0.25f);
    ASSERT_NE(FindLiveObject(shaderId), nullptr) << "loaded from its file";
    SharedMaterialData* data = material.AcquireSharedMaterialData();
    EXPECT_EQ(data->shader->GetInstanceID(), shaderId);
    EXPECT_STREQ(data->shader->GetName(), "Lit");
    EXPECT_EQ(data->shader->GetPropertyInfo().size(), 6u) << "written with its properties";
    EXPECT_GE(data->properties.FindPropertyIndex(Name("_Color"), kShaderPropertyVector), 0) << "the shader's defaults";
    EXPECT_EQ(material.GetFloat(Name("_Glossiness")), 0.25f);
    data->Release();
    Object::DestroyAndUnregister(FindLiveObject(shaderId));
}

// Counts the passes applied on it.
class PassCountingDevice : public StubGfxDevice
{
public:
    void IncrementSetPassCalls() override { ++passes; }
    int32_t passes = 0;
};

class MaterialSetPassTest : public MaterialTest
{
protected:
    PassCountingDevice m_Device;
    CurrentGfxDeviceScope m_CurrentDevice{m_Device};
    GlobalShaderState m_Global{MemLabelId::Shader};
};

TEST_F(MaterialSetPassTest, SetPassAppliesWithTheRebuiltDataAndLeavesAHoldersSnapshotAlone)
{
    Material& material = MaterialFor(LitShader());
    material.EnableKeyword("_DETAIL");
    SharedMaterialData* held = material.AcquireSharedMaterialData();
    material.SetFloat(FastPropertyName("_Glossiness"), 0.75f);
    material.EnableKeyword("_EMISSION");
    material.ClearProperties();

    material.SetPass(1, m_Global, 0);
    EXPECT_EQ(m_Device.passes, 1);
    const SharedMaterialData& current = *material.GetSharedMaterialData();
    EXPECT_NE(&current, held);
    EXPECT_TRUE(current.HasFlag(SharedMaterialData::kBuilt));
    EXPECT_FALSE(current.HasFlag(SharedMaterialData::kPassStateDirty));
    EXPECT_EQ(current.keywordHash, HashKeywordState(current.keywordState));
    EXPECT_EQ(current.keywordState.PopCount(), 2u);
    EXPECT_EQ(held->keywordState.PopCount(), 1u);
    EXPECT_EQ(held->properties.GetFloatAt(held->properties.FindPropertyIndex(FastPropertyName("_Glossiness"), kShaderPropertyFloat)), 0.5f);
    held->Release();
}

TEST_F(MaterialSetPassTest, AMaterialWhoseShaderIsMissingAppliesTheErrorShadersPass)
{
    Material& material = NewMaterial();
    material.SetShaderById(424242);
    Shader* error = material.GetShader();
    ASSERT_NE(error, nullptr);
    material.SetPass(0, m_Global, error->GetActiveSubShaderIndex());
    EXPECT_EQ(m_Device.passes, 1);
    EXPECT_EQ(material.GetSharedMaterialData()->shader, error);
}

// Materials of a shader drawing a pass it takes from another shader, on a
// device that keeps the state objects it makes.
class MaterialTakenPassTest : public MaterialTest
{
protected:
    void SetUp() override
    {
        MaterialTest::SetUp();
        m_Registry = &New<ShaderNameRegistry>();
        m_RegistryScope.emplace(*m_Registry);
    }
    void TearDown() override
    {
        m_RegistryScope.reset();
        MaterialTest::TearDown();
    }
    // A registered shader whose one pass "P" culls by the float `cull`, declared with 2 (back) unless told otherwise.
    Shader& LoadCullOwner(const char* name, const char* cull, bool declared = true)
    {
        SerializedPass owned = NormalPass("P");
        owned.m_State.culling.name = FastPropertyName(cull);
        SerializedShader form = Named(name, {SubShaderOf({std::move(owned)})});
        if (declared)
            form.m_PropInfo.m_Props.push_back(Declared(cull, kDeclaredFloat, {2}));
        Shader& owner = LoadQuietly(form);
        m_Registry->SetShaderName(owner.GetInstanceID(), name);
        return owner;
    }
    // The cull mode of the raster state the last applied pass set.
    int32_t LastCullMode() const
    {
        const std::string prefix = "SetRaster raster#";
        for (auto call = m_Device.calls.rbegin(); call != m_Device.calls.rend(); ++call)
        {
            if (call->rfind(prefix, 0) == 0)
                return m_Device.rasters[std::stoul(call->substr(prefix.size()))].sourceState.cullMode;
        }
        return -1;
    }

    PassRecordingDevice m_Device;
    CurrentGfxDeviceScope m_CurrentDevice{m_Device};
    GlobalShaderState m_Global{MemLabelId::Shader};
    ShaderNameRegistry* m_Registry = nullptr;
    std::optional<ShaderRegistryScope> m_RegistryScope;
};

// The state key of a material covers what every pass it draws reads, also a
// pass of the fallback or of a use-pass: materials with other values must not
// share the device states the first of them made.
TEST_F(MaterialTakenPassTest, APassTakenFromAnotherShaderDrawsWithEachMaterialsRenderState)
{
    const FastPropertyName cull("_TakenCull");
    Shader& owner = LoadCullOwner("Test/CullOwner", "_TakenCull");
    SerializedPass use;
    use.m_Type = kSerializedPassUse;
    use.m_UseName = "Test/CullOwner/P";
    SerializedShader throughUsePass = Named("Test/CullByUsePass", {SubShaderOf({use})});
    SerializedShader throughFallback = Named("Test/CullByFallback", {});
    throughFallback.m_FallbackName = "Test/CullOwner";
    for (SerializedShader* form : {&throughUsePass, &throughFallback})
    {
        form->m_PropInfo.m_Props.push_back(Declared("_TakenCull", kDeclaredFloat, {2}));
        Shader& shader = LoadQuietly(*form);
        ASSERT_EQ(shader.GetRuntimeShader()->subShaders[0]->passes[0].pass->shader, &owner) << form->m_Name.c_str();
        Material& front = MaterialFor(shader);
        Material& none = MaterialFor(shader);
        front.SetFloat(cull, 1.0f);
        none.SetFloat(cull, 0.0f);
        for (const auto& [material, expected] : {std::pair<Material*, int32_t>{&front, 1}, {&none, 0}, {&front, 1}})
        {
            material->SetPass(0, m_Global, 0);
            EXPECT_EQ(LastCullMode(), expected) << form->m_Name.c_str();
        }
        // A value written after drawing takes effect at the next draw.
        front.SetFloat(cull, 2.0f);
        front.SetPass(0, m_Global, 0);
        EXPECT_EQ(LastCullMode(), 2) << form->m_Name.c_str();
    }
}

// A taken pass may read a name one of the shaders drawing it declares and the
// other does not: the materials of the one that does not take the value from
// the global properties, which change without them hearing of it. Either way
// round, those follow the global value and the others keep their own.
TEST_F(MaterialTakenPassTest, APassSharedByTwoShadersFollowsAGlobalValueForTheShaderThatDoesNotDeclareIt)
{
    for (const bool ownerDeclares : {true, false})
    {
        const std::string ownerName = std::string("Test/GlobalCullOwner") + (ownerDeclares ? "Declaring" : "Silent");
        const char* cullName = ownerDeclares ? "_GlobalCullDeclaredByOwner" : "_GlobalCullDeclaredByTop";
        const FastPropertyName cull(cullName);
        Shader& owner = LoadCullOwner(ownerName.c_str(), cullName, ownerDeclares);
        SerializedShader top = Named((ownerName + "Top").c_str(), {});
        top.m_FallbackName = ownerName.c_str();
        if (!ownerDeclares)
            top.m_PropInfo.m_Props.push_back(Declared(cullName, kDeclaredFloat, {2}));
        Material& topMaterial = MaterialFor(LoadQuietly(top));
        Material& ownerMaterial = MaterialFor(owner);
        Material& following = ownerDeclares ? topMaterial : ownerMaterial;
        Material& keeping = ownerDeclares ? ownerMaterial : topMaterial;

        for (const float value : {1.0f, 0.0f, 1.0f})
        {
            m_Global.SetFloat(cull, 0, value);
            following.SetPass(0, m_Global, 0);
            EXPECT_EQ(LastCullMode(), static_cast<int32_t>(value)) << ownerName;
            keeping.SetPass(0, m_Global, 0);
            EXPECT_EQ(LastCullMode(), 2) << ownerName;
        }
    }
}

// Two shaders draw one pass and list their state names in another order.
// Materials of each with the values swapped hash those values alike: each must
// still draw the pass with its own cull mode, the use-pass first or last.
TEST_F(MaterialTakenPassTest, ShadersListingTheStateNamesInAnotherOrderKeepEachMaterialsRenderState)
{
    for (const bool usePassFirst : {true, false})
    {
        const std::string suffix = usePassFirst ? "UseFirst" : "OwnFirst";
        const std::string ownerName = "Test/KeyOwner" + suffix;
        const FastPropertyName cull("_KeyCull"), ztest("_KeyZTest");
        SerializedPass p = NormalPass("P");
        p.m_State.culling.name = cull;
        SerializedPass q = NormalPass("Q");
        q.m_State.zTest.name = ztest;
        SerializedShader ownerForm = Named(ownerName.c_str(), {SubShaderOf({std::move(p), std::move(q)})});
        ownerForm.m_PropInfo.m_Props.push_back(Declared("_KeyCull", kDeclaredFloat, {2}));
        ownerForm.m_PropInfo.m_Props.push_back(Declared("_KeyZTest", kDeclaredFloat, {4}));
        Shader& owner = LoadQuietly(ownerForm);
        m_Registry->SetShaderName(owner.GetInstanceID(), ownerName.c_str());

        SerializedPass use;
        use.m_Type = kSerializedPassUse;
        use.m_UseName = (ownerName + "/P").c_str();
        SerializedPass r = NormalPass("R");
        r.m_State.zTest.name = ztest;
        std::vector<SerializedPass> passes;
        passes.push_back(usePassFirst ? use : r);
        passes.push_back(usePassFirst ? r : use);
        SerializedShader borrowerForm = Named(("Test/KeyBorrower" + suffix).c_str(), {SubShaderOf(std::move(passes))});
        borrowerForm.m_PropInfo.m_Props = ownerForm.m_PropInfo.m_Props;
        Shader& borrower = LoadQuietly(borrowerForm);
        const int32_t taken = usePassFirst ? 0 : 1;
        ASSERT_EQ(borrower.GetRuntimeShader()->subShaders[0]->passes[taken].pass->shader, &owner) << suffix;

        Material& ownerMaterial = MaterialFor(owner);
        ownerMaterial.SetFloat(cull, 1.0f);
        ownerMaterial.SetFloat(ztest, 0.0f);
        Material& borrowerMaterial = MaterialFor(borrower);
        borrowerMaterial.SetFloat(cull, 0.0f);
        borrowerMaterial.SetFloat(ztest, 1.0f);
        ownerMaterial.SetPass(0, m_Global, 0);
        EXPECT_EQ(LastCullMode(), 1) << suffix;
        borrowerMaterial.SetPass(taken, m_Global, 0);
        EXPECT_EQ(LastCullMode(), 0) << suffix << ": the borrower's material drew the owner's material's device states";
    }
}

class MaterialWithoutErrorShaderTest : public MaterialTest
{
protected:
    MaterialWithoutErrorShaderTest() { m_LoadErrorShader = false; }
};

TEST_F(MaterialWithoutErrorShaderTest, PassQueriesWithoutAnyShaderLogAndAnswerNothing)
{
    Material& material = NewMaterial();
    material.SetName("Bare");
    EXPECT_EQ(material.GetShader(), nullptr);
    EXPECT_EQ(material.GetPassName(3), core::string_ref(""));
    EXPECT_EQ(material.FindPass("Forward"), -1);
    EXPECT_EQ(Logged(), "Trying to access pass 3, but material 'Bare' has no shader.\n"
                        "Trying to find pass Forward, but material 'Bare' has no shader.\n");
    EXPECT_FALSE(material.GetSharedMaterialData()->HasFlag(SharedMaterialData::kBuilt)) << "nothing to build with";
}
} // namespace

TEST_F(MaterialObjectTest, WritingAnyPropertyTheShadowCastersStateReadsMarksThePassStateDirty)
{
    // Interned in reverse, so the state reads its names in descending index order.
    const FastPropertyName cull("_CasterCullRead"), depthTest("_CasterZTestRead"), blend("_CasterBlendRead");
    SerializedPass caster = NormalPass("ShadowCaster", {{"LIGHTMODE", "SHADOWCASTER"}});
    caster.m_State.rtBlend[0].srcBlend.name = blend;
    caster.m_State.zTest.name = depthTest;
    caster.m_State.culling.name = cull;
    SerializedShader parsed = Named("Caster state", {SubShaderOf({std::move(caster)})});
    Material& material = MaterialFor(LoadQuietly(parsed));

    for (const FastPropertyName name : {blend, depthTest, cull})
    {
        material.AcquireSharedMaterialData()->Release();
        ASSERT_FALSE(material.GetSharedMaterialData()->HasFlag(SharedMaterialData::kPassStateDirty));
        material.SetFloat(name, 1.0f);
        EXPECT_TRUE(material.GetSharedMaterialData()->HasFlag(SharedMaterialData::kPassStateDirty)) << name.GetName();
    }
    material.AcquireSharedMaterialData()->Release();
    material.SetFloat(Name("_NotInTheState"), 1.0f);
    EXPECT_FALSE(material.GetSharedMaterialData()->HasFlag(SharedMaterialData::kPassStateDirty));
}

TEST_F(MaterialObjectTest, WritingAPropertyOnlyAnotherPassesStateReadsMarksThePassStateDirtyToo)
{
    // The blend mode is read by the base pass alone, as in shaders switched between opaque and transparent.
    SerializedPass base = NormalPass("ForwardBase", {{"LIGHTMODE", "FORWARDBASE"}});
    base.m_State.rtBlend[0].srcBlend.name = Name("_BaseOnlySrcBlend");
    base.m_State.zWrite.name = Name("_BaseOnlyZWrite");
    SerializedPass caster = NormalPass("ShadowCaster", {{"LIGHTMODE", "SHADOWCASTER"}});
    caster.m_State.culling.name = Name("_SharedCull");
    base.m_State.culling.name = Name("_SharedCull");
    SerializedShader parsed = Named("Base state", {SubShaderOf({std::move(base), std::move(caster)})});
    Material& material = MaterialFor(LoadQuietly(parsed));

    for (const char* name : {"_BaseOnlySrcBlend", "_BaseOnlyZWrite", "_SharedCull"})
    {
        material.AcquireSharedMaterialData()->Release();
        ASSERT_FALSE(material.GetSharedMaterialData()->HasFlag(SharedMaterialData::kPassStateDirty));
        const uint32_t stateHash = material.GetSharedMaterialData()->stateHash;
        material.SetFloat(Name(name), 1.0f);
        EXPECT_TRUE(material.GetSharedMaterialData()->HasFlag(SharedMaterialData::kPassStateDirty)) << name;
        // The next draw picks the device states of the new value.
        material.AcquireSharedMaterialData()->Release();
        EXPECT_NE(material.GetSharedMaterialData()->stateHash, stateHash) << name;
    }
}

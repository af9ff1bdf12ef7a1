/*
 * Checks shader warm-up by looking at the draws it causes on a recording device. The fixture gives
 * passes of the "Lit" shader small test programs and prepares their device states; a test then
 * warms through WarmupShaders, WarmupAllShaders or a ShaderVariantCollection and compares the
 * recorded draws, matrices and instance counts with what it expects. Programs have to be in place
 * before the warm-up call. Keyword space, shader state, program hook, console hook and LOD limit
 * are global, so whatever a test or the fixture changes there is put back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/math/Matrix4x4f.h"
#include "core/memory/MemoryManager.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/InstancingTestPrograms.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/GpuProgramParamBlock.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/ShaderKeywordSpace.h"
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/ShaderSubProgram.h"
#include "graphics/shaders/ShaderWarmup.h"
#include "graphics/shaders/SubShader.h"
#include "graphics/shaders/tests/ConsoleCapture.h"
#include "graphics/shaders/tests/MaterialTestFixture.h"
#include "graphics/shaders/tests/PassRecordingDevice.h"
#include "graphics/shaders/tests/PassTestPrograms.h"

namespace
{
// A recording device whose dynamic vertex memory is a plain block, counting
// draws with the matrices and instance count each one saw.
class WarmupDevice : public PassRecordingDevice
{
public:
    // Holds copies, so a record keeps what the draw saw after warm-up has put the caller's
    // matrices back.
    struct Draw
    {
        Matrix4x4f projection, view, world;
        int32_t instanceCount;
    };
    // Grows the block to the end of the requested range and never shrinks it: offset 64 with size
    // 32 needs at least 96 bytes. Growing may move the block, so a pointer from an earlier call
    // must not be used after the next one.
    void* BeginBufferWriteRangeImpl(GfxBuffer*, size_t offset, size_t size) override
    {
        m_Memory.resize(std::max(m_Memory.size(), offset + size));
        return m_Memory.data() + offset;
    }
    // Takes the state as it stands at the moment of the draw. The instance count is the one last
    // set through SetConstantBuffers and stays in force for later draws until that is called
    // again.
    void DrawBuffers(GfxBuffer*, int32_t, const VertexStreamSource*, const uint32_t*, int32_t, const DrawBuffersRange*, int32_t,
                     VertexDeclaration*) override
    {
        ++draws;
        drawn.push_back({*GetProjectionMatrix(), *GetViewMatrix(), *GetWorldMatrix(), m_InstanceCount});
    }
    // Warm-up uses this call just for the instance count, so a handle count other than 0 fails the
    // test. Each count is logged, including a closing 0 that no draw follows.
    void SetConstantBuffers(ConstantBufferHandle* const*, const uint64_t*, int32_t count, int32_t instanceCount) override
    {
        EXPECT_EQ(count, 0) << "warm-up binds no instancing buffers";
        m_InstanceCount = instanceCount;
        instanceCounts.push_back(instanceCount);
    }
    // Runs on for the whole test, whereas drawn and instanceCounts are cleared between cases, so
    // the numbers need not agree.
    int32_t draws = 0;
    std::vector<Draw> drawn;
    std::vector<int32_t> instanceCounts;

private:
    std::vector<uint8_t> m_Memory;
    int32_t m_InstanceCount = 0;
};

// "Lit" with programs on its passes: variant counts per pass and stage.
class ShaderWarmupTest : public MaterialTest
{
protected:
    void SetUp() override
    {
        MaterialTest::SetUp();
        // Something else may have created the keyword space already; the fixture only cleans up
        // one that it made itself.
        m_OwnsSpace = GetGlobalShaderKeywordSpace() == nullptr;
        if (m_OwnsSpace)
            InitGlobalShaderKeywordSpace();
        // Has to be asked before the next line, after which the state exists in either case.
        m_OwnsState = GetGlobalShaderState() == nullptr;
        CreateGlobalShaderState();
        SetCreateGpuProgramMetalHook(&CreatePassTestProgram);
    }
    // Undoes SetUp with the keyword space last, so the base class tears down its shaders while the
    // space they were built against still exists.
    void TearDown() override
    {
        SetCreateGpuProgramMetalHook(nullptr);
        if (m_OwnsState)
            DestroyGlobalShaderState();
        MaterialTest::TearDown();
        if (m_OwnsSpace)
            CleanupGlobalShaderKeywordSpace();
    }
    // Looks only at the first subshader and checks no index; the pass has to exist.
    static ShaderPass& Pass(Shader& shader, int32_t pass) { return *shader.GetRuntimeShader()->subShaders[0]->passes[size_t(pass)].pass; }
    // Pass p of the first subshader gets a program of the stage with one variant per
    // entry of `variantKeywords`, each enabling that local keyword (kInvalidLocalKeyword: none).
    ShaderProgram& GiveProgram(Shader& shader, int32_t pass, int32_t stage, const std::vector<uint16_t>& variantKeywords)
    {
        ShaderProgram* program =
            VISTREL_NEW(ShaderProgram, MemLabelId::Shader)(MemLabelId::Shader, int32_t(variantKeywords.size()), shader.GetKeywordSpace());
        // Stage 1 is vertex, anything else is treated as fragment. The Metal types match the Metal
        // creation hook installed in SetUp.
        program->SetLastGpuProgramType(stage == 1 ? kGpuProgramMetalVertex : kGpuProgramMetalFragment);
        for (uint16_t keyword : variantKeywords)
        {
            // Static, so the pointer given to the variants stays valid after this method returns.
            static const uint8_t kCode[4] = {1, 0, 0, 0};
            LocalKeywordState keywords(shader.GetKeywordSpace(), MemLabelId::Shader);
            // The invalid value stands for no keyword and must not reach Enable.
            if (keyword != kInvalidLocalKeyword)
                keywords.Enable(keyword);
            auto* variant = VISTREL_NEW(ShaderSubProgram, MemLabelId::Shader)(kCode, sizeof(kCode), MemLabelId::Shader);
            // Position and normal read.
            variant->GetLayout().vertexInputMask = stage == 1 ? 0x3 : -1;
            program->AddSubProgram(variant, keywords);
        }
        Pass(shader, pass).state.SetStageProgram(stage, program);
        return *program;
    }
    // Call it once the pass has its programs for both stages, as GivePrograms and the instancing
    // test do.
    void EnsureDeviceStates(Shader& shader, int32_t pass)
    {
        Pass(shader, pass).state.EnsureDeviceStates(0, *GetGlobalShaderState(), *GetGlobalShaderState());
    }
    // Pass p of the first subshader gets a vertex and a fragment program of the given variant counts (0: none).
    void GivePrograms(Shader& shader, int32_t pass, int32_t vertexVariants, int32_t fragmentVariants)
    {
        // Indexed by stage number, so slot 0 is only a filler.
        const int32_t counts[3] = {0, vertexVariants, fragmentVariants};
        for (int32_t stage : {1, 2})
        {
            std::vector<uint16_t> keywords;
            // Variant 0 has no keyword and variant v enables local keyword v - 1: three variants
            // get none, 0 and 1. The shader therefore needs at least one keyword fewer than the
            // variants asked for.
            for (int32_t v = 0; v < counts[stage]; ++v)
                keywords.push_back(v == 0 ? kInvalidLocalKeyword : uint16_t(v - 1));
            if (!keywords.empty())
                GiveProgram(shader, pass, stage, keywords);
        }
        EnsureDeviceStates(shader, pass);
    }

    WarmupDevice m_Device;
    // Must follow m_Device, which it makes current; it is destroyed first.
    CurrentGfxDeviceScope m_Scope{m_Device};
    bool m_OwnsSpace = false;
    bool m_OwnsState = false;
};

// Variants of the two stages are paired, not multiplied: 2 vertex and 3 fragment variants give 3
// draws, not 6. The second pass adds one combination without a draw, hence 4. Listing the shader
// twice raises only the shader count.
TEST_F(ShaderWarmupTest, EveryVariantOfTheLargerProgramDrawsOnce)
{
    Shader& shader = LitShader();
    GivePrograms(shader, 0, 2, 3);
    // "ShadowCaster" has no programs: one combination, no draw.
    Shader* shaders[] = {&shader, &shader};
    const ShaderWarmupCounts counts = WarmupShaders(shaders, 2, GetWarmupVertexFormat());
    EXPECT_EQ(counts.shaders, 2);
    EXPECT_EQ(counts.combinations, 3 + 1) << "passes met again are not warmed again";
    EXPECT_EQ(m_Device.draws, 3);

    // With the null renderer current, warm-up returns zero counts instead of doing any work.
    // Neither count can be negative in a correct result, so a sum of 0 covers both.
    struct NullRenderer : PassRecordingDevice
    {
        NullRenderer() { m_Renderer = kGfxRendererNull; }
    } null;
    CurrentGfxDeviceScope scope(null);
    const ShaderWarmupCounts none = WarmupShaders(shaders, 1, GetWarmupVertexFormat());
    EXPECT_EQ(none.shaders + none.combinations, 0);
}

// One vertex and four fragment variants give the 4 draws expected at the end.
TEST_F(ShaderWarmupTest, AllShadersPrintTheirSummary)
{
    GivePrograms(LitShader(), 0, 1, 4);
    SetConsolePrintHook(&CaptureConsole);
    // The capture buffer is shared, so text from earlier use has to go before the call.
    CapturedConsole().clear();
    WarmupAllShaders();
    SetConsolePrintHook(nullptr);
    const std::string line = CapturedConsole();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(line.rfind("Shader warmup: ", 0), 0u) << line;
    EXPECT_NE(line.find(" combinations "), std::string::npos) << line;
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(m_Device.draws, 4);
}

// Of the listed variants, "_EMISSION" on the first pass and the plain one on "ShadowCaster" draw,
// giving 2. Repeating without force adds nothing; forcing draws both again and brings the total to
// 4.
TEST_F(ShaderWarmupTest, CollectionsWarmTheirVariantsOnceUnlessForced)
{
    Shader& shader = LitShader();
    GivePrograms(shader, 0, 2, 2);
    GivePrograms(shader, 1, 1, 1);
    ShaderVariantCollection collection;
    // Pass types 4 ("ForwardBase") and 8 ("ShadowCaster"); 16 matches nothing.
    collection.shaders[shader.GetInstanceID()] = {{core::string("_EMISSION"), 4}, {core::string(""), 8}, {core::string(""), 16}};
    // Instance ID 0 names no shader; such an entry must be passed over without stopping the rest.
    collection.shaders[0] = {{core::string(""), 4}};
    collection.WarmUp(false);
    EXPECT_EQ(m_Device.draws, 2);
    collection.WarmUp(false);
    EXPECT_EQ(m_Device.draws, 2);
    collection.WarmUp(true);
    EXPECT_EQ(m_Device.draws, 4);

    // The limit is global, so it is saved here and restored right after the check; otherwise later
    // tests would find no subshaders.
    const int32_t savedLOD = Shader::GetGlobalMaximumLOD();
    Shader::SetGlobalMaximumLOD(-1);
    EXPECT_EQ(WarmupShaderVariants(shader, collection.shaders[shader.GetInstanceID()], GetWarmupVertexFormat()).combinations, 0)
        << "subshaders above the LOD limit are not searched";
    Shader::SetGlobalMaximumLOD(savedLOD);

    // Having nothing to draw still counts as warmed up.
    ShaderVariantCollection empty;
    empty.WarmUp(false);
    EXPECT_TRUE(empty.isWarmedUp);
}
// The x offset marks a matrix, so different values show whether the right one came back in each
// slot.
Matrix4x4f Translation(float x)
{
    Matrix4x4f matrix;
    matrix.SetTranslate(Vector3f(x, 0, 0));
    return matrix;
}

// Both entry points replace the device's matrices for their draws and must restore them. The
// markers 1, 2 and 3 for world, view and projection would reveal a lost or swapped matrix.
TEST_F(ShaderWarmupTest, DrawsSeeThePixelMatricesAndTheCallersComeBack)
{
    Shader& shader = LitShader();
    GivePrograms(shader, 0, 1, 2);
    Shader* shaders[] = {&shader};
    ShaderVariantCollection collection;
    collection.shaders[shader.GetInstanceID()] = {{core::string(""), 4}};
    const struct
    {
        const char* entry;
        std::function<void()> warm;
    } cases[] = {
        {"every pass of some shaders", [&] { WarmupShaders(shaders, 1, GetWarmupVertexFormat()); }},
        {"a collection's variants", [&] { collection.WarmUp(true); }},
    };
    // The projection that the draws must see, covering 0 to 1 in x and y. It is compared bit for
    // bit below, so it has to be built with the same arguments.
    Matrix4x4f pixel;
    pixel.SetOrtho(0, 1, 0, 1, -1, 100);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.entry);
        // The view goes first because setting it resets the world matrix; in the other order the
        // world marker would be gone before warm-up starts.
        m_Device.SetViewMatrix(Translation(2));
        m_Device.SetWorldMatrix(Translation(1));
        m_Device.SetProjectionMatrix(Translation(3));
        m_Device.drawn.clear();
        c.warm();
        // Without this, a warm-up that draws nothing would pass, since the loop would have nothing
        // to check.
        ASSERT_FALSE(m_Device.drawn.empty());
        for (const WarmupDevice::Draw& draw : m_Device.drawn)
        {
            EXPECT_EQ(std::memcmp(draw.projection.m_Data, pixel.m_Data, sizeof(pixel.m_Data)), 0);
            EXPECT_TRUE(draw.view.IsIdentity(0));
            EXPECT_TRUE(draw.world.IsIdentity(0));
        }
        EXPECT_EQ(m_Device.GetWorldMatrix()->GetPosition().x, 1.0f) << "although restoring the view resets it";
        EXPECT_EQ(m_Device.GetViewMatrix()->GetPosition().x, 2.0f);
        EXPECT_EQ(m_Device.GetProjectionMatrix()->GetPosition().x, 3.0f);
    }
}

// "Lit" knowing INSTANCING_ON, warmed through a collection listing its
// "ForwardBase" pass with the case's keywords. That pass's vertex program has
// a plain variant and an INSTANCING_ON one which may declare an instancing
// buffer of "_Scale" per instance (16 bytes each).
TEST_F(ShaderWarmupTest, InstancedVariantsDrawWithEachInstanceCountTheirBuffersTake)
{
    constexpr int32_t kMetal = 16, kOpenGLES3 = 11, kNoDynamicCounts = -1;
    const struct
    {
        const char* what;
        int32_t deviceType;
        int32_t maxBufferBytes;
        bool instancingVariants;
        bool declaresBuffer;
        const char* keywords;
        // The instance count of each draw. At 16 bytes per instance, 70 * 16 bytes hold 70
        // instances, so draws come at 32, 64 and finally the limit of 70; with 8 bytes not even
        // one fits and nothing is drawn. A 0 is a plain, non-instanced draw.
        std::vector<int32_t> drawnWith;
        // Every count set on the device, in order. Instanced warm-up ends by setting 0, even if no
        // count fitted; plain draws and a variant without an instancing buffer set none.
        std::vector<int32_t> countsSet;
    } cases[] = {
        {"counts rounded to 32, room for 70", kOpenGLES3, 70 * 16, true, true, "INSTANCING_ON", {32, 64, 70}, {32, 64, 70, 0}},
        {"counts rounded to 32, room for 64", kOpenGLES3, 64 * 16, true, true, "INSTANCING_ON", {32, 64}, {32, 64, 0}},
        {"counts rounded to 32, room for none", kOpenGLES3, 8, true, true, "INSTANCING_ON", {}, {0}},
        {"exact buffer sizes", kMetal, 65536, true, true, "INSTANCING_ON", {32}, {32, 0}},
        {"declared array sizes", kNoDynamicCounts, 65536, true, true, "INSTANCING_ON", {32}, {32, 0}},
        {"no instancing buffer declared", kOpenGLES3, 65536, true, false, "INSTANCING_ON", {}, {}},
        {"keywords without INSTANCING_ON", kOpenGLES3, 65536, true, true, "", {0}, {}},
        {"a pass without instancing variants", kOpenGLES3, 65536, false, true, "INSTANCING_ON", {0}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Lasts for one iteration, so each case starts from the support values it names.
        InstancingSupportScope support(c.deviceType, c.maxBufferBytes);
        SerializedShader form = LitForm();
        // Added before loading, because the shader's keyword space comes from the names in its
        // form.
        form.m_KeywordNames.push_back("INSTANCING_ON");
        Shader& shader = LoadQuietly(form);
        const uint16_t instancing = shader.GetKeywordSpace().GlobalToLocal(kKeywordInstancingOn);
        // An invalid index would make GiveProgram build a second plain variant, and the test would
        // no longer cover instancing.
        ASSERT_NE(instancing, kInvalidLocalKeyword);
        // The order matters: the plain variant is number 0 and the instancing one number 1, which
        // GetSubProgram(1) relies on below.
        ShaderProgram& vertex = GiveProgram(shader, 0, 1, {kInvalidLocalKeyword, instancing});
        GiveProgram(shader, 0, 2, {kInvalidLocalKeyword});
        EnsureDeviceStates(shader, 0);
        // Set by hand for the case, since the programs are attached directly to the pass; when
        // false, the pass gets a plain draw despite the keyword.
        Pass(shader, 0).hasInstancingVariant = c.instancingVariants;
        GpuProgramParamBlock& params = *NewGpuProgramParamBlock(&vertex.GetSubProgram(1)->GetLayout().params);
        if (c.declaresBuffer)
        {
            // An array of 2 marks a count the device may choose.
            const int32_t buffer = AddConstantBuffer(params, "Instanced", 2 * 16, kConstantBufferInstancing);
            // Two elements with a stride of 16 fill the 32-byte buffer; "_Scale", one row of four
            // floats at offset 0, takes up a whole element.
            AddInstancedArray(params, buffer, 2, 16, {{"_Scale", 0, kGpuDataFloat, 1, 4}});
        }
        // Comes after the additions and also runs for the case that declares no buffer.
        FinalizeParamBlock(params);

        ShaderVariantCollection collection;
        collection.shaders[shader.GetInstanceID()] = {{core::string(c.keywords), 4}};
        // The device serves all cases, so records of the previous one are dropped. Its current
        // instance count is not cleared here; the closing 0 of earlier cases is what plain draws
        // then see.
        m_Device.drawn.clear();
        m_Device.instanceCounts.clear();
        // No force needed: the collection is new in each case and has not been warmed.
        collection.WarmUp(false);
        std::vector<int32_t> drawnWith;
        for (const WarmupDevice::Draw& draw : m_Device.drawn)
            drawnWith.push_back(draw.instanceCount);
        EXPECT_EQ(drawnWith, c.drawnWith);
        EXPECT_EQ(m_Device.instanceCounts, c.countsSet);
    }
}
} // namespace

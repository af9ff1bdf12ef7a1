/*
 * Builds small runtime shaders by hand, runs BuildBatchingData over them and checks what the
 * analysis leaves behind. A test describes each variant as a stage and a callback that fills its
 * parameter block; the fixture wraps these in a pass and a subshader and attaches that to one
 * runtime shader. Results come back in three places: a code and a name on each subshader,
 * shader-wide data in the fixture's ShaderBatchingData, and binding records on the variants.
 * Subshaders therefore have to be added before the analysis runs, and results read after it. One
 * test skips the analysis and stores binding records on a variant directly.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/math/Matrix4x4f.h"
#include "core/memory/MemoryManager.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/shaders/GpuProgramParamBlock.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/LocalKeywordState.h"
#include "graphics/shaders/ProgramBatchingBindings.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/ShaderBatchingData.h"
#include "graphics/shaders/ShaderPass.h"
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/ShaderSubProgram.h"
#include "graphics/shaders/SubShader.h"

namespace
{
using Fill = std::function<void(GpuProgramParamBlock&)>;

// A runtime shader built by hand: declared properties _Color (vector), _Gloss
// (float), _Count (int), _Xform (matrix), _MainTex and _BumpMap (textures);
// subshaders of passes whose stages have one variant per fill.
class BatchingAnalysisTest : public testing::Test
{
protected:
    // Every test starts with the same declared properties and no subshaders. The kind a property
    // is declared with here matters later: _Gloss is a float, so a four-component _Gloss in a
    // material buffer counts as a mismatch.
    void SetUp() override
    {
        // Comes before the first FastPropertyName, since the sheet below is keyed by such names.
        InitPropertyNameTable();
        m_Runtime = VISTREL_NEW(RuntimeShader, MemLabelId::Shader)(MemLabelId::Shader);
        ShaderPropertySheet* sheet = VISTREL_NEW(ShaderPropertySheet, MemLabelId::Shader)(MemLabelId::Shader);
        const float color[4] = {1, 0, 0, 1};
        sheet->SetVector(FastPropertyName("_Color"), color, 0);
        sheet->SetFloat(FastPropertyName("_Gloss"), 0, 0.5f);
        sheet->SetInt(FastPropertyName("_Count"), 3, 0);
        Matrix4x4f identity;
        sheet->SetMatrix(FastPropertyName("_Xform"), identity.SetIdentity(), 0);
        sheet->SetTextureRaw(FastPropertyName("_MainTex"), 0, 2, 0);
        sheet->SetTextureRaw(FastPropertyName("_BumpMap"), 0, 2, 0);
        m_Runtime->defaultProperties = sheet;
    }
    // This is the fixture's only cleanup, so anything a test builds has to hang off m_Runtime or
    // be destroyed by the test itself.
    void TearDown() override { DestroyRuntimeShader(m_Runtime); }

    // A subshader with one pass; each {stage, fill} becomes one variant of that stage.
    SubShader& AddSubShader(std::vector<std::pair<int32_t, Fill>> variants, const char* passName = "Forward")
    {
        SubShader* subShader = VISTREL_NEW(SubShader, MemLabelId::Shader)(MemLabelId::Shader);
        ShaderPass* pass = VISTREL_NEW(ShaderPass, MemLabelId::Shader)(MemLabelId::Shader, kShaderPassKindNormal);
        pass->name = passName;
        // Both stages get a program even when no variant is listed for them, so an empty list
        // yields a pass with two programs and no variants, the case that kBatchingNoVariants
        // reports. Stage 1 is the vertex stage and stage 2 the fragment stage.
        for (int32_t stage = 1; stage <= 2; ++stage)
        {
            ShaderProgram* program = VISTREL_NEW(ShaderProgram, MemLabelId::Shader)(MemLabelId::Shader, 1, m_Space);
            for (auto& [variantStage, fill] : variants)
            {
                // Variants are gathered stage by stage, so m_Variants is ordered by stage first
                // and by list position second. With one variant per stage, index 0 is the vertex
                // variant and index 1 the fragment one, whatever their order in the list.
                if (variantStage != stage)
                    continue;
                const uint8_t blob[4] = {1, 0, 0, 0};
                ShaderSubProgram* variant = VISTREL_NEW(ShaderSubProgram, MemLabelId::Shader)(blob, sizeof(blob), MemLabelId::Shader);
                // The block is created through the variant's own layout, so the callback writes
                // straight into the parameters the analysis later reads.
                GpuProgramParamBlock& params = *NewGpuProgramParamBlock(&variant->GetLayout().params);
                fill(params);
                // Has to follow the callback, which is still adding parameters until it returns.
                FinalizeParamBlock(params);
                program->AddSubProgram(variant, LocalKeywordState(m_Space, MemLabelId::Shader));
                m_Variants.push_back(variant);
            }
            pass->state.SetStageProgram(stage, program);
        }
        subShader->passes.push_back({pass, -1});
        // The list holds pointers, so the reference returned here stays valid while a test adds
        // further subshaders.
        m_Runtime->subShaders.push_back(subShader);
        return *subShader;
    }
    // 77 is the shader id under which material texture slots are recorded; looking them up on a
    // variant takes the same number.
    void Analyse(int32_t renderer = kGfxRendererMetal) { BuildBatchingData(m_Runtime, renderer, 77, m_Data); }

    RuntimeShader* m_Runtime = nullptr;
    // Programs and keyword states are built over this space. It is a fixture member, so it still
    // exists when TearDown destroys the runtime shader.
    LocalKeywordSpace m_Space{MemLabelId::Shader};
    ShaderBatchingData m_Data;
    // Borrowed pointers in creation order, across all subshaders added so far. Destroying a
    // subshader does not remove its entries from this list.
    std::vector<ShaderSubProgram*> m_Variants;
};

// The buffers of a compatible program: per-draw object matrices and a per-material buffer.
void PerDrawAndMaterial(GpuProgramParamBlock& p)
{
    // The two buffers get different bind points, 1 here and 2 below, so a test can tell which one
    // a binding record refers to.
    const int32_t perDraw = AddConstantBuffer(p, "ZerozaPerDraw", 160, kConstantBufferFromProperties);
    p.constantBuffers[perDraw].bindIndex = 1;
    AddMatrixParam(p, "zeroza_ObjectToWorld", 0, 0, kGpuDataFloat, 4, 4, perDraw, -1, nullptr);
    AddVectorParam(p, "zeroza_LODFade", 128, 0, kGpuDataFloat, 4, perDraw, -1, nullptr);
    // The members fill the buffer to its end: _Gloss at 0, _Count at 4, _Color from 16 to 32,
    // _Xform from 32 to 96 and _PassValue from 96 to 112. They are added in another order, so a
    // layout sorted by offset cannot come from insertion order.
    const int32_t material = AddConstantBuffer(p, "ZerozaPerMaterial", 112, kConstantBufferFromProperties);
    p.constantBuffers[material].bindIndex = 2;
    AddVectorParam(p, "_Color", 16, 0, kGpuDataFloat, 4, material, -1, nullptr);
    AddVectorParam(p, "_Gloss", 0, 0, kGpuDataHalf, 1, material, -1, nullptr);
    AddVectorParam(p, "_Count", 4, 0, kGpuDataInt, 1, material, -1, nullptr);
    AddMatrixParam(p, "_Xform", 32, 0, kGpuDataFloat, 4, 4, material, -1, nullptr);
    // _PassValue is not among the properties SetUp declares, yet the subshader is expected to
    // pass. This buffer carries kConstantBufferFromProperties, whereas the refused _Foo in the
    // incompatibility table sits in a buffer created with flags 0.
    AddVectorParam(p, "_PassValue", 96, 0, kGpuDataFloat, 4, material, -1, nullptr);
}

TEST_F(BatchingAnalysisTest, CompatibleShaderGivesLayoutsTexturesAndBindings)
{
    // Both stages use the same buffers, so their sizes agree. The textures take different numbers
    // for texture and sampler, 3 and 4, 5 and 6, 7 and 8, so that a swapped pair would show in the
    // checks.
    SubShader& subShader = AddSubShader({{1, PerDrawAndMaterial}, {2, [](GpuProgramParamBlock& p) {
                                              PerDrawAndMaterial(p);
                                              AddTextureParam(p, "_MainTex", 3, 4, false, 2, nullptr);
                                              AddTextureParam(p, "zeroza_Lightmap", 5, 6, false, 2, nullptr);
                                              AddTextureParam(p, "_BumpMap", 7, 8, false, 2, nullptr);
                                          }}});
    Analyse();
    // Stops the test here on failure, as the layouts below mean little for a rejected subshader;
    // the printed name tells which item was refused.
    ASSERT_EQ(subShader.batchingCode, 0) << subShader.batchingName.c_str();
    EXPECT_TRUE(m_Data.anyBatchingCompatible);
    EXPECT_EQ(subShader.perDrawLayout.blockMask, 0x1u);
    EXPECT_EQ(subShader.perDrawLayout.GetDataSize(0x1), 160);

    EXPECT_EQ(m_Data.perMaterialBufferSize, 112);
    struct Expected
    {
        const char* name;
        int32_t kind, offset, count, byteSize, type;
    };
    // Expected order is by offset, not the order of adding. Byte size follows the value type: one
    // half takes 2 bytes, while the matrix has 16 floats and takes 64.
    const Expected layout[] = {
        {"_Gloss", kPerMaterialFloat, 0, 1, 2, kGpuDataHalf},     {"_Count", kPerMaterialFloat, 4, 1, 4, kGpuDataInt},
        {"_Color", kPerMaterialVector, 16, 4, 16, kGpuDataFloat}, {"_Xform", kPerMaterialMatrix, 32, 16, 64, kGpuDataFloat},
        {"_PassValue", kPerMaterialVector, 96, 4, 16, kGpuDataFloat},
    };
    ASSERT_EQ(m_Data.perMaterialLayout.size(), std::size(layout));
    for (size_t i = 0; i < std::size(layout); ++i)
    {
        const PerMaterialConstant& c = m_Data.perMaterialLayout[i];
        EXPECT_EQ(std::string(c.name.GetName()), layout[i].name) << i;
        EXPECT_EQ((std::vector<int32_t>{c.kind, c.offset, c.count, c.byteSize, c.valueType}),
                  (std::vector<int32_t>{layout[i].kind, layout[i].offset, layout[i].count, layout[i].byteSize, layout[i].type}))
            << layout[i].name;
    }

    // zeroza_Lightmap is bound too but is not a declared property, so it counts as a per-draw
    // texture and takes no place in this table.
    ASSERT_EQ(m_Data.materialTextureCount, 2);
    EXPECT_EQ(std::string(m_Data.materialTextures[0].name.GetName()), "_MainTex");
    EXPECT_EQ(std::string(m_Data.materialTextures[1].name.GetName()), "_BumpMap");
    EXPECT_EQ(m_Data.materialTextures[1].dimension, 2);

    // The fragment variant binds both material textures and the lightmap.
    const ProgramBatchingBindings* bindings = m_Variants[1]->GetBatchingBindings();
    ASSERT_NE(bindings, nullptr);
    EXPECT_EQ(bindings->perDrawTextureCount, 1);
    // The per-draw texture table is not packed: the count is 1, yet the lightmap's entry sits at
    // index 2.
    EXPECT_EQ(bindings->perDrawTextures[2].texture, 5);
    EXPECT_EQ(bindings->perDrawTextures[2].sampler, 6);
    EXPECT_EQ(bindings->constantBufferBindPoints[kBatchingBufferPerDraw], 1);
    EXPECT_EQ(bindings->constantBufferBindPoints[kBatchingBufferPerMaterial], 2);
    // -1 stands for a buffer the variant does not have.
    EXPECT_EQ(bindings->constantBufferBindPoints[kBatchingBufferInstancing], -1);
    int32_t count = 0;
    const int32_t* slots = m_Variants[1]->GetMaterialTextureSlots(77, count);
    ASSERT_EQ(count, 2);
    // Checks both slots and their order at once: slots 0 and 1 give 0 * 10 + 1 = 1, while the
    // swapped pair would give 10.
    EXPECT_EQ(slots[0] * 10 + slots[1], 1);
}

// Each case is a subshader with a single vertex variant that breaks one rule, analysed alone so
// that its code and name cannot come from another case.
TEST_F(BatchingAnalysisTest, EachIncompatibilityGivesItsCodeAndName)
{
    struct Case
    {
        const char* what;
        Fill fill;
        int32_t code;
        const char* name;
    };
    const Case cases[] = {
        {"declared value outside buffers", [](GpuProgramParamBlock& p) { AddVectorParam(p, "_Color", 0, 0, kGpuDataFloat, 4, -1, -1, nullptr); },
         kBatchingPropertyOutsidePerMaterial, "_Color"},
        {"declared float in the per-draw buffer",
         [](GpuProgramParamBlock& p) {
             const int32_t cb = AddConstantBuffer(p, "ZerozaPerDraw", 160, 0);
             AddVectorParam(p, "_Gloss", 0, 0, kGpuDataFloat, 1, cb, -1, nullptr);
         },
         kBatchingPropertyOutsidePerMaterial, "_Gloss"},
        {"declared value in another buffer",
         [](GpuProgramParamBlock& p) {
             const int32_t cb = AddConstantBuffer(p, "MyBuffer", 16, 0);
             AddVectorParam(p, "_Color", 0, 0, kGpuDataFloat, 4, cb, -1, nullptr);
         },
         kBatchingPropertyOutsidePerMaterial, "_Color"},
        {"declared buffer", [](GpuProgramParamBlock& p) { AddBufferParam(p, "_Count", 0, 1, nullptr); }, kBatchingPropertyIsBuffer, "_Count"},
        {"declared random-write target", [](GpuProgramParamBlock& p) { AddRandomWriteParam(p, "_MainTex", 1, 1, nullptr); },
         kBatchingPropertyIsBuffer, "_MainTex"},
        {"per-draw property in the material buffer",
         [](GpuProgramParamBlock& p) {
             // The buffer is smaller than the matrix put in it, but the expected code concerns
             // where the property lives, not whether it fits.
             const int32_t cb = AddConstantBuffer(p, "ZerozaPerMaterial", 16, 0);
             AddMatrixParam(p, "zeroza_MatrixPreviousM", 0, 0, kGpuDataFloat, 4, 4, cb, -1, nullptr);
         },
         kBatchingPerDrawPropertyElsewhere, "zeroza_MatrixPreviousM"},
        {"per-draw property in another buffer",
         [](GpuProgramParamBlock& p) {
             const int32_t cb = AddConstantBuffer(p, "Other", 16, 0);
             AddVectorParam(p, "zeroza_LODFade", 0, 0, kGpuDataFloat, 4, cb, -1, nullptr);
         },
         kBatchingPerDrawPropertyElsewhere, "zeroza_LODFade"},
        {"object matrix outside the per-draw buffer",
         [](GpuProgramParamBlock& p) {
             const int32_t cb = AddConstantBuffer(p, "Other", 64, 0);
             AddMatrixParam(p, "zeroza_ObjectToWorld", 0, 0, kGpuDataFloat, 4, 4, cb, -1, nullptr);
         },
         kBatchingPerDrawPropertyElsewhere, "zeroza_ObjectToWorld"},
        {"per-material member of another kind",
         [](GpuProgramParamBlock& p) {
             // _Gloss is declared as a float; four columns make it a vector here, so the name
             // matches and the kind does not.
             const int32_t cb = AddConstantBuffer(p, "ZerozaPerMaterial", 16, 0);
             AddVectorParam(p, "_Gloss", 0, 0, kGpuDataFloat, 4, cb, -1, nullptr);
         },
         kBatchingPerMaterialKindMismatch, "_Gloss"},
        {"undeclared per-material vector",
         [](GpuProgramParamBlock& p) {
             const int32_t cb = AddConstantBuffer(p, "ZerozaPerMaterial", 16, 0);
             AddVectorParam(p, "_Foo", 0, 0, kGpuDataFloat, 4, cb, -1, nullptr);
         },
         kBatchingUndeclaredPerMaterialValue, "_Foo"},
        {"per-draw layout failure",
         [](GpuProgramParamBlock& p) {
             // Here the fade vector starts at byte 8, where the compatible fill has it at 128. The
             // expected code belongs to the per-draw layout check, so batchingCode can carry that
             // check's codes as well as the kBatching ones.
             const int32_t cb = AddConstantBuffer(p, "ZerozaPerDraw", 160, 0);
             AddVectorParam(p, "zeroza_LODFade", 8, 0, kGpuDataFloat, 4, cb, -1, nullptr);
         },
         kPerDrawFullMisaligned, "zeroza_LODFade"},
    };
    for (const Case& c : cases)
    {
        SubShader& subShader = AddSubShader({{1, c.fill}});
        Analyse();
        EXPECT_EQ(subShader.batchingCode, c.code) << c.what;
        EXPECT_EQ(std::string(subShader.batchingName.c_str()), c.name) << c.what;
        EXPECT_FALSE(m_Data.anyBatchingCompatible) << c.what;
        // Comes after the last use of the subShader reference. The list must be cleared as well,
        // or the next analysis and TearDown would meet a destroyed subshader.
        DestroySubShader(m_Runtime->subShaders.back());
        m_Runtime->subShaders.clear();
    }
}

// All four subshaders go through one analysis, and their order matters: the first accepted one
// sets the material buffer size that the last one is compared with.
TEST_F(BatchingAnalysisTest, AcceptedWithoutDeclarationAndFailuresAcrossVariants)
{
    // An undeclared matrix and "_ObjectId" are accepted in the material buffer.
    SubShader& accepted = AddSubShader({{1, [](GpuProgramParamBlock& p) {
                                            // 80 bytes hold the matrix in 0 to 64 and the vector
                                            // in 64 to 80. This becomes the size for the whole
                                            // shader.
                                            const int32_t cb = AddConstantBuffer(p, "ZerozaPerMaterial", 80, 0);
                                            AddMatrixParam(p, "_Undeclared", 0, 0, kGpuDataFloat, 4, 4, cb, -1, nullptr);
                                            AddVectorParam(p, "_ObjectId", 64, 0, kGpuDataFloat, 4, cb, -1, nullptr);
                                        }}});
    // No variant at all.
    SubShader& empty = AddSubShader({});
    // Per-draw textures read from the vertex and the fragment stage.
    SubShader& twoStages = AddSubShader({{1, [](GpuProgramParamBlock& p) { AddTextureParam(p, "zeroza_Lightmap", 0, 0, false, 2, nullptr); }},
                                         {2, [](GpuProgramParamBlock& p) { AddTextureParam(p, "zeroza_ShadowMask", 0, 0, false, 2, nullptr); }}});
    // A per-material buffer of another size than the first one met.
    SubShader& otherSize = AddSubShader({{1, [](GpuProgramParamBlock& p) { AddConstantBuffer(p, "ZerozaPerMaterial", 96, 0); }}}, "Second");
    Analyse();
    EXPECT_EQ(accepted.batchingCode, 0) << accepted.batchingName.c_str();
    EXPECT_EQ(empty.batchingCode, kBatchingNoVariants);
    EXPECT_EQ(twoStages.batchingCode, kBatchingPerDrawTexturesInTwoStages);
    // The name is that of the fragment stage's texture: the vertex stage's lightmap is met first,
    // and the second stage is the one that conflicts.
    EXPECT_EQ(std::string(twoStages.batchingName.c_str()), "zeroza_ShadowMask");
    EXPECT_EQ(otherSize.batchingCode, kBatchingPerMaterialSizeMismatch);
    // A size mismatch is reported with the pass name, not with a property or buffer name, which is
    // why this subshader's pass is called differently.
    EXPECT_EQ(std::string(otherSize.batchingName.c_str()), "Second");
    // One accepted subshader is enough, although the other three fail; the size also stays at 80
    // and is not replaced by the later 96.
    EXPECT_TRUE(m_Data.anyBatchingCompatible);
    EXPECT_EQ(m_Data.perMaterialBufferSize, 80);
}

TEST_F(BatchingAnalysisTest, MoreMaterialTexturesThanTheTableHoldsEndTheSubShader)
{
    ShaderPropertySheet& sheet = *m_Runtime->defaultProperties;
    // The textures are declared first so that they count as material textures. The loop runs one
    // past the limit, so the last name is the one that no longer fits.
    for (int32_t i = 0; i < kMaxMaterialTextures + 1; ++i)
        sheet.SetTextureRaw(FastPropertyName(("_Tex" + std::to_string(i)).c_str()), 0, 2, 0);
    SubShader& subShader = AddSubShader({{2, [](GpuProgramParamBlock& p) {
                                             for (int32_t i = 0; i < kMaxMaterialTextures + 1; ++i)
                                                 AddTextureParam(p, ("_Tex" + std::to_string(i)).c_str(), i, i, false, 2, nullptr);
                                         }}});
    Analyse();
    EXPECT_EQ(subShader.batchingCode, kBatchingTooManyMaterialTextures);
    // Numbering starts at 0, so _Tex64 is the 65th texture. The declared _MainTex and _BumpMap are
    // not read by this program and use up no slots.
    EXPECT_EQ(std::string(subShader.batchingName.c_str()), "_Tex64");
    EXPECT_EQ(m_Data.materialTextureCount, kMaxMaterialTextures);
}

TEST_F(BatchingAnalysisTest, DotsMetadataAndInstancingFlags)
{
    AddSubShader({{1, [](GpuProgramParamBlock& p) {
        // The user buffer is added before the material one, yet the material buffer is expected at
        // index 1 and the user buffer at 2, so indices do not follow the order of adding.
        const int32_t user = AddConstantBuffer(p, "ZerozaDOTSInstancing_UserPropertyMetadata", 32, 0);
        // The two spellings give different property names: with an underscore before F16 the
        // result is Color, without it the underscore after Metadata is kept and the result is
        // _Color.
        AddVectorParam(p, "zeroza_DOTSInstancing_F16_Metadata_Color", 8, 0, kGpuDataInt, 1, user, -1, nullptr);
        const int32_t material = AddConstantBuffer(p, "ZerozaDOTSInstancing_MaterialPropertyMetadata", 32, 0);
        AddVectorParam(p, "zeroza_DOTSInstancingF16_Metadata_Color", 4, 0, kGpuDataInt, 1, material, -1, nullptr);
        AddVectorParam(p, "zeroza_DOTSInstancingH2_Metadata_Tint", 0, 0, kGpuDataInt, 1, material, -1, nullptr);
        // A component count of 0 is what makes this name unacceptable; its offset of 12 lets the
        // size check below show that the constant was left out.
        AddVectorParam(p, "zeroza_DOTSInstancing_F0_Metadata_X", 12, 0, kGpuDataInt, 1, material, -1, nullptr);
        AddConstantBuffer(p, "MyInstanced", 16, kConstantBufferInstancing);
    }}});
    LogCapture log;
    Analyse(kGfxRendererMetal);
    EXPECT_TRUE(log.Contains("DOTS instancing metadata constant \"zeroza_DOTSInstancing_F0_Metadata_X\" does not match expected format, ignoring."));
    EXPECT_EQ(m_Data.batchingFlags.load(), kBatchingFlagDotsMetadata | kBatchingFlagOtherInstancedBuffer) << "kept on Metal";

    const auto& entries = m_Data.dotsMetadata.GetEntries();
    ASSERT_EQ(entries.size(), 3u);
    struct Expected
    {
        const char* property;
        int32_t buffer, offset, count, type;
    };
    // Sorted by buffer and then by offset, so _Tint at 0 precedes _Color at 4 although it was
    // added later. The counts come from the names: H2 gives 2 halves and F16 gives 16 floats.
    const Expected expected[] = {{"_Tint", 1, 0, 2, kDotsMetadataHalf}, {"_Color", 1, 4, 16, kDotsMetadataFloat}, {"Color", 2, 8, 16, kDotsMetadataFloat}};
    for (size_t i = 0; i < entries.size(); ++i)
    {
        EXPECT_EQ(std::string(entries[i].propertyName.GetName()), expected[i].property) << i;
        EXPECT_EQ((std::vector<int32_t>{entries[i].bufferIndex, entries[i].offset, entries[i].count, entries[i].type}),
                  (std::vector<int32_t>{expected[i].buffer, expected[i].offset, expected[i].count, expected[i].type}))
            << i;
    }
    const auto& buffers = m_Data.dotsMetadata.GetBuffers();
    // There is a place for each of the three metadata buffers even when the shader lacks one; the
    // builtin place stays, with name -1.
    ASSERT_EQ(buffers.size(), 3u);
    EXPECT_EQ(buffers[0].name, -1) << "no builtin metadata buffer";
    EXPECT_EQ(buffers[0].index, 0);
    EXPECT_EQ(buffers[1].name, FastPropertyName("ZerozaDOTSInstancing_MaterialPropertyMetadata").index);
    EXPECT_EQ(buffers[1].usedSize, 8) << "the rejected constant does not count";
    // The used size ends at the last accepted constant, 8 + 4 = 12, and not at the buffer's 32
    // bytes.
    EXPECT_EQ(buffers[2].usedSize, 12);

    // A repeated analysis records each constant once; Direct3D 11 drops bit 2.
    m_Data.batchingFlags = 0;
    Analyse(kGfxRendererD3D11);
    EXPECT_EQ(m_Data.dotsMetadata.GetEntries().size(), 3u);
    EXPECT_EQ(m_Data.batchingFlags.load(), uint32_t(kBatchingFlagDotsMetadata));
}

// A shader analysed again (read again, or rebuilt without a runtime shader of
// its own) keeps nothing of the earlier analysis.
TEST_F(BatchingAnalysisTest, AnAnalysisKeepsNothingOfTheOneBefore)
{
    struct Case
    {
        const char* what;
        bool runtime;
    };
    // This program fills the fields checked below: flags, material layout and size, a texture and
    // a metadata entry.
    AddSubShader({{2, [](GpuProgramParamBlock& p) {
        PerDrawAndMaterial(p);
        AddTextureParam(p, "_MainTex", 3, 4, false, 2, nullptr);
        const int32_t metadata = AddConstantBuffer(p, "ZerozaDOTSInstancing_MaterialPropertyMetadata", 16, 0);
        AddVectorParam(p, "zeroza_DOTSInstancingF16_Metadata_Color", 0, 0, kGpuDataInt, 1, metadata, -1, nullptr);
        AddConstantBuffer(p, "MyInstanced", 16, kConstantBufferInstancing);
    }}});
    for (const Case& c : {Case{"programs without those buffers", true}, Case{"no runtime shader", false}})
    {
        SCOPED_TRACE(c.what);
        // A local object instead of m_Data, so each case starts from fresh data and both analyses
        // write to the same one.
        ShaderBatchingData data;
        BuildBatchingData(m_Runtime, kGfxRendererMetal, 77, data);
        // Shows that the first analysis really left something, without which the empty results
        // below would prove nothing.
        ASSERT_EQ(data.batchingFlags.load(), kBatchingFlagDotsMetadata | kBatchingFlagOtherInstancedBuffer);
        ASSERT_EQ(data.materialTextureCount, 1);

        RuntimeShader* plain = VISTREL_NEW(RuntimeShader, MemLabelId::Shader)(MemLabelId::Shader);
        // A null runtime shader is a valid input and must clear the data just as a shader without
        // subshaders does.
        BuildBatchingData(c.runtime ? plain : nullptr, kGfxRendererMetal, 77, data);
        DestroyRuntimeShader(plain);
        EXPECT_EQ(data.batchingFlags.load(), 0u);
        EXPECT_FALSE(data.anyBatchingCompatible);
        EXPECT_TRUE(data.perMaterialLayout.empty());
        // -1 means no material buffer was met, which keeps it apart from a real size.
        EXPECT_EQ(data.perMaterialBufferSize, -1);
        EXPECT_EQ(data.materialTextureCount, 0);
        EXPECT_TRUE(data.dotsMetadata.GetEntries().empty());
    }
}

TEST_F(BatchingAnalysisTest, VariantsSharedWithAnotherShaderMustBindAlike)
{
    ProgramBatchingBindings record;
    ShaderSubProgram variant("x", 1, MemLabelId::Shader);
    // The second field is the material slot and the third the bind point; the two arrays below
    // each change one of them.
    const MaterialTextureBinding first[] = {{FastPropertyName("_MainTex"), 0, 3, 4}};
    const MaterialTextureBinding moved[] = {{FastPropertyName("_MainTex"), 0, 5, 4}};
    const MaterialTextureBinding otherSlot[] = {{FastPropertyName("_MainTex"), 1, 3, 4}};
    EXPECT_EQ(variant.StoreBatchingBindings(record, 1, first, 1), kShaderBindingOK);
    // Storing the same record again for a known shader is accepted and takes no further place.
    EXPECT_EQ(variant.StoreBatchingBindings(record, 1, first, 1), kShaderBindingOK);
    EXPECT_EQ(variant.StoreBatchingBindings(record, 2, moved, 1), kShaderBindingMismatch) << "another bind point";
    EXPECT_EQ(variant.StoreBatchingBindings(record, 2, first, 0), kShaderBindingMismatch) << "another count";
    // A known shader has to keep its slots, while the loop below shows that other shaders may use
    // different slots as long as the bind points agree.
    EXPECT_EQ(variant.StoreBatchingBindings(record, 1, otherSlot, 1), kShaderBindingMismatch) << "another slot for a known shader";
    for (int32_t shader = 2; shader <= 4; ++shader)
        EXPECT_EQ(variant.StoreBatchingBindings(record, shader, otherSlot, 1), kShaderBindingOK);
    // Shaders 1 to 4 fill the four places, so a fifth is refused even though its bindings match.
    // The rejected calls for shader 2 above took no place, or shader 4 would have failed already.
    EXPECT_EQ(variant.StoreBatchingBindings(record, 5, first, 1), kShaderBindingTooManyShaders);
}
} // namespace

// The per-instance buffer's layout is read with the variant: one array of
// records whose members give the flags, the stride and the copied properties.
TEST_F(BatchingAnalysisTest, InstancingBufferLayoutIsKeptWithTheVariant)
{
    struct Member
    {
        const char* name;
        int32_t offset, arraySize, rows, columns;
    };
    struct Case
    {
        const char* what;
        std::vector<Member> members;
        bool asRecords;
        uint32_t flags;
        int32_t stride;
        std::vector<std::pair<std::string, uint32_t>> properties;
    };
    // A property's expected word is its kind flag combined with its offset in the record, for
    // example kInstancedVectorArray | 128 for _Tints. The two object matrices show up as flags and
    // not as properties. Unusable layouts keep the flags already found, but their property list is
    // empty.
    const Case cases[] = {
        {"both matrices, a vector array and a scalar",
         {{"zeroza_ObjectToWorldArray", 0, 0, 4, 4}, {"zeroza_WorldToObjectArray", 64, 0, 4, 4}, {"_Tints", 128, 2, 1, 4}, {"_Gloss", 160, 0, 1, 1}},
         true, kInstancingObjectToWorld | kInstancingWorldToObject, 176,
         {{"_Tints", kInstancedVectorArray | 128}, {"_Gloss", kInstancedScalar | 160}}},
        {"the inverse elsewhere than 64 is an ordinary matrix",
         {{"zeroza_ObjectToWorldArray", 0, 0, 4, 4}, {"zeroza_WorldToObjectArray", 80, 0, 4, 4}},
         true, kInstancingObjectToWorld, 144, {{"zeroza_WorldToObjectArray", kInstancedMatrix | 80}}},
        {"a three-component vector is unusable",
         {{"zeroza_ObjectToWorldArray", 0, 0, 4, 4}, {"_Offset", 64, 0, 1, 3}}, true, kInstancingObjectToWorld | kInstancingUnusable, 80, {}},
        {"an offset the packed word cannot hold is unusable",
         {{"zeroza_ObjectToWorldArray", 0, 0, 4, 4}, {"_Gloss", 0x20000010, 0, 1, 1}}, true, kInstancingObjectToWorld | kInstancingUnusable, 80, {}},
        {"so is a negative offset", {{"_Gloss", -16, 0, 1, 1}}, true, kInstancingUnusable, 80, {}},
        {"values outside a record array are not per-instance arrays", {{"zeroza_ObjectToWorldArray", 0, 0, 4, 4}}, false, kInstancingUnusable, 0, {}},
    };
    for (const Case& c : cases)
    {
        // Capturing by reference works because AddSubShader calls the callback before it returns.
        AddSubShader({{1, [&](GpuProgramParamBlock& p) {
            PerDrawAndMaterial(p);
            // Room for 64 records plus 64 bytes, so the size is not zero in the case with stride
            // 0; with stride 176 it is 64 * 176 + 64 = 11328.
            const int32_t buffer = AddConstantBuffer(p, "ZerozaInstancing_PerDraw0", 64 * c.stride + 64, kConstantBufferInstancing);
            p.constantBuffers[buffer].bindIndex = 3;
            // -1 places the members directly in the buffer, outside any record, which is what the
            // last case needs.
            int32_t record = -1;
            if (c.asRecords)
            {
                record = AddStructParam(p, buffer);
                p.constantBuffers[buffer].structs[record].name.Init("PerDraw0Array");
                p.constantBuffers[buffer].structs[record].structSize = c.stride;
                p.constantBuffers[buffer].structs[record].arraySize = 64;
            }
            for (const Member& m : c.members)
            {
                // The cases use either 4 rows, added as a matrix, or 1 row, added as a vector with
                // the given number of columns.
                if (m.rows == 4)
                    AddMatrixParam(p, m.name, m.offset, m.arraySize, kGpuDataFloat, 4, 4, buffer, record, nullptr);
                else
                    AddVectorParam(p, m.name, m.offset, m.arraySize, kGpuDataFloat, m.columns, buffer, record, nullptr);
            }
        }}});
        // Earlier cases' subshaders stay attached and are analysed again, so the checks read the
        // newest variant's record, the last one in m_Variants.
        Analyse();
        const ProgramBatchingBindings* bindings = m_Variants.back()->GetBatchingBindings();
        ASSERT_NE(bindings, nullptr) << c.what;
        // The bind point is expected in every case, including those whose layout is unusable.
        EXPECT_EQ(bindings->constantBufferBindPoints[kBatchingBufferInstancing], 3) << c.what;
        EXPECT_EQ(bindings->instancingFlags, c.flags) << c.what;
        EXPECT_EQ(bindings->instanceStride, c.stride) << c.what;
        std::vector<std::pair<std::string, uint32_t>> properties;
        for (const InstancedProperty& property : bindings->instancedProperties)
            properties.emplace_back(property.name.GetName(), property.packed);
        EXPECT_EQ(properties, c.properties) << c.what;
        EXPECT_NE(m_Data.batchingFlags.load() & kBatchingFlagInstancedPerDraw, 0u) << c.what;
    }
}

// A vertex variant read from a compiled blob entry becomes a real program on
// the Metal stand-in, with the vertex inputs the entry binds.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/memory/MemoryManager.h"
#include "graphics/device/GpuProgram.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/metal/GpuProgramMetal.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "graphics/metal/tests/TexturedMeshPrograms.h"
#include "graphics/shaders/GpuProgramParamBlock.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/SerializedProgram.h"
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/ShaderSubProgram.h"
#include "graphics/shaders/StagePrograms.h"
#include "graphics/shaders/tests/CompiledEntryWriter.h"
#include "graphics/shaders/tests/StageProgramFixture.h"

namespace
{
// CreateOnTestMetal has no argument for the Metal device, so the test passes it through this
// global and must set it before installing the hook.
MTLDevice* g_TestMetal = nullptr;

GpuProgram* CreateOnTestMetal(int32_t type, const void* blob, size_t size, const GpuProgramCreationData& data)
{
    return CreateGpuProgramMetal(type, blob, size, data, MetalProgramDeviceInfo{g_TestMetal});
}
} // namespace

TEST_F(MetalDeviceTest, StageProgramVariantFromBlobDataCompilesOnTheDevice)
{
    g_TestMetal = metal.get();
    SetCreateGpuProgramMetalHook(&CreateOnTestMetal);
    // The device has to be current before the program is built, since building depends on which
    // program types it can use.
    CurrentGfxDeviceScope current(*device);

    LocalKeywordSpace space(MemLabelId::Shader);
    space.AddKeyword("SKIN", false, false);
    CompiledEntry entry;
    entry.programType = kGpuProgramMetalVertex;
    entry.keywords = {"SKIN"};
    entry.code = MakeProgramBlob("texturedVertex", kTexturedMeshShaders, kMetalProgramSeparateCounters);
    // Bits 0 and 3 give 1 + 8 = 9, the vertex input mask expected below.
    entry.sourceMapBits = 1u << 0 | 1u << 3;
    // Inputs are numbered from target 13, so channel 0 on target 13 gets attribute 0 and channel 3
    // on target 14 gets attribute 1.
    entry.bindings = {{0, 13}, {3, 14}};
    BlobStore blobs(MemLabelId::Shader);
    ASSERT_TRUE(SetUpSingleChunkBlobs(blobs, {entry.Encode()}));

    StageProgramSource source;
    source.shaderName = "Test/Textured";
    source.keywordSpace = &space;
    source.platformBlobs = &blobs;
    SerializedProgram serialized;
    SerializedSubProgram& record = serialized.m_SubPrograms.emplace_back();
    // Points the record at the only entry in the store. The record holds no keywords or code of
    // its own, so what the variant has must come from that entry.
    record.m_BlobIndex = 0;
    record.m_GpuProgramType = kGpuProgramMetalVertex;
    GpuProgramNameSet names;
    ShaderProgram* program = CreateShaderProgram(serialized, 1, 0, &names, source);
    ASSERT_EQ(program->GetVariantCount(), 1);
    // SKIN is named only in the blob entry, so finding it here shows that the entry's keywords
    // reached the program.
    EXPECT_TRUE(program->GetVariantKeywords(0).IsEnabled(space.FindKeyword("SKIN")));

    ShaderSubProgram* variant = program->GetSubProgram(0);
    const ShaderVariantLayout& layout = variant->GetLayout();
    EXPECT_EQ(layout.vertexInputMask, 0x9);
    // The variant's layout is copied into the creation data by hand, because EnsureGpuProgram
    // takes its inputs and parameters from the request. The creation data must outlive that call,
    // as the request only points to it.
    GpuProgramCreationData creation;
    creation.vertexInputMask = uint32_t(layout.vertexInputMask);
    std::copy(std::begin(layout.vertexInputs), std::end(layout.vertexInputs), std::begin(creation.attributeMap));
    creation.params = layout.params;
    ShaderProgramCreationRequest request;
    request.programType = kGpuProgramMetalVertex;
    request.creationData = &creation;
    request.creationKey = MakeShaderCreationKey(0, 0);
    GpuProgram* created = variant->EnsureGpuProgram(request);
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(created->IsSupported());
    EXPECT_EQ(created->GetAttributeMap()[0], 0);
    EXPECT_EQ(created->GetAttributeMap()[3], 1);
    // Channel 1 has no binding, and 0xFF marks it as unused.
    EXPECT_EQ(created->GetAttributeMap()[1], 0xFF);

    VISTREL_DELETE(program, MemLabelId::Shader);
    // The hook is global, so it is removed before later tests create programs.
    SetCreateGpuProgramMetalHook(nullptr);
}

// A mesh drawn on the Metal stand-in through pass application: a GLSL shader's
// variants and each pass's render state reach the device, compared with a golden image.

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "core/math/ColorRGBA.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDrawTypes.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/device/VertexDeclaration.h"
#include "graphics/device/tests/ImmutableTestBuffer.h"
#include "graphics/metal/GpuProgramMetal.h"
#include "graphics/metal/MetalProgramBlob.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "graphics/metal/tests/MetalTestProgramBlobs.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/PassProgramSelection.h"
#include "graphics/shaders/ShaderKeywordSpace.h"
#include "graphics/shaders/ShaderPass.h"
#include "graphics/shaders/ShaderPassApplication.h"
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/ShaderSubProgram.h"
#include "objects/managers/DelayedDelete.h"
#include "sdk/apple/metal/tests/GoldenImage.h"

namespace
{
// Positions pass through; the colour is the texture coordinate.
const char* kShaders = R"(
#version 450
#pragma stage(vertex) passVertex
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 uv;
layout(location = 0) out vec2 vUV;
void main() { gl_Position = vec4(position, 1.0); vUV = uv; }

#pragma stage(fragment) passFragment
layout(location = 0) in vec2 vUV;
layout(location = 0) out vec4 color;
void main() { color = vec4(vUV * 0.6, 0.2, 1.0); }
)";

// Fixture that lets shader programs and passes be built by hand and applied on the base fixture's
// Metal device. SetUp points the process-wide device, real device and program-creation hook at
// that device, and the helpers then build programs and passes that go through the same creation
// path.
class ShaderPassGoldenTest : public MetalDeviceTest
{
protected:
    void SetUp() override
    {
        // The base set-up runs first because the lines below read device and metal from it.
        MetalDeviceTest::SetUp();
        // Ownership is noted before creating the keyword space, so TearDown removes it only when
        // this fixture made it and leaves one that already existed alone.
        m_OwnsKeywordSpace = GetGlobalShaderKeywordSpace() == nullptr;
        if (m_OwnsKeywordSpace)
            InitGlobalShaderKeywordSpace();
        SetGfxDevice(device.get());
        SetRealGfxDevice(device.get());
        s_Metal = metal.get();
        SetCreateGpuProgramMetalHook(&CreateOnTestDevice);
    }
    // Programs are made on the fixture's device, which device creation would have made the process's.
    static GpuProgram* CreateOnTestDevice(int32_t type, const void* blob, size_t size, const GpuProgramCreationData& data)
    {
        return CreateGpuProgramMetal(type, blob, size, data, MetalProgramDeviceInfo{s_Metal});
    }
    // Static because the hook is a plain function with no fixture object to read from. SetUp fills
    // it before installing the hook, so no program can be created through the hook with a null
    // device.
    static inline MTLDevice* s_Metal = nullptr;
    void TearDown() override
    {
        // The hook and the real device are withdrawn before the base tear-down, so neither leads
        // to the fixture's device afterwards.
        SetCreateGpuProgramMetalHook(nullptr);
        SetRealGfxDevice(nullptr);
        MetalDeviceTest::TearDown();
        if (m_OwnsKeywordSpace)
            CleanupGlobalShaderKeywordSpace();
    }

    // Builds a program holding one variant, compiled from the entry point named by entry. Stage 1
    // is the vertex stage and any other value is treated as fragment.
    ShaderProgram* MakeProgram(int32_t stage, const char* entry)
    {
        ShaderProgram* program = VISTREL_NEW(ShaderProgram, MemLabelId::Shader)(MemLabelId::Shader, 1, m_Space);
        program->SetLastGpuProgramType(stage == 1 ? kGpuProgramMetalVertex : kGpuProgramMetalFragment);
        const std::vector<uint8_t> blob = MakeProgramBlob(entry, kShaders, kMetalProgramSeparateCounters);
        ShaderSubProgram* variant = VISTREL_NEW(ShaderSubProgram, MemLabelId::Shader)(blob.data(), blob.size(), MemLabelId::Shader);
        if (stage == 1)
        {
            // Position in channel 0, the first texture coordinate in channel 3.
            ShaderVariantLayout& layout = variant->GetLayout();
            // The mask is 1 + 8 = 9, the value ApplyShaderPass is later expected to return. Each
            // vertexInputs entry gives the shader location fed by that channel: channel 0 goes to
            // location 0 (position) and channel 3 to location 1 (uv), so these must agree with the
            // layout qualifiers in kShaders.
            layout.vertexInputMask = 1 << 0 | 1 << 3;
            layout.vertexInputs[0] = 0;
            layout.vertexInputs[3] = 1;
        }
        // The variant is stored under a keyword state with nothing switched on. The test passes a
        // state built the same way from the same space, which is how this variant gets selected.
        program->AddSubProgram(variant, LocalKeywordState(m_Space, MemLabelId::Shader));
        return program;
    }
    // A pass of the shader with culling off and the given blending and depth test.
    ShaderPass* MakePass(float sourceBlend, float destinationBlend, float depthTest, float depthWrite)
    {
        // m_Global must already point at a live state, since it is dereferenced below. The caller
        // owns the returned pass and gives it back with ReleaseShaderPass.
        ShaderPass* pass = VISTREL_NEW(ShaderPass, MemLabelId::Shader)(MemLabelId::Shader, kShaderPassKindNormal);
        ShaderPassState& state = pass->state;
        const auto value = [](float v) { return PassStateValue::Constant(v); };
        // The same source and destination factors fill both factor pairs, so colour and alpha
        // blend alike.
        state.blendTargets[0] = {value(sourceBlend), value(destinationBlend), value(sourceBlend), value(destinationBlend),
                                 value(0),           value(0),                value(15)};
        state.zTest = value(depthTest);
        state.zWrite = value(depthWrite);
        state.culling = value(0);
        state.SetStageProgram(1, MakeProgram(1, "passVertex"));
        state.SetStageProgram(2, MakeProgram(2, "passFragment"));
        // Comes last because the device states are made from the fields set above; a field changed
        // after this call would not be in them.
        state.EnsureDeviceStates(0, *m_Global, *m_Global);
        return pass;
    }

    LocalKeywordSpace m_Space{MemLabelId::Shader};
    // Borrowed pointer to a state living on the test's stack. It is null until the test sets it,
    // which has to happen before MakePass.
    GlobalShaderState* m_Global = nullptr;
    bool m_OwnsKeywordSpace = false;
};
} // namespace

// An opaque, depth-tested quad, then an additive triangle that ignores depth:
// where they overlap the colours add up.
TEST_F(ShaderPassGoldenTest, MeshDrawnThroughAppliedPassesMatchesGolden)
{
    GlobalShaderState global(MemLabelId::Shader);
    m_Global = &global;
    // Factors 1 and 0 replace what is in the target, while 1 and 1 in the next pass add to it. The
    // triangle lies at depth 0.9 behind the quad's 0.5, so it shows over the quad only because its
    // pass ignores depth.
    ShaderPass* opaque = MakePass(1, 0, 4, 1);
    ShaderPass* additive = MakePass(1, 1, 8, 0);
    ShaderPropertySheet sheet(MemLabelId::Shader);
    const LocalKeywordState keywords(m_Space, MemLabelId::Shader);

    // Seven vertices of five floats each, three for position and two for uv, which gives the
    // 20-byte stride used below. The first four form the quad and the last three the triangle.
    const float vertices[] = {-0.8f, -0.8f, 0.5f, 0, 0, 0.5f, -0.8f, 0.5f, 1, 0, 0.5f, 0.5f, 0.5f, 1, 1, -0.8f, 0.5f, 0.5f, 0, 1,
                              -0.3f, -0.3f, 0.9f, 1, 0, 0.9f, -0.1f, 0.9f, 1, 1, 0.2f, 0.9f, 0.9f, 0, 1};
    // The triangle's indices 4, 5 and 6 count from the start of the shared vertex buffer, so its
    // draw needs no base vertex.
    const uint16_t indices[] = {0, 1, 2, 0, 2, 3, 4, 5, 6};
    GfxBuffer* vertexBuffer = CreateImmutableBuffer(*device, kGfxBufferTargetVertex, 20, vertices, sizeof(vertices));
    GfxBuffer* indexBuffer = CreateImmutableBuffer(*device, kGfxBufferTargetIndex, 2, indices, sizeof(indices));
    RenderSurfaceBase* color = Color(32, 32);
    SetRenderTargetsSimple(*device, 1, &color, Depth(32, 32), 0, -1, 0, 0);
    device->Clear(kGfxClearAll, ColorRGBA(0.1f, 0.1f, 0.1f, 1), 1.0f, 0);

    VertexChannelsInfo layout{};
    // Both channels read stream 0. The uv starts at byte 12, after three 4-byte floats, and its
    // two floats end the vertex at byte 20.
    layout.channels[0] = {0, 0, 0, 3};
    layout.channels[3] = {0, 12, 0, 2};
    VertexDeclaration* declaration = device->GetVertexDeclaration(layout);
    ASSERT_NE(declaration, nullptr);
    const VertexStreamSource streams[1] = {{vertexBuffer}};
    const DrawBuffersRange quad{kPrimitiveTriangles, 0, 6, 0, 0, 4, 1, 0};
    // The start is in bytes: the quad's six 16-bit indices take 12 bytes, so the triangle begins
    // there. Its vertices are the three starting at number 4.
    const DrawBuffersRange triangle{kPrimitiveTriangles, 12, 3, 0, 4, 3, 1, 0};

    PassProgramSelection selection;
    // 0x9 has bits 0 and 3 set, the two channels the vertex variant declares. The selection is
    // filled by this call and inspected below.
    EXPECT_EQ(ApplyShaderPass(*opaque, 0, sheet, global, keywords, nullptr, 0, 0, nullptr, &selection, nullptr), 0x9);
    // Fatal checks, because the next lines dereference the programs and drawing with an
    // unsupported one would make the image comparison meaningless.
    ASSERT_NE(selection.programs[1], nullptr);
    ASSERT_TRUE(selection.programs[1]->GetGpuProgram()->IsSupported());
    ASSERT_TRUE(selection.programs[2]->GetGpuProgram()->IsSupported());
    device->DrawBuffers(indexBuffer, kPrimitiveTriangles, streams, nullptr, 1, &quad, 1, declaration);
    // Applied between the draws so that the second one uses the additive state.
    EXPECT_EQ(ApplyShaderPass(*additive, 0, sheet, global, keywords, nullptr, 0, 0, nullptr, nullptr, nullptr), 0x9);
    device->DrawBuffers(indexBuffer, kPrimitiveTriangles, streams, nullptr, 1, &triangle, 1, declaration);
    // The draws must be finished before the target is read back.
    device->FinishCommands();

    // Blue shows the blending most simply: the shader outputs 0.2 everywhere, so the overlap holds
    // 0.2 + 0.2 = 0.4, while the triangle over the cleared background gives 0.1 + 0.2 = 0.3.
    expectGolden(Read(TextureOf(color)), goldenBeside(__FILE__, "applied_passes_32x32.rgba"));

    device->ReleaseBuffer(vertexBuffer);
    device->ReleaseBuffer(indexBuffer);
    ReleaseShaderPass(opaque);
    ReleaseShaderPass(additive);
    // Commands are finished before the delayed deletes are processed, so objects released above
    // are not destroyed while the device may still use them.
    device->FinishCommands();
    ProcessDelayedDeletes();
}

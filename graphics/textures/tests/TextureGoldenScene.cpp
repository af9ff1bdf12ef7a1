/*
 * Draws one textured quad with the Metal device and hands its pixels back to the test. Control
 * runs straight through: build the programs, upload vertices and indices, set and clear the 16x16
 * target, describe the vertex layout, draw, end the pass, read the target, release what was
 * created here. The metal and device objects, the targets and the read helpers come from the
 * fixture.
 */
#include "graphics/textures/tests/TextureGoldenScene.h"

#include "core/math/ColorRGBA.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxProgramStages.h"
#include "graphics/device/GfxRenderStates.h"
#include "graphics/device/GfxTextureBinding.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/device/VertexDeclaration.h"
#include "graphics/device/tests/ImmutableTestBuffer.h"
#include "graphics/metal/GpuProgramMetal.h"
#include "graphics/metal/MetalDrawCalls.h"

std::vector<uint32_t> TextureGoldenTest::DrawTextureQuad(TextureID texture, const char* shaders, const char* fragmentEntry)
{
    const MetalProgramDeviceInfo info{metal.get()};
    GfxProgramStages stages = CreateTexturedMeshPrograms(info, shaders, fragmentEntry);
    // A failed EXPECT is recorded without leaving the function, so the releases at the end still
    // run.
    EXPECT_TRUE(stages.programs[1]->IsSupported());
    EXPECT_TRUE(stages.programs[2]->IsSupported());
    device->SetShadersThreadable(stages);

    // Each vertex is five floats, 20 bytes: position at byte 0, uv at byte 12. The buffer stride
    // and the channel offsets below must change together with it.
    const float vertices[] = {-1, -1, 0.5f, 0, 0, 1, -1, 0.5f, 1, 0, 1, 1, 0.5f, 1, 1, -1, 1, 0.5f, 0, 1};
    const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
    GfxBuffer* vertexBuffer = CreateImmutableBuffer(*device, kGfxBufferTargetVertex, 20, vertices, sizeof(vertices));
    GfxBuffer* indexBuffer = CreateImmutableBuffer(*device, kGfxBufferTargetIndex, 2, indices, sizeof(indices));

    RenderSurfaceBase* color = Color(16, 16);
    SetRenderTargetsSimple(*device, 1, &color, Depth(16, 16), 0, -1, 0, 0);
    device->Clear(kGfxClearAll, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
    // Without culling, the winding of the two triangles cannot make the quad disappear.
    GfxRasterState noCulling;
    noCulling.cullMode = 0;
    device->SetRasterState(device->CreateRasterState(noCulling));
    VertexChannelsInfo layout{};
    layout.channels[0] = {0, 0, 0, 3};
    layout.channels[3] = {0, 12, 0, 2};
    VertexDeclaration* declaration = device->GetVertexDeclaration(layout);
    EXPECT_NE(declaration, nullptr);
    const VertexStreamSource streams[1] = {{vertexBuffer}};
    const DrawBuffersRange quad{kPrimitiveTriangles, 0, 6, 0, 0, 4, 1, 0};
    const GfxTextureBinding binding{texture, 0, 0, 0};
    device->SetTextures(2, 1, &binding);
    device->DrawBuffers(indexBuffer, kPrimitiveTriangles, streams, nullptr, 1, &quad, 1, declaration);
    // The pass has to end before the target is read back.
    device->EndCurrentRenderPass(kMetalCommitNoWait);
    std::vector<uint32_t> pixels = Read(TextureOf(color));

    device->ReleaseBuffer(vertexBuffer);
    device->ReleaseBuffer(indexBuffer);
    device->DestroyGpuProgram(stages.programs[1]);
    device->DestroyGpuProgram(stages.programs[2]);
    return pixels;
}

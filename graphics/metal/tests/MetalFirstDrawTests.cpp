// A mesh with two materials drawn through the Metal device into a render
// texture: indexed, textured, depth-tested and scissored, against a golden image.

#include <filesystem>
#include <memory>
#include <gtest/gtest.h>

#include "core/math/ColorRGBA.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GfxDeviceWorker.h"
#include "graphics/device/GfxProgramStages.h"
#include "graphics/device/GfxRenderStates.h"
#include "graphics/device/GfxSamplerParams.h"
#include "graphics/device/GfxTextureBinding.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/device/VertexDeclaration.h"
#include "graphics/metal/GpuProgramMetal.h"
#include "graphics/metal/MetalDrawCalls.h"
#include "graphics/metal/MetalTextureTable.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "graphics/device/tests/ImmutableTestBuffer.h"
#include "graphics/metal/tests/TexturedMeshPrograms.h"
#include "objects/managers/DelayedDelete.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLLibrary.h"
#include "sdk/apple/metal/tests/GoldenImage.h"

namespace
{
// How the mesh's textures come to their ids.
enum class MeshTextures
{
    Registered,
    // Registered as the host's own Metal textures.
    Native,
    // Registered as native under other ids, then moved to the drawn ids.
    Transferred,
};

class MetalFirstDrawTest : public MetalDeviceTest
{
protected:
    // Draws the scene through `gfx`: the Metal device itself, or a device
    // client over it. With samples, into a multisampled target resolved into
    // a single-sample one, against the golden of that name.
    void DrawTwoMaterialMesh(GfxDevice& gfx, int32_t samples = 1, const char* golden = "two_material_mesh_32x32.rgba",
                             MeshTextures textures = MeshTextures::Registered);

    // The host's textures outlive the device, as versions of unregistered ids
    // stay until the device is done with their frames.
    std::vector<std::shared_ptr<MTLTexture>> m_HostTextures;
};

// A tilted quad with a red and white checker (z 0.2 on the left to 0.8 on the
// right) and a blue triangle at z 0.5 cutting through it, one indexed mesh with
// two sub-meshes, drawn inside a scissor rectangle.
void MetalFirstDrawTest::DrawTwoMaterialMesh(GfxDevice& gfx, int32_t samples, const char* golden, MeshTextures textures)
{
    const MetalProgramDeviceInfo info{metal.get()};
    GfxProgramStages stages = CreateTexturedMeshPrograms(info);
    ASSERT_TRUE(stages.programs[1]->IsSupported());
    ASSERT_TRUE(stages.programs[2]->IsSupported());
    if (&gfx == device.get())
        device->SetShadersThreadable(stages);
    else
        gfx.SetShadersMainThread(stages);

    const float vertices[] = {-0.7f, -0.5f, 0.2f, 0, 0, 0.6f, -0.7f, 0.8f, 2, 0, 0.7f, 0.6f, 0.8f, 2, 2, -0.6f, 0.7f, 0.2f, 0, 2,
                              -0.8f, 0.0f,  0.5f, 0, 0, 0.8f, -0.2f, 0.5f, 0, 0, 0.0f, 0.9f, 0.5f, 0, 0};
    const uint16_t indices[] = {0, 1, 2, 0, 2, 3, 4, 5, 6};
    GfxBuffer* vertexBuffer = CreateImmutableBuffer(gfx, kGfxBufferTargetVertex, 20, vertices, sizeof(vertices));
    GfxBuffer* indexBuffer = CreateImmutableBuffer(gfx, kGfxBufferTargetIndex, 2, indices, sizeof(indices));

    std::vector<uint32_t> checker(16);
    for (int i = 0; i < 16; ++i)
        checker[i] = ((i % 4 + i / 4) % 2) ? rgba(255, 255, 255, 255) : rgba(220, 20, 20, 255);
    const TextureID checkerId = gfx.CreateTextureID();
    const TextureID blueId = gfx.CreateTextureID();
    gfx.AcquireThreadOwnership();
    const auto drawCallsBefore = device->GetDrawState().stats.drawCalls;
    const std::shared_ptr<MTLTexture> checkerTexture = m_HostTextures.emplace_back(SharedTexture(4, 4, checker));
    const std::shared_ptr<MTLTexture> blueTexture = m_HostTextures.emplace_back(SharedTexture(1, 1, {rgba(30, 60, 230, 255)}));
    if (textures == MeshTextures::Registered)
    {
        RegisterTextureObject(checkerId, checkerTexture, device->GetVersionCounter());
        RegisterTextureObject(blueId, blueTexture, device->GetVersionCounter());
    }
    gfx.ReleaseThreadOwnership();
    if (textures == MeshTextures::Native)
    {
        gfx.RegisterNativeTexture(checkerId, checkerTexture.get(), kTexDim2D);
        gfx.RegisterNativeTexture(blueId, blueTexture.get(), kTexDim2D);
    }
    if (textures == MeshTextures::Transferred)
    {
        const TextureID checkerSource = gfx.CreateTextureID();
        const TextureID blueSource = gfx.CreateTextureID();
        gfx.RegisterNativeTexture(checkerSource, checkerTexture.get(), kTexDim2D);
        gfx.RegisterNativeTexture(blueSource, blueTexture.get(), kTexDim2D);
        gfx.TransferTextureResource(checkerId, checkerSource);
        gfx.TransferTextureResource(blueId, blueSource);
        gfx.FinishCommands();
        gfx.AcquireThreadOwnership();
        EXPECT_EQ(device->GetNativeTexturePointer(checkerSource), nullptr) << "the source id keeps nothing";
        EXPECT_EQ(device->GetNativeTexturePointer(blueSource), nullptr);
        gfx.ReleaseThreadOwnership();
    }
    GfxSamplerParams pointRepeat;
    pointRepeat.filter = 0;
    gfx.SetTextureParams(checkerId, pointRepeat);

    RenderSurfaceBase* color = Color(32, 32, samples);
    SetRenderTargetsSimple(gfx, 1, &color, Depth(32, 32, samples), 0, -1, 0, 0);
    gfx.Clear(kGfxClearAll, ColorRGBA(0.1f, 0.1f, 0.1f, 1), 1.0f, 0);
    gfx.SetScissorRect({4, 2, 24, 26});
    gfx.SetDepthState(gfx.CreateDepthState(GfxDepthState{true, 4}));
    GfxRasterState noCulling;
    noCulling.cullMode = 0;
    gfx.SetRasterState(gfx.CreateRasterState(noCulling));

    VertexChannelsInfo layout{};
    layout.channels[0] = {0, 0, 0, 3};
    layout.channels[3] = {0, 12, 0, 2};
    VertexDeclaration* declaration = gfx.GetVertexDeclaration(layout);
    ASSERT_NE(declaration, nullptr);
    const VertexStreamSource streams[1] = {{vertexBuffer}};
    const DrawBuffersRange quad{kPrimitiveTriangles, 0, 6, 0, 0, 4, 1, 0};
    const DrawBuffersRange triangle{kPrimitiveTriangles, 12, 3, 0, 4, 3, 1, 0};
    const GfxTextureBinding checkerBinding{checkerId, 0, 0, 0};
    const GfxTextureBinding blueBinding{blueId, 0, 0, 0};
    gfx.SetTextures(2, 1, &checkerBinding);
    gfx.DrawBuffers(indexBuffer, kPrimitiveTriangles, streams, nullptr, 1, &quad, 1, declaration);
    gfx.SetTextures(2, 1, &blueBinding);
    gfx.DrawBuffers(indexBuffer, kPrimitiveTriangles, streams, nullptr, 1, &triangle, 1, declaration);
    RenderSurfaceBase* resolved = color;
    if (samples > 1)
    {
        resolved = Color(32, 32);
        gfx.ResolveColorSurface(color, resolved);
    }
    gfx.FinishCommands();

    gfx.AcquireThreadOwnership();
    EXPECT_EQ(device->GetDrawState().stats.drawCalls, drawCallsBefore + 2);
    expectGolden(Read(TextureOf(resolved)), goldenBeside(__FILE__, golden));
    gfx.ReleaseThreadOwnership();

    gfx.ReleaseBuffer(vertexBuffer);
    gfx.ReleaseBuffer(indexBuffer);
    if (textures == MeshTextures::Registered)
    {
        gfx.DeleteTexture(checkerId);
        gfx.DeleteTexture(blueId);
    }
    else
    {
        gfx.UnregisterNativeTexture(checkerId);
        gfx.UnregisterNativeTexture(blueId);
    }
    gfx.FinishCommands();
    if (textures != MeshTextures::Registered)
    {
        gfx.AcquireThreadOwnership();
        EXPECT_EQ(device->GetNativeTexturePointer(checkerId), nullptr) << "unregistered";
        EXPECT_EQ(device->GetNativeTexturePointer(blueId), nullptr);
        gfx.ReleaseThreadOwnership();
    }
    gfx.DestroyGpuProgram(stages.programs[1]);
    gfx.DestroyGpuProgram(stages.programs[2]);
    gfx.FinishCommands();
    ProcessDelayedDeletes();
}

// The same image directly, through the client forwarding each call (mode 1)
// and through the client and its render thread (mode 2).
TEST_F(MetalFirstDrawTest, TwoMaterialMeshMatchesGoldenInEveryThreadingMode)
{
    for (int32_t mode : {0, 1, 2})
    {
        SCOPED_TRACE(mode);
        std::unique_ptr<GfxDeviceClient> client;
        if (mode != 0)
        {
            client = std::make_unique<GfxDeviceClient>(mode == 2, GfxDeviceClient::kWorkerStreamSize);
            client->SetRealDevice(device.get());
            if (mode == 2)
                client->GetWorker().StartGfxDeviceWorkerThread();
        }
        DrawTwoMaterialMesh(client ? static_cast<GfxDevice&>(*client) : *device);
    }
}

// Frame after frame through the client, the frame's end on the render thread in
// mode 2 while the main thread records the next: every frame's constants land
// where the draws read them.
TEST_F(MetalFirstDrawTest, FramesThroughTheClientKeepMatchingTheGolden)
{
    for (int32_t mode : {1, 2})
    {
        SCOPED_TRACE(mode);
        GfxDeviceClient client(mode == 2, GfxDeviceClient::kWorkerStreamSize);
        client.SetRealDevice(device.get());
        if (mode == 2)
            client.GetWorker().StartGfxDeviceWorkerThread();
        for (int32_t frame = 0; frame < 4; ++frame)
        {
            SCOPED_TRACE(frame);
            client.BeginFrame();
            DrawTwoMaterialMesh(client);
            client.EndFrame();
            client.PresentFrame();
        }
        client.FinishCommands();
    }
}

// Textures the host registers by id, directly or moved from other ids, are
// the ones the draws sample, and unregistering leaves the ids empty.
TEST_F(MetalFirstDrawTest, NativeAndTransferredTexturesDrawTheSameMesh)
{
    for (MeshTextures textures : {MeshTextures::Native, MeshTextures::Transferred})
        for (int32_t mode : {0, 2})
        {
            SCOPED_TRACE(testing::Message() << "textures " << static_cast<int>(textures) << " mode " << mode);
            std::unique_ptr<GfxDeviceClient> client;
            if (mode != 0)
            {
                client = std::make_unique<GfxDeviceClient>(true, GfxDeviceClient::kWorkerStreamSize);
                client->SetRealDevice(device.get());
                client->GetWorker().StartGfxDeviceWorkerThread();
            }
            GfxDevice& gfx = client ? static_cast<GfxDevice&>(*client) : *device;
            DrawTwoMaterialMesh(gfx, 1, "two_material_mesh_32x32.rgba", textures);
        }
}

// A program's name labels its functions, those compiled before and after it,
// and the pipelines made from then on; the empty program takes no name.
TEST_F(MetalFirstDrawTest, ProgramNamesLabelFunctionsAndPipelines)
{
    const MetalProgramDeviceInfo info{metal.get()};
    GfxProgramStages stages = CreateTexturedMeshPrograms(info);
    GpuProgramMetal& fragment = *static_cast<GpuProgramMetal*>(stages.programs[2]);
    ASSERT_NE(fragment.GetFunction(kMetalNoRemap), nullptr);
    EXPECT_EQ(fragment.GetPipelineProgram().label, "");
    device->SetProgramName(&fragment, "Mesh/Checker");
    EXPECT_EQ(fragment.GetFunction(kMetalNoRemap)->label(), "Mesh/Checker");
    ASSERT_NE(fragment.GetFunction(0), nullptr);
    EXPECT_EQ(fragment.GetFunction(0)->label(), "Mesh/Checker") << "compiled after the name";
    EXPECT_EQ(fragment.GetPipelineProgram().label, "Mesh/Checker");
    EXPECT_EQ(fragment.GetPipelineProgram(0).label, "Mesh/Checker");

    GpuProgramDummyMetal empty;
    device->SetProgramName(&empty, "Empty");
    device->DestroyGpuProgram(stages.programs[1]);
    device->DestroyGpuProgram(stages.programs[2]);
}

// Edge pixels of the resolve fall between the clear colour and the meshes'.
TEST_F(MetalFirstDrawTest, ResolvedFourSampleMeshMatchesGolden)
{
    if (!metal->supportsTextureSampleCount(4))
        GTEST_SKIP() << "no 4-sample textures";
    DrawTwoMaterialMesh(*device, 4, "two_material_mesh_4x_resolved_32x32.rgba");
}
}  // namespace

// Small meshes combined by dynamic batching and drawn through the Metal
// device's dynamic buffer in one draw call, against a golden image: each
// node's matrix moves, turns and scales its copy on the CPU.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/math/ColorRGBA.h"
#include "graphics/device/GfxDrawTypes.h"
#include "graphics/device/GfxRenderStates.h"
#include "graphics/device/GfxSamplerParams.h"
#include "graphics/device/GfxTextureBinding.h"
#include "graphics/device/MeshBatching.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/device/VertexDeclaration.h"
#include "graphics/metal/MetalDrawCalls.h"
#include "graphics/metal/MetalTextureTable.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "graphics/metal/tests/TexturedMeshPrograms.h"
#include "objects/managers/DelayedDelete.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/tests/GoldenImage.h"

namespace
{
// A unit square about the origin: four positions, then their uvs as a second stream.
struct Square
{
    // One unit wide about the origin, so the scale given to Placement is the side length of the
    // copy.
    float positions[4][3] = {{-0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {-0.5f, 0.5f, 0.5f}};
    // Running to 2 takes them past the texture's edge, so the sampler's wrapping shows in the
    // image.
    float uvs[4][2] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
};

// Scales first, then turns, then moves, with the translation in column 3. For the first copy,
// scale 0.8 at -0.5 without a turn, the corner at 0.5 lands on 0.5 * 0.8 - 0.5 = -0.1.
Matrix4x4f Placement(float x, float y, float scaleX, float scaleY, float turn)
{
    Matrix4x4f matrix;
    matrix.SetIdentity();
    matrix.Get(0, 0) = scaleX * std::cos(turn);
    matrix.Get(0, 1) = -scaleY * std::sin(turn);
    matrix.Get(1, 0) = scaleX * std::sin(turn);
    matrix.Get(1, 1) = scaleY * std::cos(turn);
    matrix.Get(0, 3) = x;
    matrix.Get(1, 3) = y;
    return matrix;
}

using DynamicBatchGoldenTest = MetalDeviceTest;

TEST_F(DynamicBatchGoldenTest, MovedTurnedAndScaledCopiesInOneDraw)
{
    const MetalProgramDeviceInfo info{metal.get()};
    GfxProgramStages stages = CreateTexturedMeshPrograms(info);
    ASSERT_TRUE(stages.programs[1]->IsSupported());
    ASSERT_TRUE(stages.programs[2]->IsSupported());
    device->SetShadersThreadable(stages);

    std::vector<uint32_t> checker(16);
    // Column plus row decides the colour: texel 4 is column 0, row 1, an odd sum and white; texel
    // 5 is column 1, row 1, an even sum and blue.
    for (int i = 0; i < 16; ++i)
        checker[i] = ((i % 4 + i / 4) % 2) ? rgba(255, 255, 255, 255) : rgba(30, 60, 230, 255);
    const TextureID checkerId = device->CreateTextureID();
    RegisterTextureObject(checkerId, SharedTexture(4, 4, checker), device->GetVersionCounter());
    GfxSamplerParams pointRepeat;
    pointRepeat.filter = 0;
    device->SetTextureParams(checkerId, pointRepeat);

    RenderSurfaceBase* color = Color(32, 32);
    SetRenderTargetsSimple(*device, 1, &color, nullptr, 0, -1, 0, 0);
    device->Clear(kGfxClearColor, ColorRGBA(0.1f, 0.1f, 0.1f, 1), 1.0f, 0);
    GfxRasterState noCulling;
    noCulling.cullMode = 0;
    device->SetRasterState(device->CreateRasterState(noCulling));
    const GfxTextureBinding binding{checkerId, 0, 0, 0};
    device->SetTextures(2, 1, &binding);

    VertexChannelsInfo layout{};
    layout.channels[0] = {0, 0, 0, 3};
    // The uv starts at byte 12, right after the three floats of the position: the declared vertex
    // is interleaved, although Square keeps two separate streams.
    layout.channels[3] = {0, 12, 0, 2};
    VertexDeclaration* declaration = device->GetVertexDeclaration(layout);
    ASSERT_NE(declaration, nullptr);

    const Square square;
    const uint16_t triangles[] = {0, 1, 2, 0, 2, 3};
    const uint16_t quad[] = {0, 1, 2, 3};
    const Matrix4x4f placements[] = {Placement(-0.5f, -0.5f, 0.8f, 0.8f, 0.0f), Placement(0.45f, -0.45f, 0.7f, 0.7f, 0.6f),
                                     Placement(-0.45f, 0.5f, 0.9f, 0.4f, 0.0f), Placement(0.5f, 0.5f, 0.5f, 0.9f, -0.3f)};
    std::vector<DynamicBatchNode> nodes;
    for (size_t n = 0; n < std::size(placements); ++n)
    {
        DynamicBatchNode node{};
        node.matrix = placements[n];
        // The nodes all share the one square and differ only by matrix and indices, so a copy in
        // the wrong place points to the matrix.
        node.vertexData = reinterpret_cast<const uint8_t*>(&square);
        // The last copy is a quad, split into the same two triangles.
        const bool asQuad = n + 1 == std::size(placements);
        node.indexData = asQuad ? static_cast<const void*>(quad) : static_cast<const void*>(triangles);
        node.indexCount = asQuad ? 4 : 6;
        node.vertexCount = 4;
        node.topology = asQuad ? kPrimitiveQuads : kPrimitiveTriangles;
        // The uvs begin 48 bytes into the square, after four positions of 12 bytes, and each takes
        // 8 bytes.
        node.packedLayout = PackBatchStreamLayout(12, offsetof(Square, uvs), 8, 8);
        nodes.push_back(node);
    }
    // Read just before the batch, so the clear and the setup cannot count towards the single draw
    // call expected.
    const auto drawCallsBefore = device->GetDrawState().stats.drawCalls;
    DrawDynamicBatch(*device, nodes.data(), uint32_t(nodes.size()), declaration);
    EXPECT_EQ(device->GetDrawState().stats.drawCalls, drawCallsBefore + 1);
    // The draw count alone would not notice a misplaced copy or a badly split quad; the image
    // does.
    expectGolden(Read(TextureOf(color)), goldenBeside(__FILE__, "dynamic_batch_32x32.rgba"));

    device->DeleteTexture(checkerId);
    device->DestroyGpuProgram(stages.programs[1]);
    device->DestroyGpuProgram(stages.programs[2]);
    // Runs the deletions that were put off now, instead of leaving them to whatever comes after
    // this test.
    ProcessDelayedDeletes();
}
}  // namespace

/*
 * Checks how a render target gets cleared, by the device's own clear or by drawing a quad, and
 * also covers the blit quad's vertices and the gathering of constants for program stages. The
 * fixture swaps the clear shader hook for a recorder, so a drawn clear leaves its pass and sheet
 * flag in g_Pass and its quads in m_Device.quads, while a device clear lands in m_Device.clears. A
 * test sets the graphics caps and the viewport or bound target first, then calls Clear and reads
 * those lists. The hooks outlive a test, so the fixture saves them and puts them back. The
 * constants test at the end runs without the fixture and builds its parameter blocks by hand.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/math/ColorRGBA.h"
#include "core/math/Matrix4x4f.h"
#include "core/math/Rectf.h"
#include "core/memory/MemoryManager.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/BuiltinParamNames.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/DynamicVBO.h"
#include "graphics/device/GfxDrawTypes.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/GpuProgramParamBlock.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/textures/GatherProgramConstants.h"
#include "graphics/textures/RenderTargetBlit.h"
#include "graphics/textures/RenderTargetClear.h"
#include "graphics/textures/tests/RenderTextureTestFixture.h"

namespace
{
// Holds what the recording hook last saw, plus the answer it is to give. A pass of -1 means that
// no clear pass was applied, and a sheetFlag of -1 means no call or a null sheet. shaderAvailable
// is an input that a test sets before it clears.
struct PassRecord
{
    int32_t pass = -1;
    int32_t sheetFlag = -1;
    bool shaderAvailable = true;
};
// The hook is a free function with no object to write to, so its record lives at namespace scope
// and has to be reset for each test.
PassRecord g_Pass;

// Reads the sheet's flag during the call, because the flag is restored by the time Clear returns
// and could not be seen afterwards. Returning false plays the part of a clear shader that is not
// available.
bool RecordClearPass(GfxDevice&, int32_t pass, ShaderPropertySheet* sheet)
{
    g_Pass.pass = pass;
    g_Pass.sheetFlag = sheet != nullptr ? sheet->GetFlag() : -1;
    return g_Pass.shaderAvailable;
}

class RenderTargetClearTest : public RenderTextureTest
{
protected:
    RenderTargetClearTest()
    {
        // Without this reset, a pass number left by an earlier test could satisfy the checks of
        // the next one.
        g_Pass = PassRecord{};
        // The copy must be taken before the override below, or the destructor would put the
        // recorder back instead of the earlier hooks.
        m_SavedHooks = GetRenderTargetClearHooks();
        GetRenderTargetClearHooks().applyClearShaderPass = &RecordClearPass;
        // A known flag of 0 lets a test tell the 1 seen during the pass from the value restored
        // after it.
        m_Sheet->SetFlag(0);
    }
    // Writes back the whole hook struct, which also undoes the null that one test stores in
    // applyClearShaderPass.
    ~RenderTargetClearTest() override
    {
        GetRenderTargetClearHooks() = m_SavedHooks;
        m_Sheet->Release();
    }

    // Keeps the colour and the sheet fixed, so that calls differ in flags and depth alone.
    void Clear(uint32_t flags, float depth = 1.0f) { ClearRenderTarget(flags, ColorRGBA{0.25f, 0.5f, 0.75f, 1.0f}, depth, 0, m_Sheet); }

    // The member initializer runs before the constructor body, which already uses the sheet. The
    // reference it creates is the one the destructor releases.
    ShaderPropertySheet* m_Sheet = VISTREL_NEW(ShaderPropertySheet, MemLabelId::Shader)(MemLabelId::Shader);
    RenderTargetClearHooks m_SavedHooks;
};

// This has to equal the size of the test device's back buffer: the first case below expects a
// device clear from a device that cannot clear parts, which holds just when the viewport covers
// the target.
const RectInt kFullBackBuffer{0, 0, 640, 480};
const RectInt kPartOfBackBuffer{10, 20, 100, 50};
} // namespace

// The device clears when three things hold: it does not clear by drawing, the viewport covers the
// target or the device can clear a part of it, and single-pass stereo has no one eye active. If
// one fails, a single quad is drawn instead. Eye 3 stands for no particular eye, so stereo mode 1
// with eye 0 draws while the same mode with eye 3 uses the device.
TEST_F(RenderTargetClearTest, DeviceClearsWhenItCanElseTheClearShaderDraws)
{
    struct Case
    {
        const char* name;
        RectInt viewport;
        bool canClearPart, clearsByDrawing;
        int32_t stereoMode, eye;
        bool deviceClear;
    };
    const Case cases[] = {
        {"full target", kFullBackBuffer, false, false, 0, 3, true},
        {"part, device clears parts", kPartOfBackBuffer, true, false, 0, 3, true},
        {"part, device cannot", kPartOfBackBuffer, false, false, 0, 3, false},
        {"device clears by drawing", kFullBackBuffer, true, true, 0, 3, false},
        {"stereo, one eye active", kFullBackBuffer, true, false, 1, 0, false},
        {"stereo, no particular eye", kFullBackBuffer, true, false, 1, 3, true},
    };
    for (const Case& c : cases)
    {
        // Caps and device state carry over from one row to the next, so every input is written
        // again for each row, and the recorded lists are emptied.
        GetGraphicsCaps().canClearPartOfTarget = c.canClearPart;
        GetGraphicsCaps().clearsByDrawing = c.clearsByDrawing;
        m_Device.SetSinglePassStereo(c.stereoMode);
        m_Device.SetStereoActiveEye(c.eye);
        m_Device.viewport = c.viewport;
        m_Device.clears.clear();
        m_Device.quads.clear();
        Clear(kClearColor | kClearDepth);
        // This one is an assertion because clears[0] is read further down. Together with the next
        // check it shows that exactly one of the two ways was taken.
        ASSERT_EQ(m_Device.clears.size(), c.deviceClear ? 1u : 0u) << c.name;
        EXPECT_EQ(m_Device.quads.size(), c.deviceClear ? 0u : 1u) << c.name;
        // Whichever way the clear went, the caller's active eye must be the same afterwards.
        EXPECT_EQ(m_Device.GetStereoActiveEye(), c.eye) << c.name;
        if (c.deviceClear)
        {
            EXPECT_EQ(m_Device.clears[0].flags, kClearColor | kClearDepth) << c.name;
            // A device clear of a part is bounded by a scissor equal to the viewport, {10, 20,
            // 100, 50} in the second row. A clear of the full target must run with the scissor
            // off.
            const bool partial = !(c.viewport == kFullBackBuffer);
            EXPECT_EQ(m_Device.clears[0].scissorOn, partial) << c.name;
            if (partial)
            {
                EXPECT_EQ(m_Device.clears[0].scissor, c.viewport) << c.name;
            }
        }
    }
}

// The partial device clear needs the scissor for its own rectangle, so the caller's rectangle and
// its on/off state both have to come back afterwards.
TEST_F(RenderTargetClearTest, PartialClearPutsTheScissorBack)
{
    GetGraphicsCaps().canClearPartOfTarget = true;
    m_Device.viewport = kPartOfBackBuffer;
    const RectInt earlier{1, 2, 3, 4};
    for (bool wasOn : {false, true})
    {
        m_Device.scissor = earlier;
        m_Device.scissorOn = wasOn;
        Clear(kClearColor);
        EXPECT_EQ(m_Device.scissorOn, wasOn);
        // With the scissor off its rectangle has no effect, so its value is left unchecked in that
        // case.
        if (wasOn)
        {
            EXPECT_EQ(m_Device.scissor, earlier);
        }
    }
}

// Covering means an exact match with the bound mip level, not merely being large enough. Mip 1 of
// a 64 x 64 texture is 32 x 32, so a 64 x 64 viewport fails, as do an offset of 1 and a height of
// 31.
TEST_F(RenderTargetClearTest, ViewportCoversTheTargetAtItsBoundMip)
{
    RenderTexture& texture = NewTexture(64, 64);
    // Mip mapping is set before the texture is bound, since a created texture refuses the change.
    texture.SetUseMipMap(true);
    RenderTexture::SetActive(&texture, 1, -1, 0, 0);
    const struct
    {
        RectInt viewport;
        bool covers;
    } cases[] = {{{0, 0, 32, 32}, true}, {{0, 0, 64, 64}, false}, {{1, 0, 32, 32}, false}, {{0, 0, 32, 31}, false}};
    for (const auto& c : cases)
    {
        m_Device.viewport = c.viewport;
        EXPECT_EQ(IsViewportCoveringTarget(m_Device), c.covers) << c.viewport.width << "x" << c.viewport.height << " at " << c.viewport.x;
    }
}

// One quad reaches one slice, so an array bound whole (slice -1) takes a quad per slice: 4 slices
// give quads for 0, 1, 2 and 3. With slice 2 bound, a single quad goes to slice 2 and the others
// stay untouched.
TEST_F(RenderTargetClearTest, DrawnClearCoversEverySliceOfAnArrayBoundWhole)
{
    GetGraphicsCaps().clearsByDrawing = true;
    RenderTexture& array = NewTexture(32, 32);
    array.SetDimension(kTexDim2DArray);
    array.SetVolumeDepth(4);
    struct Case
    {
        int32_t boundSlice;
        std::vector<int32_t> drawnSlices;
    };
    const Case cases[] = {{-1, {0, 1, 2, 3}}, {2, {2}}};
    for (const Case& c : cases)
    {
        RenderTexture::SetActive(&array, 0, -1, c.boundSlice, 0);
        // The binding has to be in place first, or the target checks below would say nothing about
        // the array.
        ASSERT_EQ(m_Device.active.color[0], array.GetColorSurface());
        m_Device.quads.clear();
        Clear(kClearColor | kClearDepth | kClearStencil, 1.0f);
        ASSERT_EQ(m_Device.quads.size(), c.drawnSlices.size()) << "bound slice " << c.boundSlice;
        for (size_t i = 0; i < c.drawnSlices.size(); ++i)
        {
            const RenderTargetDevice::Quad& quad = m_Device.quads[i];
            EXPECT_EQ(quad.slice, c.drawnSlices[i]);
            EXPECT_EQ(quad.target, array.GetColorSurface());
            EXPECT_EQ(quad.mode, kPrimitiveQuads);
            EXPECT_EQ(quad.viewport, (RectInt{0, 0, 32, 32}));
            // A clear depth of 1 puts all four corners at z -100.
            EXPECT_EQ(quad.z, (std::vector<float>{-100.0f, -100.0f, -100.0f, -100.0f}));
        }
        // Drawing slice by slice changes the bound slice, so the caller's binding, -1 for the
        // whole array, must be restored at the end.
        EXPECT_EQ(m_Device.active.depthSlice, c.boundSlice) << "the whole target is bound again";
        EXPECT_EQ(m_Device.active.color[0], array.GetColorSurface());
    }
    // The record keeps just the latest call, so this speaks for the last quad drawn: colour, depth
    // and stencil together select pass 7.
    EXPECT_EQ(g_Pass.pass, 7);
    EXPECT_EQ(g_Pass.sheetFlag, 1) << "the sheet is marked while the clear pass applies";
    EXPECT_EQ(m_Sheet->GetFlag(), 0) << "and its flag restored after";
}

TEST_F(RenderTargetClearTest, DrawnClearDepthMapsToTheQuadsDepth)
{
    GetGraphicsCaps().clearsByDrawing = true;
    const struct
    {
        float depth, z;
    } cases[] = {{0.0f, 1.0f}, {1.0f, -100.0f}, {0.5f, -49.5f}, {2.0f, -100.0f}, {-1.0f, 1.0f}};
    for (const auto& c : cases)
    {
        m_Device.quads.clear();
        Clear(kClearDepth, c.depth);
        ASSERT_EQ(m_Device.quads.size(), 1u);
        EXPECT_FLOAT_EQ(m_Device.quads[0].z[0], c.z) << c.depth;
    }
}

// The caller's transforms come back whole, the view-projection built from its
// own projection rather than the clear's unit-square one.
TEST_F(RenderTargetClearTest, DrawnClearPutsTheCallersTransformsBack)
{
    GetGraphicsCaps().clearsByDrawing = true;
    Matrix4x4f projection, view, world;
    projection.SetPerspective(60.0f, 1.5f, 0.3f, 1000.0f);
    view.SetTranslate(Vector3f(0.0f, 0.0f, -10.0f));
    world.SetTranslate(Vector3f(1.0f, 2.0f, 3.0f));
    m_Device.SetProjectionMatrix(projection);
    m_Device.SetViewMatrix(view);
    m_Device.SetWorldMatrix(world);
    // This is a copy taken before the clear. A reference into the transform state would compare
    // the matrix with itself.
    const Matrix4x4f viewProjection = m_Device.GetTransformState().builtins.matrices[kBuiltinMatrixViewProjection];

    Clear(kClearColor);
    // Proves that the drawing path ran, as a device clear would leave the transforms alone and let
    // the checks below pass for nothing.
    ASSERT_EQ(m_Device.quads.size(), 1u);
    // The bytes are compared, so a matrix recomputed with a rounding difference would fail as
    // well.
    EXPECT_EQ(std::memcmp(m_Device.GetProjectionMatrix(), &projection, sizeof(Matrix4x4f)), 0);
    EXPECT_EQ(std::memcmp(m_Device.GetViewMatrix(), &view, sizeof(Matrix4x4f)), 0);
    EXPECT_EQ(std::memcmp(m_Device.GetWorldMatrix(), &world, sizeof(Matrix4x4f)), 0);
    EXPECT_EQ(std::memcmp(&m_Device.GetTransformState().builtins.matrices[kBuiltinMatrixViewProjection], &viewProjection,
                          sizeof(Matrix4x4f)),
              0);
}

// The shader can be missing in two ways: the hook reports false, or there is no hook at all. In
// neither case does the clear fall back to the device, and the two calls together log one message.
TEST_F(RenderTargetClearTest, DrawnClearWithoutTheClearShaderDrawsNothing)
{
    // The empty-hook message is remembered for the process; an earlier run must not hide it.
    ClearLogMessageOnce();
    GetGraphicsCaps().clearsByDrawing = true;
    g_Pass.shaderAvailable = false;
    Clear(kClearColor);
    EXPECT_TRUE(m_Device.quads.empty());
    // The sheet's flag has to be restored even when the pass could not be applied.
    EXPECT_EQ(m_Sheet->GetFlag(), 0);

    GetRenderTargetClearHooks().applyClearShaderPass = nullptr;
    Clear(kClearColor);
    EXPECT_TRUE(m_Device.quads.empty());
    // The list was not emptied between the two calls, so this covers both of them.
    EXPECT_TRUE(m_Device.clears.empty());
    EXPECT_EQ(Messages().size(), 1u);
}

TEST_F(RenderTargetClearTest, StereoTargetSliceCountFollowsTheMode)
{
    GetGraphicsCaps().stereoEyesAsArraySlices = 1;
    GetGraphicsCaps().stereoDoubleWideSlices = 1;
    // Indexed by stereo mode: with both caps on, mode 1 has one slice, mode 2 has two, and modes
    // 0, 3 and 4 have none. Mode 2 drops to 0 once stereoEyesAsArraySlices is off.
    const int32_t expected[] = {0, 1, 2, 0, 0};
    for (int32_t mode = 0; mode < 5; ++mode)
        EXPECT_EQ(GetStereoTargetSliceCount(mode), expected[mode]) << mode;
    GetGraphicsCaps().stereoEyesAsArraySlices = 0;
    EXPECT_EQ(GetStereoTargetSliceCount(2), 0);
}

TEST_F(RenderTargetClearTest, BlitQuadSamplesTheSourceRectangleFlippedOnRequest)
{
    // Mirrors the packed layout of the vertex buffer, five floats in a row. The copy below is
    // right only while this size equals the stride the quad is written with.
    struct Vertex
    {
        float x, y, z, u, v;
    };
    // Starts at (0.25, 0.5) with size 0.5 x 0.25, so u runs from 0.25 to 0.75 and v from 0.5 to
    // 0.75. Flipping swaps the two v values and leaves u as it is.
    const Rectf source{0.25f, 0.5f, 0.5f, 0.25f};
    for (bool flip : {false, true})
    {
        ASSERT_TRUE(FillBlitQuad(m_Device, flip, source));
        DynamicVBO& vbo = m_Device.GetDynamicVBO();
        const DynamicVBOChunk& chunk = vbo.GetCurrentChunk();
        EXPECT_EQ(chunk.vertexCount, 4u);
        EXPECT_EQ(chunk.vertexStride, kBlitVertexStride);
        // The chunk need not start at the beginning of its buffer, so both the buffer and the
        // offset are taken from the handle.
        const DynamicBufferHandle buffer = vbo.ResolveHandle(chunk.vertex);
        Vertex vertices[4];
        std::memcpy(vertices, m_Device.Find(buffer.buffer)->contents.data() + vbo.GetHandleOffset(chunk.vertex), sizeof(vertices));
        const float low = flip ? 0.75f : 0.5f, high = flip ? 0.5f : 0.75f;
        const Vertex expected[4] = {{0, 0, 0.1f, 0.25f, low}, {0, 1, 0.1f, 0.25f, high}, {1, 1, 0.1f, 0.75f, high}, {1, 0, 0.1f, 0.75f, low}};
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(std::memcmp(&vertices[i], &expected[i], sizeof(Vertex)), 0)
                << "flip " << flip << " vertex " << i << ": " << vertices[i].x << "," << vertices[i].y << " uv " << vertices[i].u << ","
                << vertices[i].v;
        }
    }
}

// Growing the buffer moves its storage, so a stage's value pointer is valid only if it is worked
// out after the last append. With 3 bytes already present, stage 1 starts at offset 3 and stage 2
// follows at 3 plus the size of stage 1's stream.
TEST(GatherProgramConstantsTest, StagesPointIntoTheFinalBufferAfterEveryAppend)
{
    InitPropertyNameTable();
    CreateBuiltinParamNames();
    GpuProgramParamBlock* vertexParams = nullptr;
    GpuProgramParamBlock* fragmentParams = nullptr;
    NewGpuProgramParamBlock(&vertexParams);
    NewGpuProgramParamBlock(&fragmentParams);
    AddVectorParam(*fragmentParams, "_Tint", 0, 0, kGpuDataFloat, 4, -1, -1, nullptr);
    // Both blocks are finalized after their last parameter is added, and the stream size used
    // below is read from the finished block.
    FinalizeParamBlock(*vertexParams);
    FinalizeParamBlock(*fragmentParams);
    ShaderPropertySheet* sheet = VISTREL_NEW(ShaderPropertySheet, MemLabelId::Shader)(MemLabelId::Shader);
    const float tint[4] = {0.5f, 0.25f, 2.0f, 1.0f};
    sheet->SetVector(FastPropertyName("_Tint"), tint, 0);

    // Made-up non-null addresses that serve as identities for the comparisons below. They point at
    // no program and must not be dereferenced.
    auto* vertexProgram = reinterpret_cast<GpuProgram*>(0x10);
    auto* fragmentProgram = reinterpret_cast<GpuProgram*>(0x20);
    ProgramStageInput inputs[kGfxProgramStageCount];
    inputs[1] = {vertexProgram, vertexParams};
    inputs[2] = {fragmentProgram, fragmentParams};
    // Has parameters but no program: its stream is still appended, yet its value pointer has to
    // stay null.
    inputs[5] = {nullptr, vertexParams};

    // A buffer with earlier contents and no spare room: every append moves it.
    dynamic_array<uint8_t> buffer(MemLabelId::TempAlloc);
    buffer.resize_uninitialized(3);
    buffer.shrink_to_fit();
    GfxProgramStages stages;
    // A stale pointer in a stage that has no input, to show that the gathering resets it to null.
    stages.values[0] = buffer.data();
    GatherProgramConstants(buffer, inputs, ProgramConstantSources{sheet, nullptr, nullptr}, stages);

    // The vertex block was given no parameters, but its stream size is read rather than taken to
    // be zero.
    const uint32_t emptyStream = vertexParams->valueStreamSize;
    EXPECT_EQ(stages.values[0], nullptr);
    EXPECT_EQ(stages.programs[1], vertexProgram);
    EXPECT_EQ(stages.params[2], fragmentParams);
    EXPECT_EQ(stages.values[1], buffer.data() + 3);
    EXPECT_EQ(stages.values[2], buffer.data() + 3 + emptyStream);
    EXPECT_EQ(stages.params[5], vertexParams) << "a stage without program still appends";
    EXPECT_EQ(stages.values[5], nullptr);
    // The fragment stage's values hold the tint.
    bool foundTint = false;
    // The limit is the number of bytes left from the start of stage 2, which keeps the 16-byte
    // comparison inside the buffer. The scan runs on into stage 5's stream, whose block has no
    // tint to find.
    for (size_t at = 0; at + sizeof(tint) <= buffer.size() - (stages.values[2] - buffer.data()); at += 4)
        foundTint |= std::memcmp(stages.values[2] + at, tint, sizeof(tint)) == 0;
    EXPECT_TRUE(foundTint);

    sheet->Release();
    DeleteGpuProgramParamBlock(vertexParams);
    DeleteGpuProgramParamBlock(fragmentParams);
}

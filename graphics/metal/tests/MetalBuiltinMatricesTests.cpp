/*
 * Checks what shader programs would read when a draw is made: builtin matrices, random-write
 * buffers and stereo constants. Each test describes constant buffers in a parameter block, binds a
 * vertex program with it where one is needed, changes the device's state and then has the device
 * write or bind the result. The outcome is read back either from the binding state's constant
 * buffer pools or from a recording encoder that stands where the real one would. The device, its
 * context and the encoder are shared by the steps of a test, so the order of calls matters: state
 * set by one step is still there in the next.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/math/Matrix4x4f.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/BuiltinParamNames.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/SinglePassStereoSupport.h"
#include "graphics/metal/BufferMetal.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/GpuProgramMetal.h"
#include "graphics/metal/tests/RecordingRenderEncoder.h"
#include "graphics/shaders/GpuProgramParamBlock.h"
#include "graphics/shaders/GpuProgramValueStream.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"

namespace
{
class MetalBuiltinMatricesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CreateBuiltinParamNames();
        device = std::make_unique<GfxDeviceMetal>(MemLabelId::GfxDevice, metal->newCommandQueue());
        // The fixture keeps its own reference to the encoder, so a test can look at what was
        // recorded while the context uses it.
        device->GetContext().SetRenderEncoder(encoder);
    }
    void TearDown() override
    {
        // The context lets go of the encoder before the device is destroyed, and the global device
        // is cleared last, so the next test starts with neither.
        device->GetContext().SetRenderEncoder(nullptr);
        device.reset();
        SetGfxDevice(nullptr);
    }
    // The matrix at `offset` of the only constant buffer.
    Matrix4x4f ReadMatrix(int32_t offset)
    {
        // Binding 0 names a pool and an offset in it, so the matrix lies at the pool's memory plus
        // its write offset, the binding's offset and `offset`. This holds only while the program
        // has a single constant buffer. It reads the pool's own memory, not what the encoder was
        // given.
        MetalBindingState& state = device->GetContext().GetBindingState();
        const ConstantBufferPool& pool = state.GetPool(state.GetBinding(0).pool);
        Matrix4x4f matrix;
        // Copied as bytes, so the address needs no particular alignment.
        std::memcpy(&matrix, pool.area.Data() + pool.writeOffset + state.GetBinding(0).offset + offset, sizeof(matrix));
        return matrix;
    }

    // Binds `vertex` alone with its parameters and value stream, as a pass does.
    void BindVertexProgram(GpuProgramMetal& vertex, const GpuProgramParamBlock& params, const uint8_t* stream = nullptr)
    {
        // Index 0 is the vertex program and index 1 the fragment program, here none. The three
        // arrays run in parallel, so an entry has to be at the same index in each.
        GpuProgramMetal* programs[2] = {&vertex, nullptr};
        const GpuProgramParamBlock* blocks[2] = {&params, nullptr};
        const uint8_t* streams[2] = {stream, nullptr};
        device->GetContext().BindPrograms(programs, blocks, streams);
    }

    std::shared_ptr<MTLDevice> metal = MTLCopySystemDefaultDevice();
    std::unique_ptr<GfxDeviceMetal> device;
    std::shared_ptr<RecordingRenderEncoder> encoder = std::make_shared<RecordingRenderEncoder>();
};
}  // namespace

TEST_F(MetalBuiltinMatricesTest, PerDrawMatricesLandWhereTheProgramReadsThem)
{
    GpuProgramParamBlock params;
    // Three matrices of 64 bytes at 0, 64 and 128 fill the 192 bytes exactly, so a matrix written
    // at a wrong offset overlaps another and shows up.
    AddConstantBuffer(params, "ZerozaPerDraw", 192, kConstantBufferFromProperties);
    AddMatrixParam(params, "zeroza_ObjectToWorld", 0, 0, kGpuDataFloat, 4, 4, 0, -1, nullptr);
    AddMatrixParam(params, "zeroza_WorldToObject", 64, 0, kGpuDataFloat, 4, 4, 0, -1, nullptr);
    AddMatrixParam(params, "zeroza_MatrixV", 128, 0, kGpuDataFloat, 4, 4, 0, -1, nullptr);
    FinalizeParamBlock(params);
    // The extra parentheses keep this from being read as the declaration of a function.
    GpuProgramMetal vertex((MetalProgramDeviceInfo()));
    vertex.stageKind = kMetalProgramVertex;
    BindVertexProgram(vertex, params);

    Matrix4x4f world, view;
    world.SetIdentity().SetTranslate({1, 2, 3});
    view.SetIdentity().SetTranslate({0, 0, -5});
    // Setting the view resets the world matrix, so the world comes second.
    device->SetViewMatrix(view);
    device->SetWorldMatrix(world);
    // Has to come after the matrices are set and before the reads below.
    device->ApplyBuiltinMatrices();

    const Matrix4x4f worldWritten = ReadMatrix(0);
    const Matrix4x4f inverse = ReadMatrix(64);
    const Matrix4x4f viewWritten = ReadMatrix(128);
    // Compares bits rather than values, so even a zero with its sign set would count as different.
    // The translation by 1, 2, 3 has an exact inverse, which is what lets the third matrix be
    // compared this way too.
    EXPECT_EQ(std::memcmp(&worldWritten, &world, sizeof(world)), 0);
    EXPECT_EQ(std::memcmp(&viewWritten, &view, sizeof(view)), 0);
    Matrix4x4f expectedInverse;
    expectedInverse.SetIdentity().SetTranslate({-1, -2, -3});
    EXPECT_EQ(std::memcmp(&inverse, &expectedInverse, sizeof(inverse)), 0);
    // Nothing may be left marked as changed once the matrices are written, or the next draw would
    // write them again.
    EXPECT_EQ(device->TransformDirtyBits(), 0u);
}

// Random-write targets: indices 0 to 7 hold a texture or a buffer, and the
// per-draw step binds each buffer at its own fragment slot.
TEST_F(MetalBuiltinMatricesTest, RandomWriteTargetsAreKeptPerIndexAndBoundBeforeDraws)
{
    LogCapture log;
    // 8 is the first index past the end, -1 lies below the range and 100 far above it. Each is
    // tried as a buffer and as a texture, hence the six messages expected.
    for (const int32_t index : {8, -1, 100})
    {
        device->SetRandomWriteTargetBuffer(index, 5);
        device->SetRandomWriteTargetTexture(index, 6);
    }
    EXPECT_FALSE(device->HasRandomWriteTargets());
    // Asserted, because the next line reads the first entry.
    ASSERT_EQ(log.entries().size(), 6u);
    EXPECT_EQ(log.entries()[0].message, "Random write target index out of bounds");
    // The last valid index, and a texture alone is enough to count as a target.
    device->SetRandomWriteTargetTexture(7, 6);
    EXPECT_TRUE(device->HasRandomWriteTargets());
    device->ClearRandomWriteTargets();
    EXPECT_FALSE(device->HasRandomWriteTargets());

    GfxBufferDesc desc;
    desc.size = 64;
    desc.stride = 4;
    desc.target = 0x10;
    // Random-write buffers are set by this ID and not by pointer, so the binding below also proves
    // that the ID leads back to the buffer.
    desc.bufferID = AllocateGfxBufferID();
    GfxBuffer* buffer = device->CreateBuffer(desc);
    // Null data will do: the test looks at which buffer is bound, not at what it holds.
    device->UpdateBuffer(buffer, nullptr, kGfxBufferUpdateImmutable);
    // A texture at index 2 is replaced by the buffer; index 3 stays empty.
    device->SetRandomWriteTargetTexture(2, 9);
    device->SetRandomWriteTargetBuffer(2, desc.bufferID);
    device->ApplyBuiltinMatrices();
    const MetalBindingState& state = device->GetContext().GetBindingState();
    // Fetched after the per-draw step, so it is compared with the version current at the time of
    // the check.
    const BufferMetal::Version* version = static_cast<BufferMetal*>(buffer)->GetCurrentVersion();
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(state.GetSlotBuffer(kMetalStageFragment, 2), version->storage.buffer);
    // Slot 3 shows that buffers go to their own index only, with neighbouring slots left empty.
    EXPECT_EQ(state.GetSlotBuffer(kMetalStageFragment, 3), nullptr);
    EXPECT_EQ(state.GetSlotBuffer(kMetalStageVertex, 2), nullptr) << "vertex programs do not see them";
    device->ReleaseBuffer(buffer);
    ReleaseGfxBufferID(desc.bufferID);
}

namespace
{
// The bytes the encoder's vertex stage sees at buffer `slot`: its last buffer there at its last offset.
const uint8_t* EncoderVertexSlotBytes(const RecordingRenderEncoder& encoder, NSUInteger slot)
{
    MTLBuffer* buffer = nullptr;
    // There is no early exit, so the last buffer recorded for the slot wins. The offsets below are
    // searched the same way.
    for (const auto& [index, bound] : encoder.vertexBuffers)
        if (index == slot)
            buffer = bound;
    NSUInteger offset = 0;
    // One record may cover several slots in a row: with `first` 0 and two offsets it covers slots
    // 0 and 1, and slot 1 takes the second offset.
    for (const RecordingRenderEncoder::Binding& binding : encoder.bindings)
        if (binding.stage == kMetalStageVertex && binding.first <= slot && slot < binding.first + binding.offsets.size())
            offset = binding.offsets[slot - binding.first];
    // Null when no buffer was bound at the slot or when its contents can't be reached from the
    // CPU. Callers have to check before reading.
    return buffer != nullptr && buffer->contents() != nullptr ? static_cast<const uint8_t*>(buffer->contents()) + offset : nullptr;
}

bool SameMatrix(const uint8_t* bytes, const Matrix4x4f& expected) { return std::memcmp(bytes, &expected, sizeof(expected)) == 0; }
}  // namespace

// A draw reads its matrices from the buffer bound at its constant buffer's
// slot: on the first draw, on draws that change nothing, after the object
// moved, on a new encoder and with another program bound while the view and
// projection stay as they were.
TEST_F(MetalBuiltinMatricesTest, EachDrawReadsItsMatricesAtTheConstantBufferSlot)
{
    struct Layout
    {
        const char* buffer;
        int32_t size, world, viewProjection;
    };
    // The world matrix moves from byte 0 to 128 between the two layouts while the view-projection
    // stays at 64, so writing the second program's world at the first one's offset would be
    // noticed.
    const Layout layouts[2] = {{"PerDrawA", 128, 0, 64}, {"PerDrawB", 192, 128, 64}};
    GpuProgramParamBlock params[2];
    for (int32_t i = 0; i < 2; ++i)
    {
        AddConstantBuffer(params[i], layouts[i].buffer, layouts[i].size, kConstantBufferFromProperties);
        AddMatrixParam(params[i], "zeroza_ObjectToWorld", layouts[i].world, 0, kGpuDataFloat, 4, 4, 0, -1, nullptr);
        AddMatrixParam(params[i], "zeroza_MatrixVP", layouts[i].viewProjection, 0, kGpuDataFloat, 4, 4, 0, -1, nullptr);
        FinalizeParamBlock(params[i]);
    }
    GpuProgramMetal first((MetalProgramDeviceInfo())), second((MetalProgramDeviceInfo()));
    GpuProgramMetal* const vertex[2] = {&first, &second};
    for (GpuProgramMetal* program : vertex)
        program->stageKind = kMetalProgramVertex;

    Matrix4x4f view, projection, world, moved;
    view.SetIdentity().SetTranslate({0, 0, -5});
    projection.SetIdentity().SetScale({0.5f, 0.25f, 1});
    moved.SetIdentity().SetTranslate({4, 5, 6});
    device->SetViewMatrix(view);
    device->SetProjectionMatrix(projection);
    // Combines the view and projection set just above, so it must follow both.
    device->UpdateViewProjectionMatrix();
    world.SetIdentity().SetTranslate({1, 2, 3});
    device->SetWorldMatrix(world);

    struct Step
    {
        const char* what;
        // Indexes both `vertex` and `params`, and `layouts` once the program is bound.
        int32_t program;
        bool moveObject;
        bool newEncoder;
    };
    // The steps build on each other. After the object has moved it stays moved, so the later steps
    // expect the moved matrix too.
    const Step steps[] = {
        {"first draw", 0, false, false},
        {"nothing changed", 0, false, false},
        {"the object moved", 0, true, false},
        {"a new encoder", 0, false, true},
        {"another program", 1, false, false},
        {"another program, nothing changed", 1, false, false},
    };
    // No program has this index, so the first step always binds one.
    int32_t bound = -1;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        if (step.moveObject)
            device->SetWorldMatrix(moved);
        if (step.newEncoder)
        {
            // Both sides forget together. If only the recorder were cleared, the state could take
            // the slot as still bound and the draw would find nothing there.
            device->GetContext().GetBindingState().ResetBindingsAfterEncoder(kMetalStageVertex, kMetalStageFragment);
            encoder->Reset();
        }
        // Steps that keep the program skip the bind, so with a new encoder it falls to the
        // per-draw call alone to put the constant buffer back in its slot.
        if (step.program != bound)
        {
            // As a pass does: the program's values come with it, builtins included.
            dynamic_array<uint8_t> stream(MemLabelId::TempAlloc);
            bool usedDefaultTexture = false;
            BuildValueStream(params[step.program], nullptr, nullptr, &device->GetTransformState().builtins, stream, &usedDefaultTexture);
            // The stream is gone at the end of this block, so its values must have been taken by
            // the time the bind returns.
            BindVertexProgram(*vertex[step.program], params[step.program], stream.data());
            bound = step.program;
        }
        device->ApplyBuiltinMatrices();

        const uint8_t* constants = EncoderVertexSlotBytes(*encoder, 0);
        // Asserted, since the comparisons below read through this pointer.
        ASSERT_NE(constants, nullptr) << "nothing bound at the constant buffer's slot";
        const GfxTransformState& transform = device->GetTransformState();
        // Expected values come from the device's transform state and the offsets from the layout
        // of the bound program: for the second one, world at 128 and view-projection at 64.
        EXPECT_TRUE(SameMatrix(constants + layouts[bound].world, transform.world));
        EXPECT_TRUE(SameMatrix(constants + layouts[bound].viewProjection, transform.builtins.matrices[kBuiltinMatrixViewProjection]));
    }
}

// The stereo support hands each eye's constants to the device: the eye index
// (the mono slot reads as eye 0) on every call, and, unless only the eye
// switches between the two draws of one call, the slot's whole matrix block.
TEST_F(MetalBuiltinMatricesTest, StereoConstantsGiveTheProgramsTheEyeAndTheSlotsBlock)
{
    GpuProgramParamBlock params;
    AddConstantBuffer(params, "ZerozaStereoEyeIndex", 16, kConstantBufferFromProperties);
    AddConstantBuffer(params, "ZerozaStereoGlobals", int32_t(sizeof(StereoConstantBlock)), kConstantBufferFromProperties);
    FinalizeParamBlock(params);
    GpuProgramMetal vertex((MetalProgramDeviceInfo()));
    vertex.stageKind = kMetalProgramVertex;
    BindVertexProgram(vertex, params);
    const MetalBindingState& state = device->GetContext().GetBindingState();
    // The bindings index the state's list, so a negative one must end the test before it is used.
    ASSERT_GE(state.GetStereoEyeIndexBinding(), 0);
    ASSERT_GE(state.GetStereoGlobalsBinding(), 0);
    // Null while nothing laid the buffer's pool out.
    auto bytesOf = [&](int32_t binding) -> const uint8_t* {
        // Worked out anew on each call, because the pool's write offset may have moved since the
        // last one.
        const ConstantBufferPool& pool = state.GetPool(state.GetBinding(binding).pool);
        return pool.area.Data() != nullptr ? pool.area.Data() + pool.writeOffset + state.GetBinding(binding).offset : nullptr;
    };
    const SinglePassStereoSupport& stereo = device->GetStereoSupport();
    // If the two blocks were equal, the comparisons in the loop couldn't tell which of them had
    // been written.
    ASSERT_NE(std::memcmp(&stereo.GetMonoBlock(), &stereo.GetPerEyeBlock(), sizeof(StereoConstantBlock)), 0);

    enum Block
    {
        kMono,
        kPerEye
    };
    // `slot` and `flags` are the call's input; `eye` and `block` are what the program must find
    // afterwards.
    struct Step
    {
        int32_t slot;
        uint32_t flags;
        uint32_t eye;
        Block block;
    };
    // In order: a switch of eye keeps the block of the call before.
    const Step steps[] = {
        {kStereoMonoSlot, 0, 0, kMono},
        {1, kStereoConstantsSwitchingEye, 1, kMono},
        {0, 0, 0, kPerEye},
        {1, kStereoConstantsSwitchingEye, 1, kPerEye},
        {1, 0, 1, kPerEye},
        {kStereoMonoSlot, kStereoConstantsSwitchingEye, 0, kPerEye},
    };
    // The second step switches to eye 1 right after a mono call, so the mono block must still be
    // there. The last one asks for the mono slot with the switch flag: the eye goes back to 0 but
    // the per-eye block of the step before stays.
    for (const Step& step : steps)
    {
        SCOPED_TRACE("slot " + std::to_string(step.slot) + ", flags " + std::to_string(step.flags));
        device->SetStereoConstants(step.slot, step.flags);
        const uint8_t* eyeBytes = bytesOf(state.GetStereoEyeIndexBinding());
        const uint8_t* blockBytes = bytesOf(state.GetStereoGlobalsBinding());
        ASSERT_NE(eyeBytes, nullptr);
        ASSERT_NE(blockBytes, nullptr);
        uint32_t eye = ~0u;
        std::memcpy(&eye, eyeBytes, sizeof(eye));
        EXPECT_EQ(eye, step.eye);
        const StereoConstantBlock& expected = step.block == kMono ? stereo.GetMonoBlock() : stereo.GetPerEyeBlock();
        // Compares the whole block, so a partial update fails as well.
        EXPECT_EQ(std::memcmp(blockBytes, &expected, sizeof(expected)), 0);
    }

    // The second eye of a side-by-side draw reads eye 1.
    device->SetSinglePassStereo(1);
    // The loop's last step left eye 0 in the buffer, so reading 1 below shows that the constants
    // were written again since.
    device->GetStereoSupport().SwitchStereoEye();
    uint32_t eye = 0;
    // Checked before the copy, as the buffer's address is looked up again here.
    ASSERT_NE(bytesOf(state.GetStereoEyeIndexBinding()), nullptr);
    std::memcpy(&eye, bytesOf(state.GetStereoEyeIndexBinding()), sizeof(eye));
    ASSERT_EQ(device->GetStereoSupport().GetCurrentStereoSlot(), 1);
    EXPECT_EQ(eye, 1u);
    // Turns side-by-side drawing off again before the fixture takes the device down.
    device->SetSinglePassStereo(0);
}

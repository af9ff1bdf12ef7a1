#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/math/Matrix4x4f.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/BuiltinParamNames.h"
#include "graphics/device/GfxDeviceSetup.h"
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
        device->GetContext().SetRenderEncoder(encoder);
    }
    void TearDown() override
    {
        device->GetContext().SetRenderEncoder(nullptr);
        device.reset();
        SetGfxDevice(nullptr);
    }
    // The matrix at `offset` of the only constant buffer.
    Matrix4x4f ReadMatrix(int32_t offset)
    {
        MetalBindingState& state = device->GetContext().GetBindingState();
        const ConstantBufferPool& pool = state.GetPool(state.GetBinding(0).pool);
        Matrix4x4f matrix;
        std::memcpy(&matrix, pool.area.Data() + pool.writeOffset + state.GetBinding(0).offset + offset, sizeof(matrix));
        return matrix;
    }

    std::shared_ptr<MTLDevice> metal = MTLCopySystemDefaultDevice();
    std::unique_ptr<GfxDeviceMetal> device;
    std::shared_ptr<RecordingRenderEncoder> encoder = std::make_shared<RecordingRenderEncoder>();
};
}  // namespace

TEST_F(MetalBuiltinMatricesTest, PerDrawMatricesLandWhereTheProgramReadsThem)
{
    GpuProgramParamBlock params;
    AddConstantBuffer(params, "ZerozaPerDraw", 192, kConstantBufferFromProperties);
    AddMatrixParam(params, "zeroza_ObjectToWorld", 0, 0, kGpuDataFloat, 4, 4, 0, -1, nullptr);
    AddMatrixParam(params, "zeroza_WorldToObject", 64, 0, kGpuDataFloat, 4, 4, 0, -1, nullptr);
    AddMatrixParam(params, "zeroza_MatrixV", 128, 0, kGpuDataFloat, 4, 4, 0, -1, nullptr);
    FinalizeParamBlock(params);
    GpuProgramMetal vertex((MetalProgramDeviceInfo()));
    vertex.stageKind = kMetalProgramVertex;
    GpuProgramMetal* programs[2] = {&vertex, nullptr};
    const GpuProgramParamBlock* blocks[2] = {&params, nullptr};
    const uint8_t* streams[2] = {nullptr, nullptr};
    device->GetContext().BindPrograms(programs, blocks, streams);

    Matrix4x4f world, view;
    world.SetIdentity().SetTranslate({1, 2, 3});
    view.SetIdentity().SetTranslate({0, 0, -5});
    // Setting the view resets the world matrix, so the world comes second.
    device->SetViewMatrix(view);
    device->SetWorldMatrix(world);
    device->ApplyBuiltinMatrices();

    const Matrix4x4f worldWritten = ReadMatrix(0);
    const Matrix4x4f inverse = ReadMatrix(64);
    const Matrix4x4f viewWritten = ReadMatrix(128);
    EXPECT_EQ(std::memcmp(&worldWritten, &world, sizeof(world)), 0);
    EXPECT_EQ(std::memcmp(&viewWritten, &view, sizeof(view)), 0);
    Matrix4x4f expectedInverse;
    expectedInverse.SetIdentity().SetTranslate({-1, -2, -3});
    EXPECT_EQ(std::memcmp(&inverse, &expectedInverse, sizeof(inverse)), 0);
    EXPECT_EQ(device->TransformDirtyBits(), 0u);
}

// Random-write targets: indices 0 to 7 hold a texture or a buffer, and the
// per-draw step binds each buffer at its own fragment slot.
TEST_F(MetalBuiltinMatricesTest, RandomWriteTargetsAreKeptPerIndexAndBoundBeforeDraws)
{
    LogCapture log;
    for (const int32_t index : {8, -1, 100})
    {
        device->SetRandomWriteTargetBuffer(index, 5);
        device->SetRandomWriteTargetTexture(index, 6);
    }
    EXPECT_FALSE(device->HasRandomWriteTargets());
    ASSERT_EQ(log.entries().size(), 6u);
    EXPECT_EQ(log.entries()[0].message, "Random write target index out of bounds");
    device->SetRandomWriteTargetTexture(7, 6);
    EXPECT_TRUE(device->HasRandomWriteTargets());
    device->ClearRandomWriteTargets();
    EXPECT_FALSE(device->HasRandomWriteTargets());

    GfxBufferDesc desc;
    desc.size = 64;
    desc.stride = 4;
    desc.target = 0x10;
    desc.bufferID = AllocateGfxBufferID();
    GfxBuffer* buffer = device->CreateBuffer(desc);
    device->UpdateBuffer(buffer, nullptr, kGfxBufferUpdateImmutable);
    // A texture at index 2 is replaced by the buffer; index 3 stays empty.
    device->SetRandomWriteTargetTexture(2, 9);
    device->SetRandomWriteTargetBuffer(2, desc.bufferID);
    device->ApplyBuiltinMatrices();
    const MetalBindingState& state = device->GetContext().GetBindingState();
    const BufferMetal::Version* version = static_cast<BufferMetal*>(buffer)->GetCurrentVersion();
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(state.GetSlotBuffer(kMetalStageFragment, 2), version->storage.buffer);
    EXPECT_EQ(state.GetSlotBuffer(kMetalStageFragment, 3), nullptr);
    EXPECT_EQ(state.GetSlotBuffer(kMetalStageVertex, 2), nullptr) << "vertex programs do not see them";
    device->ReleaseBuffer(buffer);
    ReleaseGfxBufferID(desc.bufferID);
}

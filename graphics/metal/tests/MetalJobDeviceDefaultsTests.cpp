/*
 * Compares a bare GfxDeviceMetalBase, used as a job context, with the full device that owns the
 * frame. Both go through the same calls, and the job context is expected to refuse resource
 * creation, uploads and read-backs. The remaining tests cover what a job context does itself,
 * comparing fences and writing constants, and the frame device's current target size.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/math/ColorRGBA.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/metal/MetalBindingState.h"
#include "graphics/metal/MetalTextureTable.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "graphics/textures/image/ImageReference.h"
#include "sdk/apple/metal/MTLDevice.h"

namespace
{
constexpr GraphicsFormat kRGBA8UNorm = 8;

// A job context, with the passed-fence count settable.
class JobDevice : public GfxDeviceMetalBase
{
public:
    JobDevice() : GfxDeviceMetalBase(MemLabelId::GfxDevice) {}
    void SetPassedCpuFences(GfxCpuFence count) { SetLastCompletedCPUFence(count); }
};

using MetalJobDeviceTest = MetalDeviceTest;

// What a job context refuses, the frame's device does.
TEST_F(MetalJobDeviceTest, JobContextsRefuseWhatTheFrameDeviceDoes)
{
    JobDevice job;
    job.SetMetalDevice(metal.get());
    GfxDevice* devices[] = {&job, device.get()};
    const std::vector<uint32_t> pixels(4 * 4, rgba(1, 2, 3, 4));
    for (GfxDevice* each : devices)
    {
        const bool isJob = each == &job;
        SCOPED_TRACE(isJob ? "job context" : "frame device");
        EXPECT_EQ(each->IsJobDevice(), isJob);
        EXPECT_EQ(each->SupportsPlatformFeature(), !isJob);
        EXPECT_EQ(each->HasPresentSync(), !isJob);

        GfxBufferDesc desc;
        desc.size = 64;
        desc.stride = 4;
        GfxBuffer* buffer = each->CreateBuffer(desc);
        EXPECT_EQ(buffer != nullptr, !isJob);
        if (buffer != nullptr)
            each->ReleaseBuffer(buffer);

        // The frame device makes and deletes the ID for both rounds, so the upload is the one step
        // that differs.
        const TextureID id = device->CreateTextureID();
        each->UploadTexture2D(id, kTexDim2D, pixels.data(), pixels.size() * 4, 4, 4, kRGBA8UNorm, 1, 0);
        EXPECT_EQ(GetTextureVersion(id, ~uint64_t(0)) != nullptr, !isJob);
        device->DeleteTexture(id);

        uint8_t outFlags[3] = {};
        EXPECT_EQ(each->CreateTexture2D(id, kTexDim2D, 4, 4, kRGBA8UNorm, 1, 0, outFlags), !isJob);
        // Starts out non-null so that the check below proves the call cleared it. Both devices
        // refuse this empty description.
        void* jobData = &job;
        EXPECT_FALSE(each->PrepareTextureUpload(TextureUploadDesc{}, &jobData));
        EXPECT_EQ(jobData, nullptr);

        // A job draws into a pass its frame device began and cleared: the
        // job's clear is not kept for a pass of the job's own.
        each->Clear(kGfxClearColor, ColorRGBA(1, 0, 0, 1), 1.0f, 0);
        EXPECT_EQ(static_cast<GfxDeviceMetalBase*>(each)->GetContext().HasPendingClears(), !isJob);
    }
    // Room for 2 x 2 pixels of 4 bytes, which makes the row pitch 8.
    std::vector<uint32_t> out(4);
    ImageReference image(kRGBA8UNorm, 2, 2, 8, out.data());
    EXPECT_FALSE(job.ReadPixels(image, 0, 0, 2, 2, 0, 0));
    EXPECT_FALSE(job.ReadbackImage(image, 0, 0, 2, 2));
}

TEST(MetalJobDeviceDefaults, CpuFencesCompareBySignedDifference)
{
    // A fence has passed when passed minus fence, read as a signed 32-bit number, is not negative.
    // For passed 2 and fence 0xFFFFFFFE the difference wraps to 4, so it has passed; swapped, it
    // is -4 and has not. A plain comparison would get both wrong.
    struct Case
    {
        GfxCpuFence passed, fence;
        bool hasPassed;
    };
    const Case cases[] = {
        {10, 9, true},  {10, 10, true}, {10, 11, false},
        // The 32-bit counter wrapped past the fence, or the fence past it.
        {0x00000002, 0xFFFFFFFE, true}, {0xFFFFFFFE, 0x00000002, false},
    };
    JobDevice job;
    for (const Case& c : cases)
    {
        job.SetPassedCpuFences(c.passed);
        EXPECT_EQ(job.HasCPUFencePassed(c.fence), c.hasPassed) << c.passed << " passed, fence " << c.fence;
    }
}

TEST_F(MetalJobDeviceTest, CurrentTargetSizeIsTheFirstColourTarget)
{
    // With no target set the size is 0, not an error.
    EXPECT_EQ(device->GetCurrentTargetWidth(), 0);
    RenderSurfaceBase* color = Color(24, 12);
    SetRenderTargetsSimple(*device, 1, &color, nullptr, 0, -1, 0, 0);
    EXPECT_EQ(device->GetCurrentTargetWidth(), 24);
    EXPECT_EQ(device->GetCurrentTargetHeight(), 12);
    EXPECT_FALSE(device->IsCurrentTargetBackBuffer());
    EXPECT_EQ(device->GetDefaultGfxJobsSyncPoint(), 1);
}
TEST_F(MetalJobDeviceTest, JobContextsWriteConstantsIntoTheFrameScratch)
{
    JobDevice job;
    MetalBindingState& bindings = job.GetContext().GetBindingState();
    // The shift binds tighter than the OR, so the key holds 16 in its upper half, the same number
    // as the size argument, and 5 in its lower half.
    bindings.AddConstantBuffer(uint64_t(16) << 32 | 5, 16, false, kMetalStageVertex, 0);
    const float values[4] = {1, 2, 3, 4};
    ASSERT_EQ(bindings.WriteConstants(0, 0, values, sizeof(values)), 1);
    // The value's address is the sum of the pool's base, its write offset and the binding's own
    // offset.
    const ConstantBufferPool& pool = bindings.GetPool(bindings.GetBinding(0).pool);
    // Must stop the test, because memcmp below would otherwise read from an address built on null.
    ASSERT_NE(pool.area.Data(), nullptr) << "the write was dropped";
    EXPECT_EQ(std::memcmp(pool.area.Data() + pool.writeOffset + bindings.GetBinding(0).offset, values, sizeof(values)), 0);
}
}  // namespace

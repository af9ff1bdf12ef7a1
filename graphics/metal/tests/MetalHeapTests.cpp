/*
 * Exercises MetalHeap, which places buffers and textures in Metal heaps grouped by storage, size
 * class and usage. The class functions are checked on their own first, then real allocations show
 * which group a resource lands in. Heaps are released in SwapBuffers, depending on the frame
 * number, on whether they are empty and on whether the call is forced. Aliasable resources wait in
 * a queue until AliasResources runs. The heap path depends on the shared hasHeaps flag, which the
 * fixture turns on and restores.
 */
#include <gtest/gtest.h>

#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/GfxDeviceMetalBase.h"
#include "graphics/metal/MetalHeap.h"
#include "graphics/metal/MetalScratchBufferArea.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"

namespace
{
constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * 1024;
constexpr int32_t kShared = 0;

class MetalHeapTest : public ::testing::Test
{
protected:
    void SetUp() override { GetGraphicsCaps().hasHeaps = true; }
    void TearDown() override { GetGraphicsCaps() = m_SavedCaps; }
    // Moves just the frame number. Idle heaps grow older, but they are released only when
    // SwapBuffers runs.
    static void AdvanceFrames(uint64_t count)
    {
        for (uint64_t i = 0; i < count; ++i)
            AdvanceMetalFrameNumber();
    }
    static MTLTextureDescriptor Texture2D(uint32_t size, MTLTextureUsage usage)
    {
        MTLTextureDescriptor descriptor;
        descriptor.width = size;
        descriptor.height = size;
        descriptor.pixelFormat = MTLPixelFormatRGBA8Unorm;
        descriptor.usage = usage;
        descriptor.setStorageMode(MTLStorageModePrivate);
        return descriptor;
    }

    std::shared_ptr<MTLDevice> metal = MTLCopySystemDefaultDevice();
    // Must stay below metal: members are built in order and destroyed in reverse, so the device
    // exists before the heaps and outlives them.
    MetalHeap heaps{*metal};

private:
    // Copied while the fixture is constructed, before SetUp changes the flag. TearDown also runs
    // after a failed ASSERT, so the caps are restored then too.
    GraphicsCaps m_SavedCaps = GetGraphicsCaps();
};
}  // namespace

TEST(MetalHeapClasses, SizeStorageAndUsageGroups)
{
    // Upper limits are inclusive: 16 KiB is class 0 and one byte more is class 1. Anything above
    // 64 MiB falls into class 7, whatever its size.
    struct SizeCase
    {
        uint64_t size;
        int32_t sizeClass;
    } sizes[] = {{0, 0}, {16 * kKiB, 0}, {16 * kKiB + 1, 1}, {64 * kKiB, 1}, {1 * kMiB, 3}, {64 * kMiB, 6}, {64 * kMiB + 1, 7}, {~uint64_t(0), 7}};
    for (const SizeCase& c : sizes)
        EXPECT_EQ(MetalHeap::HeapBufferIndex(c.size), c.sizeClass) << c.size;

    // The index is twice the storage mode, plus one for write-combined memory. Private is mode 2,
    // so it gives 4, or 5 when write-combined. The heap counts below take this index as their
    // first argument.
    struct StorageCase
    {
        MTLResourceOptions options;
        int32_t storage;
    } storages[] = {
        {MTLResourceStorageModeShared, 0},
        {MTLResourceStorageModeShared | MTLResourceCPUCacheModeWriteCombined, 1},
        {MTLResourceStorageModeManaged, 2},
        {MTLResourceStorageModePrivate, 4},
        {MTLResourceStorageModePrivate | MTLResourceCPUCacheModeWriteCombined, 5},
    };
    for (const StorageCase& c : storages)
        EXPECT_EQ(MetalHeap::HeapStorage(c.options), c.storage) << c.options;

    EXPECT_EQ(MetalHeap::HeapBufferUsage(true), MetalHeap::kUsageAliasable);
    EXPECT_EQ(MetalHeap::HeapBufferUsage(false), MetalHeap::kUsageOrdinary);
    MTLTextureDescriptor descriptor;
    descriptor.usage = MTLTextureUsageShaderRead;
    EXPECT_EQ(MetalHeap::HeapTextureUsage(descriptor, false), MetalHeap::kUsageOrdinary);
    EXPECT_EQ(MetalHeap::HeapTextureUsage(descriptor, true), MetalHeap::kUsageAliasable);
    // Either usage bit is enough to move a texture out of the ordinary group, even when shaders
    // read it as well.
    for (MTLTextureUsage usage : {MTLTextureUsageRenderTarget, MTLTextureUsageShaderWrite})
    {
        descriptor.usage = MTLTextureUsage(MTLTextureUsageShaderRead | usage);
        EXPECT_EQ(MetalHeap::HeapTextureUsage(descriptor, false), MetalHeap::kUsageShaderWriteOrTarget) << usage;
    }
}

TEST_F(MetalHeapTest, BuffersGoToHeapsOfTheirClass)
{
    // The optional area receives the new buffer, its size and its CPU pointer; later calls pass
    // null to go without it.
    MetalScratchBufferArea area;
    std::shared_ptr<MTLBuffer> small = heaps.CreateBuffer(16 * kKiB, MTLResourceStorageModeShared, &area, false);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(small->heap(), nullptr);
    EXPECT_EQ(small->heap()->size(), 1 * kMiB);
    // The arguments are storage index, size class and usage group, here shared, up to 16 KiB and
    // ordinary.
    EXPECT_EQ(heaps.GetBufferHeapCount(kShared, 0, 0), 1u);
    EXPECT_EQ(area.buffer, small);
    EXPECT_EQ(area.size, 16 * kKiB);
    EXPECT_NE(area.contents, nullptr);

    // One byte over the class 0 limit opens a separate heap, 2 MiB instead of 1 MiB.
    std::shared_ptr<MTLBuffer> larger = heaps.CreateBuffer(16 * kKiB + 1, MTLResourceStorageModeShared, nullptr, false);
    ASSERT_NE(larger, nullptr);
    EXPECT_EQ(larger->heap()->size(), 2 * kMiB);
    EXPECT_EQ(heaps.GetBufferHeapCount(kShared, 1, 0), 1u);

    // A small buffer prefers room in a heap of the next class.
    std::shared_ptr<MTLBuffer> again = heaps.CreateBuffer(1 * kKiB, MTLResourceStorageModeShared, nullptr, false);
    EXPECT_EQ(again->heap(), larger->heap());

    // 65 MiB is above the 64 MiB limit of the shared classes, so the buffer gets a heap of at
    // least its own size.
    std::shared_ptr<MTLBuffer> huge = heaps.CreateBuffer(65 * kMiB, MTLResourceStorageModePrivate, nullptr, false);
    ASSERT_NE(huge, nullptr);
    EXPECT_GE(huge->heap()->size(), 65 * kMiB);
    EXPECT_EQ(huge->heap()->storageMode(), MTLStorageModePrivate);
    EXPECT_EQ(heaps.GetBufferHeapCount(4, MetalHeap::kOwnHeapClass, 0), 1u);
}

TEST_F(MetalHeapTest, WithoutTheFlagOrWithManagedStorageNothingComesFromHeaps)
{
    // Managed storage gives null even while the flag is on, so a caller of CreateBuffer needs
    // another way to allocate.
    EXPECT_EQ(heaps.CreateBuffer(1024, MTLResourceStorageModeManaged, nullptr, false), nullptr);
    GetGraphicsCaps().hasHeaps = false;
    EXPECT_EQ(heaps.CreateBuffer(1024, MTLResourceStorageModeShared, nullptr, false), nullptr);
    // Textures differ from buffers: without heaps the call still returns a texture, just one
    // outside any heap. It was requested as aliasable, but with no heap it cannot be queued.
    std::shared_ptr<MTLTexture> texture = heaps.CreateTexture(Texture2D(16, MTLTextureUsageShaderRead), true);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->heap(), nullptr);
    EXPECT_FALSE(heaps.MakeAliasable(texture));
    EXPECT_EQ(heaps.GetAliasQueueLength(), 0u);
}

TEST_F(MetalHeapTest, EmptyHeapsGoAfterSixtyIdleFrames)
{
    // The returned pointer is dropped at once, which leaves an empty heap behind.
    heaps.CreateBuffer(1024, MTLResourceStorageModeShared, nullptr, false);
    // The buffer is gone; the heap stays until it idled for more than 60 frames.
    AdvanceFrames(60);
    heaps.SwapBuffers(false);
    EXPECT_EQ(heaps.GetBufferHeapCount(kShared, 0, 0), 1u);
    AdvanceFrames(1);
    heaps.SwapBuffers(false);
    EXPECT_EQ(heaps.GetBufferHeapCount(kShared, 0, 0), 0u);

    // A heap still holding a buffer stays even when forced.
    std::shared_ptr<MTLBuffer> kept = heaps.CreateBuffer(1024, MTLResourceStorageModeShared, nullptr, false);
    heaps.SwapBuffers(true);
    EXPECT_EQ(heaps.GetBufferHeapCount(kShared, 0, 0), 1u);
    // No frames pass between here and the forced call, so forcing skips the idle wait but not the
    // need for an empty heap.
    kept.reset();
    heaps.SwapBuffers(true);
    EXPECT_EQ(heaps.GetBufferHeapCount(kShared, 0, 0), 0u);
}

TEST_F(MetalHeapTest, TextureHeapsStayWhileTheyListTextures)
{
    // A large texture gets a heap of its own size, freed as soon as it is empty.
    const MTLTextureDescriptor large = Texture2D(4200, MTLTextureUsageShaderRead);
    // 4200 x 4200 pixels at 4 bytes are 70,560,000 bytes, above the 67,108,864 of 64 MiB.
    std::shared_ptr<MTLTexture> texture = heaps.CreateTexture(large, false);
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(texture->heap(), nullptr);
    EXPECT_EQ(heaps.GetTextureHeapCount(4, MetalHeap::kOwnHeapClass, 0), 1u);

    MTLTexture* raw = texture.get();
    texture.reset();
    heaps.SwapBuffers(false);
    EXPECT_EQ(heaps.GetTextureHeapCount(4, MetalHeap::kOwnHeapClass, 0), 1u) << "the heap still lists the texture";
    // Dropping the shared pointer was not enough; this call takes the texture off the heap's list.
    // The next SwapBuffers then frees the heap without any idle frames.
    heaps.ReleaseTexture(raw);
    heaps.SwapBuffers(false);
    EXPECT_EQ(heaps.GetTextureHeapCount(4, MetalHeap::kOwnHeapClass, 0), 0u);

    // 64 x 64 x 4 bytes is exactly 16 KiB, which still counts as class 0.
    std::shared_ptr<MTLTexture> target = heaps.CreateTexture(Texture2D(64, MTLTextureUsageRenderTarget), false);
    ASSERT_NE(target->heap(), nullptr);
    EXPECT_EQ(heaps.GetTextureHeapCount(4, 0, MetalHeap::kUsageShaderWriteOrTarget), 1u);
}

TEST_F(MetalHeapTest, AliasableResourcesBecomeAliasableAtTheFrameEnd)
{
    // The aliasable flag queues the buffer on creation, which is why the explicit request below
    // finds it already there and still returns true.
    std::shared_ptr<MTLBuffer> transient = heaps.CreateBuffer(4096, MTLResourceStorageModePrivate, nullptr, true);
    ASSERT_NE(transient, nullptr);
    EXPECT_EQ(heaps.GetBufferHeapCount(4, 0, MetalHeap::kUsageAliasable), 1u);
    EXPECT_EQ(heaps.GetAliasQueueLength(), 1u);
    EXPECT_TRUE(heaps.MakeAliasable(transient));
    EXPECT_EQ(heaps.GetAliasQueueLength(), 1u) << "queued once";

    // An ordinary heap buffer is not queued on creation but can be added later.
    std::shared_ptr<MTLBuffer> ordinary = heaps.CreateBuffer(4096, MTLResourceStorageModePrivate, nullptr, false);
    EXPECT_TRUE(heaps.MakeAliasable(ordinary));
    EXPECT_FALSE(heaps.MakeAliasable(metal->newBufferWithLength(64, MTLResourceStorageModeShared))) << "not in a heap";
    EXPECT_EQ(heaps.GetAliasQueueLength(), 2u);

    heaps.AliasResources();
    EXPECT_TRUE(transient->isAliasable());
    EXPECT_TRUE(ordinary->isAliasable());
    EXPECT_EQ(heaps.GetAliasQueueLength(), 0u);
    // A second run on the empty queue must have no effect.
    heaps.AliasResources();

    // Later aliasable resources reuse the aliased memory.
    std::shared_ptr<MTLBuffer> next = heaps.CreateBuffer(4096, MTLResourceStorageModePrivate, nullptr, true);
    EXPECT_EQ(next->heap(), transient->heap());
}

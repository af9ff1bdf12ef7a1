#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/FrameStats.h"
#include "graphics/device/tests/ClientForMode.h"
#include "graphics/metal/BufferMetal.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLSync.h"
#include "sdk/apple/metal/vulkan/Context.h"
#include "sdk/apple/metal/vulkan/Device.h"

namespace
{
class BufferMetalTest : public MetalDeviceTest
{
protected:
    void TearDown() override
    {
        for (GfxBuffer* buffer : m_Buffers)
        {
            const GfxBufferID id = buffer->GetBufferID();
            device->ReleaseBuffer(buffer);
            ReleaseGfxBufferID(id);
        }
        MetalDeviceTest::TearDown();
    }

    // Private storage is chosen for large or compute buffers on GPUs without unified memory.
    void UsePrivateStorage(bool use) { GetGraphicsCaps().isAppleGPU = !use; }

    BufferMetal* Create(uint64_t size, uint32_t target = kGfxBufferTargetVertex, const void* data = nullptr, int32_t usage = 0)
    {
        GfxBufferDesc desc;
        desc.size = size;
        desc.target = target;
        desc.usage = usage;
        desc.bufferID = AllocateGfxBufferID();
        GfxBuffer* buffer = device->CreateBuffer(desc);
        m_Buffers.push_back(buffer);
        std::vector<uint8_t> zeros;
        if (data == nullptr && (target & kGfxBufferTargetComputeMask) == 0)
        {
            zeros.assign(size, 0);
            data = zeros.data();
        }
        device->UpdateBuffer(buffer, data, kGfxBufferUpdateImmutable);
        return static_cast<BufferMetal*>(buffer);
    }
    // A buffer of `value` bytes that work already recorded may read: its next write renames.
    BufferMetal* CreateRead(uint64_t size, uint8_t value)
    {
        BufferMetal* buffer = Create(size);
        Fill(buffer, 0, size, value);
        device->SubmitCommands();
        return buffer;
    }
    void Fill(BufferMetal* buffer, uint64_t offset, uint64_t size, uint8_t value)
    {
        void* bytes = device->BeginBufferWriteRange(buffer, offset, size);
        ASSERT_NE(bytes, nullptr);
        std::memset(bytes, value, size);
        device->EndBufferWrite(buffer, size);
    }
    std::vector<uint8_t> Contents(BufferMetal* buffer, uint64_t size)
    {
        std::vector<uint8_t> out(size, 0xEE);
        device->GetBufferDataById(buffer->GetBufferID(), out.data(), size, 0);
        return out;
    }
    // Expected bytes: `size` of `outside` with [offset, offset + count) set to `inside`.
    static std::vector<uint8_t> Pattern(uint64_t size, uint8_t outside, uint64_t offset, uint64_t count, uint8_t inside)
    {
        std::vector<uint8_t> bytes(size, outside);
        std::memset(bytes.data() + offset, inside, count);
        return bytes;
    }
    // Releases a buffer before the test ends.
    void ReleaseNow(GfxBuffer* buffer)
    {
        std::erase(m_Buffers, buffer);
        const GfxBufferID id = buffer->GetBufferID();
        device->ReleaseBuffer(buffer);
        ReleaseGfxBufferID(id);
    }

private:
    std::vector<GfxBuffer*> m_Buffers;
};

// A parallel render job's device: its calls reach the buffer's own device.
class JobContext : public GfxDeviceMetalBase
{
public:
    JobContext() : GfxDeviceMetalBase(MemLabelId::GfxDevice) {}
};
}  // namespace

TEST_F(BufferMetalTest, WritesWithinOneVersionNumberReuseTheVersion)
{
    BufferMetal* buffer = Create(64);
    BufferMetal::Version* first = buffer->GetCurrentVersion();
    Fill(buffer, 0, 64, 1);
    Fill(buffer, 0, 64, 2);
    EXPECT_EQ(buffer->GetCurrentVersion(), first);
    EXPECT_FALSE(buffer->GetVersionList()->HasOlderVersions());

    // Work recorded so far may read version `first`: the next write renames.
    device->SubmitCommands();
    Fill(buffer, 0, 64, 3);
    BufferMetal::Version* second = buffer->GetCurrentVersion();
    EXPECT_NE(second, first);
    EXPECT_TRUE(buffer->GetVersionList()->HasOlderVersions());
    EXPECT_EQ(first->storage.Data()[0], 2) << "the older version keeps its bytes";
    EXPECT_EQ(second->storage.Data()[63], 3);
}

// The frame statistics' used buffers are the device's live buffers with
// storage, not counting dynamic geometry chunks: storage made again counts
// once, and a released buffer leaves at once.
TEST_F(BufferMetalTest, UsedBuffersCountTheLiveBuffersWithStorage)
{
    const uint64_t count = device->GetUsedBufferCount(), bytes = device->GetUsedBufferBytes();
    BufferMetal* vertices = nullptr;
    BufferMetal* indices = nullptr;
    GfxBuffer* chunk = nullptr;
    GfxBufferDesc chunkDesc;
    chunkDesc.size = 1024;
    chunkDesc.target = kGfxBufferTargetVertex;
    chunkDesc.flags = kGfxBufferFlagDynamicChunk;
    const struct
    {
        const char* step;
        std::function<void()> run;
        uint64_t buffers, bytes;
    } steps[] = {
        {"a vertex buffer", [&] { vertices = Create(64); }, 1, 64},
        {"an index buffer", [&] { indices = Create(256, kGfxBufferTargetIndex); }, 2, 320},
        {"storage made again", [&] { device->UpdateBuffer(vertices, std::vector<uint8_t>(64).data(), kGfxBufferUpdateImmutable); }, 2, 320},
        {"made without storage", [&] { chunk = device->CreateBuffer(chunkDesc); }, 2, 320},
        {"a dynamic chunk", [&] { device->UpdateBuffer(chunk, std::vector<uint8_t>(1024).data(), kGfxBufferUpdateImmutable); }, 2, 320},
        {"the index buffer released", [&] { ReleaseNow(indices); }, 1, 64},
    };
    for (const auto& step : steps)
    {
        step.run();
        EXPECT_EQ(device->GetUsedBufferCount(), count + step.buffers) << step.step;
        EXPECT_EQ(device->GetUsedBufferBytes(), bytes + step.bytes) << step.step;
    }
    // The statistics ask the calling thread's device: a client answers for the device it drives.
    for (int32_t mode : {1, 2})
    {
        std::unique_ptr<GfxDeviceClient> client = MakeClientForMode(*device, mode);
        EXPECT_EQ(client->GetUsedBufferCount(), count + 1) << "mode " << mode;
        EXPECT_EQ(client->GetUsedBufferBytes(), bytes + 64) << "mode " << mode;
    }
    device->ReleaseBuffer(chunk);
}

TEST_F(BufferMetalTest, StorageSizesAndModes)
{
    struct Case
    {
        uint64_t size;
        uint32_t target;
        bool privateAllowed;
        uint64_t storedSize;
        bool isPrivate;
    } cases[] = {
        {1, kGfxBufferTargetVertex, true, 1, false},
        {16383, kGfxBufferTargetVertex, true, 16383, false},
        {16385, kGfxBufferTargetVertex, true, 16388, true},
        {16385, kGfxBufferTargetVertex, false, 16385, false},
        {6, 0x10, true, 8, true},
        {6, 0x10, false, 6, false},
    };
    for (const Case& c : cases)
    {
        UsePrivateStorage(c.privateAllowed);
        BufferMetal* buffer = Create(c.size, c.target);
        const BufferMetal::Version* version = buffer->GetCurrentVersion();
        ASSERT_NE(version, nullptr);
        EXPECT_EQ(version->storage.size, c.storedSize) << c.size;
        EXPECT_EQ(version->storage.IsPrivate(), c.isPrivate) << c.size;
        EXPECT_EQ(buffer->GetMetalBuffer()->length(), c.storedSize) << c.size;
    }

    LogCapture log;
    BufferMetal* empty = Create(0);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, "Metal: buffer with 0 size was requested\n");
    EXPECT_EQ(empty->GetCurrentVersion()->storage.size, 1u);
    EXPECT_EQ(empty->GetDesc().size, 0u);
}

// Private storage of a 6-byte buffer holds 8 bytes: the 2 past the buffer's
// end take no write, as on shared storage, and a write to the end stops at 6.
TEST_F(BufferMetalTest, WritesStopAtTheBuffersSizeWhateverItsStorage)
{
    struct Case
    {
        uint64_t offset, size;
        bool accepted;
    } cases[] = {{0, 6, true}, {5, 1, true}, {6, 1, false}, {6, 2, false}, {4, 4, false}, {0, 8, false}, {7, 1, false}};
    for (const bool privateStorage : {false, true})
    {
        SCOPED_TRACE(privateStorage ? "private" : "shared");
        UsePrivateStorage(privateStorage);
        BufferMetal* buffer = Create(6, 0x10);
        ASSERT_EQ(buffer->GetCurrentVersion()->storage.IsPrivate(), privateStorage);
        std::vector<uint8_t> expected(6, 0);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.size << " bytes at " << c.offset);
            void* bytes = device->BeginBufferWriteRange(buffer, c.offset, c.size);
            EXPECT_EQ(bytes != nullptr, c.accepted);
            const bool written = bytes != nullptr && c.accepted;
            if (written)
            {
                std::memset(bytes, 0x40 + int(c.offset), c.size);
                std::memset(expected.data() + c.offset, 0x40 + int(c.offset), c.size);
            }
            device->EndBufferWrite(buffer, written ? c.size : 0);
            EXPECT_EQ(Contents(buffer, 6), expected);
        }
        // Size 0 writes to the end: the 2 bytes the caller has, not 4.
        const std::vector<uint8_t> tail = {0x71, 0x72};
        device->UpdateBufferById(buffer->GetBufferID(), tail.data(), 4, 0);
        std::memcpy(expected.data() + 4, tail.data(), tail.size());
        EXPECT_EQ(Contents(buffer, 6), expected);
    }
}

// A partial write into a renamed version shows the old bytes around the
// written range: by CPU copy for shared storage, by GPU copies for private.
TEST_F(BufferMetalTest, PartialWritesCarryTheOldBytesOver)
{
    constexpr uint64_t kSize = 20000;
    for (bool privateStorage : {false, true})
    {
        UsePrivateStorage(privateStorage);
        BufferMetal* buffer = Create(kSize);
        Fill(buffer, 0, kSize, 0x11);
        ASSERT_EQ(buffer->GetCurrentVersion()->storage.IsPrivate(), privateStorage);
        device->SubmitCommands();
        Fill(buffer, 1000, 50, 0x22);
        EXPECT_TRUE(buffer->GetVersionList()->HasOlderVersions());
        EXPECT_EQ(Contents(buffer, kSize), Pattern(kSize, 0x11, 1000, 50, 0x22)) << "private " << privateStorage;

        // Size 0 writes from the offset to the end.
        device->SubmitCommands();
        void* tail = device->BeginBufferWriteRange(buffer, kSize - 8, 0);
        ASSERT_NE(tail, nullptr);
        std::memset(tail, 0x33, 8);
        device->EndBufferWrite(buffer, 8);
        EXPECT_EQ(Contents(buffer, kSize)[kSize - 9], 0x11);
        EXPECT_EQ(Contents(buffer, kSize)[kSize - 1], 0x33);
    }
}

TEST_F(BufferMetalTest, RenamedVersionsHoldEveryOldByteWhenRead)
{
    constexpr uint64_t kSize = 1024;
    struct Write
    {
        uint64_t offset, size;
        uint8_t value;
        bool renameFirst, readAfter;
    } writes[] = {
        {100, 50, 0x22, true, false},
        {150, 50, 0x33, false, false},  // touches the written range
        {0, 100, 0x44, false, true},    // grows it to the front
        {40, 20, 0x4C, false, true},    // inside it
        {300, 10, 0x55, true, false},
        {700, 10, 0x66, true, true},    // renamed again before anything read the last version
        {600, 10, 0x77, true, false},
        {650, 10, 0x88, false, false},  // apart from the written range
        {900, 10, 0x99, false, true},
        {0, kSize, 0xAA, true, true},   // a whole write after a rename
        {10, 10, 0xBB, true, true},
    };
    BufferMetal* buffer = Create(kSize);
    Fill(buffer, 0, kSize, 0x11);
    std::vector<uint8_t> expected(kSize, 0x11);
    for (const Write& write : writes)
    {
        if (write.renameFirst)
            device->SubmitCommands();
        Fill(buffer, write.offset, write.size, write.value);
        std::memset(expected.data() + write.offset, write.value, write.size);
        // What a bind sees, straight from the version's storage.
        if (write.readAfter)
        {
            const BufferMetal::Version* version = buffer->GetCurrentVersion();
            ASSERT_EQ(std::memcmp(version->storage.Data(), expected.data(), kSize), 0) << write.offset;
        }
    }
    EXPECT_EQ(Contents(buffer, kSize), expected);
}

TEST_F(BufferMetalTest, InPlaceWritesOnlyForInPlaceBuffersAndTheirTokensComeBack)
{
    BufferMetal* plain = Create(64);
    BufferMetal::Version* none = nullptr;
    EXPECT_EQ(plain->BeginWrite(none, 0, 16, true), nullptr);

    GfxBufferDesc desc;
    desc.size = 64;
    desc.target = kGfxBufferTargetVertex;
    desc.usage = kGfxBufferUsageInPlace;
    BufferMetal* inPlace = static_cast<BufferMetal*>(device->CreateBuffer(desc));
    const std::vector<uint8_t> zeros(64, 0);
    device->UpdateBuffer(inPlace, zeros.data(), kGfxBufferUpdateImmutable);
    EXPECT_EQ(inPlace->GetInPlaceTokens(), 1024);
    // More writes without a known version than there are tokens: none waits forever.
    for (int32_t i = 0; i < 2000; ++i)
    {
        BufferMetal::Version* version = nullptr;
        void* bytes = inPlace->BeginWrite(version, 0, 16, true);
        ASSERT_NE(bytes, nullptr);
        inPlace->EndWrite(version, 16);
    }
    EXPECT_EQ(inPlace->GetInPlaceTokens(), 1024);
    device->SubmitCommands();
    BufferMetal::Version* version = nullptr;
    ASSERT_NE(inPlace->BeginWrite(version, 0, 16, true), nullptr);
    inPlace->EndWrite(version, 16);
    EXPECT_FALSE(inPlace->GetVersionList()->HasOlderVersions()) << "in-place writes never rename";
    device->ReleaseBuffer(inPlace);
}

TEST_F(BufferMetalTest, FirstPartialWriteToAComputeBufferSeesZeros)
{
    for (bool privateStorage : {false, true})
    {
        UsePrivateStorage(privateStorage);
        BufferMetal* buffer = Create(256, 0x10);
        EXPECT_EQ(buffer->GetMetalBuffer()->label(), "Compute_" + std::to_string(buffer->GetBufferID()));
        device->SubmitCommands();
        Fill(buffer, 16, 8, 0x7F);
        EXPECT_EQ(Contents(buffer, 256), Pattern(256, 0, 16, 8, 0x7F)) << "private " << privateStorage;
    }
}

TEST_F(BufferMetalTest, ReadbackStopsAtTheVersionSize)
{
    BufferMetal* buffer = Create(16);
    Fill(buffer, 0, 16, 0x5A);
    std::vector<uint8_t> out(32, 0xEE);
    device->GetBufferDataById(buffer->GetBufferID(), out.data(), out.size(), 8);
    EXPECT_EQ(out, Pattern(32, 0xEE, 0, 8, 0x5A));
}

// Private storage of a 6-byte buffer holds 8 bytes: a read stops at the 6,
// as on shared storage, and hands back none of the padding.
TEST_F(BufferMetalTest, ReadbackStopsAtTheBuffersSizeWhateverItsStorage)
{
    struct Case
    {
        uint64_t offset, size, read;
    } cases[] = {{0, 8, 6}, {4, 4, 2}, {6, 2, 0}, {7, 1, 0}};
    for (const bool privateStorage : {false, true})
    {
        SCOPED_TRACE(privateStorage ? "private" : "shared");
        UsePrivateStorage(privateStorage);
        BufferMetal* buffer = Create(6, 0x10);
        ASSERT_EQ(buffer->GetCurrentVersion()->storage.IsPrivate(), privateStorage);
        Fill(buffer, 0, 6, 0x5A);
        for (const Case& c : cases)
        {
            std::vector<uint8_t> out(8, 0xEE);
            device->GetBufferDataById(buffer->GetBufferID(), out.data(), c.size, c.offset);
            EXPECT_EQ(out, Pattern(8, 0xEE, 0, c.read, 0x5A)) << c.size << " bytes at " << c.offset;
        }
    }
}

// Metal copies buffers in 4-byte units: writes of private storage that reach
// the buffer's end, and reads of any range, copy whole units of the
// allocation (rounded up to them), and the caller's bytes stay exact.
TEST_F(BufferMetalTest, PrivateStorageCopiesWholeUnitsAtOddSizes)
{
    UsePrivateStorage(true);
    // A buffer GPU programs write, made private.
    BufferMetal* buffer = Create(6, 0x10);
    ASSERT_TRUE(buffer->GetCurrentVersion()->storage.IsPrivate());
    struct Step
    {
        const char* what;
        uint64_t offset, size;
        bool write;
    } steps[] = {
        {"a whole write", 0, 6, true},
        {"a write of the tail", 4, 2, true},
        {"a read of all", 0, 6, false},
        {"a read inside one unit", 1, 2, false},
        {"a read across units", 3, 3, false},
    };
    std::vector<uint8_t> expected(6, 0);
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        testing::internal::CaptureStderr();
        std::vector<uint8_t> out(step.size, 0xEE);
        if (step.write)
        {
            Fill(buffer, step.offset, step.size, uint8_t(0x30 + step.offset));
            std::memset(expected.data() + step.offset, 0x30 + int(step.offset), step.size);
            device->SubmitCommands();
        }
        else
            device->GetBufferDataById(buffer->GetBufferID(), out.data(), step.size, step.offset);
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors.find("4-byte units"), std::string::npos) << errors;
        if (!step.write)
        {
            EXPECT_EQ(out, std::vector<uint8_t>(expected.begin() + step.offset, expected.begin() + step.offset + step.size));
        }
    }
    EXPECT_EQ(Contents(buffer, 6), expected);
}

// A read of private storage whose copy failed with its command buffer leaves
// the caller's bytes as they were: the staging memory was never written.
TEST_F(BufferMetalTest, PrivateReadsWhoseCopyFailedLeaveTheCallersBytes)
{
    UsePrivateStorage(true);
    BufferMetal* buffer = Create(64, 0x10);
    ASSERT_TRUE(buffer->GetCurrentVersion()->storage.IsPrivate());
    Fill(buffer, 0, 64, 0x33);
    device->FinishCommands();
    static_cast<mtlvk::Device&>(*metal).context().failNextSubmissions(VK_ERROR_DEVICE_LOST, 1);
    testing::internal::CaptureStderr();
    LogCapture log;
    EXPECT_EQ(Contents(buffer, 64), std::vector<uint8_t>(64, 0xEE));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("queue submission failed"), std::string::npos);
    EXPECT_TRUE(log.Contains("the GPU did not run the copy"));
    EXPECT_EQ(Contents(buffer, 64), std::vector<uint8_t>(64, 0x33));
}

// Writes into private storage that start or end inside a 4-byte unit (2-byte
// indices) go in whole units: the other bytes of those units keep their
// values, whether the write renames, stays in its version or ends short.
TEST_F(BufferMetalTest, PrivateWritesInsideCopyUnitsKeepTheUnitsOtherBytes)
{
    UsePrivateStorage(true);
    const std::vector<uint8_t> start(16, 0x11);
    BufferMetal* buffer = Create(16, 0x10, start.data());
    ASSERT_TRUE(buffer->GetCurrentVersion()->storage.IsPrivate());
    struct Step
    {
        const char* what;
        uint64_t offset, size, reported;
        bool renames;
    } steps[] = {
        {"one byte inside a unit", 1, 1, 1, true},
        {"two bytes in the second half of a unit", 6, 2, 2, true},
        {"two bytes across units", 3, 2, 2, true},
        {"an index pair across three units", 2, 8, 8, true},
        {"a write to the end from inside a unit", 13, 3, 3, true},
        {"a write in the version just written", 9, 2, 2, false},
        {"a write ended short inside a unit", 1, 12, 5, true},
    };
    std::vector<uint8_t> expected = start;
    uint8_t value = 0x40;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        if (step.renames)
            device->SubmitCommands();
        testing::internal::CaptureStderr();
        void* bytes = device->BeginBufferWriteRange(buffer, step.offset, step.size);
        ASSERT_NE(bytes, nullptr);
        std::memset(bytes, ++value, step.size);
        device->EndBufferWrite(buffer, step.reported);
        std::memset(expected.data() + step.offset, value, step.reported);
        device->SubmitCommands();
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors.find("4-byte units"), std::string::npos) << errors;
        EXPECT_EQ(Contents(buffer, 16), expected);
    }
}

// When the read of a unit's other bytes fails with its command buffer, the
// write is not uploaded over them: staging bytes never read would land there.
TEST_F(BufferMetalTest, PrivateWritesWhoseUnitReadFailedLeaveTheBuffer)
{
    UsePrivateStorage(true);
    const std::vector<uint8_t> start(16, 0x11);
    BufferMetal* buffer = Create(16, 0x10, start.data());
    ASSERT_TRUE(buffer->GetCurrentVersion()->storage.IsPrivate());
    struct Case
    {
        const char* what;
        uint64_t offset, size;
        // Submissions that go through first: the upload of the carried bytes, then reads.
        uint32_t passing;
    } cases[] = {
        {"the head unit's read fails", 1, 1, 1},
        {"the tail unit's read fails after the head's", 3, 2, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        device->FinishCommands();
        static_cast<mtlvk::Device&>(*metal).context().failNextSubmissions(VK_ERROR_DEVICE_LOST, 1, c.passing);
        testing::internal::CaptureStderr();
        LogCapture log;
        Fill(buffer, c.offset, c.size, 0x77);
        device->SubmitCommands();
        EXPECT_NE(testing::internal::GetCapturedStderr().find("queue submission failed"), std::string::npos);
        EXPECT_TRUE(log.Contains("the GPU did not run the copy"));
        EXPECT_EQ(Contents(buffer, 16), start);
    }
}

TEST_F(BufferMetalTest, CountersAreSetAndCopiedOnTheGpu)
{
    BufferMetal* append = Create(64, 0x40);
    BufferMetal* arguments = Create(16, kGfxBufferTargetVertex);
    ASSERT_TRUE(append->HasCounter());
    append->SetName("Particles");
    EXPECT_EQ(append->GetCurrentVersion()->counter->label(), "Particles/Counter");
    device->SetBufferCounterValue(append->GetBufferID(), 1234);
    device->CopyBufferCounterValue(append->GetBufferID(), arguments->GetBufferID(), 4);
    EXPECT_TRUE(arguments->GetCurrentVersion()->gpuWritePending);
    std::vector<uint8_t> bytes = Contents(arguments, 16);
    uint32_t counter = 0;
    std::memcpy(&counter, bytes.data() + 4, 4);
    EXPECT_EQ(counter, 1234u);
    EXPECT_FALSE(arguments->GetCurrentVersion()->gpuWritePending);
    // Buffers without a counter ignore counter values.
    device->SetBufferCounterValue(arguments->GetBufferID(), 9);

    // A copy whose 4 bytes do not all lie within the destination is not handed to the GPU.
    for (const uint32_t offset : {13u, 16u, 0xFFFFFFFEu})
    {
        SCOPED_TRACE(offset);
        LogCapture log;
        testing::internal::CaptureStderr();
        device->CopyBufferCounterValue(append->GetBufferID(), arguments->GetBufferID(), offset);
        EXPECT_FALSE(arguments->GetCurrentVersion()->gpuWritePending);
        EXPECT_EQ(Contents(arguments, 16), bytes);
        EXPECT_EQ(testing::internal::GetCapturedStderr().find("[Metal]"), std::string::npos) << "the copy reached Metal";
        EXPECT_TRUE(log.Contains("does not fit a buffer of 16 bytes"));
    }
}

// Private storage of a size off the copy unit is padded past the buffer's
// bytes: a counter that would land partly in that padding does not fit.
TEST_F(BufferMetalTest, CounterCopiesIntoThePaddingOfPrivateStorageAreRefused)
{
    UsePrivateStorage(true);
    BufferMetal* append = Create(64, 0x40);
    BufferMetal* destination = Create(14, 0x10);
    ASSERT_TRUE(destination->GetCurrentVersion()->storage.IsPrivate());
    ASSERT_EQ(destination->GetCurrentVersion()->storage.size, 16u);
    device->SetBufferCounterValue(append->GetBufferID(), 1234);
    // The refused copy first: the buffer is still all zeros after it.
    for (const auto& [offset, fits] : {std::pair{12u, false}, std::pair{8u, true}})
    {
        SCOPED_TRACE(offset);
        LogCapture log;
        device->CopyBufferCounterValue(append->GetBufferID(), destination->GetBufferID(), offset);
        EXPECT_EQ(log.Count("does not fit a buffer of 14 bytes"), fits ? 0 : 1);
        const std::vector<uint8_t> bytes = Contents(destination, 14);
        if (fits)
        {
            uint32_t counter = 0;
            std::memcpy(&counter, bytes.data() + offset, 4);
            EXPECT_EQ(counter, 1234u);
        }
        else
            EXPECT_EQ(bytes, std::vector<uint8_t>(14, 0));
    }
}

// A write in a new frame renames the buffer, and the old bytes are carried
// over (by the CPU, or for private storage by uploads, which run ahead of the
// frame's commands): the counter the GPU was told to copy in before the write,
// whether it went out with the last frame or not, is among them.
TEST_F(BufferMetalTest, ARenameCarriesTheCounterCopiedIn)
{
    struct Case
    {
        const char* name;
        bool copyInTheNewFrame;
        uint64_t offset, begun, ended;
    } cases[] = {
        {"a partial write", false, 8, 4, 4},
        {"a whole write ended short", false, 0, 16, 4},
        {"a partial write after a copy of its frame", true, 8, 4, 4},
    };
    BufferMetal* append = Create(64, 0x40);
    const uint32_t counter = 1234;
    for (const bool privateStorage : {false, true})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (privateStorage ? ", private" : ", shared"));
            UsePrivateStorage(privateStorage);
            // Buffers of GPU programs take private storage where it is allowed.
            BufferMetal* arguments = Create(16, privateStorage ? 0x10u : uint32_t(kGfxBufferTargetVertex));
            ASSERT_EQ(arguments->GetCurrentVersion()->storage.IsPrivate(), privateStorage);
            Fill(arguments, 0, 16, 0x11);
            if (c.copyInTheNewFrame)
                device->SubmitCommands();
            device->SetBufferCounterValue(append->GetBufferID(), counter);
            device->CopyBufferCounterValue(append->GetBufferID(), arguments->GetBufferID(), 4);
            if (!c.copyInTheNewFrame)
                device->SubmitCommands();
            void* bytes = device->BeginBufferWriteRange(arguments, c.offset, c.begun);
            ASSERT_NE(bytes, nullptr);
            std::memset(bytes, 0x22, c.ended);
            device->EndBufferWrite(arguments, c.ended);
            EXPECT_TRUE(arguments->GetVersionList()->HasOlderVersions());
            std::vector<uint8_t> expected = Pattern(16, 0x11, c.offset, c.ended, 0x22);
            std::memcpy(expected.data() + 4, &counter, sizeof(counter));
            EXPECT_EQ(Contents(arguments, 16), expected);
        }
    }
}

// The GPU is told to write bytes of the current version (a counter copy, a
// buffer copy), then the CPU rewrites them before the GPU ran: the later CPU
// bytes win, whether the write goes through the write window, a device
// write or an upload into private storage.
TEST_F(BufferMetalTest, ACpuWriteAfterAGpuWriteIntoTheSameVersionKeepsTheCpuBytes)
{
    BufferMetal* append = Create(64, 0x40);
    BufferMetal* sevens = Create(16);
    Fill(sevens, 0, 16, 0x77);
    const uint32_t counter = 1234;
    device->SetBufferCounterValue(append->GetBufferID(), counter);
    struct Case
    {
        const char* name;
        bool counterCopy;
        bool mapped;
        uint64_t offset, size;
    } cases[] = {
        {"whole mapped write after a counter copy", true, true, 0, 16},
        {"whole update after a counter copy", true, false, 0, 16},
        {"mapped write over the counter", true, true, 0, 8},
        {"whole mapped write after a buffer copy", false, true, 0, 16},
        {"update over part of a buffer copy", false, false, 4, 8},
    };
    for (const bool privateStorage : {false, true})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (privateStorage ? ", private" : ", shared"));
            UsePrivateStorage(privateStorage);
            BufferMetal* target = Create(16, privateStorage ? 0x10u : uint32_t(kGfxBufferTargetVertex));
            ASSERT_EQ(target->GetCurrentVersion()->storage.IsPrivate(), privateStorage);
            Fill(target, 0, 16, 0x11);
            std::vector<uint8_t> expected(16, 0x11);
            if (c.counterCopy)
            {
                device->CopyBufferCounterValue(append->GetBufferID(), target->GetBufferID(), 4);
                std::memcpy(expected.data() + 4, &counter, sizeof(counter));
            }
            else
            {
                device->CopyBuffer(sevens->GetBufferID(), target->GetBufferID());
                expected.assign(16, 0x77);
            }
            const std::vector<uint8_t> bytes(c.size, 0x33);
            if (c.mapped)
                Fill(target, c.offset, c.size, 0x33);
            else
                device->UpdateBufferRange(target, bytes.data(), bytes.size(), c.offset, 0);
            std::memset(expected.data() + c.offset, 0x33, c.size);
            EXPECT_EQ(Contents(target, 16), expected);
        }
    }
}

// Buffer copies go in 4-byte units whatever the sizes: the bytes past the
// last whole unit reach the destination, and its own bytes past the source's
// end stay.
TEST_F(BufferMetalTest, BufferCopiesOfOddSizesCopyEveryByteInWholeUnits)
{
    struct Case
    {
        uint64_t sourceSize, destinationSize;
        bool sourcePrivate, destinationPrivate;
    } cases[] = {
        {6, 6, false, false}, {6, 12, false, false}, {12, 6, false, false}, {3, 3, false, false}, {6, 6, true, true},
        {6, 12, true, true},  {12, 6, true, true},   {6, 6, false, true},   {6, 12, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sourceSize << (c.sourcePrivate ? " private" : " shared") << " bytes to " << c.destinationSize
                                        << (c.destinationPrivate ? " private" : " shared"));
        std::vector<uint8_t> ramp(c.sourceSize);
        for (size_t i = 0; i < ramp.size(); ++i)
            ramp[i] = uint8_t(i + 1);
        const std::vector<uint8_t> old(c.destinationSize, 0xAB);
        UsePrivateStorage(c.sourcePrivate);
        BufferMetal* source = Create(c.sourceSize, c.sourcePrivate ? 0x10u : uint32_t(kGfxBufferTargetVertex), ramp.data());
        UsePrivateStorage(c.destinationPrivate);
        BufferMetal* destination = Create(c.destinationSize, c.destinationPrivate ? 0x10u : uint32_t(kGfxBufferTargetVertex), old.data());
        ASSERT_EQ(source->GetCurrentVersion()->storage.IsPrivate(), c.sourcePrivate);
        ASSERT_EQ(destination->GetCurrentVersion()->storage.IsPrivate(), c.destinationPrivate);
        device->SubmitCommands();
        testing::internal::CaptureStderr();
        device->CopyBuffer(source->GetBufferID(), destination->GetBufferID());
        device->FinishCommands();
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors.find("4-byte units"), std::string::npos) << errors;
        std::vector<uint8_t> expected = old;
        std::copy_n(ramp.begin(), std::min(c.sourceSize, c.destinationSize), expected.begin());
        EXPECT_EQ(Contents(destination, c.destinationSize), expected);
    }
}

// A write into private storage that starts inside a 4-byte unit goes in
// whole units through a second staging area; when none can be had, the copy
// is not handed to Metal in part units (which Metal does not take): the write
// is lost: none of its bytes reach the buffer.
TEST_F(BufferMetalTest, APrivateWriteInsideAUnitWithoutStagingForTheUnitsIsLost)
{
    UsePrivateStorage(true);
    // Larger than a scratch chunk: each staging area takes a chunk of its own.
    const uint64_t size = 5 * 1024 * 1024;
    BufferMetal* buffer = Create(size + 8, 0x10);
    ASSERT_TRUE(buffer->GetCurrentVersion()->storage.IsPrivate());
    device->FinishCommands();
    testing::internal::CaptureStderr();
    LogCapture log;
    void* bytes = device->BeginBufferWriteRange(buffer, 1, size);
    ASSERT_NE(bytes, nullptr);
    std::memset(bytes, 0x66, size);
    static_cast<mtlvk::Device&>(*metal).context().failNextAllocations(1);
    device->EndBufferWrite(buffer, size);
    device->FinishCommands();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.find("4-byte units"), std::string::npos) << errors;
    EXPECT_TRUE(log.Contains("its bytes are lost"));
    // Reads are refused rather than handing over the bytes the storage held before.
    EXPECT_EQ(Contents(buffer, 16), std::vector<uint8_t>(16, 0xEE)) << "bytes the write never reached were handed over";
    const std::vector<uint8_t> out = Contents(buffer, size + 8);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0x66), 0);
    Fill(buffer, 0, size + 8, 0x21);
    EXPECT_EQ(Contents(buffer, 16), std::vector<uint8_t>(16, 0x21)) << "a whole write that landed";
}

// A copy's last part unit goes through the CPU; when reading it from private
// storage fails with its command buffer, the destination keeps its own bytes
// there rather than whatever lay in the read's buffer.
TEST_F(BufferMetalTest, BufferCopiesWhosePartUnitReadFailedLeaveTheDestinationsBytes)
{
    const std::vector<uint8_t> ramp = {1, 2, 3, 4, 5, 6};
    const std::vector<uint8_t> old(12, 0xAB);
    UsePrivateStorage(true);
    BufferMetal* source = Create(ramp.size(), 0x10, ramp.data());
    UsePrivateStorage(false);
    BufferMetal* destination = Create(old.size(), kGfxBufferTargetVertex, old.data());
    ASSERT_TRUE(source->GetCurrentVersion()->storage.IsPrivate());
    device->FinishCommands();
    // The wait for earlier GPU writes goes through; the read of the part unit fails.
    static_cast<mtlvk::Device&>(*metal).context().failNextSubmissions(VK_ERROR_DEVICE_LOST, 1, 1);
    testing::internal::CaptureStderr();
    LogCapture log;
    device->CopyBuffer(source->GetBufferID(), destination->GetBufferID());
    device->FinishCommands();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("queue submission failed"), std::string::npos);
    EXPECT_TRUE(log.Contains("the GPU did not run the copy"));
    std::vector<uint8_t> expected = old;
    std::copy_n(ramp.begin(), 4, expected.begin());
    EXPECT_EQ(Contents(destination, old.size()), expected);
}

// Copies run in the order they were asked for, also where one sends its last
// bytes through the CPU: a copy out of a buffer recorded before a copy into it
// (in the same frame, or into a buffer written in place) takes the old bytes.
TEST_F(BufferMetalTest, ACopyIntoABufferAfterACopyOutOfItLeavesTheFirstCopyItsOldBytes)
{
    struct Case
    {
        bool middlePrivate, lastPrivate, submitFirst;
        int32_t middleUsage;
    } cases[] = {
        {false, false, false, 0}, {false, true, false, 0}, {true, false, false, 0},
        {true, true, false, 0},   {false, false, true, kGfxBufferUsageInPlace},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.middlePrivate ? "private" : "shared") << " middle of usage " << c.middleUsage << ", "
                                        << (c.lastPrivate ? "private" : "shared") << " last" << (c.submitFirst ? ", a frame before" : ""));
        const std::vector<uint8_t> first = {1, 2};
        const std::vector<uint8_t> middle = {11, 12, 13, 14, 15, 16, 17};
        const std::vector<uint8_t> last(7, 0xAB);
        UsePrivateStorage(false);
        BufferMetal* from = Create(first.size(), kGfxBufferTargetVertex, first.data());
        UsePrivateStorage(c.middlePrivate);
        BufferMetal* through = Create(middle.size(), c.middlePrivate ? 0x10u : uint32_t(kGfxBufferTargetVertex), middle.data(), c.middleUsage);
        UsePrivateStorage(c.lastPrivate);
        BufferMetal* to = Create(last.size(), c.lastPrivate ? 0x10u : uint32_t(kGfxBufferTargetVertex), last.data());
        ASSERT_EQ(through->GetCurrentVersion()->storage.IsPrivate(), c.middlePrivate);
        ASSERT_EQ(to->GetCurrentVersion()->storage.IsPrivate(), c.lastPrivate);
        if (c.submitFirst)
            device->SubmitCommands();
        device->CopyBuffer(through->GetBufferID(), to->GetBufferID());
        device->CopyBuffer(from->GetBufferID(), through->GetBufferID());
        device->FinishCommands();
        EXPECT_EQ(Contents(to, last.size()), middle);
        EXPECT_EQ(Contents(through, middle.size()), (std::vector<uint8_t>{1, 2, 13, 14, 15, 16, 17}));
    }
}

// Three frames in flight: each frame's GPU copy reads the bytes written for
// that frame, although the CPU rewrote the buffer for the next frames before
// the GPU ran.
TEST_F(BufferMetalTest, EveryFrameInFlightReadsItsOwnData)
{
    constexpr uint64_t kSize = 16384;
    constexpr int kFrames = 3;
    for (bool privateStorage : {false, true})
    {
        UsePrivateStorage(privateStorage);
        BufferMetal* buffer = Create(kSize);
        std::shared_ptr<MTLBuffer> readback = metal->newBufferWithLength(kSize * kFrames, MTLResourceStorageModeShared);
        for (int frame = 0; frame < kFrames; ++frame)
        {
            Fill(buffer, 0, kSize, uint8_t(0x40 + frame));
            Fill(buffer, 100, 10, uint8_t(0x80 + frame));
            MTLBlitCommandEncoder* blit = device->GetContext().GetBlitEncoder();
            blit->copyFromBufferSourceOffsetToBufferDestinationOffsetSize(buffer->GetMetalBuffer(), buffer->GetBindOffset(), readback.get(),
                                                                          kSize * frame, kSize);
            device->GetContext().EndBlitEncoder();
            device->SubmitCommands();
        }
        device->FinishCommands();
        const uint8_t* bytes = static_cast<const uint8_t*>(readback->contents());
        for (int frame = 0; frame < kFrames; ++frame)
        {
            const std::vector<uint8_t> seen(bytes + kSize * frame, bytes + kSize * (frame + 1));
            EXPECT_EQ(seen, Pattern(kSize, uint8_t(0x40 + frame), 100, 10, uint8_t(0x80 + frame))) << "private " << privateStorage << " frame " << frame;
        }
    }
}

TEST_F(BufferMetalTest, BusyUntilTheGpuCompletedTheWritingFrame)
{
    BufferMetal* buffer = Create(64);
    Fill(buffer, 0, 64, 1);
    bool finished = true;
    EXPECT_TRUE(buffer->IsBusy(&finished));
    EXPECT_FALSE(finished);
    for (int i = 0; i < 2; ++i)
    {
        device->PresentFrame();
        device->FinishCommands();
    }
    EXPECT_FALSE(buffer->IsBusy(&finished));
    EXPECT_TRUE(finished);
    void* open = device->BeginBufferWriteRange(buffer, 0, 8);
    ASSERT_NE(open, nullptr);
    EXPECT_TRUE(buffer->IsBusy(nullptr)) << "a write is open";
    device->EndBufferWrite(buffer, 8);
    // The next write of the same number takes the inline path; neither write leaves the buffer marked open.
    ASSERT_NE(device->BeginBufferWriteRange(buffer, 8, 8), nullptr);
    EXPECT_TRUE(buffer->IsBusy(nullptr)) << "an inline write is open";
    device->EndBufferWrite(buffer, 8);
    for (int i = 0; i < 2; ++i)
    {
        device->PresentFrame();
        device->FinishCommands();
    }
    EXPECT_FALSE(buffer->IsBusy(&finished));
}

TEST_F(BufferMetalTest, AWriteInALaterFrameOfTheSameVersionNumberMarksThatFrame)
{
    BufferMetal* buffer = Create(64);
    Fill(buffer, 0, 8, 1);
    Fill(buffer, 8, 8, 2);
    const BufferMetal::Version* written = buffer->GetCurrentVersion();
    const uint64_t number = device->GetVersionCounter();
    const uint64_t firstFrame = GetMetalFrameNumber();
    // A frame ends without new device work: the version number stays.
    AdvanceMetalFrameNumber();
    ASSERT_EQ(device->GetVersionCounter(), number);
    Fill(buffer, 16, 8, 3);
    EXPECT_EQ(buffer->GetCurrentVersion(), written) << "the same number writes the same version";
    SetMetalLastCompletedFrame(firstFrame);
    EXPECT_TRUE(buffer->IsInUseByGpu()) << "the later frame has not completed";
    EXPECT_EQ(Contents(buffer, 24), (std::vector<uint8_t>{1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3}));
}

TEST_F(BufferMetalTest, OldVersionsRetireOnceTheirWorkCompleted)
{
    BufferMetal* buffer = Create(64);
    for (int i = 0; i < 3; ++i)
    {
        // Each version's work is a command buffer whose completion marks the version done.
        device->GetContext().GetCommandBuffer(true);
        device->SubmitCommands();
        Fill(buffer, 0, 64, uint8_t(i));
    }
    const uint64_t newest = buffer->GetCurrentVersion()->version;
    EXPECT_TRUE(buffer->GetVersionList()->HasOlderVersions());
    device->GetContext().GetCommandBuffer(true);
    device->FinishCommands();
    ASSERT_GE(device->GetLastCompletedVersion(), newest);
    GfxVersionListRetireQueue::Process(device->GetLastCompletedVersion());
    EXPECT_FALSE(buffer->GetVersionList()->HasOlderVersions());
    EXPECT_EQ(buffer->GetCurrentVersion()->storage.Data()[0], 2);
}

// The engine may make its device again (a host restarting the player): the
// new device numbers its versions from 1 again, and none of them completed
// because the GPU finished higher numbers of the device before it.
TEST_F(BufferMetalTest, ANewDeviceTakesNoCompletedVersionsFromTheDeviceBefore)
{
    for (int i = 0; i < 8; ++i)
    {
        device->GetContext().GetCommandBuffer(true);
        device->FinishCommands();
    }
    ASSERT_GE(device->GetLastCompletedVersion(), 8u);
    device.reset();
    SetGfxDevice(nullptr);
    device = std::make_unique<GfxDeviceMetal>(MemLabelId::GfxDevice, metal->newCommandQueue());
    EXPECT_LT(device->GetLastCompletedVersion(), device->GetVersionCounter());

    // Work recorded on a version, not yet submitted: renaming keeps the version
    // until that work completed.
    BufferMetal* buffer = CreateRead(64, 1);
    device->GetContext().GetCommandBuffer(true);
    device->UpdateBufferById(buffer->GetBufferID(), std::vector<uint8_t>(64, 2).data(), 0, 64);
    Fill(buffer, 0, 64, 3);
    GfxVersionListRetireQueue::Process(device->GetLastCompletedVersion());
    EXPECT_TRUE(buffer->GetVersionList()->HasOlderVersions()) << "a version the GPU may still read was retired";
    device->FinishCommands();
}

TEST_F(BufferMetalTest, RangeUpdateWritesOnlyItsRange)
{
    constexpr uint64_t kSize = 4096;
    for (bool privateStorage : {false, true})
    {
        SCOPED_TRACE(privateStorage ? "private storage" : "shared storage");
        UsePrivateStorage(privateStorage);
        BufferMetal* buffer = CreateRead(kSize, 0x11);
        const std::vector<uint8_t> middle(100, 0x22);
        device->UpdateBufferRange(buffer, middle.data(), middle.size(), 1000, kGfxBufferUpdateImmutable);
        EXPECT_EQ(Contents(buffer, kSize), Pattern(kSize, 0x11, 1000, 100, 0x22));

        // The last bytes of the buffer; a range one byte too long is refused whole.
        const std::vector<uint8_t> tail(17, 0x33);
        device->UpdateBufferRange(buffer, tail.data(), 16, kSize - 16, kGfxBufferUpdateImmutable);
        LogCapture log;
        device->UpdateBufferRange(buffer, tail.data(), 17, kSize - 16, kGfxBufferUpdateImmutable);
        EXPECT_TRUE(log.Contains("does not fit a buffer of 4096 bytes"));
        std::vector<uint8_t> expected = Pattern(kSize, 0x11, 1000, 100, 0x22);
        std::memset(expected.data() + kSize - 16, 0x33, 16);
        EXPECT_EQ(Contents(buffer, kSize), expected);
    }
}

// A list of ranges after a rename: the bytes between and around the ranges
// keep their old values, whether the ranges tile their span or not.
TEST_F(BufferMetalTest, RangeListsWriteTheirRangesAndKeepEveryOtherByte)
{
    constexpr uint64_t kSize = 1024;
    struct Piece
    {
        size_t offset, size;
    };
    // 700 one-byte ranges from offset 0 (more than one block of a list), then a gap.
    std::vector<Piece> manyThenGap;
    for (size_t i = 0; i < 700; ++i)
        manyThenGap.push_back({i, 1});
    manyThenGap.push_back({800, 8});
    struct Case
    {
        const char* name;
        std::vector<Piece> pieces;
        size_t begin, end;
        const char* error;
    } cases[] = {
        {"tiled, every copy size", {{8, 4}, {12, 16}, {28, 20}, {48, 40}, {88, 64}, {152, 100}}, 8, 252, nullptr},
        {"tiled, ending short of the span", {{8, 4}, {12, 4}}, 8, 100, nullptr},
        {"tiled over several blocks, then a gap", manyThenGap, 0, 808, nullptr},
        {"gaps between ranges", {{100, 10}, {200, 10}}, 100, 210, nullptr},
        {"out of order", {{300, 8}, {100, 8}}, 100, 308, nullptr},
        {"a range outside the span", {{100, 8}, {400, 8}}, 100, 200, "lies outside the update of [100, 200)"},
        {"a span past the buffer", {{1000, 8}, {1020, 8}}, 1000, 1028, "does not fit a buffer of 1024 bytes"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BufferMetal* buffer = CreateRead(kSize, 0x11);
        std::vector<uint8_t> expected(kSize, 0x11);
        std::vector<uint8_t> source(kSize + 64);
        std::vector<BufferRange> ranges;
        for (const Piece& piece : c.pieces)
        {
            for (size_t i = 0; i < piece.size; ++i)
                source[piece.offset + i] = uint8_t(piece.offset + i);
            ranges.push_back({piece.offset, piece.size, source.data() + piece.offset});
            const bool applies = c.error == nullptr || (piece.offset >= c.begin && piece.offset + piece.size <= c.end && c.end <= kSize);
            if (applies)
                std::memcpy(expected.data() + piece.offset, source.data() + piece.offset, piece.size);
        }
        LogCapture log;
        device->UpdateBufferRanges(buffer, ranges.data(), int32_t(ranges.size()), c.begin, c.end);
        EXPECT_EQ(Contents(buffer, kSize), expected);
        if (c.error != nullptr)
            EXPECT_TRUE(log.Contains(c.error)) << c.error;
        else
            EXPECT_TRUE(log.entries().empty());
    }
}

// A negative count is an error of the caller's, not an empty list to pass over in silence.
TEST_F(BufferMetalTest, ANegativeRangeCountIsRefusedWithAnError)
{
    BufferMetal* buffer = CreateRead(64, 0x11);
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const BufferRange range{0, sizeof(bytes), bytes};
    LogCapture log;
    device->UpdateBufferRanges(buffer, &range, -3, 0, 64);
    EXPECT_TRUE(log.Contains("a count of -3 ranges is negative"));
    EXPECT_EQ(Contents(buffer, 64), std::vector<uint8_t>(64, 0x11));
}

// Writes straight into a version end with every event after which that
// version is no longer the one to write: each GPU copy (committed only after
// every write, so it runs last) must read the bytes of its own point in the
// script, and the last write must mark the newest frame.
TEST_F(BufferMetalTest, TheWriteWindowEndsWithEachEventThatLeavesItsVersion)
{
    constexpr uint64_t kSize = 1024;
    constexpr int kMaxCopies = 4;
    enum class Step
    {
        kWrite,
        kRefusedWrite,
        kCopy,
        kBind,
        kNewVersion,
        kNewFrame,
        kNewStorage,
    };
    struct Action
    {
        Step step;
        uint64_t offset = 0, size = 0;
        uint8_t value = 0;
    };
    const Action whole{Step::kWrite, 0, kSize, 0x11};
    const Action copy{Step::kCopy};
    struct Case
    {
        const char* name;
        std::vector<Action> actions;
    } cases[] = {
        {"a rename", {whole, copy, {Step::kNewVersion}, {Step::kWrite, 100, 10, 0x22}, copy}},
        {"a new frame of the same number", {whole, {Step::kNewFrame}, {Step::kWrite, 0, 8, 0x22}, copy}},
        {"new storage of the same number", {whole, copy, {Step::kNewStorage, 0, 0, 0x33}, {Step::kWrite, 0, 8, 0x22}, copy}},
        {"a write apart from the range written since a rename",
         {whole, copy, {Step::kNewVersion}, {Step::kWrite, 100, 10, 0x22}, {Step::kWrite, 110, 10, 0x33}, {Step::kWrite, 600, 10, 0x44}, copy}},
        {"a bind finishing the carry between writes",
         {whole, copy, {Step::kNewVersion}, {Step::kWrite, 100, 10, 0x22}, {Step::kBind}, {Step::kWrite, 110, 10, 0x33},
          {Step::kWrite, 600, 10, 0x44}, copy}},
        {"a write past the end", {whole, {Step::kRefusedWrite, kSize - 8, 16}, copy}},
        {"a write whose end wraps", {whole, {Step::kRefusedWrite, 16, ~uint64_t(0) - 7}, copy}},
        {"a refused write where the next write renames",
         {whole, copy, {Step::kNewVersion}, {Step::kRefusedWrite, kSize - 8, 16}, {Step::kWrite, 100, 10, 0x22}, copy}},
    };
    UsePrivateStorage(false);
    BufferMetal* side = Create(4);
    const uint8_t sideByte = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BufferMetal* buffer = Create(kSize);
        std::shared_ptr<MTLBuffer> readback = metal->newBufferWithLength(kSize * kMaxCopies, MTLResourceStorageModeShared);
        std::vector<uint8_t> mirror(kSize, 0);
        std::vector<std::vector<uint8_t>> expected;
        for (const Action& action : c.actions)
        {
            switch (action.step)
            {
            case Step::kWrite:
                Fill(buffer, action.offset, action.size, action.value);
                std::memset(mirror.data() + action.offset, action.value, action.size);
                break;
            case Step::kRefusedWrite:
                EXPECT_EQ(device->BeginBufferWriteRange(buffer, action.offset, action.size), nullptr);
                device->EndBufferWrite(buffer, 0);
                break;
            case Step::kCopy:
            {
                MTLBlitCommandEncoder* blit = device->GetContext().GetBlitEncoder();
                blit->copyFromBufferSourceOffsetToBufferDestinationOffsetSize(buffer->GetMetalBuffer(), buffer->GetBindOffset(), readback.get(),
                                                                              kSize * expected.size(), kSize);
                device->GetContext().EndBlitEncoder();
                expected.push_back(mirror);
                break;
            }
            case Step::kBind:
                ASSERT_NE(buffer->GetMetalBuffer(), nullptr);
                break;
            case Step::kNewVersion:
                // Work encoded so far must not see later writes; nothing is committed.
                device->UpdateBufferById(side->GetBufferID(), &sideByte, 0, 1);
                break;
            case Step::kNewFrame:
                AdvanceMetalFrameNumber();
                break;
            case Step::kNewStorage:
                mirror.assign(kSize, action.value);
                device->UpdateBuffer(buffer, mirror.data(), kGfxBufferUpdateImmutable);
                break;
            }
        }
        SetMetalLastCompletedFrame(GetMetalFrameNumber() - 1);
        EXPECT_TRUE(buffer->IsInUseByGpu()) << "the newest frame wrote it";
        device->FinishCommands();
        const uint8_t* bytes = static_cast<const uint8_t*>(readback->contents());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(std::vector<uint8_t>(bytes + kSize * i, bytes + kSize * (i + 1)), expected[i]) << "copy " << i;
    }
}

// After a rename only the bytes an end reports count as written: the rest of
// what was begun keeps the previous version's bytes, through the device's
// write and through the window alike.
TEST_F(BufferMetalTest, ARenamedVersionKeepsTheOldBytesAWriteDidNotReport)
{
    constexpr uint64_t kSize = 256;
    struct Write
    {
        uint64_t offset, begun, ended;
        uint8_t value;
    };
    struct Case
    {
        const char* name;
        std::vector<Write> writes;
    } cases[] = {
        {"the write that renames", {{100, 50, 10, 0x22}}},
        {"a following write through the window", {{100, 10, 10, 0x22}, {110, 40, 5, 0x33}}},
        {"a following write ended with nothing", {{100, 10, 10, 0x22}, {110, 40, 0, 0x33}}},
        {"over the front, stopping short of it", {{100, 10, 10, 0x22}, {80, 25, 10, 0x33}}},
        {"over the front, reaching into it", {{100, 10, 10, 0x22}, {80, 25, 22, 0x33}}},
        {"inside what was written", {{100, 50, 50, 0x22}, {110, 20, 5, 0x33}}},
        {"writes following a short end", {{100, 50, 10, 0x22}, {110, 10, 10, 0x33}, {120, 30, 30, 0x44}}},
        {"a write apart from a short end", {{100, 50, 10, 0x22}, {140, 10, 10, 0x33}}},
        {"a short end in a run of one size", {{100, 10, 10, 0x22}, {110, 10, 10, 0x33}, {120, 10, 3, 0x44}}},
        {"a short following write after one over the front", {{100, 10, 10, 0x22}, {95, 10, 10, 0x33}, {110, 10, 4, 0x44}}},
        {"a short following write after one inside what was written", {{100, 50, 50, 0x22}, {110, 20, 20, 0x33}, {150, 10, 4, 0x44}}},
        {"following on after a write over the front ended with nothing",
         {{100, 10, 10, 0x22}, {95, 10, 10, 0x33}, {110, 10, 0, 0x44}, {110, 10, 6, 0x55}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BufferMetal* buffer = CreateRead(kSize, 0x11);
        std::vector<uint8_t> expected(kSize, 0x11);
        for (const Write& write : c.writes)
        {
            uint8_t* bytes = static_cast<uint8_t*>(device->BeginBufferWriteRange(buffer, write.offset, write.begun));
            ASSERT_NE(bytes, nullptr);
            std::memset(bytes, write.value, write.ended);
            device->EndBufferWrite(buffer, write.ended);
            std::memset(expected.data() + write.offset, write.value, write.ended);
        }
        EXPECT_TRUE(buffer->GetVersionList()->HasOlderVersions()) << "the writes renamed";
        EXPECT_EQ(Contents(buffer, kSize), expected);
    }
}

// A write begun over the whole buffer claims only the bytes its end reports:
// after a rename the rest keeps the previous version's, in shared and private
// storage, written through the device, a forwarding client or a recording one.
TEST_F(BufferMetalTest, AWholeBufferWriteEndedShortKeepsTheOldBytesAfterIt)
{
    constexpr uint64_t kSize = 20000;
    for (bool privateStorage : {false, true})
    {
        for (int32_t mode : {0, 1, 2})
        {
            for (uint64_t ended : {uint64_t(0), uint64_t(7), kSize / 2, kSize})
            {
                SCOPED_TRACE(testing::Message() << "private " << privateStorage << ", mode " << mode << ", ended " << ended);
                UsePrivateStorage(privateStorage);
                std::unique_ptr<GfxDeviceClient> client = MakeClientForMode(*device, mode);
                GfxDevice& gfx = DeviceForMode(*device, client);
                GfxBufferDesc desc;
                desc.size = kSize;
                desc.target = kGfxBufferTargetVertex;
                desc.bufferID = AllocateGfxBufferID();
                GfxBuffer* buffer = gfx.CreateBuffer(desc);
                const std::vector<uint8_t> old(kSize, 0x11);
                gfx.UpdateBuffer(buffer, old.data(), kGfxBufferUpdateImmutable);
                // Work recorded so far may read the buffer: the next write renames.
                gfx.SubmitCommands();
                auto* bytes = static_cast<uint8_t*>(gfx.BeginBufferWriteRange(buffer, 0, kSize));
                ASSERT_NE(bytes, nullptr);
                std::memset(bytes, 0x22, ended);
                gfx.EndBufferWrite(buffer, ended);
                std::vector<uint8_t> contents(kSize, 0xEE);
                gfx.GetBufferDataById(desc.bufferID, contents.data(), kSize, 0);
                EXPECT_EQ(static_cast<BufferMetal*>(buffer)->GetCurrentVersion()->storage.IsPrivate(), privateStorage);
                EXPECT_EQ(contents, Pattern(kSize, 0x11, 0, ended, 0x22));
                gfx.ReleaseBuffer(buffer);
                ReleaseGfxBufferID(desc.bufferID);
            }
        }
    }
}

// Seeded runs of writes over several renames, each near the last or apart
// from it and some ending short: every byte holds the last value reported
// for it.
TEST_F(BufferMetalTest, RenamedVersionsHoldExactlyTheReportedBytesOfAnyRunOfWrites)
{
    constexpr uint64_t kSize = 64;
    BufferMetal* buffer = CreateRead(kSize, 0);
    std::vector<uint8_t> expected(kSize, 0);
    uint32_t state = 12345;
    auto next = [&state](uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    };
    uint64_t end = 0;
    uint8_t value = 0;
    for (int32_t frame = 0; frame < 40; ++frame)
    {
        SCOPED_TRACE(frame);
        for (int32_t i = 0; i < 6; ++i)
        {
            // Mostly where the last write ended, else anywhere.
            const uint64_t offset = next(3) != 0 && end < kSize ? end : next(kSize);
            const uint64_t begun = 1 + next(uint32_t(kSize - offset));
            const uint64_t ended = next(3) == 0 ? next(uint32_t(begun)) : begun;
            auto* bytes = static_cast<uint8_t*>(device->BeginBufferWriteRange(buffer, offset, begun));
            ASSERT_NE(bytes, nullptr);
            std::memset(bytes, ++value, ended);
            device->EndBufferWrite(buffer, ended);
            std::memset(expected.data() + offset, value, ended);
            end = offset + begun;
        }
        ASSERT_EQ(Contents(buffer, kSize), expected);
        device->SubmitCommands();
    }
}

// A released buffer lives on until work in flight is done, but takes no more
// writes: neither through the window its last write opened nor the device's.
TEST_F(BufferMetalTest, AReleasedBufferTakesNoWrites)
{
    ClearLogMessageOnce();
    LogCapture log;
    BufferMetal* buffer = Create(64);
    Fill(buffer, 0, 64, 1);
    buffer->Release();
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(device->BeginBufferWriteRange(buffer, 0, 8), nullptr);
        device->EndBufferWrite(buffer, 0);
    }
    EXPECT_EQ(log.Count("write to a released buffer was refused"), 1);
    EXPECT_EQ(buffer->GetCurrentVersion()->storage.Data()[0], 1);
}

// The window is the frame device's: a job context's writes reach it through
// the device's write, and each ends as it began, leaving no write open.
TEST_F(BufferMetalTest, WritesThroughAJobContextEndAsTheyBegan)
{
    BufferMetal* buffer = Create(16);
    JobContext job;
    for (uint8_t value : {1, 2})
    {
        void* bytes = job.BeginBufferWriteRange(buffer, 0, 8);
        ASSERT_NE(bytes, nullptr);
        std::memset(bytes, value, 8);
        job.EndBufferWrite(buffer, 8);
    }
    Fill(buffer, 8, 8, 3);
    EXPECT_EQ(Contents(buffer, 16), Pattern(16, 2, 8, 8, 3));
    for (int i = 0; i < 2; ++i)
    {
        device->PresentFrame();
        device->FinishCommands();
    }
    bool finished = false;
    EXPECT_FALSE(buffer->IsBusy(&finished)) << "no write is left open";
    EXPECT_TRUE(finished);
}

// A client recording for its render thread writes an in-place buffer (never
// renamed, not byte-address) straight into its storage; every other buffer's
// bytes go through the command stream, so only the render thread touches its
// versions, window and open write, even when it replays writes late.
TEST_F(BufferMetalTest, TheRecordingThreadWritesOnlyInPlaceBuffersDirectly)
{
    struct Write
    {
        uint64_t offset, size;
        uint8_t value;
    };
    struct Case
    {
        const char* name;
        int32_t usage;
        uint32_t target;
        // The render thread replays nothing until both writes are recorded.
        bool held;
        bool direct;
        // The second write is one a window opened by the first would take.
        std::vector<Write> writes;
    } cases[] = {
        {"default usage", 0, kGfxBufferTargetVertex, false, false, {{16, 8, 1}, {24, 8, 2}}},
        {"in place", kGfxBufferUsageInPlace, kGfxBufferTargetVertex, false, true, {{16, 8, 1}, {24, 8, 2}}},
        {"in place, byte address", kGfxBufferUsageInPlace, kGfxBufferTargetByteAddress, false, false, {{16, 8, 1}, {24, 8, 2}}},
        {"in place, byte address, held", kGfxBufferUsageInPlace, kGfxBufferTargetByteAddress, true, false, {{8, 24, 3}, {44, 12, 4}}},
        {"in place, byte address, held, overlapping", kGfxBufferUsageInPlace, kGfxBufferTargetByteAddress, true, false,
         {{40, 20, 5}, {4, 40, 6}}},
    };
    std::unique_ptr<GfxDeviceClient> client = MakeClientForMode(*device, 2);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GfxBufferDesc desc;
        desc.size = 64;
        desc.target = c.target;
        desc.usage = c.usage;
        desc.bufferID = AllocateGfxBufferID();
        GfxBuffer* buffer = client->CreateBuffer(desc);
        const std::vector<uint8_t> zeros(64, 0);
        client->UpdateBuffer(buffer, zeros.data(), kGfxBufferUpdateImmutable);
        std::vector<uint8_t> contents(64, 0xEE);
        // The render thread has made the storage once this returns.
        client->GetBufferDataById(desc.bufferID, contents.data(), contents.size(), 0);
        std::atomic<bool> go{!c.held};
        client->InvokeDeviceCallback(
            [](GfxDevice*, bool renderThread, void* data) {
                while (renderThread && !static_cast<std::atomic<bool>*>(data)->load())
                    std::this_thread::yield();
            },
            &go);
        std::vector<uint8_t*> written;
        std::vector<uint8_t> expected(64, 0);
        for (const Write& write : c.writes)
        {
            auto* bytes = static_cast<uint8_t*>(client->BeginBufferWriteRange(buffer, write.offset, write.size));
            ASSERT_NE(bytes, nullptr);
            std::memset(bytes, write.value, write.size);
            client->EndBufferWrite(buffer, write.size);
            written.push_back(bytes);
            std::memset(expected.data() + write.offset, write.value, write.size);
        }
        go = true;
        client->GetBufferDataById(desc.bufferID, contents.data(), contents.size(), 0);
        EXPECT_EQ(contents, expected);
        // The render thread waits for commands: the storage can be looked at.
        BufferMetal* metal = static_cast<BufferMetal*>(buffer);
        const uint8_t* storage = metal->GetCurrentVersion()->storage.Data();
        for (uint8_t* bytes : written)
            EXPECT_EQ(bytes >= storage && bytes < storage + 64, c.direct);
        // Every write was ended on one thread or the other: none is left open.
        EXPECT_EQ(metal->GetInPlaceTokens(), c.usage == kGfxBufferUsageInPlace ? 1024 : 0);
        // The device's own answer: it ends what it began, and ends no byte-address write.
        if (c.direct)
        {
            ASSERT_NE(device->BeginBufferWriteThreadable(buffer, 0, 8), nullptr);
            EXPECT_TRUE(device->EndBufferWriteThreadable(buffer, 8));
        }
        if (c.target == kGfxBufferTargetByteAddress)
        {
            EXPECT_EQ(device->BeginBufferWriteThreadable(buffer, 0, 8), nullptr);
            EXPECT_FALSE(device->EndBufferWriteThreadable(buffer, 8));
        }
        EXPECT_EQ(metal->GetInPlaceTokens(), c.usage == kGfxBufferUsageInPlace ? 1024 : 0);
        // A later write still lands.
        auto* bytes = static_cast<uint8_t*>(client->BeginBufferWriteRange(buffer, 60, 4));
        ASSERT_NE(bytes, nullptr);
        std::memset(bytes, 9, 4);
        client->EndBufferWrite(buffer, 4);
        std::memset(expected.data() + 60, 9, 4);
        client->GetBufferDataById(desc.bufferID, contents.data(), contents.size(), 0);
        EXPECT_EQ(contents, expected);
        client->ReleaseBuffer(buffer);
        ReleaseGfxBufferID(desc.bufferID);
    }
}

// The recording thread streams as many bytes as a buffer's size says and the
// render thread reads that size again on replay: a buffer of size 0, whose
// storage holds the byte Metal needs, must keep its size across updates
// replayed late, or the commands after them are read from the wrong bytes.
TEST_F(BufferMetalTest, ABufferOfSizeZeroKeepsItsSizeForTheCommandStream)
{
    std::unique_ptr<GfxDeviceClient> client = MakeClientForMode(*device, 2);
    GfxBuffer* buffers[2] = {};
    for (uint64_t size : {0u, 16u})
    {
        GfxBufferDesc desc;
        desc.size = size;
        desc.target = kGfxBufferTargetVertex;
        desc.bufferID = AllocateGfxBufferID();
        buffers[size == 0 ? 0 : 1] = client->CreateBuffer(desc);
    }
    GfxBuffer* empty = buffers[0];
    GfxBuffer* after = buffers[1];
    // The render thread replays nothing until every update is recorded.
    std::atomic<bool> go{false};
    client->InvokeDeviceCallback(
        [](GfxDevice*, bool renderThread, void* data) {
            while (renderThread && !static_cast<std::atomic<bool>*>(data)->load())
                std::this_thread::yield();
        },
        &go);
    LogCapture log;
    const uint8_t data[4] = {1, 2, 3, 4};
    for (int32_t i = 0; i < 3; ++i)
        client->UpdateBuffer(empty, data, kGfxBufferUpdateImmutable);
    std::vector<uint8_t> expected(16);
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = uint8_t(0x30 + i);
    client->UpdateBuffer(after, expected.data(), kGfxBufferUpdateImmutable);
    go = true;
    std::vector<uint8_t> contents(16, 0xEE);
    client->GetBufferDataById(after->GetBufferID(), contents.data(), contents.size(), 0);
    EXPECT_EQ(contents, expected);
    // No command after the updates is misread.
    EXPECT_TRUE(log.Contains("Metal: buffer with 0 size was requested"));
    EXPECT_EQ(log.Count("Gfx command not handled"), 0);
    EXPECT_EQ(empty->GetDesc().size, 0u);
    const BufferMetal::Version* version = static_cast<BufferMetal*>(empty)->GetCurrentVersion();
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->storage.size, 1u);
    // It holds no byte of its own to write or read.
    EXPECT_EQ(device->BeginBufferWriteRange(empty, 0, 1), nullptr);
    device->EndBufferWrite(empty, 0);
    uint8_t byte = 0xEE;
    device->GetBufferDataById(empty->GetBufferID(), &byte, 1, 0);
    EXPECT_EQ(byte, 0xEE);
    for (GfxBuffer* buffer : buffers)
    {
        const GfxBufferID id = buffer->GetBufferID();
        client->ReleaseBuffer(buffer);
        ReleaseGfxBufferID(id);
    }
}

namespace
{
// Counts in the vertex and index upload counters.
struct Uploads
{
    uint64_t vertexCount, vertexBytes, indexCount, indexBytes;
    bool operator==(const Uploads&) const = default;
};
void PrintTo(const Uploads& u, std::ostream* out)
{
    *out << "vertex " << u.vertexCount << "/" << u.vertexBytes << " B, index " << u.indexCount << "/" << u.indexBytes << " B";
}

class BufferUploadStatsTest : public BufferMetalTest
{
public:
    // The table's operations reach the device and its writes through these.
    GfxDeviceMetal& Device() { return *device; }
    void Write(BufferMetal* buffer, uint64_t offset, uint64_t size) { Fill(buffer, offset, size, 1); }
    using BufferMetalTest::ReleaseNow;

protected:
    void SetUp() override
    {
        BufferMetalTest::SetUp();
        m_OwnsStats = GetFrameStats() == nullptr;
        CreateFrameStats();
    }
    void TearDown() override
    {
        BufferMetalTest::TearDown();
        if (m_OwnsStats)
            DestroyFrameStats();
    }
    static Uploads Counted()
    {
        const FrameStats& stats = *GetFrameStats();
        return {stats.Get(FrameStats::kVertexUploads), stats.Get(FrameStats::kVertexUploadBytes), stats.Get(FrameStats::kIndexUploads),
                stats.Get(FrameStats::kIndexUploadBytes)};
    }
    bool m_OwnsStats = false;
};
}  // namespace

// Every way a caller uploads counts its bytes once, in the counters of each
// kind the buffer is, whether the device or the write window ends the write.
TEST_F(BufferUploadStatsTest, UploadsCountInTheCountersOfTheBufferKinds)
{
    using Upload = void (*)(BufferUploadStatsTest&, BufferMetal*);
    struct Operation
    {
        const char* name;
        Upload run;
        uint64_t uploads, bytes;
        uint32_t extraTarget = 0;
        int32_t usage = 0;
    };
    static const uint8_t kData[64] = {7};
    const Operation operations[] = {
        {"update with data", [](BufferUploadStatsTest& t, BufferMetal* b) { t.Device().UpdateBuffer(b, kData, kGfxBufferUpdateImmutable); }, 1, 64},
        {"update without data", [](BufferUploadStatsTest& t, BufferMetal* b) { t.Device().UpdateBuffer(b, nullptr, kGfxBufferUpdateImmutable); }, 0, 0},
        {"set data", [](BufferUploadStatsTest& t, BufferMetal* b) { t.Device().SetBufferData(b, kData, 16); }, 1, 16},
        {"set data without bytes", [](BufferUploadStatsTest& t, BufferMetal* b) { t.Device().SetBufferData(b, nullptr, 16); }, 0, 0},
        {"update a range", [](BufferUploadStatsTest& t, BufferMetal* b) { t.Device().UpdateBufferRange(b, kData, 16, 8, 0); }, 1, 16},
        // The path skinning and command buffers write through.
        {"update by id", [](BufferUploadStatsTest& t, BufferMetal* b) { t.Device().UpdateBufferById(b->GetBufferID(), kData, 8, 16); }, 1, 16},
        // The first write opens the window, the second ends through it.
        {"two writes", [](BufferUploadStatsTest& t, BufferMetal* b) { t.Write(b, 0, 16), t.Write(b, 16, 16); }, 2, 32},
        {"write ending with 0 bytes",
         [](BufferUploadStatsTest& t, BufferMetal* b) {
             ASSERT_NE(t.Device().BeginBufferWriteRange(b, 0, 16), nullptr);
             t.Device().EndBufferWrite(b, 0);
         },
         0, 0},
        // A window write reporting fewer bytes ends through the device.
        {"window write ending short",
         [](BufferUploadStatsTest& t, BufferMetal* b) {
             t.Write(b, 0, 16);
             ASSERT_NE(t.Device().BeginBufferWriteRange(b, 16, 16), nullptr);
             t.Device().EndBufferWrite(b, 8);
         },
         2, 24},
        {"writes of a job context",
         [](BufferUploadStatsTest&, BufferMetal* b) {
             JobContext job;
             for (uint64_t offset : {0, 16})
             {
                 ASSERT_NE(job.BeginBufferWriteRange(b, offset, 16), nullptr);
                 job.EndBufferWrite(b, 16);
             }
         },
         2, 32},
        {"threadable write",
         [](BufferUploadStatsTest& t, BufferMetal* b) {
             ASSERT_NE(t.Device().BeginBufferWriteThreadable(b, 0, 16), nullptr);
             EXPECT_TRUE(t.Device().EndBufferWriteThreadable(b, 16));
         },
         1, 16, 0, kGfxBufferUsageInPlace},
        {"threadable write ending with 0 bytes",
         [](BufferUploadStatsTest& t, BufferMetal* b) {
             ASSERT_NE(t.Device().BeginBufferWriteThreadable(b, 0, 16), nullptr);
             EXPECT_TRUE(t.Device().EndBufferWriteThreadable(b, 0));
         },
         0, 0, 0, kGfxBufferUsageInPlace},
        // The threadable begin refuses it: the render thread writes the
        // recorder's bytes itself, and counts them once.
        {"byte-address write from the recorder",
         [](BufferUploadStatsTest& t, BufferMetal* b) {
             ASSERT_EQ(t.Device().BeginBufferWriteThreadable(b, 0, 16), nullptr);
             ASSERT_NE(t.Device().BeginBufferWriteRange(b, 0, 16), nullptr);
             t.Device().EndBufferWrite(b, 16);
         },
         1, 16, kGfxBufferTargetByteAddress, kGfxBufferUsageInPlace},
    };
    const struct
    {
        const char* name;
        uint32_t target;
        bool vertex, index;
    } kinds[] = {
        {"vertex", kGfxBufferTargetVertex, true, false},
        {"index", kGfxBufferTargetIndex, false, true},
        {"vertex and index", kGfxBufferTargetVertex | kGfxBufferTargetIndex, true, true},
        {"neither", kGfxBufferTargetRaw, false, false},
    };
    for (const Operation& operation : operations)
        for (const auto& kind : kinds)
        {
            SCOPED_TRACE(std::string(operation.name) + ", " + kind.name);
            BufferMetal* buffer = Create(64, kind.target | operation.extraTarget, kData, operation.usage);
            GetFrameStats()->Reset();
            operation.run(*this, buffer);
            const uint64_t v = kind.vertex ? 1 : 0, i = kind.index ? 1 : 0;
            EXPECT_EQ(Counted(), (Uploads{v * operation.uploads, v * operation.bytes, i * operation.uploads, i * operation.bytes}));
            // The frame's end clears them; the next frame counts anew.
            device->FinishFrameStats();
            EXPECT_EQ(Counted(), (Uploads{}));
            Fill(buffer, 0, 8, 3);
            EXPECT_EQ(Counted(), (Uploads{v, v * 8, i, i * 8}));
        }
}

// A window opened before the record existed points at no counters: making
// the record ends it, so the next write counts.
TEST_F(BufferUploadStatsTest, AWindowOpenedWithoutStatisticsCountsOnceTheyExist)
{
    if (!m_OwnsStats)
        GTEST_SKIP() << "the process's statistics outlive this test";
    DestroyFrameStats();
    BufferMetal* buffer = Create(64);
    Fill(buffer, 0, 16, 1);
    CreateFrameStats();
    Fill(buffer, 16, 16, 2);
    Fill(buffer, 32, 16, 3);
    EXPECT_EQ(Counted(), (Uploads{2, 32, 0, 0}));
}

// The window sums the writes it ends; each point where it stops taking
// writes, or where the statistics are read, cleared or finish the frame,
// hands the sums over exactly once.
TEST_F(BufferUploadStatsTest, WindowSumsReachTheStatisticsWhereverTheWindowStops)
{
    using Stop = void (*)(BufferUploadStatsTest&, BufferMetal*);
    const struct
    {
        const char* name;
        Stop stop;
        Uploads counted;
        // The frame's snapshot holds the window's writes.
        bool snapshot = false;
        bool released = false;
    } cases[] = {
        {"read with the window open", [](BufferUploadStatsTest&, BufferMetal*) {}, {2, 32, 0, 0}},
        {"frame end with the window open",
         [](BufferUploadStatsTest& t, BufferMetal*) {
             GetFrameStats()->Add(FrameStats::kDrawCalls, 1);
             t.Device().FinishFrameStats();
         },
         {}, true},
        {"cleared with the window open", [](BufferUploadStatsTest&, BufferMetal*) { GetFrameStats()->Reset(); }, {}},
        {"a version change leaves the window", [](BufferUploadStatsTest& t, BufferMetal*) { t.Device().SubmitCommands(); }, {2, 32, 0, 0}},
        {"a rename closes the window",
         [](BufferUploadStatsTest& t, BufferMetal* b) {
             t.Device().SubmitCommands();
             t.Write(b, 0, 16);
         },
         {3, 48, 0, 0}},
        // The buffer is gone before the sums are read.
        {"released with the window open",
         [](BufferUploadStatsTest& t, BufferMetal* b) {
             t.ReleaseNow(b);
             t.Device().FinishCommands();
         },
         {2, 32, 0, 0}, false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty snapshot, whatever ran before it in this process.
        device->FinishFrameStats();
        GetFrameStats()->Add(FrameStats::kDrawCalls, 1);
        device->FinishFrameStats();
        BufferMetal* buffer = Create(64);
        GetFrameStats()->Reset();
        // The first write opens the window, the second ends through it.
        Write(buffer, 0, 16);
        Write(buffer, 16, 16);
        c.stop(*this, buffer);
        EXPECT_EQ(Counted(), c.counted);
        EXPECT_EQ(GetFrameStats()->GetSnapshot().vertexUploads, c.snapshot ? 2u : 0u);
        EXPECT_EQ(GetFrameStats()->GetSnapshot().vertexUploadBytes, c.snapshot ? 32u : 0u);
        if (!c.released)
        {
            Fill(buffer, 32, 8, 3);
            EXPECT_EQ(Counted(), (Uploads{c.counted.vertexCount + 1, c.counted.vertexBytes + 8, 0, 0})) << "a later write counts once";
        }
    }
}

// Windows open while the record goes keep nothing of it: the record made
// next counts only what is written after it.
TEST_F(BufferUploadStatsTest, StatisticsDestroyedWithWindowsOpenLeaveThemNothingToCountInto)
{
    if (!m_OwnsStats)
        GTEST_SKIP() << "the process's statistics outlive this test";
    BufferMetal* vertices = Create(64);
    BufferMetal* indices = Create(64, kGfxBufferTargetIndex);
    for (BufferMetal* buffer : {vertices, indices})
    {
        Write(buffer, 0, 16);
        Write(buffer, 16, 16);
    }
    DestroyFrameStats();
    CreateFrameStats();
    EXPECT_EQ(Counted(), (Uploads{}));
    for (BufferMetal* buffer : {vertices, indices})
    {
        Write(buffer, 32, 16);
        Write(buffer, 48, 16);
    }
    EXPECT_EQ(Counted(), (Uploads{2, 32, 2, 32}));
}

// Writes the recording thread makes straight into in-place buffers count on
// the render thread, beside the writes the render thread replays into the
// same counters: none is lost (a race ThreadSanitizer shows).
TEST_F(BufferUploadStatsTest, RecordingThreadUploadsCountBesideTheRenderThreads)
{
    std::unique_ptr<GfxDeviceClient> client = MakeClientForMode(*device, 2);
    const std::vector<uint8_t> zeros(256, 0);
    GfxBuffer* buffers[2] = {};
    for (int32_t usage : {0, kGfxBufferUsageInPlace})
    {
        GfxBufferDesc desc;
        desc.size = zeros.size();
        desc.target = kGfxBufferTargetVertex;
        desc.usage = usage;
        desc.bufferID = AllocateGfxBufferID();
        GfxBuffer*& buffer = buffers[usage == 0 ? 0 : 1];
        buffer = client->CreateBuffer(desc);
        client->UpdateBuffer(buffer, zeros.data(), kGfxBufferUpdateImmutable);
    }
    std::vector<uint8_t> contents(zeros.size());
    client->GetBufferDataById(buffers[0]->GetBufferID(), contents.data(), contents.size(), 0);
    GetFrameStats()->Reset();
    constexpr int32_t kWrites = 400;
    for (int32_t i = 0; i < kWrites; ++i)
    {
        for (GfxBuffer* buffer : buffers)
        {
            void* bytes = client->BeginBufferWriteRange(buffer, size_t(i % 16) * 16, 16);
            ASSERT_NE(bytes, nullptr);
            std::memset(bytes, i, 16);
            client->EndBufferWrite(buffer, 16);
        }
        // The render thread counts this one straight into the statistics.
        client->UpdateBuffer(buffers[0], zeros.data(), kGfxBufferUpdateImmutable);
    }
    // The render thread has replayed every write once this returns.
    client->GetBufferDataById(buffers[0]->GetBufferID(), contents.data(), contents.size(), 0);
    EXPECT_EQ(Counted(), (Uploads{3 * kWrites, kWrites * (2 * 16 + zeros.size()), 0, 0}));
    for (GfxBuffer* buffer : buffers)
    {
        const GfxBufferID id = buffer->GetBufferID();
        client->ReleaseBuffer(buffer);
        ReleaseGfxBufferID(id);
    }
}

namespace
{
// A device that does not confirm the writes the recording thread made in
// its buffers: the render thread must end each of them itself.
class UnconfirmingDevice : public GfxDeviceMetal
{
public:
    using GfxDeviceMetal::GfxDeviceMetal;
    bool EndBufferWriteThreadable(GfxBuffer*, size_t) override { return false; }
};
}  // namespace

// The recording thread's bytes stay where it wrote them; the render thread
// ends the write in command order (0 bytes too), handing the buffer's token
// back and counting the upload once.
TEST_F(BufferUploadStatsTest, AThreadableEndTheDeviceDoesNotConfirmEndsOnTheRenderThread)
{
    device.reset();
    device = std::make_unique<UnconfirmingDevice>(MemLabelId::GfxDevice, metal->newCommandQueue());
    std::unique_ptr<GfxDeviceClient> client = MakeClientForMode(*device, 2);
    GfxBufferDesc desc;
    desc.size = 64;
    desc.target = kGfxBufferTargetVertex;
    desc.usage = kGfxBufferUsageInPlace;
    desc.bufferID = AllocateGfxBufferID();
    GfxBuffer* buffer = client->CreateBuffer(desc);
    const std::vector<uint8_t> zeros(64, 0);
    client->UpdateBuffer(buffer, zeros.data(), kGfxBufferUpdateImmutable);
    std::vector<uint8_t> contents(64);
    client->GetBufferDataById(desc.bufferID, contents.data(), contents.size(), 0);
    GetFrameStats()->Reset();
    const struct
    {
        uint64_t offset, size, written;
    } writes[] = {{16, 16, 16}, {40, 8, 0}, {0, 8, 8}};
    std::vector<uint8_t> expected(64, 0);
    for (const auto& write : writes)
    {
        auto* bytes = static_cast<uint8_t*>(client->BeginBufferWriteRange(buffer, write.offset, write.size));
        ASSERT_NE(bytes, nullptr);
        std::memset(bytes, 5, write.size);
        client->EndBufferWrite(buffer, write.written);
        // Written in place: even the bytes a 0-byte end reports are there.
        std::memset(expected.data() + write.offset, 5, write.size);
        // The next begin waits for this end: this device's open write is one per buffer.
        client->GetBufferDataById(desc.bufferID, contents.data(), contents.size(), 0);
        EXPECT_EQ(contents, expected);
        EXPECT_EQ(static_cast<BufferMetal*>(buffer)->GetInPlaceTokens(), 1024) << "the write was ended";
    }
    EXPECT_EQ(Counted(), (Uploads{2, 24, 0, 0}));
    client->ReleaseBuffer(buffer);
    ReleaseGfxBufferID(desc.bufferID);
}

namespace
{
void FailNextSubmissions(MTLDevice& metal, uint32_t count) { static_cast<mtlvk::Device&>(metal).context().failNextSubmissions(VK_ERROR_DEVICE_LOST, count); }
void FailNextCommandBuffers(MTLDevice& metal, uint32_t count) { static_cast<mtlvk::Device&>(metal).context().failNextCommandBuffers(count); }
}  // namespace

// A GPU write whose command buffer failed never reached the buffer: reads of
// the version it was told to fill are refused, leaving the caller's bytes,
// rather than handing over what the storage held before, until the CPU writes
// the whole buffer again. The failed work went out with the read's own wait,
// or with an earlier frame; a write in the next frame that renames the buffer
// but leaves bytes of the failed version (a part of it, or a whole write ended
// short) carries the loss along.
TEST_F(BufferMetalTest, ReadsOfAVersionWhoseGpuWriteFailedAreRefused)
{
    enum Write { kBufferCopy, kCounterCopy };
    enum After { kNothing, kPartWrite, kWholeWriteEndedShort };
    struct Case
    {
        const char* what;
        Write write;
        bool privateDestination, submitFirst;
        After after;
    } cases[] = {
        {"a buffer copy into shared storage", kBufferCopy, false, false, kNothing},
        {"a counter copy into shared storage", kCounterCopy, false, false, kNothing},
        {"a buffer copy into private storage", kBufferCopy, true, false, kNothing},
        {"a buffer copy into shared storage, sent with the frame", kBufferCopy, false, true, kNothing},
        {"a buffer copy into private storage, sent with the frame", kBufferCopy, true, true, kNothing},
        {"a buffer copy into shared storage, partly rewritten in the next frame", kBufferCopy, false, true, kPartWrite},
        {"a buffer copy into private storage, partly rewritten in the next frame", kBufferCopy, true, true, kPartWrite},
        {"a buffer copy into shared storage, a whole write ended short in the next frame", kBufferCopy, false, true, kWholeWriteEndedShort},
        {"a buffer copy into private storage, a whole write ended short in the next frame", kBufferCopy, true, true, kWholeWriteEndedShort},
    };
    const std::vector<uint8_t> old(16, 0xAB);
    const std::vector<uint8_t> refused(16, 0xEE);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        UsePrivateStorage(false);
        BufferMetal* source = c.write == kCounterCopy ? Create(64, 0x40) : CreateRead(16, 0x5A);
        UsePrivateStorage(c.privateDestination);
        BufferMetal* destination = Create(16, 0x10, old.data());
        ASSERT_EQ(destination->GetCurrentVersion()->storage.IsPrivate(), c.privateDestination);
        device->FinishCommands();
        if (c.write == kBufferCopy)
            device->CopyBuffer(source->GetBufferID(), destination->GetBufferID());
        else
        {
            device->SetBufferCounterValue(source->GetBufferID(), 1234);
            device->CopyBufferCounterValue(source->GetBufferID(), destination->GetBufferID(), 4);
        }
        FailNextSubmissions(*metal, 1);
        testing::internal::CaptureStderr();
        if (c.submitFirst)
            device->SubmitCommands();
        if (c.after != kNothing)
        {
            const BufferMetal::Version* failed = destination->GetCurrentVersion();
            device->SubmitCommands();
            void* bytes = device->BeginBufferWriteRange(destination, 0, c.after == kPartWrite ? 4 : 16);
            ASSERT_NE(bytes, nullptr);
            std::memset(bytes, 0x21, 4);
            device->EndBufferWrite(destination, 4);
            EXPECT_NE(destination->GetCurrentVersion(), failed) << "the write was to rename";
        }
        {
            LogCapture log;
            EXPECT_EQ(Contents(destination, 16), refused);
            EXPECT_TRUE(log.Contains("reading buffer data back failed"));
            EXPECT_EQ(Contents(destination, 16), refused) << "a second read took the bytes the GPU never wrote";
        }
        EXPECT_NE(testing::internal::GetCapturedStderr().find("queue submission failed"), std::string::npos);
        // Bytes the CPU wrote over the whole buffer are the buffer's again.
        Fill(destination, 0, 16, 0x21);
        EXPECT_EQ(Contents(destination, 16), std::vector<uint8_t>(16, 0x21));
        ReleaseNow(source);
        ReleaseNow(destination);
    }
}

// Only the command buffers that wrote a version decide its reads: a GPU copy
// that landed stays readable when other work fails afterwards, in the same
// frame or frames later, and whatever GPU writes follow.
TEST_F(BufferMetalTest, FailedWorkOfOtherBuffersLeavesLandedGpuWritesReadable)
{
    for (const bool presentFrames : {false, true})
    {
        SCOPED_TRACE(presentFrames ? "frames presented between" : "one frame");
        const std::vector<uint8_t> old(16, 0xAB);
        const std::vector<uint8_t> copied(16, 0x5A);
        BufferMetal* source = CreateRead(16, 0x5A);
        BufferMetal* destination = Create(16, 0x10, old.data());
        BufferMetal* otherSource = CreateRead(16, 0x33);
        BufferMetal* other = Create(16, 0x10, old.data());
        device->FinishCommands();
        device->CopyBuffer(source->GetBufferID(), destination->GetBufferID());
        if (presentFrames)
            device->PresentFrame();
        device->FinishCommands();
        device->CopyBuffer(otherSource->GetBufferID(), other->GetBufferID());
        FailNextSubmissions(*metal, 1);
        testing::internal::CaptureStderr();
        if (presentFrames)
            device->PresentFrame();
        device->FinishCommands();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(Contents(destination, 16), copied) << "a landed write refused after another buffer's failure";
        for (int32_t i = 0; i < 3; ++i)
        {
            device->CopyBuffer(source->GetBufferID(), destination->GetBufferID());
            if (presentFrames)
                device->PresentFrame();
            device->FinishCommands();
        }
        EXPECT_EQ(Contents(destination, 16), copied);
        EXPECT_EQ(Contents(other, 16), std::vector<uint8_t>(16, 0xEE)) << "the failed copy's own destination";
        ReleaseNow(source);
        ReleaseNow(destination);
        ReleaseNow(otherSource);
        ReleaseNow(other);
    }
}

// A CPU write into private storage reaches it by an upload copy: when the
// upload's command buffer fails, the bytes never landed, and reads are refused
// rather than handing over what the storage held before (or never held,
// for a whole write of a fresh version), until a whole write lands.
TEST_F(BufferMetalTest, ReadsOfPrivateStorageWhoseUploadFailedAreRefused)
{
    struct Case
    {
        const char* what;
        uint64_t offset, size;
    } cases[] = {
        {"a whole write", 0, 16},
        {"a part write", 4, 8},
    };
    const std::vector<uint8_t> old(16, 0xAB);
    const std::vector<uint8_t> refused(16, 0xEE);
    UsePrivateStorage(true);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        BufferMetal* destination = Create(16, 0x10, old.data());
        ASSERT_TRUE(destination->GetCurrentVersion()->storage.IsPrivate());
        device->FinishCommands();
        ASSERT_EQ(Contents(destination, 16), old);
        Fill(destination, c.offset, c.size, 0x21);
        FailNextSubmissions(*metal, 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Contents(destination, 16), refused);
        EXPECT_EQ(Contents(destination, 16), refused) << "a later read";
        EXPECT_NE(testing::internal::GetCapturedStderr().find("queue submission failed"), std::string::npos);
        Fill(destination, 0, 16, 0x32);
        EXPECT_EQ(Contents(destination, 16), std::vector<uint8_t>(16, 0x32));
        ReleaseNow(destination);
    }
}

// A GPU copy over every byte of a refused destination makes it the source's
// bytes: once such a copy lands, reads of the destination are good again. A
// copy from a smaller source leaves bytes of the failed write, still refused.
TEST_F(BufferMetalTest, AWholeCopyThatLandedMakesARefusedDestinationReadable)
{
    struct Case
    {
        const char* what;
        bool privateDestination;
        uint64_t sourceSize;
        bool readable;
    } cases[] = {
        {"shared storage, a whole copy", false, 16, true},
        {"private storage, a whole copy", true, 16, true},
        {"shared storage, a whole copy with a part unit", false, 15, true},
        {"shared storage, a copy of its first half", false, 8, false},
        {"private storage, a copy of its first half", true, 8, false},
    };
    const std::vector<uint8_t> old(16, 0xAB);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        UsePrivateStorage(false);
        BufferMetal* failing = CreateRead(16, 0x33);
        BufferMetal* good = CreateRead(c.sourceSize, 0x5A);
        UsePrivateStorage(c.privateDestination);
        const uint64_t size = c.sourceSize == 15 ? 15 : 16;
        BufferMetal* destination = Create(size, 0x10, old.data());
        device->FinishCommands();
        device->CopyBuffer(failing->GetBufferID(), destination->GetBufferID());
        FailNextSubmissions(*metal, 1);
        testing::internal::CaptureStderr();
        device->FinishCommands();
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(Contents(destination, size), std::vector<uint8_t>(size, 0xEE));
        for (int32_t frame = 0; frame < 3; ++frame)
        {
            device->CopyBuffer(good->GetBufferID(), destination->GetBufferID());
            device->PresentFrame();
            device->FinishCommands();
        }
        LogCapture log;
        if (c.readable)
            EXPECT_EQ(Contents(destination, size), std::vector<uint8_t>(size, 0x5A));
        else
            EXPECT_EQ(Contents(destination, size), std::vector<uint8_t>(size, 0xEE)) << "bytes of the failed copy were handed over";
        EXPECT_EQ(log.Contains("reading buffer data back failed"), !c.readable);
        ReleaseNow(failing);
        ReleaseNow(good);
        ReleaseNow(destination);
    }
}

// Only a bind the GPU can write through (a random-write bind, or one with its
// counter bound) makes failed work a writer of a counter buffer: a read-only
// bind in work that failed leaves its bytes readable.
TEST_F(BufferMetalTest, ReadOnlyBindsOfACounterBufferInFailedWorkLeaveItReadable)
{
    struct Case
    {
        const char* what;
        uint32_t slotWord;
        bool written;
        bool readable;
    } cases[] = {
        {"a read-only bind", 0, false, true},
        {"a random-write bind", 0, true, false},
        {"a bind with its counter", 2u << 16, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        BufferMetal* append = Create(16, 0x40);
        ASSERT_TRUE(append->HasCounter());
        Fill(append, 0, 16, 0x5A);
        BufferMetal* source = CreateRead(16, 0x33);
        BufferMetal* other = Create(16);
        device->FinishCommands();
        // Work of another buffer opens the command buffer the bind goes to.
        device->CopyBuffer(source->GetBufferID(), other->GetBufferID());
        ASSERT_NE(device->GetContext().GetEncodingCommandBuffer(), nullptr);
        device->GetContext().GetBindingState().BindBufferById(kMetalStageFragment, append->GetBufferID(), c.slotWord, c.written);
        FailNextSubmissions(*metal, 1);
        testing::internal::CaptureStderr();
        device->FinishCommands();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(Contents(append, 16), std::vector<uint8_t>(16, c.readable ? 0x5A : 0xEE));
        ReleaseNow(append);
        ReleaseNow(source);
        ReleaseNow(other);
    }
}

// A dynamic chunk buffer takes a fresh area for each chunk: a GPU write that
// failed into the previous area says nothing of the new one's bytes.
TEST_F(BufferMetalTest, AChunkBufferGivenANewAreaForgetsTheLossOfTheLast)
{
    std::shared_ptr<MTLBuffer> first = metal->newBufferWithLength(16, MTLResourceStorageModeShared);
    std::shared_ptr<MTLBuffer> second = metal->newBufferWithLength(16, MTLResourceStorageModeShared);
    std::memset(second->contents(), 0x5A, 16);
    GfxBufferDesc desc;
    desc.bufferID = AllocateGfxBufferID();
    auto* chunk = static_cast<BufferMetal*>(device->CreateBuffer(desc));
    MetalScratchBufferArea area;
    SetAreaFromBuffer(area, first, first->contents(), 0, 16, 0);
    chunk->AdoptArea(area);
    BufferMetal* source = CreateRead(16, 0x33);
    device->FinishCommands();
    device->CopyBuffer(source->GetBufferID(), chunk->GetBufferID());
    FailNextSubmissions(*metal, 1);
    testing::internal::CaptureStderr();
    device->FinishCommands();
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(Contents(chunk, 16), std::vector<uint8_t>(16, 0xEE));
    SetAreaFromBuffer(area, second, second->contents(), 0, 16, 0);
    chunk->AdoptArea(area);
    EXPECT_EQ(Contents(chunk, 16), std::vector<uint8_t>(16, 0x5A));
    ReleaseNow(source);
    device->ReleaseBuffer(chunk);
    ReleaseGfxBufferID(desc.bufferID);
}

// A buffer whose GPU write failed is the CPU's again once the CPU has
// rewritten every byte since, in one write or in pieces, within a frame or
// across renames; a byte left unwritten keeps its reads refused.
TEST_F(BufferMetalTest, APieceWiseRewriteOfEveryByteAfterALossMakesTheBufferReadable)
{
    struct Piece
    {
        uint64_t offset, size;
    };
    struct Case
    {
        const char* what;
        bool privateStorage, framesBetween;
        std::vector<Piece> pieces;
        bool readable;
    } cases[] = {
        {"two halves", false, false, {{0, 8}, {8, 8}}, true},
        {"two halves in private storage", true, false, {{0, 8}, {8, 8}}, true},
        {"two halves a frame apart", false, true, {{8, 8}, {0, 8}}, true},
        {"two halves a frame apart in private storage", true, true, {{8, 8}, {0, 8}}, true},
        {"overlapping pieces out of order", false, false, {{10, 6}, {0, 4}, {3, 8}}, true},
        {"a byte left unwritten", false, false, {{0, 8}, {9, 7}}, false},
        {"a byte left unwritten a frame apart", false, true, {{0, 8}, {9, 7}}, false},
    };
    const std::vector<uint8_t> old(16, 0xAB);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        UsePrivateStorage(false);
        BufferMetal* source = CreateRead(16, 0x33);
        UsePrivateStorage(c.privateStorage);
        BufferMetal* destination = Create(16, 0x10, old.data());
        device->FinishCommands();
        device->CopyBuffer(source->GetBufferID(), destination->GetBufferID());
        FailNextSubmissions(*metal, 1);
        testing::internal::CaptureStderr();
        device->FinishCommands();
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(Contents(destination, 16), std::vector<uint8_t>(16, 0xEE));
        std::vector<uint8_t> expected(16, 0xEE);
        for (const Piece& piece : c.pieces)
        {
            Fill(destination, piece.offset, piece.size, 0x21);
            std::fill_n(expected.begin() + piece.offset, piece.size, 0x21);
            if (c.framesBetween)
            {
                device->PresentFrame();
                device->FinishCommands();
            }
        }
        ASSERT_EQ(expected == std::vector<uint8_t>(16, 0x21), c.readable);
        EXPECT_EQ(Contents(destination, 16), c.readable ? expected : std::vector<uint8_t>(16, 0xEE));
        ReleaseNow(source);
        ReleaseNow(destination);
    }
}

// A counter copy takes the counter as its writes left it: when the last set,
// or an appending program's bind of the counter, went out in work that
// failed, the copied bytes are refused rather than read as the value the
// counter held before. A set that lands afterwards makes the counter good again.
TEST_F(BufferMetalTest, CounterCopiesOfACounterWhoseWriteFailedAreRefused)
{
    enum Failed { kNone, kSet, kAppendingBind, kSetThenSetAgain };
    struct Case
    {
        const char* what;
        Failed failed;
        uint32_t expected;
    } cases[] = {
        {"nothing failed", kNone, 7},
        {"a set failed", kSet, 0},
        {"an appending bind failed", kAppendingBind, 0},
        {"a set failed, then a set landed", kSetThenSetAgain, 9},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        BufferMetal* append = Create(16, 0x40);
        BufferMetal* arguments = Create(16, kGfxBufferTargetVertex);
        device->SetBufferCounterValue(append->GetBufferID(), 7);
        device->FinishCommands();
        if (c.failed == kSet || c.failed == kSetThenSetAgain)
            device->SetBufferCounterValue(append->GetBufferID(), 1234);
        else if (c.failed == kAppendingBind)
        {
            // Work of another buffer opens the command buffer the bind goes to.
            device->CopyBuffer(append->GetBufferID(), arguments->GetBufferID());
            device->GetContext().GetBindingState().BindBufferById(kMetalStageFragment, append->GetBufferID(), 2u << 16, false);
        }
        if (c.failed != kNone)
            FailNextSubmissions(*metal, 1);
        testing::internal::CaptureStderr();
        device->FinishCommands();
        testing::internal::GetCapturedStderr();
        Fill(arguments, 0, 16, 0);
        if (c.failed == kSetThenSetAgain)
            device->SetBufferCounterValue(append->GetBufferID(), 9);
        device->CopyBufferCounterValue(append->GetBufferID(), arguments->GetBufferID(), 4);
        device->FinishCommands();
        const std::vector<uint8_t> bytes = Contents(arguments, 16);
        uint32_t counter = 0;
        std::memcpy(&counter, bytes.data() + 4, 4);
        if (c.expected != 0)
            EXPECT_EQ(counter, c.expected);
        else
            EXPECT_EQ(bytes, std::vector<uint8_t>(16, 0xEE)) << "copied " << counter;
        ReleaseNow(append);
        ReleaseNow(arguments);
    }
}

// A GPU write that finds no command buffer to go in is never encoded: reads
// of what it was to fill are refused rather than handing over the bytes, or
// the counter value, from before. A counter set that lands, or a CPU write of
// the whole buffer, makes them good again.
TEST_F(BufferMetalTest, ReadsAfterAGpuWriteWithNoCommandBufferAreRefused)
{
    enum Write { kCounterSet, kCounterCopy, kBufferCopy };
    struct Case
    {
        const char* what;
        Write write;
        bool privateDestination;
    } cases[] = {
        {"a counter set, copied afterwards", kCounterSet, false},
        {"a counter copy", kCounterCopy, false},
        {"a buffer copy into shared storage", kBufferCopy, false},
        {"a buffer copy into private storage", kBufferCopy, true},
    };
    const std::vector<uint8_t> old(16, 0xAB);
    const std::vector<uint8_t> refused(16, 0xEE);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        UsePrivateStorage(false);
        BufferMetal* source = c.write == kBufferCopy ? CreateRead(16, 0x5A) : Create(16, 0x40);
        UsePrivateStorage(c.privateDestination);
        BufferMetal* destination = Create(16, 0x10, old.data());
        ASSERT_EQ(destination->GetCurrentVersion()->storage.IsPrivate(), c.privateDestination);
        if (c.write != kBufferCopy)
            device->SetBufferCounterValue(source->GetBufferID(), 7);
        device->FinishCommands();
        testing::internal::CaptureStderr();
        FailNextCommandBuffers(*metal, 1);
        if (c.write == kCounterSet)
            device->SetBufferCounterValue(source->GetBufferID(), 1234);
        if (c.write == kBufferCopy)
            device->CopyBuffer(source->GetBufferID(), destination->GetBufferID());
        else
            device->CopyBufferCounterValue(source->GetBufferID(), destination->GetBufferID(), 4);
        FailNextCommandBuffers(*metal, 0);
        device->FinishCommands();
        {
            LogCapture log;
            EXPECT_EQ(Contents(destination, 16), refused);
        }
        testing::internal::GetCapturedStderr();
        if (c.write == kBufferCopy)
            Fill(destination, 0, 16, 0x21);
        else
        {
            device->SetBufferCounterValue(source->GetBufferID(), 9);
            Fill(destination, 0, 16, 0x21);
            device->CopyBufferCounterValue(source->GetBufferID(), destination->GetBufferID(), 4);
            device->FinishCommands();
        }
        std::vector<uint8_t> expected(16, 0x21);
        const uint32_t counter = 9;
        if (c.write != kBufferCopy)
            std::memcpy(expected.data() + 4, &counter, sizeof(counter));
        EXPECT_EQ(Contents(destination, 16), expected);
        ReleaseNow(source);
        ReleaseNow(destination);
    }
}

// A copy that finds no command buffer while the frame's write window over its
// destination is open: the window closes, so the CPU rewrites that follow,
// whole or every byte in pieces, reach the device and make the buffer
// readable again; a rewrite that leaves bytes out keeps its reads refused.
TEST_F(BufferMetalTest, RewritesAfterALossNotedWithTheWriteWindowOpenMakeTheBufferReadable)
{
    struct Piece
    {
        uint64_t offset, size;
    };
    const struct
    {
        const char* what;
        std::vector<Piece> pieces;
        bool readable;
    } cases[] = {
        {"whole", {{0, 16}}, true},
        {"two halves", {{0, 8}, {8, 8}}, true},
        {"one half", {{0, 8}}, false},
    };
    const std::vector<uint8_t> refused(16, 0xEE);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        UsePrivateStorage(false);
        BufferMetal* source = CreateRead(16, 0x5A);
        BufferMetal* destination = Create(16);
        device->FinishCommands();
        // A second whole write in the frame opens the window.
        Fill(destination, 0, 16, 0x30);
        Fill(destination, 0, 16, 0x30);
        ASSERT_TRUE(destination->TakesWindowWrite(device.get(), 0, 16));
        std::memset(destination->WriteWindowData(), 0x31, 16);
        device->EndBufferWrite(destination, 16);
        testing::internal::CaptureStderr();
        FailNextCommandBuffers(*metal, 1);
        device->CopyBuffer(source->GetBufferID(), destination->GetBufferID());
        FailNextCommandBuffers(*metal, 0);
        {
            LogCapture log;
            EXPECT_EQ(Contents(destination, 16), refused) << "after the loss";
        }
        for (const Piece& piece : c.pieces)
            Fill(destination, piece.offset, piece.size, 0x41);
        {
            LogCapture log;
            EXPECT_EQ(Contents(destination, 16), c.readable ? std::vector<uint8_t>(16, 0x41) : refused);
        }
        testing::internal::GetCapturedStderr();
        ReleaseNow(source);
        ReleaseNow(destination);
    }
}

// A read of private storage goes through a GPU copy: with no command buffer
// to put it in, nothing was copied, and the caller's bytes are left as they
// were rather than filled from staging memory the copy never wrote. A write
// within a 4-byte unit reads the unit's other bytes that way first: they are
// never replaced by that staging memory.
TEST_F(BufferMetalTest, PrivateReadsWithNoCommandBufferTakeNoStagingBytes)
{
    UsePrivateStorage(true);
    const std::vector<uint8_t> start(16, 0x11);
    BufferMetal* buffer = Create(16, 0x10, start.data());
    ASSERT_TRUE(buffer->GetCurrentVersion()->storage.IsPrivate());
    device->FinishCommands();
    FailNextCommandBuffers(*metal, 1);
    {
        LogCapture log;
        EXPECT_EQ(Contents(buffer, 16), std::vector<uint8_t>(16, 0xEE));
        EXPECT_TRUE(log.Contains("reading buffer data back failed"));
    }
    EXPECT_EQ(Contents(buffer, 16), start) << "the next read";

    // A whole write first: the part write then lands in the same version, with no carry to encode.
    Fill(buffer, 0, 16, 0x11);
    FailNextCommandBuffers(*metal, 1);
    testing::internal::CaptureStderr();
    {
        LogCapture log;
        Fill(buffer, 1, 1, 0x77);
        FailNextCommandBuffers(*metal, 0);
        device->FinishCommands();
        const std::vector<uint8_t> bytes = Contents(buffer, 16);
        const bool refused = bytes == std::vector<uint8_t>(16, 0xEE);
        EXPECT_TRUE(refused || (bytes[0] == 0x11 && bytes[2] == 0x11 && bytes[3] == 0x11)) << int(bytes[0]) << " " << int(bytes[2]);
    }
    testing::internal::GetCapturedStderr();
}

// A read of shared storage that the GPU was told to write waits for that
// work, committed with the frame: with no command buffer of its own to wait
// on, it still waits for what went before rather than taking the bytes from
// before the write. The GPU is held by an event until the read has begun.
TEST_F(BufferMetalTest, ReadsWithNoCommandBufferStillWaitForCommittedGpuWrites)
{
    UsePrivateStorage(false);
    BufferMetal* source = CreateRead(16, 0x5A);
    const std::vector<uint8_t> old(16, 0xAB);
    BufferMetal* destination = Create(16, 0x10, old.data());
    device->FinishCommands();
    const std::shared_ptr<MTLSharedEvent> held = metal->newSharedEvent();
    ASSERT_NE(held, nullptr);
    device->GetContext().GetCommandBuffer(true)->encodeWaitForEvent(held, 1);
    device->CopyBuffer(source->GetBufferID(), destination->GetBufferID());
    device->SubmitCommands();
    std::thread release([&held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        held->setSignaledValue(1);
    });
    FailNextCommandBuffers(*metal, 1);
    const std::vector<uint8_t> read = Contents(destination, 16);
    release.join();
    FailNextCommandBuffers(*metal, 0);
    EXPECT_EQ(read, std::vector<uint8_t>(16, 0x5A));
    device->FinishCommands();
}

/*
 * Exercises what graphics devices share, using stub devices that keep their buffers in memory: id
 * allocation, generated index and vertex buffers, callbacks, async waits, the texture table,
 * buffer range updates and the numbering of operations. A buffer test calls the device, then looks
 * the returned buffer up with Find to compare its description and bytes. Refusals are observed
 * through a LogCapture, which must exist before the call it watches. Tests that alter GraphicsCaps
 * in this process save the whole struct and put it back, because later tests read the same one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDeviceInterfacePosition.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/TextureIDAllocator.h"
#include "graphics/device/GfxResourceTable.h"
#include "graphics/device/tests/MappedGfxDevice.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "sdk/tests/ChildRefusingLargeBlocks.h"

namespace
{
TEST(TextureIDAllocator, FirstIdIsElevenAndFreedIdsWaitBehind1024Others)
{
    TextureIDAllocator ids;
    const TextureID first = ids.Create();
    EXPECT_EQ(first, 11);
    ids.Free(first);
    EXPECT_EQ(ids.Create(), 12) << "a freed id must not come back at once";

    // Free 1,024 more: now 1,025 ids wait and the oldest one returns.
    std::vector<TextureID> held;
    // Takes ids 13 to 1036 while 12 stays live. Freed behind 11 they make 1,025 waiting, so 11
    // comes back; that leaves 1,024, too few to release another, and the next id is a fresh 1037.
    for (int i = 0; i < 1024; ++i)
        held.push_back(ids.Create());
    for (TextureID id : held)
        ids.Free(id);
    EXPECT_EQ(ids.Create(), first) << "freed ids return first in, first out";
    EXPECT_EQ(ids.Create(), held.back() + 1) << "with 1,024 waiting again, a fresh id comes";
    // Freeing 1037 brings the queue to 1,025 again, and its head is now 13, the first id of the
    // loop.
    ids.Free(held.back() + 1);
    EXPECT_EQ(ids.Create(), held[0]);
}

// Holders of ids that outlive their textures rely on the reuse count to tell
// an id handed to a new texture from one still naming the texture they bound.
TEST(TextureIDAllocator, ReportsWhichIdsWereHandedOutAgainSinceACount)
{
    TextureIDAllocator ids;
    const TextureID first = ids.Create();
    const TextureID kept = ids.Create();
    ids.Free(first);
    // Each pass takes a fresh id, because at most 1,024 are waiting when it asks. Afterwards 1,025
    // wait with first at the head, so the next Create is the first reuse.
    for (int i = 0; i < 1024; ++i)
        ids.Free(ids.Create());
    EXPECT_EQ(ids.GetReuseCount(), 0u) << "fresh ids are no reuse";
    // A holder keeps the count from the time it bound its id. Here that is 0, and the reuse of
    // first becomes number 1, so it counts as later than 0 but not as later than 1.
    const uint64_t seen = ids.GetReuseCount();
    EXPECT_FALSE(ids.WasReusedSince(first, seen)) << "freed but not handed out yet";

    ASSERT_EQ(ids.Create(), first);
    EXPECT_EQ(ids.GetReuseCount(), 1u);
    EXPECT_TRUE(ids.WasReusedSince(first, seen));
    EXPECT_FALSE(ids.WasReusedSince(first, ids.GetReuseCount())) << "a holder that bound it after the reuse";
    EXPECT_FALSE(ids.WasReusedSince(kept, seen));
    EXPECT_FALSE(ids.WasReusedSince(kept + 5000, seen)) << "never handed out";
    EXPECT_FALSE(ids.WasReusedSince(0, seen));
}

TEST(TextureIDAllocator, FreeingZeroDoesNothing)
{
    TextureIDAllocator ids;
    ids.Free(0);
    EXPECT_EQ(ids.Create(), 11);
    EXPECT_EQ(ids.Create(), 12);
}

// An id freed twice, or one never handed out, must not enter the reuse queue:
// it would later be handed to two textures at once.
TEST(TextureIDAllocator, RefusesToFreeIdsThatAreNotLive)
{
    struct Case
    {
        const char* name;
        // May change the allocator before it returns: the first case frees the live id itself, so
        // the test's own Free is the second one.
        TextureID (*badId)(TextureIDAllocator& ids, TextureID live);
    };
    const Case cases[] = {
        {"freed twice", [](TextureIDAllocator& ids, TextureID live) { ids.Free(live); return live; }},
        {"never issued, past the last", [](TextureIDAllocator&, TextureID live) { return live + 5; }},
        {"below the first id", [](TextureIDAllocator&, TextureID) { return TextureID(3); }},
        {"negative", [](TextureIDAllocator&, TextureID) { return TextureID(-7); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TextureIDAllocator ids;
        const TextureID live = ids.Create();
        const TextureID bad = c.badId(ids, live);
        {
            // Opened after badId has run, so the single message counted belongs to the bad free
            // alone.
            LogCapture log;
            ids.Free(bad);
            EXPECT_EQ(log.Count("FreeTextureID"), 1);
        }
        // Cycle enough ids through the queue that a wrongly queued id would come back.
        std::set<TextureID> held;
        // Every other id is freed, which makes one and a half times the reuse delay in all. The
        // queue therefore grows past the delay and its oldest entries come out again before the
        // loop ends.
        for (int i = 0; i < 3 * TextureIDAllocator::kReuseDelay; ++i)
        {
            const TextureID id = ids.Create();
            // The range is tested first, so an id below the first one never enters the set. A
            // failed insert means the id is still held.
            const bool fresh = id >= TextureIDAllocator::kFirstID && held.insert(id).second;
            EXPECT_TRUE(fresh) << "id " << id << " is not valid or still live, at " << i;
            // Stops at the first bad id, as the set no longer matches the live ids and later
            // failures would only repeat it.
            if (!fresh)
                break;
            if (i % 2 == 0)
            {
                ids.Free(id);
                // Leaves the set together with the free, so a proper reuse later is not taken for
                // a double.
                held.erase(id);
            }
        }
    }
}

// Buffer ids come from one allocator for the whole process: an id released
// twice, or never handed out, must not be queued, or two buffers would share it.
TEST(GfxBufferIDAllocator, RefusesToReleaseIdsThatAreNotLive)
{
    struct Case
    {
        const char* name;
        GfxBufferID (*badId)(GfxBufferID live);
    };
    const Case cases[] = {
        {"released twice", [](GfxBufferID live) { ReleaseGfxBufferID(live); return live; }},
        {"never issued", [](GfxBufferID) { return GfxBufferID(0x7ffffff0u); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const GfxBufferID live = AllocateGfxBufferID();
        const GfxBufferID bad = c.badId(live);
        {
            LogCapture log;
            ReleaseGfxBufferID(bad);
            EXPECT_EQ(log.Count("ReleaseGfxBufferID"), 1);
        }
        std::set<GfxBufferID> held;
        for (int i = 0; i < 4; ++i)
        {
            const GfxBufferID id = AllocateGfxBufferID();
            EXPECT_TRUE(held.insert(id).second) << "id " << id << " handed out twice";
            EXPECT_NE(id, 0x7ffffff0u);
        }
        // The allocator outlives this test, so the ids taken here are given back.
        for (GfxBufferID id : held)
            ReleaseGfxBufferID(id);
        // In the first case badId already released live, and another release would be refused. In
        // the second case it is still held and has to go back.
        if (bad != live)
            ReleaseGfxBufferID(live);
    }
}

// Textures are made and destroyed on the main, render and loading threads at
// once: no id may be handed to two holders, and freeing a live id never fails.
TEST(TextureIDAllocator, IdsMadeAndFreedOnSeveralThreadsHaveOneHolderEach)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 4000;
    // Each thread holds at most 8 ids, so no more than 32 are live at once and the rest of those
    // issued are waiting for reuse.
    constexpr int kHeldPerThread = 8;
    // Live and waiting ids together stay well below this.
    constexpr size_t kIdRange = 4 * TextureIDAllocator::kReuseDelay;
    TextureIDAllocator ids;
    // One flag per id, indexed by its distance from kFirstID and set while a thread holds it. The
    // trailing parentheses start them all at false.
    const std::unique_ptr<std::atomic<bool>[]> taken(new std::atomic<bool>[kIdRange]());
    std::atomic<int> doubles{0}, outOfRange{0};
    LogCapture log;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            TextureID held[kHeldPerThread] = {};
            for (int round = 0; round < kRounds; ++round)
            {
                // The slots are used in turn, so an id is kept for eight rounds and then freed
                // just before its slot is filled again.
                TextureID& slot = held[round % kHeldPerThread];
                if (slot != 0)
                {
                    // The flag has to be cleared before the id is freed. The other way round,
                    // another thread could receive the id in between and find the old flag set, or
                    // have its own new mark wiped out.
                    taken[size_t(slot - TextureIDAllocator::kFirstID)].store(false);
                    ids.Free(slot);
                }
                slot = ids.Create();
                // The exchange below sets the flag and returns its old value in one step, so two
                // threads given the same id cannot both see false. An old value of true means the
                // id still had a holder.
                const size_t index = size_t(slot - TextureIDAllocator::kFirstID);
                if (slot < TextureIDAllocator::kFirstID || index >= kIdRange)
                {
                    ++outOfRange;
                    // Marks the slot empty, so this id is neither used as an index into taken nor
                    // freed later.
                    slot = 0;
                }
                else if (taken[index].exchange(true))
                    ++doubles;
            }
            for (TextureID id : held)
                if (id != 0)
                {
                    taken[size_t(id - TextureIDAllocator::kFirstID)].store(false);
                    ids.Free(id);
                }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(doubles.load(), 0) << "ids handed out while another holder had them";
    EXPECT_EQ(outOfRange.load(), 0);
    EXPECT_EQ(log.Count("FreeTextureID"), 0) << "a live id was refused";
}

TEST(TextureIDAllocator, OwnedIdsAreFreedWithTheDevice)
{
    TextureID owned = 0;
    {
        // The device's destructor at the end of this block is what frees the owned id.
        StubGfxDevice device;
        owned = device.CreateOwnedTextureID();
        EXPECT_GE(owned, TextureIDAllocator::kFirstID);
    }
    // The id now waits in the allocator's queue; fresh ids keep coming.
    StubGfxDevice device;
    EXPECT_NE(device.CreateTextureID(), owned);
}

struct QuadBufferCase
{
    int32_t quads;
    bool wide;
    int32_t capacity;  // quads the buffer holds
    // Compared in the wide rows only.
    bool rebuilt;
};

TEST(ProceduralQuadIndexBuffer, SixteenBitUpTo16384QuadsThenExactlySized32Bit)
{
    GraphicsCaps saved = GetGraphicsCaps();
    GetGraphicsCaps().has32BitIndexBuffer = true;
    StubGfxDevice device;
    // The rows share one device and build on each other. 16384 quads have 65536 vertices, so their
    // highest index is 65535 and fits 16 bits; one more quad needs 32. The buffer for 20000
    // replaces the one for 16385 and then also serves 17000, which is why that row expects a
    // capacity of 20000 and no rebuild. The last row goes back to the 16-bit buffer.
    const QuadBufferCase cases[] = {
        {1, false, 16384, false},     {16384, false, 16384, false}, {16385, true, 16385, true},
        {20000, true, 20000, true},   {17000, true, 20000, false},  {16384, false, 16384, false},
    };
    GfxBuffer* previous32 = nullptr;
    size_t buffersBefore = 0;
    for (const QuadBufferCase& test : cases)
    {
        buffersBefore = device.buffers.size();
        GfxBuffer* buffer = device.GetProceduralQuadIndexBuffer(test.quads);
        ASSERT_NE(buffer, nullptr) << test.quads;
        const StubGfxDevice::BufferRecord& record = *device.Find(buffer);
        const uint32_t indexSize = test.wide ? 4 : 2;
        EXPECT_EQ(record.desc.stride, indexSize) << test.quads;
        // A quad takes six indices: 16384 quads give 16384 * 6 * 2 = 196608 bytes, and 16385 give
        // 16385 * 6 * 4 = 393240.
        EXPECT_EQ(record.desc.size, uint64_t(test.capacity) * 6 * indexSize) << test.quads;
        EXPECT_EQ(record.name, test.wide ? "ProceduralQuadIndexBuffer32" : "ProceduralQuadIndexBuffer") << test.quads;
        EXPECT_NE(record.desc.bufferID, 0u);
        if (test.wide)
        {
            // Released buffers keep their record, so the list grows exactly when a buffer is
            // created.
            EXPECT_EQ(device.buffers.size() > buffersBefore, test.rebuilt) << test.quads;
            if (test.rebuilt && previous32 != nullptr)
            {
                EXPECT_TRUE(device.Find(previous32)->released) << "the smaller 32-bit buffer is released";
            }
            previous32 = buffer;
        }
    }
    GetGraphicsCaps() = saved;
}

TEST(ProceduralQuadIndexBuffer, IndicesRunZeroOneTwoZeroTwoThreePerQuad)
{
    GraphicsCaps saved = GetGraphicsCaps();
    GetGraphicsCaps().has32BitIndexBuffer = true;
    StubGfxDevice device;
    // Two quads are asked for, but the 16-bit buffer is built for all 16384, so the last quad can
    // be read below. Its final index is 16383 * 4 + 3 = 65535, the largest a 16-bit index can
    // hold.
    const std::vector<uint8_t>& narrow = device.Find(device.GetProceduralQuadIndexBuffer(2))->contents;
    const uint16_t* small = reinterpret_cast<const uint16_t*>(narrow.data());
    const uint16_t expectedSmall[12] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
    EXPECT_EQ(std::memcmp(small, expectedSmall, sizeof(expectedSmall)), 0);
    EXPECT_EQ(small[16383 * 6 + 5], 16383 * 4 + 3);

    const std::vector<uint8_t>& wide = device.Find(device.GetProceduralQuadIndexBuffer(16385))->contents;
    const uint32_t* large = reinterpret_cast<const uint32_t*>(wide.data());
    // Quad 16384 starts at vertex 16384 * 4 = 65536, the first index that needs more than 16 bits.
    EXPECT_EQ(large[16384 * 6 + 0], 65536u);
    EXPECT_EQ(large[16384 * 6 + 5], 65539u);
    GetGraphicsCaps() = saved;
}

TEST(ProceduralQuadIndexBuffer, RefusedWithout32BitIndices)
{
    GraphicsCaps saved = GetGraphicsCaps();
    GetGraphicsCaps().has32BitIndexBuffer = false;
    StubGfxDevice device;
    EXPECT_EQ(device.GetProceduralQuadIndexBuffer(16385), nullptr);
    // The 16-bit buffer does not depend on the cap, so the largest count it covers still works
    // after the refusal.
    EXPECT_NE(device.GetProceduralQuadIndexBuffer(16384), nullptr);
    GetGraphicsCaps() = saved;
}

// A child whose allocator refuses large blocks: the index block for the
// quads cannot be had, and the caller is told there is no buffer.
TEST(ProceduralQuadIndexBufferDeathTest, NoBufferWhenTheIndicesCannotBeAllocated)
{
    ExpectInChildRefusingBlocksAbove(64, [&] {
        // Not put back, since the change ends with the child process.
        GetGraphicsCaps().has32BitIndexBuffer = true;
        StubGfxDevice device;
        const bool built = device.GetProceduralQuadIndexBuffer(20000) != nullptr;
        // At 24 bytes a quad this needs 96,000,000 bytes, against 480,000 for the 20000 quads that
        // succeed.
        const bool refused = device.GetProceduralQuadIndexBuffer(4000000) == nullptr;
        // The failed rebuild released the smaller buffer: a smaller count builds one again.
        const bool rebuilt = device.GetProceduralQuadIndexBuffer(20000) != nullptr;
        return built && refused && rebuilt;
    });
}

TEST(DefaultVertexBuffers, ColorAndNormalElementsWithStrideZero)
{
    StubGfxDevice device;
    device.CreateDefaultVertexBuffers();
    // The buffers are compared byte for byte: five 32-bit colors make 20 bytes and seven floats
    // make 28.
    const uint32_t colors[5] = {0x00000000u, 0xFFFFFFFFu, 0x00FF0000u, 0xFF0000FFu, 0x000000FFu};
    const float normals[7] = {0, 0, -1, 1, 0, 0, -1};
    const StubGfxDevice::BufferRecord& first = *device.Find(device.GetDefaultVertexBuffer(0));
    const StubGfxDevice::BufferRecord& second = *device.Find(device.GetDefaultVertexBuffer(1));
    ASSERT_EQ(first.contents.size(), 20u);
    ASSERT_EQ(second.contents.size(), 28u);
    EXPECT_EQ(std::memcmp(first.contents.data(), colors, 20), 0);
    EXPECT_EQ(std::memcmp(second.contents.data(), normals, 28), 0);
    // With a stride of 0 each vertex reads the same element, so one small buffer can stand in for
    // an attribute the mesh lacks, whatever its vertex count.
    EXPECT_EQ(first.desc.stride, 0u);
    EXPECT_EQ(device.GetDefaultVertexBuffer(2), nullptr);
}

// The callbacks below capture nothing, so they report through this shared log, which has to be
// cleared before each use.
std::vector<std::string> s_CallbackLog;

TEST(DeviceCallbacks, EachCallbackRunsPhaseZeroThenOneInRegistrationOrder)
{
    s_CallbackLog.clear();
    StubGfxDevice device;
    device.RegisterDeviceCallback([](GfxDevice*, int32_t phase, void*) { s_CallbackLog.push_back("A" + std::to_string(phase)); });
    device.RegisterDeviceCallback([](GfxDevice*, int32_t phase, void*) { s_CallbackLog.push_back("B" + std::to_string(phase)); });
    device.InvokeDeviceCallbacks();
    EXPECT_EQ(s_CallbackLog, (std::vector<std::string>{"A0", "A1", "B0", "B1"}));

    s_CallbackLog.clear();
    int data = 7;
    device.InvokeDeviceCallback(
        [](GfxDevice*, bool valid, void* value) { s_CallbackLog.push_back(std::to_string(valid) + std::to_string(*static_cast<int*>(value))); },
        &data);
    // The 1 is the valid flag, passed as true, and the 7 is read through the caller's own data
    // pointer.
    EXPECT_EQ(s_CallbackLog, (std::vector<std::string>{"17"}));
}

TEST(AsyncCommands, AnIdWithAllLow31BitsSetIsNotWaitedFor)
{
    StubGfxDevice device;
    // The top bit plays no part in the test for completion: both values have the same low 31 bits,
    // and both must come back unchanged.
    for (uint32_t id : {0x7FFFFFFFu, 0xFFFFFFFFu})
    {
        uint32_t value = id;
        device.WaitOnAsyncCommand(&value);
        EXPECT_EQ(value, id);
    }
    uint32_t pending = 5;
    device.WaitOnAsyncCommand(&pending);
    // A wait on a pending id ends with its low 31 bits set, which makes a second wait return at
    // once. The top bit is masked out and left open.
    EXPECT_EQ(pending & 0x7FFFFFFFu, 0x7FFFFFFFu);
}

TEST(TextureResourceTable, TransferMovesTheEntryAndFreesTheSource)
{
    StubGfxDevice device;
    const TextureID source = device.CreateTextureID();
    const TextureID destination = device.CreateTextureID();
    int native = 0;
    device.RegisterNativeTexture(source, &native, 2);
    device.TransferTextureResource(destination, source);
    EXPECT_EQ(GetBaseTextureTable().Get(destination), &native);
    EXPECT_EQ(GetBaseTextureTable().Get(source), nullptr);
    // The table is shared beyond this device, so the entry is removed before the local it points
    // to goes away.
    device.UnregisterNativeTexture(destination);
    EXPECT_EQ(GetBaseTextureTable().Get(destination), nullptr);
}

// A transfer onto the id it comes from moves nothing: the id keeps its texture.
TEST(TextureResourceTable, TransferOntoItsOwnIdKeepsTheTexture)
{
    StubGfxDevice device;
    const TextureID id = device.CreateTextureID();
    int native = 0;
    device.RegisterNativeTexture(id, &native, 2);
    // Moving the entry and then freeing the source, as a normal transfer does, would here drop the
    // only entry and free an id still in use.
    device.TransferTextureResource(id, id);
    EXPECT_EQ(GetBaseTextureTable().Get(id), &native);
    EXPECT_NE(device.CreateTextureID(), id) << "the id stays taken";
    device.UnregisterNativeTexture(id);
}

TEST(GfxDeviceBase, InvalidateStateResetsCullingAndBiasMarksDirty)
{
    StubGfxDevice device;
    device.SetGlobalDepthBias(2.0f, 3.0f);
    float bias = 0, slope = 0;
    device.GetGlobalDepthBias(bias, slope);
    EXPECT_EQ(bias, 2.0f);
    EXPECT_EQ(slope, 3.0f);
    // Read before InvalidateState, so it shows the effect of setting the bias alone.
    EXPECT_TRUE(device.IsStateDirty());
    device.InvalidateState();
    EXPECT_FALSE(device.GetInvertCulling());
    EXPECT_EQ(device.GetForcedCullMode(), -1);
    EXPECT_EQ(device.GetDefaultGfxJobsSyncPoint(), 1);
    EXPECT_EQ(device.GetMinGraphicsJobItemCount(), 128);
    EXPECT_EQ(device.CreateSparseTexture(11, 64, 64, 8, 1).width, 1);
}

// Only the update's span is mapped: a range outside it, or one with no bytes
// to copy from, is refused with an error instead of being copied. An empty
// range without data has nothing to copy, and is no error.
TEST(GfxDeviceBase, UpdateBufferRangesCopiesOnlyRangesInsideTheSpan)
{
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Offsets count from the start of the buffer, not of the span: {10, 4} in span 8 to 16 writes
    // bytes 10 to 13. In the wrapping row SIZE_MAX - 1 + 4 comes to 2, so a plain test of offset +
    // size against the end would accept it.
    const struct
    {
        const char* name;
        size_t begin;
        size_t end;
        BufferRange range;
        bool lands;
    } cases[] = {
        {"inside", 8, 16, {10, 4, bytes}, true},
        {"filling the span", 8, 16, {8, 8, bytes}, true},
        {"empty at the span's end", 8, 16, {16, 0, bytes}, true},
        {"before the span", 8, 16, {4, 4, bytes}, false},
        {"across the span's end, past the buffer's", 24, 32, {28, 8, bytes}, false},
        {"at an offset that wraps", 8, 16, {SIZE_MAX - 1, 4, bytes}, false},
        {"in a span that ends before it begins", 16, 8, {16, 4, bytes}, false},
        {"without data", 8, 16, {10, 4, nullptr}, false},
        {"empty, without data", 8, 16, {10, 0, nullptr}, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MappedGfxDevice device;
        GfxBufferDesc desc;
        desc.size = 32;
        GfxBuffer* buffer = device.CreateBuffer(desc);
        // Sets up the buffer's contents first; they are 32 zero bytes, which expected starts from
        // as well.
        device.UpdateBuffer(buffer, nullptr, kGfxBufferUpdateImmutable);
        std::vector<uint8_t> expected(desc.size, 0);
        // Copies from bytes and not from the range's own pointer, which is null in the empty row
        // that still lands.
        if (c.lands)
            std::copy(bytes, bytes + c.range.size, expected.begin() + c.range.offset);
        LogCapture log;
        device.UpdateBufferRanges(buffer, &c.range, 1, c.begin, c.end);
        EXPECT_EQ(device.Find(buffer)->contents, expected);
        // The span that ends before it begins is refused as well, but without this message, hence
        // the second condition.
        EXPECT_EQ(log.Contains("lies outside the update"), !c.lands && c.begin <= c.end);
    }
}

// A negative count is refused with an error, not taken for no ranges over a span still mapped.
TEST(GfxDeviceBase, UpdateBufferRangesRefusesANegativeCount)
{
    MappedGfxDevice device;
    GfxBufferDesc desc;
    desc.size = 32;
    GfxBuffer* buffer = device.CreateBuffer(desc);
    device.UpdateBuffer(buffer, nullptr, kGfxBufferUpdateImmutable);
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The range itself is valid for the span 8 to 16, so the negative count is the only reason for
    // a refusal.
    const BufferRange range{8, sizeof(bytes), bytes};
    LogCapture log;
    device.UpdateBufferRanges(buffer, &range, -2, 8, 16);
    EXPECT_TRUE(log.Contains("a count of -2 ranges is negative"));
    EXPECT_EQ(device.Find(buffer)->contents, std::vector<uint8_t>(desc.size, 0));
}

// Command streams and plug-in tables name operations by position; these are
// the positions the operation list fixes.
TEST(GfxDeviceInterfacePosition, MatchesTheFixedOrder)
{
    // Samples spread along the list. An operation inserted between 50 and 58 would move
    // SetTextures to 59 and shift everything after it, so the next sampled row fails. Positions
    // start at 0, so the count of 300 is one past the last, 299, and catches an addition at the
    // end.
    const std::pair<int32_t, int32_t> cases[] = {
        {kGfxPositionDestroy, 0},
        {kGfxPositionDestroyAndFree, 1},
        {kGfxPositionInvalidateState, 2},
        {kGfxPositionBeginPluginEvent, 3},
        {kGfxPositionQueryDeviceFlag, 5},
        {kGfxPositionClear, 10},
        {kGfxPositionCreateBlendState, 15},
        {kGfxPositionSetWireframe, 28},
        {kGfxPositionSetWorldMatrixAndType, 30},
        {kGfxPositionSetFrontFaceFlip, 50},
        {kGfxPositionSetTextures, 58},
        {kGfxPositionCreateBuffer, 73},
        {kGfxPositionCreateTextureID, 160},
        {kGfxPositionIsReadyToBeginFrame, 192},
        {kGfxPositionBeginFrame, 194},
        {kGfxPositionPresentFrame, 197},
        {kGfxPositionGrabIntoRenderTexture, 220},
        {kGfxPositionRefreshBackBufferSurfaces, 223},
        {kGfxPositionResetFrameStats, 224},
        {kGfxPositionSetRenderTargets, 294},
        {kGfxPositionGetNativeDisplaySurface, 299},
        {kGfxPositionCount, 300},
    };
    for (const auto& [position, expected] : cases)
        EXPECT_EQ(position, expected);
}
}  // namespace

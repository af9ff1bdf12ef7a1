// Buffer sets: the stream lists draws take from them, in-place updates against
// recreation, fresh ids for recreated buffers, release by the last reference,
// and deferred release off the main device's thread.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "graphics/device/GfxBuffer.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/meshes/DrawBuffers.h"
#include "graphics/meshes/MeshBufferSet.h"
#include "graphics/textures/RenderBufferManager.h"

namespace
{
// Checks MeshBufferSet against a stub device whose records outlive a buffer's release, so a test
// can still ask for the contents and released flag of a buffer the set has dropped. Desc builds
// the descriptors, with stride 4, the vertex target and no id unless one is passed. The first
// fixture keeps one device current for a whole test and drops the references of the sets it hands
// out. The second adds the render buffer manager, which holds back releases made on other threads,
// and a probe of the id allocator. Tests fill a set, keep the old buffer pointers, change the set,
// and compare its slots with the stub's records.
GfxBufferDesc Desc(uint64_t size, int32_t usage, GfxBufferID id = 0)
{
    GfxBufferDesc desc;
    desc.size = size;
    desc.stride = 4;
    desc.target = kGfxBufferTargetVertex;
    desc.usage = usage;
    desc.bufferID = id;
    return desc;
}

class MeshBufferSetTest : public testing::Test
{
protected:
    // The fixture owns the one reference the new set starts with. A test that drops the last
    // reference itself must call CreateMeshBufferSet directly, or TearDown would release the set a
    // second time.
    MeshBufferSet& NewSet()
    {
        m_Sets.push_back(CreateMeshBufferSet());
        return *m_Sets.back();
    }
    // Runs before any fixture destructor, so the sets let go of their buffers while the device,
    // the current-device scope and, in the derived fixture, the render buffer manager still exist.
    void TearDown() override
    {
        for (MeshBufferSet* set : m_Sets)
            set->Release();
    }

    StubGfxDevice m_Device;
    // Declared after m_Device because it is built from it: members are destroyed in reverse order,
    // so the scope ends before its device does.
    CurrentGfxDeviceScope m_Scope{m_Device};
    std::vector<MeshBufferSet*> m_Sets;
    // Sixteen bytes of source data. Updates with a size of 8 take just the first two words.
    const uint32_t m_Words[4] = {1, 2, 3, 4};
};
} // namespace

TEST_F(MeshBufferSetTest, StreamListsStopAtTheFirstEmptyStreamAndHoldEight)
{
    MeshBufferSet& gapped = NewSet();
    gapped.UpdateVertexBuffer(m_Device, 0, Desc(16, 0), m_Words, 16, "a");
    // Stream 1 is left out on purpose, so the set has a gap between two filled streams.
    gapped.UpdateVertexBuffer(m_Device, 2, Desc(16, 0), m_Words, 16, "c");
    gapped.UpdateIndexBuffer(m_Device, Desc(8, 0), m_Words, 8, "i");
    DrawBuffers buffers;
    // A stale count, to show that GetBuffers starts the list afresh instead of adding to what is
    // there.
    buffers.vertexStreamCount = 5;
    EXPECT_TRUE(gapped.GetBuffers(buffers));
    EXPECT_EQ(buffers.indexBuffer, gapped.m_IndexBuffer);
    // The walk ends at empty stream 1, so stream 2 is not listed although its buffer exists.
    ASSERT_EQ(buffers.vertexStreamCount, 1u);
    EXPECT_EQ(buffers.vertexBuffers[0], gapped.m_VertexBuffers[0]);
    // 16 + 16 + 8: the total counts stream 2 as well, which the draw list leaves out.
    EXPECT_EQ(gapped.GetTotalSize(), 40u);

    MeshBufferSet& full = NewSet();
    for (int32_t stream = 0; stream < kMaxVertexDataStreams; ++stream)
        full.UpdateVertexBuffer(m_Device, stream, Desc(16, 0), m_Words, 16, "s");
    DrawBuffers combined;
    EXPECT_TRUE(full.GetBuffers(combined));
    // Appending goes on after the streams already listed: four from GetBuffers, then the same four
    // again, so entry 4 is stream 0 once more.
    EXPECT_TRUE(full.AppendVertexBuffers(combined));
    EXPECT_EQ(combined.vertexStreamCount, 8u);
    EXPECT_EQ(combined.vertexBuffers[4], full.m_VertexBuffers[0]);
    // The list is full at eight streams. A further append reports false and leaves the count
    // alone.
    EXPECT_FALSE(full.AppendVertexBuffers(combined));
    EXPECT_EQ(combined.vertexStreamCount, 8u);
}

TEST_F(MeshBufferSetTest, UnchangedBuffersAreRewrittenInPlaceOnlyForWritableUsages)
{
    for (int32_t usage = 0; usage <= 5; ++usage)
    {
        MeshBufferSet& set = NewSet();
        // A real id, so the checks below can tell a buffer that kept its id from one that was
        // given another.
        const GfxBufferDesc desc = Desc(16, usage, AllocateGfxBufferID());
        set.UpdateVertexBuffer(m_Device, 0, desc, m_Words, 16, "v");
        GfxBuffer* first = set.m_VertexBuffers[0];
        EXPECT_TRUE(set.VertexBufferMatches(desc, 0));
        const uint32_t changed[4] = {9, 9, 9, 9};
        set.UpdateVertexBuffer(m_Device, 0, desc, changed, 16, "v");
        // The second update has the same descriptor, so usage alone decides: 0 and 3 force a new
        // buffer, the other four are written in place.
        const bool inPlace = usage == 1 || usage == 2 || usage == 4 || usage == 5;
        EXPECT_EQ(set.m_VertexBuffers[0] == first, inPlace) << usage;
        // Contents are bytes, so this reads the low byte of the first word. The new data must
        // arrive whichever way was taken.
        EXPECT_EQ(m_Device.Find(set.m_VertexBuffers[0])->contents[0], 9) << usage;
        // A recreated buffer that carried the old id gets a fresh one; the old buffer is gone.
        EXPECT_EQ(set.m_VertexBuffers[0]->GetBufferID() == desc.bufferID, inPlace) << usage;
        EXPECT_EQ(m_Device.Find(first)->released, !inPlace) << usage;
        // After a recreation nothing but the id differs from the descriptor, so this also shows
        // that matching compares ids.
        EXPECT_EQ(set.VertexBufferMatches(desc, 0), inPlace) << usage;
    }
    MeshBufferSet& resized = NewSet();
    // Usage 1 was rewritten in place in the loop above; here the size grows from 8 to 16 bytes,
    // which forces a new buffer all the same.
    resized.UpdateIndexBuffer(m_Device, Desc(8, 1), m_Words, 8, "i");
    GfxBuffer* before = resized.m_IndexBuffer;
    resized.UpdateIndexBuffer(m_Device, Desc(16, 1), m_Words, 16, "i");
    EXPECT_NE(resized.m_IndexBuffer, before);
    EXPECT_TRUE(resized.IndexBufferMatches(Desc(16, 1)));
}

TEST_F(MeshBufferSetTest, TheLastReferenceReleasesEveryBuffer)
{
    // Not made through NewSet, since this test gives up the last reference itself.
    MeshBufferSet* set = CreateMeshBufferSet();
    set->UpdateVertexBuffer(m_Device, 0, Desc(16, 0), m_Words, 16, "v");
    set->UpdateIndexBuffer(m_Device, Desc(8, 0), m_Words, 8, "i");
    GfxBuffer* vertices = set->m_VertexBuffers[0];
    GfxBuffer* indices = set->m_IndexBuffer;
    EXPECT_EQ(set->GetReferenceCount(), 1);
    // The count goes to two and back to one, so the first Release must not touch the buffers.
    set->Retain();
    set->Release();
    EXPECT_FALSE(m_Device.Find(vertices)->released);
    // Deleting one stream releases its buffer at once and clears the slot, while the set itself
    // and its index buffer live on.
    set->DeleteVertexBuffer(0);
    EXPECT_TRUE(m_Device.Find(vertices)->released);
    EXPECT_EQ(set->m_VertexBuffers[0], nullptr);
    set->Release();
    EXPECT_TRUE(m_Device.Find(indices)->released);
}

namespace
{
// The stand-in device records what each buffer holds; a second thread has no
// device of its own, so it is not the main device's thread.
class MeshBufferSetReleaseTest : public MeshBufferSetTest
{
protected:
    // The base fixture's device and scope already exist here, and the derived destructor runs
    // before theirs, so the manager lives entirely within the device's lifetime.
    MeshBufferSetReleaseTest() { RenderBufferManager::Create(); }
    ~MeshBufferSetReleaseTest() override { RenderBufferManager::Destroy(); }

    bool Released(GfxBuffer* buffer) { return m_Device.Find(buffer)->released; }
    std::vector<uint8_t> Bytes(GfxBuffer* buffer) { return m_Device.Find(buffer)->contents; }
    // Ids are handed out latest-freed first: a released id comes straight back.
    static bool IdWasReleased(GfxBufferID id)
    {
        // Takes the next id and puts it straight back, so the probe leaves the allocator as it
        // was. It recognises just the id freed last: once another id is freed after it, the answer
        // is false.
        const GfxBufferID next = AllocateGfxBufferID();
        ReleaseGfxBufferID(next);
        return next == id;
    }
    // Joins before returning, so the work is finished when the checks run and the test has no
    // races of its own. The function pointer parameter accepts only lambdas without captures,
    // hence the set as an argument.
    static void OnOtherThread(void (*work)(MeshBufferSet*), MeshBufferSet* set) { std::thread(work, set).join(); }
};

std::vector<uint8_t> BytesOf(const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + size);
}
} // namespace

TEST_F(MeshBufferSetReleaseTest, CreateBuffersReplacesEveryBufferAndUploadsOnlyTheGivenBytes)
{
    MeshBufferSet& set = NewSet();
    const GfxBufferID oldID = AllocateGfxBufferID();
    set.UpdateVertexBuffer(m_Device, 0, Desc(16, 0, oldID), m_Words, 16, "old0");
    // Fills a stream that gets no new buffer below, to show that its old one is dropped and not
    // kept.
    set.UpdateVertexBuffer(m_Device, 1, Desc(16, 0), m_Words, 16, "old1");
    set.UpdateIndexBuffer(m_Device, Desc(8, 0), m_Words, 8, "oldi");
    GfxBuffer* old0 = set.m_VertexBuffers[0];
    GfxBuffer* old1 = set.m_VertexBuffers[1];
    GfxBuffer* oldIndex = set.m_IndexBuffer;

    // Stream 0 carries the old id; stream 1 has no target; stream 2 is new; the
    // index buffer's size is rounded past its six bytes.
    GfxBufferDesc streams[kMaxVertexDataStreams];
    streams[0] = Desc(16, 1, oldID);
    streams[2] = Desc(8, 0);
    GfxBufferDesc indexDesc = Desc(8, 0);
    // Desc sets the vertex target, so the index target has to be put in by hand.
    indexDesc.target = kGfxBufferTargetIndex;
    const uint16_t indices[3] = {7, 8, 9};
    const uint32_t stream2[2] = {5, 6};
    MeshBufferBytes bytes[kMaxVertexDataStreams];
    bytes[0] = MeshBufferBytes{m_Words, 16, 1};
    bytes[2] = MeshBufferBytes{stream2, 8, 1};
    const GfxBufferID oldIDs[kMaxVertexDataStreams] = {oldID, 0, 0, 0};
    // Stream 0's descriptor asks for the very id its old buffer carries, which the list of old ids
    // tells the set.
    set.CreateBuffers(m_Device, indexDesc, MeshBufferBytes{indices, sizeof(indices), 0}, "index", streams, bytes, "vertices", 0, oldIDs);

    for (GfxBuffer* old : {old0, old1, oldIndex})
        EXPECT_TRUE(Released(old)) << "released at once on the main device's thread";
    ASSERT_NE(set.m_VertexBuffers[0], nullptr);
    EXPECT_NE(set.m_VertexBuffers[0]->GetBufferID(), oldID);
    // An id was asked for, so the new buffer must have one: a fresh id, not 0.
    EXPECT_NE(set.m_VertexBuffers[0]->GetBufferID(), 0u);
    EXPECT_EQ(set.m_VertexBuffers[1], nullptr);
    ASSERT_NE(set.m_VertexBuffers[2], nullptr);
    EXPECT_EQ(set.m_VertexBuffers[3], nullptr);
    EXPECT_EQ(Bytes(set.m_VertexBuffers[0]), BytesOf(m_Words, 16));
    EXPECT_EQ(Bytes(set.m_VertexBuffers[2]), BytesOf(stream2, 8));
    std::vector<uint8_t> index = BytesOf(indices, 6);
    // Six bytes are uploaded into an eight-byte buffer, so the last two stay zero.
    index.resize(8, 0);
    EXPECT_EQ(Bytes(set.m_IndexBuffer), index);
    EXPECT_EQ(set.m_IndexBuffer->GetDesc().target, uint32_t(kGfxBufferTargetIndex));
    // 16 for stream 0, 8 for stream 2 and 8 for the index buffer, counted at its rounded size.
    EXPECT_EQ(set.GetTotalSize(), 32u);
}

// A buffer the device will not make leaves its slot empty, with nothing written
// or named through it, and the id offered for it goes back.
TEST_F(MeshBufferSetReleaseTest, AnUpdateTheDeviceCannotMakeLeavesTheSlotEmptyAndGivesItsIdBack)
{
    struct RefusingDevice : StubGfxDevice
    {
        GfxBuffer* CreateBuffer(const GfxBufferDesc& desc) override
        {
            // Remembers the id from the descriptor, because no buffer will exist to ask for it.
            offered = desc.bufferID;
            return nullptr;
        }
        GfxBufferID offered = 0;
    };
    for (bool replacing : {false, true})
    {
        SCOPED_TRACE(replacing ? "replacing a buffer of the same id" : "into an empty slot");
        MeshBufferSet& set = NewSet();
        const GfxBufferID id = AllocateGfxBufferID();
        if (replacing)
            set.UpdateVertexBuffer(m_Device, 0, Desc(8, 0, id), m_Words, 8, "old");
        RefusingDevice refusing;
        set.UpdateVertexBuffer(refusing, 0, Desc(16, 0, id), m_Words, 16, "v");
        EXPECT_EQ(set.m_VertexBuffers[0], nullptr);
        // The offered id is checked, not the test's own, since replacing a buffer of the same id
        // may offer a fresh one. A 0 here would mean that no id was offered or that the device was
        // not asked at all.
        ASSERT_NE(refusing.offered, 0u);
        // Holds only if the offered id was the last one freed, after any release of the old
        // buffer's id.
        EXPECT_TRUE(IdWasReleased(refusing.offered));
    }
}

TEST_F(MeshBufferSetReleaseTest, WritesOverwriteTheStartOfExistingBuffersOnly)
{
    MeshBufferSet& set = NewSet();
    set.UpdateVertexBuffer(m_Device, 0, Desc(16, 1), m_Words, 16, "v");
    set.UpdateIndexBuffer(m_Device, Desc(16, 1), m_Words, 16, "i");
    GfxBuffer* vertices = set.m_VertexBuffers[0];
    const uint32_t fresh[2] = {0xAAAAAAAA, 0xBBBBBBBB};
    // Eight of sixteen bytes: the first two words change, and 3 and 4 stay.
    set.WriteVertexData(m_Device, 0, MeshBufferBytes{fresh, 8, 1});
    set.WriteIndexData(m_Device, MeshBufferBytes{fresh, 4, 0});
    // Stream 1 has no buffer, so there is nothing to write into and none may be made.
    set.WriteVertexData(m_Device, 1, MeshBufferBytes{fresh, 8, 1});

    EXPECT_EQ(set.m_VertexBuffers[0], vertices) << "written, not recreated";
    const uint32_t expectedVertices[4] = {0xAAAAAAAA, 0xBBBBBBBB, 3, 4};
    EXPECT_EQ(Bytes(vertices), BytesOf(expectedVertices, 16));
    const uint32_t expectedIndices[4] = {0xAAAAAAAA, 2, 3, 4};
    EXPECT_EQ(Bytes(set.m_IndexBuffer), BytesOf(expectedIndices, 16));
    EXPECT_EQ(set.m_VertexBuffers[1], nullptr) << "an empty stream stays empty";
    // Counts what the device made during the test: one vertex and one index buffer, and no third
    // for stream 1.
    EXPECT_EQ(m_Device.buffers.size(), 2u);
}

TEST_F(MeshBufferSetReleaseTest, TakeBuffersAdoptsAListAndReleasesWhatItReplaces)
{
    MeshBufferSet& set = NewSet();
    for (int32_t stream = 0; stream < 3; ++stream)
        set.UpdateVertexBuffer(m_Device, stream, Desc(16, 0), m_Words, 16, "old");
    set.UpdateIndexBuffer(m_Device, Desc(8, 0), m_Words, 8, "old");
    GfxBuffer* kept = set.m_VertexBuffers[0];
    GfxBuffer* replaced = set.m_VertexBuffers[1];
    GfxBuffer* dropped = set.m_VertexBuffers[2];
    GfxBuffer* oldIndex = set.m_IndexBuffer;

    DrawBuffers list;
    list.indexBuffer = m_Device.CreateBuffer(Desc(12, 0));
    list.vertexStreamCount = 2;
    // The set already holds this pointer. Releasing all old buffers before adopting the list would
    // destroy it.
    list.vertexBuffers[0] = kept;
    list.vertexBuffers[1] = m_Device.CreateBuffer(Desc(32, 0));
    // From here on the set owns the listed buffers; the test does not release them.
    set.TakeBuffers(list);

    EXPECT_EQ(set.m_IndexBuffer, list.indexBuffer);
    EXPECT_EQ(set.m_VertexBuffers[0], kept);
    EXPECT_FALSE(Released(kept)) << "a buffer the list hands back is not released";
    EXPECT_EQ(set.m_VertexBuffers[1], list.vertexBuffers[1]);
    // The list has two streams, so the set's third is emptied rather than left as it was.
    EXPECT_EQ(set.m_VertexBuffers[2], nullptr);
    for (GfxBuffer* old : {replaced, dropped, oldIndex})
        EXPECT_TRUE(Released(old));
    EXPECT_EQ(set.GetTotalSize(), 12u + 16u + 32u);

    // A list longer than the set's four streams: the buffers past them are handed over too, so they go.
    DrawBuffers wide;
    wide.vertexStreamCount = 5;
    for (uint32_t stream = 0; stream < wide.vertexStreamCount; ++stream)
        wide.vertexBuffers[stream] = m_Device.CreateBuffer(Desc(4, 0));
    set.TakeBuffers(wide);
    // The wide list names no index buffer, so the set's slot is cleared too.
    EXPECT_EQ(set.m_IndexBuffer, nullptr);
    EXPECT_EQ(set.m_VertexBuffers[3], wide.vertexBuffers[3]);
    EXPECT_TRUE(Released(wide.vertexBuffers[4]));
    EXPECT_FALSE(Released(wide.vertexBuffers[3]));
}

TEST_F(MeshBufferSetReleaseTest, ReleasesOffTheMainDeviceThreadWaitForTheCollection)
{
    // A render node drops the last reference on a job thread, after a rebuild
    // there replaced one stream: nothing is deleted until the main thread collects.
    MeshBufferSet* set = CreateMeshBufferSet();
    set->UpdateVertexBuffer(m_Device, 0, Desc(16, 0, AllocateGfxBufferID()), m_Words, 16, "v");
    set->UpdateIndexBuffer(m_Device, Desc(8, 0), m_Words, 8, "i");
    GfxBuffer* vertices = set->m_VertexBuffers[0];
    GfxBuffer* indices = set->m_IndexBuffer;
    const GfxBufferID vertexID = vertices->GetBufferID();
    set->Retain();
    // Two references are held, so this one leaves the set alive; the second thread below drops the
    // last.
    OnOtherThread([](MeshBufferSet* held) { held->Release(); }, set);
    EXPECT_FALSE(Released(vertices)) << "a reference is left";
    OnOtherThread([](MeshBufferSet* held) { held->Release(); }, set);
    EXPECT_FALSE(Released(vertices));
    EXPECT_FALSE(Released(indices));
    // The id waits together with its buffer. Freed early, it could be handed to a new buffer while
    // the old one still exists.
    EXPECT_FALSE(IdWasReleased(vertexID));

    RenderBufferManager::CollectUnused(1);
    EXPECT_TRUE(Released(vertices));
    EXPECT_TRUE(Released(indices));
    EXPECT_TRUE(IdWasReleased(vertexID));

    // On the main device's thread the last reference releases at once.
    MeshBufferSet* local = CreateMeshBufferSet();
    local->UpdateVertexBuffer(m_Device, 0, Desc(16, 0), m_Words, 16, "v");
    GfxBuffer* localVertices = local->m_VertexBuffers[0];
    local->Release();
    // No collection ran in between, so this release cannot have come from the deferred path.
    EXPECT_TRUE(Released(localVertices));
}

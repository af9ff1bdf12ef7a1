// Buffer sets: the stream lists draws take from them, in-place updates against
// recreation, fresh ids for recreated buffers, and release by the last reference.

#include <gtest/gtest.h>

#include <vector>

#include "graphics/device/GfxBuffer.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/meshes/DrawBuffers.h"
#include "graphics/meshes/MeshBufferSet.h"

namespace
{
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
    MeshBufferSet& NewSet()
    {
        m_Sets.push_back(CreateMeshBufferSet());
        return *m_Sets.back();
    }
    void TearDown() override
    {
        for (MeshBufferSet* set : m_Sets)
            set->Release();
    }

    StubGfxDevice m_Device;
    CurrentGfxDeviceScope m_Scope{m_Device};
    std::vector<MeshBufferSet*> m_Sets;
    const uint32_t m_Words[4] = {1, 2, 3, 4};
};
} // namespace

TEST_F(MeshBufferSetTest, StreamListsStopAtTheFirstEmptyStreamAndHoldEight)
{
    MeshBufferSet& gapped = NewSet();
    gapped.UpdateVertexBuffer(m_Device, 0, Desc(16, 0), m_Words, 16, "a");
    gapped.UpdateVertexBuffer(m_Device, 2, Desc(16, 0), m_Words, 16, "c");
    gapped.UpdateIndexBuffer(m_Device, Desc(8, 0), m_Words, 8, "i");
    DrawBuffers buffers;
    buffers.vertexStreamCount = 5;
    EXPECT_TRUE(gapped.GetBuffers(buffers));
    EXPECT_EQ(buffers.indexBuffer, gapped.m_IndexBuffer);
    ASSERT_EQ(buffers.vertexStreamCount, 1u);
    EXPECT_EQ(buffers.vertexBuffers[0], gapped.m_VertexBuffers[0]);
    EXPECT_EQ(gapped.GetTotalSize(), 40u);

    MeshBufferSet& full = NewSet();
    for (int32_t stream = 0; stream < kMaxVertexStreams; ++stream)
        full.UpdateVertexBuffer(m_Device, stream, Desc(16, 0), m_Words, 16, "s");
    DrawBuffers combined;
    EXPECT_TRUE(full.GetBuffers(combined));
    EXPECT_TRUE(full.AppendVertexBuffers(combined));
    EXPECT_EQ(combined.vertexStreamCount, 8u);
    EXPECT_EQ(combined.vertexBuffers[4], full.m_VertexBuffers[0]);
    EXPECT_FALSE(full.AppendVertexBuffers(combined));
    EXPECT_EQ(combined.vertexStreamCount, 8u);
}

TEST_F(MeshBufferSetTest, UnchangedBuffersAreRewrittenInPlaceOnlyForWritableUsages)
{
    for (int32_t usage = 0; usage <= 5; ++usage)
    {
        MeshBufferSet& set = NewSet();
        const GfxBufferDesc desc = Desc(16, usage, AllocateGfxBufferID());
        set.UpdateVertexBuffer(m_Device, 0, desc, m_Words, 16, "v");
        GfxBuffer* first = set.m_VertexBuffers[0];
        EXPECT_TRUE(set.VertexBufferMatches(desc, 0));
        const uint32_t changed[4] = {9, 9, 9, 9};
        set.UpdateVertexBuffer(m_Device, 0, desc, changed, 16, "v");
        const bool inPlace = usage == 1 || usage == 2 || usage == 4 || usage == 5;
        EXPECT_EQ(set.m_VertexBuffers[0] == first, inPlace) << usage;
        EXPECT_EQ(m_Device.Find(set.m_VertexBuffers[0])->contents[0], 9) << usage;
        // A recreated buffer that carried the old id gets a fresh one; the old buffer is gone.
        EXPECT_EQ(set.m_VertexBuffers[0]->GetBufferID() == desc.bufferID, inPlace) << usage;
        EXPECT_EQ(m_Device.Find(first)->released, !inPlace) << usage;
        EXPECT_EQ(set.VertexBufferMatches(desc, 0), inPlace) << usage;
    }
    MeshBufferSet& resized = NewSet();
    resized.UpdateIndexBuffer(m_Device, Desc(8, 1), m_Words, 8, "i");
    GfxBuffer* before = resized.m_IndexBuffer;
    resized.UpdateIndexBuffer(m_Device, Desc(16, 1), m_Words, 16, "i");
    EXPECT_NE(resized.m_IndexBuffer, before);
    EXPECT_TRUE(resized.IndexBufferMatches(Desc(16, 1)));
}

TEST_F(MeshBufferSetTest, TheLastReferenceReleasesEveryBuffer)
{
    MeshBufferSet* set = CreateMeshBufferSet();
    set->UpdateVertexBuffer(m_Device, 0, Desc(16, 0), m_Words, 16, "v");
    set->UpdateIndexBuffer(m_Device, Desc(8, 0), m_Words, 8, "i");
    GfxBuffer* vertices = set->m_VertexBuffers[0];
    GfxBuffer* indices = set->m_IndexBuffer;
    EXPECT_EQ(set->GetReferenceCount(), 1);
    set->Retain();
    set->Release();
    EXPECT_FALSE(m_Device.Find(vertices)->released);
    set->DeleteVertexBuffer(0);
    EXPECT_TRUE(m_Device.Find(vertices)->released);
    EXPECT_EQ(set->m_VertexBuffers[0], nullptr);
    set->Release();
    EXPECT_TRUE(m_Device.Find(indices)->released);
}

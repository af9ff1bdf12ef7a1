/*
 * Checks argument validation, type mapping and device-buffer ownership of GraphicsBuffer against a
 * stub device. The stub records each created buffer, so tests read sizes, contents, names and
 * release state from its list. Buffers that a GraphicsBuffer makes itself go away with it, while
 * wrapped ones follow the ownership of whoever made them. The fixture turns compute support on,
 * since without it a compute target gets no device buffer.
 */
#include <gtest/gtest.h>

#include <string>

#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/meshes/MeshBufferSet.h"
#include "graphics/shaders/GraphicsBuffer.h"

namespace
{
// The capabilities are global, so the copy taken at construction, before SetUp() changes them, is
// put back in TearDown(). m_Device must stay declared before m_Scope, which refers to it and is
// destroyed first.
class GraphicsBufferTest : public testing::Test
{
protected:
    void SetUp() override { GetGraphicsCaps().shaderCaps |= kShaderRequireCompute; }
    void TearDown() override { GetGraphicsCaps() = m_SavedCaps; }

    GraphicsCaps m_SavedCaps = GetGraphicsCaps();
    StubGfxDevice m_Device;
    CurrentGfxDeviceScope m_Scope{m_Device};
};

TEST_F(GraphicsBufferTest, DataRangeChecksGiveEachMessage)
{
    GraphicsBuffer buffer(10, 16, 16, 0);
    GraphicsBuffer strideless(10, 0, 16, 0);
    struct Case
    {
        const GraphicsBuffer* buffer;
        uint64_t start, count, elementSize, result;
        const char* message;
    };
    // A passing check returns the byte size of the write: 8 elements of 4 bytes give 32, at offset
    // 4 * 4 = 16, one whole stride. A failing one returns 0 and fills the message. In the last
    // case 2^62 * 16 wraps to 0 in 64 bits, so the range must be refused although the product
    // looks harmless.
    const Case cases[] = {
        {&buffer, 4, 8, 4, 32, ""},
        {&buffer, 0, 2, 64, 128, ""},
        {&strideless, 0, 1, 4, 0, "SetData(): Buffer stride is 0"},
        {&buffer, 0, 1, 12, 0, "SetData(): One of C# data stride (12 bytes) and Buffer stride (16 bytes) should be multiple of other."},
        {&buffer, 0, 1, 0, 0, "SetData(): One of C# data stride (0 bytes) and Buffer stride (16 bytes) should be multiple of other."},
        {&buffer, 1, 4, 4, 0, "SetData(): Buffer offset (4 bytes) is not integer multiple of Buffer stride (16 bytes)."},
        {&buffer, 5, 6, 16, 0, "SetData(): Accessing 96 bytes at offset 80 for Buffer of size 160 bytes is not possible."},
        {&buffer, 0, 3, 4, 0, "SetData(): Data size (12 bytes) is not integer multiple of Buffer stride (16 bytes)."},
        {&buffer, 0, uint64_t(1) << 62, 16, 0, "SetData(): Accessing 0 bytes at offset 0 for Buffer of size 160 bytes is not possible."},
    };
    for (const Case& c : cases)
    {
        core::string error;
        EXPECT_EQ(CheckBufferSetDataArguments(*c.buffer, c.start, c.count, c.elementSize, "SetData()", error), c.result) << c.message;
        EXPECT_EQ(std::string(error.c_str()), c.message);
    }
}

TEST_F(GraphicsBufferTest, ALongCallerNameKeepsTheWholeMessage)
{
    // Two-byte characters past the old 511-byte cut, one byte off a character boundary.
    std::string caller = "x";
    for (int i = 0; i < 300; ++i)
        caller += "\xC3\xA9";
    GraphicsBuffer strideless(10, 0, 16, 0);
    core::string error;
    EXPECT_EQ(CheckBufferSetDataArguments(strideless, 0, 1, 4, caller.c_str(), error), 0u);
    const std::string expected = caller + ": Buffer stride is 0";
    EXPECT_EQ(error.size(), expected.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing both strings of over 600 bytes.
    EXPECT_TRUE(std::string(error.c_str()) == expected);
}

TEST_F(GraphicsBufferTest, ComputeBufferTypesMapToTargets)
{
    // Types 2 and 4 give 64 + 16 and 128 + 16, while 1, 8 and 256 give a single bit without the
    // 16. Type 0 and the last two types fall back to plain 16.
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 16}, {1, 32}, {8, 512}, {2, 80}, {256, 256}, {4, 144}, {16, 16}, {0x1000, 16}};
    for (const auto& [type, target] : cases)
        EXPECT_EQ(ComputeBufferTypeToTarget(type), target) << type;
}

TEST_F(GraphicsBufferTest, OwningBuffersMakeAndReleaseTheirDeviceBuffer)
{
    // Counted relative to this value, because buffers made elsewhere in the process may be alive.
    const size_t live = GraphicsBuffer::GetLiveCount();
    {
        GraphicsBuffer buffer(4, 16, 16, 0);
        EXPECT_TRUE(buffer.IsValid());
        EXPECT_NE(buffer.GetBufferID(), 0u);
        ASSERT_EQ(m_Device.buffers.size(), 1u);
        EXPECT_EQ(m_Device.buffers[0].second.desc.size, 64u);
        const uint8_t bytes[16] = {1, 2, 3};
        buffer.SetData(bytes, sizeof(bytes), 16);
        buffer.SetData(nullptr, 16, 0);
        EXPECT_EQ(m_Device.rangeUpdates, 1);
        // The write began at byte 16, so byte 17 holds the second source byte. The null write
        // before it added no range update.
        EXPECT_EQ(m_Device.buffers[0].second.contents[17], 2);
        buffer.SetName("particles");
        EXPECT_EQ(m_Device.buffers[0].second.name, "particles");
        EXPECT_EQ(GraphicsBuffer::GetLiveCount(), live + 1);
    }
    // The stub keeps released buffers in its list, so index 0 can still be read here.
    EXPECT_TRUE(m_Device.buffers[0].second.released);
    EXPECT_EQ(GraphicsBuffer::GetLiveCount(), live);

    // Without compute support a compute target makes no device buffer and ignores data.
    GetGraphicsCaps().shaderCaps &= ~uint64_t(kShaderRequireCompute);
    GraphicsBuffer compute(4, 16, 32, 0);
    EXPECT_FALSE(compute.IsValid());
    const uint8_t bytes[16] = {};
    compute.SetData(bytes, sizeof(bytes), 0);
    EXPECT_EQ(m_Device.buffers.size(), 1u);
    GraphicsBuffer vertex(4, 16, kGfxBufferTargetVertex, 0);
    EXPECT_TRUE(vertex.IsValid());
}

TEST_F(GraphicsBufferTest, WrappersOfMeshAndDeviceBuffers)
{
    GfxBufferDesc desc;
    desc.size = 96;
    desc.stride = 12;
    desc.target = kGfxBufferTargetVertex;
    desc.bufferID = AllocateGfxBufferID();
    MeshBufferSet* set = CreateMeshBufferSet();
    set->m_VertexBuffers[0] = m_Device.CreateBuffer(desc);
    // The wrapper takes over this extra reference. Release() below drops the creator's, and
    // deleting the wrapper drops the last one.
    set->Retain();
    GraphicsBuffer* wrapper = GraphicsBuffer::WrapMeshBuffer(set, 0);
    // 96 bytes at a stride of 12 make 8 elements.
    EXPECT_EQ(wrapper->GetCount(), 8u);
    EXPECT_EQ(wrapper->GetBufferID(), desc.bufferID);
    EXPECT_TRUE(wrapper->IsValid());
    set->Release();
    EXPECT_FALSE(wrapper->IsValid()) << "the mesh let its buffers go";
    VISTREL_DELETE(wrapper, MemLabelId::Geometry);
    EXPECT_TRUE(m_Device.buffers[0].second.released) << "the last reference destroyed the set";

    // The set released the first buffer's id with it.
    desc.bufferID = AllocateGfxBufferID();
    GfxBuffer* owned = m_Device.CreateBuffer(desc);
    GraphicsBuffer* borrowed = GraphicsBuffer::WrapDeviceBuffer(owned);
    EXPECT_TRUE(borrowed->IsValid());
    VISTREL_DELETE(borrowed, MemLabelId::Geometry);
    EXPECT_FALSE(m_Device.buffers[1].second.released);
    // The borrowing wrapper released neither the buffer nor its id, so both are given back by
    // hand.
    m_Device.ReleaseBuffer(owned);
    ReleaseGfxBufferID(desc.bufferID);
}
} // namespace

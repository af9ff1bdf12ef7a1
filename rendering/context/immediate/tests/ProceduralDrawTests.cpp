// Procedural draws on a recording device: capability refusals, quad
// emulation and its limits, statistics, and the draws of intermediate render nodes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/FrameStats.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "rendering/context/immediate/ProceduralDraws.h"
#include "rendering/context/immediate/IntermediateNodeDraws.h"
#include "rendering/context/immediate/tests/ProceduralRecordingDevice.h"
#include "rendering/renderers/RenderNode.h"

namespace
{
class ProceduralDrawTest : public testing::Test
{
protected:
    // The initialiser list copies the capabilities before the body overwrites them, so the
    // destructor can put back what the process had.
    ProceduralDrawTest() : m_SavedCaps(GetGraphicsCaps())
    {
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.shaderCaps |= kShaderRequireInstancing;
        caps.hasIndirectArguments = true;
        caps.hasNativeQuad = false;
        caps.has32BitIndexBuffer = true;
        // Statistics are created only when none exist, and the flag remembers it, so that a
        // fixture never destroys an object that was there before it.
        m_OwnsStats = GetFrameStats() == nullptr;
        if (m_OwnsStats)
            CreateFrameStats();
        GetFrameStats()->Reset();
    }
    // The body runs before any member is destroyed, so the saved capabilities are still alive here
    // and the recording device is still the current one.
    ~ProceduralDrawTest() override
    {
        if (m_OwnsStats)
            DestroyFrameStats();
        GetGraphicsCaps() = m_SavedCaps;
    }
    static uint64_t Stat(FrameStats::Counter counter) { return GetFrameStats()->Get(counter); }

    ProceduralRecordingDevice m_Device;
    // Declared after the device it refers to: members are destroyed in reverse order, so the scope
    // ends while its device still exists.
    CurrentGfxDeviceScope m_Scope{ m_Device };
    LogCapture m_Log;

private:
    GraphicsCaps m_SavedCaps;
    bool m_OwnsStats = false;
};
using Draws = std::vector<std::string>;
}

// Checks the bare arithmetic without a device, which is why it needs no fixture. Incomplete
// primitives are dropped, and counts too short for one primitive give zero instead of wrapping
// below it.
TEST(ProceduralPrimitives, CountsPerTopology)
{
    struct Case
    {
        int32_t topology;
        uint64_t count, primitives;
    };
    // Topology 0 divides by three (7 gives 2) and topology 1 takes two off (5 gives 3). Quads
    // count as two triangles each, so 9 vertices make 2 quads and 4 triangles. Topology 3 halves
    // (5 gives 2), 4 takes one off (4 gives 3) and 5 counts each vertex.
    const Case cases[] = { { 0, 7, 2 }, { 1, 1, 0 }, { 1, 5, 3 }, { 2, 9, 4 }, { 3, 5, 2 }, { 4, 0, 0 }, { 4, 4, 3 }, { 5, 6, 6 } };
    for (const Case& c : cases)
        EXPECT_EQ(ProceduralPrimitiveCount(c.topology, c.count), c.primitives) << c.topology << " " << c.count;
}

// Without native quads a quad draw becomes an indexed triangle draw with six indices for four
// vertices, so its limits come from the index width and the index count, not from the vertex
// count.
TEST_F(ProceduralDrawTest, QuadsAreEmulatedWithinTheIndexLimits)
{
    struct Case
    {
        const char* name;
        int32_t vertices;
        bool nativeQuads, indices32;
        Draws draws;
        uint64_t triangles;
        const char* error;
    };
    // 65539 vertices hold 16384 whole quads; the three left over are dropped. These use vertices 0
    // to 65535, the last a 16-bit index can name, with 16384 * 6 = 98304 indices and 16384 * 2 * 2
    // instances = 65536 triangles. One vertex more makes quad 16385, whose indices no longer fit.
    // In the overflow row 357913942 * 6 = 2147483652, which is 5 above the largest int32_t.
    const Case cases[] = {
        { "three vertices draw nothing", 3, false, true, {}, 0, nullptr },
        { "16,384 quads in 16-bit indices", 65539, false, false, { "indexed t0 n98304 x2" }, 65536, nullptr },
        { "one more needs 32-bit indices", 65540, false, false, {}, 0, "Too much quads for DrawProcedural (platform does not support 32bits index buffer)" },
        { "with them it draws", 65540, false, true, { "indexed t0 n98310 x2" }, 65540, nullptr },
        // 357,913,942 quads: six indices each pass what a draw's index count holds.
        { "more indices than a draw counts", 1431655768, false, true, {}, 0,
          "Too much quads for DrawProcedural (1431655768 vertices need more indices than one draw can count)" },
        { "native quads", 8, true, false, { "draw t2 n8 x2" }, 8, nullptr },
    };
    for (const Case& c : cases)
    {
        GetGraphicsCaps().hasNativeQuad = c.nativeQuads;
        GetGraphicsCaps().has32BitIndexBuffer = c.indices32;
        // Both the recorded draws and the counters add up over calls, so each case starts from
        // empty ones.
        m_Device.draws.clear();
        GetFrameStats()->Reset();
        DrawProcedural(kProceduralQuads, c.vertices, 2);
        EXPECT_EQ(m_Device.draws, c.draws) << c.name;
        EXPECT_EQ(Stat(FrameStats::kTriangles), c.triangles) << c.name;
        // A draw of two instances is still one draw call, while the triangles above are counted
        // for each instance.
        EXPECT_EQ(Stat(FrameStats::kDrawCalls), c.draws.size()) << c.name;
        // The log is shared by the whole loop, but the two messages differ, so neither can be
        // found before its own case has run.
        if (c.error != nullptr)
        {
            EXPECT_TRUE(m_Log.Contains(c.error)) << c.name;
        }
    }
}

// One instance needs no instancing support, so just the first of the three draws gets through. The
// statistics must show that draw alone: 6 vertices and 6 / 3 = 2 triangles, with nothing added by
// the two refused ones.
TEST_F(ProceduralDrawTest, InstancingIsNeededFromTwoInstancesOn)
{
    // The cast comes before the complement so that the mask is 64 bits wide and clears this one
    // bit, leaving the higher capability bits set.
    GetGraphicsCaps().shaderCaps &= ~uint64_t(kShaderRequireInstancing);
    DrawProcedural(kProceduralTriangles, 6, 1);
    DrawProcedural(kProceduralTriangles, 6, 2);
    DrawProceduralIndexed(kProceduralLines, 5, 4, 2, 0);
    EXPECT_EQ(m_Device.draws, (Draws{ "draw t0 n6 x1" }));
    EXPECT_TRUE(m_Log.Contains("Can't do instanced Graphics.DrawProcedural"));
    EXPECT_EQ(Stat(FrameStats::kTriangles), 2u);
    EXPECT_EQ(Stat(FrameStats::kVertices), 6u);
}

// A negative count would reach the device as one of about four billion and
// overflow the statistics; a zero count has nothing to draw.
TEST_F(ProceduralDrawTest, NegativeAndZeroCountsReachNoDevice)
{
    struct Case
    {
        int32_t topology, count, instances;
        bool indexed, refused;
    };
    // The row with -3 vertices and -2 instances matters because the product, 6, is positive: the
    // two values have to be checked separately. Zero counts are skipped in silence, so `refused`
    // is false for them.
    const Case cases[] = {
        { kProceduralTriangles, -3, 1, false, true },  { kProceduralTriangles, 3, -1, false, true },
        { kProceduralTriangles, -3, -2, false, true }, { kProceduralTriangles, 0, 1, false, false },
        { kProceduralTriangles, 3, 0, false, false },  { kProceduralQuads, 8, -1, false, true },
        { kProceduralQuads, -8, 1, false, true },      { kProceduralQuads, 8, 0, false, false },
        { kProceduralLines, -4, 1, true, true },       { kProceduralLines, 4, -1, true, true },
        { kProceduralLines, 0, 1, true, false },       { kProceduralLines, 4, 0, true, false },
    };
    // Quads take a different path with and without native support, and bad counts must be stopped
    // on both.
    for (const bool nativeQuads : { false, true })
    {
        GetGraphicsCaps().hasNativeQuad = nativeQuads;
        for (const Case& c : cases)
        {
            // A fresh capture for each case, because the check below counts messages exactly.
            LogCapture log;
            m_Device.draws.clear();
            GetFrameStats()->Reset();
            if (c.indexed)
                DrawProceduralIndexed(c.topology, 5, c.count, c.instances, 0);
            else
                DrawProcedural(c.topology, c.count, c.instances);
            const std::string name = std::string(c.indexed ? "indexed " : "") + "t" + std::to_string(c.topology) + " n" + std::to_string(c.count) +
                                     " x" + std::to_string(c.instances) + (nativeQuads ? " native quads" : "");
            EXPECT_EQ(m_Device.draws, Draws{}) << name;
            EXPECT_EQ(Stat(FrameStats::kDrawCalls), 0u) << name;
            EXPECT_EQ(Stat(FrameStats::kVertices), 0u) << name;
            EXPECT_EQ(Stat(FrameStats::kTriangles), 0u) << name;
            // Exactly one message for a refused draw, even when both counts are negative.
            EXPECT_EQ(log.Count("negative"), c.refused ? 1 : 0) << name;
        }
    }
}

// The device offsets its reads of the index buffer by the start index: a
// negative one would read before the buffer.
TEST_F(ProceduralDrawTest, ANegativeStartIndexReachesNoDevice)
{
    struct Case
    {
        int32_t start;
        bool drawn;
    };
    // Zero is the lowest start that draws; INT32_MIN covers the far end of the refused range.
    const Case cases[] = { { 0, true }, { 7, true }, { -1, false }, { INT32_MIN, false } };
    for (const Case& c : cases)
    {
        LogCapture log;
        m_Device.draws.clear();
        m_Device.startIndices.clear();
        GetFrameStats()->Reset();
        DrawProceduralIndexed(kProceduralTriangles, 5, 6, 1, c.start);
        // The start has to arrive unchanged, and a refused draw must not have recorded any.
        EXPECT_EQ(m_Device.startIndices, c.drawn ? std::vector<int32_t>{ c.start } : std::vector<int32_t>{}) << c.start;
        EXPECT_EQ(Stat(FrameStats::kDrawCalls), c.drawn ? 1u : 0u) << c.start;
        EXPECT_EQ(log.Count("negative start index"), c.drawn ? 0 : 1) << c.start;
    }
}

// Each refusal is checked for its message, then one draw that looks much like the refused quads is
// shown to pass: only the non-indexed form refuses quads here.
TEST_F(ProceduralDrawTest, IndirectDrawsAreRefusedWithTheirMessages)
{
    struct Case
    {
        const char* name;
        bool indirect;
        uint32_t arguments;
        int32_t topology;
        bool indexed;
        const char* error;
    };
    const Case cases[] = {
        { "no indirect support", false, 5, 0, false, "Can't do indirect Graphics.DrawProcedural" },
        { "no indirect support, indexed", false, 5, 0, true, "Can't do indirect Graphics.DrawProcedural" },
        { "zero handle", true, 0, 0, false, "Graphics.DrawProceduralIndirect with invalid buffer" },
        { "zero handle, indexed", true, 0, 0, true, "Graphics.DrawProceduralIndirect with invalid buffer" },
        { "quads", true, 5, 2, false, "DrawProceduralIndirect can't draw quads if platform does not support quad topology" },
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        GetGraphicsCaps().hasIndirectArguments = c.indirect;
        if (c.indexed)
            DrawProceduralIndexedIndirect(c.topology, 7, c.arguments, 0);
        else
            DrawProceduralIndirect(c.topology, c.arguments, 0);
        EXPECT_TRUE(log.Contains(c.error)) << c.name;
    }
    // The loop never clears the recorded draws, so this one check covers all the refused cases.
    EXPECT_TRUE(m_Device.draws.empty());
    GetGraphicsCaps().hasIndirectArguments = true;
    DrawProceduralIndexedIndirect(kProceduralQuads, 7, 5, 4);
    // The id is -1, the recorder's starting value, because a direct call gives the device no sheet
    // with a command id. The 4 is the byte offset passed in.
    EXPECT_EQ(m_Device.draws, (Draws{ "indexed indirect t2 @4 id-1" })) << "indexed quads are the device's to draw";
    EXPECT_EQ(Stat(FrameStats::kBatches), 1u);
}

// One node holds several commands. Each becomes its own device draw, preceded by a sheet carrying
// its id, which the recorder reads back and prints with the draw.
TEST_F(ProceduralDrawTest, IndirectNodesDrawEachCommandAtItsOffsetWithItsId)
{
    struct Case
    {
        uint32_t indexBuffer;
        Draws draws;
    };
    // Offsets grow by the size of one argument record: 16 bytes without an index buffer (8, 24,
    // 40) and 20 with one (8, 28, 48). Ids run from the start command, 10 to 12. The start command
    // does not move the offset, which already points at the first record.
    const Case cases[] = {
        { 0, { "indirect t0 @8 id10", "indirect t0 @24 id11", "indirect t0 @40 id12" } },
        { 3, { "indexed indirect t0 @8 id10", "indexed indirect t0 @28 id11", "indexed indirect t0 @48 id12" } },
    };
    for (const Case& c : cases)
    {
        ProceduralIndirectNodeData data;
        data.indexBuffer = c.indexBuffer;
        data.argumentBuffer = 9;
        data.commandCount = 3;
        data.startCommand = 10;
        data.argumentOffset = 8;
        RenderNode node;
        // The node only points at the data on this stack frame, so the data must outlive the draw.
        node.rendererData = &data;
        m_Device.draws.clear();
        DrawProceduralIndirectNode(node, 0);
        EXPECT_EQ(m_Device.draws, c.draws) << "index buffer " << c.indexBuffer;
    }
}

TEST_F(ProceduralDrawTest, ProceduralNodesDrawIndexedOnlyWithAnIndexBuffer)
{
    ProceduralNodeData data;
    data.topology = kProceduralLines;
    data.count = 6;
    data.instanceCount = 1;
    RenderNode node;
    node.rendererData = &data;
    DrawProceduralNode(node, 0);
    // Nothing else in the data changes, so the index buffer handle alone selects the indexed draw;
    // zero means there is none.
    data.indexBuffer = 4;
    DrawProceduralNode(node, 0);
    EXPECT_EQ(m_Device.draws, (Draws{ "draw t3 n6 x1", "indexed t3 n6 x1" }));
}

// An array entry is found by subtracting the node's first sub-mesh. With first sub-mesh 5 and
// three entries, sub-mesh 6 reads entry 1 and 7 reads entry 2, while 8 would read entry 3 and 4
// would read entry -1, so both of these must set nothing.
TEST_F(ProceduralDrawTest, ANodesSheetArrayIsIndexedFromItsFirstSubMesh)
{
    ShaderPropertySheet single(MemLabelId::TempAlloc), second(MemLabelId::TempAlloc), third(MemLabelId::TempAlloc);
    RenderNodePropertySheet sheets[3] = { { nullptr, 0, 0 }, { &second, 0, 0 }, { &third, 0, 0 } };
    struct Case
    {
        const char* name;
        bool array;
        int32_t subMesh;
        const ShaderPropertySheet* expected;
    };
    const Case cases[] = {
        { "one sheet for every sub-mesh", false, 7, &single },
        { "array entry of the sub-mesh", true, 6, &second },
        { "the last entry", true, 7, &third },
        { "an empty entry sets nothing", true, 5, nullptr },
        { "a sub-mesh past the array sets nothing", true, 8, nullptr },
        { "a sub-mesh before the first sets nothing", true, 4, nullptr },
    };
    for (const Case& c : cases)
    {
        RenderNode node;
        node.renderData.staticBatchFirstSubMesh = 5;
        // The same pointer field holds either one sheet or an array, so the hash word and the
        // entry count have to be set to match the form stored here.
        node.propertySheets = c.array ? static_cast<void*>(sheets) : &single;
        node.propertyHashWord = c.array ? 1u : 0u;
        node.propertyExtra = c.array ? 3u : 0u; // an array's entry count
        // Cleared so that a case expecting no sheet cannot pass or fail on the one left by the
        // case before.
        m_Device.lastSheet = nullptr;
        SetSubMeshDrawProperties(m_Device, node, c.subMesh);
        EXPECT_EQ(m_Device.lastSheet, c.expected) << c.name;
    }
}

// The renderer's stored form: every field round-trips, the settings packed in
// the flags word are masked to their width on read, and the type tree has the
// stored names and flags.

#include <gtest/gtest.h>

#include <algorithm>

#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/types/tests/ObjectTransferHelpers.h"
#include "rendering/renderers/tests/TestRenderer.h"

namespace
{
    // Settings chosen so that their stored bytes form a sequence found nowhere else.
    void FillEveryField(TestRenderer& renderer)
    {
        // The ten values from here to kRayTraceProcedural appear in kStoredSettings in their
        // stored order, so a change to one of them has to be made in both places.
        renderer.SetEnabled(false);
        renderer.SetShadowCastingMode(2);
        renderer.SetFlagField(RendererFlags::kReceiveShadows, 1);
        renderer.SetDynamicOccludee(false);
        renderer.SetFlagField(RendererFlags::kStaticShadowCaster, 1);
        renderer.SetFlagField(RendererFlags::kMotionVectors, 2);
        renderer.SetFlagField(RendererFlags::kLightProbeUsage, 4);
        renderer.SetFlagField(RendererFlags::kReflectionProbeUsage, 3);
        renderer.SetFlagField(RendererFlags::kRayTracingMode, 2);
        renderer.SetFlagField(RendererFlags::kRayTraceProcedural, 1);
        RendererRenderData& data = renderer.GetRenderDataForWrite();
        data.renderingLayerMask = 0x81u;
        // Negative, like the sorting order below, so a read that loses the sign shows up.
        data.rendererPriority = -12;
        renderer.SetLightmapIndex(7, 0);
        // 300 needs more than one byte: cut to eight bits it would come back as 44.
        renderer.SetLightmapIndex(300, 1);
        // Index 0 ends up in lightmapST and index 1 in dynamicLightmapST. The two vectors share no
        // component values, so swapped slots cannot pass the checks on z and w.
        renderer.SetLightmapST(Vector4f(2, 3, 0.25f, 0.5f), 0);
        renderer.SetLightmapST(Vector4f(4, 5, 0.75f, 1), 1);
        renderer.SetMaterialCount(3);
        // Slot 1 is left unset between two filled slots; the round trip expects it as 0, giving {
        // 41, 0, 43 }.
        renderer.SetMaterial(41, 0);
        renderer.SetMaterial(43, 2);
        renderer.SetStaticBatchInfo(1, 2);
        renderer.SetStaticBatchRoot(51);
        renderer.SetProbeAnchor(52);
        renderer.SetLightProbeVolumeOverride(53);
        renderer.SetSortingOrder(-5);
    }

    // The single-byte run written for FillEveryField, from m_Enabled to m_RayTraceProcedural. The
    // mask test searches for it instead of relying on a fixed offset, so fields stored ahead of it
    // may change size.
    constexpr uint8_t kStoredSettings[] = { 0, 2, 1, 0, 1, 2, 4, 3, 2, 1 };
}

// One set of bytes is read back by two routes: ReadObject gets the bytes alone, while
// SafeReadObject also gets the type tree that describes them. Both copies must then pass the same
// checks.
TEST(RendererTransfer, EveryFieldRoundTripsThroughTheStreamedAndCheckedReads)
{
    TestRenderer* source = NewObject<TestRenderer>();
    FillEveryField(*source);
    const dynamic_array<uint8_t> bytes = WriteObject(*source);
    TypeTree tree;
    BuildObjectTree(*source, tree);

    TestRenderer* streamed = NewObject<TestRenderer>();
    ASSERT_TRUE(ReadObject(bytes, *streamed));
    TestRenderer* checked = NewObject<TestRenderer>();
    ASSERT_TRUE(SafeReadObject(bytes, tree, *checked));
    for (TestRenderer* copy : { streamed, checked })
    {
        EXPECT_FALSE(copy->GetEnabled());
        // Comparing the whole word covers the packed settings at once, as well as bits that are
        // not stored, which must match between two renderers of the same class.
        EXPECT_EQ(copy->GetFlags(), source->GetFlags());
        const RendererRenderData& data = copy->GetRenderData();
        EXPECT_EQ(data.renderingLayerMask, 0x81u);
        EXPECT_EQ(data.rendererPriority, -12);
        EXPECT_EQ(copy->GetLightmapIndex(0), 7);
        EXPECT_EQ(copy->GetLightmapIndex(1), 300);
        EXPECT_EQ(data.lightmapST.z, 0.25f);
        EXPECT_EQ(data.dynamicLightmapST.w, 1.0f);
        EXPECT_EQ(std::vector<int32_t>(copy->GetMaterialArray().begin(), copy->GetMaterialArray().end()),
                  (std::vector<int32_t>{ 41, 0, 43 }));
        EXPECT_EQ(data.staticBatchFirstSubMesh, 1);
        EXPECT_EQ(data.staticBatchSubMeshCount, 2);
        EXPECT_EQ(copy->GetStaticBatchRoot(), 51);
        EXPECT_EQ(copy->GetProbeAnchor(), 52);
        EXPECT_EQ(copy->GetLightProbeVolumeOverride(), 53);
        EXPECT_EQ(copy->GetSortingOrder(), -5);
    }
    for (TestRenderer* renderer : { source, streamed, checked })
        Object::DestroyAndUnregister(renderer);
}

// Bytes of 0xFF set every bit, so each field should read back as the largest value its width can
// hold, and bits that escape the mask would show up in neighbouring fields.
TEST(RendererTransfer, StoredSettingBytesAreMaskedToTheirWidthOnRead)
{
    TestRenderer* source = NewObject<TestRenderer>();
    FillEveryField(*source);
    dynamic_array<uint8_t> bytes = WriteObject(*source);
    uint8_t* settings = std::search(bytes.begin(), bytes.end(), std::begin(kStoredSettings), std::end(kStoredSettings));
    // This has to be an ASSERT: without a match, the fill below would write past the end of the
    // buffer.
    ASSERT_NE(settings, bytes.end());
    // Starts at the second byte, leaving m_Enabled as stored, and overwrites the nine settings
    // that follow. The length of the data does not change.
    std::fill(settings + 1, settings + std::size(kStoredSettings), uint8_t(0xFF));

    TestRenderer* read = NewObject<TestRenderer>();
    ASSERT_TRUE(ReadObject(bytes, *read));
    struct Case
    {
        const RendererFlags::Field& field;
        uint32_t expected;
    };
    // The expected value is all ones for the field's width: 0xFF becomes 1 in one bit, 3 in two
    // and 7 in three.
    const Case cases[] = {
        { RendererFlags::kCastShadows, 3 },         { RendererFlags::kReceiveShadows, 1 }, { RendererFlags::kDynamicOccludee, 1 },
        { RendererFlags::kStaticShadowCaster, 1 },  { RendererFlags::kMotionVectors, 3 },  { RendererFlags::kLightProbeUsage, 7 },
        { RendererFlags::kReflectionProbeUsage, 3 }, { RendererFlags::kRayTracingMode, 3 }, { RendererFlags::kRayTraceProcedural, 1 },
        // Neighbouring fields that are not stored keep their value.
        { RendererFlags::kType, TestRenderer::kType }, { RendererFlags::kVisible, 0 },     { RendererFlags::kLocalBoundsOverride, 0 },
        { RendererFlags::kWorldBoundsOverride, 0 },
    };
    // The shift identifies the failing field in the message, since the cases carry no name.
    for (const Case& c : cases)
        EXPECT_EQ(c.field.Get(read->GetFlags()), c.expected) << int(c.field.shift);
    // Tested on the raw word, because no case above names this bit.
    EXPECT_EQ(read->GetFlags() & (1u << 9), 0u);
    EXPECT_EQ(read->GetRenderData().rendererPriority, -12) << "the bytes after the settings still line up";
    Object::DestroyAndUnregister(source);
    Object::DestroyAndUnregister(read);
}

TEST(RendererTransfer, TypeTreeHasTheStoredNamesTypesAndFlags)
{
    TestRenderer* renderer = NewObject<TestRenderer>();
    TypeTree tree;
    BuildObjectTree(*renderer, tree);
    const std::vector<std::string> lines = DescribeTree(tree);
    std::vector<std::string> roots;
    std::vector<uint32_t> flags;
    for (size_t i = 0; i < tree.NodeCount(); ++i)
    {
        // Level 1 holds the renderer's direct fields; the root and the nodes nested inside a field
        // are skipped.
        if (tree.Node(i).m_Level != 1)
            continue;
        // Lines and nodes share an index. Dropping the first character leaves the bare "name:type"
        // text used in the expected list.
        roots.push_back(lines[i].substr(1));
        // This bit tells about a node's children, so it is removed and only the flags of the field
        // itself are compared.
        flags.push_back(tree.Node(i).m_MetaFlag & ~uint32_t(kAnyChildUsesAlignBytesFlag));
    }
    const std::vector<std::string> expectedRoots = {
        "m_GameObject:PPtr<GameObject>",     "m_Enabled:bool",
        "m_CastShadows:UInt8",               "m_ReceiveShadows:UInt8",
        "m_DynamicOccludee:UInt8",           "m_StaticShadowCaster:UInt8",
        "m_MotionVectors:UInt8",             "m_LightProbeUsage:UInt8",
        "m_ReflectionProbeUsage:UInt8",      "m_RayTracingMode:UInt8",
        "m_RayTraceProcedural:UInt8",        "m_RenderingLayerMask:unsigned int",
        "m_RendererPriority:int",            "m_LightmapIndex:UInt16",
        "m_LightmapIndexDynamic:UInt16",     "m_LightmapTilingOffset:Vector4f",
        "m_LightmapTilingOffsetDynamic:Vector4f", "m_Materials:vector",
        "m_StaticBatchInfo:StaticBatchInfo", "m_StaticBatchRoot:PPtr<Transform>",
        "m_ProbeAnchor:PPtr<Transform>",     "m_LightProbeVolumeOverride:PPtr<GameObject>",
        "m_SortingLayerID:int",              "m_SortingLayer:SInt16",
        "m_SortingOrder:SInt16",
    };
    EXPECT_EQ(roots, expectedRoots);
    // Entries pair by position with expectedRoots, so a new field needs a line in both lists. The
    // first entry is taken from the result itself, which means the comparison pins flags from
    // m_Enabled onwards. The align flag on m_RayTraceProcedural closes the run of ten single-byte
    // fields before the four-byte m_RenderingLayerMask.
    const std::vector<uint32_t> expectedFlags = {
        flags[0], 0x1, 0, 0x100, 0x100, 0x800100, 0, 0, 0, 0, 0x100 | kAlignBytesFlag, 0, 0, 0x800001, 0x800001, 0x800001, 0x800001,
        0x20 | kAlignBytesFlag, 0x1, 0x1, 0, kAlignBytesFlag, 0x800001, 0x1, 0x1 | kAlignBytesFlag,
    };
    EXPECT_EQ(flags, expectedFlags);
    Object::DestroyAndUnregister(renderer);
}

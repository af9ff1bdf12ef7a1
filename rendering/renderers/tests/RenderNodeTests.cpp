// Filling a scene renderer's render node: the copied render data, the fields
// the fill writes, property sheets one by one or as an array, materials with
// their references, and the probe step's light-probe fallback.

#include <gtest/gtest.h>

#include <cstring>

#include <sys/mman.h>

#include "core/memory/MemoryManager.h"
#include "core/memory/ScratchPagePool.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/shaders/tests/TextureTakingId.h"
#include "graphics/textures/Texture2D.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "rendering/renderers/RenderNodeHooks.h"
#include "rendering/renderers/tests/TestRenderer.h"

namespace
{
    // The hook lambdas below capture nothing, so the values they answer with live here, outside
    // the fixture. The fixture makes this object anew for each test and holds one reference to it,
    // the base that the reference counts in the tests start from.
    SharedMaterialData* s_DefaultMaterialData = nullptr;
    // Answer of the lightingDecision hook, read at each call. A test may change it between fills;
    // the fixture's constructor puts it back to 2, so no change reaches the next test.
    int32_t s_Decision = 2;

    // Light probes are interpolated (answer 2) and leave tetrahedron 17 behind.
    RenderNodeHooks ProbeTestHooks()
    {
        RenderNodeHooks hooks;
        hooks.lightingDecision = [](uint32_t, uint16_t, uint16_t, uint8_t, const void*) { return s_Decision; };
        hooks.interpolateLightProbes = [](const Vector3f& position, int32_t& hint, RenderNodeLightProbeSample& sample, const void*) {
            // Only the x of the sampled position is kept, in the first coefficient. The fixture's
            // renderer stands at x = 3 with its box centred on it, so a fill that interpolates
            // leaves 3.0 there, and one that does not leaves 0.0.
            sample.coefficients[0] = position.x;
            hint = 17;
        };
        hooks.defaultMaterialData = [] { return s_DefaultMaterialData; };
        return hooks;
    }

    // Owns one renderer, a page buffer for the arrays of a node and a set of replaced global
    // hooks. m_Pool is declared before m_Buffer, so the pool is built first and outlives the
    // buffer that draws on it.
    class RenderNodeTest : public ::testing::Test
    {
    protected:
        // The current hooks are copied in the initializer list, before the body overwrites them.
        // The destructor puts this copy back, so tests elsewhere in the process find the hooks
        // they had.
        RenderNodeTest() : m_Pool("render node test", MemLabelId::TempAlloc), m_SavedHooks(GetRenderNodeHooks())
        {
            m_Buffer.Initialize(m_Pool);
            s_DefaultMaterialData = VISTREL_NEW(SharedMaterialData, MemLabelId::TempAlloc)(MemLabelId::TempAlloc);
            GetRenderNodeHooks() = ProbeTestHooks();
            s_Decision = 2;
            m_Renderer = &MakeTestRenderer(Vector3f(3, 0, 0), AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)));
            m_Renderer->GetGameObjectPtr()->SetLayer(5);
            m_Renderer->UpdateTransformInfo();
        }
        ~RenderNodeTest() override
        {
            // The renderer goes while the test hooks still stand, then the hooks are restored, and
            // the default material data is released last, once no installed hook can hand it out
            // any more.
            DestroyTestRenderer(*m_Renderer);
            GetRenderNodeHooks() = m_SavedHooks;
            s_DefaultMaterialData->Release();
        }

        // Fills entry 1 of the two nodes, so a fill that ignored nodeIndex would land in entry 0
        // and be noticed. The node then holds references to its sheets and material data; the
        // caller gives them back with ReleaseRenderNodeReferences, or the counts checked later
        // would be off.
        RenderNode& Fill(uint32_t nodeFlags)
        {
            RenderNodeRequest request;
            request.nodeFlags = nodeFlags;
            request.nodeIndex = 1;
            request.pageBuffer = &m_Buffer;
            EXPECT_EQ(m_Renderer->FillRenderNode(m_Nodes, request), 1);
            return m_Nodes[1];
        }

        ScratchPagePool m_Pool;
        ScratchPageBuffer m_Buffer;
        RenderNodeHooks m_SavedHooks;
        TestRenderer* m_Renderer = nullptr;
        RenderNode m_Nodes[2];
    };
}

TEST_F(RenderNodeTest, EveryFieldOfANodeWithoutMaterialsOrSheets)
{
    m_Renderer->SetMaterialCount(0);
    RenderNode& node = m_Nodes[1];
    // Every byte starts as 0xCD, so a field the fill forgets reads as 0xCDCD and so on instead of
    // passing as zero by luck. The cast to void* tells the compiler that overwriting a class
    // object byte by byte is intended.
    std::memset(static_cast<void*>(&node), 0xCD, sizeof node);
    Fill(0xABCDEF);

    const RendererRenderData& data = m_Renderer->GetRenderData();
    EXPECT_EQ(std::memcmp(&node.renderData.worldMatrix, &data.worldMatrix, sizeof data.worldMatrix), 0);
    EXPECT_EQ(node.renderData.worldAABB, data.worldAABB);
    EXPECT_EQ(node.renderData.sortingData.key, data.sortingData.key);
    EXPECT_EQ(node.renderData.renderingLayerMask, data.renderingLayerMask);
    EXPECT_EQ(node.reserved0, 0u);
    EXPECT_EQ(node.layer, 5);
    EXPECT_EQ(node.materialCount, 0);
    EXPECT_EQ(node.materials, nullptr);
    EXPECT_EQ(node.meshIndex, 0u);
    // The 24 flag bits are stored in two parts: of 0xABCDEF the low sixteen bits, 0xCDEF, go here
    // and the upper eight, 0xAB, into nodeFlagsHigh. GetNodeFlags joins them again.
    EXPECT_EQ(node.nodeFlagsLow, 0xCDEF);
    EXPECT_EQ(node.nodeFlagsHigh, 0xAB);
    EXPECT_EQ(node.GetNodeFlags(), 0xABCDEFu);
    EXPECT_EQ(node.lodMask, 0);
    EXPECT_EQ(node.reserved1, 0u);
    EXPECT_EQ(node.propertySheets, nullptr);
    EXPECT_EQ(node.propertyHashWord, 0u);
    EXPECT_EQ(node.lightProbeProxyVolumeIndex, 0xFFFFFFFFu);
    EXPECT_EQ(node.lateLatchIndex, RenderNode::kNoLateLatch);
    EXPECT_EQ(node.lightProbeSample.coefficients[0], 3.0f) << "usage 1 (the default) with answer 2 interpolates at the bounds centre";
    EXPECT_EQ(node.rendererData, nullptr);
    for (RenderNodeCallback callback : node.drawCallbacks)
        EXPECT_EQ(callback, nullptr);
    EXPECT_EQ(node.nodeOptions, 0u);
    EXPECT_EQ(node.instanceID, m_Renderer->GetInstanceID());
    EXPECT_EQ(node.renderer, static_cast<BaseRenderer*>(m_Renderer));
    ReleaseRenderNodeReferences(node);
}

TEST_F(RenderNodeTest, LightProbeUsageTwoWithoutAVolumeFallsBackToOneInTheNodeOnly)
{
    struct Case
    {
        uint32_t usage;
        uint32_t nodeUsage;
        bool interpolated;
    };
    // Only usage 2 changes on its way into the node. The cases share one node, and their order
    // matters: usage 2 leaves 3.0 in the first coefficient, so the 0.0 expected for usage 3 right
    // after it shows that a fill clears the old sample.
    const Case cases[] = { { 0, 0, false }, { 1, 1, true }, { 2, 1, true }, { 3, 3, false }, { 4, 4, false } };
    for (const Case& c : cases)
    {
        m_Renderer->SetFlagField(RendererFlags::kLightProbeUsage, c.usage);
        RenderNode& node = Fill(0);
        EXPECT_EQ(RendererFlags::kLightProbeUsage.Get(node.renderData.flags), c.nodeUsage) << c.usage;
        // The fallback is written to the node's copy of the flags. The renderer keeps the usage it
        // was given, so a later fill starts from the user's setting again.
        EXPECT_EQ(m_Renderer->GetFlagField(RendererFlags::kLightProbeUsage), c.usage);
        EXPECT_EQ(node.lightProbeSample.coefficients[0], c.interpolated ? 3.0f : 0.0f) << c.usage;
        if (c.interpolated)
        {
            EXPECT_EQ(m_Renderer->GetLastLightProbeTetIndex(), 17);
        }
        ReleaseRenderNodeReferences(node);
    }
}

// The draws write a node's probe values by the decision its fill took; with
// the slot empty the node is lit as lightmapped (no probes, no ambient).
TEST_F(RenderNodeTest, TheNodeKeepsItsLightingDecisionAsItsLightProbeKind)
{
    struct Case
    {
        bool slotFilled;
        int32_t decision;
        uint8_t kind;
    };
    // In the last case the decision is 4 but the slot is empty, so the kind must come out as 0. A
    // fill that got its answer from anywhere else would show a 4.
    const Case cases[] = { { true, 0, 0 }, { true, 1, 1 }, { true, 3, 3 }, { true, 4, 4 }, { true, 5, 5 }, { false, 4, 0 } };
    for (const Case& c : cases)
    {
        s_Decision = c.decision;
        GetRenderNodeHooks().lightingDecision = c.slotFilled ? ProbeTestHooks().lightingDecision : nullptr;
        // The node is used again for each case, so the kind is spoiled first; otherwise a fill
        // that never wrote it could pass on the value of an earlier case.
        m_Nodes[1].lightProbeKind = 0xCD;
        RenderNode& node = Fill(0);
        EXPECT_EQ(node.lightProbeKind, c.kind) << c.decision << (c.slotFilled ? "" : ", slot empty");
        ReleaseRenderNodeReferences(node);
    }
}

TEST_F(RenderNodeTest, OneSheetIsStoredDirectlyAndPerMaterialSheetsAsAnArray)
{
    ShaderPropertySheet block(MemLabelId::TempAlloc);
    block.SetFloat(FastPropertyName("_NodeValue"), 0, 1.0f);
    block.ComputeHash();
    m_Renderer->SetCustomPropertiesForRenderer(&block);
    ShaderPropertySheet* own = m_Renderer->GetCustomProperties();
    ASSERT_NE(own, nullptr);

    RenderNode& single = Fill(0);
    EXPECT_EQ(single.propertySheets, own);
    EXPECT_FALSE(single.HasPropertySheetArray());
    // The word is the hash cut to 32 bits and shifted up by one, which loses the top bit and
    // leaves bit 0 free: 0x80000001 becomes 0x00000002. In the node's own word that free bit is
    // set when propertySheets points to an array.
    EXPECT_EQ(single.propertyHashWord, static_cast<uint32_t>(own->GetContentHash()) << 1);
    // One reference is the renderer's and one the node's. The node shares the renderer's sheet
    // instead of copying it, so the sheet must live until the node is released.
    EXPECT_EQ(own->GetReferenceCount(), 2);
    ReleaseRenderNodeReferences(single);
    EXPECT_EQ(own->GetReferenceCount(), 1);

    m_Renderer->SetMaterialCount(3);
    block.SetFloat(FastPropertyName("_NodeValue"), 0, 2.0f);
    block.ComputeHash();
    // Only slot 1 gets a sheet of its own. Slots 0 and 2 fall back to the renderer's sheet, so the
    // array names that sheet twice.
    m_Renderer->SetCustomPropertiesForMaterial(1, &block);
    ShaderPropertySheet* second = m_Renderer->GetCustomPropertiesForMaterial(1);
    RenderNode& array = Fill(0);
    ASSERT_TRUE(array.HasPropertySheetArray());
    const auto* entries = static_cast<const RenderNodePropertySheet*>(array.propertySheets);
    EXPECT_EQ(entries[0].sheet, own);
    EXPECT_EQ(entries[1].sheet, second);
    EXPECT_EQ(entries[2].sheet, own);
    EXPECT_EQ(entries[1].hashWord, static_cast<uint32_t>(second->GetContentHash()) << 1);
    EXPECT_EQ(entries[1].hashWord & 1u, 0u);
    // The count goes by entries, not by nodes: one reference from the renderer and one each from
    // entries 0 and 2 make 3. The release has to walk the whole array to bring it back to 1.
    EXPECT_EQ(own->GetReferenceCount(), 3);
    ReleaseRenderNodeReferences(array);
    EXPECT_EQ(own->GetReferenceCount(), 1);
    EXPECT_EQ(second->GetReferenceCount(), 1);
}

// The renderer copied its blocks when they were set; a texture destroyed since
// leaves its id there, and once the id names a new texture the node's sheet,
// drawn as it is, must not name that one.
TEST_F(RenderNodeTest, ABlockHoldingAReusedTextureIdReachesTheNodeWithoutIt)
{
    struct Case
    {
        const char* name;
        bool perMaterial;
    };
    const Case cases[] = {{"the renderer's block", false}, {"a material's block", true}};
    StubGfxDevice device;
    CurrentGfxDeviceScope scope(device);
    for (const Case& c : cases)
    {
        auto* gone = static_cast<Texture2D*>(Object::CreateOfType(Texture2D::GetTypeInfo(), &Texture2D::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
        // The id is read while the texture lives. It is all that ties the sheet to the texture
        // afterwards, since the sheet stores the id and no pointer.
        const TextureID goneId = gone->GetTextureID();
        TextureNameSet names{FastPropertyName("_MainTex"), FastPropertyName(), FastPropertyName(), FastPropertyName()};
        ShaderPropertySheet block(MemLabelId::TempAlloc);
        block.SetTexture(names, gone);
        block.ComputeHash();
        if (c.perMaterial)
        {
            m_Renderer->SetMaterialCount(2);
            m_Renderer->SetCustomPropertiesForMaterial(1, &block);
        }
        else
            m_Renderer->SetCustomPropertiesForRenderer(&block);
        ASSERT_NE(goneId, 0) << c.name;
        // Reads the texture id a sheet stores under the name. The bytes are copied out of the
        // packed value data with memcpy, so the read does not depend on how the data is aligned
        // there.
        auto heldBy = [&](const ShaderPropertySheet& sheet) {
            TexEnv held{};
            std::memcpy(&held, sheet.GetValueData() + sheet.GetPropertyOffset(names.name, kShaderPropertyTexture), sizeof(held));
            return held.texture;
        };
        const ShaderPropertySheet* copy = c.perMaterial ? m_Renderer->GetCustomPropertiesForMaterial(1) : m_Renderer->GetCustomProperties();
        ASSERT_NE(copy, nullptr) << c.name;
        // Confirms that the id is in the renderer's copy before the texture is destroyed. Without
        // this the 0 expected after the fill could also come from a block that never held the
        // texture.
        ASSERT_EQ(heldBy(*copy), goneId) << c.name;
        Object::DestroyAndUnregister(gone);
        // The case needs a live texture under the very same id. If none takes it the test stops
        // here, because the stale id would then name nothing and the checks below would prove
        // little.
        Texture2D* taker = NewTextureTakingId<Texture2D>(goneId);
        ASSERT_NE(taker, nullptr) << c.name << ": the destroyed texture's id came back";

        RenderNode& node = Fill(0);
        const ShaderPropertySheet* drawn = node.HasPropertySheetArray()
            ? static_cast<const RenderNodePropertySheet*>(node.propertySheets)[1].sheet
            : static_cast<const ShaderPropertySheet*>(node.propertySheets);
        ASSERT_NE(drawn, nullptr) << c.name;
        EXPECT_EQ(heldBy(*drawn), 0) << c.name << ": the texture that took the id would be drawn";
        EXPECT_EQ(node.propertyHashWord & 1u, c.perMaterial ? 1u : 0u) << c.name;
        ReleaseRenderNodeReferences(node);

        // The same block set again, now naming the texture that took the id, is taken.
        block.SetTexture(names, taker);
        // The new texture carries the id the block held before, so the contents can hash as they
        // did the first time. Setting the block must still take effect, although equal hashes
        // otherwise leave the renderer's sheet as it is.
        block.ComputeHash();
        if (c.perMaterial)
            m_Renderer->SetCustomPropertiesForMaterial(1, &block);
        else
            m_Renderer->SetCustomPropertiesForRenderer(&block);
        const ShaderPropertySheet* renewed = c.perMaterial ? m_Renderer->GetCustomPropertiesForMaterial(1) : m_Renderer->GetCustomProperties();
        EXPECT_EQ(heldBy(*renewed), goneId) << c.name << ": the block naming the new texture was skipped";
        // The renderer serves both cases, so its blocks are dropped before the next one. A
        // leftover block for the whole renderer would otherwise take part in the per-material
        // case.
        m_Renderer->ReleaseAllCustomProperties();
        Object::DestroyAndUnregister(taker);
    }
}

TEST_F(RenderNodeTest, MaterialsCarryTheirSharedDataAndQueueAndEmptySlotsTheDefault)
{
    Material* material = NewObject<Material>();
    material->SetCustomRenderQueue(2501);
    SharedMaterialData& shared = material->UnshareMaterialData();
    m_Renderer->SetMaterialCount(3);
    m_Renderer->SetMaterial(material->GetInstanceID(), 0);
    // Slot 1 is never set and slot 2 holds an id without an object. Both count as empty, so the
    // node gets the default data with queue -1 for them and materialCount stays 3.
    m_Renderer->SetMaterial(987654321, 2); // names nothing

    RenderNode& node = Fill(0);
    ASSERT_EQ(node.materialCount, 3);
    EXPECT_EQ(node.materials[0].sharedData, &shared);
    EXPECT_EQ(node.materials[0].customRenderQueue, 2501);
    for (int32_t i : { 1, 2 })
    {
        EXPECT_EQ(node.materials[i].sharedData, s_DefaultMaterialData) << i;
        EXPECT_EQ(node.materials[i].customRenderQueue, -1) << i;
    }
    EXPECT_EQ(shared.GetReferenceCount(), 2);
    // The fixture's own reference plus one for each of the two empty slots. Default data is
    // counted like a material's own, so the release can treat the entries alike.
    EXPECT_EQ(s_DefaultMaterialData->GetReferenceCount(), 3);
    EXPECT_FALSE(m_Renderer->AreMaterialsReadyForThreadedUse()) << "the shared data is not built yet";
    // The flag is set by hand in place of a real build. With slot 2 then set to id 0, two slots
    // hold no material, which shows that empty slots do not keep the renderer from being ready.
    shared.SetFlag(SharedMaterialData::kBuilt, true);
    m_Renderer->SetMaterial(0, 2);
    EXPECT_TRUE(m_Renderer->AreMaterialsReadyForThreadedUse());
    // The node still holds what it took when it was filled, whatever was changed on the renderer
    // since: the default data falls from 3 to 1 although slot 2 was set again in between.
    ReleaseRenderNodeReferences(node);
    EXPECT_EQ(shared.GetReferenceCount(), 1);
    EXPECT_EQ(s_DefaultMaterialData->GetReferenceCount(), 1);
    Object::DestroyAndUnregister(material);
}

namespace
{
    // Only its material count matters: a list as long as a stored renderer's may be.
    class ManyMaterialsRenderer : public BaseRenderer
    {
    public:
        explicit ManyMaterialsRenderer(int32_t count) : BaseRenderer(kRendererQuadTreeBatchedNode), m_Count(count) {}
        int32_t FillRenderNode(RenderNode*, const RenderNodeRequest&) override { return -1; }
        int32_t GetLayer() const override { return 0; }
        int32_t GetMaterialCount() const override { return m_Count; }
        // Id 0 makes every slot an empty one, which would take a reference to the default material
        // data. An unchanged count there therefore shows that a refused fill stopped before taking
        // references.
        int32_t GetMaterialID(int32_t) const override { return 0; }

    private:
        int32_t m_Count;
    };
}

// Sixteen bytes an entry: from 2^28 entries on the array's size passes 4 GB,
// which a page cannot hold; the node keeps nothing and its writer drops it.
TEST_F(RenderNodeTest, ArraysTooLargeForAPageAreRefusedAndTheNodeDropped)
{
    struct Case
    {
        const char* name;
        int32_t count;
    };
    // In 32 bits these sizes would look harmless: 2^28 entries of 16 bytes wrap to 0, one more
    // wraps to 16, and INT32_MAX entries wrap to 0xFFFFFFF0. The first two would fit into a page
    // and then be written far past its end.
    const Case cases[] = {
        { "exactly 4 GB", 1 << 28 },
        { "16 bytes past 4 GB", (1 << 28) + 1 },
        { "the largest count", INT32_MAX },
    };
    // The sheet lists, all empty slots, as long as the largest count; untouched pages cost nothing.
    const size_t listBytes = size_t(INT32_MAX) * sizeof(ShaderPropertySheet*);
    // Anonymous memory reads as zero, so each entry is a null sheet. The mapping is read-only and
    // reserves no swap space, which lets a list of nearly 16 GB with eight-byte pointers exist
    // without real memory behind it.
    void* list = mmap(nullptr, listBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(list, MAP_FAILED);
    auto* const* sheets = static_cast<ShaderPropertySheet* const*>(list);
    for (const Case& c : cases)
    {
        // A page partly used, as it is past the first node.
        m_Buffer.Clear();
        m_Buffer.Initialize(m_Pool);
        ASSERT_NE(AllocateFromPageBuffer(m_Buffer, 32), nullptr);
        const int32_t defaultReferences = s_DefaultMaterialData->GetReferenceCount();
        LogCapture log;

        RenderNode node;
        // refusedPages only counts up over the three fills, so the value is taken again before
        // each one. A single comparison at the end could not tell which fill was refused.
        uint32_t refused = m_Buffer.refusedPages;
        BaseRenderer::FillNodeProperties(sheets, c.count, &m_Buffer, node);
        EXPECT_GT(m_Buffer.refusedPages, refused) << c.name << ": sheets";
        EXPECT_EQ(node.propertySheets, nullptr) << c.name;
        EXPECT_EQ(node.propertyExtra, 0u) << c.name;

        ManyMaterialsRenderer renderer(c.count);
        refused = m_Buffer.refusedPages;
        renderer.FillNodeMaterials(&m_Buffer, node);
        EXPECT_GT(m_Buffer.refusedPages, refused) << c.name << ": materials";
        EXPECT_EQ(node.materials, nullptr) << c.name;
        EXPECT_EQ(node.materialCount, 0) << c.name;
        refused = m_Buffer.refusedPages;
        renderer.FillNodeMaterialsThreaded(&m_Buffer, node);
        EXPECT_GT(m_Buffer.refusedPages, refused) << c.name << ": materials on a job";
        EXPECT_EQ(node.materials, nullptr) << c.name;
        EXPECT_EQ(s_DefaultMaterialData->GetReferenceCount(), defaultReferences) << c.name;
        EXPECT_EQ(log.Count("more than a page can hold"), 3) << c.name;
        ReleaseRenderNodeReferences(node);
    }
    munmap(list, listBytes);
}

// A request near 4 GB on a partly used page must not wrap the page's measure
// and come back inside it; it needs a page of its own, here one the pool refuses.
TEST(RenderNodePageBuffer, ARequestNear4GBIsNotHandedOutOfTheCurrentPage)
{
    // With 32 bytes already in use, a 32-bit sum would wrap: 0xFFFFFFF0 + 32 gives 16 and
    // 0xFFFFFFFF + 32 gives 31. Both look as if they fitted into the current page.
    const uint32_t sizes[] = { UINT32_MAX - 15, UINT32_MAX };
    for (uint32_t bytes : sizes)
    {
        ScratchPagePool pool("near 4 GB", MemLabelId::TempAlloc, ScratchPagePool::Exhaustion::kReturnNull);
        ScratchPageBuffer buffer;
        buffer.Initialize(pool);
        ASSERT_NE(AllocateFromPageBuffer(buffer, 32), nullptr);
        // Takes the pages the pool has left, so the buffer cannot get a new one. A pointer coming
        // back could then only lie inside the partly used page.
        while (pool.GetPageCount() < ScratchPagePool::kMaxPages)
            ASSERT_NE(pool.AcquirePage(64), nullptr);
        LogCapture log;
        EXPECT_EQ(AllocateFromPageBuffer(buffer, bytes), nullptr) << bytes;
        EXPECT_EQ(buffer.refusedPages, 1u) << bytes;
    }
}

TEST(RenderNodeProbeUsage, ClearingForIntermediateRenderersDropsBothUsagesOnly)
{
    RenderNode node;
    node.renderData.flags = 0xFFFFFFFFu;
    BaseRenderer::ClearNodeProbeUsage(node);
    // Starting from all ones, the result shows exactly which bits are cleared: 0xFFFC1FFF lacks
    // bits 13 to 17, the two usages together, and the other 27 bits must survive.
    EXPECT_EQ(node.renderData.flags, 0xFFFC1FFFu);
    EXPECT_EQ(node.lightProbeProxyVolumeIndex, 0xFFFFFFFFu);
    EXPECT_EQ(node.reflectionProbeIndex, 0xFFFF);
}

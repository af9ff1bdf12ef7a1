// Batch renderer group nodes from a scene cull: which batches get nodes, what
// their draw records hold, how they draw their visible instances, and that the
// culling output lives as long as the nodes that point into it.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/memory/MemoryManager.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/tests/TriangleMesh.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "graphics/shaders/tests/TextureTakingId.h"
#include "graphics/textures/Texture2D.h"
#include "lighting/probes/BatchRenderNodes.h"
#include "lighting/probes/BatchRendererGroup.h"
#include "lighting/probes/BatchRendererGroupBatch.h"
#include "lighting/probes/BatchRendererGroupCulling.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/culling/RenderNodePreparation.h"
#include "rendering/camera/culling/RenderNodeQueue.h"
#include "rendering/camera/culling/SceneCulling.h"
#include "rendering/context/srpbatcher/BatchNodeInstances.h"
#include "rendering/context/tests/DrawRecordingDevice.h"
#include "rendering/context/tests/JobWorkerCounts.h"
#include "rendering/renderers/RenderNode.h"
#include "rendering/renderers/RenderNodeHooks.h"
#include "rendering/renderers/intermediate/tests/BlockTextureRecordingDevice.h"

namespace
{
constexpr uint32_t kExcludedFromCollection = 1u << 29;

// What a group's culling job makes visible: per batch, the instance indices (all
// of a batch when absent), or a count of its own that may be out of range.
struct CullingPlan
{
    std::vector<std::vector<int32_t>> visible;
    std::vector<int32_t> forcedCounts; // -2: the list's size
    int32_t delayMilliseconds = 0;     // before the job writes anything
    // Per batch, an offset and instance count written over the batch's own (none: kept).
    std::vector<std::optional<std::pair<int32_t, int32_t>>> forcedRanges{};
};

struct PlannedRecord
{
    BatchCullingGroupRecord* record;
    const CullingPlan* plan;
};

void RunPlan(void* data)
{
    auto* planned = static_cast<PlannedRecord*>(data);
    BatchCullingGroupRecord& record = *planned->record;
    const CullingPlan& plan = *planned->plan;
    std::this_thread::sleep_for(std::chrono::milliseconds(plan.delayMilliseconds));
    for (int32_t b = 0; b < record.batchCount; ++b)
    {
        BatchVisibility& batch = record.batchVisibility[b];
        const std::vector<int32_t>& indices = plan.visible[size_t(b)];
        for (size_t k = 0; k < indices.size() && int32_t(k) < batch.instanceCount; ++k)
            record.visibleIndices[batch.offset + int32_t(k)] = indices[k];
        const int32_t forced = plan.forcedCounts.empty() ? -2 : plan.forcedCounts[size_t(b)];
        batch.visibleCount = forced == -2 ? int32_t(indices.size()) : forced;
        if (size_t(b) < plan.forcedRanges.size() && plan.forcedRanges[size_t(b)].has_value())
        {
            batch.offset = plan.forcedRanges[size_t(b)]->first;
            batch.instanceCount = plan.forcedRanges[size_t(b)]->second;
        }
    }
    VISTREL_DELETE(planned, MemLabelId::TempJobAlloc);
}

JobFence CullInJob(BatchRendererGroup&, BatchCullingGroupRecord& record, void* userData, const BatchCullingParameters&)
{
    auto* planned = VISTREL_NEW(PlannedRecord, MemLabelId::TempJobAlloc)();
    planned->record = &record;
    planned->plan = static_cast<const CullingPlan*>(userData);
    return ScheduleJobForFence(&RunPlan, planned);
}

std::string Translations(const std::vector<std::string>& calls)
{
    std::string out;
    for (const std::string& call : calls)
        out += (out.empty() ? "" : " ") + (call == "Draw" ? std::string("D") : call.substr(6));
    return out;
}

class BatchRenderNodesTest : public ::testing::Test
{
protected:
    BatchRenderNodesTest() : m_SavedHooks(GetRenderNodeHooks())
    {
        m_OwnsJobSystem = !IsJobSystemCreated();
        if (m_OwnsJobSystem)
            StartJobSystemWithWorkers(2);
        s_Default = VISTREL_NEW(SharedMaterialData, MemLabelId::TempAlloc)(MemLabelId::TempAlloc);
        GetRenderNodeHooks().defaultMaterialData = [] { return s_Default; };
        m_Mesh = NewObject<Mesh>();
        FillTriangleMesh(*m_Mesh);
    }
    ~BatchRenderNodesTest() override
    {
        for (BatchRendererGroup& group : m_Groups)
            RemoveBatchRendererGroup(&group);
        m_Batches.clear();
        DestroyObjectWithChecks(m_Mesh, 0);
        GetRenderNodeHooks() = m_SavedHooks;
        s_Default->Release();
        if (m_OwnsJobSystem)
            StopJobSystem();
    }

    // A group whose batch b has instanceCounts[b] instances at x = 10 b + k.
    BatchRendererGroup& Group(std::initializer_list<int32_t> instanceCounts, const CullingPlan& plan)
    {
        return FillGroup(m_Groups.emplace_back(), instanceCounts, plan);
    }

    BatchRendererGroup& FillGroup(BatchRendererGroup& group, std::initializer_list<int32_t> instanceCounts, const CullingPlan& plan)
    {
        group.nativeCulling = &CullInJob;
        group.userData = const_cast<CullingPlan*>(&plan);
        int32_t b = 0;
        for (int32_t count : instanceCounts)
        {
            BatchRendererGroupBatch& batch = m_Batches.emplace_back();
            batch.meshID = m_Mesh->GetInstanceID();
            ShaderPropertySheet* sheet = VISTREL_NEW(ShaderPropertySheet, MemLabelId::TempAlloc)(MemLabelId::TempAlloc);
            dynamic_array<Matrix4x4f> matrices(MemLabelId::TempAlloc);
            for (int32_t k = 0; k < count; ++k)
                matrices.emplace_back().SetTranslate(Vector3f(float(10 * b + k), 0, 0));
            if (count > 0)
                sheet->SetMatrixArray(FastPropertyName("zeroza_ObjectToWorldArray"), matrices, count);
            batch.SetInstanceProperties(sheet);
            sheet->Release();
            AddBatchToGroup(group, batch, count);
            ++b;
        }
        AddBatchRendererGroup(&group);
        return group;
    }

    // Culls an empty scene with the groups, prepares its nodes and draws each node with `draw`.
    std::vector<std::string> CullPrepareAndDraw(RenderNodeQueue& queue, RenderNodeCallback draw)
    {
        CullResults results;
        CullScene(results);
        PrepareRenderNodes(results, kPrepareLightProbeData, queue);
        std::vector<std::string> drawn;
        for (uint32_t i = 0; i < queue.GetNodeCount(); ++i)
        {
            m_Device.calls.clear();
            draw(queue.GetNodes()[i], &m_Device);
            drawn.push_back(Translations(m_Device.calls));
        }
        return drawn;
    }

    static SharedMaterialData* s_Default;
    bool m_OwnsJobSystem = false;
    RenderNodeHooks m_SavedHooks;
    Mesh* m_Mesh = nullptr;
    std::deque<BatchRendererGroup> m_Groups;
    std::deque<BatchRendererGroupBatch> m_Batches;
    DrawRecordingDevice m_Device;
    CurrentGfxDeviceScope m_Scope{ m_Device };
};
SharedMaterialData* BatchRenderNodesTest::s_Default = nullptr;

TEST_F(BatchRenderNodesTest, VisibleBatchesBecomeNodesThatDrawTheirVisibleInstancesWithAnyWorkerCount)
{
    // Group 0 has no batches (and no list); group 1 batches of 3, 0 and 5 instances;
    // group 2 culls all of its batch away.
    const CullingPlan empty{ {}, {} };
    const CullingPlan first{ { { 0, 2 }, {}, { 4, 1, 3 } }, {} };
    const CullingPlan none{ { { 0, 1 } }, { 0 } };
    Group({}, empty);
    Group({ 3, 0, 5 }, first);
    Group({ 2 }, none);
    struct Case
    {
        const char* name;
        bool meshReady; // a ready mesh gets its node on the collect job, a dirty one in the preparation pass
    };
    for (const Case& test : { Case{ "dirty mesh", false }, Case{ "ready mesh", true } })
    {
        if (test.meshReady)
            m_Mesh->CreateMeshGpuBuffers();
        ForEachJobWorkerCount({ 1, 2, 8 }, [&](int32_t workers) {
            SCOPED_TRACE(testing::Message() << test.name << ", " << workers << " workers");
            RenderNodeQueue queue(MemLabelId::TempJobAlloc);
            EXPECT_EQ(CullPrepareAndDraw(queue, &DrawBatchNode), (std::vector<std::string>{ "0 D 2 D", "24 D 21 D 23 D" }));
            ASSERT_EQ(queue.GetNodeCount(), 2u);
            const int32_t expectedBatches[] = { 0, 2 };
            for (uint32_t i = 0; i < 2; ++i)
            {
                const RenderNode& node = queue.GetNodes()[i];
                const auto& record = *static_cast<const BatchDrawRecord*>(node.rendererData);
                EXPECT_EQ(RendererFlags::kType.Get(node.renderData.flags), uint32_t(kRendererBatchRendererGroup));
                EXPECT_EQ(node.nodeOptions, kBatchNodeCallbackSet);
                EXPECT_EQ(node.meshIndex, m_Mesh->GetMeshID());
                EXPECT_EQ(node.materialCount, 1);
                EXPECT_EQ(node.materials[0].sharedData, s_Default);
                EXPECT_EQ(record.groupIndex, 1) << "its record in the culling output";
                EXPECT_EQ(record.rendererIndex, expectedBatches[i]);
                EXPECT_EQ(record.visibleCount, i == 0 ? 2 : 3);
                EXPECT_EQ(record.properties, m_Batches[size_t(expectedBatches[i])].GetInstanceProperties());
                EXPECT_EQ(record.properties->GetReferenceCount(), 2) << "the batch's and the node's";
            }
            queue.Clear(false);
            EXPECT_EQ(m_Batches[0].GetInstanceProperties()->GetReferenceCount(), 1) << "the node's reference went with it";
        });
    }
}

TEST_F(BatchRenderNodesTest, BatchesWithoutAnythingToDrawGetNoNodeAndBadCullingOutputDrawsOnlyWhatExists)
{
    // Batch 0 is excluded, batch 1 has no mesh, batch 2 claims more visible instances than
    // it has and names instances that do not exist; batch 3 claims none.
    const CullingPlan plan{ { { 0 }, { 0 }, { 1, 7, -3, 0 }, { 0 } }, { 1, 1, 9, -1 } };
    BatchRendererGroup& group = Group({ 1, 1, 4, 1 }, plan);
    group.batchRecords[0].flags |= kExcludedFromCollection;
    m_Batches[1].meshID = 0;
    RenderNodeQueue queue(MemLabelId::TempJobAlloc);
    EXPECT_EQ(CullPrepareAndDraw(queue, &DrawBatchNode), (std::vector<std::string>{ "21 D 20 D" }))
        << "a count clamped to the batch's four instances, and only the two that have matrices drawn";
}

// The callback gets the whole visibility record: an offset or instance count it
// rewrote must not point the node past the group's visible indices.
TEST_F(BatchRenderNodesTest, ARangeTheCallbackRewroteStaysWithinTheGroupsVisibleIndices)
{
    struct Case
    {
        const char* name;
        std::pair<int32_t, int32_t> range; // written over batch 1's (offset 2, 1 instance)
        std::vector<std::string> drawn;
    };
    const Case cases[] = {
        { "offset at the end", { 3, 1 }, { "1 D 0 D" } },
        { "offset far past the end", { 1 << 20, 1 }, { "1 D 0 D" } },
        { "negative offset", { -1, 1 }, { "1 D 0 D" } },
        { "instance count past the end", { 2, 50 }, { "1 D 0 D", "10 D" } },
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        CullingPlan plan{ { { 1, 0 }, { 0 } }, { 2, 50 } };
        plan.forcedRanges = { std::nullopt, test.range };
        BatchRendererGroup& group = Group({ 2, 1 }, plan);
        RenderNodeQueue queue(MemLabelId::TempJobAlloc);
        EXPECT_EQ(CullPrepareAndDraw(queue, &DrawBatchNode), test.drawn);
        queue.Clear(false);
        RemoveBatchRendererGroup(&group);
    }
}

TEST_F(BatchRenderNodesTest, NodesAreMadeOnlyOnceTheGroupsCullingJobsAreDone)
{
    const CullingPlan plan{ { { 2, 0 }, { 1 } }, {}, 30 };
    Group({ 3, 2 }, plan);
    m_Mesh->CreateMeshGpuBuffers(); // nodes made on the collect jobs
    ForEachJobWorkerCount({ 2 }, [&](int32_t) {
        RenderNodeQueue queue(MemLabelId::TempJobAlloc);
        EXPECT_EQ(CullPrepareAndDraw(queue, &DrawBatchNode), (std::vector<std::string>{ "2 D 0 D", "11 D" }));
    });
}

TEST_F(BatchRenderNodesTest, TheInstancedDrawFallsBackToOneDrawPerVisibleInstance)
{
    const CullingPlan plan{ { { 1, 0 } }, {} };
    Group({ 2 }, plan);
    RenderNodeQueue queue(MemLabelId::TempJobAlloc);
    EXPECT_EQ(CullPrepareAndDraw(queue, &DrawBatchNodesInstanced), (std::vector<std::string>{ "1 D 0 D" }));
}

// The SRP batcher reads a batch node through the slot this module fills: a
// batch with a per-instance block has instance metadata, headed by its settings.
TEST_F(BatchRenderNodesTest, TheSRPBatcherReadsANodesVisibleInstancesAndMetadata)
{
    const CullingPlan plan{ { { 1, 0 }, { 2 } }, {} };
    Group({ 2, 3 }, plan);
    const int32_t block = 0;
    m_Batches[1].instanceData = &block;
    m_Batches[1].settings[0] = 42;
    m_Batches[1].subMeshIndex = 0;
    RenderNodeQueue queue(MemLabelId::TempJobAlloc);
    CullPrepareAndDraw(queue, &DrawBatchNode);
    ASSERT_EQ(queue.GetNodeCount(), 2u);
    const std::vector<std::vector<int32_t>> visible = { { 1, 0 }, { 2 } };
    for (uint32_t i = 0; i < 2; ++i)
    {
        BatchNodeInstances instances;
        ASSERT_TRUE(ReadBatchNodeInstances(queue.GetNodes()[i], instances)) << i;
        const auto& record = *static_cast<const BatchDrawRecord*>(queue.GetNodes()[i].rendererData);
        EXPECT_EQ(instances.mesh, &record.mesh) << i;
        EXPECT_EQ(std::vector<int32_t>(instances.visible, instances.visible + instances.visibleCount), visible[i]) << i;
        EXPECT_EQ(instances.hasInstanceMetadata, i == 1) << i;
        EXPECT_EQ(instances.metadataHeader[0], i == 1 ? 42 : 0) << i;
        EXPECT_EQ(instances.propertyBlock, m_Batches[i].GetInstanceProperties()) << i;
    }
    RenderNode meshNode;
    BatchNodeInstances none;
    EXPECT_FALSE(ReadBatchNodeInstances(meshNode, none)) << "a node without the batch draw is not read";
}

TEST_F(BatchRenderNodesTest, TheCullingOutputLivesUntilBothTheCullAndTheQueueReleaseIt)
{
    const CullingPlan plan{ { { 0 } }, {} };
    Group({ 1 }, plan);
    RenderNodeQueue queue(MemLabelId::TempJobAlloc);
    BatchRendererCullingOutput* output = nullptr;
    {
        CullResults results;
        CullScene(results);
        output = static_cast<BatchRendererCullingOutput*>(results.batchCullingOutput);
        ASSERT_NE(output, nullptr);
        PrepareRenderNodes(results, 0, queue);
        EXPECT_EQ(output->refCount.load(), 2);
    }
    EXPECT_EQ(output->refCount.load(), 1) << "the queue still holds it";
    ASSERT_EQ(queue.GetNodeCount(), 1u);
    m_Device.calls.clear();
    DrawBatchNode(queue.GetNodes()[0], &m_Device);
    EXPECT_EQ(Translations(m_Device.calls), "0 D") << "the node reads the visible indices after the cull is gone";
    queue.Clear(false); // frees the output: ASan sees any later use
}

// The owner may edit or free a group once it is culled, before that cull's nodes
// are made: the nodes come from the batches as the cull saw them.
TEST_F(BatchRenderNodesTest, AGroupEditedOrFreedAfterItsCullGivesTheNodesOfThatCull)
{
    const CullingPlan plan{ { { 1, 0 } }, {} };
    struct Case
    {
        const char* name;
        bool freesTheGroup; // else adds batches, moving the group's batch list
    };
    for (const Case& test : { Case{ "batches added", false }, Case{ "group removed and freed", true } })
    {
        SCOPED_TRACE(test.name);
        auto group = std::make_unique<BatchRendererGroup>();
        FillGroup(*group, { 2 }, plan);
        RenderNodeQueue queue(MemLabelId::TempJobAlloc);
        CullResults results;
        CullScene(results);
        if (test.freesTheGroup)
        {
            RemoveBatchRendererGroup(group.get());
            group.reset();
        }
        else
        {
            for (int32_t b = 0; b < 64; ++b)
                AddBatchToGroup(*group, m_Batches.emplace_back(), 1);
        }
        PrepareRenderNodes(results, 0, queue);
        ASSERT_EQ(queue.GetNodeCount(), 1u) << "only the culled batch";
        m_Device.calls.clear();
        DrawBatchNode(queue.GetNodes()[0], &m_Device);
        EXPECT_EQ(Translations(m_Device.calls), "1 D 0 D");
        queue.Clear(false);
        if (group != nullptr)
            RemoveBatchRendererGroup(group.get());
    }
}

// A batch listed by two groups appears twice in one pass; with enough batches
// the two entries fall to different collect jobs, which fill the batch's probes
// at the same time (ThreadSanitizer sees a shared search hint).
TEST_F(BatchRenderNodesTest, ABatchListedByTwoGroupsGetsProbesOnConcurrentCollectJobs)
{
    GetRenderNodeHooks().lightingDecision = [](uint32_t, uint16_t, uint16_t, uint8_t, const void*) { return 2; };
    GetRenderNodeHooks().interpolateLightProbes = [](const Vector3f&, int32_t& hint, RenderNodeLightProbeSample& sample, const void*) {
        // Long enough for the other job to reach the batch meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sample.coefficients[0] = 1.0f;
        sample.tetrahedronHint = hint = 3;
    };
    m_Mesh->CreateMeshGpuBuffers(); // nodes made on the collect jobs
    BatchRendererGroupBatch& shared = m_Batches.emplace_back();
    shared.meshID = m_Mesh->GetInstanceID();
    RendererRenderData& data = shared.GetRenderDataForWrite();
    data.flags = RendererFlags::kLightProbeUsage.Set(data.flags, 1);
    ShaderPropertySheet* sheet = VISTREL_NEW(ShaderPropertySheet, MemLabelId::TempAlloc)(MemLabelId::TempAlloc);
    dynamic_array<Matrix4x4f> matrices(MemLabelId::TempAlloc);
    matrices.emplace_back().SetIdentity();
    sheet->SetMatrixArray(FastPropertyName("zeroza_ObjectToWorldArray"), matrices, 1);
    shared.SetInstanceProperties(sheet);
    sheet->Release();

    // The shared batch first in one group and last in the other, apart by far more than a block.
    constexpr int32_t kOthers = 300;
    CullingPlan plan;
    plan.visible.assign(kOthers + 1, {});
    plan.visible.front() = { 0 };
    plan.visible.back() = { 0 };
    for (bool sharedFirst : { true, false })
    {
        BatchRendererGroup& group = m_Groups.emplace_back();
        group.nativeCulling = &CullInJob;
        group.userData = &plan;
        if (sharedFirst)
            AddBatchToGroup(group, shared, 1);
        for (int32_t b = 0; b < kOthers; ++b)
            AddBatchToGroup(group, m_Batches.emplace_back(), 0); // meshless: no node
        if (!sharedFirst)
            AddBatchToGroup(group, shared, 1);
        AddBatchRendererGroup(&group);
    }
    ForEachJobWorkerCount({ 4 }, [&](int32_t) {
        RenderNodeQueue queue(MemLabelId::TempJobAlloc);
        EXPECT_EQ(CullPrepareAndDraw(queue, &DrawBatchNode), (std::vector<std::string>{ "0 D", "0 D" }));
        for (uint32_t i = 0; i < queue.GetNodeCount(); ++i)
        {
            EXPECT_EQ(queue.GetNodes()[i].lightProbeSample.coefficients[0], 1.0f) << i;
            EXPECT_EQ(queue.GetNodes()[i].lightProbeSample.tetrahedronHint, 3) << i;
        }
    });
}

// The loops and the context's draws read the renderer type, shadow casting and
// receiving and light probe usage from the node's flags word.
TEST_F(BatchRenderNodesTest, BatchNodesCarryTheirBatchsFlags)
{
    const CullingPlan plan{ { { 0 }, { 0 }, { 0 }, { 0 } }, {} };
    Group({ 1, 1, 1, 1 }, plan);
    const uint32_t kind = RendererFlags::kType.Set(0, kRendererBatchRendererGroup);
    const uint32_t cases[] = {
        kind,
        RendererFlags::kCastShadows.Set(kind, 2),
        RendererFlags::kReceiveShadows.Set(kind, 1),
        RendererFlags::kLightProbeUsage.Set(kind, 4),
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        m_Batches[i].GetRenderDataForWrite().flags = cases[i];
    RenderNodeQueue queue(MemLabelId::TempJobAlloc);
    CullPrepareAndDraw(queue, &DrawBatchNode);
    ASSERT_EQ(queue.GetNodeCount(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(queue.GetNodes()[i].GetNodeFlags(), cases[i]) << "batch " << i;
}

TEST_F(BatchRenderNodesTest, WithoutGroupsThereAreNoBatchListsAndNoNodes)
{
    CullResults results;
    CullScene(results);
    EXPECT_EQ(results.batchCullingOutput, nullptr);
    EXPECT_TRUE(results.batchLists.empty());
    RenderNodeQueue queue(MemLabelId::TempJobAlloc);
    EXPECT_FALSE(PrepareRenderNodes(results, 0, queue));
}
// The batch copies the block set on it; a texture destroyed since leaves its id
// there, and once the id names a new texture the batch's node, whose block the
// device applies as it is, must not hand the device that texture, whether its
// mesh leaves the node to the preparation pass or lets a collect job make it.
TEST_F(BatchRenderNodesTest, ABlockHoldingAReusedTextureIdReachesTheDeviceWithoutIt)
{
    const CullingPlan plan{ { { 0 } }, {} };
    Group({ 1 }, plan);
    BatchRendererGroupBatch& batch = m_Batches[0];
    struct Case
    {
        const char* name;
        bool meshReady;
    };
    for (const Case& test : { Case{ "dirty mesh", false }, Case{ "ready mesh", true } })
    {
        SCOPED_TRACE(test.name);
        if (test.meshReady)
            m_Mesh->CreateMeshGpuBuffers();
        auto* gone = static_cast<Texture2D*>(Object::CreateOfType(Texture2D::GetTypeInfo(), &Texture2D::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
        const TextureID goneId = gone->GetTextureID();
        ASSERT_NE(goneId, 0);
        TextureNameSet names{ FastPropertyName("_MainTex"), FastPropertyName(), FastPropertyName(), FastPropertyName() };
        ShaderPropertySheet block(MemLabelId::TempAlloc);
        block.SetTexture(names, gone);
        block.ComputeHash();
        batch.SetCustomProperties(&block);
        Object::DestroyAndUnregister(gone);
        Texture2D* taker = NewTextureTakingId<Texture2D>(goneId);
        ASSERT_NE(taker, nullptr) << "the destroyed texture's id came back";
        ForEachJobWorkerCount({ 2 }, [&](int32_t) {
            RenderNodeQueue queue(MemLabelId::TempJobAlloc);
            CullResults results;
            CullScene(results);
            PrepareRenderNodes(results, kPrepareLightProbeData, queue);
            ASSERT_EQ(queue.GetNodeCount(), 1u);
            BlockTextureRecordingDevice device;
            DrawBatchNode(queue.GetNodes()[0], &device);
            ASSERT_EQ(device.textures.size(), 1u) << "the draw handed the device the block";
            EXPECT_EQ(device.textures[0], 0) << "the texture that took the id would be drawn";
        });
        batch.ReleaseCustomProperties();
        Object::DestroyAndUnregister(taker);
    }
}
} // namespace

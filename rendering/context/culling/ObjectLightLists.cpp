/*
 * Builds two lists for the render nodes of a view: the lights that reach each node and the
 * reflection probes it uses. The schedule functions run on the calling thread, gather the inputs
 * into a heap-allocated job and split the nodes into blocks. Each block appends to its own array
 * and stores offsets relative to that array, so blocks never write to the same element. A
 * completion step then joins the blocks in node order, rebases the offsets into PerObjectLists and
 * deletes the job. The input nodes, lights and probes are borrowed, and the output lists must
 * outlive the job.
 */
#include "rendering/context/culling/ObjectLightLists.h"

#include <algorithm>
#include <cmath>

#include "core/jobs/JobBlocks.h"
#include "core/jobs/JobSystem.h"
#include "core/memory/MemoryManager.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "rendering/camera/ProjectionHelpers.h"
#include "rendering/camera/culling/RenderNodeQueue.h"
#include "rendering/camera/lighting/LightAttenuation.h"
#include "rendering/camera/lighting/LightClassification.h"
#include "rendering/context/BoundsOverlap.h"
#include "rendering/context/LightCullingTypes.h"
#include "rendering/context/ReflectionProbeCulling.h"
#include "rendering/renderers/RendererTypes.h"

namespace
{
    // Bounds both the block table and the per-block output arrays of a job.
    constexpr uint32_t kMaxBlocks = 16;
    constexpr uint32_t kForcePerObjectLightsFlags = 0x38000u;
    constexpr int32_t kLastOpaqueQueue = 2500;
    // Both 0xFFFE and 0xFFFF mean that a node has no lightmap, so a single less-than test covers
    // the two.
    constexpr uint16_t kFirstNoLightmapIndex = 0xFFFE;
    constexpr uint16_t kNoAssignedProbe = 0xFFFF;

    // Turns a wanted number of pairs per block into a node count. With 200 nodes, 10 lights, 500
    // pairs and rounding 499, (2000 + 499) / 500 gives 4 blocks, so 50 nodes each. When one node
    // alone exceeds the pair budget the division can reach 0, and the result is raised to 1.
    uint32_t MinimumBlockSize(uint32_t nodes, uint64_t perNode, uint64_t pairsPerBlock, uint64_t rounding)
    {
        // The product is taken in 64 bits because nodes times lights can exceed 32 bits.
        const uint64_t blocks = (uint64_t(nodes) * perNode + rounding) / pairsPerBlock;
        return blocks == 0 ? 1u : std::max<uint32_t>(1u, uint32_t(nodes / blocks));
    }

    // The split shared by both jobs: per block its output, per node its
    // offset into the block's output, merged by the completion step.
    template<class Entry>
    struct ListJob
    {
        const RenderNode* nodes = nullptr;
        uint32_t nodeCount = 0;
        JobBlock blocks[kMaxBlocks];
        uint32_t blockCount = 0;
        // One output per block: workers append without locks, and Merge restores node order
        // because the blocks are joined in index order.
        dynamic_array<Entry> blockEntries[kMaxBlocks];
        dynamic_array<uint32_t> nodeOffsets{ MemLabelId::TempJobAlloc };
        // Borrowed from the caller's PerObjectLists, whose destructor waits for the fences before
        // these arrays go away.
        dynamic_array<Entry>* entries = nullptr;
        dynamic_array<uint32_t>* offsets = nullptr;

        // Call it after nodeCount is set. The per-node reserve is only a guess that saves
        // regrowth; a block may append more than that.
        void Split(uint32_t minimumPerBlock, uint32_t reservePerNode, MemLabelId label)
        {
            blockCount = SplitWorkIntoBlocks(blocks, nodeCount, minimumPerBlock);
            for (uint32_t b = 0; b < blockCount; ++b)
            {
                blockEntries[b].set_memory_label(label);
                blockEntries[b].reserve(blocks[b].count * reservePerNode);
            }
            // Left uninitialized because the blocks write an offset for each of their nodes,
            // including those that get no entries.
            nodeOffsets.resize_uninitialized(nodeCount);
        }

        // Runs alone after every block; the flag bits of the offsets stay.
        void Merge()
        {
            size_t total = 0;
            for (uint32_t b = 0; b < blockCount; ++b)
                total += blockEntries[b].size();
            // Drops what an earlier build left, since the bases below are counted from an empty
            // array.
            entries->clear();
            entries->reserve(total);
            offsets->resize_uninitialized(nodeCount + 1);
            for (uint32_t b = 0; b < blockCount; ++b)
            {
                const uint32_t base = uint32_t(entries->size());
                // Adding the base leaves bit 31 alone as long as the entry total stays below 2^31.
                // If earlier blocks hold 7 entries, a local offset of 0x80000003 becomes
                // 0x8000000A: entry 10, still flagged.
                for (uint64_t i = blocks[b].start; i < blocks[b].start + blocks[b].count; ++i)
                    (*offsets)[i] = nodeOffsets[i] + base;
                entries->resize_uninitialized(base + blockEntries[b].size());
                std::copy(blockEntries[b].begin(), blockEntries[b].end(), entries->begin() + base);
            }
            (*offsets)[nodeCount] = uint32_t(entries->size());
        }
    };

    // A spot light's frustum, built once per view instead of once per node.
    struct SpotFrustum
    {
        Plane planes[6];
    };

    struct LightJob : ListJob<ObjectLightEntry>
    {
        const ActiveLight* lights = nullptr;
        // The active lights are sorted by group, and each end is the running sum of the group
        // counts. With 1 directional light, 2 spots and 3 point or area lights on screen the ends
        // are 1, 3 and 6, and off-screen spots start at index 6.
        int32_t directionalEnd = 0;
        int32_t onScreenSpotEnd = 0;
        int32_t onScreenEnd = 0;
        int32_t offScreenSpotEnd = 0;
        int32_t lightCount = 0;
        dynamic_array<SpotFrustum> spotFrustums{ MemLabelId::TempJobAlloc }; // per active light; only spot entries used
        dynamic_array<uint32_t> needsLights{ MemLabelId::TempJobAlloc };     // one bit per node
    };

    // Entries are indices into the cull's probe records, culled ones included, and not places in
    // the list handed to managed code; ScriptableCullArrays::probePlaces translates between the
    // two.
    struct ProbeJob : ListJob<int32_t>
    {
        const VisibleReflectionProbeRecord* probes = nullptr;
        int32_t probeCount = 0;
    };

    // Multiplies the spot's projection by the world-to-light matrix and takes the six planes from
    // the product, so they are in world space and can be tested against world boxes.
    SpotFrustum BuildSpotFrustum(const ActiveLight& light)
    {
        const float range = light.range;
        const float nearPlane = std::max(range * 1e-5f, 1e-4f);
        // Far stays beyond near even for a light without range: range 0 gives near 0.0001 and far
        // 0.0002, so the projection never divides by a zero depth.
        const float farPlane = std::max(nearPlane + 1e-4f, range);
        Matrix4x4f projection;
        projection.SetPerspectiveCotan(light.spotCotangent, nearPlane, farPlane);
        Matrix4x4f worldToLight;
        InvertMatrixAffine(light.localToWorld, worldToLight);
        // The light shines along its positive Z axis while the projection looks down negative Z,
        // so the Z row is negated before the two are combined.
        for (int32_t column = 0; column < 4; ++column)
            worldToLight.Get(2, column) = -worldToLight.Get(2, column);
        Matrix4x4f product = projection;
        product.MultiplyInPlace(worldToLight);
        SpotFrustum frustum;
        ExtractProjectionPlanes(product, frustum.planes);
        // The cone starts at the light: a near plane at the projection's near distance,
        // which grows with the range, would leave out what stands right in front of it.
        const Vector3f forward = light.localToWorld.GetAxis(2);
        // The plane passes through the light and faces along its direction. A light at z = 5
        // shining along +Z gets normal (0, 0, 1) and distance -5, so a point at z = 7 yields 2 and
        // lies in front.
        frustum.planes[4] = Plane(forward.x, forward.y, forward.z, -Dot(forward, light.localToWorld.GetPosition()));
        return frustum;
    }

    // The material's own queue wins when it is not negative, then the shader's. Without a shader
    // the answer is 2000, which counts as opaque here.
    int32_t MaterialQueue(const RenderNodeMaterial& material)
    {
        if (material.customRenderQueue >= 0)
            return material.customRenderQueue;
        const Shader* shader = material.sharedData != nullptr ? material.sharedData->shader : nullptr;
        const RuntimeShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
        return runtime != nullptr ? runtime->queue : 2000;
    }

    // A subshader index of -1 means the shader has none for that path. Path 2 uses its own slot
    // and other values share slot 3; the caller has already handled paths below 2. A material
    // without a shader has no deferred pass, so its node keeps a light list.
    bool HasDeferredPass(const RenderNodeMaterial& material, int32_t renderingPath)
    {
        const Shader* shader = material.sharedData != nullptr ? material.sharedData->shader : nullptr;
        const RuntimeShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
        return runtime != nullptr && runtime->pathSubShader[renderingPath == 2 ? 2 : 3] != -1;
    }

    bool IsLightmapped(const RenderNode& node) { return node.renderData.lightmapIndex < kFirstNoLightmapIndex; }

    // A deferred path lights opaque nodes itself; the rest still need a list.
    bool NodeNeedsLights(const RenderNode& node, int32_t renderingPath, bool fewRenderTargets, bool mixedMainLight)
    {
        if (renderingPath < 2)
            return true;
        // Lightmapped nodes keep a list when the device offers at most 4 render targets or when
        // the main light is mixed.
        if ((fewRenderTargets || mixedMainLight) && IsLightmapped(node))
            return true;
        if ((node.GetNodeFlags() & kForcePerObjectLightsFlags) != 0)
            return true;
        // One transparent material, or one without a deferred pass, is enough to give the whole
        // node a list. A node with no materials falls through to false.
        for (int32_t m = 0; m < node.materialCount; ++m)
            if (MaterialQueue(node.materials[m]) > kLastOpaqueQueue || !HasDeferredPass(node.materials[m], renderingPath))
                return true;
        return false;
    }

    // Descending importance, a NaN one (a light of NaN colour) after every number:
    // compared as it is, NaN would leave the numbers around it out of order.
    bool MoreImportant(const ObjectLightEntry& a, const ObjectLightEntry& b)
    {
        // Two NaN values compare as equal and a number comes before NaN, which keeps the strict
        // ordering std::sort requires.
        if (std::isnan(b.importance))
            return !std::isnan(a.importance);
        return a.importance > b.importance;
    }

    // Walks the lights in group order and appends those that reach the node. On return
    // offScreenMark holds the size `out` had before the first off-screen light was considered.
    void AddNodeLights(const LightJob& job, const RenderNode& node, dynamic_array<ObjectLightEntry>& out, size_t& offScreenMark)
    {
        // The layer must be below 32 for this shift to be defined.
        const uint32_t layerBit = 1u << node.layer;
        const bool lightmapped = IsLightmapped(node);
        const AABB& world = node.renderData.worldAABB;
        // A world box set by the user says where the renderer draws; the mesh's box would overrule it.
        const bool worldOverride = RendererFlags::kWorldBoundsOverride.Get(node.renderData.flags) != 0;
        for (int32_t index = 0; index < job.lightCount; ++index)
        {
            // Runs before the skip test, so the mark is set even if the first off-screen light
            // does not affect this node.
            if (index == job.onScreenEnd)
                offScreenMark = out.size();
            const ActiveLight& light = job.lights[index];
            if (LightSkipsNode(light, layerBit, lightmapped))
                continue;
            const bool directional = index < job.directionalEnd;
            const bool spot = (index >= job.directionalEnd && index < job.onScreenSpotEnd) ||
                              (index >= job.onScreenEnd && index < job.offScreenSpotEnd);
            if (spot)
            {
                // The cheap box test rejects most distant nodes before the six planes are tried.
                // The frustum is looked up by light index, which is why that array has a slot per
                // light.
                if (!CenterExtentBoxesOverlap(light.worldBounds, world) || !BoxInsideSixPlanes(world, job.spotFrustums[index].planes))
                    continue;
            }
            else if (!directional)
            {
                const BoundingSphere sphere{ light.position, light.range };
                // The world box is a loose fit around a rotated mesh, so a sphere that touches it
                // is tested again against the local box under the node's matrix.
                if (!SphereIntersectsBox(world, sphere) ||
                    (!worldOverride &&
                     !SphereIntersectsTransformedBox(node.renderData.localAABB, node.renderData.worldMatrix, node.renderData.transformType, sphere)))
                    continue;
            }
            AddObjectLightEntry(job.lights, world.m_Center, index, out);
        }
        // Without off-screen lights the loop never reaches onScreenEnd, so the mark is moved to
        // the end here and the node is not flagged.
        if (job.onScreenEnd >= job.lightCount)
            offScreenMark = out.size();
    }

    void LightListBlock(void* userData, uint32_t blockIndex)
    {
        LightJob& job = *static_cast<LightJob*>(userData);
        const JobBlock& block = job.blocks[blockIndex];
        dynamic_array<ObjectLightEntry>& out = job.blockEntries[blockIndex];
        for (uint64_t i = block.start; i < block.start + block.count; ++i)
        {
            const uint32_t start = uint32_t(out.size());
            // Stored before the skip below: a node that needs no lights gets the same offset as
            // the next one, which reads as an empty range.
            job.nodeOffsets[i] = start;
            if ((job.needsLights[i / 32] & (1u << (i % 32))) == 0)
                continue;
            size_t offScreenMark = start;
            AddNodeLights(job, job.nodes[i], out, offScreenMark);
            // Sorts this node's entries only; earlier nodes of the block are already final.
            // Sorting mixes on-screen and off-screen lights, but the mark still works as a count:
            // mark 15 and size 16 mean that one light is off screen.
            std::sort(out.begin() + start, out.end(), MoreImportant);
            if (out.size() > offScreenMark)
                job.nodeOffsets[i] |= kObjectLightsOffScreen;
        }
    }

    void LightListCompletion(void* userData)
    {
        LightJob* job = static_cast<LightJob*>(userData);
        job->Merge();
        VISTREL_DELETE(job, MemLabelId::TempJobAlloc);
    }

    // Boxes that only touch meet too, and a renderer without thickness on an
    // axis (a floor, a point) meets a probe that holds it: such an axis counts
    // as a whole one in the overlap volume, which is then never 0.
    bool BoxesMeet(const AABB& a, const AABB& b)
    {
        // The overlap runs from the larger minimum to the smaller maximum. Ranges [0, 2] and [2,
        // 5] give low 2 and high 2, which meet; [0, 2] and [3, 5] give low 3 and high 2, which do
        // not.
        const Vector3f low = Vector3f(std::max(a.GetMin().x, b.GetMin().x), std::max(a.GetMin().y, b.GetMin().y), std::max(a.GetMin().z, b.GetMin().z));
        const Vector3f high = Vector3f(std::min(a.GetMax().x, b.GetMax().x), std::min(a.GetMax().y, b.GetMax().y), std::min(a.GetMax().z, b.GetMax().z));
        return high.x >= low.x && high.y >= low.y && high.z >= low.z;
    }

    // A culled record is in no probe list a pipeline is handed: no object may name it.
    void AddNodeProbes(const ProbeJob& job, const RenderNode& node, dynamic_array<int32_t>& out)
    {
        if (RendererFlags::kReflectionProbeUsage.Get(node.renderData.flags) == 0)
            return;
        if (node.reflectionProbeIndex != kNoAssignedProbe)
        {
            // Read as a signed 16-bit number and compared in 64 bits, so 0xFFFE matches a
            // probeIndex of -2 and not 65534.
            const int64_t assigned = int16_t(node.reflectionProbeIndex);
            for (int32_t p = 0; p < job.probeCount; ++p)
                if (job.probes[p].visible != 0 && int64_t(job.probes[p].probeIndex) == assigned)
                {
                    // An assigned probe is the node's only entry, whether or not its bounds touch
                    // the node.
                    out.push_back(p);
                    return;
                }
        }
        // Also reached when the assigned probe is absent or culled, so such a node falls back to
        // the probes around it. Entries come out in record order, not by importance.
        for (int32_t p = 0; p < job.probeCount; ++p)
            if (job.probes[p].visible != 0 && BoxesMeet(job.probes[p].bounds, node.renderData.worldAABB))
                out.push_back(p);
    }

    void ProbeListBlock(void* userData, uint32_t blockIndex)
    {
        ProbeJob& job = *static_cast<ProbeJob*>(userData);
        const JobBlock& block = job.blocks[blockIndex];
        dynamic_array<int32_t>& out = job.blockEntries[blockIndex];
        for (uint64_t i = block.start; i < block.start + block.count; ++i)
        {
            // Probe offsets carry no flag bit and can be used without a mask.
            job.nodeOffsets[i] = uint32_t(out.size());
            AddNodeProbes(job, job.nodes[i], out);
        }
    }

    void ProbeListCompletion(void* userData)
    {
        ProbeJob* job = static_cast<ProbeJob*>(userData);
        // Merge reads the block arrays that the job owns, so it has to come before the delete.
        job->Merge();
        VISTREL_DELETE(job, MemLabelId::TempJobAlloc);
    }
}

void PerObjectLists::WaitForJobs()
{
    WaitForFence(lightFence);
    WaitForFence(probeFence);
}

bool LightSkipsNode(const ActiveLight& light, uint32_t layerBit, bool lightmapped)
{
    // The mask is compared as unsigned bits, so a culling mask of -1 accepts any layer.
    return (lightmapped && light.bakeCategory != 0) || (uint32_t(light.cullingMask) & layerBit) == 0;
}

void AddObjectLightEntry(const ActiveLight* lights, const Vector3f& nodeCenter, int32_t lightIndex, dynamic_array<ObjectLightEntry>& out)
{
    const ActiveLight& light = lights[lightIndex];
    float importance = light.luminance;
    // A shadow-casting directional light counts 16 times its luminance: 0.5 becomes 8, which moves
    // it ahead of equally bright lights without shadows.
    if (light.type == kCulledLightDirectional)
        importance *= light.shadowType != 0 ? 16.0f : 1.0f;
    else
        importance *= LightAttenuationAtDistance(SqrMagnitude(nodeCenter - light.position), light.range * light.range);
    // The bias is added after the weighting, so distance does not weaken the render mode's say in
    // the order.
    out.push_back(ObjectLightEntry{ lightIndex, importance + GetLightRenderModeBias(light.renderMode) });
}

void ScheduleObjectLightLists(int32_t renderingPath, const RenderNodeQueue& queue, const LightCullingResults& lights, PerObjectLists& lists)
{
    const uint32_t nodeCount = queue.GetNodeCount();
    const int32_t lightCount = int32_t(lights.activeLights.size());
    // Returns before the lists are touched, so a fresh PerObjectLists stays empty and has no
    // offsets. Readers must handle that before indexing by node.
    if (nodeCount == 0 || lightCount == 0)
        return;
    LightJob* job = VISTREL_NEW(LightJob, MemLabelId::TempJobAlloc)();
    job->nodes = queue.GetNodesData();
    job->nodeCount = nodeCount;
    job->lights = lights.activeLights.data();
    job->lightCount = lightCount;
    const int64_t* counts = lights.counts;
    job->directionalEnd = int32_t(counts[kOnScreenDirectional]);
    job->onScreenSpotEnd = job->directionalEnd + int32_t(counts[kOnScreenSpot]);
    job->onScreenEnd = job->onScreenSpotEnd + int32_t(counts[kOnScreenPoint] + counts[kOnScreenArea]);
    job->offScreenSpotEnd = job->onScreenEnd + int32_t(counts[kOffScreenSpot]);
    job->spotFrustums.resize_initialized(size_t(lightCount), SpotFrustum{});
    // The range also spans the on-screen point and area lights between the two spot groups; the
    // test inside leaves their slots at the default.
    for (int32_t i = job->directionalEnd; i < std::min(job->offScreenSpotEnd, lightCount); ++i)
        if (i < job->onScreenSpotEnd || i >= job->onScreenEnd)
            job->spotFrustums[i] = BuildSpotFrustum(job->lights[i]);

    const bool fewRenderTargets = GetGraphicsCaps().maxMRTs <= 4;
    const ActiveLight* main = lights.hasMainLight ? &lights.activeLights[0] : nullptr;
    const bool mixedMainLight = main != nullptr && main->light != nullptr && main->bakeCategory == 1;
    // One bit per node, rounded up to whole words: 33 nodes take 2 words. They are filled here and
    // not in the blocks, because nodes of two blocks can share a word and parallel writes would
    // lose bits.
    job->needsLights.resize_initialized((nodeCount + 31) / 32, 0u);
    for (uint32_t i = 0; i < nodeCount; ++i)
        if (NodeNeedsLights(job->nodes[i], renderingPath, fewRenderTargets, mixedMainLight))
            job->needsLights[i / 32] |= 1u << (i % 32);

    job->entries = &lists.lightEntries;
    job->offsets = &lists.lightOffsets;
    job->Split(MinimumBlockSize(nodeCount, uint64_t(lightCount), 500, 499), 5, MemLabelId::TempJobAlloc);
    // The completion step deletes the job, possibly before this call returns, so it must not be
    // used afterwards.
    ScheduleParallelJob(lists.lightFence, LightListBlock, job, job->blockCount, LightListCompletion);
}

void ScheduleObjectProbeLists(const RenderNodeQueue& queue, const dynamic_array<VisibleReflectionProbeRecord>& probes, PerObjectLists& lists)
{
    const uint32_t nodeCount = queue.GetNodeCount();
    if (nodeCount == 0 || probes.empty())
        return;
    ProbeJob* job = VISTREL_NEW(ProbeJob, MemLabelId::TempJobAlloc)();
    job->nodes = queue.GetNodesData();
    job->nodeCount = nodeCount;
    job->probes = probes.data();
    job->probeCount = int32_t(probes.size());
    job->entries = &lists.probeIndices;
    job->offsets = &lists.probeOffsets;
    // Box tests are cheap, so a block aims at 2000 pairs: 1000 nodes and 4 probes give (4000 +
    // 1999) / 2000 = 2 blocks of 500 nodes.
    job->Split(MinimumBlockSize(nodeCount, probes.size(), 2000, 1999), 2, MemLabelId::DynamicArray);
    ScheduleParallelJob(lists.probeFence, ProbeListBlock, job, job->blockCount, ProbeListCompletion);
}

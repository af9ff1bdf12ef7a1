/*
 * Turns a run of shadow draw settings for one light into a pooled pass that says which caster each
 * split draws. PrepareShadowPass checks the light, takes a pass and copies in everything later
 * steps read; ScheduleShadowCasterJobs then queues SplitAndSortCasters behind the extraction's
 * fence. That job fills the casters, draw items and split masks, raises jobsDone and drops its own
 * reference, so the pass outlives whoever lets go first. ReleaseShadowPass ends the caller's
 * share. Light setup, extraction and the caster test are reached through hooks, and leaving one of
 * those uninstalled is logged once while the draw goes on.
 */
#include <algorithm>
#include <cstring>

#include "core/jobs/JobBatch.h"
#include "core/jobs/JobSystem.h"
#include "core/log/Log.h"
#include "core/profiler/ProfilerCategories.h"
#include "core/profiler/ProfilerMarker.h"
#include "core/math/AABB.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/culling/SceneCullingHooks.h"
#include "rendering/context/shadows/ShadowDrawing.h"
#include "rendering/context/shadows/ShadowPass.h"
#include "rendering/renderers/RenderNode.h"
#include "rendering/renderers/RendererTypes.h"

namespace
{
    constexpr int32_t kShadowCasterPassType = 8;

    ProfilerMarker s_PrepareMarker(kProfilerCategoryRender, "Shadows.PrepareDrawShadows");
    ProfilerMarker s_SplitMarker(kProfilerCategoryRender, "Shadows.SplitAndSortCasters");

    // Hands its argument back so the warning can sit inside a condition: in "SlotFilled(hook !=
    // nullptr, ...) && hook(...)" the hook is called only when it exists.
    bool SlotFilled(bool filled, const char* message)
    {
        if (!filled)
            LogMessageOnce(message, kLogScriptingWarning, 0);
        return filled;
    }

    // Light matrices carry no scale: the inverse rotation is the transposed one.
    Matrix4x4f InverseRotation(const Matrix4x4f& lightMatrix)
    {
        Matrix4x4f rotation = lightMatrix;
        // Column 3 holds the translation. Left in, the transpose would move it into the bottom row
        // and the result would no longer be a pure rotation.
        rotation.Get(0, 3) = rotation.Get(1, 3) = rotation.Get(2, 3) = 0;
        rotation.Transpose();
        return rotation;
    }

    bool FilterAdmits(int32_t filter, const RenderNode& node)
    {
        const bool isStatic = RendererFlags::kStaticShadowCaster.Get(node.GetNodeFlags()) != 0;
        // 1 keeps the non-static casters, 2 the static ones; any other value, 0 included, admits
        // both.
        return filter == 1 ? !isStatic : filter == 2 ? isStatic : true;
    }

    // The node's draw items, appended; false when it has none.
    bool CollectDrawItems(const RenderNode& node, dynamic_array<ShadowDrawItem>& items)
    {
        const int32_t disabledTag = PassTypeLightModeTags[kShadowCasterPassType];
        // The list is shared by all nodes of the pass, so only growth past this size shows that
        // the present node added something.
        const size_t first = items.size();
        for (int32_t slot = 0; slot < node.materialCount; ++slot)
        {
            SharedMaterialData* material = node.materials[slot].sharedData;
            Shader* shader = material != nullptr ? material->shader : nullptr;
            const RuntimeShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
            // A slot without a usable shader is passed over by itself; the node's other slots can
            // still cast.
            if (runtime == nullptr || runtime->subShaders.empty())
                continue;
            const int32_t subShader = shader->GetActiveSubShaderIndex();
            int32_t passIndex = 0, found = 0;
            if (shader->GetShadowCasterPass(subShader, passIndex, found) == nullptr)
                continue;
            bool disabled = false;
            for (int32_t tag : material->disabledPasses)
                disabled = disabled || tag == disabledTag;
            if (disabled)
                continue;
            // A slot past a static batch keeps its own index: the renderer lowers only the geometry, and the
            // slot's property block follows the index.
            items.push_back({ int32_t(node.renderData.staticBatchFirstSubMesh) + slot, subShader, shader, material });
        }
        return items.size() > first;
    }

    // Needs at least one split, since the first one supplies the blend factor for all of them, and
    // room in records for one entry per split.
    void BuildSplitRecords(const ShadowPass& pass, ShadowCasterSplitRecord* records, bool useSpheres)
    {
        const ShadowSplitData& first = pass.splits[0];
        const Matrix4x4f worldToLight = InverseRotation(pass.lightMatrix);
        for (size_t s = 0; s < pass.splits.size(); ++s)
        {
            const ShadowSplitData& split = pass.splits[s];
            ShadowCasterSplitRecord& record = records[s];
            record = ShadowCasterSplitRecord();
            // Split 0 gets 1, split 3 gets 8. The byte has room for splits 0 to 7; a higher one
            // would be cut to 0 and match nothing.
            record.splitBit = uint8_t(1u << s);
            if (useSpheres)
            {
                record.sphere.center = Vector3f(split.cullingSphere.x, split.cullingSphere.y, split.cullingSphere.z);
                record.sphere.radius = split.cullingSphere.w;
                // With a radius of 10 and a factor of 0.5 on the first split this is 5; the factor
                // of a later split is not read.
                record.blendRadius = split.cullingSphere.w * first.cascadeBlendCullingFactor;
                record.lightSpaceCenter = worldToLight.MultiplyVector3(record.sphere.center);
                // Copies the float's bit pattern without converting the value; a pointer cast
                // would break the aliasing rules.
                std::memcpy(&record.radiusBits, &record.sphere.radius, sizeof(float));
            }
            // Caps the caller's count at the array's size; zero or a negative count leaves the
            // record without planes.
            const int32_t planes = std::min(split.cullingPlaneCount, ShadowSplitData::kMaxCullingPlanes);
            record.planeCount = planes > 0 ? TransposePlanes(split.cullingPlanes, planes, record.planes) : 0;
        }
    }

    // Casters, draw items and split masks of the pass's nodes.
    void SplitAndSortCasters(void* userData)
    {
        ShadowPass& pass = *static_cast<ShadowPass*>(userData);
        const ProfilerMarkerScope marker(s_SplitMarker);
        const RenderNode* nodes = pass.casterNodes.GetNodesData();
        const uint32_t nodeCount = pass.casterNodes.GetNodeCount();
        // Runs parallel to pass.casters: bounds[c] belongs to casters[c], so both are pushed
        // together or not at all.
        dynamic_array<AABB> bounds(MemLabelId::TempJobAlloc);
        for (uint32_t i = 0; i < nodeCount; ++i)
        {
            const RenderNode& node = nodes[i];
            // A pass mask of all ones lets through every node that has at least one layer bit.
            if ((node.renderData.renderingLayerMask & pass.renderingLayerMask) == 0 || !FilterAdmits(pass.objectsFilter, node))
                continue;
            const int32_t firstItem = int32_t(pass.drawItems.size());
            if (!CollectDrawItems(node, pass.drawItems))
                continue;
            // Keeps the node's index and a half-open item range. With five items before and two
            // added by node 3, the entry is 3, 5, 7.
            pass.casters.push_back({ int32_t(i), firstItem, int32_t(pass.drawItems.size()) });
            bounds.push_back(node.renderData.worldAABB);
        }

        const int32_t splitCount = int32_t(pass.splits.size());
        // Four splits give 16 - 1 = 15, and eight give 255, the most a byte can hold.
        const uint8_t allSplits = uint8_t((1u << splitCount) - 1u);
        // May stay uninitialized because both branches below write every byte.
        pass.splitMasks.resize_uninitialized(pass.casters.size());
        const ShadowCasterHooks& hooks = GetShadowCasterHooks();
        if (!SlotFilled(hooks.testCasterSplits != nullptr,
                        "DrawShadows: no caster-split test is installed; every caster is drawn into every split."))
        {
            std::memset(pass.splitMasks.data(), allSplits, pass.splitMasks.size());
        }
        else
        {
            ShadowCasterSplitRecord records[kMaxShadowSplitsPerPass];
            // The first split decides for the whole pass: if its sphere has no radius, all splits
            // are tested by their planes.
            const bool useSpheres = pass.splits[0].cullingSphere.w > 0;
            BuildSplitRecords(pass, records, useSpheres);
            // Points at the local records and at the pass's own view, so it is valid only during
            // the loop below.
            ShadowCasterSplitTest test;
            test.allSplits = allSplits;
            test.records = records;
            test.splitCount = splitCount;
            test.lightRotation = InverseRotation(pass.lightMatrix);
            test.view = &pass.cullingView;
            test.useSpheres = useSpheres;
            for (size_t c = 0; c < pass.casters.size(); ++c)
                pass.splitMasks[c] = uint8_t(hooks.testCasterSplits(test, bounds[c]) & allSplits);
        }
        // Release order makes the lists written above visible to a thread that reads 1 with
        // acquire. It has to precede the drop, after which the pass may already be reset for
        // another user.
        pass.jobsDone.store(1, std::memory_order_release);
        DropShadowPass(&pass);
    }
}

// Returns a pass with one reference for the caller, or null. Expects at least one split: light,
// filter and layer test come from the first, while each contributes its splitData. All failing
// checks come before a pass is taken, so those exits have nothing to give back.
ShadowPass* PrepareShadowPass(const ShadowDrawingSettings* splits, int32_t splitCount, JobBatch& batch, bool& needsWait)
{
    const ProfilerMarkerScope marker(s_PrepareMarker);
    const ShadowDrawingSettings& settings = splits[0];
    if (settings.cullResults == nullptr)
    {
        LogFormat(kLogError, "A valid CullResults must be assigned to DrawShadows");
        return nullptr;
    }
    CullResults& results = *settings.cullResults;
    LightCullingResults& lights = results.lights;
    const int32_t lightIndex = settings.lightIndex;
    // The order matters: each index is checked before it is used to look up the next one.
    const bool validLight = lightIndex >= 0 && size_t(lightIndex) < lights.activeLights.size() &&
                            lights.activeLights[size_t(lightIndex)].shadowedLightIndex >= 0 &&
                            size_t(lights.activeLights[size_t(lightIndex)].shadowedLightIndex) < lights.shadowedLights.size();
    if (!validLight)
    {
        LogFormat(kLogError, "Light index must be a valid shadow casting light");
        return nullptr;
    }
    const ActiveLight& light = lights.activeLights[size_t(lightIndex)];
    ShadowedLightCullingRecord& casters = lights.shadowedLights[size_t(light.shadowedLightIndex)];
    // casterCount is read only after the record's fence has completed.
    WaitForFence(casters.fence);
    if (casters.casterCount <= 0)
    {
        LogFormat(kLogError, "No valid shadow casters, use CullResults.GetShadowCasterBounds to determine if there are visible shadow caster for the light");
        return nullptr;
    }

    const ShadowCasterHooks& hooks = GetShadowCasterHooks();
    ShadowCasterLightSetup setup;
    // A missing hook does not end the preparation, which goes on with the default setup; an
    // installed hook that returns false does.
    if (SlotFilled(hooks.prepareLightShadowCasters != nullptr,
                   "DrawShadows: shadow casters are not prepared by the lighting code yet; no caster is drawn.") &&
        !hooks.prepareLightShadowCasters(results, lightIndex, setup, needsWait))
        return nullptr;

    ShadowPass* pass = TakeShadowPass();
    // Without this hook casterData stays null, which the later steps take as having nothing to
    // wait for or extract.
    if (SlotFilled(hooks.prepareShadowCasterNodes != nullptr, "DrawShadows: shadow-caster nodes are not extracted yet; no caster is drawn."))
        pass->casterData = hooks.prepareShadowCasterNodes(results, lightIndex, pass->casterNodes, batch);

    pass->lightMatrix = light.localToWorld;
    pass->renderingLayerMask = settings.useRenderingLayerMaskTest != 0 ? setup.renderingLayerMask : ~0u;
    pass->objectsFilter = settings.objectsFilter;
    pass->splits.resize_initialized(size_t(splitCount), ShadowSplitData());
    for (int32_t s = 0; s < splitCount; ++s)
        pass->splits[size_t(s)] = splits[s].splitData;
    // A spot light's own planes replace those of split 0, capped at the array's size. They decide
    // only when that split has no sphere.
    if (light.type == kCulledLightSpot)
    {
        ShadowSplitData& first = pass->splits[0];
        first.cullingPlaneCount = std::min(setup.cullingPlaneCount, ShadowSplitData::kMaxCullingPlanes);
        for (int32_t p = 0; p < first.cullingPlaneCount; ++p)
            first.cullingPlanes[p] = setup.cullingPlanes[p];
    }
    // Copied because the job keeps a pointer to the view, and setup is gone by the time it runs.
    pass->cullingView = setup.cullingView;
    return pass;
}

void WaitForShadowCasterData(ShadowPass& pass)
{
    const ShadowCasterHooks& hooks = GetShadowCasterHooks();
    if (pass.casterData != nullptr && hooks.waitForCasterData != nullptr)
        hooks.waitForCasterData(pass.casterData);
}

// Returns null, with the pass unchanged, when the hook is missing or the split is out of range.
// Otherwise the pass stores the same pointer that is returned.
void* GetSplitCasterCulling(ShadowPass& pass, int32_t split)
{
    SceneCullingHooks& hooks = GetSceneCullingHooks();
    if (hooks.cullBatchRendererGroups == nullptr || split < 0 || size_t(split) >= pass.splits.size())
        return nullptr;
    const ShadowSplitData& data = pass.splits[size_t(split)];
    BatchRendererCullingInput input;
    input.planes = data.cullingPlanes;
    // The count comes from the caller's split data: a negative one would size the culler's plane copy.
    input.planeCount = std::clamp(data.cullingPlaneCount, 0, ShadowSplitData::kMaxCullingPlanes);
    input.sceneCullingMask = ~0ull;
    input.cullingMatrix = &pass.lightMatrix;
    void* output = hooks.cullBatchRendererGroups(input);
    pass.splitCasterCulling[split] = output;
    return output;
}

void ScheduleShadowCasterJobs(ShadowPass& pass, JobBatch& batch)
{
    JobFence extraction;
    const ShadowCasterHooks& hooks = GetShadowCasterHooks();
    if (pass.casterData != nullptr &&
        SlotFilled(hooks.scheduleShadowCasterExtraction != nullptr, "DrawShadows: shadow-caster extraction is not installed; no caster is drawn."))
        extraction = hooks.scheduleShadowCasterExtraction(pass.casterData, pass.casterNodes, batch);
    // Nodes still to come from the extraction are not counted yet.
    if (extraction.group == nullptr && pass.casterNodes.GetNodeCount() == 0)
        return;
    // One reference belongs to the job, the other covers the scheduling call in case the job
    // finishes during it. From the caller's 1 the count goes to 3, and the two drops bring it back
    // to 1.
    pass.referenceCount.fetch_add(2, std::memory_order_relaxed);
    // Cleared before scheduling; afterwards it could wipe out the 1 stored by a job that has
    // already finished.
    pass.jobsDone.store(0, std::memory_order_relaxed);
    JobBatchScheduleJob(batch, pass.casterJobsFence, &SplitAndSortCasters, &pass, extraction);
    DropShadowPass(&pass);
}

void ReleaseShadowPass(ShadowPass* pass)
{
    if (pass == nullptr)
        return;
    WaitForFence(pass->casterJobsFence);
    // The last drop resets the node queue for reuse, so work that depends on it has to end first.
    pass->casterNodes.WaitForDependencies();
    DropShadowPass(pass);
}

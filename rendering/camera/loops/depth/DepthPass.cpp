/*
 * Draws opaque geometry with the shadow-caster pass of its subshader, taking the slots from a list
 * of records or from all nodes of a scene. Either way a DepthPass is created, its items are filled
 * on the calling thread, and Schedule takes over the caller's reference; a job then sorts the
 * items and DrawItems runs over ranges of them. Render targets must be bound before that, because
 * Schedule inspects the active ones. The pass retains the scene itself, so a caller may release
 * its own reference while jobs still run.
 */
#include "rendering/camera/loops/depth/DepthPass.h"

#include "core/math/Vector3f.h"
#include "core/memory/MemoryManager.h"
#include "core/profiler/ProfilerCategories.h"
#include "core/profiler/ProfilerMarker.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "graphics/device/BuiltinParamNames.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/InstancingKeywords.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "graphics/shaders/SubShader.h"
#include "objects/settings/BuildSettings.h"
#include "objects/settings/QualitySettings.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/drawing/DrawPassApplication.h"
#include "rendering/camera/drawing/PerDrawValueWriters.h"
#include "rendering/camera/loops/BuiltinRenderLoopHooks.h"
#include "rendering/camera/loops/RenderLoopContext.h"
#include "rendering/camera/loops/depth/DepthOrReplacementPass.h"
#include "rendering/camera/loops/depth/DepthTargets.h"
#include "rendering/renderers/RenderNode.h"
#include "rendering/renderers/RendererTypes.h"
#include "rendering/renderers/SlotBlockTracker.h"

namespace
{
    ProfilerMarker s_JobMarker(kProfilerCategoryRender, "DepthPass.Job");

    // DrawItems packs this bit above a 15-bit pass index, so one comparison covers both: pass 2 on
    // a mirrored node gives 0x8002.
    constexpr uint32_t kStateOddNegativeScale = 1u << 15;
    constexpr uint8_t kTransformOddNegativeScale = 1u << 2;
    constexpr int32_t kStableFitProjection = 1;

    // Cleanup clears the same two slots that InstallDepthPasses fills, so no pointer to these
    // functions is left behind.
    AutoInitializeAndCleanup g_DepthPassRecord([](void*) { InstallDepthPasses(); },
                                               [](void*) {
                                                   GetBuiltinRenderLoopHooks().renderDepthPass = nullptr;
                                                   GetCameraRenderHooks().renderDepthTexturePass = nullptr;
                                               },
                                               -1);

    // The name is looked up once and the result kept. Draw jobs may get here at the same time,
    // which the initialisation of a local static allows. -1 means there is no such vector.
    int32_t LightShadowBiasIndex()
    {
        static const int32_t s_Index = [] {
            int32_t index = -1;
            return FindBuiltinVector("zeroza_LightShadowBias", &index) ? index : -1;
        }();
        return s_Index;
    }

    class DepthPass : public DepthOrReplacementPass
    {
    public:
        // Dynamic batching needs both the caller's consent and the build setting; with no build
        // settings loaded it stays off.
        DepthPass(RenderLoopScene& scene, const Matrix4x4f& view, bool suppressDynamicBatching)
            : DepthOrReplacementPass(scene, view,
                                     !suppressDynamicBatching && GetBuildSettingsPtr() != nullptr && GetBuildSettings().enableDynamicBatching)
        {
            // Read once here, so all jobs of the pass use the same projection even if the settings
            // change meanwhile. Without settings, stable fit is assumed.
            const QualitySettings* quality = GetQualitySettingsPtr();
            shadowProjection = quality != nullptr ? quality->GetCurrent().shadowProjection : kStableFitProjection;
        }

        // Filled before Schedule, reordered by the sort job, then only read by the draw jobs.
        dynamic_array<DepthPassItem> items{ MemLabelId::TempJobAlloc };
        int32_t shadowProjection;

    private:
        void SortItems() override { SortDepthPassItems(items); }
        void DrawItems(DepthOrReplacementPassScratch& scratch, GfxDevice& device) override;
    };

    // As for drawing shadow casters of a directional light with hard shadows.
    void SetShadowCasterKeywords(ShaderKeywordSet& keywords, int32_t shadowProjection)
    {
        keywords.Enable(kKeywordShadowsDepth);
        keywords.Disable(kKeywordShadowsScreen);
        keywords.Disable(kKeywordShadowsCube);
        keywords.Disable(kKeywordShadowsSoft);
        keywords.Set(kKeywordShadowsSplitSpheres, shadowProjection == kStableFitProjection);
    }

    // Consecutive items that share material, pass and state are gathered in the batcher and drawn
    // together; a difference flushes what is pending and applies the pass anew. The sort order
    // therefore decides how often state changes.
    void DepthPass::DrawItems(DepthOrReplacementPassScratch& scratch, GfxDevice& device)
    {
        const ProfilerMarkerScope marker(s_JobMarker);
        // Building the drawer also sets the pass's view matrix on this job's device.
        DepthOrReplacementJobDrawer drawer(*this, device);
        BuiltinShaderParamValues& builtins = drawer.builtins;
        DrawBatcher& batcher = drawer.batcher;
        ShaderKeywordSet& keywords = scratch.passContext.GetKeywords();
        // Clears whatever bias the device's built-ins held. With index -1 the write would fall
        // outside the array.
        if (const int32_t bias = LightShadowBiasIndex(); bias >= 0)
        {
            builtins.vectors[bias] = Vector4f(0, 0, 0, 0);
            builtins.paramsDirty = true;
        }
        SetShadowCasterKeywords(keywords, shadowProjection);

        // Starting from null makes the first item differ, so a pass is applied before anything is
        // queued.
        const SharedMaterialData* lastMaterial = nullptr;
        const ShaderPass* lastPass = nullptr;
        uint32_t lastState = 0;
        SlotBlockTracker blocks;
        for (uint32_t i = scratch.firstItem; i < scratch.firstItem + scratch.itemCount; ++i)
        {
            const DepthPassItem& item = items[i];
            const RenderNode& node = scene.nodes[item.nodeIndex];
            SharedMaterialData* material = node.materials[item.materialSlot].sharedData;
            // The index and the pass need no check here: AddItem keeps only slots whose subshader
            // exists and has a shadow-caster pass.
            const SubShader& subShader = *item.shader->GetRuntimeShader()->subShaders[size_t(item.subShaderIndex)];
            const int32_t passIndex = subShader.shadowCasterPass;
            ShaderPass* pass = subShader.passes[size_t(passIndex)].pass;
            // Render nodes carry no LOD fade mode yet: no cross-fade bit.
            const uint32_t stateWord =
                ((node.renderData.transformType & kTransformOddNegativeScale) != 0 ? kStateOddNegativeScale : 0) | (uint32_t(passIndex) & 0x7FFFu);
            const uint32_t subMesh = MaterialSlotSubMesh(node, item.materialSlot);
            // An instanced batch takes another block it carries per instance unless one was set for it; any other block gets a batch of its own.
            const bool slotBlockChanged =
                blocks.Changes(node, subMesh) && !batcher.TakesChangedBlock(GetSubMeshPropertySheet(node, int32_t(subMesh)));
            // A node the pending batch cannot take (its class or block) starts over with the pass applied again.
            if (material != lastMaterial || pass != lastPass || stateWord != lastState ||
                batcher.PropertyBlockCompatibility(item.nodeIndex) != 0 || slotBlockChanged)
            {
                // Has to come before the state changes below, because the pending requests belong
                // to the previous material and pass.
                batcher.FlushDrawRequests();
                lastMaterial = material;
                lastPass = pass;
                lastState = stateWord;
                // The keyword and the transform sign are set ahead of the pass application, which
                // is given the state that holds these keywords.
                SetLODCrossFadeKeyword(keywords, false);
                SetWorldTransformSign(builtins, (stateWord & kStateOddNegativeScale) != 0);
                const DrawPassRequest request{ pass, item.subShaderIndex, passIndex };
                ApplyDrawPassWithColorWriteOff(batcher, scratch.passContext, *material, item.shader, scratch.colorWriteOff, request,
                                               batcher.GetNodeBatchFlags(item.nodeIndex), nullptr);
            }
            // This only queues the draw; it is issued by a later flush.
            batcher.AddDrawRequest({ item.nodeIndex, subMesh, { 0, 0 } });
        }
        // The last batch has no following item to flush it. The instancing keywords are reset only
        // afterwards, once its draws are out.
        batcher.FlushDrawRequests();
        SetInstancingKeywords(keywords, 0);
    }

    // The targets are examined once on the calling thread, and every job gets the same answer. An
    // empty item list is fine: the base Schedule then just frees the pass.
    void Schedule(DepthPass* pass)
    {
        GfxDevice* device = GetGfxDevice();
        const bool colorWriteOff = device != nullptr && ActiveTargetsAreDepthOnly(*device);
        DepthOrReplacementPass::Schedule(pass, uint32_t(pass->items.size()), colorWriteOff, false);
    }

    // Entry 2 of pathSubShader holds the forward subshader, with -1 for none. Records that point
    // past the scene's nodes or have no shader count as not receiving.
    bool ReceivesShadowsWithForwardSubShader(const RenderLoopScene& scene, const RenderObjectData& object)
    {
        if (int32_t(object.nodeIndex) >= scene.nodeCount || object.shader == nullptr)
            return false;
        const RenderNode& node = scene.nodes[object.nodeIndex];
        const RuntimeShader* runtime = object.shader->GetRuntimeShader();
        return RendererFlags::kReceiveShadows.Get(node.renderData.flags) != 0 && runtime != nullptr && runtime->pathSubShader[2] != -1;
    }

    // The default replacement has no shader, so every material draws with its own. If the targets
    // cannot be bound, nothing is drawn.
    void RenderDepthSlot(RenderLoopContext& context, RenderTexture& depth, bool resolvedCopy, RenderObjectList& objects)
    {
        if (context.scene == nullptr || context.camera == nullptr)
            return;
        if (!BindWithCameraDepth(*context.camera, depth, resolvedCopy))
            return;
        RenderDepthPass(objects, *context.scene, context.worldToCamera, DepthReplacement{}, false);
    }

    // Acquire hands over a reference that must be given back. Releasing it right after scheduling
    // is fine, since the pass has retained the scene for its jobs. A replacement id of 0 leaves
    // the shader null, which selects the materials' own.
    void RenderCameraDepthTexture(Camera& camera, CullResults& results)
    {
        RenderLoopScene* scene = AcquireCulledRenderLoopScene(results);
        if (scene == nullptr)
            return;
        Shader* replacement = results.replacementShader != 0 ? dynamic_instanceID_cast<Shader>(results.replacementShader) : nullptr;
        RenderDepthPassForScene(*scene, camera.GetWorldToCameraMatrix(), DepthReplacement{ replacement, results.replacementTag }, false);
        ReleaseRenderLoopScene(scene);
    }
}

void RenderDepthPass(const RenderObjectList& objects, RenderLoopScene& scene, const Matrix4x4f& view, const DepthReplacement& replacement,
                     bool suppressDynamicBatching)
{
    if (objects.empty())
        return;
    DepthPass* pass = VISTREL_NEW(DepthPass, MemLabelId::TempJobAlloc)(scene, view, suppressDynamicBatching);
    BuildDepthPassItems(objects, scene, replacement, pass->items);
    // The pass may already be freed when this returns and must not be used after it.
    Schedule(pass);
}

void RenderDepthPassForScene(RenderLoopScene& scene, const Matrix4x4f& view, const DepthReplacement& replacement,
                             bool suppressDynamicBatching)
{
    if (scene.nodeCount == 0)
        return;
    DepthPass* pass = VISTREL_NEW(DepthPass, MemLabelId::TempJobAlloc)(scene, view, suppressDynamicBatching);
    BuildDepthPassItemsForScene(scene, view, replacement, pass->items);
    Schedule(pass);
}

void RenderForwardObjectsDepth(RenderLoopContext& context, RenderTexture* colorTarget, const RenderObjectList& objects,
                               RenderTexture& depth, bool skipFilter)
{
    if (objects.empty() || context.scene == nullptr)
        return;
    // May be a local although jobs are started: the item builder copies what it needs into the
    // pass before the call returns.
    RenderObjectList kept(MemLabelId::TempJobAlloc);
    for (const RenderObjectData& object : objects)
        if (skipFilter || ReceivesShadowsWithForwardSubShader(*context.scene, object))
            kept.push_back(object);
    GfxDevice* device = GetGfxDevice();
    // Binding comes last in this test, so the current targets stay bound when no object passes the
    // filter.
    if (kept.empty() || device == nullptr || !BindColorAndDepthTargets(colorTarget, depth))
        return;
    // No device here asks for a depth bias on these objects: their depth is drawn as the forward loop draws it.
    RenderDepthPass(kept, *context.scene, context.worldToCamera, DepthReplacement{}, true);
}

// Fills two slots: the loop's, which draws a given list, and the camera's, which draws the whole
// culled scene.
void InstallDepthPasses()
{
    GetBuiltinRenderLoopHooks().renderDepthPass = &RenderDepthSlot;
    GetCameraRenderHooks().renderDepthTexturePass = &RenderCameraDepthTexture;
}

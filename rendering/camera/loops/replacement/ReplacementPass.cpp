/*
 * Draws objects with subshaders picked from a replacement shader. An object list or a whole scene
 * is visited slot by slot, and each slot that gets a subshader becomes an item in a newly made
 * pass. The pass then goes to the scheduler it shares with the depth passes, with sorting and
 * drawing supplied here as overrides. Two small adapters lead the depth-normals texture and the
 * camera's replacement texture to the same two entry points; the built-in loops and cameras reach
 * them through hook tables, which are filled at start-up and emptied at shutdown.
 */
#include "rendering/camera/loops/replacement/ReplacementPass.h"

#include <algorithm>

#include "core/memory/MemoryManager.h"
#include "core/profiler/ProfilerCategories.h"
#include "core/profiler/ProfilerMarker.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/shaders/InstancingKeywords.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "graphics/shaders/SubShader.h"
#include "objects/settings/BuildSettings.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/drawing/DrawPassApplication.h"
#include "rendering/camera/drawing/PassSelectionHelpers.h"
#include "rendering/camera/drawing/PerDrawValueWriters.h"
#include "rendering/camera/loops/BuiltinRenderLoopHooks.h"
#include "rendering/camera/loops/RenderLoopContext.h"
#include "rendering/camera/loops/RenderObjectLists.h"
#include "rendering/camera/loops/depth/DepthOrReplacementPass.h"
#include "rendering/camera/loops/depth/DepthTargets.h"
#include "rendering/renderers/RenderNode.h"

namespace
{
    ProfilerMarker s_JobMarker(kProfilerCategoryRender, "ReplacementPass.Job");

    // Tested as a single bit of the node's transformType: 4 and 5 both count as an odd negative
    // scale, 3 does not.
    constexpr uint8_t kTransformOddNegativeScale = 1u << 2;

    // The cleanup empties the same three slots that InstallReplacementPasses fills. A slot added
    // there needs its reset here, or the table keeps a pointer after cleanup.
    AutoInitializeAndCleanup g_ReplacementPassRecord([](void*) { InstallReplacementPasses(); },
                                                     [](void*) {
                                                         BuiltinRenderLoopHooks& hooks = GetBuiltinRenderLoopHooks();
                                                         hooks.renderDepthNormalsPass = nullptr;
                                                         hooks.findReplacementSubShader = nullptr;
                                                         GetCameraRenderHooks().renderReplacementTexturePass = nullptr;
                                                     },
                                                     -1);

    // Carries the output and the tag choice through the visitor's untyped pointer. Both members
    // are references, so the caller's array and replacement must outlive the visit.
    struct ReplacementItemSink
    {
        dynamic_array<ReplacementPassItem>& items;
        const DepthReplacement& replacement;
    };

    // Visitor callback, run for one material slot; `target` must point to a ReplacementItemSink. A
    // slot for which no subshader is chosen adds nothing, which is how objects without a match
    // drop out.
    void AddItem(void* target, const RenderLoopScene& scene, uint32_t nodeIndex, uint32_t slot, float depth, uint32_t materialKey)
    {
        const ReplacementItemSink& sink = *static_cast<const ReplacementItemSink*>(target);
        const RenderNode& node = scene.nodes[nodeIndex];
        int32_t subShader = -1;
        Shader* shader = ChooseSlotSubShader(node, slot, sink.replacement, subShader);
        if (shader == nullptr || subShader < 0)
            return;
        // The scene's renderer values are optional; without them every node sorts with group 0.
        const uint32_t group = scene.rendererValues != nullptr ? scene.rendererValues[nodeIndex] : 0;
        ReplacementPassItem entry;
        entry.item.sortKey = MakeDepthItemSortKey(subShader, node, group, depth, materialKey);
        entry.item.nodeIndex = nodeIndex;
        entry.item.subShaderIndex = subShader;
        entry.item.shader = shader;
        entry.item.materialSlot = slot;
        // The node's ordering fields are copied into the item so that sorting compares items alone
        // and needs no scene.
        entry.sortingKey = node.renderData.sortingData.key;
        entry.canvasOrder = node.canvasOrder;
        sink.items.push_back(entry);
    }

    class ReplacementPass : public DepthOrReplacementPass
    {
    public:
        // Dynamic batching is asked for only when build settings exist: the pointer is tested
        // before the settings are read.
        ReplacementPass(RenderLoopScene& scene, const Matrix4x4f& view)
            : DepthOrReplacementPass(scene, view, GetBuildSettingsPtr() != nullptr && GetBuildSettings().enableDynamicBatching)
        {
        }

        dynamic_array<ReplacementPassItem> items{ MemLabelId::TempJobAlloc };

    private:
        void SortItems() override { SortReplacementPassItems(items); }
        void DrawItems(DepthOrReplacementPassScratch& scratch, GfxDevice& device) override;
    };

    // Draws one range of the sorted items: with firstItem 10 and itemCount 5, items 10 to 14. The
    // bounds come from the scratch, so several ranges can share one item array.
    void ReplacementPass::DrawItems(DepthOrReplacementPassScratch& scratch, GfxDevice& device)
    {
        const ProfilerMarkerScope marker(s_JobMarker);
        DepthOrReplacementJobDrawer drawer(*this, device);
        BuiltinShaderParamValues& builtins = drawer.builtins;
        DrawBatcher& batcher = drawer.batcher;
        ShaderKeywordSet& keywords = scratch.passContext.GetKeywords();
        for (uint32_t i = scratch.firstItem; i < scratch.firstItem + scratch.itemCount; ++i)
        {
            const DepthPassItem& item = items[i].item;
            const RenderNode& node = scene.nodes[item.nodeIndex];
            SharedMaterialData* material = node.materials[item.materialSlot].sharedData;
            const RuntimeShader* runtime = item.shader->GetRuntimeShader();
            // The index is cast to size_t, so a negative one becomes huge and is skipped by the
            // same comparison as one past the end.
            if (runtime == nullptr || size_t(item.subShaderIndex) >= runtime->subShaders.size())
                continue;
            // Render nodes carry no LOD fade mode yet: no cross-fade.
            SetLODCrossFadeKeyword(keywords, false);
            // Set anew for each item, because neighbouring items can differ in their scale's sign.
            SetWorldTransformSign(builtins, (node.renderData.transformType & kTransformOddNegativeScale) != 0);
            const SubShader& subShader = *runtime->subShaders[size_t(item.subShaderIndex)];
            const uint32_t subMesh = MaterialSlotSubMesh(node, item.materialSlot);
            // An item's passes are all submitted, in order, before the next item: a subshader with
            // three passes gives requests 0, 1 and 2.
            for (size_t pass = 0; pass < subShader.passes.size(); ++pass)
            {
                const DrawPassRequest request{ subShader.passes[pass].pass, item.subShaderIndex, int32_t(pass) };
                DrawSingleNode(batcher, scratch.passContext, *material, item.shader, request, item.nodeIndex, subMesh, nullptr, false);
            }
        }
        // The keyword set belongs to the scratch's pass context and outlives this call, so the
        // instancing keywords are put back to 0.
        SetInstancingKeywords(keywords, 0);
    }

    // A null tag name counts as an empty one: both give tag id 0 and nothing is interned. The null
    // test has to come first, since the other reads the first character.
    DepthReplacement MakeReplacement(Shader* shader, const char* tagName)
    {
        return DepthReplacement{ shader, tagName != nullptr && tagName[0] != '\0' ? ShaderTagNameToID(tagName) : 0 };
    }

    // Answers the subshader's index, or -1, and reports its queue on the side. A valid index may
    // still come with queue -1, when the subshader sets none.
    int32_t FindReplacementSubShaderSlot(Shader& replacement, int32_t tag, const SharedMaterialData& material, int32_t& queue)
    {
        // Written before the first return, so the caller's old value never survives.
        queue = -1;
        if (material.shader == nullptr)
            return -1;
        const int32_t index = FindReplacementSubShaderIndex(*material.shader, &replacement, tag, &material);
        const RuntimeShader* runtime = replacement.GetRuntimeShader();
        if (index >= 0 && runtime != nullptr && size_t(index) < runtime->subShaders.size())
            queue = runtime->subShaders[size_t(index)]->queue;
        return index;
    }

    // Scene and camera are tested before the camera is dereferenced for binding. If the target
    // cannot be bound, nothing is drawn.
    void RenderDepthNormalsSlot(RenderLoopContext& context, RenderTexture& depthNormals, Shader& shader, RenderObjectList& objects)
    {
        if (context.scene == nullptr || context.camera == nullptr || !BindWithCameraDepth(*context.camera, depthNormals, false))
            return;
        RenderReplacementPass(objects, *context.scene, context.worldToCamera, &shader, "RenderType");
    }

    void RenderCameraReplacementTexture(Camera& camera, CullResults& results, Shader& shader)
    {
        RenderLoopScene* scene = AcquireCulledRenderLoopScene(results);
        if (scene == nullptr)
            return;
        // Scheduled while the acquired scene reference is still held. Only a non-null scene
        // reaches the release, so acquire and release stay paired.
        RenderReplacementPassForScene(*scene, camera.GetWorldToCameraMatrix(), &shader, "RenderType");
        ReleaseRenderLoopScene(scene);
    }
}

void BuildReplacementPassItems(const RenderObjectList& objects, const RenderLoopScene& scene, const DepthReplacement& replacement,
                               dynamic_array<ReplacementPassItem>& items)
{
    items.clear();
    items.reserve(objects.size());
    // The sink lives on this stack frame, so the visit must be finished with it when it returns.
    ReplacementItemSink sink{ items, replacement };
    VisitListSlots(objects, scene, &AddItem, &sink);
}

void BuildReplacementPassItemsForScene(const RenderLoopScene& scene, const Matrix4x4f& view, const DepthReplacement& replacement,
                                       dynamic_array<ReplacementPassItem>& items)
{
    items.clear();
    // The node count is only a starting capacity: a node with several matching slots adds several
    // items.
    items.reserve(size_t(scene.nodeCount));
    ReplacementItemSink sink{ items, replacement };
    VisitSceneSlots(scene, view, false, &AddItem, &sink);
}

// Compares field by field, each one deciding only when those before it tie. An item with sorting
// key 1 and sort key 100 therefore comes before one with sorting key 2 and sort key 3.
void SortReplacementPassItems(dynamic_array<ReplacementPassItem>& items)
{
    std::sort(items.begin(), items.end(), [](const ReplacementPassItem& a, const ReplacementPassItem& b) {
        if (a.sortingKey != b.sortingKey)
            return a.sortingKey < b.sortingKey;
        if (a.item.sortKey != b.item.sortKey)
            return a.item.sortKey < b.item.sortKey;
        if (a.canvasOrder != b.canvasOrder)
            return a.canvasOrder > b.canvasOrder;
        // std::sort does not keep equal elements in place, so node index and then slot settle the
        // remaining ties and make the order repeatable.
        if (a.item.nodeIndex != b.item.nodeIndex)
            return a.item.nodeIndex < b.item.nodeIndex;
        return a.item.materialSlot < b.item.materialSlot;
    });
}

void RenderReplacementPass(const RenderObjectList& objects, RenderLoopScene& scene, const Matrix4x4f& view, Shader* shader, const char* tagName)
{
    if (objects.empty())
        return;
    // The pass outlives this function: it is allocated here, filled, and handed to Schedule, and
    // nothing here deletes it. The items must be complete by then, because their count is passed
    // along.
    ReplacementPass* pass = VISTREL_NEW(ReplacementPass, MemLabelId::TempJobAlloc)(scene, view);
    BuildReplacementPassItems(objects, scene, MakeReplacement(shader, tagName), pass->items);
    DepthOrReplacementPass::Schedule(pass, uint32_t(pass->items.size()), true, true);
}

// Takes its candidates from the scene's nodes instead of a prepared list, so the filtering done
// when such a list is built does not apply.
void RenderReplacementPassForScene(RenderLoopScene& scene, const Matrix4x4f& view, Shader* shader, const char* tagName)
{
    if (scene.nodeCount == 0)
        return;
    ReplacementPass* pass = VISTREL_NEW(ReplacementPass, MemLabelId::TempJobAlloc)(scene, view);
    BuildReplacementPassItemsForScene(scene, view, MakeReplacement(shader, tagName), pass->items);
    DepthOrReplacementPass::Schedule(pass, uint32_t(pass->items.size()), true, true);
}

// Plain assignments, so calling it again leaves the same state.
void InstallReplacementPasses()
{
    BuiltinRenderLoopHooks& hooks = GetBuiltinRenderLoopHooks();
    hooks.renderDepthNormalsPass = &RenderDepthNormalsSlot;
    hooks.findReplacementSubShader = &FindReplacementSubShaderSlot;
    GetCameraRenderHooks().renderReplacementTexturePass = &RenderCameraReplacementTexture;
}

/*
 * Builds and orders the items a depth pass draws, one per material slot that is opaque and has a
 * shadow-caster pass. Two visitors, one over draw records and one over scene nodes, feed the same
 * callback, AddItem, which filters the slot and packs its state into a 64-bit key. Sorting by that
 * key puts static batches together and the rest roughly front to back.
 */
#include "rendering/camera/loops/depth/DepthPassItems.h"

#include <algorithm>
#include <cstring>

#include "core/math/Matrix4x4f.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "graphics/shaders/SubShader.h"
#include "rendering/camera/drawing/PassSelectionHelpers.h"
#include "rendering/camera/loops/RenderLoopContext.h"
#include "rendering/camera/loops/RenderObjectLists.h"
#include "rendering/renderers/RenderNode.h"

namespace
{
    // Bits 6 and 7 together keep a node out of the camera's own drawing.
    constexpr uint32_t kNodeFlagsNotDrawn = 0xC0;

    uint32_t StaticBatchGroup(const RenderLoopScene& scene, uint32_t nodeIndex)
    {
        return scene.rendererValues != nullptr ? scene.rendererValues[nodeIndex] : 0;
    }

    // Reads the material without a null check, so the slot must have one. VisitSceneSlots skips
    // empty slots, and BuildRenderObjectLists makes no records for them.
    int32_t SlotQueue(const RenderNode& node, uint32_t slot)
    {
        const int32_t custom = node.materials[slot].customRenderQueue;
        if (custom >= 0)
            return custom;
        const Shader* shader = node.materials[slot].sharedData->shader;
        const RuntimeShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
        return runtime != nullptr ? runtime->queue : 2000;
    }

    // The cast turns a negative index into a huge one, so a single comparison rejects both ends of
    // the range.
    bool HasShadowCasterPass(const Shader& shader, int32_t subShaderIndex)
    {
        const RuntimeShader* runtime = shader.GetRuntimeShader();
        return runtime != nullptr && size_t(subShaderIndex) < runtime->subShaders.size() &&
               runtime->subShaders[size_t(subShaderIndex)]->shadowCasterPass >= 0;
    }

    // Passed through the visitors as an untyped pointer. It holds references only and need not
    // outlive the visit.
    struct DepthItemSink
    {
        dynamic_array<DepthPassItem>& items;
        const DepthReplacement& replacement;
    };

    void AddItem(void* target, const RenderLoopScene& scene, uint32_t nodeIndex, uint32_t slot, float depth, uint32_t materialKey)
    {
        const DepthItemSink& sink = *static_cast<const DepthItemSink*>(target);
        const RenderNode& node = scene.nodes[nodeIndex];
        // Queue 2500 is still drawn; 2501 is left out.
        if (SlotQueue(node, slot) > kLastOpaqueRenderQueue)
            return;
        int32_t subShader = -1;
        Shader* shader = ChooseSlotSubShader(node, slot, sink.replacement, subShader);
        if (shader == nullptr || subShader < 0 || !HasShadowCasterPass(*shader, subShader))
            return;
        DepthPassItem item;
        // `depth` is the view depth when nodes are visited and the record's sort value when a list
        // is; within one list the values are comparable.
        item.sortKey = MakeDepthItemSortKey(subShader, node, StaticBatchGroup(scene, nodeIndex), depth, materialKey);
        item.nodeIndex = nodeIndex;
        item.subShaderIndex = subShader;
        item.shader = shader;
        item.materialSlot = slot;
        sink.items.push_back(item);
    }
}

// From the top: 8 bits subshader, 14 bits batch group, 10 bits depth, 8 bits material key, 8 bits
// first sub-mesh, 16 bits static batch group. Nodes outside a static batch take group 0x3FFF, the
// highest, and so come after the batches with lower groups.
uint64_t MakeDepthItemSortKey(int32_t subShaderIndex, const RenderNode& node, uint32_t staticBatchGroup, float depth, uint32_t materialKey)
{
    const RendererRenderData& data = node.renderData;
    uint32_t depthBits = 0;
    std::memcpy(&depthBits, &depth, sizeof(depthBits));
    const uint64_t batchGroup = data.staticBatchSubMeshCount == 0 ? 0x3FFFu : (staticBatchGroup & 0x3FFFu);
    // The shift keeps the sign, the exponent and one mantissa bit. For negative depths a larger
    // magnitude gives larger bits, so nearer comes first: -1 gives 0x2FE, -2 gives 0x300, -3 gives
    // 0x301. Depths as close as -2 and -2.5 share a step, which leaves the order to the material
    // key.
    return uint64_t(uint32_t(subShaderIndex) & 0xFFu) << 56 | batchGroup << 42 | uint64_t(depthBits >> 22) << 32 |
           uint64_t((materialKey >> 1) & 0xFFu) << 24 | uint64_t(data.staticBatchFirstSubMesh & 0xFFu) << 16 |
           uint64_t(staticBatchGroup & 0xFFFFu);
}

// Negative in front of the camera, like the view depth in ComputeSortValue.
float NodeViewDepth(const Matrix4x4f& view, const RenderNode& node)
{
    const Vector3f& c = node.renderData.worldAABB.m_Center;
    return view.Get(2, 0) * c.x + view.Get(2, 1) * c.y + view.Get(2, 2) * c.z + view.Get(2, 3);
}

// Slot 1 of a node whose static batch starts at sub-mesh 4 draws sub-mesh 5.
uint32_t MaterialSlotSubMesh(const RenderNode& node, uint32_t slot)
{
    return slot + node.renderData.staticBatchFirstSubMesh;
}

// A shader can be returned along with a negative index when no subshader matches, so callers have
// to check both.
Shader* ChooseSlotSubShader(const RenderNode& node, uint32_t slot, const DepthReplacement& replacement, int32_t& subShaderIndex)
{
    subShaderIndex = -1;
    const SharedMaterialData* material = int32_t(slot) < node.materialCount ? node.materials[slot].sharedData : nullptr;
    if (material == nullptr || material->shader == nullptr)
        return nullptr;
    subShaderIndex = FindReplacementSubShaderIndex(*material->shader, replacement.shader, replacement.tag, material);
    return replacement.shader != nullptr ? replacement.shader : material->shader;
}

void VisitListSlots(const RenderObjectList& objects, const RenderLoopScene& scene, DepthItemSlotSink visit, void* sink)
{
    for (const RenderObjectData& object : objects)
    {
        // Undoes the packing of BuildRenderObjectLists: the slot sits above the lowest bit, the
        // material key in the top 12 bits of batchKey.
        const uint32_t slot = object.materialSlot >> 1;
        if (int32_t(object.nodeIndex) < scene.nodeCount && int32_t(slot) < scene.nodes[object.nodeIndex].materialCount)
            visit(sink, scene, object.nodeIndex, slot, object.sortValue, object.batchKey >> 20);
    }
}

void VisitSceneSlots(const RenderLoopScene& scene, const Matrix4x4f& view, bool skipNotDrawn, DepthItemSlotSink visit, void* sink)
{
    for (int32_t index = 0; index < scene.nodeCount; ++index)
    {
        const RenderNode& node = scene.nodes[index];
        if (skipNotDrawn && (node.GetNodeFlags() & kNodeFlagsNotDrawn) == kNodeFlagsNotDrawn)
            continue;
        // Computed once per node, so all its slots share one depth.
        const float depth = NodeViewDepth(view, node);
        for (int32_t slot = 0; slot < node.materialCount; ++slot)
        {
            const SharedMaterialData* material = node.materials[slot].sharedData;
            if (material == nullptr)
                continue;
            uint32_t materialKey = 0;
            bool instancing = false;
            GetMaterialBatchInfo(*material, materialKey, instancing);
            visit(sink, scene, uint32_t(index), uint32_t(slot), depth, materialKey);
        }
    }
}

void BuildDepthPassItems(const RenderObjectList& objects, const RenderLoopScene& scene, const DepthReplacement& replacement,
                         dynamic_array<DepthPassItem>& items)
{
    items.clear();
    items.reserve(objects.size());
    DepthItemSink sink{ items, replacement };
    VisitListSlots(objects, scene, &AddItem, &sink);
}

void BuildDepthPassItemsForScene(const RenderLoopScene& scene, const Matrix4x4f& view, const DepthReplacement& replacement,
                                 dynamic_array<DepthPassItem>& items)
{
    items.clear();
    // An estimate of one slot per node; the array grows when nodes have more.
    items.reserve(size_t(scene.nodeCount));
    DepthItemSink sink{ items, replacement };
    VisitSceneSlots(scene, view, true, &AddItem, &sink);
}

// std::sort does not keep the order of equal elements, so slot and node index break ties and the
// result is the same on each run.
void SortDepthPassItems(dynamic_array<DepthPassItem>& items)
{
    std::sort(items.begin(), items.end(), [](const DepthPassItem& a, const DepthPassItem& b) {
        if (a.sortKey != b.sortKey)
            return a.sortKey < b.sortKey;
        if (a.materialSlot != b.materialSlot)
            return a.materialSlot < b.materialSlot;
        return a.nodeIndex < b.nodeIndex;
    });
}

/*
 * Turns the nodes of a context's scene into draw records, split by render queue into an opaque and
 * a transparent list. Each node gets one sort position, its own bounds centre or that of its
 * sorting group, and one sort value that all its material slots share; subshader, queue and
 * batching keys are then resolved slot by slot. The lists are filled in node order and not sorted
 * here: the records only carry the values to sort by. Replacement lookup and material keys come
 * through the built-in loop hooks.
 */
#include "rendering/camera/loops/RenderObjectLists.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "rendering/camera/loops/BuiltinRenderLoopHooks.h"
#include "rendering/camera/loops/RenderLoopContext.h"
#include "rendering/renderers/RenderNode.h"

namespace
{
    // Bits 6 and 7 together keep a node out of the camera's own lists.
    constexpr uint32_t kNodeFlagsNotDrawn = 0xC0;
    // A group word holds the group index in its upper 20 bits. Words with all of those bits set,
    // from this value up, belong to no group.
    constexpr uint32_t kFirstUngroupedWord = 0xFFFFF000u;

    // 2000 stands in when there is no shader or it has no runtime data, which puts the slot in the
    // opaque list.
    int32_t ShaderQueue(const Shader* shader)
    {
        const RuntimeShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
        return runtime != nullptr ? runtime->queue : 2000;
    }
}

void GetMaterialBatchInfo(const SharedMaterialData& material, uint32_t& key, bool& instancing)
{
    // Set before the hook is asked, so the caller has defined values even when the step is
    // unavailable.
    key = 0;
    instancing = false;
    const BuiltinRenderLoopHooks& hooks = GetBuiltinRenderLoopHooks();
    if (IsBuiltinLoopStepAvailable(hooks.materialBatchInfo != nullptr, BuiltinLoopStep::kMaterialBatchingKeys))
        hooks.materialBatchInfo(material, key, instancing);
}

// In each mode a farther object gets a smaller value, and a positive offset pushes it farther. An
// object 10 units straight ahead with offset 2 has view depth -10: orthographic mode gives -10 - 2
// = -12, the default mode -(10 + 2)² = -144. The view distance ignores the offset.
void ComputeSortValue(const RenderLoopContext& context, const Vector3f& position, float offset, float& sortValue,
                      float& viewDistance)
{
    const Matrix4x4f& view = context.worldToCamera;
    const float viewDepth = view.Get(2, 0) * position.x + view.Get(2, 1) * position.y + view.Get(2, 2) * position.z + view.Get(2, 3);
    viewDistance = -viewDepth;
    switch (context.sortMode)
    {
    case kTransparencySortOrthographic:
        sortValue = viewDepth - offset;
        break;
    case kTransparencySortCustomAxis:
        sortValue = -(Dot(context.sortAxis, position) + offset);
        break;
    default:
    {
        const float squared = SqrMagnitude(position - context.cameraPosition);
        // Without an offset the squared distance is enough, which saves the square root.
        if (offset == 0)
        {
            sortValue = -squared;
            break;
        }
        // A negative offset beyond the distance puts the object in front of everything.
        const float h = std::sqrt(squared) + offset;
        // Squaring loses the sign of h, so it is put back by hand: distance 3 with offset -5 gives
        // h = -2 and the value +4, above the zero or negative values of objects whose h is not
        // negative.
        sortValue = h >= 0 ? -(h * h) : h * h;
        break;
    }
    }
}

void BuildRenderObjectLists(RenderLoopContext& context, Shader* replacement, int32_t replacementTag)
{
    context.opaque.clear();
    context.transparent.clear();
    const RenderLoopScene* scene = context.scene;
    if (scene == nullptr)
        return;
    const BuiltinRenderLoopHooks& hooks = GetBuiltinRenderLoopHooks();
    // Kept apart from the null test on the replacement: when one is given but the lookup is
    // unavailable, the slots are skipped rather than drawn with their own shaders.
    const bool canReplace =
        replacement != nullptr &&
        IsBuiltinLoopStepAvailable(hooks.findReplacementSubShader != nullptr, BuiltinLoopStep::kReplacementShaders);
    for (int32_t index = 0; index < scene->nodeCount; ++index)
    {
        const RenderNode& node = scene->nodes[index];
        // Both bits have to be set; a node with just one of them is still listed.
        if ((node.GetNodeFlags() & kNodeFlagsNotDrawn) == kNodeFlagsNotDrawn)
            continue;
        const RendererRenderData& data = node.renderData;
        Vector3f center = data.worldAABB.m_Center;
        int32_t sortKey = int32_t(data.sortingData.key);
        float offset = scene->sortDistanceOffsets != nullptr ? scene->sortDistanceOffsets[index] : 0.0f;
        const uint32_t groupWord = data.sortingData.groupWord;
        // Word 0x3005 names group 3. An index past the scene's group count leaves the node with
        // its own centre, key and offset.
        if (groupWord < kFirstUngroupedWord && int32_t(groupWord >> 12) < scene->sortingGroupCount)
        {
            const RenderLoopSortingGroup& group = scene->sortingGroups[groupWord >> 12];
            center = Vector3f(group.bounds[0], group.bounds[1], group.bounds[2]);
            sortKey = int32_t(group.sortKey);
            // Members of a group must get the same sort value, so the offset of the single node is
            // dropped along with its centre.
            offset = 0;
        }
        float sortValue = 0, viewDistance = 0;
        ComputeSortValue(context, center, offset, sortValue, viewDistance);
        const uint16_t rendererValue = scene->rendererValues != nullptr ? scene->rendererValues[index] : 0;

        for (int32_t slot = 0; slot < node.materialCount; ++slot)
        {
            const SharedMaterialData* material = node.materials[slot].sharedData;
            if (material == nullptr)
                continue;
            int32_t subShader = -1, replacementQueue = -1;
            if (replacement != nullptr)
            {
                // Without the lookup no material matches.
                subShader = canReplace ? hooks.findReplacementSubShader(*replacement, replacementTag, *material, replacementQueue) : -1;
                if (subShader < 0)
                    continue;
            }
            const int32_t custom = node.materials[slot].customRenderQueue;
            // The slot's custom queue wins, then the replacement's, then the shader's own. This
            // unclamped value also picks the list at the end of the loop.
            const int32_t queue = custom >= 0 ? custom : replacementQueue >= 0 ? replacementQueue : ShaderQueue(material->shader);
            // The slot's own index after a static batch's first sub-mesh: the renderer lowers a slot past the
            // batched sub-meshes to the last of them for the geometry, and takes the slot's block by this index.
            const uint16_t subMesh = MaterialSlotSubMeshIndex(node, slot);
            uint32_t materialKey = 0;
            bool instancing = false;
            GetMaterialBatchInfo(*material, materialKey, instancing);

            RenderObjectData record;
            record.shader = replacement != nullptr ? replacement : material->shader;
            // The material key fills the top 12 bits and the mesh index without its lowest bit the
            // other 20: key 5 and mesh index 9 give 0x00500004. Instanced slots leave the mesh
            // part at zero and describe themselves in instancingKey instead.
            record.batchKey = (materialKey & 0xFFFu) << 20 | (instancing ? 0u : (node.meshIndex >> 1) & 0xFFFFFu);
            record.nodeIndex = uint32_t(index);
            // The record keeps 16 bits: a larger queue holds at the top instead of wrapping to the front.
            record.renderQueue = int16_t(std::clamp<int32_t>(queue, INT16_MIN, INT16_MAX));
            record.subMeshIndex = subMesh;
            record.subShaderIndex = int16_t(subShader);
            record.rendererPriority = data.rendererPriority;
            // Stored shifted left by one; readers such as VisitListSlots shift it back.
            record.materialSlot = uint32_t(slot) << 1;
            record.sortValue = sortValue;
            record.viewDistance = viewDistance;
            record.instancingKey = instancing ? uint32_t(rendererValue) << 16 | subMesh : 0;
            record.sortKey = sortKey;
            record.groupWord = groupWord;
            (queue <= kLastOpaqueRenderQueue ? context.opaque : context.transparent).push_back(record);
        }
    }
}

/*
 * Turns one draw request into a sorted list of records, one for each chosen pass of each material
 * slot that survives the filters. Node tests run first, then the slot's render queue, then the
 * choice of material and passes, which may swap in the fallback or the override material. Sort
 * keys are kept per node, under the same index that a record carries in nodeIndex, so that the
 * records of one node share them. Sorting and the split into job ranges come last, because they
 * need the full set of records.
 */
#include "rendering/context/drawing/DrawRecordSelection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/math/Vector3f.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "graphics/shaders/SubShader.h"
#include "rendering/camera/culling/RenderSceneSnapshot.h"
#include "rendering/context/DrawRecordSort.h"
#include "rendering/context/drawing/PreparedDraw.h"
#include "rendering/context/srpbatcher/SRPBatcherRange.h"

namespace
{
    constexpr uint32_t kShadowsOnlyBits = 0xC0;
    constexpr uint32_t kMotionVectorBits = 3u << 10;
    constexpr uint32_t kForcedMotionBits = (1u << 9) | (1u << 11);
    constexpr float kMovedTolerance = 1e-5f;

    // The requested pass tags, in order, and whether "MotionVectors" is among them.
    struct PassTags
    {
        int32_t ids[DrawingSettings::kMaxShaderPasses];
        int32_t count = 0;
        int32_t motionVectors = 0;
        bool wantsMotionVectors = false;
    };

    PassTags CollectPassTags(const DrawingSettings& drawing)
    {
        PassTags tags;
        tags.motionVectors = ShaderTagNameToID("MotionVectors");
        for (int32_t id : drawing.shaderPassTagIDs)
        {
            // Negative ids are unused entries. Skipping them packs the rest, so -1, 5, -1, 7
            // becomes 5, 7 with a count of 2 and the requested order is kept.
            if (id < 0)
                continue;
            tags.ids[tags.count++] = id;
            tags.wantsMotionVectors |= id == tags.motionVectors;
        }
        return tags;
    }

    // Gives null for a missing shader, a shader without runtime data or an active index out of
    // range. BuildPassList turns that null into zero passes, so such a material draws nothing.
    const SubShader* ActiveSubShader(const Shader* shader)
    {
        const RuntimeShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
        if (runtime == nullptr)
            return nullptr;
        const int32_t index = shader->GetActiveSubShaderIndex();
        return index >= 0 && size_t(index) < runtime->subShaders.size() ? runtime->subShaders[size_t(index)] : nullptr;
    }

    bool PassDisabled(const SharedMaterialData& material, int32_t tag)
    {
        return std::find(material.disabledPasses.begin(), material.disabledPasses.end(), tag) != material.disabledPasses.end();
    }

    // The active subshader's pass for each requested tag that the material does not disable.
    int32_t BuildPassList(const SharedMaterialData& material, const PassTags& tags, bool moving, int32_t* passes)
    {
        const SubShader* sub = ActiveSubShader(material.shader);
        if (sub == nullptr)
            return 0;
        int32_t count = 0;
        for (int32_t i = 0; i < tags.count; ++i)
        {
            const int32_t tag = tags.ids[i];
            // A moving node keeps its motion vector pass even when the material disables it; any
            // other disabled pass is dropped.
            if (PassDisabled(material, tag) && !(tag == tags.motionVectors && moving))
                continue;
            const int32_t pass = sub->FindPassByLightMode(tag);
            if (pass >= 0)
                passes[count++] = pass;
        }
        return count;
    }

    int32_t ShaderQueue(const Shader* shader)
    {
        const RuntimeShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
        return runtime != nullptr ? runtime->queue : 2000;
    }

    // Compares element by element with an absolute tolerance, so rounding noise does not count as
    // movement, while a shift of 0.001 in a single element does.
    bool MatricesDiffer(const Matrix4x4f& a, const Matrix4x4f& b)
    {
        for (int32_t i = 0; i < 16; ++i)
            if (std::fabs(a.m_Data[i] - b.m_Data[i]) > kMovedTolerance)
                return true;
        return false;
    }

    bool IsMoving(const RenderNode& node, uint32_t frameIndex)
    {
        if ((node.GetNodeFlags() & kForcedMotionBits) != 0)
            return true;
        const RendererRenderData& data = node.renderData;
        // The matrices count only if the transform was stamped in this frame. Without that test a
        // node that has stopped, but still holds two different matrices from its last move, would
        // go on counting as moving.
        return data.transformFrame == frameIndex && MatricesDiffer(data.worldMatrix, data.previousWorldMatrix);
    }

    // The node's custom-property hash for a material slot (its hash word without the array bit).
    uint32_t CustomPropertyHash(const RenderNode& node, int32_t slot)
    {
        if (node.HasPropertySheetArray())
            return static_cast<const RenderNodePropertySheet*>(node.propertySheets)[slot].hashWord >> 1;
        return node.propertyHashWord >> 1;
    }

    // Packs shader, keywords and state into one word, so that draws alike in these get equal keys.
    // With the SRP batcher, shader ID 0x1234, keyword hash 0xAABBCCDD and state hash 0x5678 give
    // 0x34BBCC78. The parts are cut down to a few bits, so equal keys do not prove equal state.
    uint32_t StateKey(const SharedMaterialData& material, const RenderNode& node, int32_t slot, bool srpBatcher)
    {
        const uint32_t shaderID = material.shader != nullptr ? uint32_t(material.shader->GetInstanceID()) : 0u;
        if (srpBatcher)
            return (shaderID & 0xFFu) << 24 | (material.keywordHash & 0x00FFFF00u) | (material.stateHash & 0xFFu);
        const uint32_t keywords = HashKeywordState(material.keywordState);
        // Materials with instancing variants leave the property hash out, so nodes that differ
        // only in their custom properties still get the same key.
        const uint32_t custom = material.HasFlag(SharedMaterialData::kInstancingVariants) ? 0u : CustomPropertyHash(node, slot) & 0xFFFFu;
        return ((shaderID ^ keywords) & 0xFFu) << 24 | (material.stateHash & 0xFFu) << 16 | custom;
    }

    DrawSortNodeKeys NodeKeys(const RenderNode& node)
    {
        const RendererRenderData& data = node.renderData;
        DrawSortNodeKeys keys{};
        keys.geometryKey = node.meshIndex;
        // No renderer fills a renderer-specific word yet.
        keys.rendererSpecific = 0;
        keys.canvasOrder = node.canvasOrder;
        keys.firstSubMesh = data.staticBatchFirstSubMesh;
        keys.staticSubMeshCount = data.staticBatchSubMeshCount;
        keys.rendererType = uint8_t(node.GetNodeFlags() & 0x3F);
        keys.secondLightmapByte = uint8_t(data.lightmapIndex >> 8);
        return keys;
    }

    // The filters of the node alone; the material slots are filtered after.
    bool NodePasses(const RenderNode& node, const FilteringSettings& filter, bool motionOnly)
    {
        const uint32_t flags = node.GetNodeFlags();
        // Both bits must be set to reject the node; testing for a nonzero result would also drop
        // nodes that have just one of them.
        if ((flags & kShadowsOnlyBits) == kShadowsOnlyBits)
            return false;
        if (node.layer < 0 || node.layer > 31 || (filter.layerMask & (1u << node.layer)) == 0)
            return false;
        if ((node.renderData.renderingLayerMask & filter.renderingLayerMask) == 0)
            return false;
        if (motionOnly && (flags & kMotionVectorBits) == 0)
            return false;
        const uint32_t sortingLayer = node.renderData.sortingData.key >> 16;
        // Flipping the top bit maps signed layer values to unsigned ones in the same order: -1
        // becomes 0x7FFF, 0 becomes 0x8000 and 1 becomes 0x8001. The upper half of the sorting key
        // is compared directly, so it has to carry the same bias.
        const uint32_t low = uint16_t(filter.sortingLayerLowerBound) ^ 0x8000u;
        const uint32_t high = uint16_t(filter.sortingLayerUpperBound) ^ 0x8000u;
        return sortingLayer >= low && sortingLayer <= high;
    }

    struct SlotChoice
    {
        const SharedMaterialData* material = nullptr;
        int32_t passes[DrawingSettings::kMaxShaderPasses];
        int32_t passCount = 0;
    };

    // The material and passes drawn for one slot; false when the slot is skipped.
    bool ChooseSlot(const ScriptableRenderContextArg& draw, const PassTags& tags, const SharedMaterialData& own, bool moving,
                    bool movingNodeBits, SlotChoice& choice)
    {
        choice.material = &own;
        choice.passCount = BuildPassList(own, tags, moving, choice.passes);
        if (choice.passCount == 0)
        {
            // The fallback material stands in only for moving nodes; a still node without a
            // matching pass loses the slot.
            if (!moving || draw.fallbackMaterial.material == nullptr)
                return false;
            choice.material = draw.fallbackMaterial.material;
            choice.passCount = BuildPassList(*choice.material, tags, moving, choice.passes);
            if (choice.passCount == 0)
                return false;
        }
        const SubShader* sub = ActiveSubShader(choice.material->shader);
        const int32_t motionPass = sub != nullptr ? sub->FindPassByLightMode(tags.motionVectors) : -1;
        // Once motion vectors are requested, a still node whose material has no such pass is
        // skipped, even if another requested tag did match.
        if (motionPass < 0 && tags.wantsMotionVectors && !moving)
            return false;
        if (draw.record.filtering.excludeMotionVectorObjects != 0 && movingNodeBits && motionPass >= 0)
        {
            // Of the nodes with motion bits whose material has a motion vector pass, only those
            // that are still and have that pass disabled remain.
            if (moving || !PassDisabled(*choice.material, tags.motionVectors))
                return false;
        }
        // The override comes after the tests above, so it cannot bring back a slot that they
        // rejected. It replaces the whole pass list, and the slot then yields one record however
        // many tags matched.
        if (const SharedMaterialData* override = draw.overrideMaterial.material)
        {
            // A negative pass index means pass 0, while one past the end skips the slot.
            const int32_t pass = std::max(0, draw.overrideMaterial.passIndex);
            const SubShader* overrideSub = ActiveSubShader(override->shader);
            if (overrideSub == nullptr || pass >= overrideSub->passCount)
                return false;
            choice.material = override;
            choice.passes[0] = pass;
            choice.passCount = 1;
        }
        return true;
    }
}

// Under each metric a greater distance gives a smaller result, and a positive offset acts as extra
// distance. The default metric works on squared distance: at distance 3, offset 0 gives -9 without
// a square root and offset 1 gives -16.
float ComputeDrawSortDistance(const SortingSettings& sorting, const Vector3f& position, float offset)
{
    if (sorting.distanceMetric == 2)
        return -Dot(sorting.customAxis, position) - offset;
    if (sorting.distanceMetric == 1)
    {
        const Matrix4x4f& m = sorting.worldToCameraMatrix;
        return m.Get(2, 0) * position.x + m.Get(2, 1) * position.y + m.Get(2, 2) * position.z + m.Get(2, 3) - offset;
    }
    const float d2 = SqrMagnitude(position - sorting.cameraPosition);
    if (offset == 0)
        return -d2;
    const float c = offset + std::sqrt(d2);
    // Squaring loses the sign, so it is put back by hand: distance 3 with offset -5 makes c -2 and
    // the result 4, which ranks nearer than the camera position itself.
    return c >= 0 ? -(c * c) : c * c;
}

void SelectDrawSortRecords(ScriptableRenderContextArg& draw)
{
    const RenderNodeQueue& queue = draw.snapshot->mainQueue;
    const RenderNode* nodes = queue.GetNodesData();
    const uint32_t nodeCount = queue.GetNodeCount();
    const DrawingSettings& drawing = draw.record.drawing;
    const FilteringSettings& filter = draw.record.filtering;
    const PassTags tags = CollectPassTags(drawing);
    const bool motionOnly = (drawing.perObjectData & 0x20u) != 0 && tags.wantsMotionVectors;
    const Matrix4x4f& view = drawing.sorting.worldToCameraMatrix;
    // No sorting-group records exist yet: grouped nodes sort by their own position and key.

    draw.nodeKeys.resize_uninitialized(nodeCount);
    for (uint32_t index = 0; index < nodeCount; ++index)
    {
        const RenderNode& node = nodes[index];
        // Written before the filters can skip the node, because the array was resized without
        // initialization and a skipped entry would hold garbage.
        draw.nodeKeys[index] = NodeKeys(node);
        if (!NodePasses(node, filter, motionOnly))
            continue;
        const Vector3f position = node.renderData.worldAABB.m_Center;
        // No renderer keeps a sort-distance offset in its node yet.
        const float offset = 0;
        // View depth is kept apart from the sort distance, since the chosen metric may measure
        // something else.
        const float depth = view.Get(2, 0) * position.x + view.Get(2, 1) * position.y + view.Get(2, 2) * position.z + view.Get(2, 3);
        const float distance = ComputeDrawSortDistance(drawing.sorting, position, offset);
        const bool moving = IsMoving(node, uint32_t(draw.frameIndex));
        const bool movingNodeBits = (node.GetNodeFlags() & kMotionVectorBits) != 0;

        for (int32_t slot = 0; slot < node.materialCount; ++slot)
        {
            const RenderNodeMaterial& entry = node.materials[slot];
            if (entry.sharedData == nullptr)
                continue;
            // A custom queue of 0 or more wins over the shader's. The value comes from the slot's
            // own material, and still holds when the fallback or override material is drawn
            // instead.
            const int32_t queueValue = entry.customRenderQueue >= 0 ? entry.customRenderQueue : ShaderQueue(entry.sharedData->shader);
            if (queueValue < filter.renderQueueLowerBound || queueValue > filter.renderQueueUpperBound)
                continue;
            SlotChoice choice;
            if (!ChooseSlot(draw, tags, *entry.sharedData, moving, movingNodeBits, choice))
                continue;
            const SharedMaterialData& material = *choice.material;
            // Not null here: ChooseSlot succeeds only with a material whose active subshader
            // exists, which is why the pass lookup below needs no check.
            const SubShader* sub = ActiveSubShader(material.shader);
            const uint16_t subMesh = MaterialSlotSubMeshIndex(node, slot);
            const uint32_t compatible = drawing.useSRPBatcher != 0 && IsNodeSRPBatcherCompatible(node, material.shader, sub, subMesh);
            DrawSortRecord record{};
            record.shader = material.shader;
            record.stateKey = StateKey(material, node, slot, drawing.useSRPBatcher != 0);
            record.nodeIndex = index;
            // The record keeps 16 bits: a larger queue holds at the top instead of wrapping to the front.
            record.renderQueue = int16_t(std::clamp<int32_t>(queueValue, INT16_MIN, INT16_MAX));
            record.subMeshIndex = subMesh;
            record.subShaderIndex = uint16_t(material.shader->GetActiveSubShaderIndex());
            record.rendererPriority = node.renderData.rendererPriority;
            // The lowest bit holds SRP batcher compatibility and the rest the slot, so a
            // compatible slot 3 is stored as 7.
            record.slotWord = uint32_t(slot) << 1 | compatible;
            record.sortDistance = distance;
            record.negatedViewDepth = -depth;
            record.batchWord = uint32_t(draw.nodeKeys[index].rendererSpecific) << 16 | subMesh;
            record.sortingKey = node.renderData.sortingData.key;
            record.sortingGroup = node.renderData.sortingData.groupWord;
            record.material = const_cast<SharedMaterialData*>(&material);
            // One record is reused for all passes of the slot, with just the pass fields changing.
            // The ordinal is the place in the chosen list, so it follows the order of the
            // requested tags and not the pass index.
            for (int32_t p = 0; p < choice.passCount; ++p)
            {
                record.pass = sub->passes[size_t(choice.passes[p])].pass;
                record.passIndex = choice.passes[p];
                record.ordinal = uint32_t(p);
                draw.records.push_back(record);
            }
        }
    }

    if (draw.records.empty())
    {
        draw.jobCount = 0;
        return;
    }
    const DrawSortCriteria criteria{ draw.nodeKeys.data(), drawing.sorting.criteria };
    SortDrawRecords(draw.records.begin(), draw.records.end(), criteria);
    // jobCount goes in as the wanted number of blocks and is replaced by the number that the split
    // returns.
    draw.jobCount = int32_t(SplitWorkIntoBlockCount(draw.ranges, draw.records.size(), uint64_t(draw.jobCount)));
}

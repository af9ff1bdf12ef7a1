/*
 * Sorts the forward loop's pass entries through a sample sort, with one ordering for opaque draws
 * and one for transparent ones. Each ordering compares key after key until one differs: opaque
 * puts render state ahead of exact distance, transparent puts distance ahead of state. Both read
 * per-object keys through the sort context and end on the object index, so ties do not depend on
 * how the work was split.
 */
#include "rendering/camera/loops/forward/ForwardPassSort.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/shaders/Shader.h"
#include "rendering/camera/loops/RenderLoopContext.h"
#include "rendering/context/SampleSort.h"

namespace
{
    constexpr uint32_t kFirstUngroupedWord = 0xFFFFF000u;

    // -1: a first, 1: b first, 0: undecided.
    template<class T>
    int Ascending(T a, T b)
    {
        return a < b ? -1 : b < a ? 1 : 0;
    }

    // Sort values ascending (larger is nearer). A NaN one, from NaN bounds, is
    // taken as the farthest; compared as equal to every value it broke the order
    // of the others and made it follow the job split.
    int AscendingSortValue(float a, float b)
    {
        // NaN maps to 0 and a number to 1, so NaN is the lower one; two NaNs tie and leave the
        // decision to later keys.
        const bool nanA = std::isnan(a), nanB = std::isnan(b);
        if (nanA || nanB)
            return Ascending(nanA ? 0 : 1, nanB ? 0 : 1);
        return Ascending(a, b);
    }

    uint32_t TopDepthByte(float value)
    {
        // The farthest byte, as for the fine comparison.
        if (std::isnan(value))
            return 0xFFu;
        // The top byte holds the sign and the upper seven exponent bits, which gives wide depth
        // buckets. Among negative values a nearer one has the smaller byte: -10 is 0xC1200000 and
        // gives 0xC1, -100 is 0xC2C80000 and gives 0xC2. Everything from -8 down to just above -32
        // shares 0xC1.
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        return bits >> 24;
    }

    int32_t ShaderID(const Shader* shader)
    {
        return shader != nullptr ? shader->GetInstanceID() : 0;
    }

    int FirstPassFirst(const ForwardPassEntry& a, const ForwardPassEntry& b)
    {
        return Ascending(a.IsFirstOfObject() ? 0 : 1, b.IsFirstOfObject() ? 0 : 1);
    }

    // Statically batched entries stay together, in batch order, ahead of the others.
    int StaticBatchOrder(const RenderObjectData& oa, const RenderObjectData& ob, const ForwardPassEntry& a, const ForwardPassEntry& b)
    {
        const bool batchedA = a.IsStaticallyBatched(), batchedB = b.IsStaticallyBatched();
        if (batchedA != batchedB)
            return batchedA ? -1 : 1;
        if (!batchedA)
            return 0;
        if (int c = Ascending(oa.batchKey, ob.batchKey))
            return c;
        if (int c = Ascending(a.staticBatchGroup, b.staticBatchGroup))
            return c;
        return Ascending(a.staticBatchWord & 0xFFFFu, b.staticBatchWord & 0xFFFFu);
    }

    // The keys that keep draws of one state together.
    int StateOrder(const ForwardSortContext& context, const RenderObjectData& oa, const RenderObjectData& ob, const ForwardPassEntry& a,
                   const ForwardPassEntry& b)
    {
        // Testing only a is enough: both callers run StaticBatchOrder first, and it returns 0 only
        // when a and b agree on being batched.
        if (context.coarseDepth && !a.IsStaticallyBatched())
            if (int c = Ascending(TopDepthByte(oa.sortValue), TopDepthByte(ob.sortValue)))
                return c;
        if (int c = Ascending(a.lightmapIndices, b.lightmapIndices))
            return c;
        if (oa.shader != ob.shader)
            if (int c = Ascending(ShaderID(oa.shader), ShaderID(ob.shader)))
                return c;
        if (int c = Ascending(oa.batchKey, ob.batchKey))
            return c;
        return Ascending(a.PassIndex(), b.PassIndex());
    }
}

bool ForwardOpaqueLess(const ForwardSortContext& context, const ForwardPassEntry& a, const ForwardPassEntry& b)
{
    const RenderObjectData& oa = context.objects[a.objectIndex];
    const RenderObjectData& ob = context.objects[b.objectIndex];
    int c = Ascending(uint32_t(oa.sortKey), uint32_t(ob.sortKey));
    if (c == 0)
        c = Ascending(oa.renderQueue, ob.renderQueue);
    // Placed ahead of the state keys, this draws the first passes of all objects with equal sort
    // key and queue before any of their further passes.
    if (c == 0)
        c = FirstPassFirst(a, b);
    if (c == 0)
        c = StaticBatchOrder(oa, ob, a, b);
    if (c == 0)
        c = StateOrder(context, oa, ob, a, b);
    if (c == 0)
        c = -Ascending(oa.instancingKey, ob.instancingKey);
    // For -10 against -100 Ascending gives 1, negated to -1, so -10 is drawn first. The negation
    // also puts NaN last.
    if (c == 0)
        c = -AscendingSortValue(oa.sortValue, ob.sortValue); // nearer first
    if (c == 0)
        c = -Ascending(a.canvasOrder, b.canvasOrder);
    // Passes of one object already differ by pass index in StateOrder; this separates different
    // objects whose other keys all tie, which std::sort would otherwise leave in no fixed order.
    if (c == 0)
        c = Ascending(a.objectIndex, b.objectIndex);
    return c < 0;
}

bool ForwardTransparentLess(const ForwardSortContext& context, const ForwardPassEntry& a, const ForwardPassEntry& b)
{
    const RenderObjectData& oa = context.objects[a.objectIndex];
    const RenderObjectData& ob = context.objects[b.objectIndex];
    int c = Ascending(uint32_t(oa.sortKey), uint32_t(ob.sortKey));
    if (c == 0)
        c = Ascending(oa.renderQueue, ob.renderQueue);
    // Blending depends on what is already drawn, so distance comes before every state key here,
    // and state only settles ties.
    if (c == 0)
        c = AscendingSortValue(oa.sortValue, ob.sortValue); // farther first
    // A grouped entry goes ahead of an ungrouped one. Two words at or above the limit, such as
    // 0xFFFFF000 and 0xFFFFF001, stay tied although they differ.
    if (c == 0 && (oa.groupWord < kFirstUngroupedWord || ob.groupWord < kFirstUngroupedWord))
        c = Ascending(oa.groupWord, ob.groupWord);
    if (c == 0)
        c = Ascending(a.canvasOrder, b.canvasOrder);
    // Entries of one node go in material-slot order. Comparing slots only within
    // a node is not transitive against other nodes' entries at one distance (no
    // single order, so the result followed the job split): nodes go by index.
    if (c == 0)
        c = Ascending(oa.nodeIndex, ob.nodeIndex);
    if (c == 0)
        c = Ascending(oa.materialSlot, ob.materialSlot);
    // Coming after node and slot, this only orders passes within one material slot, unlike in the
    // opaque order.
    if (c == 0)
        c = FirstPassFirst(a, b);
    if (c == 0)
        c = StaticBatchOrder(oa, ob, a, b);
    if (c == 0)
        c = StateOrder(context, oa, ob, a, b);
    if (c == 0)
        c = Ascending(a.objectIndex, b.objectIndex);
    return c < 0;
}

namespace
{
    // SortRange and GoesBefore must be instantiated with the same Less, as the records below do,
    // or sorted ranges and single comparisons would disagree.
    template<bool (*Less)(const ForwardSortContext&, const ForwardPassEntry&, const ForwardPassEntry&)>
    void SortRange(void* begin, void* end, const void* context)
    {
        const auto& sort = *static_cast<const ForwardSortContext*>(context);
        std::sort(static_cast<ForwardPassEntry*>(begin), static_cast<ForwardPassEntry*>(end),
                  [&sort](const ForwardPassEntry& a, const ForwardPassEntry& b) { return Less(sort, a, b); });
    }

    template<bool (*Less)(const ForwardSortContext&, const ForwardPassEntry&, const ForwardPassEntry&)>
    bool GoesBefore(const void* a, const void* b, const void* context)
    {
        return Less(*static_cast<const ForwardSortContext*>(context), *static_cast<const ForwardPassEntry*>(a),
                    *static_cast<const ForwardPassEntry*>(b));
    }

    constexpr SampleSortRecords kOpaqueEntries{ sizeof(ForwardPassEntry), SortRange<ForwardOpaqueLess>, GoesBefore<ForwardOpaqueLess> };
    constexpr SampleSortRecords kTransparentEntries{ sizeof(ForwardPassEntry), SortRange<ForwardTransparentLess>,
                                                     GoesBefore<ForwardTransparentLess> };
}

bool ForwardCoarseDepth(int32_t opaqueSortMode, bool hiddenSurfaceRemoval)
{
    // Mode 1 turns coarse depth on and any other nonzero mode turns it off; mode 0 uses it only
    // where there is no hidden surface removal.
    if (opaqueSortMode != 0)
        return opaqueSortMode == 1;
    return !hiddenSurfaceRemoval;
}

void ScheduleForwardPassSort(dynamic_array<ForwardPassEntry>& entries, const ForwardSortContext& context, bool opaque, JobFence& done)
{
    // Entries are sorted in place and the context is passed by address, so both must stay alive
    // and unchanged until the fence completes. With no entries nothing is scheduled and the fence
    // stays as the caller passed it.
    if (!entries.empty())
        ScheduleSampleSort(opaque ? kOpaqueEntries : kTransparentEntries, entries.data(), entries.size(), &context, done);
}

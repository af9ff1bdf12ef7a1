/*
 * Decides which of two draw records goes first by comparing one key after another until a pair
 * differs. The criteria flags switch keys on, and their order in Compare fixes their weight:
 * sorting layer outranks render queue, which outranks renderer priority. Node index, ordinal and
 * material slot close the chain whatever the flags say, so the result doesn't depend on where the
 * records started.
 */
#include "rendering/context/DrawSortRecord.h"

#include <bit>
#include <cmath>

namespace
{
    // -1 when a goes first, 1 when b does, 0 on a tie.
    template<class T>
    int Order(T a, T b)
    {
        return a < b ? -1 : (b < a ? 1 : 0);
    }

    // A NaN distance (a renderer with NaN bounds) ties with nothing numeric and
    // would break the ordering of the whole list: it goes after every number.
    int OrderDistances(float a, float b)
    {
        const bool aNaN = std::isnan(a), bNaN = std::isnan(b);
        if (aNaN != bNaN)
            return aNaN ? 1 : -1;
        return Order(a, b);
    }

    int CompareStateChanges(const DrawSortRecord& a, const DrawSortRecord& b, const DrawSortNodeKeys& na, const DrawSortNodeKeys& nb)
    {
        // The operands are swapped, so records with the compatible bit set come first.
        if (int o = Order(b.slotWord & 1, a.slotWord & 1))
            return o;
        if (int o = Order(na.rendererType & 0x3F, nb.rendererType & 0x3F))
            return o;
        if (int o = Order(na.secondLightmapByte, nb.secondLightmapByte))
            return o;
        // Two batched records compare state before geometry, two unbatched ones geometry before
        // state. A mixed pair is settled by putting the batched record first.
        const bool aStatic = na.staticSubMeshCount != 0;
        const bool bStatic = nb.staticSubMeshCount != 0;
        if (aStatic && bStatic)
        {
            if (int o = Order(a.stateKey, b.stateKey))
                return o;
            if (int o = Order(na.rendererSpecific, nb.rendererSpecific))
                return o;
            return Order(na.firstSubMesh, nb.firstSubMesh);
        }
        if (aStatic != bStatic)
            return aStatic ? -1 : 1;
        if (int o = Order(na.geometryKey, nb.geometryKey))
            return o;
        if (int o = Order(a.stateKey, b.stateKey))
            return o;
        return Order(b.batchWord, a.batchWord);
    }

    int Compare(const DrawSortRecord& a, const DrawSortRecord& b, const DrawSortCriteria& criteria)
    {
        const uint32_t flags = criteria.flags;
        if (flags & kSortBySortingLayer)
            if (int o = Order(a.sortingKey, b.sortingKey))
                return o;
        if (flags & kSortByRenderQueue)
            if (int o = Order(a.renderQueue, b.renderQueue))
                return o;
        if (flags & kSortByRendererPriority)
            if (int o = Order(a.rendererPriority, b.rendererPriority))
                return o;
        if (flags & kSortBackToFront)
        {
            if (int o = OrderDistances(a.sortDistance, b.sortDistance))
                return o;
            // Values from kNoSortingGroup up all mean no group, so two of them tie here. When just
            // one record has a group, its smaller value puts it first.
            if (a.sortingGroup < kNoSortingGroup || b.sortingGroup < kNoSortingGroup)
                if (int o = Order(a.sortingGroup, b.sortingGroup))
                    return o;
            if (int o = Order(criteria.nodes[a.nodeIndex].canvasOrder, criteria.nodes[b.nodeIndex].canvasOrder))
                return o;
            if (int o = Order(a.slotWord >> 1, b.slotWord >> 1))
                return o;
        }
        // The top eight bits of a float are its sign and seven exponent bits, so distances fall
        // into coarse buckets: 2.0 and 7.9 both give 0x40 and tie, while 8.0 gives 0x41. Inside a
        // bucket the later keys decide.
        if (flags & kSortQuantizedFrontToBack)
            if (int o = Order(std::bit_cast<uint32_t>(a.sortDistance) >> 24, std::bit_cast<uint32_t>(b.sortDistance) >> 24))
                return o;
        if (flags & kSortOptimizeStateChanges)
            if (int o = CompareStateChanges(a, b, criteria.nodes[a.nodeIndex], criteria.nodes[b.nodeIndex]))
                return o;
        if (flags & kSortByCanvasOrder)
            if (int o = Order(criteria.nodes[b.nodeIndex].canvasOrder, criteria.nodes[a.nodeIndex].canvasOrder))
                return o;
        if (int o = Order(a.nodeIndex, b.nodeIndex))
            return o;
        if (int o = Order(a.ordinal, b.ordinal))
            return o;
        // Two slots of one node can share an ordinal; an unsorted tie would let
        // the worker count pick their order.
        return Order(a.slotWord >> 1, b.slotWord >> 1);
    }
}

bool DrawSortRecordGoesBefore(const DrawSortRecord& a, const DrawSortRecord& b, const DrawSortCriteria& criteria)
{
    // Strictly less: a record never goes before itself, as a sort's comparison requires.
    return Compare(a, b, criteria) < 0;
}

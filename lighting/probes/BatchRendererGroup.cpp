/*
 * Keeps the list of registered batch renderer groups and adds batches to a group. The list holds
 * bare pointers and owns no group, so a group has to be removed before it is destroyed. Adding a
 * batch checks everything first, so a refused batch leaves the group unchanged.
 */
#include "lighting/probes/BatchRendererGroup.h"

#include <algorithm>
#include <limits>

#include "core/log/Log.h"
#include "lighting/probes/BatchRendererGroupBatch.h"

namespace
{
// Created on first use, so it also works when called from another file's static initializer.
dynamic_array<BatchRendererGroup*>& Groups()
{
    static dynamic_array<BatchRendererGroup*> groups(MemLabelId::Renderer);
    return groups;
}
} // namespace

void AddBatchRendererGroup(BatchRendererGroup* group)
{
    // Null and already listed groups are ignored, so one removal is always enough.
    if (group != nullptr && std::find(Groups().begin(), Groups().end(), group) == Groups().end())
        Groups().push_back(group);
}

void RemoveBatchRendererGroup(BatchRendererGroup* group)
{
    auto found = std::find(Groups().begin(), Groups().end(), group);
    if (found != Groups().end())
        Groups().erase(found);
}

bool IsBatchRendererGroupRegistered(const BatchRendererGroup* group)
{
    return group != nullptr && std::find(Groups().begin(), Groups().end(), group) != Groups().end();
}

const dynamic_array<BatchRendererGroup*>& GetBatchRendererGroups()
{
    return Groups();
}

size_t GetBatchRendererGroupCount()
{
    return Groups().size();
}

int64_t GetBatchRendererGroupInstanceTotal(const BatchRendererGroup& group)
{
    // Counts are written straight into the group; culling gives a negative one no instances.
    int64_t total = 0;
    // Counts of 5, -3 and 7 give 12. The 64-bit sum can exceed the 32-bit limit without wrapping,
    // which the fit test relies on.
    for (int32_t count : group.instanceCounts)
        total += std::max(count, 0);
    return total;
}

bool BatchRendererGroupFitsInstanceTotal(int64_t total)
{
    return total <= std::numeric_limits<int32_t>::max();
}

void AddBatchToGroup(BatchRendererGroup& group, BatchRendererGroupBatch& batch, int32_t instanceCount)
{
    instanceCount = std::max(instanceCount, 0);
    // A second record of one batch would be culled and drawn twice.
    const auto isBatch = [&batch](const SceneNode& record) { return record.renderer == &batch; };
    if (std::any_of(group.batchRecords.begin(), group.batchRecords.end(), isBatch))
    {
        LogFormat(kLogError, "Cannot add a batch twice to one batch renderer group.");
        return;
    }
    // Culling indexes every instance of the group with 32-bit offsets.
    if (!BatchRendererGroupFitsInstanceTotal(GetBatchRendererGroupInstanceTotal(group) + instanceCount))
    {
        LogFormat(kLogError, "Cannot add a batch of %d instances: a batch renderer group holds at most %d instances in all.",
                  int(instanceCount), int(std::numeric_limits<int32_t>::max()));
        return;
    }
    // The record and its count are appended together, so one index serves both arrays. The record
    // keeps a plain pointer to the batch and a copy of its layer as it is now.
    SceneNode& record = group.batchRecords.emplace_back();
    record.renderer = &batch;
    record.layer = batch.layer;
    group.instanceCounts.push_back(instanceCount);
}

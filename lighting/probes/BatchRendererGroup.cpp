#include "lighting/probes/BatchRendererGroup.h"

#include <algorithm>

#include "lighting/probes/BatchRendererGroupBatch.h"

namespace
{
dynamic_array<BatchRendererGroup*>& Groups()
{
    static dynamic_array<BatchRendererGroup*> groups(MemLabelId::Renderer);
    return groups;
}
} // namespace

void AddBatchRendererGroup(BatchRendererGroup* group)
{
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

void AddBatchToGroup(BatchRendererGroup& group, BatchRendererGroupBatch& batch, int32_t instanceCount)
{
    SceneNode& record = group.batchRecords.emplace_back();
    record.renderer = &batch;
    record.layer = batch.layer;
    group.instanceCounts.push_back(instanceCount < 0 ? 0 : instanceCount);
}

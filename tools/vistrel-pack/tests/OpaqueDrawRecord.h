#pragma once
// What a pipeline asks of DrawRenderers for the sample's opaque objects: the
// ForwardBase passes of queues up to 2500, every layer, sorted front to back
// as opaque objects are.

#include "graphics/shaders/ShaderTags.h"
#include "rendering/context/DrawRenderersRecord.h"
#include "rendering/context/DrawSortRecord.h"

inline DrawRenderersRecord OpaqueForwardBaseRecord(CullResults* cull)
{
    DrawRenderersRecord record;
    for (int32_t& tag : record.drawing.shaderPassTagIDs)
        tag = -1;
    record.drawing.shaderPassTagIDs[0] = ShaderTagNameToID("ForwardBase");
    record.drawing.sorting.criteria = kSortBySortingLayer | kSortByRenderQueue | kSortQuantizedFrontToBack | kSortOptimizeStateChanges;
    record.cullResults = cull;
    record.filtering = {0, 2500, ~0u, ~0u, 0, -32768, 32767};
    return record;
}

#pragma once

#include <cstddef>
#include <cstdint>

#include "rendering/context/commands/CommandPayloads.h"

class ScriptableRenderContext;
struct DrawRenderersRecord;

// A DrawRenderers whose drawing is decoupled from its recording: created from
// the same arguments, prepared early on request, queried, and drawn from a
// command buffer. Valid until the context's next Submit.
enum RendererListStatus : int32_t
{
    kRendererListInvalid = -2,
    kRendererListEmpty = 0,
    kRendererListHasDraws = 1,
};

RendererListHandle CreateRendererList(ScriptableRenderContext& context, const DrawRenderersRecord& record);
// The handle names a record of its live context in that context's current submit cycle.
bool IsRendererListValid(const RendererListHandle& list);
// Prepares the lists of this context not prepared yet; others are skipped.
void PrepareRendererListsAsync(ScriptableRenderContext& context, const RendererListHandle* lists, size_t count);
int32_t QueryRendererListStatus(ScriptableRenderContext& context, const RendererListHandle& list);
// Draws a prepared list once; a second draw in the same cycle draws nothing.
// A list whose context has ended or submitted since logs an error once.
void DrawRendererList(const RendererListHandle& list);

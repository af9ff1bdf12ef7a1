#pragma once

#include <cstddef>

class GfxDevice;
class GlobalShaderState;
struct DrawSortRecord;
struct RenderNode;

// The reference of the benchmark: records drawn one by one, the material's
// pass applied when it changes, the world matrix set and one device draw each.
void DrawRecordsOneByOne(GfxDevice& device, GlobalShaderState& passContext, const DrawSortRecord* records, size_t count, const RenderNode* nodes);

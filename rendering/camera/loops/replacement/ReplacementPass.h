#pragma once
// Objects drawn with the subshaders of another shader, chosen per object by
// the value of a shader tag; each object is drawn once per pass of its chosen
// subshader. Serves cameras with a replacement shader and the depth-normals
// texture ("RenderType").

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "rendering/camera/loops/depth/DepthPassItems.h"

class Matrix4x4f;
class Shader;
struct RenderLoopScene;

struct ReplacementPassItem
{
    DepthPassItem item;
    uint32_t sortingKey = 0; // the node's
    uint16_t canvasOrder = 0;
};

// One item for each slot with a matching subshader, transparent ones too.
void BuildReplacementPassItems(const RenderObjectList& objects, const RenderLoopScene& scene, const DepthReplacement& replacement,
                               dynamic_array<ReplacementPassItem>& items);
void BuildReplacementPassItemsForScene(const RenderLoopScene& scene, const Matrix4x4f& view, const DepthReplacement& replacement,
                                       dynamic_array<ReplacementPassItem>& items);
// By the node's sorting key, then the sort key, then canvas order descending.
void SortReplacementPassItems(dynamic_array<ReplacementPassItem>& items);

// `tagName` is interned first; empty: every object takes the shader's first subshader.
void RenderReplacementPass(const RenderObjectList& objects, RenderLoopScene& scene, const Matrix4x4f& view, Shader* shader, const char* tagName);
void RenderReplacementPassForScene(RenderLoopScene& scene, const Matrix4x4f& view, Shader* shader, const char* tagName);

// Fills the built-in loops' depth-normals and replacement-subshader slots.
void InstallReplacementPasses();

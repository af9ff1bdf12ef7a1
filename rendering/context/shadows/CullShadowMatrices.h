#pragma once
// The shadow views of one active light of a pipeline's cull: the shadow-matrix
// operations fed from the cull's active lights, their shadow-caster records and
// the view kept from the cull's parameters. An index outside the active lights
// gets the operations' defaults and false.

#include <cstdint>

class Matrix4x4f;
struct CullResults;
struct ShadowSplitData;

bool ComputeCullSpotShadowMatrices(CullResults& results, int32_t activeLightIndex, Matrix4x4f& view, Matrix4x4f& projection,
                                   ShadowSplitData& split);
bool ComputeCullPointShadowMatrices(CullResults& results, int32_t activeLightIndex, int32_t cubeFace, float fieldOfViewBias, Matrix4x4f& view,
                                    Matrix4x4f& projection, ShadowSplitData& split);
// The split's culling planes are also kept in the results for caster culling.
bool ComputeCullDirectionalShadowMatrices(CullResults& results, int32_t activeLightIndex, int32_t splitIndex, int32_t splitCount,
                                          const float ratios[3], int32_t resolution, float nearPlaneOffset, Matrix4x4f& view,
                                          Matrix4x4f& projection, ShadowSplitData& split);

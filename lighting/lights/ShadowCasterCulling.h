#pragma once

#include <cstdint>

#include "core/math/Vector3f.h"
#include "rendering/context/CullingPlanes.h"

struct LightCullingView;
struct LightCullingResults;

// The planes bounding what can cast a shadow into the frustum `planes`
// (sides 0-3, near 4, far 5): the frustum planes facing the light, then the
// planes through the silhouette edges towards the light, at most `kMaxShadowCasterCullingPlanes`.
// `light` is the direction of a directional light, else its position.
// Excluded frustum planes are left out; silhouette planes are kept regardless.
int32_t CalculateShadowCasterCullingPlanes(const Plane planes[6], bool directional, const Vector3f& light, const bool excluded[6],
                                           Plane* out);

// Fills the light culling's shadow-caster slot: one job per shadowed light
// culls the view's caster lists into the light's record.
void ScheduleShadowCasterCulling(const LightCullingView& view, LightCullingResults& results, int32_t first, int32_t count);

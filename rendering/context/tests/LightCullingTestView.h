#pragma once

#include "core/jobs/JobSystem.h"
#include "rendering/camera/ProjectionHelpers.h"
#include "rendering/context/LightCulling.h"
#include "rendering/context/LightCullingTypes.h"

// A camera at the origin looking down -z: 60 degrees, square, near 0.3, far 100.
inline LightCullingView PerspectiveLightCullingView()
{
    LightCullingView view;
    view.worldToClip[0].SetPerspective(60, 1, 0.3f, 100);
    view.worldToClip[1] = view.worldToClip[0];
    ExtractProjectionPlanes(view.worldToClip[0], view.planes);
    view.planeCount = 6;
    view.viewDirection = Vector3f(0, 0, -1);
    view.nearPlane = 0.3f;
    view.farPlane = 100;
    return view;
}

// Culls the lights of the view and waits for the results.
inline void CullLightsAndWait(const LightCullingView& view, LightCullingResults& results)
{
    JobFence finalized;
    ScheduleLightCulling(view, results, JobFence(), finalized);
    WaitForFence(finalized);
}

#pragma once

#include <cstdint>

#include "core/math/Matrix4x4f.h"
#include "core/math/Quaternionf.h"
#include "core/math/Vector3f.h"
#include "core/strings/DynamicArray.h"
#include "rendering/renderers/RendererTypes.h"

class BaseRenderer;
struct CullResults;

// The view the renderer-type callbacks are given.
struct RendererTypeView
{
    RendererTypeView()
    {
        viewMatrix.SetIdentity();
        worldToCamera.SetIdentity();
        worldToClip.SetIdentity();
    }

    int32_t cameraType = 1;
    Matrix4x4f viewMatrix;
    Matrix4x4f worldToCamera;
    Matrix4x4f worldToClip;
    Quaternionf rotation = Quaternionf::Identity();
    Vector3f velocity{ 0, 0, 0 };
    float farPlaneLength = 100000.0f;
    float nearClipPlane = 0;
    float farClipPlane = 0;
    uint8_t orthographic = 0;
    uint8_t shadowPass = 0;

    // An explicit view and perspective projection; near and far come from the projection.
    static RendererTypeView FromMatrix(const Matrix4x4f& view, const Matrix4x4f& projection);
};

// For each renderer type with visible renderers, its callbacks with (renderers, count, &view).
void InvokeRendererTypeCallbacks(const dynamic_array<BaseRenderer*> (&lists)[kRendererTypeCount], const RendererTypeView& view);

// The visible renderers of every list but the extension's, grouped per type for
// the types with callbacks and handed to them with `view` (a shadow caster
// cull's, say). True when a trail, line or particle renderer was among them.
bool GroupVisibleRenderersByType(const CullResults& results, const RendererTypeView& view);

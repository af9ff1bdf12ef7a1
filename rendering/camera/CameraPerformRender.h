#pragma once

#include <cstdint>

#include "rendering/camera/Camera.h"

// What draws a culled camera; `Camera::Render` calls it between its set-up and
// its end-of-camera steps.
class Camera::PerformRenderFunction
{
public:
    virtual ~PerformRenderFunction() = default;
    virtual void operator()(Camera* camera, int32_t renderingPath, CullResults* results) = 0;
};

// Draws with the built-in render loops; one process-wide instance.
class Camera::DefaultPerformRenderFunction : public Camera::PerformRenderFunction
{
public:
    void operator()(Camera* camera, int32_t renderingPath, CullResults* results) override;
};

#pragma once

#include <cstdint>

class Camera;
struct CameraCullingInput;
struct CameraProperties;

// The camera data a pipeline and its shadow culling read: rectangles,
// directions, near and far, the matrices, the shadow planes and the masks.
// Sets the shadow-casters option when shadows can be drawn.
void FillCameraProperties(Camera& camera, const CameraCullingInput& input, CameraProperties& properties, uint32_t& cullingOptions);

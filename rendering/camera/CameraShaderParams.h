#pragma once

#include <cstdint>

// The built-in vector and matrix indices a camera's render set-up writes
// (their names in the engine's built-in parameter table).
enum CameraBuiltinVector : int32_t
{
    kCameraVectorWorldSpaceCameraPos = 36,     // "_WorldSpaceCameraPos"
    kCameraVectorProjectionParams = 38,        // "_ProjectionParams"
    kCameraVectorScreenParams = 39,            // "_ScreenParams"
    kCameraVectorZBufferParams = 40,           // "_ZBufferParams"
    kCameraVectorOrthoParams = 41,             // "zeroza_OrthoParams"
    kCameraVectorStereoEyeIndex = 114,         // "zeroza_StereoEyeIndex": the eye rendered now (x)
    kCameraVectorHalfStereoSeparation = 120,   // "zeroza_HalfStereoSeparation"
};

enum CameraBuiltinMatrix : int32_t
{
    kCameraMatrixWorldToCamera = 4,   // "zeroza_WorldToCamera"
    kCameraMatrixCameraToWorld = 5,   // "zeroza_CameraToWorld"
    kCameraMatrixProjection = 16,     // "zeroza_CameraProjection"
    kCameraMatrixInvProjection = 17,  // "zeroza_CameraInvProjection"
};

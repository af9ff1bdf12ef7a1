#pragma once

class GfxDevice;

// Publishes the six world-space planes of the device's current view and
// projection to the builtin vectors "zeroza_CameraWorldClipPlanes0..5".
void SetCameraWorldClipPlanes(GfxDevice& device);

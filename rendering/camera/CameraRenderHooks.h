#pragma once

#include <cstdint>

class Camera;
class Material;
struct CullResults;

// Steps of a camera render that belong to systems not linked in yet: the
// built-in render loops, the skybox and the display list. Each fills its slot
// when it lands; an empty slot is skipped as noted.
struct CameraRenderHooks
{
    // Draws the culled camera with the loops of `renderingPath` (they clear the
    // target themselves). Empty: the camera is cleared and its sky drawn, and
    // a one-time note says that the culled renderers are not drawn.
    void (*dispatchBuiltinRenderLoops)(Camera& camera, int32_t renderingPath, CullResults& results) = nullptr;
    // The sky material of a camera (its Skybox component, else the render
    // settings'); empty: none.
    Material* (*skyboxMaterial)(const Camera& camera) = nullptr;
    void (*drawSkybox)(Material& material, Camera& camera) = nullptr;
    // Displays: how many there are and whether one is available; empty: only
    // display 0, always available.
    int32_t (*displayCount)() = nullptr;
    bool (*isDisplayAvailable)(int32_t display) = nullptr;
};
CameraRenderHooks& GetCameraRenderHooks();

// Fills the slots through which graphics code asks about the camera rendering now.
void InstallCameraGraphicsHooks();

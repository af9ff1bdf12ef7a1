#pragma once

#include <cstdint>

class Camera;
class CameraEventCommandBuffers;
class CameraRenderLoop;
class Material;
class Shader;
struct CullResults;

// Steps of a camera render that belong to systems not linked in yet: the
// built-in render loops, the skybox and the display list. Each fills its slot
// when it lands; an empty slot is skipped as noted.
struct CameraRenderHooks
{
    // Draws the culled camera with the loops of `renderingPath` (they clear the
    // target themselves). Empty: a one-time note says the camera is not drawn.
    void (*dispatchBuiltinRenderLoops)(Camera& camera, int32_t renderingPath, CullResults& results) = nullptr;
    // Frees the camera's render-loop object (made by the dispatch) and drops its per-render data.
    void (*destroyRenderLoop)(CameraRenderLoop* loop) = nullptr;
    void (*releaseRenderLoopData)(CameraRenderLoop* loop) = nullptr;
    // The camera's shadow-map cache: made with the camera, emptied when it
    // releases its per-render resources, freed with it. Empty: no cache, and
    // the built-in loops do not draw the camera.
    void* (*createShadowCache)() = nullptr;
    void (*clearShadowCache)(void* cache) = nullptr;
    void (*destroyShadowCache)(void* cache) = nullptr;
    // The sky material of a camera (its Skybox component, else the render
    // settings'); empty: none.
    Material* (*skyboxMaterial)(const Camera& camera) = nullptr;
    void (*drawSkybox)(Material& material, Camera& camera) = nullptr;
    // The camera's command buffers of one event, and freeing its event lists
    // (made by the command-buffer natives); empty: cameras carry none.
    void (*executeCameraEvent)(Camera& camera, int32_t event) = nullptr;
    void (*destroyEventCommandBuffers)(CameraEventCommandBuffers* list) = nullptr;
    // The camera's own textures, drawn into the active target from every
    // visible node of the cull: depth only with each object's shadow-caster
    // pass (under the cull's replacement shader), or with `shader` replacing
    // each object's by its "RenderType" tag. Empty: the textures stay cleared.
    void (*renderDepthTexturePass)(Camera& camera, CullResults& results) = nullptr;
    void (*renderReplacementTexturePass)(Camera& camera, CullResults& results, Shader& shader) = nullptr;
    // The image effects of the camera's render loop after its transparent
    // objects, between the command buffers of their events. Empty: none run.
    void (*runFinalImageEffects)(Camera& camera) = nullptr;
    // Displays: how many there are and whether one is available; empty: only
    // display 0, always available.
    int32_t (*displayCount)() = nullptr;
    bool (*isDisplayAvailable)(int32_t display) = nullptr;
};
CameraRenderHooks& GetCameraRenderHooks();

// Camera events whose command buffers a camera render runs, itself or
// through the built-in loops' dispatch; one numbering for both.
enum CameraRenderEvent : int32_t
{
    kCameraEventBeforeDepthTexture = 0,
    kCameraEventAfterDepthTexture = 1,
    kCameraEventBeforeDepthNormalsTexture = 2,
    kCameraEventAfterDepthNormalsTexture = 3,
    kCameraEventBeforeForwardOpaque = 10,
    kCameraEventAfterForwardOpaque = 11,
    kCameraEventBeforeImageEffectsOpaque = 12,
    kCameraEventAfterImageEffectsOpaque = 13,
    kCameraEventBeforeSkybox = 14,
    kCameraEventAfterSkybox = 15,
    kCameraEventBeforeForwardAlpha = 16,
    kCameraEventAfterForwardAlpha = 17,
    kCameraEventBeforeImageEffects = 18,
    kCameraEventAfterImageEffects = 19,
    kCameraEventAfterEverything = 20,
    kCameraEventBeforeHaloAndLensFlares = 23,
    kCameraEventAfterHaloAndLensFlares = 24,
};

// Fills the slots through which graphics code asks about the camera rendering now.
void InstallCameraGraphicsHooks();

#pragma once
// Which of its depth textures a camera renders before its scene, and whether
// soft particles may sample the depth.

#include <cstdint>

enum CameraDepthTextureBits : uint32_t
{
    kCameraDepthTexture = 1,
    kCameraDepthNormalsTexture = 2,
};

struct CameraDepthTextureRequest
{
    uint32_t mode = 0; // the camera's depth-texture mode
    bool deferred = false;
    bool softParticles = false;
    // A forward camera whose directional shadows are gathered in screen space, from the depth texture.
    bool screenSpaceShadows = false;
    // The device has depth textures and the camera can render.
    bool canRender = true;
};

struct CameraDepthTextureChoice
{
    uint32_t textures = 0; // CameraDepthTextureBits
    bool softParticlesKeyword = false;
};

CameraDepthTextureChoice ChooseCameraDepthTextures(const CameraDepthTextureRequest& request);

#include "rendering/camera/CameraDepthTextureChoice.h"

CameraDepthTextureChoice ChooseCameraDepthTextures(const CameraDepthTextureRequest& request)
{
    CameraDepthTextureChoice choice;
    uint32_t mode = request.mode;
    // A deferred camera's particles read the depth whatever it renders here.
    choice.softParticlesKeyword = request.softParticles && request.deferred;
    if (request.deferred)
    {
        // No deferred path here supplies the depth texture itself; the
        // depth-normals come from its G-buffer instead.
        mode |= kCameraDepthTexture;
        mode &= ~uint32_t(kCameraDepthNormalsTexture);
    }
    else if (request.screenSpaceShadows)
        mode |= kCameraDepthTexture;
    mode &= kCameraDepthTexture | kCameraDepthNormalsTexture;
    if (mode == 0 || !request.canRender)
        return choice;
    choice.textures = mode;
    choice.softParticlesKeyword |= request.softParticles && (mode & kCameraDepthTexture) != 0;
    return choice;
}

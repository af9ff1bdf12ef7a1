// The internal calls of the managed Texture class that switch early device
// texture creation on worker threads; the rest are the texture class's own.
#include "bindings/frame/WrapperFrame.h"
#include "graphics/device/GraphicsCaps.h"
#include "scripting/runtime/InternalCallRegistration.h"

namespace
{
// Allowed until a script forbids it.
bool gAllowThreadedTextureCreation = true;

// The switch only counts where the device can create textures on workers.
bool Texture_get_allowThreadedTextureCreation()
{
    return gAllowThreadedTextureCreation && GetGraphicsCaps().hasThreadedTextureCreation;
}

void Texture_set_allowThreadedTextureCreation(bool allow)
{
    gAllowThreadedTextureCreation = allow;
}

ScriptingInternalCall s_Calls[] = {
    {"ZerozaEngine.Texture::get_allowThreadedTextureCreation", Entry(&Texture_get_allowThreadedTextureCreation)},
    {"ZerozaEngine.Texture::set_allowThreadedTextureCreation", Entry(&Texture_set_allowThreadedTextureCreation)},
};
}

/*
 * Selects Metal at run time by loading the system framework, looking up its device function by
 * name and creating the device. The selected API stays 0 until a device exists, and the bundle is
 * held from then on for those who ask for it.
 */
#include "platform/ios/RenderingAPI.h"

#include <dlfcn.h>

#include <cstdio>

#include "core/config/CommandLine.h"
#include "platform/ios/DisplaySurface.h"
#include "platform/ios/PlayerExit.h"
#include "sdk/apple/foundation/NSBundle.h"

namespace
{
int32_t s_SelectedAPI = 0;
std::shared_ptr<NSBundle> s_MetalBundle;
MTLDevice* s_MetalDevice = nullptr;
}  // namespace

int32_t DefaultRenderingAPI()
{
    if (IsNoGraphics())
        std::printf("-nographics is only supported when running on simulator, ignoring.\n");
    return apiMetal;
}

int32_t SelectRenderingAPIImpl()
{
    // Called for its notice alone; the answer is not used, as Metal is the only choice here.
    DefaultRenderingAPI();
    s_MetalBundle = NSBundle::bundleWithPath("/System/Library/Frameworks/Metal.framework");
    if (s_MetalBundle != nullptr && s_MetalBundle->load())
    {
        using CreateDevice = MTLDevice* (*)();
        // Looked up among the images already loaded, so the framework must be loaded first; a
        // missing symbol leaves the device null and falls through to the failure path.
        if (auto create = reinterpret_cast<CreateDevice>(dlsym(RTLD_DEFAULT, "MTLCreateSystemDefaultDevice")))
            s_MetalDevice = create();
        if (s_MetalDevice != nullptr)
        {
            s_SelectedAPI = apiMetal;
            return s_SelectedAPI;
        }
    }
    // Reached when the bundle is missing, does not load or gives no device. The assertion does not
    // return, so no value follows it.
    if (s_MetalBundle != nullptr)
        s_MetalBundle->unload();
    s_MetalBundle = nullptr;
    PlayerAssertionFailed("false", "SelectRenderingAPIImpl", "ZerozaAppController+Rendering");
}

int32_t ZerozaSelectedRenderingAPI()
{
    return s_SelectedAPI;
}

std::shared_ptr<NSBundle> GetMetalBundle()
{
    return s_MetalBundle;
}

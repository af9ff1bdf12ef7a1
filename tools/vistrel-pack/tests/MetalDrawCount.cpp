/*
 * Reads the draw counter from the current device's draw state; a null device also fails the cast
 * and gives -1.
 */
#include "tools/vistrel-pack/tests/MetalDrawCount.h"

#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/metal/GfxDeviceMetalBase.h"
#include "graphics/metal/MetalDrawCalls.h"

int64_t CurrentMetalDrawCount()
{
    auto* metal = dynamic_cast<GfxDeviceMetalBase*>(GetGfxDevice());
    return metal != nullptr ? int64_t(metal->GetDrawState().stats.drawCalls) : -1;
}

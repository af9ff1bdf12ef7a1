#include "sdk/apple/quartzcore/CALayer.h"

#include "sdk/apple/foundation/NSBundle.h"
#include "sdk/apple/foundation/NSClassRegistry.h"

#include <chrono>

namespace {

const NSClassRegistration<CALayer> registration("CALayer");
const bool registered = (NSRegisterFramework("QuartzCore"), true);

} // namespace

double CACurrentMediaTime()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

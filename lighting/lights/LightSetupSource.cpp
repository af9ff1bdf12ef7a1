#include "core/utilities/InitializeAndCleanup.h"
#include "lighting/lights/SharedLightData.h"
#include "rendering/camera/lighting/LightSetupData.h"

// The render loops' light set-up reads lights through this slot; filled while
// the engine runs.
namespace
{
    AutoInitializeAndCleanup g_LightSetupSource([](void*) { GetLightSetupHooks().readLight = FillLightSetupData; },
                                                [](void*) { GetLightSetupHooks().readLight = nullptr; }, -1);
}

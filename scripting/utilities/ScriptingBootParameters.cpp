#include "core/config/BootConfig.h"

// Boot parameters the scripting utilities declare, so that they are listed
// among the engine's parameters; the player itself reads neither.
namespace
{
BootConfigParameter<int32_t> s_ManagedDebuggerFixedPort("managed-debugger-fixed-port", 0);
BootConfigParameter<bool> s_DeepProfilingSupport("profiler-enable-deep-profiling-support", false);
}

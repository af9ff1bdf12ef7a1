#include "core/config/BootConfig.h"

// Declared for the boot configuration's reports; nothing in this player reads them.
namespace
{
    BootConfigParameter<const char*> g_ProfilerLogFile("profiler-log-file", "");
    BootConfigParameter<int32_t> g_ProfilerCaptureFrameCount("profiler-capture-frame-count", -1);
}

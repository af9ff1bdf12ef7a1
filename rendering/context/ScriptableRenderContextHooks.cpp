#include "rendering/context/ScriptableRenderContextHooks.h"

#include "core/log/Log.h"
#include "core/strings/FormatToString.h"
#include "core/utilities/LogMessageOnce.h"

ScriptableRenderContextHooks& GetScriptableRenderContextHooks()
{
    static ScriptableRenderContextHooks hooks;
    return hooks;
}

bool IsRenderContextStepAvailable(bool filled, const char* step)
{
    if (!filled)
        LogMessageOnce(FormatToString("Render context: %s is not available yet; the step is skipped.", step).c_str(), kLogScriptingWarning, 0);
    return filled;
}

#include "rendering/renderers/RenderNodeHooks.h"

#include <mutex>
#include <set>
#include <string>

#include "core/log/Log.h"

RenderNodeHooks& GetRenderNodeHooks()
{
    static RenderNodeHooks hooks;
    return hooks;
}

void ReportEmptyRenderNodeHook(const char* slotName)
{
    static std::mutex mutex;
    static std::set<std::string> reported;
    std::lock_guard<std::mutex> lock(mutex);
    if (reported.insert(slotName).second)
        LogFormat(kLogMessage, "Render nodes are filled without '%s': no code installed it", slotName);
}

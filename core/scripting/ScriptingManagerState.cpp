#include "core/scripting/ScriptingManagerState.h"

#include <atomic>

namespace
{
    // Set on the main thread, asked on any (object destruction, log entries).
    std::atomic<bool> gScriptingManagerActive{false};
}

void SetScriptingManagerActive(bool active) { gScriptingManagerActive.store(active, std::memory_order_release); }
bool IsScriptingManagerActive() { return gScriptingManagerActive.load(std::memory_order_acquire); }

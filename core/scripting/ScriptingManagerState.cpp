#include "core/scripting/ScriptingManagerState.h"

namespace
{
    bool gScriptingManagerActive = false;
}

void SetScriptingManagerActive(bool active) { gScriptingManagerActive = active; }
bool IsScriptingManagerActive() { return gScriptingManagerActive; }

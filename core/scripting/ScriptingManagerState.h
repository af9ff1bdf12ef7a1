#pragma once

// Set while the scripting manager is alive and not being destroyed: managed
// code is asked for exception texts, and native objects drop their wrappers'
// handles, only then (otherwise the runtime may already be gone).
void SetScriptingManagerActive(bool active);
bool IsScriptingManagerActive();

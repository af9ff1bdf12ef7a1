#pragma once

// The class proxies of the engine's module assemblies other than the core
// module: terrain, audio, physics, animation, XR and the rest. Each resolves its
// class after every reopening of the assemblies.

#include <cstddef>

#include "scripting/classes/ScriptingClassProxyRegistry.h"

constexpr size_t kModuleProxyCount = 199;
// The proxies registered before the core module's block.
constexpr size_t kModuleProxiesBeforeCore = 104;
// Indices of the proxies native code reads.
constexpr size_t kGUIContentProxy = 42;
constexpr size_t kGUIStyleProxy = 47;

const ScriptingClassProxy& GetModuleClassProxy(size_t index);
const ScriptingClassProxyKey& GetModuleClassProxyKey(size_t index);
// "Text", "Image" and "Tooltip", resolved with the GUIContent class.
const ScriptingClassProxyField* GetGUIContentFields();
constexpr int32_t kGUIContentFieldCount = 3;
// The immediate-mode GUI module's answer for the managed GUIStyle class; null while unresolved.
ScriptingClassPtr GetGUIStyleClass();

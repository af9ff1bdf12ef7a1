#pragma once

// The class proxies of the core module and of the two modules compiled with it.
// Each resolves its class after every reopening of the assemblies.

#include <cstddef>

#include "scripting/classes/ScriptingClassProxyRegistry.h"

constexpr size_t kCoreModuleProxyCount = 364;
// Indices of the proxies native code reads.
constexpr size_t kObjectProxy = 38;
constexpr size_t kScriptableObjectProxy = 129;
constexpr size_t kSpriteRendererProxy = 332;

const ScriptingClassProxy& GetCoreModuleClassProxy(size_t index);
const ScriptingClassProxyKey& GetCoreModuleClassProxyKey(size_t index);
const ScriptingClassProxyField& GetObjectCachedPtrField();

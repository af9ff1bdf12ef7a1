#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"
#include "core/strings/StringRef.h"

class ShaderKeywordSet;

// What the managed API sees of the global keyword space.

struct GlobalKeyword
{
    core::string name;
    uint32_t index;
};

// Every keyword of the global space in index order.
dynamic_array<GlobalKeyword> GetAllGlobalKeywords();
// The keywords whose bits are set in `globalSet`, in index order.
dynamic_array<GlobalKeyword> GetEnabledGlobalKeywords(const ShaderKeywordSet& globalSet);
// The keywords enabled in the global shader state; empty while it does not exist.
dynamic_array<GlobalKeyword> GetEnabledGlobalKeywords();

// Brings the keyword maps of loaded shaders up to date with the global names.
using GlobalKeywordRemapFunction = void (*)(const dynamic_array<core::string>& globalNames);
// Installed by the shader and the compute shader code; null removes one.
void SetGlobalKeywordRemapFunctions(GlobalKeywordRemapFunction shaders, GlobalKeywordRemapFunction computeShaders);
// Hands a copy of the global names to the shaders, then to the compute shaders.
// Called after keywords were added at run time.
void RemapGlobalShaderKeywords();
// Names copied for the remapping since start-up.
uint64_t GetRemapCopiedNameCount();

// The index of the named global keyword; a new name is added (growing
// `globalSet`) and the loaded shaders are remapped.
uint32_t CreateGlobalKeyword(core::string_ref name, ShaderKeywordSet& globalSet);
// CreateGlobalKeyword, then its bit in `globalSet` is set.
void EnableGlobalKeywordByName(core::string_ref name, ShaderKeywordSet& globalSet);

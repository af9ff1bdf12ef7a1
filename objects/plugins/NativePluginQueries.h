#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"
#include "core/strings/StringRef.h"

// This player keeps no list of native plug-in libraries: plug-ins reach the
// engine only through the plug-in interface registry. The questions other
// subsystems ask about such libraries therefore have fixed answers.

// Plug-in events and render events reach no library.
void SendPluginEventToPlugins(int32_t eventId);
void ForwardRenderEventToPlugins(int32_t eventId);
// Whether a plug-in callback answers true for the query; false with none.
bool QueryNativePluginCallbacks(int32_t query, int32_t mode);
inline bool QueryNativePluginEvent(int32_t event, int32_t kind) { return QueryNativePluginCallbacks(event, kind); }
// Whether a loaded plug-in's name contains the fragment.
bool IsNativePluginLoaded(core::string_ref nameFragment);
// The audio-effect plug-in libraries: none.
int32_t GetStaticPluginCount();
int32_t GetStaticPluginAudioEffectDefinitions(int32_t pluginIndex, void*** definitions);
// Shader keywords that plug-ins reserved: none.
const dynamic_array<core::string>& GetNativePluginReservedKeywords();

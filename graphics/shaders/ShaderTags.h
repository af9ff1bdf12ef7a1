#pragma once

#include <cstdint>

#include "core/strings/String.h"

// Shader and pass tag names and values share one id space of small integers.
// Names compare ASCII case-insensitively; the spelling registered first is kept.
// Ids are dense in registration order and stay valid from InitShaderTags to
// CleanupShaderTags; they are never stored in files.

enum ShaderTagId : int32_t
{
    kShaderTagInvalid = 0,
    kShaderTagLightMode = 1,
    kShaderTagShadowCaster = 2,
    kShaderTagShadowCollector = 3,
    kShaderTagVertex = 4,
    kShaderTagVertexLM = 5,
    kShaderTagVertexLMRGBM = 6,
    kShaderTagTrue = 7,
    kShaderTagQueue = 8,
    kShaderTagRequireOptions = 9,
    kShaderTagForceNoShadowCasting = 10,
    kShaderTagIgnoreProjector = 11,
    kShaderTagShadowSupport = 12,
    kShaderTagPassFlags = 13,
    kShaderTagRenderType = 14,
    kShaderTagDisableBatching = 15,
    kShaderTagLodFading = 16,
    kShaderTagRenderPipeline = 17,
};

constexpr int32_t kBuiltinPassTypeCount = 16;

// The light-mode value id of each builtin pass type, filled by InitShaderTags.
extern int32_t PassTypeLightModeTags[kBuiltinPassTypeCount];

// Registers the name when new. length is the exact byte length, or -1 to measure
// the zero-terminated text. The empty name is 0.
int32_t ShaderTagNameToID(const char* name, int32_t length = -1);
// The registered text; empty for 0, "<unknown tag>" for an id nothing holds.
core::basic_string ShaderTagIDToName(int32_t id);
// Registry entries ShaderTagIDToName has looked at, since start-up.
uint64_t GetShaderTagNameLookupSteps();

// Creates the registry with its fixed names; run by the shader module's start-up
// right after the global keyword space.
void InitShaderTags();
// Frees the registry; later lookups need a new InitShaderTags.
void CleanupShaderTags();

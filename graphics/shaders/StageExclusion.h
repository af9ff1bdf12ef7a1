#pragma once
// Which stage programs of a pass a shader compiler platform does not create:
// stages folded into another program or absent there. Stages are numbered as
// a pass's slots: 1 vertex, 2 fragment, 3 geometry, 4 hull, 5 domain, 6 ray tracing.

#include <cstdint>

bool ShaderPlatformHasExcludedStages(uint32_t platform);
bool IsShaderStageExcluded(uint32_t platform, uint32_t stage);

#pragma once

#include <cstdint>

struct RendererRenderData;

// Gives a renderer's lighting, probe and shadow settings their defaults for a
// renderer of that type (low six bits kept); flag bits 25-31 keep their value.
void InitRendererLightingDefaults(RendererRenderData& data, uint32_t rendererType);

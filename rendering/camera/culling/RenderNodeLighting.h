#pragma once

#include "rendering/camera/LightProbeContext.h"
#include "rendering/camera/RendererLightingSelection.h"

// What the node fills are lit with when a preparation asks for probe data:
// the frame's light-probe context and the probe features it offers.
struct RenderNodeLighting
{
    LightProbeContext probes;
    RendererLightingContext selection;
};

// From the active render settings' ambient probe and the light-probe store.
void SetupRenderNodeLighting(RenderNodeLighting& lighting);

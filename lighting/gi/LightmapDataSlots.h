#pragma once

// Fills the slots through which the render loops and DrawRenderers take the
// current lightmap settings' data for a frame.
void InstallLightmapDataSlots();

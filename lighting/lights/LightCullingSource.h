#pragma once

// Fills the light culling's light source from the light manager: installed at
// start-up with the light manager, removed at shutdown.
void InstallLightCullingSource();
void RemoveLightCullingSource();

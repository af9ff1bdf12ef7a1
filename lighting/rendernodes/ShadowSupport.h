#pragma once

// Whether shadows are drawn at all, from the build, the device and the
// current quality level.

// True when the build kept shadows, the device supports them, the quality
// level draws them and, when `requireDistance` is set, its shadow distance is
// above 0.
bool IsShadowRenderingEnabled(bool requireDistance);
// The device capability.
bool SupportsShadows();
// Soft shadows: the build kept shadows and soft shadows, the device has not
// turned soft shadows off, the quality level allows soft shadows (above 1)
// and shadows reach some distance.
bool AreSoftShadowsEnabled(bool hasShadows, bool hasSoftShadows, int qualityShadows, float shadowDistance);

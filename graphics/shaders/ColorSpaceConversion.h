#pragma once

// sRGB transfer functions for colour values given in gamma space. Values above 1
// (HDR colours) follow a plain 2.2 power curve.
float GammaToLinearSpace(float value);
float LinearToGammaSpace(float value);

// Colour properties are stored linear only while the project renders in linear space.
bool IsLinearColorSpaceActive();

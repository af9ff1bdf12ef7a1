#pragma once

// How point and spot lights fade with distance d from a light of range r:
// 1 / (1 + 25 d^2 / r^2), faded to 0 over the last fifth of the range.

// 25 / range^2; a range of 0 gives +infinity.
float ComputeLightAttenuationConstant(float range);

// 1 / (1 + 25 d^2 / r^2) from the squared distance and squared range.
float LightAttenuationAtDistance(float squaredDistance, float squaredRange);

// Per lane 1 / (25 / squaredRange * squaredDistance + 1).
void ComputeLightAttenuation4(const float squaredDistances[4], const float squaredRanges[4], float out[4]);

// The curve at x = squared distance / squared range: the attenuation up to
// x = 0.64, then faded linearly to 0 at x = 1; 0 beyond.
float ComputeLightFalloff(float x);

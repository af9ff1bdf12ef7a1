#pragma once

// Improved gradient noise (Perlin, 2002) at (|x|, |y|, 0); 0 at integer coordinates.
float PerlinNoise2D(float x, float y);

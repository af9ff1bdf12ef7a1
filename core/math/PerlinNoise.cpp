/*
 * Computes 2D gradient noise by hashing the four corners of the lattice cell around a point and
 * blending their gradient values. SplitCoordinate gives cell and fraction, P hashes the corners,
 * Grad yields each corner's contribution, and Fade weights the two Lerp passes.
 */
#include "core/math/PerlinNoise.h"

#include <algorithm>
#include <cmath>

namespace
{
// The reference implementation's permutation.
const unsigned char kPermutation[256] = {
    151, 160, 137, 91, 90, 15, 131, 13, 201, 95, 96, 53, 194, 233, 7, 225, 140, 36, 103, 30, 69, 142, 8, 99, 37, 240, 21, 10,
    23, 190, 6, 148, 247, 120, 234, 75, 0, 26, 197, 62, 94, 252, 219, 203, 117, 35, 11, 32, 57, 177, 33, 88, 237, 149, 56, 87,
    174, 20, 125, 136, 171, 168, 68, 175, 74, 165, 71, 134, 139, 48, 27, 166, 77, 146, 158, 231, 83, 111, 229, 122, 60, 211,
    133, 230, 220, 105, 92, 41, 55, 46, 245, 40, 244, 102, 143, 54, 65, 25, 63, 161, 1, 216, 80, 73, 209, 76, 132, 187, 208,
    89, 18, 169, 200, 196, 135, 130, 116, 188, 159, 86, 164, 100, 109, 198, 173, 186, 3, 64, 52, 217, 226, 250, 124, 123, 5,
    202, 38, 147, 118, 126, 255, 82, 85, 212, 207, 206, 59, 227, 47, 16, 58, 17, 182, 189, 28, 42, 223, 183, 170, 213, 119,
    248, 152, 2, 44, 154, 163, 70, 221, 153, 101, 155, 167, 43, 172, 9, 129, 22, 39, 253, 19, 98, 108, 110, 79, 113, 224, 232,
    178, 185, 112, 104, 218, 246, 97, 228, 251, 34, 242, 193, 238, 210, 144, 12, 191, 179, 162, 241, 81, 51, 145, 235, 249,
    14, 239, 107, 49, 192, 214, 31, 181, 199, 106, 157, 184, 84, 204, 176, 115, 121, 50, 45, 127, 4, 150, 254, 138, 236, 205,
    93, 222, 114, 67, 29, 24, 72, 243, 141, 128, 195, 78, 66, 215, 61, 156, 180,
};

// The mask wraps the index into the table, so callers may pass sums such as P(X) + Y + 1, which
// can reach 511.
int P(int i)
{
    return kPermutation[i & 255];
}

// 6t^5 - 15t^4 + 10t^3 has zero slope and curvature at t = 0 and t = 1, so neighbouring cells join
// smoothly.
float Fade(float t)
{
    return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f);
}

float Lerp(float t, float a, float b)
{
    return a + t * (b - a);
}

// Dot product with a gradient chosen by the low four bits, at z = 0; the 0.0f is the z term. A
// hash of 1 gives b - a.
float Grad(int hash, float a, float b)
{
    const int h = hash & 15;
    const float first = h < 8 ? a : b;
    const float second = h < 4 ? b : (h == 12 || h == 14 ? a : 0.0f);
    return ((h & 1) ? -first : first) + ((h & 2) ? -second : second);
}

// Splits a non-negative coordinate into its lattice cell (mod 256) and the fraction in it.
// Done in floating point so that huge or non-finite inputs never reach an integer conversion.
void SplitCoordinate(float v, int& cell, float& fraction)
{
    // 300.25 gives cell 44 and fraction 0.25.
    const float whole = std::floor(v);
    fraction = std::min(v - whole, 1.0f);
    const float wrapped = std::fmod(whole, 256.0f);
    cell = std::isfinite(wrapped) ? static_cast<int>(wrapped) : 0;
}
} // namespace

float PerlinNoise2D(float x, float y)
{
    int X, Y;
    float fx, fy;
    // Taking the absolute value mirrors the noise about both axes.
    SplitCoordinate(std::fabs(x), X, fx);
    SplitCoordinate(std::fabs(y), Y, fy);
    const float u = Fade(fx), v = Fade(fy);
    const int A = P(X) + Y, B = P(X + 1) + Y;
    // The outer P is the hash step for the z = 0 layer.
    return Lerp(v, Lerp(u, Grad(P(P(A)), fx, fy), Grad(P(P(B)), fx - 1.0f, fy)),
                Lerp(u, Grad(P(P(A + 1)), fx, fy - 1.0f), Grad(P(P(B + 1)), fx - 1.0f, fy - 1.0f)));
}

#pragma once
// The default spot light cookie of the built-in resources, made in code: a
// soft disc the spot lights without a cookie of their own shine through.

#include <string>

class Texture2D;

// A square alpha-only texture with its mip chain, clamped: 1 at the centre,
// falling off smoothly to 0 on the circle that touches its edges and beyond.
// False with the reason when the texture refuses its size or format.
bool FillSoftSpotCookie(Texture2D& texture, const std::string& name, std::string& error);

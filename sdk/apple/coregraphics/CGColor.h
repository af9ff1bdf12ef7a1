/*
 * An immutable device RGB colour behind a shared handle: the factory allocates a new one on each
 * call, so compare the pointed-to colours, not the CGColorRef pointers.
 */
#pragma once

#include "sdk/apple/coregraphics/CGGeometry.h"

#include <memory>

// A colour in the device RGB space, components in 0..1.
struct CGColor {
    CGFloat red = 0;
    CGFloat green = 0;
    CGFloat blue = 0;
    CGFloat alpha = 1;
    bool operator==(const CGColor&) const = default;
};

using CGColorRef = std::shared_ptr<const CGColor>;

inline CGColorRef CGColorCreateDeviceRGB(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha)
{
    return std::make_shared<const CGColor>(CGColor{red, green, blue, alpha});
}

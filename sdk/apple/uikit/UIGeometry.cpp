/*
 * Formats points, sizes and rectangles as nested braces, such as "{{0, 0}, {320, 480.5}}".
 */
#include "sdk/apple/uikit/UIGeometry.h"

#include <charconv>

namespace {

// The shortest text that reads back as the same number.
std::string number(CGFloat value)
{
    char text[32];
    // to_chars writes no terminating null, so the string's end comes from result.ptr. The shortest
    // form of a double fits easily in 32 characters.
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

} // namespace

std::string NSStringFromCGPoint(const CGPoint& point)
{
    return "{" + number(point.x) + ", " + number(point.y) + "}";
}

std::string NSStringFromCGSize(const CGSize& size)
{
    return "{" + number(size.width) + ", " + number(size.height) + "}";
}

std::string NSStringFromCGRect(const CGRect& rect)
{
    return "{" + NSStringFromCGPoint(rect.origin) + ", " + NSStringFromCGSize(rect.size) + "}";
}

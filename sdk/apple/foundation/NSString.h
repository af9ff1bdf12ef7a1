#pragma once

#include "sdk/apple/foundation/PlistValue.h"

#include <cstdarg>
#include <string>

// NSString is UTF-8 text at the API; a missing string (nil) is "".
using NSString = std::string;

using NSStringEncoding = NSUInteger;
constexpr NSStringEncoding NSUTF8StringEncoding = 4;

// Shared with the Metal stand-in, which defines it under the same guard.
#ifndef VISTREL_NSRANGE_DEFINED
#define VISTREL_NSRANGE_DEFINED
struct NSRange {
    NSUInteger location = 0;
    NSUInteger length = 0;
};

inline NSRange NSMakeRange(NSUInteger location, NSUInteger length)
{
    return {location, length};
}
#endif

// printf formats, where "%@" takes a C string (the stand-in's objects are
// formatted by their callers).
NSString stringWithFormat(const char* format, ...);
NSString stringWithFormatV(const char* format, va_list args);

// The text's bytes; only UTF-8 is offered.
NSData dataUsingEncoding(const NSString& text, NSStringEncoding encoding = NSUTF8StringEncoding);
// The UTF-8 text of the bytes; nil ("") when they are no UTF-8.
NSString stringWithData(const NSData& data);

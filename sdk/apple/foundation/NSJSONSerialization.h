#pragma once

#include "sdk/apple/foundation/NSError.h"
#include "sdk/apple/foundation/PlistValue.h"

using NSJSONReadingOptions = NSUInteger;
// Values copy as mutable containers anyway; the option is accepted for callers that pass it.
constexpr NSJSONReadingOptions NSJSONReadingMutableContainers = 1;

using NSJSONWritingOptions = NSUInteger;
constexpr NSJSONWritingOptions NSJSONWritingPrettyPrinted = 1;

// JSON over RapidJSON. Booleans become numbers of type 'c', integers 'q' (or 'Q'
// beyond its range), other numbers 'd'. The top level must be an array or an
// object (fragments are refused). Failures answer null and set *error.
class NSJSONSerialization {
public:
    static PlistValue JSONObjectWithData(const NSData& data, NSJSONReadingOptions options, NSErrorPtr* error);
    // Refuses data values, NaN and infinities, strings and keys that are not UTF-8,
    // and a scalar at the top level.
    static NSData dataWithJSONObject(const PlistValue& object, NSJSONWritingOptions options, NSErrorPtr* error);
    static bool isValidJSONObject(const PlistValue& object);
};

#pragma once

// As operator==, with a NaN the same as a NaN: a file keeps both. Dictionaries
// compare in order when `inOrder`, else by key (a store may reorder its keys).
#include <cmath>
#include <cstddef>

#include "sdk/apple/foundation/PlistValue.h"

inline bool SameValue(const PlistValue& a, const PlistValue& b, bool inOrder)
{
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case PlistValue::Kind::Number:
        return (std::isnan(a.doubleValue()) && std::isnan(b.doubleValue())) || a == b;
    case PlistValue::Kind::Array:
        if (a.count() != b.count())
            return false;
        for (std::size_t i = 0; i < a.count(); ++i)
            if (!SameValue(a.objectAtIndex(i), b.objectAtIndex(i), inOrder))
                return false;
        return true;
    case PlistValue::Kind::Dictionary: {
        const PlistValue::Dictionary& x = a.dictionaryValue();
        const PlistValue::Dictionary& y = b.dictionaryValue();
        if (x.size() != y.size())
            return false;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const PlistValue* theirs = inOrder ? (x[i].first == y[i].first ? &y[i].second : nullptr) : b.objectForKey(x[i].first);
            if (!theirs || !SameValue(x[i].second, *theirs, inOrder))
                return false;
        }
        return true;
    }
    default:
        return a == b;
    }
}

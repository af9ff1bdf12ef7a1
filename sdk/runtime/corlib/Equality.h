#pragma once
// Default equality and hashing of collection elements, as EqualityComparer<T>.Default:
// objects through their virtual Equals/GetHashCode, values by value.

#include <cstdint>
#include <type_traits>

#include "sdk/runtime/Reflect.h"
#include "sdk/runtime/String.h"

namespace rt {

template <class T>
bool DefaultEquals(const T& a, const T& b) {
  if constexpr (kIsObjectPointer<T>) {
    return a == b || (a && b && a->Equals(b));
  } else {
    return ValueEquals(a, b);
  }
}

template <class T>
int32_t DefaultHash(const T& value) {
  if constexpr (kIsObjectPointer<T>) {
    return value ? value->GetHashCode() : 0;
  } else {
    return ValueHash(value);
  }
}

template <class T>
bool DefaultLess(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, System::String*>) {
    return a != b && (!a || (b && a->CompareOrdinal(b) < 0));
  } else if constexpr (std::is_floating_point_v<T>) {
    return a < b || (a != a && b == b);  // NaN sorts first, as CompareTo orders it
  } else {
    return a < b;
  }
}

}  // namespace rt

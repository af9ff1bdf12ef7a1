#pragma once
// Default equality and hashing of collection elements, as EqualityComparer<T>.Default:
// objects through their virtual Equals/GetHashCode, values by value.

#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "sdk/runtime/Reflect.h"
#include "sdk/runtime/String.h"

namespace rt {

template <class T>
bool DefaultEquals(const T& a, const T& b) {
  if constexpr (kIsObjectPointer<T>) {
    return a == b || (a && b && a->Equals(b));
  } else if constexpr (std::is_floating_point_v<T>) {
    return a == b || (a != a && b != b);  // Equals holds for NaN and NaN, as for 0 and -0
  } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_pointer_v<T>) {
    return a == b;
  } else {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
  }
}

// FNV-1a over a value's bytes.
inline int32_t HashBytes(const void* value, size_t size) {
  uint32_t hash = 2166136261u;
  const auto* bytes = static_cast<const unsigned char*>(value);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return static_cast<int32_t>(hash);
}

template <class T>
int32_t DefaultHash(const T& value) {
  if constexpr (kIsObjectPointer<T>) {
    return value ? value->GetHashCode() : 0;
  } else if constexpr (std::is_floating_point_v<T>) {
    // Values that are Equals hash alike: every NaN as one, -0 as 0.
    T canonical = value != value ? std::numeric_limits<T>::quiet_NaN() : value == 0 ? T(0) : value;
    return HashBytes(&canonical, sizeof canonical);
  } else {
    return HashBytes(&value, sizeof value);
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

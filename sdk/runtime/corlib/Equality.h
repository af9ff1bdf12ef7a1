#pragma once
// Default equality and hashing of collection elements, as EqualityComparer<T>.Default:
// objects through their virtual Equals/GetHashCode, values by value.

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "sdk/runtime/Reflect.h"
#include "sdk/runtime/String.h"

namespace rt {

template <class T>
bool DefaultEquals(const T& a, const T& b) {
  if constexpr (kIsObjectPointer<T>) {
    return a == b || (a && b && a->Equals(b));
  } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_pointer_v<T>) {
    return a == b;
  } else {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
  }
}

template <class T>
int32_t DefaultHash(const T& value) {
  if constexpr (kIsObjectPointer<T>) {
    return value ? value->GetHashCode() : 0;
  } else {
    // FNV-1a over the value's bytes.
    uint32_t hash = 2166136261u;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    for (size_t i = 0; i < sizeof(T); ++i) hash = (hash ^ bytes[i]) * 16777619u;
    return static_cast<int32_t>(hash);
  }
}

template <class T>
bool DefaultLess(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, System::String*>) {
    return a != b && (!a || (b && a->CompareOrdinal(b) < 0));
  } else {
    return a < b;
  }
}

}  // namespace rt

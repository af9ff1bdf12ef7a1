#pragma once
// System.StringComparer: ordinal string equality, optionally ignoring case,
// for keyed collections.

#include "sdk/runtime/Object.h"

namespace System {

class StringComparer final : public Object {
  RT_CLASS(StringComparer, Object)

 public:
  static StringComparer* get_Ordinal();
  static StringComparer* get_OrdinalIgnoreCase();
  bool EqualsPair(Object* a, Object* b);
  int32_t HashOf(Object* value);

  bool _ignoreCase;
};

}  // namespace System

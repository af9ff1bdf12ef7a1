#pragma once
// System.String: immutable UTF-16 text; length at offset 16, characters at 20,
// always followed by a terminating zero unit. Allocated pointer-free.

#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/runtime/Object.h"

namespace rt {
template <class T>
class Array;
}

namespace System {

class String final : public Object {
  RT_CLASS(String, Object)

 public:
  static String* FromUtf8(std::string_view utf8);
  static String* FromUtf16(std::u16string_view utf16);
  static String* Empty();

  int32_t Length() const { return length_; }
  const char16_t* Chars() const { return chars_; }
  char16_t* MutableChars() { return chars_; }  // only while the string is being built
  std::u16string_view View() const { return {chars_, static_cast<size_t>(length_)}; }
  std::string ToUtf8() const;

  bool Equals(Object* other) override;
  int32_t GetHashCode() override;
  String* ToString() override { return this; }

  static String* Concat(String* a, String* b);
  String* Substring(int32_t start, int32_t length);
  int32_t IndexOf(String* value);
  static bool IsNullOrEmpty(String* s) { return s == nullptr || s->length_ == 0; }
  static bool Equals(String* a, String* b);
  int32_t CompareOrdinal(String* other);
  // Ordinal comparison, optionally ignoring the case of ASCII letters (the invariant culture's
  // casing of the text the engine compares).
  static int32_t Compare(String* a, String* b, bool ignoreCase);
  bool StartsWith(String* value);
  bool EndsWith(String* value);
  String* Trim();
  String* Replace(String* oldValue, String* newValue);
  String* ToLowerInvariant();
  String* ToUpperInvariant();
  rt::Array<String*> Split(char16_t separator);

  // Composite formatting ("{0}", "{1,-8:F2}") under the invariant culture; any provider
  // is taken as the invariant culture.
  static String* Format(String* format, rt::Array<Object*> args);
  static String* Format(Object* provider, String* format, rt::Array<Object*> args);
  static String* Format(String* format, Object* arg0);
  static String* Format(String* format, Object* arg0, Object* arg1);
  static String* Format(String* format, Object* arg0, Object* arg1, Object* arg2);

  // Allocates an uninitialised string of `length` units (zero-filled).
  static String* Allocate(int32_t length);

 private:
  int32_t length_;
  char16_t chars_[1];
};

}  // namespace System

namespace rt {
// UTF-8 to UTF-16 with U+FFFD for malformed input, and back (unpaired surrogates become U+FFFD).
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// The same bytes written to `out`, which has room for them all.
void Utf16ToUtf8Into(std::u16string_view utf16, uint8_t* out);
}  // namespace rt

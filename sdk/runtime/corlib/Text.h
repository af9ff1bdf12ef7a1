#pragma once
// System.Text.Encoding: UTF-8 (malformed input becomes U+FFFD), ASCII (anything
// above 0x7F becomes '?') and UTF-16 little-endian ("Unicode"), without byte-order marks.

#include <string_view>

#include "sdk/runtime/Array.h"
#include "sdk/runtime/Reflect.h"

namespace System {
class String;
}

namespace System::Text {

class Encoding final : public Object {
  RT_CLASS(Encoding, Object)

 public:
  enum Kind : int32_t { kUtf8 = 65001, kAscii = 20127, kUtf16 = 1200 };

  static Encoding* get_UTF8();
  static Encoding* get_ASCII();
  static Encoding* get_Unicode();
  // By web name ("utf-8", "us-ascii", "utf-16", case-insensitive); ArgumentException otherwise.
  static Encoding* GetEncoding(String* name);

  rt::Array<uint8_t> GetBytes(String* text);
  int32_t GetByteCount(String* text);
  // What GetByteCount answers for these characters; OverflowException past INT32_MAX.
  static int32_t ByteCount(Kind kind, std::u16string_view text);
  String* GetString(rt::Array<uint8_t> bytes);
  String* GetString(rt::Array<uint8_t> bytes, int32_t index, int32_t count);
  String* get_WebName();
  int32_t get_CodePage() { return _codePage; }

  int32_t _codePage;
};

}  // namespace System::Text

#pragma once
// System.Text.StringBuilder: mutable UTF-16 text in one growing array.
// Numbers are appended in their invariant-culture text, lines end in "\n".

#include <cstdint>
#include <string_view>

#include "sdk/runtime/Array.h"
#include "sdk/runtime/Reflect.h"

namespace System {
class String;
}

namespace System::Text {

class StringBuilder final : public Object {
  RT_CLASS(StringBuilder, Object)

 public:
  void _ctor();
  void _ctor(int32_t capacity);
  void _ctor(String* value);

  StringBuilder* Append(String* value);
  StringBuilder* Append(char16_t value);
  StringBuilder* Append(char16_t value, int32_t repeatCount);
  StringBuilder* Append(Object* value);
  StringBuilder* Append(bool value);
  StringBuilder* Append(int32_t value);
  StringBuilder* Append(int64_t value);
  StringBuilder* Append(float value);
  StringBuilder* Append(double value);
  StringBuilder* AppendLine();
  StringBuilder* AppendLine(String* value);
  StringBuilder* AppendFormat(String* format, Object* arg0);
  StringBuilder* AppendFormat(String* format, Object* arg0, Object* arg1);
  StringBuilder* AppendFormat(String* format, Object* arg0, Object* arg1, Object* arg2);
  StringBuilder* AppendFormat(String* format, rt::Array<Object*> args);
  StringBuilder* AppendFormat(Object* provider, String* format, rt::Array<Object*> args);
  StringBuilder* Clear();

  int32_t get_Length() { return _length; }
  // Shortens the text, or pads it with zero characters.
  void set_Length(int32_t length);
  int32_t get_Capacity() { return _chars.Length(); }
  String* ToString() override;

  rt::Array<char16_t> _chars;
  int32_t _length;

 private:
  StringBuilder* AppendText(std::u16string_view text);
  void EnsureCapacity(int64_t length);
};

}  // namespace System::Text

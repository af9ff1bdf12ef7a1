#include "sdk/runtime/corlib/StringBuilder.h"

#include <algorithm>
#include <span>

#include "sdk/runtime/String.h"
#include "sdk/runtime/corlib/Formatting.h"
#include "sdk/runtime/corlib/Primitives.h"

namespace System::Text {
namespace {

constexpr int32_t kDefaultCapacity = 16;

template <class T>
StringBuilder* AppendValue(StringBuilder* builder, T value) {
  return builder->Append(rt::FormatValue(rt::ClassOf<T>()->Ready(), &value, nullptr));
}

// Formatted straight into the builder; a failed format appends nothing, so what its
// earlier items appended is taken back.
StringBuilder* AppendComposite(StringBuilder* builder, String* format, std::span<Object* const> args, Object* provider) {
  const int32_t before = builder->_length;
  try {
    rt::AppendComposite(builder, format, args, provider);
  } catch (...) {
    builder->_length = before;
    throw;
  }
  return builder;
}

}  // namespace

void StringBuilder::_ctor() { _chars = rt::Array<char16_t>::New(kDefaultCapacity); }

void StringBuilder::_ctor(int32_t capacity) {
  if (capacity < 0) rt::ThrowArgumentOutOfRange("capacity");
  _chars = rt::Array<char16_t>::New(capacity);
}

void StringBuilder::_ctor(String* value) {
  _ctor();
  Append(value);
}

void StringBuilder::EnsureCapacity(int64_t length) {
  if (length > INT32_MAX) rt::ThrowArgumentOutOfRange("requiredLength");
  if (length <= _chars.Length()) return;
  int64_t capacity = std::max<int64_t>({length, int64_t{_chars.Length()} * 2, kDefaultCapacity});
  auto grown = rt::Array<char16_t>::New(std::min<int64_t>(capacity, INT32_MAX));
  std::copy(_chars.begin(), _chars.begin() + _length, grown.begin());
  _chars = grown;
}

StringBuilder* StringBuilder::AppendText(std::u16string_view text) {
  EnsureCapacity(int64_t{_length} + static_cast<int64_t>(text.size()));
  std::copy(text.begin(), text.end(), _chars.begin() + _length);
  _length += static_cast<int32_t>(text.size());
  return this;
}

StringBuilder* StringBuilder::Append(String* value) { return value ? AppendText(value->View()) : this; }

StringBuilder* StringBuilder::Append(char16_t value) { return AppendText(std::u16string_view(&value, 1)); }

StringBuilder* StringBuilder::Append(char16_t value, int32_t repeatCount) {
  if (repeatCount < 0) rt::ThrowArgumentOutOfRange("repeatCount");
  // Filled in place: a count past the limit is refused before any text is made for it.
  EnsureCapacity(int64_t{_length} + repeatCount);
  std::fill(_chars.begin() + _length, _chars.begin() + _length + repeatCount, value);
  _length += repeatCount;
  return this;
}

StringBuilder* StringBuilder::Append(Object* value) { return value ? Append(value->ToString()) : this; }
StringBuilder* StringBuilder::Append(bool value) { return AppendValue(this, value); }
StringBuilder* StringBuilder::Append(int32_t value) { return AppendValue(this, value); }
StringBuilder* StringBuilder::Append(int64_t value) { return AppendValue(this, value); }
StringBuilder* StringBuilder::Append(float value) { return AppendValue(this, value); }
StringBuilder* StringBuilder::Append(double value) { return AppendValue(this, value); }

StringBuilder* StringBuilder::AppendLine() { return Append(u'\n'); }
StringBuilder* StringBuilder::AppendLine(String* value) { return Append(value)->Append(u'\n'); }

StringBuilder* StringBuilder::AppendFormat(String* format, Object* arg0) {
  Object* args[] = {arg0};
  return AppendComposite(this, format, args, nullptr);
}

StringBuilder* StringBuilder::AppendFormat(String* format, Object* arg0, Object* arg1) {
  Object* args[] = {arg0, arg1};
  return AppendComposite(this, format, args, nullptr);
}

StringBuilder* StringBuilder::AppendFormat(String* format, Object* arg0, Object* arg1, Object* arg2) {
  Object* args[] = {arg0, arg1, arg2};
  return AppendComposite(this, format, args, nullptr);
}

StringBuilder* StringBuilder::AppendFormat(String* format, rt::Array<Object*> args) {
  return AppendFormat(nullptr, format, args);
}

StringBuilder* StringBuilder::AppendFormat(Object* provider, String* format, rt::Array<Object*> args) {
  if (!format) rt::ThrowArgumentNull("format");
  if (!args) rt::ThrowArgumentNull("args");
  return AppendComposite(this, format, {args.begin(), static_cast<size_t>(args.Length())}, provider);
}

StringBuilder* StringBuilder::Clear() {
  _length = 0;
  return this;
}

void StringBuilder::set_Length(int32_t length) {
  if (length < 0) rt::ThrowArgumentOutOfRange("value");
  EnsureCapacity(length);
  std::fill(_chars.begin() + std::min(_length, length), _chars.begin() + length, u'\0');
  _length = length;
}

String* StringBuilder::ToString() {
  return String::FromUtf16(std::u16string_view(_chars.begin(), static_cast<size_t>(_length)));
}

}  // namespace System::Text

RT_REFLECT(System::Text::StringBuilder) {
  using System::Object;
  using System::String;
  using System::Text::StringBuilder;
  b.Describe("System.Text", "StringBuilder", rt::gCorlibImage, rt::kTypePublic | rt::kTypeSealed | rt::kTypeSerializable);
  b.Field("_chars", &StringBuilder::_chars, rt::kFieldPrivate);
  b.Field("_length", &StringBuilder::_length, rt::kFieldPrivate);
  b.Ctor(static_cast<void (StringBuilder::*)()>(&StringBuilder::_ctor));
  b.Ctor(static_cast<void (StringBuilder::*)(int32_t)>(&StringBuilder::_ctor));
  b.Ctor(static_cast<void (StringBuilder::*)(String*)>(&StringBuilder::_ctor));
  b.Method("Append", static_cast<StringBuilder* (StringBuilder::*)(String*)>(&StringBuilder::Append));
  b.Method("Append", static_cast<StringBuilder* (StringBuilder::*)(char16_t)>(&StringBuilder::Append));
  b.Method("Append", static_cast<StringBuilder* (StringBuilder::*)(Object*)>(&StringBuilder::Append));
  b.Method("Append", static_cast<StringBuilder* (StringBuilder::*)(int32_t)>(&StringBuilder::Append));
  b.Method("Append", static_cast<StringBuilder* (StringBuilder::*)(float)>(&StringBuilder::Append));
  b.Method("AppendLine", static_cast<StringBuilder* (StringBuilder::*)(String*)>(&StringBuilder::AppendLine));
  b.Method("AppendFormat",
           static_cast<StringBuilder* (StringBuilder::*)(String*, rt::Array<Object*>)>(&StringBuilder::AppendFormat));
  b.Method("Clear", &StringBuilder::Clear);
  b.Method("get_Length", &StringBuilder::get_Length);
  b.Method("set_Length", &StringBuilder::set_Length);
  b.Method("ToString", &StringBuilder::ToString, rt::kMethodPublic | rt::kMethodVirtual);
}

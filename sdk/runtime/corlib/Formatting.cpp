/*
 * Turns single values into text under a format string and expands composite formats such as
 * "{0,-8:F2}". The String::Format overloads hand their arguments as a span to Composite, which has
 * AppendComposite parse the format into a new string builder and returns the builder's text. For
 * each item the parser asks ItemText, which chooses between FormatValue, the argument's
 * IFormattable and its plain ToString. Text is appended as parsing goes on, so when a later item
 * throws, the builder already holds what came before it.
 */
#include "sdk/runtime/corlib/Formatting.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "sdk/runtime/Array.h"
#include "sdk/runtime/Statics.h"
#include "sdk/runtime/String.h"
#include "sdk/runtime/corlib/NumberFormatting.h"
#include "sdk/runtime/corlib/Primitives.h"
#include "sdk/runtime/corlib/Reflection.h"
#include "sdk/runtime/corlib/StringBuilder.h"

namespace rt {
namespace {

// Copies the bytes out instead of casting the pointer, so the read depends on no alignment or
// aliasing rule. T must be as wide as the stored value, as sizeof(T) bytes are read.
template <class T>
T Read(const void* value) {
  T v;
  std::memcpy(&v, value, sizeof v);
  return v;
}

// The element type decides both how many bytes are read and whether they are signed; the number
// passed to FormatInteger is that width in bytes. Native-sized integers share the 64-bit cases. A
// type that is no number gives empty text.
std::string NumberText(uint8_t elementType, const void* value, std::string_view format) {
  switch (elementType) {
    case kElemI1: return FormatInteger(Read<int8_t>(value), 1, format);
    case kElemU1: return FormatUnsigned(Read<uint8_t>(value), format);
    case kElemI2: return FormatInteger(Read<int16_t>(value), 2, format);
    case kElemU2: return FormatUnsigned(Read<uint16_t>(value), format);
    case kElemI4: return FormatInteger(Read<int32_t>(value), 4, format);
    case kElemU4: return FormatUnsigned(Read<uint32_t>(value), format);
    case kElemI8:
    case kElemI: return FormatInteger(Read<int64_t>(value), 8, format);
    case kElemU8:
    case kElemU: return FormatUnsigned(Read<uint64_t>(value), format);
    case kElemR4: return FormatFloatingPoint(Read<float>(value), true, format);
    case kElemR8: return FormatFloatingPoint(Read<double>(value), false, format);
    default: return {};
  }
}

// The range test relies on the constants from kElemI1 to kElemR8 being consecutive. A type
// accepted here needs a case in NumberText, or its text comes out empty.
bool IsNumber(uint8_t elementType) {
  return (elementType >= kElemI1 && elementType <= kElemR8) || elementType == kElemI || elementType == kElemU;
}

// Whether the class's values have a text of their own here rather than through ToString.
bool HasValueText(const Class* klass) {
  if (klass->isEnum) return true;
  return klass->isValueType && (IsNumber(klass->elementType) || klass->elementType == kElemBoolean ||
                                klass->elementType == kElemChar);
}

[[noreturn]] void ThrowInvalidFormat() {
  Throw(CreateException(System::FormatException::StaticClass(), "Input string was not in a correct format."));
}

// A null result means empty text to the caller, which still pads it: a null argument under "{0,3}"
// gives three spaces.
System::String* ItemText(System::Object* arg, System::String* format, System::Object* provider) {
  if (!arg) return nullptr;
  Class* klass = arg->GetClass();
  // The boxed value starts 16 bytes into the object, and FormatValue takes the address of the bare
  // value. Coming before the interface lookup, this route ignores the provider.
  if (HasValueText(klass)) return FormatValue(klass, reinterpret_cast<char*>(arg) + 16, format);
  if (FindInterface(klass, System::IFormattable::StaticClass())) {
    return Interface<System::IFormattable>(arg)->ToString(arg, format, provider);
  }
  // An argument without IFormattable drops the item's format, so "{0:F2}" and "{0}" give it the
  // same text.
  return arg->ToString();
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Item indices and widths stop growing here, as the class library's parser does.
constexpr int kItemLimit = 1000000;

}  // namespace

System::String* FormatValue(Class* klass, const void* value, System::String* format) {
  std::string formatText = format ? format->ToUtf8() : std::string();
  if (klass->isEnum) {
    // Enum constants have no names here: "G" and "F" show the number as "D" does;
    // "X" shows two digits per byte of the underlying type.
    if (formatText.size() > 1 || (formatText.size() == 1 && !std::strchr("GgFfDdXx", formatText[0]))) {
      Throw(CreateException(System::FormatException::StaticClass(),
                            "Format String can be only 'G', 'g', 'X', 'x', 'F', 'f', 'D' or 'd'."));
    }
    bool hex = formatText == "X" || formatText == "x";
    // For an enum over a four-byte integer "X" becomes "X8" and "x" becomes "x8"; the other
    // accepted letters become the empty default format.
    formatText = hex ? formatText + std::to_string(2 * klass->elementClass->valueSize) : std::string();
    return System::String::FromUtf8(NumberText(klass->elementClass->elementType, value, formatText));
  }
  // Booleans and characters ignore the format, and a type with no text of its own here shows its
  // type name.
  switch (klass->elementType) {
    case kElemBoolean: return System::String::FromUtf8(Read<bool>(value) ? "True" : "False");
    case kElemChar: {
      char16_t c = Read<char16_t>(value);
      return System::String::FromUtf16(std::u16string_view(&c, 1));
    }
    default:
      if (IsNumber(klass->elementType)) return System::String::FromUtf8(NumberText(klass->elementType, value, formatText));
      return System::String::FromUtf8(TypeText(klass));
  }
}

void AppendComposite(System::Text::StringBuilder* out, System::String* format, std::span<System::Object* const> args,
                     System::Object* provider) {
  if (!format) ThrowArgumentNull("format");
  std::u16string_view f = format->View();
  size_t pos = 0;
  const size_t length = f.size();
  // Steps first and reads second, so inside an item c is the character at pos. Running off the end
  // there means an unclosed item, as in "{0", and throws.
  auto next = [&] {
    if (++pos == length) ThrowInvalidFormat();
    return f[pos];
  };
  for (;;) {
    // Literal text; doubled braces stand for one.
    while (pos < length) {
      char16_t c = f[pos++];
      if (c == u'}') {
        if (pos < length && f[pos] == u'}') {
          ++pos;
        } else {
          ThrowInvalidFormat();
        }
      } else if (c == u'{') {
        if (pos < length && f[pos] == u'{') {
          ++pos;
        } else {
          // Goes back onto the opening brace, because next() steps before it reads and must land
          // on the first digit of the index. A lone brace at the very end also comes here, and
          // next() then throws.
          --pos;
          break;
        }
      }
      out->Append(c);
    }
    if (pos == length) return;

    // An item: {index[,alignment][:format]}
    char16_t c = next();
    if (!IsDigit(c)) ThrowInvalidFormat();
    int index = 0;
    // The limit keeps the int from overflowing: the last step starts below 1000000, so the result
    // is at most 9999999. With more digits, as in "{12345678}", the loop stops at 1234567 and the
    // leftover 8 fails the closing brace test. The width below follows the same rule.
    while (IsDigit(c) && index < kItemLimit) {
      index = index * 10 + (c - u'0');
      c = next();
    }
    while (c == u' ') c = next();
    int width = 0;
    bool leftAligned = false;
    if (c == u',') {
      do c = next();
      while (c == u' ');
      if (c == u'-') {
        leftAligned = true;
        c = next();
      }
      if (!IsDigit(c)) ThrowInvalidFormat();
      while (IsDigit(c) && width < kItemLimit) {
        width = width * 10 + (c - u'0');
        c = next();
      }
    }
    while (c == u' ') c = next();
    System::String* itemFormat = nullptr;
    if (c == u':') {
      // The item's format runs to the first closing brace and holds no opening one.
      size_t start = pos + 1;
      do {
        c = next();
        if (c == u'{') ThrowInvalidFormat();
      } while (c != u'}');
      // For "{0:F2}" start is 3 and the closing brace is at 5, which gives the two characters
      // "F2". "{0:}" passes an empty string, while an item without a colon passes null.
      itemFormat = System::String::FromUtf16(f.substr(start, pos - start));
    }
    if (c != u'}') ThrowInvalidFormat();
    ++pos;
    if (static_cast<size_t>(index) >= args.size()) {
      Throw(CreateException(System::FormatException::StaticClass(),
                            "Index (zero based) must be greater than or equal to zero and less than the size of the "
                            "argument list."));
    }

    System::String* text = ItemText(args[static_cast<size_t>(index)], itemFormat, provider);
    std::u16string_view view = text ? text->View() : std::u16string_view();
    // Under "{0,-8}" the text "abc" gets five spaces after it. Text wider than the item is kept
    // whole; comparing before subtracting keeps the unsigned difference from wrapping.
    size_t padding = static_cast<size_t>(width) > view.size() ? static_cast<size_t>(width) - view.size() : 0;
    // Past the string limit the text could never be made: a short format repeating a long
    // item would otherwise grow it without bound first.
    if (out->get_Length() + padding + view.size() > INT32_MAX) ThrowOverflow();
    if (!leftAligned) out->Append(u' ', static_cast<int32_t>(padding));
    out->Append(text);
    if (leftAligned) out->Append(u' ', static_cast<int32_t>(padding));
  }
}

}  // namespace rt

namespace System {

namespace {
// Built in managed memory: a native copy's failure to allocate is no managed exception.
String* Composite(Object* provider, String* format, std::span<Object* const> args) {
  auto* out = rt::New<Text::StringBuilder>();
  rt::AppendComposite(out, format, args, provider);
  return out->ToString();
}
}  // namespace

String* String::Format(String* format, rt::Array<Object*> args) { return Format(nullptr, format, args); }

String* String::Format(Object* provider, String* format, rt::Array<Object*> args) {
  // Tested ahead of args, so with both null the exception names "format".
  if (!format) rt::ThrowArgumentNull("format");
  if (!args) rt::ThrowArgumentNull("args");
  return Composite(provider, format, {args.begin(), static_cast<size_t>(args.Length())});
}

String* String::Format(String* format, Object* arg0) {
  Object* args[] = {arg0};
  return Composite(nullptr, format, args);
}

String* String::Format(String* format, Object* arg0, Object* arg1) {
  Object* args[] = {arg0, arg1};
  return Composite(nullptr, format, args);
}

String* String::Format(String* format, Object* arg0, Object* arg1, Object* arg2) {
  Object* args[] = {arg0, arg1, arg2};
  return Composite(nullptr, format, args);
}

namespace Globalization {

namespace {
rt::Static<CultureInfo*> gInvariantCulture{&CultureInfo::s_class, "invariant_culture_info"};
}

CultureInfo* CultureInfo::get_InvariantCulture() {
  return gInvariantCulture.GetOrMake([] { return rt::New<CultureInfo>(); });
}

String* CultureInfo::get_Name() { return String::Empty(); }

}  // namespace Globalization
}  // namespace System

using rt::gCorlibImage;

RT_REFLECT_INTERFACE(System::IFormattable) {
  b.Describe("System", "IFormattable", gCorlibImage, rt::kTypePublic);
  // The signature lists the managed parameters only; the slot's leading self is left out.
  b.AbstractMethod<System::String* (*)(System::String*, System::Object*)>("ToString");
}

RT_REFLECT(System::Globalization::CultureInfo) {
  using System::Globalization::CultureInfo;
  b.Describe("System.Globalization", "CultureInfo", gCorlibImage, rt::kTypePublic | rt::kTypeSerializable);
  b.Method("get_InvariantCulture", &CultureInfo::get_InvariantCulture);
  b.Method("get_CurrentCulture", &CultureInfo::get_CurrentCulture);
  b.Method("get_Name", &CultureInfo::get_Name);
}

#pragma once
// Text of values under format strings, invariant culture: System.IFormattable,
// System.Globalization.CultureInfo (the invariant culture is the only one, and the
// current one of every thread), and composite formatting ("{0}", "{1,-8:F2}"),
// which String.Format and StringBuilder.AppendFormat share.

#include <span>

#include "sdk/runtime/Reflect.h"

namespace System {

class String;
namespace Text {
class StringBuilder;
}

// Implemented by classes and value types whose text takes a format ("F2") and a provider.
struct IFormattable {
  RT_INTERFACE(IFormattable)
  String* (*ToString)(Object* self, String* format, Object* formatProvider);

  template <class C, class B>
  static void Bind(B& b) {
    RT_SLOT_AS(ToString, ToString, String* (C::*)(String*, Object*));
  }
};

namespace Globalization {

class CultureInfo final : public Object {
  RT_CLASS(CultureInfo, Object)

 public:
  static CultureInfo* get_InvariantCulture();
  static CultureInfo* get_CurrentCulture() { return get_InvariantCulture(); }
  String* get_Name();
};

}  // namespace Globalization
}  // namespace System

namespace rt {

// FormatValue (declared with Boxed) gives a primitive value's text under a numeric format
// (null: the default); enums show their number, having no constant names here.

// Appends `format` with its items replaced by the arguments' text; FormatException on a
// malformed format or an index past the arguments, OverflowException on an item that would
// take the text past the string length limit. A null argument is empty text.
void AppendComposite(System::Text::StringBuilder* out, System::String* format, std::span<System::Object* const> args,
                     System::Object* provider);

}  // namespace rt

#include "sdk/runtime/corlib/StringComparer.h"

#include "sdk/runtime/Statics.h"
#include "sdk/runtime/String.h"
#include "sdk/runtime/corlib/Interfaces.h"
#include "sdk/runtime/corlib/Primitives.h"

namespace System {
namespace {

rt::Static<StringComparer*> gOrdinal{&StringComparer::s_class, "Ordinal"};
rt::Static<StringComparer*> gOrdinalIgnoreCase{&StringComparer::s_class, "OrdinalIgnoreCase"};

StringComparer* Shared(rt::Static<StringComparer*>& cell, bool ignoreCase) {
  return cell.GetOrMake([ignoreCase] {
    auto* made = rt::New<StringComparer>();
    made->_ignoreCase = ignoreCase;
    return made;
  });
}

String* AsString(Object* value) {
  if (value && value->GetClass() != String::StaticClass()) rt::ThrowInvalidCast();
  return static_cast<String*>(value);
}

}  // namespace

StringComparer* StringComparer::get_Ordinal() { return Shared(gOrdinal, false); }

StringComparer* StringComparer::get_OrdinalIgnoreCase() { return Shared(gOrdinalIgnoreCase, true); }

bool StringComparer::EqualsPair(Object* a, Object* b) {
  return String::Compare(AsString(a), AsString(b), _ignoreCase) == 0;
}

int32_t StringComparer::HashOf(Object* value) {
  String* text = AsString(value);
  if (!text) rt::ThrowArgumentNull("obj");
  return _ignoreCase ? text->ToLowerInvariant()->GetHashCode() : text->GetHashCode();
}

}  // namespace System

RT_REFLECT(System::StringComparer) {
  using System::StringComparer;
  b.Describe("System", "StringComparer", rt::gCorlibImage, rt::kTypePublic | rt::kTypeSerializable);
  b.template Implements<System::Collections::IEqualityComparer>();
  b.Field("_ignoreCase", &StringComparer::_ignoreCase, rt::kFieldPrivate);
  b.Method("get_Ordinal", &StringComparer::get_Ordinal);
  b.Method("get_OrdinalIgnoreCase", &StringComparer::get_OrdinalIgnoreCase);
  b.Method("Equals", &StringComparer::EqualsPair, rt::kMethodPublic | rt::kMethodVirtual);
  b.Method("GetHashCode", &StringComparer::HashOf, rt::kMethodPublic | rt::kMethodVirtual);
}

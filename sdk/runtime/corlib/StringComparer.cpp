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

bool IsString(Object* value) { return value && value->GetClass() == String::StaticClass(); }

}  // namespace

StringComparer* StringComparer::get_Ordinal() { return Shared(gOrdinal, false); }

StringComparer* StringComparer::get_OrdinalIgnoreCase() { return Shared(gOrdinalIgnoreCase, true); }

// Keys other than strings (a dictionary of objects may mix them) compare by their own equality.
bool StringComparer::EqualsPair(Object* a, Object* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  if (IsString(a) && IsString(b)) return String::Compare(static_cast<String*>(a), static_cast<String*>(b), _ignoreCase) == 0;
  return a->Equals(b);
}

int32_t StringComparer::HashOf(Object* value) {
  if (!value) rt::ThrowArgumentNull("obj");
  if (!IsString(value)) return value->GetHashCode();
  auto* text = static_cast<String*>(value);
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

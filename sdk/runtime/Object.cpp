#include "sdk/runtime/Object.h"

#include "sdk/runtime/Reflect.h"
#include "sdk/runtime/String.h"
#include "sdk/runtime/corlib/Primitives.h"
#include "sdk/runtime/corlib/Reflection.h"

namespace System {

bool Object::Equals(Object* other) { return this == other; }

int32_t Object::GetHashCode() {
  // Objects never move, so the address identifies them for their lifetime.
  auto address = reinterpret_cast<uintptr_t>(this);
  return static_cast<int32_t>((address >> 4) ^ (address >> 36));
}

String* Object::ToString() { return String::FromUtf8(rt::TypeText(GetClass())); }

}  // namespace System

RT_REFLECT(System::Object) {
  b.Describe("System", "Object", rt::gCorlibImage, rt::kTypePublic | rt::kTypeSerializable);
  b.ElementType(rt::kElemObject);
  b.Ctor(&System::Object::_ctor);
  b.Method("Equals", &System::Object::Equals, rt::kMethodPublic | rt::kMethodVirtual);
  b.Method("GetHashCode", &System::Object::GetHashCode, rt::kMethodPublic | rt::kMethodVirtual);
  b.Method("ToString", &System::Object::ToString, rt::kMethodPublic | rt::kMethodVirtual);
  b.Method("Finalize", &System::Object::Finalize, rt::kMethodFamily | rt::kMethodVirtual);
}

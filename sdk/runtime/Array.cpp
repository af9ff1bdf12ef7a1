/*
 * Makes the class records of array types, allocates arrays and checks access to their elements.
 * ArrayClassOf keeps one class per element class and rank, and DescribeArrayClass fills it in when
 * it is built. Array::New lays the elements out behind a 32-byte header, and SetReference stores
 * through the bounds-checked address that At returns.
 */
#include "sdk/runtime/Array.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "sdk/runtime/MetadataRegistry.h"
#include "sdk/runtime/corlib/Primitives.h"

namespace {

void DescribeArrayClass(rt::Class& klass) {
  rt::Class* element = klass.elementClass->Ready();
  // Rank 1 of `Foo` is named "Foo[]" and rank 3 "Foo[,,]", one comma fewer than the rank.
  std::string name = std::string(element->name) + (klass.rank == 1 ? "[]" : "[" + std::string(klass.rank - 1, ',') + "]");
  klass.name = strdup(name.c_str());
  klass.nameSpace = element->nameSpace;
  klass.image = element->image;
  klass.parent = System::Array::StaticClass();
  klass.flags = rt::kTypePublic | rt::kTypeSealed | rt::kTypeSerializable;
  klass.elementType = klass.rank == 1 ? rt::kElemSzArray : 0x14;
  // The header alone; New adds the room for the elements.
  klass.instanceSize = 32;
  klass.valueSize = sizeof(void*);
  klass.valueAlign = alignof(void*);
  klass.nativeDataSize = 32;
  klass.rawNew = System::Array::StaticClass()->rawNew;
  klass.interfaces = System::Array::StaticClass()->interfaces;
}

}  // namespace

namespace rt {

Class* ArrayClassOf(Class* elementClass, int32_t rank) {
  std::lock_guard lock(MetadataMutex());
  static auto* classes = new std::map<std::pair<Class*, int32_t>, Class*>();
  // A new key starts out null and is filled through this reference. Only the element class and
  // rank are set here, because DescribeArrayClass derives the rest from them.
  Class*& klass = (*classes)[{elementClass, rank}];
  if (!klass) {
    klass = new Class(&DescribeArrayClass);
    klass->elementClass = elementClass;
    klass->rank = rank;
  }
  return klass;
}

}  // namespace rt

namespace System {

Array* Array::New(rt::Class* elementClass, int64_t length) {
  if (length < 0 || length > INT32_MAX) rt::ThrowOverflow();
  rt::Class* arrayClass = rt::ArrayClassOf(elementClass, 1)->Ready();
  elementClass = elementClass->Ready();
  // Ten elements of 4 bytes take 32 + 40 = 72 bytes. The element class must be ready first, since
  // its valueSize is read here.
  size_t bytes = 32 + static_cast<size_t>(elementClass->valueSize) * static_cast<size_t>(length);
  // True only when the elements are neither references nor values that contain some.
  bool pointerFree = !rt::IsReferenceClass(elementClass) && !elementClass->hasReferences;
  void* memory = rt::AllocRaw(bytes, pointerFree);
  auto* array = static_cast<Array*>(arrayClass->rawNew(memory));
  array->arrayClass_ = arrayClass;
  array->length_ = static_cast<uintptr_t>(length);
  return array;
}

void* Array::At(int64_t index) {
  // The negative test comes first because the unsigned comparison is meant for non-negative
  // indexes. With length 3, index 2 passes and 3 throws.
  if (index < 0 || static_cast<uint64_t>(index) >= length_) rt::ThrowIndexOutOfRange();
  return static_cast<char*>(Data()) + static_cast<size_t>(ElementSize()) * static_cast<size_t>(index);
}

void Array::SetReference(int64_t index, Object* value) {
  void* slot = At(index);
  // Null fits any element class and skips the check. At has already run, so a bad index is
  // reported before a bad type.
  if (value && !rt::IsAssignableTo(value->GetClass(), ElementClass())) {
    rt::Throw(rt::CreateException(ArrayTypeMismatchException::StaticClass(),
                                  "Attempted to access an element as a type incompatible with the array."));
  }
  *static_cast<Object**>(slot) = value;
}

}  // namespace System

RT_REFLECT(System::Array) {
  b.Describe("System", "Array", rt::gCorlibImage, rt::kTypePublic | rt::kTypeAbstract | rt::kTypeSerializable);
  b.FieldOfType("bounds", &System::Array::arrayClass_, rt::ClassOf<void*>(), rt::kFieldPrivate);
  b.Field("max_length", &System::Array::length_, rt::kFieldPrivate);
  b.Method("get_Length", &System::Array::Length);
}

namespace rt {

// Wanted 8 and needed 5 gives 8; wanted 3,000,000,000 and needed 2,000,000,000 gives
// 2,147,483,647.
int32_t GrownLength(int64_t wanted, int64_t needed) {
  if (needed > INT32_MAX) ThrowOverflow();
  return static_cast<int32_t>(std::max(needed, std::min<int64_t>(wanted, INT32_MAX)));
}

}  // namespace rt

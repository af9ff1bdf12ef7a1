#pragma once
// Single-dimension arrays: a 32-byte header (object header, the array's class in
// the bounds slot, the length) followed by the packed elements.

#include <cstdint>
#include <type_traits>

#include "sdk/runtime/Exception.h"
#include "sdk/runtime/Reflect.h"

namespace System {

class Array : public Object {
  RT_CLASS_DYNAMIC(Array, Object)

 public:
  // A zeroed array of `length` elements of `elementClass`; raises OverflowException
  // for lengths beyond the signed 32-bit range.
  static Array* New(rt::Class* elementClass, int64_t length);

  rt::Class* GetClass() const override { return arrayClass_; }
  rt::Class* ElementClass() const { return arrayClass_->elementClass; }
  int32_t Length() const { return static_cast<int32_t>(length_); }
  int32_t ElementSize() const { return arrayClass_->elementClass->valueSize; }
  void* Data() { return reinterpret_cast<char*>(this) + 32; }
  // Address of element `index`; raises IndexOutOfRangeException when out of bounds.
  void* At(int64_t index);
  // Stores a reference, with the covariance check of reference arrays.
  void SetReference(int64_t index, Object* value);

 private:
  rt::Class* arrayClass_;
  uintptr_t length_;
};

static_assert(sizeof(Array) == 32, "the array header is 32 bytes");

}  // namespace System

namespace rt {

// The length a growing buffer takes to hold `needed` elements: `wanted` (its usual
// step, such as double) cut to the array length limit, and at least `needed`;
// OverflowException when `needed` itself passes the limit.
int32_t GrownLength(int64_t wanted, int64_t needed);

// A typed reference to a managed T[]; one pointer wide, usable as a field type.
template <class T>
class Array {
 public:
  Array() = default;
  Array(std::nullptr_t) {}
  explicit Array(System::Array* array) : array_(array) {}
  static Array Wrap(System::Object* array) { return Array(static_cast<System::Array*>(array)); }

  static Array New(int64_t length) { return Array(System::Array::New(ClassOf<T>()->Ready(), length)); }

  System::Array* get() const { return array_; }
  explicit operator bool() const { return array_ != nullptr; }
  int32_t Length() const { return Checked()->Length(); }
  T& operator[](int64_t index) const { return *static_cast<T*>(Checked()->At(index)); }
  void Set(int64_t index, T value) const {
    if constexpr (kIsManagedRef<T>) {
      Checked()->SetReference(index, value);
    } else {
      (*this)[index] = value;
    }
  }
  T* begin() const { return array_ ? static_cast<T*>(array_->Data()) : nullptr; }
  T* end() const { return array_ ? begin() + array_->Length() : nullptr; }

 private:
  System::Array* Checked() const {
    if (!array_) ThrowNullReference();
    return array_;
  }
  System::Array* array_ = nullptr;
};

template <class T>
struct ClassTraits<Array<T>> {
  static Class* Get() { return ArrayClassOf(ClassOf<T>(), 1); }
};

}  // namespace rt

#pragma once
// A checked managed reference: dereferencing null raises NullReferenceException
// instead of crashing, and a cast to an unrelated class InvalidCastException.
// One pointer wide, so it can be a field of a managed class.

#include "sdk/runtime/Exception.h"
#include "sdk/runtime/Reflect.h"

namespace rt {

template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(T* object) : object_(object) {}
  static Ref Wrap(System::Object* object) { return Ref(static_cast<T*>(object)); }

  T* get() const { return object_; }
  T* operator->() const {
    if (!object_) ThrowNullReference();
    return object_;
  }
  T& operator*() const { return *operator->(); }
  explicit operator bool() const { return object_ != nullptr; }
  bool operator==(const Ref& other) const = default;

  // The object as U, or null when it is not one.
  template <class U>
  Ref<U> As() const {
    return object_ && HasParent(object_->GetClass(), U::StaticClass()) ? Ref<U>(static_cast<U*>(object_)) : nullptr;
  }
  // The object as U; InvalidCastException when it is not one (null stays null).
  template <class U>
  Ref<U> Cast() const {
    if (object_ && !HasParent(object_->GetClass(), U::StaticClass())) ThrowInvalidCast();
    return Ref<U>(static_cast<U*>(object_));
  }

 private:
  T* object_ = nullptr;
};

template <class T>
struct ClassTraits<Ref<T>> {
  static Class* Get() { return &T::s_class; }
};

}  // namespace rt

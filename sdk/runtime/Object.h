#pragma once
// System.Object: 16 bytes (vtable pointer and sync word), so the first field
// of every managed class lies at offset 16. Managed classes use single
// inheritance only and hold nothing but primitives, value structs and managed
// references: the collector never runs C++ destructors.

#include <atomic>
#include <cstdint>

#include "sdk/runtime/Metadata.h"

namespace rt {
template <class T>
class ClassBuilder;
// Selects the constructor that only installs the vtable pointer on zeroed memory.
struct RawTag {};
}  // namespace rt

// Declares the runtime plumbing of a managed class whose instances report
// their class themselves (arrays). Place first in the class body.
#define RT_CLASS_DYNAMIC(Type, Base)                                            \
 public:                                                                        \
  using BaseType = Base;                                                        \
  static rt::Class s_class;                                                     \
  static rt::Class* StaticClass() { return s_class.Ready(); }                   \
  explicit Type(rt::RawTag tag) : Base(tag) {}                                  \
  static void Reflect(rt::ClassBuilder<Type>& b);                               \
                                                                                \
 private:

// Declares the runtime plumbing of a managed class. Place first in the class body.
#define RT_CLASS(Type, Base)                                                    \
  RT_CLASS_DYNAMIC(Type, Base)                                                  \
 public:                                                                        \
  rt::Class* GetClass() const override { return StaticClass(); }                \
                                                                                \
 private:

// Declares the runtime plumbing of a value type (a standard-layout struct).
#define RT_STRUCT(Type)                                                         \
  static rt::Class s_class;                                                     \
  static rt::Class* StaticClass() { return s_class.Ready(); }                   \
  static void Reflect(rt::ClassBuilder<Type>& b);

namespace System {

class String;
class Array;

class Object {
 public:
  using BaseType = void;
  static rt::Class s_class;
  static rt::Class* StaticClass() { return s_class.Ready(); }
  static void Reflect(rt::ClassBuilder<Object>& b);

  explicit Object(rt::RawTag) {}
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  void _ctor() {}
  virtual rt::Class* GetClass() const { return StaticClass(); }
  virtual bool Equals(Object* other);
  virtual int32_t GetHashCode();
  virtual String* ToString();
  // Runs on the finalizer thread once the object is unreachable, for classes that override it.
  virtual void Finalize() {}

  // Monitor record or zero; owned by the threading support.
  std::atomic<uintptr_t> sync_;

 protected:
  ~Object() = default;
};

static_assert(sizeof(Object) == 16, "the object header is 16 bytes");

}  // namespace System

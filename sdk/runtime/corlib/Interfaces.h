#pragma once
// Interfaces of the class library that native code calls. C++ code calls them
// through their function tables: rt::Interface<IEnumerator>(object)->MoveNext(object).
// A class implements one with b.Implements<I>(): that fills the table and registers
// the implementing methods for reflection, the interfaces I extends included.

#include "sdk/runtime/Reflect.h"

namespace System {

struct IDisposable {
  RT_INTERFACE(IDisposable)
  void (*Dispose)(Object* self);

  template <class C, class B>
  static void Bind(B& b) {
    RT_SLOT(Dispose, Dispose);
  }
};

namespace Collections {

struct IEnumerator {
  RT_INTERFACE(IEnumerator)
  bool (*MoveNext)(Object* self);
  Object* (*get_Current)(Object* self);
  void (*Reset)(Object* self);

  template <class C, class B>
  static void Bind(B& b) {
    RT_SLOT(MoveNext, MoveNext);
    // A typed enumerator whose untyped Current checks more implements it explicitly.
    if constexpr (requires { &C::UntypedCurrent; }) {
      RT_SLOT(get_Current, UntypedCurrent);
    } else {
      RT_SLOT(get_Current, get_Current);
    }
    RT_SLOT(Reset, Reset);
  }
};

struct IEnumerable {
  RT_INTERFACE(IEnumerable)
  Object* (*GetEnumerator)(Object* self);

  template <class C, class B>
  static void Bind(B& b) {
    RT_SLOT(GetEnumerator, GetEnumerator);
  }
};

struct ICollection {
  RT_INTERFACE(ICollection, IEnumerable)
  int32_t (*get_Count)(Object* self);

  template <class C, class B>
  static void Bind(B& b) {
    RT_SLOT(get_Count, get_Count);
  }
};

struct IList {
  RT_INTERFACE(IList, ICollection)
  Object* (*get_Item)(Object* self, int32_t index);
  int32_t (*Add)(Object* self, Object* value);

  template <class C, class B>
  static void Bind(B& b) {
    RT_SLOT(get_Item, get_ItemObject);
    RT_SLOT(Add, AddObject);
  }
};

struct IEqualityComparer {
  RT_INTERFACE(IEqualityComparer)
  bool (*Equals)(Object* self, Object* a, Object* b);
  int32_t (*GetHashCode)(Object* self, Object* value);

  template <class C, class B>
  static void Bind(B& b) {
    RT_SLOT(Equals, EqualsPair);
    RT_SLOT(GetHashCode, HashOf);
  }
};

struct IDictionary {
  RT_INTERFACE(IDictionary, ICollection)
  Object* (*get_Item)(Object* self, Object* key);
  void (*set_Item)(Object* self, Object* key, Object* value);

  template <class C, class B>
  static void Bind(B& b) {
    RT_SLOT(get_Item, get_ItemObject);
    RT_SLOT(set_Item, set_ItemObject);
  }
};

}  // namespace Collections
}  // namespace System

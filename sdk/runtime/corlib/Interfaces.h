#pragma once
// Interfaces of the class library that native code calls. C++ code calls them
// through their function tables: rt::Interface<IEnumerator>(object)->MoveNext(object).

#include "sdk/runtime/Reflect.h"

namespace System {

struct IDisposable {
  RT_INTERFACE(IDisposable)
  void (*Dispose)(Object* self);

  template <class C>
  static const IDisposable* TableFor() {
    static constexpr IDisposable table{[](Object* self) { rt::InterfaceSelf<C>(self)->Dispose(); }};
    return &table;
  }
};

namespace Collections {

struct IEnumerator {
  RT_INTERFACE(IEnumerator)
  bool (*MoveNext)(Object* self);
  Object* (*get_Current)(Object* self);
  void (*Reset)(Object* self);

  template <class C>
  static const IEnumerator* TableFor() {
    static constexpr IEnumerator table{
        [](Object* self) { return rt::InterfaceSelf<C>(self)->MoveNext(); },
        [](Object* self) -> Object* { return rt::InterfaceSelf<C>(self)->get_Current(); },
        [](Object* self) { rt::InterfaceSelf<C>(self)->Reset(); },
    };
    return &table;
  }
};

struct IEnumerable {
  RT_INTERFACE(IEnumerable)
  Object* (*GetEnumerator)(Object* self);

  template <class C>
  static const IEnumerable* TableFor() {
    static constexpr IEnumerable table{
        [](Object* self) -> Object* { return rt::InterfaceSelf<C>(self)->GetEnumerator(); }};
    return &table;
  }
};

struct ICollection {
  RT_INTERFACE(ICollection)
  int32_t (*get_Count)(Object* self);

  template <class C>
  static const ICollection* TableFor() {
    static constexpr ICollection table{[](Object* self) { return rt::InterfaceSelf<C>(self)->get_Count(); }};
    return &table;
  }
};

struct IList {
  RT_INTERFACE(IList)
  Object* (*get_Item)(Object* self, int32_t index);
  int32_t (*Add)(Object* self, Object* value);

  template <class C>
  static const IList* TableFor() {
    static constexpr IList table{
        [](Object* self, int32_t index) -> Object* { return rt::InterfaceSelf<C>(self)->get_ItemObject(index); },
        [](Object* self, Object* value) { return rt::InterfaceSelf<C>(self)->AddObject(value); },
    };
    return &table;
  }
};

struct IEqualityComparer {
  RT_INTERFACE(IEqualityComparer)
  bool (*Equals)(Object* self, Object* a, Object* b);
  int32_t (*GetHashCode)(Object* self, Object* value);

  template <class C>
  static const IEqualityComparer* TableFor() {
    static constexpr IEqualityComparer table{
        [](Object* self, Object* a, Object* b) { return rt::InterfaceSelf<C>(self)->EqualsPair(a, b); },
        [](Object* self, Object* value) { return rt::InterfaceSelf<C>(self)->HashOf(value); },
    };
    return &table;
  }
};

struct IDictionary {
  RT_INTERFACE(IDictionary)
  Object* (*get_Item)(Object* self, Object* key);
  void (*set_Item)(Object* self, Object* key, Object* value);

  template <class C>
  static const IDictionary* TableFor() {
    static constexpr IDictionary table{
        [](Object* self, Object* key) -> Object* { return rt::InterfaceSelf<C>(self)->get_ItemObject(key); },
        [](Object* self, Object* key, Object* value) { rt::InterfaceSelf<C>(self)->set_ItemObject(key, value); },
    };
    return &table;
  }
};

}  // namespace Collections
}  // namespace System

#pragma once
// Further system types native code names: the non-generic collections
// ArrayList and Hashtable, DateTime and GCHandle.

#include <cstdint>

#include "sdk/runtime/Array.h"
#include "sdk/runtime/corlib/Dictionary.h"

namespace System {

struct DateTime {
  RT_STRUCT(DateTime)
  uint64_t _dateData;  // ticks of 100 ns since 0001-01-01, kind in the top two bits
};

namespace Runtime::InteropServices {
struct GCHandle {
  RT_STRUCT(GCHandle)
  void* handle;
};
}  // namespace Runtime::InteropServices

namespace Collections {

class ArrayList final : public Object {
  RT_CLASS(ArrayList, Object)

 public:
  void _ctor() { _items = rt::Array<Object*>::New(0); }
  int32_t get_Count() { return _size; }
  Object* get_ItemObject(int32_t index);
  int32_t AddObject(Object* value);
  // An IEnumerator over the items in order.
  Object* GetEnumerator();

  rt::Array<Object*> _items;
  int32_t _size;
  int32_t _version;
};

class ArrayListEnumerator final : public Object {
  RT_CLASS(ArrayListEnumerator, Object)

 public:
  bool MoveNext();
  // InvalidOperationException before the first step and past the last.
  Object* get_Current();
  void Reset();

  ArrayList* _list;
  int32_t _version;
  int32_t _index;
  Object* _current;
};

// What enumerating a Hashtable gives, boxed.
struct DictionaryEntry {
  RT_STRUCT(DictionaryEntry)
  Object* _key;
  Object* _value;
};

// Keys compare with Equals; a missing key reads as null.
class Hashtable final : public Object {
  RT_CLASS(Hashtable, Object)

 public:
  void _ctor() { _table = rt::New<Generic::Dictionary<Object*, Object*>>(); }
  int32_t get_Count() { return _table->get_Count(); }
  Object* get_ItemObject(Object* key);
  void set_ItemObject(Object* key, Object* value) { _table->set_Item(key, value); }
  // An IEnumerator over DictionaryEntry values, in the table's enumeration order.
  Object* GetEnumerator();

  Generic::Dictionary<Object*, Object*>* _table;
};

class HashtableEnumerator final : public Object {
  RT_CLASS(HashtableEnumerator, Object)

 public:
  bool MoveNext();
  // InvalidOperationException before the first step and past the last.
  DictionaryEntry get_Current();
  void Reset();

  enum State : int32_t { kNotStarted, kOnEntry, kFinished };

  Generic::DictionaryEnumerator<Object*, Object*>* _pairs;
  int32_t _state;
};

}  // namespace Collections
}  // namespace System

#include "sdk/runtime/corlib/SystemTypes.h"

#include <algorithm>
#include <cstdint>

#include "sdk/runtime/corlib/Generic.h"
#include "sdk/runtime/corlib/Interfaces.h"
#include "sdk/runtime/corlib/Primitives.h"

namespace System::Collections {

Object* ArrayList::get_ItemObject(int32_t index) {
  if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(_size)) rt::ThrowArgumentOutOfRange("index");
  return _items[index];
}

int32_t ArrayList::AddObject(Object* value) {
  if (_size == _items.Length()) {
    const int64_t length = _items.Length();
    auto grown = rt::Array<Object*>::New(rt::GrownLength(std::max<int64_t>(4, length * 2), length + 1));
    std::copy(_items.begin(), _items.begin() + _size, grown.begin());
    _items = grown;
  }
  _items[_size] = value;
  rt::BumpVersion(_version);
  return _size++;
}

Object* ArrayList::GetEnumerator() {
  auto* enumerator = rt::New<ArrayListEnumerator>();
  enumerator->_list = this;
  enumerator->_version = _version;
  enumerator->_index = -1;
  return enumerator;
}

bool ArrayListEnumerator::MoveNext() {
  if (_version != _list->_version) Generic::ThrowCollectionModified();
  if (_index < _list->_size - 1) {
    _current = _list->_items[++_index];
    return true;
  }
  // Past any size the list may grow to: it stays finished.
  _index = INT32_MAX;
  _current = nullptr;
  return false;
}

Object* ArrayListEnumerator::get_Current() {
  if (_index < 0) rt::ThrowInvalidOperation("Enumeration has not started. Call MoveNext.");
  if (_index == INT32_MAX) rt::ThrowInvalidOperation("Enumeration already finished.");
  return _current;
}

void ArrayListEnumerator::Reset() {
  if (_version != _list->_version) Generic::ThrowCollectionModified();
  _index = -1;
  _current = nullptr;
}

Object* Hashtable::GetEnumerator() {
  auto* enumerator = rt::New<HashtableEnumerator>();
  enumerator->_pairs = static_cast<Generic::DictionaryEnumerator<Object*, Object*>*>(_table->GetEnumerator());
  return enumerator;
}

bool HashtableEnumerator::MoveNext() {
  bool moved = _pairs->MoveNext();
  _state = moved ? kOnEntry : kFinished;
  return moved;
}

void HashtableEnumerator::Reset() {
  _pairs->Reset();
  _state = kNotStarted;
}

DictionaryEntry HashtableEnumerator::get_Current() {
  if (_state == kNotStarted) rt::ThrowInvalidOperation("Enumeration has not started. Call MoveNext.");
  if (_state == kFinished) rt::ThrowInvalidOperation("Enumeration already finished.");
  Generic::KeyValuePair<Object*, Object*> pair = _pairs->get_Current();
  return {pair.key, pair.value};
}

Object* Hashtable::get_ItemObject(Object* key) {
  Object* value = nullptr;
  _table->TryGetValue(key, value);
  return value;
}

}  // namespace System::Collections

using rt::gCorlibImage;

RT_REFLECT(System::DateTime) {
  b.Describe("System", "DateTime", gCorlibImage, rt::kTypePublic | rt::kTypeSerializable);
  b.Field("_dateData", &System::DateTime::_dateData, rt::kFieldPrivate);
}

RT_REFLECT(System::Runtime::InteropServices::GCHandle) {
  using System::Runtime::InteropServices::GCHandle;
  b.Describe("System.Runtime.InteropServices", "GCHandle", gCorlibImage, rt::kTypePublic);
  b.FieldOfType("handle", &GCHandle::handle, rt::ClassOf<void*>(), rt::kFieldPrivate);
}

RT_REFLECT(System::Collections::ArrayList) {
  using System::Collections::ArrayList;
  b.Describe("System.Collections", "ArrayList", gCorlibImage, rt::kTypePublic | rt::kTypeSerializable);
  b.template Implements<System::Collections::IList>();
  b.template Implements<System::Collections::ICollection>();
  b.Field("_items", &ArrayList::_items, rt::kFieldPrivate);
  b.Field("_size", &ArrayList::_size, rt::kFieldPrivate);
  b.Field("_version", &ArrayList::_version, rt::kFieldPrivate);
  b.Ctor(&ArrayList::_ctor);
  b.Method("get_Count", &ArrayList::get_Count, rt::kMethodPublic | rt::kMethodVirtual);
  b.Method("get_Item", &ArrayList::get_ItemObject, rt::kMethodPublic | rt::kMethodVirtual);
  b.Method("Add", &ArrayList::AddObject, rt::kMethodPublic | rt::kMethodVirtual);
}

RT_REFLECT(System::Collections::ArrayListEnumerator) {
  using System::Collections::ArrayListEnumerator;
  b.Describe("System.Collections", "ArrayListEnumerator", gCorlibImage, rt::kTypeSealed);
  b.DeclaringType(System::Collections::ArrayList::StaticClass());
  b.template Implements<System::Collections::IEnumerator>();
  b.Field("_list", &ArrayListEnumerator::_list, rt::kFieldPrivate);
  b.Field("_version", &ArrayListEnumerator::_version, rt::kFieldPrivate);
  b.Field("_index", &ArrayListEnumerator::_index, rt::kFieldPrivate);
  b.Field("_current", &ArrayListEnumerator::_current, rt::kFieldPrivate);
}

RT_REFLECT(System::Collections::DictionaryEntry) {
  using System::Collections::DictionaryEntry;
  b.Describe("System.Collections", "DictionaryEntry", gCorlibImage,
             rt::kTypePublic | rt::kTypeSequentialLayout | rt::kTypeSerializable);
  b.Field("_key", &DictionaryEntry::_key, rt::kFieldPrivate);
  b.Field("_value", &DictionaryEntry::_value, rt::kFieldPrivate);
}

RT_REFLECT(System::Collections::HashtableEnumerator) {
  using System::Collections::HashtableEnumerator;
  b.Describe("System.Collections", "HashtableEnumerator", gCorlibImage, rt::kTypeSealed);
  b.DeclaringType(System::Collections::Hashtable::StaticClass());
  b.template Implements<System::Collections::IEnumerator>();
  b.Field("_pairs", &HashtableEnumerator::_pairs, rt::kFieldPrivate);
  b.Field("_state", &HashtableEnumerator::_state, rt::kFieldPrivate);
}

RT_REFLECT(System::Collections::Hashtable) {
  using System::Collections::Hashtable;
  b.Describe("System.Collections", "Hashtable", gCorlibImage, rt::kTypePublic | rt::kTypeSerializable);
  b.template Implements<System::Collections::IDictionary>();
  b.template Implements<System::Collections::ICollection>();
  b.Field("_table", &Hashtable::_table, rt::kFieldPrivate);
  b.Ctor(&Hashtable::_ctor);
  b.Method("get_Count", &Hashtable::get_Count, rt::kMethodPublic | rt::kMethodVirtual);
  b.Method("get_Item", &Hashtable::get_ItemObject, rt::kMethodPublic | rt::kMethodVirtual);
  b.Method("set_Item", &Hashtable::set_ItemObject, rt::kMethodPublic | rt::kMethodVirtual);
}

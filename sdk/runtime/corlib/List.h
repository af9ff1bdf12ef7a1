/*
 * Implements a growable list over a managed array whose first `_size` slots are in use; the rest
 * is spare capacity. Add and Insert call Grow when the array is full, and Grow replaces `_items`,
 * so pointers from begin() or end() do not outlast a growing call. Methods that change the
 * contents also bump `_version`, so a number saved earlier shows that the list has changed.
 */
#pragma once
// System.Collections.Generic.List`1: `_items` is the first field (offset 16),
// then `_size` and `_version`. Sort is the class library's unstable sort.

#include <algorithm>

#include "sdk/runtime/Array.h"
#include "sdk/runtime/corlib/Equality.h"
#include "sdk/runtime/corlib/Generic.h"
#include "sdk/runtime/corlib/GenericInterfaces.h"

namespace System::Collections::Generic {

extern rt::Class gListDefinition;

// Sorts objects through `compare` (their IComparable<T>), nulls first; InvalidOperationException
// when an element does not implement `comparable`. Bounds-safe whatever `compare` answers.
void SortObjects(Object** items, int32_t count, rt::Class* comparable, int32_t (*compare)(Object*, Object*));

template <class T>
class List final : public Object {
  RT_CLASS(List, Object)

 public:
  // Both constructors give `_items` an array, even an empty one, so the other methods read its
  // length without a null test.
  void _ctor() { _items = rt::Array<T>::New(0); }
  void _ctor(int32_t capacity) {
    if (capacity < 0) rt::ThrowArgumentOutOfRange("capacity");
    _items = rt::Array<T>::New(capacity);
  }

  int32_t get_Count() { return _size; }
  int32_t get_Capacity() { return _items.Length(); }
  T get_Item(int32_t index) {
    CheckIndex(index);
    return _items[index];
  }
  void set_Item(int32_t index, T value) {
    CheckIndex(index);
    _items[index] = value;
    rt::BumpVersion(_version);
  }
  void Add(T item) {
    if (_size == _items.Length()) Grow(int64_t{_size} + 1);
    _items[_size++] = item;
    rt::BumpVersion(_version);
  }
  void Insert(int32_t index, T item) {
    // An index equal to `_size` is allowed here, unlike in CheckIndex: it appends.
    if (index < 0 || index > _size) rt::ThrowArgumentOutOfRange("index");
    if (_size == _items.Length()) Grow(int64_t{_size} + 1);
    // Growing has to come first, since this writes one slot past end(). Moving from the back keeps
    // the overlapping ranges from overwriting items not yet moved.
    std::move_backward(begin() + index, end(), end() + 1);
    _items[index] = item;
    ++_size;
    rt::BumpVersion(_version);
  }
  void RemoveAt(int32_t index) {
    CheckIndex(index);
    std::move(begin() + index + 1, end(), begin() + index);
    // The slot left over at the end is reset, or its stale reference would keep the removed object
    // reachable. Removing index 0 of 3 items moves two down and clears slot 2.
    _items[--_size] = T{};
    rt::BumpVersion(_version);
  }
  int32_t IndexOf(T item) {
    for (int32_t i = 0; i < _size; ++i) {
      if (rt::DefaultEquals(_items[i], item)) return i;
    }
    return -1;
  }
  bool Contains(T item) { return IndexOf(item) >= 0; }
  bool Remove(T item) {
    int32_t index = IndexOf(item);
    if (index < 0) return false;
    RemoveAt(index);
    return true;
  }
  void Clear() {
    std::fill(begin(), end(), T{});
    _size = 0;
    rt::BumpVersion(_version);
  }
  void Sort() {
    if constexpr (rt::kIsObjectPointer<T> && !std::is_same_v<T, System::String*>) {
      // Objects order by their CompareTo: an address would order them differently each run.
      rt::Array<T> items = _items;
      // Only `_size` items are passed, so spare slots, which hold null, do not get sorted in among
      // the real ones.
      SortObjects(reinterpret_cast<Object**>(items.begin()), _size, System::IComparable_1<T>::StaticClass(),
                  [](Object* a, Object* b) { return rt::Interface<System::IComparable_1<T>>(a)->CompareTo(a, static_cast<T>(b)); });
    } else {
      std::sort(begin(), end(), [](const T& a, const T& b) { return rt::DefaultLess(a, b); });
    }
    rt::BumpVersion(_version);
  }
  rt::Array<T> ToArray() {
    auto copy = rt::Array<T>::New(_size);
    std::copy(begin(), end(), copy.begin());
    return copy;
  }

  T* begin() { return _items.begin(); }
  T* end() { return _items.begin() + _size; }

  rt::Array<T> _items;
  int32_t _size;
  int32_t _version;

 private:
  void CheckIndex(int32_t index) {
    // One unsigned comparison covers both ends: -1 becomes 4294967295, which is not below any
    // `_size`.
    if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(_size)) rt::ThrowArgumentOutOfRange("index");
  }
  void Grow(int64_t needed) {
    // An empty array asks for 4 slots and others for double, giving 4, 8, 16. The doubling is done
    // in 64 bits because twice a large int32_t length would overflow.
    auto grown = rt::Array<T>::New(rt::GrownLength(_items.Length() == 0 ? 4 : int64_t{_items.Length()} * 2, needed));
    std::copy(begin(), end(), grown.begin());
    _items = grown;
  }
};

template <class T>
constinit rt::Class List<T>::s_class{&rt::DescribeClass<List<T>>};

template <class T>
void List<T>::Reflect(rt::ClassBuilder<List>& b) {
  b.Describe("System.Collections.Generic", "List`1", *rt::CorlibImage(), rt::kTypePublic | rt::kTypeSerializable);
  rt::DescribeGenericInstance<T>(b, &gListDefinition);
  b.Field("_items", &List::_items, rt::kFieldPrivate);
  b.Field("_size", &List::_size, rt::kFieldPrivate);
  b.Field("_version", &List::_version, rt::kFieldPrivate);
  b.Ctor(static_cast<void (List::*)()>(&List::_ctor));
  b.Method("get_Count", &List::get_Count);
  b.Method("get_Item", &List::get_Item);
  b.Method("set_Item", &List::set_Item);
  b.Method("Add", &List::Add);
  b.Method("Remove", &List::Remove);
  b.Method("Clear", &List::Clear);
}

}  // namespace System::Collections::Generic

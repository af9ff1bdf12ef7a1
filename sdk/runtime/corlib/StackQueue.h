#pragma once
// System.Collections.Generic.Stack`1 and Queue`1 over a growing array. Queue is a
// ring: `_head` is the next item out, `_tail` the next free slot.

#include <algorithm>

#include "sdk/runtime/Array.h"
#include "sdk/runtime/corlib/Equality.h"
#include "sdk/runtime/corlib/Generic.h"

namespace System::Collections::Generic {

extern rt::Class gStackDefinition;
extern rt::Class gQueueDefinition;

template <class T>
class Stack final : public Object {
  RT_CLASS(Stack, Object)

 public:
  void _ctor() { _array = rt::Array<T>::New(0); }

  int32_t get_Count() { return _size; }
  void Push(T item) {
    if (_size == _array.Length()) {
      auto grown = rt::Array<T>::New(
          rt::GrownLength(std::max<int64_t>(4, int64_t{_size} * 2), int64_t{_size} + 1));
      std::copy(_array.begin(), _array.begin() + _size, grown.begin());
      _array = grown;
    }
    _array[_size++] = item;
    rt::BumpVersion(_version);
  }
  T Peek() {
    if (_size == 0) rt::ThrowInvalidOperation("Stack empty.");
    return _array[_size - 1];
  }
  T Pop() {
    T item = Peek();
    _array[--_size] = T{};
    rt::BumpVersion(_version);
    return item;
  }
  // By the default equality, as the class library's: equal strings are the same item.
  bool Contains(T item) {
    return std::any_of(_array.begin(), _array.begin() + _size, [&](const T& held) { return rt::DefaultEquals(held, item); });
  }
  void Clear() {
    std::fill(_array.begin(), _array.begin() + _size, T{});
    _size = 0;
    rt::BumpVersion(_version);
  }

  rt::Array<T> _array;
  int32_t _size;
  int32_t _version;
};

template <class T>
class Queue final : public Object {
  RT_CLASS(Queue, Object)

 public:
  void _ctor() { _array = rt::Array<T>::New(0); }

  int32_t get_Count() { return _size; }
  void Enqueue(T item) {
    if (_size == _array.Length()) Grow();
    _array[_tail] = item;
    _tail = (_tail + 1) % _array.Length();
    ++_size;
    rt::BumpVersion(_version);
  }
  T Peek() {
    if (_size == 0) rt::ThrowInvalidOperation("Queue empty.");
    return _array[_head];
  }
  T Dequeue() {
    T item = Peek();
    _array[_head] = T{};
    _head = (_head + 1) % _array.Length();
    --_size;
    rt::BumpVersion(_version);
    return item;
  }
  void Clear() {
    std::fill(_array.begin(), _array.end(), T{});
    _head = _tail = _size = 0;
    rt::BumpVersion(_version);
  }

  rt::Array<T> _array;
  int32_t _head;
  int32_t _tail;
  int32_t _size;
  int32_t _version;

 private:
  // Unrolls the ring into a larger array starting at index 0.
  void Grow() {
    auto grown = rt::Array<T>::New(
        rt::GrownLength(std::max<int64_t>(4, int64_t{_size} * 2), int64_t{_size} + 1));
    for (int32_t i = 0; i < _size; ++i) grown[i] = _array[(_head + i) % _array.Length()];
    _array = grown;
    _head = 0;
    _tail = _size;
  }
};

template <class T>
constinit rt::Class Stack<T>::s_class{&rt::DescribeClass<Stack<T>>};

template <class T>
void Stack<T>::Reflect(rt::ClassBuilder<Stack>& b) {
  b.Describe("System.Collections.Generic", "Stack`1", *rt::CorlibImage(), rt::kTypePublic | rt::kTypeSerializable);
  rt::DescribeGenericInstance<T>(b, &gStackDefinition);
  b.Field("_array", &Stack::_array, rt::kFieldPrivate);
  b.Field("_size", &Stack::_size, rt::kFieldPrivate);
  b.Field("_version", &Stack::_version, rt::kFieldPrivate);
  b.Ctor(&Stack::_ctor);
  b.Method("get_Count", &Stack::get_Count);
  b.Method("Push", &Stack::Push);
  b.Method("Pop", &Stack::Pop);
  b.Method("Peek", &Stack::Peek);
  b.Method("Clear", &Stack::Clear);
}

template <class T>
constinit rt::Class Queue<T>::s_class{&rt::DescribeClass<Queue<T>>};

template <class T>
void Queue<T>::Reflect(rt::ClassBuilder<Queue>& b) {
  b.Describe("System.Collections.Generic", "Queue`1", *rt::CorlibImage(), rt::kTypePublic | rt::kTypeSerializable);
  rt::DescribeGenericInstance<T>(b, &gQueueDefinition);
  b.Field("_array", &Queue::_array, rt::kFieldPrivate);
  b.Field("_head", &Queue::_head, rt::kFieldPrivate);
  b.Field("_tail", &Queue::_tail, rt::kFieldPrivate);
  b.Field("_size", &Queue::_size, rt::kFieldPrivate);
  b.Field("_version", &Queue::_version, rt::kFieldPrivate);
  b.Ctor(&Queue::_ctor);
  b.Method("get_Count", &Queue::get_Count);
  b.Method("Enqueue", &Queue::Enqueue);
  b.Method("Dequeue", &Queue::Dequeue);
  b.Method("Peek", &Queue::Peek);
  b.Method("Clear", &Queue::Clear);
}

}  // namespace System::Collections::Generic

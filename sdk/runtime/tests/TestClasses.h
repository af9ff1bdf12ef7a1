#pragma once
// Managed classes of the test image "RuntimeTests.dll".

#include <atomic>
#include <cstdint>

#include "sdk/runtime/Array.h"
#include "sdk/runtime/Object.h"
#include "sdk/runtime/Ref.h"
#include "sdk/runtime/Reflect.h"
#include "sdk/runtime/String.h"

namespace Tests {

extern rt::Image gTestImage;

struct Vector2 {
  RT_STRUCT(Vector2)
  float x;
  float y;
};

struct Tagged {
  RT_STRUCT(Tagged)
  System::Object* target;
  int32_t tag;
};

class Node : public System::Object {
  RT_CLASS(Node, System::Object)

 public:
  Node* next;
  int32_t value;
  System::String* name;
  Tagged tagged;
  rt::Array<System::Object*> items;
};

class Leaf : public Node {
  RT_CLASS(Leaf, Node)

 public:
  int32_t extra;
};

// Counts finalizations and remembers the thread that ran the last one.
class Finalizable final : public System::Object {
  RT_CLASS(Finalizable, System::Object)

 public:
  void Finalize() override;
  static std::atomic<int32_t> finalized;
  static std::atomic<bool> ranOnCallerThread;
};

// Equal to keys of the same id, hashing to its id; Equals first runs `meddle`,
// through which a test changes the collection that is comparing it.
class MeddlingKey final : public System::Object {
  RT_CLASS(MeddlingKey, System::Object)

 public:
  bool Equals(System::Object* other) override;
  int32_t GetHashCode() override { return id; }
  static void (*meddle)();
  int32_t id;
};

enum class Mode : int32_t { kOff = 0, kOn = 3 };

class Calculator : public System::Object {
  RT_CLASS(Calculator, System::Object)

 public:
  void _ctor() { base = 7; }
  static int32_t Add(int32_t a, int32_t b) { return a + b; }
  float Scale(float factor) { return static_cast<float>(base) * factor; }
  void Increment(int32_t& value) { value += base; }
  void Replace(System::Object*& slot) { slot = this; }
  bool Negate(bool value) { return !value; }
  int64_t Wide(int64_t a, uint64_t b, void* pointer) {
    return a + static_cast<int64_t>(b) + (pointer ? 1 : 0);
  }
  int32_t ModeValue(Mode mode) { return static_cast<int32_t>(mode); }
  int32_t Length(System::String* text) { return text ? text->Length() : -1; }
  int32_t ValueOf(rt::Ref<Node> node) { return node->value; }
  int32_t Count(rt::Array<int32_t> values) { return values.Length(); }
  Vector2 Swap(Vector2 v) { return Vector2{v.y, v.x}; }
  template <class T>
  T Identity(T value) {
    return value;
  }
  virtual System::String* Describe() { return System::String::FromUtf8("calculator"); }
  void Fail() { rt::ThrowInvalidOperation("calculator failed"); }

  int32_t base;
  rt::Ref<Node> last;
};

class LoudCalculator final : public Calculator {
  RT_CLASS(LoudCalculator, Calculator)

 public:
  System::String* Describe() override { return System::String::FromUtf8("LOUD"); }
};

// A class with the last field left out of its registration.
}  // namespace Tests

RT_ENUM_CLASS(Tests::Mode)

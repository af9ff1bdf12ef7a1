#pragma once
// Managed classes of the test image "BridgeTests.dll": overloads across a class
// chain, nested classes, and methods that take every argument kind.

#include <cstdint>
#include <string>

#include "sdk/runtime/Array.h"
#include "sdk/runtime/Object.h"
#include "sdk/runtime/Reflect.h"
#include "sdk/runtime/String.h"
#include "sdk/runtime/corlib/Attributes.h"
#include "sdk/runtime/fixture/TestScripts.h"

namespace BridgeTests {

extern rt::Image gBridgeImage;

enum class Colour : int32_t { kRed = 1, kBlue = 8 };

class Base : public System::Object {
  RT_CLASS(Base, System::Object)

 public:
  int32_t Greet() { return 1; }
  static int32_t OnlyInBase(int32_t value) { return value; }
};

class Derived : public Base {
  RT_CLASS(Derived, Base)

 public:
  int32_t Greet(int32_t value) { return value; }
  static int32_t Greet(System::String*) { return 3; }
  int32_t Pick(System::String*) { return 1; }
  int32_t Pick(int32_t) { return 2; }
};

class Outer : public System::Object {
  RT_CLASS(Outer, System::Object)
};
class Inner : public System::Object {
  RT_CLASS(Inner, System::Object)
};
class Innermost : public System::Object {
  RT_CLASS(Innermost, System::Object)
};

// Records what a call received, one argument kind per parameter.
class Receiver final : public System::Object {
  RT_CLASS(Receiver, System::Object)

 public:
  static int64_t Twelve(int32_t a0, int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5, int32_t a6, int32_t a7,
                        int32_t a8, int32_t a9, int32_t a10, int32_t a11);
  static void Kinds(bool flag, int32_t number, float ratio, System::String* text, System::Object* object,
                    int32_t& byRef, rt::Array<int32_t> values, Colour colour, int64_t wide, void* pointer,
                    uint64_t unsignedWide, System::Object*& out);
  static void Throw() { rt::ThrowInvalidOperation("receiver refused"); }
  // A log handler that fails on every exception it is offered.
  static bool ThrowingLogHandler(System::Exception*, System::Object*) { rt::ThrowInvalidOperation("handler broke"); }
  static bool Yes() { return true; }
  static System::Object* Echo(System::Object* value) { return value; }

  static bool s_Flag;
  static int32_t s_Number;
  static float s_Ratio;
  static System::String* s_Text;
  static System::Object* s_Object;
  static int32_t s_ValuesLength;
  static int32_t s_Colour;
  static int64_t s_Wide;
  static void* s_Pointer;
  static uint64_t s_UnsignedWide;
};

// Static start-up methods that record the order they ran in.
class Startup final : public System::Object {
  RT_CLASS(Startup, System::Object)

 public:
  static void A() { s_Ran += 'A'; }
  static void B() { s_Ran += 'B'; }
  static void C() { s_Ran += 'C'; }
  static std::string s_Ran;
};

// Inherits its attributes from the fixture's Mover.
class FastMover : public TestScripts::Mover {
  RT_CLASS(FastMover, TestScripts::Mover)
};

// An attribute class that declares no usage.
class Marker final : public System::Attribute {
  RT_CLASS(Marker, System::Attribute)
};

// An engine object class whose constructor notes the native object it was bound to.
class BoundOnConstruction final : public ZerozaEngine::Object {
  RT_CLASS(BoundOnConstruction, ZerozaEngine::Object)

 public:
  void _ctor() { s_NativeSeenByConstructor = m_CachedPtr; }
  static void* s_NativeSeenByConstructor;
};

}  // namespace BridgeTests

RT_ENUM_CLASS(BridgeTests::Colour)

/*
 * Defines the recording methods of the test classes and describes the classes to the managed
 * runtime's reflection, all in one image. A call made through the bridge leaves its arguments in
 * Receiver's statics or in a return value, where a test can compare them. The descriptions supply
 * the names, overloads, nesting and parameter flags by which such calls are looked up.
 */
#include "scripting/calls/tests/BridgeTestClasses.h"

namespace BridgeTests {

// Constant initialization makes the image ready before any dynamic initializer runs, so
// descriptions made during start-up can refer to it.
constinit rt::Image gBridgeImage{"BridgeTests", "BridgeTests.dll"};

// The start-up methods append to this string, so it has to be emptied before a run whose order is
// to be compared.
std::string Startup::s_Ran;
bool Receiver::s_Flag;
int32_t Receiver::s_Number;
float Receiver::s_Ratio;
System::String* Receiver::s_Text;
System::Object* Receiver::s_Object;
int32_t Receiver::s_ValuesLength;
int32_t Receiver::s_Colour;
int64_t Receiver::s_Wide;
void* Receiver::s_Pointer;
uint64_t Receiver::s_UnsignedWide;
void* BoundOnConstruction::s_NativeSeenByConstructor;

// Folds the arguments into one number in which their order shows: 1, 2, 3 begin as 123, while 2,
// 1, 3 would begin as 213. The values 1 to 12 give 123456790122, which no longer fits 32 bits, so
// the wide return value is tested as well.
int64_t Receiver::Twelve(int32_t a0, int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5, int32_t a6, int32_t a7,
                         int32_t a8, int32_t a9, int32_t a10, int32_t a11) {
  const int32_t all[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11};
  int64_t digits = 0;
  for (int32_t value : all) digits = digits * 10 + value;
  return digits;
}

void Receiver::Kinds(bool flag, int32_t number, float ratio, System::String* text, System::Object* object, int32_t& byRef,
                     rt::Array<int32_t> values, Colour colour, int64_t wide, void* pointer, uint64_t unsignedWide,
                     System::Object*& out) {
  s_Flag = flag;
  s_Number = number;
  s_Ratio = ratio;
  s_Text = text;
  s_Object = object;
  // Doubling shows that the write reaches the caller's variable: 21 passed in comes back as 42.
  byRef *= 2;
  s_ValuesLength = values.Length();
  s_Colour = static_cast<int32_t>(colour);
  s_Wide = wide;
  s_Pointer = pointer;
  s_UnsignedWide = unsignedWide;
  // Hands the object argument back through the out parameter, so a caller can check for the same
  // reference.
  out = object;
}

}  // namespace BridgeTests

using BridgeTests::gBridgeImage;

RT_REFLECT_ENUM(BridgeTests::Colour) { b.Describe("BridgeTests", "Colour", gBridgeImage, rt::kTypePublic); }

RT_REFLECT(BridgeTests::Base) {
  using BridgeTests::Base;
  b.Describe("BridgeTests", "Base", gBridgeImage, rt::kTypePublic);
  b.Method("Greet", &Base::Greet);
  b.Method("OnlyInBase", &Base::OnlyInBase);
}

RT_REFLECT(BridgeTests::Derived) {
  using BridgeTests::Derived;
  b.Describe("BridgeTests", "Derived", gBridgeImage, rt::kTypePublic);
  // The casts pick one C++ overload for each description. Greet is described once as an instance
  // method taking a number and once as a static one taking a string; Base adds a third Greet
  // without parameters.
  b.Method("Greet", static_cast<int32_t (Derived::*)(int32_t)>(&Derived::Greet));
  b.Method("Greet", static_cast<int32_t (*)(System::String*)>(&Derived::Greet));
  b.Method("Pick", static_cast<int32_t (Derived::*)(System::String*)>(&Derived::Pick));
  b.Method("Pick", static_cast<int32_t (Derived::*)(int32_t)>(&Derived::Pick));
}

RT_REFLECT(BridgeTests::Outer) { b.Describe("BridgeTests", "Outer", gBridgeImage, rt::kTypePublic); }

RT_REFLECT(BridgeTests::Inner) {
  b.Describe("", "Inner", gBridgeImage, rt::kTypeNestedPublic);
  // The C++ classes are not nested; the nesting exists in the descriptions alone. A nested class
  // leaves its namespace empty and is reached through its declaring type, so Innermost resolves
  // through Inner and then Outer.
  b.DeclaringType(BridgeTests::Outer::StaticClass());
}

RT_REFLECT(BridgeTests::Innermost) {
  b.Describe("", "Innermost", gBridgeImage, rt::kTypeNestedPublic);
  b.DeclaringType(BridgeTests::Inner::StaticClass());
}

RT_REFLECT(BridgeTests::Receiver) {
  using BridgeTests::Receiver;
  b.Describe("BridgeTests", "Receiver", gBridgeImage, rt::kTypePublic | rt::kTypeSealed);
  b.Method("Twelve", &Receiver::Twelve);
  b.Method("Kinds", &Receiver::Kinds);
  // Parameters count from 0, so 11 is the last of the twelve. byRef and out are both C++
  // references, and this flag is what tells them apart. The call names no method, so it has to
  // follow the description of Kinds.
  b.Parameter(11, rt::kParamOut);
  b.Method("Throw", &Receiver::Throw);
  b.Method("ThrowingLogHandler", &Receiver::ThrowingLogHandler);
  b.Method("Yes", &Receiver::Yes);
  b.Method("Echo", &Receiver::Echo);
}

RT_REFLECT(BridgeTests::Startup) {
  using BridgeTests::Startup;
  b.Describe("BridgeTests", "Startup", gBridgeImage, rt::kTypePublic | rt::kTypeSealed);
  b.Method("A", &Startup::A);
  b.Method("B", &Startup::B);
  b.Method("C", &Startup::C);
}

RT_REFLECT(BridgeTests::FastMover) { b.Describe("BridgeTests", "FastMover", gBridgeImage, rt::kTypePublic); }

RT_REFLECT(BridgeTests::Marker) {
  b.Describe("BridgeTests", "Marker", gBridgeImage, rt::kTypePublic | rt::kTypeSealed);
}

RT_REFLECT(BridgeTests::BoundOnConstruction) {
  b.Describe("BridgeTests", "BoundOnConstruction", gBridgeImage, rt::kTypePublic | rt::kTypeSealed);
  // The constructor has to be described for the runtime to find and run it; it records the native
  // pointer the object holds at that moment.
  b.Ctor(&BridgeTests::BoundOnConstruction::_ctor);
}

/*
 * Tests how managed interfaces behave on two small classes, a digit list and the enumerator it
 * hands out. Their reflection blocks declare which interfaces they implement, and the tests then
 * reach the same methods by several routes: assignability checks, interface tables, and methods
 * found by reflection and invoked. The last test looks up closed generic interfaces and classes by
 * their written names. Tests build their lists through MakeDigits, which allocates the storage
 * that Add depends on.
 */
#include <gtest/gtest.h>

#include "sdk/runtime/Embedding.h"
#include "sdk/runtime/Invoke.h"
#include "sdk/runtime/Layout.h"
#include "sdk/runtime/corlib/GenericInterfaces.h"
#include "sdk/runtime/corlib/List.h"
#include "sdk/runtime/corlib/Primitives.h"
#include "sdk/runtime/corlib/Reflection.h"
#include "sdk/runtime/tests/TestClasses.h"

namespace Tests {

using namespace System::Collections::Generic;

// Enumerates the digits of a number, most significant first; typed Current boxed
// for the untyped interface.
class DigitEnumerator final : public System::Object {
  RT_CLASS(DigitEnumerator, System::Object)

 public:
  // Steps before testing, so index has to start at -1: over three digits it returns true at 0, 1
  // and 2, then false at 3. Current is meaningful only after a call that returned true.
  bool MoveNext() { return ++index < digits.Length(); }
  int32_t get_Current() { return digits[index]; }
  void Reset() { index = -1; }
  void Dispose() { disposed = true; }

  // The enumerator's own copy, filled by GetEnumerator, so later changes to the list do not show
  // in a running enumeration.
  rt::Array<int32_t> digits;
  int32_t index;
  bool disposed;
};

// A read-write list of up to four digits.
class Digits final : public System::Object {
  RT_CLASS(Digits, System::Object)

 public:
  int32_t get_Count() { return count; }
  void Add(int32_t digit) {
    // Capacity is the length of the array, not a constant here. The check comes before the write,
    // so a full list is left unchanged by the throw.
    if (count == values.Length()) rt::ThrowInvalidOperation("full");
    values[count++] = digit;
  }
  // Old digits stay in the array but are out of reach, since the readers stop at count.
  void Clear() { count = 0; }
  bool Contains(int32_t digit) { return IndexOf(digit) >= 0; }
  // Takes out the first match only; a missing digit leaves the list as it was and returns false.
  bool Remove(int32_t digit) {
    int32_t at = IndexOf(digit);
    if (at >= 0) RemoveAt(at);
    return at >= 0;
  }
  int32_t get_Item(int32_t index) {
    // The limit is count, not the array's length: with two digits in four slots, index 2 is
    // refused.
    if (index < 0 || index >= count) rt::ThrowArgumentOutOfRange("index");
    return values[index];
  }
  void set_Item(int32_t index, int32_t value) {
    // Called for its range check alone, so a store can replace a digit but never extend the list.
    get_Item(index);
    values[index] = value;
  }
  int32_t IndexOf(int32_t digit) {
    for (int32_t i = 0; i < count; ++i) {
      if (values[i] == digit) return i;
    }
    return -1;
  }
  // Appends, then swaps the new digit back to its place. Insert(0, 1) on {4, 7} goes through {4,
  // 7, 1} and {4, 1, 7} to {1, 4, 7}. Add runs first, so a full list throws before anything moves.
  void Insert(int32_t index, int32_t digit) {
    Add(digit);
    for (int32_t i = count - 1; i > index; --i) std::swap(values[i], values[i - 1]);
  }
  void RemoveAt(int32_t index) {
    // Stops one short of count because each step reads the next slot. Removing index 0 from {1, 4,
    // 7} leaves {4, 7, 7} with count 2, the last slot being ignored from then on.
    for (int32_t i = index; i + 1 < count; ++i) values[i] = values[i + 1];
    --count;
  }
  System::Object* GetEnumerator() {
    auto* enumerator = rt::New<DigitEnumerator>();
    enumerator->digits = rt::Array<int32_t>::New(count);
    // Copies count digits rather than the whole array, so unused slots are never enumerated.
    std::copy(values.begin(), values.begin() + count, enumerator->digits.begin());
    // Position before the first digit, as MoveNext expects.
    enumerator->index = -1;
    return enumerator;
  }

  rt::Array<int32_t> values;
  int32_t count;
};

}  // namespace Tests

RT_REFLECT(Tests::DigitEnumerator) {
  b.Describe("Tests", "DigitEnumerator", Tests::gTestImage, rt::kTypePublic | rt::kTypeSealed);
  // Naming the typed interface is enough: the tests below also reach IEnumerator and IDisposable
  // on this class, which come with it.
  b.template Implements<Tests::IEnumerator_1<int32_t>>();
  b.Field("digits", &DigitEnumerator::digits);
  b.Field("index", &DigitEnumerator::index);
  b.Field("disposed", &DigitEnumerator::disposed);
}

RT_REFLECT(Tests::Digits) {
  b.Describe("Tests", "Digits", Tests::gTestImage, rt::kTypePublic | rt::kTypeSealed);
  b.template Implements<Tests::IList_1<int32_t>>();
  // Declared separately because IList_1 does not extend the read-only interfaces in .NET.
  b.template Implements<Tests::IReadOnlyList_1<int32_t>>();
  b.Field("values", &Digits::values);
  b.Field("count", &Digits::count);
}

namespace {

using namespace System::Collections::Generic;
using System::Collections::IEnumerable;
using System::Collections::IEnumerator;

rt::Class* Corlib(const char* nameSpace, const char* name) {
  return brelt_class_from_name(brelt_get_corlib(), nameSpace, name);
}

// The array must exist before the first Add, which takes its capacity from it. A fifth value would
// throw.
Tests::Digits* MakeDigits(std::initializer_list<int32_t> values) {
  auto* digits = rt::New<Tests::Digits>();
  digits->values = rt::Array<int32_t>::New(4);
  for (int32_t value : values) digits->Add(value);
  return digits;
}

TEST(Interfaces, AssignabilityFollowsInterfaceInheritanceAndTypeArguments) {
  rt::Class* digits = Tests::Digits::StaticClass();
  rt::Class* enumerator = Tests::DigitEnumerator::StaticClass();
  struct Case {
    rt::Class* target;
    rt::Class* source;
    bool assignable;
  } cases[] = {
      {IList_1<int32_t>::StaticClass(), digits, true},
      {ICollection_1<int32_t>::StaticClass(), digits, true},
      {IEnumerable_1<int32_t>::StaticClass(), digits, true},
      {IEnumerable::StaticClass(), digits, true},
      {IReadOnlyCollection_1<int32_t>::StaticClass(), digits, true},
      {IList_1<System::String*>::StaticClass(), digits, false},
      {IEnumerator::StaticClass(), digits, false},
      // Interfaces assign to the interfaces they extend, never the other way.
      {IEnumerable_1<int32_t>::StaticClass(), IList_1<int32_t>::StaticClass(), true},
      {IEnumerable::StaticClass(), IReadOnlyList_1<int32_t>::StaticClass(), true},
      {IList_1<int32_t>::StaticClass(), ICollection_1<int32_t>::StaticClass(), false},
      {ICollection_1<int32_t>::StaticClass(), IReadOnlyList_1<int32_t>::StaticClass(), false},
      {System::IDisposable::StaticClass(), enumerator, true},
      {IEnumerator::StaticClass(), IEnumerator_1<int32_t>::StaticClass(), true},
      {IEnumerator_1<int32_t>::StaticClass(), enumerator, true},
      {IEnumerator_1<int64_t>::StaticClass(), enumerator, false},
      {System::Object::StaticClass(), digits, true},
  };
  for (const Case& c : cases) {
    System::Type* target = System::Type::Of(c.target);
    EXPECT_EQ(target->IsAssignableFrom(System::Type::Of(c.source)), c.assignable)
        << c.source->name << " -> " << c.target->name;
    // Asks the same question through the embedding call, which takes the source first and the
    // target second. The two answers must agree for each pair.
    EXPECT_EQ(brelt_class_is_subclass_of(c.source, c.target, true), c.assignable) << c.source->name;
  }
  EXPECT_TRUE(rt::IsInstanceOf(MakeDigits({}), ICollection_1<int32_t>::StaticClass()));
  // A null reference is an instance of nothing, though it could be assigned to the interface type.
  EXPECT_FALSE(rt::IsInstanceOf(nullptr, ICollection_1<int32_t>::StaticClass()));
}

TEST(Interfaces, TablesReachTheImplementationThroughEveryInterfaceOfTheChain) {
  Tests::Digits* digits = MakeDigits({4, 7});
  System::Object* object = digits;
  // The object appears twice: once to find its table for the interface, once as the receiver of
  // the call. The list becomes {1, 4, 7}, and each check that follows reads that result through a
  // different interface.
  rt::Interface<IList_1<int32_t>>(object)->Insert(object, 0, 1);
  EXPECT_EQ(rt::Interface<IReadOnlyList_1<int32_t>>(object)->get_Item(object, 0), 1);
  EXPECT_EQ(rt::Interface<ICollection_1<int32_t>>(object)->get_Count(object), 3);
  EXPECT_TRUE(rt::Interface<ICollection_1<int32_t>>(object)->Remove(object, 4));

  System::Object* enumerator = rt::Interface<IEnumerable>(object)->GetEnumerator(object);
  const IEnumerator* untyped = rt::Interface<IEnumerator>(enumerator);
  // An assertion, not an expectation: if this step failed, index would not be on a digit and the
  // reads below would mean nothing.
  ASSERT_TRUE(untyped->MoveNext(enumerator));
  EXPECT_EQ(rt::Interface<IEnumerator_1<int32_t>>(enumerator)->get_Current(enumerator), 1);
  // The same digit as the typed call returned, but the untyped slot gives an object, so it has to
  // be unboxed.
  System::Object* boxed = untyped->get_Current(enumerator);
  EXPECT_EQ(*static_cast<int32_t*>(brelt_object_unbox(boxed)), 1);
  rt::Interface<System::IDisposable>(enumerator)->Dispose(enumerator);
  EXPECT_TRUE(static_cast<Tests::DigitEnumerator*>(enumerator)->disposed);

  System::Object* cell = nullptr;
  // Asking for a table the class does not have throws instead of returning null; CatchInto then
  // returns false and leaves the exception in the cell.
  EXPECT_FALSE(rt::CatchInto(&cell, [&] { rt::Interface<IList_1<System::String*>>(object); }));
  EXPECT_EQ(brelt_object_get_class(cell), System::InvalidCastException::StaticClass());
}

TEST(Interfaces, ReflectedInterfaceMethodsResolveToTheMethodsTheTablesCall) {
  Tests::Digits* digits = MakeDigits({9, 2});
  rt::Class* list = IList_1<int32_t>::StaticClass();
  // The last argument is the parameter count: 1 for the index here, 0 for get_Count below.
  rt::Method* getItem = rt::FindMethod(list, "get_Item", 1);
  ASSERT_NE(getItem, nullptr);
  rt::Method* implementation = brelt_object_get_virtual_method(digits, getItem);
  ASSERT_NE(implementation, nullptr);
  EXPECT_EQ(brelt_method_get_class(implementation), Tests::Digits::StaticClass());
  int32_t index = 1;
  // Value arguments are passed by address, and a value result comes back boxed. Index 1 of {9, 2}
  // gives 2.
  void* args[] = {&index};
  System::Object* exception = nullptr;
  System::Object* result = brelt_runtime_invoke(implementation, digits, args, &exception);
  ASSERT_EQ(exception, nullptr);
  EXPECT_EQ(*static_cast<int32_t*>(brelt_object_unbox(result)), 2);
  // Invoked through the interface's own method, the call lands on the same implementation.
  int32_t item = 0;
  rt::InvokeUnboxed(getItem, digits, args, &item);
  EXPECT_EQ(item, 2);

  // Two interfaces with a get_Count slot share the one registered method.
  rt::Method* count = brelt_object_get_virtual_method(digits, rt::FindMethod(ICollection_1<int32_t>::StaticClass(), "get_Count", 0));
  EXPECT_EQ(count, brelt_object_get_virtual_method(
                       digits, rt::FindMethod(IReadOnlyCollection_1<int32_t>::StaticClass(), "get_Count", 0)));
  EXPECT_EQ(count, rt::FindMethod(Tests::Digits::StaticClass(), "get_Count", 0));
  // A class that does not implement the interface has no implementation to offer.
  EXPECT_EQ(brelt_object_get_virtual_method(rt::New<Tests::Node>(), getItem), nullptr);
  EXPECT_TRUE(rt::CheckInterfaces(Tests::Digits::StaticClass()).empty());
}

TEST(Interfaces, ClosedGenericClassesAreFoundByName) {
  // Called for their effect, with the results dropped: a closed generic can be found by name only
  // if the program has it compiled in.
  Tests::Digits::StaticClass();
  System::Collections::Generic::List<int32_t>::StaticClass();
  struct Case {
    const char* nameSpace;
    const char* name;
    rt::Class* expected;
  } cases[] = {
      {"System.Collections.Generic", "IList`1[System.Int32]", IList_1<int32_t>::StaticClass()},
      {"System.Collections.Generic", "IList`1[[System.Int32, mscorlib]]", IList_1<int32_t>::StaticClass()},
      {"System.Collections.Generic", "List`1[System.Int32]", System::Collections::Generic::List<int32_t>::StaticClass()},
      {"System.Collections.Generic", "IEnumerable`1[System.Int32]", IEnumerable_1<int32_t>::StaticClass()},
      {"System.Collections.Generic", "IList`1[System.Double]", nullptr},  // never compiled in
      {"System.Collections.Generic", "IList`1[System.Nope]", nullptr},
      {"System.Collections.Generic", "IList`1[System.Int32", nullptr},
      {"System.Collections.Generic", "IList`1[]", nullptr},
      {"System", "IList`1[System.Int32]", nullptr},
  };
  // The name with an assembly must give the same class as the short one. An unknown argument, a
  // missing bracket, an empty argument list or the wrong namespace gives null, not an exception.
  for (const Case& c : cases) EXPECT_EQ(Corlib(c.nameSpace, c.name), c.expected) << c.name;
  rt::Class* definition = Corlib("System.Collections.Generic", "IList`1");
  ASSERT_NE(definition, nullptr);
  EXPECT_TRUE(brelt_class_is_generic(definition));
  EXPECT_TRUE(brelt_class_is_interface(definition));
  // A closed interface points to the very class object that the bare name finds, so definitions
  // can be compared by pointer.
  EXPECT_EQ(IList_1<int32_t>::StaticClass()->genericDefinition, definition);
}

}  // namespace

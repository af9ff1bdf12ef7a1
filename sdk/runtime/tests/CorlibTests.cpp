#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "sdk/runtime/Embedding.h"
#include "sdk/runtime/Iterator.h"
#include "sdk/runtime/corlib/Attributes.h"
#include "sdk/runtime/corlib/Delegate.h"
#include "sdk/runtime/corlib/Dictionary.h"
#include "sdk/runtime/corlib/GenericInterfaces.h"
#include "sdk/runtime/corlib/Interfaces.h"
#include "sdk/runtime/corlib/List.h"
#include "sdk/runtime/corlib/StackQueue.h"
#include "sdk/runtime/corlib/StringComparer.h"
#include "sdk/runtime/corlib/SystemTypes.h"
#include "sdk/runtime/tests/TestClasses.h"

namespace Tests {

// Records calls so delegate invocation order is visible.
class Recorder final : public System::Object {
  RT_CLASS(Recorder, System::Object)

 public:
  void First(int32_t value) { log = log * 10 + value; }
  void Second(int32_t value) { log = log * 10 + value + 1; }
  int32_t Next() { return ++log; }
  static int32_t Twice(int32_t value) { return value * 2; }
  int32_t log;
};

// Orders by `value` through IComparable<Rank>.
class Rank final : public System::Object {
  RT_CLASS(Rank, System::Object)

 public:
  int32_t CompareTo(Rank* other) { return other ? (value > other->value) - (value < other->value) : 1; }
  int32_t value;
};

// An iterator as the compiler would lower it: locals become fields, `state` the resume point.
class Countdown final : public System::Object {
  RT_CLASS(Countdown, System::Object)

 public:
  bool MoveNext() {
    RT_ITERATOR_BEGIN(state)
    for (remaining = start; remaining > 0; --remaining) RT_YIELD(state, current, rt::Box(remaining));
    RT_ITERATOR_END(state, current)
  }
  System::Object* get_Current() { return current; }
  void Reset() { rt::ThrowNotSupported("Specified method is not supported."); }

  int32_t state;
  int32_t start;
  int32_t remaining;
  System::Object* current;
};

// Yields `start`, then fails its next step while `failing`, then would yield `start + 1`.
class Faulting final : public System::Object {
  RT_CLASS(Faulting, System::Object)

 public:
  bool MoveNext() {
    RT_ITERATOR_BEGIN(state)
    RT_YIELD(state, current, rt::Box(start));
    ++steps;
    if (failing) rt::ThrowInvalidOperation("step failed");
    RT_YIELD(state, current, rt::Box(start + 1));
    RT_ITERATOR_END(state, current)
  }

  int32_t state;
  int32_t start;
  int32_t steps;  // times the step after the first yield began
  bool failing;
  System::Object* current;
};

}  // namespace Tests

RT_REFLECT(Tests::Recorder) {
  b.Describe("Tests", "Recorder", Tests::gTestImage, rt::kTypePublic | rt::kTypeSealed);
  b.Field("log", &Tests::Recorder::log);
  b.Method("First", &Tests::Recorder::First);
  b.Method("Second", &Tests::Recorder::Second);
  b.Method("Next", &Tests::Recorder::Next);
  b.Method("Twice", &Tests::Recorder::Twice);
}

RT_REFLECT(Tests::Rank) {
  b.Describe("Tests", "Rank", Tests::gTestImage, rt::kTypePublic | rt::kTypeSealed);
  b.template Implements<System::IComparable_1<Tests::Rank*>>();
  b.Field("value", &Tests::Rank::value);
}

RT_REFLECT(Tests::Faulting) {
  b.Describe("Tests", "Faulting", Tests::gTestImage, rt::kTypePublic | rt::kTypeSealed);
  b.Field("state", &Tests::Faulting::state);
  b.Field("start", &Tests::Faulting::start);
  b.Field("steps", &Tests::Faulting::steps);
  b.Field("failing", &Tests::Faulting::failing);
  b.Field("current", &Tests::Faulting::current);
}

RT_REFLECT(Tests::Countdown) {
  using Tests::Countdown;
  b.Describe("Tests", "Countdown", Tests::gTestImage, rt::kTypePublic | rt::kTypeSealed);
  b.template Implements<System::Collections::IEnumerator>();
  b.Field("state", &Countdown::state);
  b.Field("start", &Countdown::start);
  b.Field("remaining", &Countdown::remaining);
  b.Field("current", &Countdown::current);
}

namespace {

using Handler = rt::Action<int32_t>;
using System::Collections::Generic::Dictionary;
using System::Collections::Generic::HashSet;
using System::Collections::Generic::List;

TEST(Delegates, CombineInvokesInOrderAndRemoveDropsTheLastRun) {
  auto* recorder = rt::New<Tests::Recorder>();
  Handler* first = Handler::Bind<&Tests::Recorder::First>(recorder);
  Handler* second = Handler::Bind<&Tests::Recorder::Second>(recorder);
  EXPECT_STREQ(first->CalledMethod()->name, "First");

  Handler* events = nullptr;
  rt::AddHandler(events, first);
  rt::AddHandler(events, second);
  rt::AddHandler(events, first);
  EXPECT_EQ(events->GetInvocationList().Length(), 3);
  events->Invoke(1);
  EXPECT_EQ(recorder->log, 121);

  // Remove takes the last occurrence: first, second remain.
  rt::RemoveHandler(events, Handler::Bind<&Tests::Recorder::First>(recorder));
  recorder->log = 0;
  events->Invoke(3);
  EXPECT_EQ(recorder->log, 34);

  rt::RemoveHandler(events, static_cast<Handler*>(System::Delegate::Combine(first, second)));
  EXPECT_EQ(events, nullptr);
  EXPECT_EQ(System::Delegate::Remove(first, second), first);
  EXPECT_TRUE(first->Equals(Handler::Bind<&Tests::Recorder::First>(recorder)));
  EXPECT_FALSE(first->Equals(second));
}

TEST(Delegates, MixingDelegateTypesRaisesArgumentException) {
  auto* recorder = rt::New<Tests::Recorder>();
  auto* counter = rt::Func<int32_t>::Bind<&Tests::Recorder::Next>(recorder);
  System::Object* cell = nullptr;
  System::Delegate* (*const kMixers[])(System::Delegate*, System::Delegate*) = {&System::Delegate::Combine,
                                                                               &System::Delegate::Remove};
  for (auto mix : kMixers) {
    cell = nullptr;
    EXPECT_FALSE(rt::CatchInto(&cell, [&] { mix(Handler::Bind<&Tests::Recorder::First>(recorder), counter); }));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->GetClass(), System::ArgumentException::StaticClass());
  }

  // Built from metadata, invoked through the runtime, returning the last result.
  rt::Method* next = rt::FindMethod(Tests::Recorder::StaticClass(), "Next", 0);
  auto* both = static_cast<rt::Func<int32_t>*>(
      System::Delegate::Combine(counter, rt::Func<int32_t>::FromMethod(recorder, next)));
  EXPECT_EQ(both->Invoke(), 2);
  EXPECT_STREQ(brelt_class_get_name(both->GetClass()), "Func`1");
}

// A delegate type is named by its generic arity, its parameters plus the result of a Func.
TEST(Delegates, DelegateTypesAreNamedByTheirArity) {
  using I = int32_t;
  const struct {
    rt::Class* klass;
    const char* name;
  } cases[] = {
      {rt::Action<>::StaticClass(), "Action"},
      {rt::Action<I>::StaticClass(), "Action`1"},
      {rt::Func<I>::StaticClass(), "Func`1"},
      {rt::Action<I, I, I, I, I, I>::StaticClass(), "Action`6"},
      {rt::Func<I, I, I, I, I, I, I>::StaticClass(), "Func`7"},
      {rt::Action<I, I, I, I, I, I, I>::StaticClass(), "Action`7"},
      {rt::Func<I, I, I, I, I, I, I, I>::StaticClass(), "Func`8"},
      {rt::Action<I, I, I, I, I, I, I, I, I, I, I, I, I, I, I, I>::StaticClass(), "Action`16"},
      {rt::Func<I, I, I, I, I, I, I, I, I, I, I, I, I, I, I, I, I>::StaticClass(), "Func`17"},
  };
  for (const auto& entry : cases) EXPECT_STREQ(brelt_class_get_name(entry.klass), entry.name);
}

// A combine whose list would pass the array limit is refused before either list is
// copied: the lists stand for long ones by their claimed length alone, so a combine
// that copied first would read far past them.
TEST(Delegates, CombiningPastTheListLimitRaisesOverflowBeforeCopying) {
  auto* recorder = rt::New<Tests::Recorder>();
  auto claiming = [&](int64_t length) -> System::Delegate* {
    Handler* first = Handler::Bind<&Tests::Recorder::First>(recorder);
    if (length == 1) return first;
    auto* pair = static_cast<System::MulticastDelegate*>(System::Delegate::Combine(first, first));
    *reinterpret_cast<uintptr_t*>(reinterpret_cast<char*>(pair->delegates.get()) + 24) = static_cast<uintptr_t>(length);
    return pair;
  };
  const struct {
    int64_t a;
    int64_t b;
  } kPastTheLimit[] = {{INT32_MAX, 1}, {1, INT32_MAX}, {int64_t{1} << 30, int64_t{1} << 30}, {INT32_MAX, INT32_MAX}};
  for (const auto& c : kPastTheLimit) {
    System::Object* cell = nullptr;
    EXPECT_FALSE(rt::CatchInto(&cell, [&] { System::Delegate::Combine(claiming(c.a), claiming(c.b)); }))
        << c.a << "+" << c.b;
    EXPECT_EQ(brelt_object_get_class(cell), System::OverflowException::StaticClass()) << c.a << "+" << c.b;
  }
  // Up to the limit nothing changes for short lists.
  EXPECT_EQ(System::Delegate::Combine(claiming(2), claiming(1))->GetInvocationList().Length(), 3);
}

TEST(Delegates, StaticFunctionDelegatesHandOutACFunctionPointer) {
  auto* twice = rt::Func<int32_t, int32_t>::BindStatic<&Tests::Recorder::Twice, Tests::Recorder>();
  EXPECT_EQ(twice->Invoke(4), 8);
  int32_t (*native)(int32_t) = twice->NativeFunction();
  ASSERT_NE(native, nullptr);
  EXPECT_EQ(native(21), 42);
  EXPECT_STREQ(twice->CalledMethod()->name, "Twice");
  auto* recorder = rt::New<Tests::Recorder>();
  EXPECT_EQ(rt::Func<int32_t>::Bind<&Tests::Recorder::Next>(recorder)->NativeFunction(), nullptr);
  auto* both = static_cast<rt::Func<int32_t, int32_t>*>(System::Delegate::Combine(twice, twice));
  EXPECT_EQ(both->NativeFunction(), nullptr);
}

// A step that throws ends the iterator, as a compiled one: the next step answers false
// rather than run the failed part again or go on past it.
TEST(Interfaces, AnEnumeratorStateMachineWhoseStepThrowsIsFinished) {
  for (bool failingAfterwards : {true, false}) {
    auto* faulting = rt::New<Tests::Faulting>();
    faulting->start = 7;
    faulting->failing = true;
    ASSERT_TRUE(faulting->MoveNext());
    System::Object* cell = nullptr;
    EXPECT_FALSE(rt::CatchInto(&cell, [&] { faulting->MoveNext(); }));
    faulting->failing = failingAfterwards;
    EXPECT_TRUE(rt::CatchInto(&cell, [&] { EXPECT_FALSE(faulting->MoveNext()); })) << failingAfterwards;
    EXPECT_FALSE(faulting->MoveNext()) << failingAfterwards;
    EXPECT_EQ(faulting->steps, 1) << failingAfterwards;
  }
}

TEST(Interfaces, NativeCodeDrivesAnEnumeratorStateMachine) {
  auto* countdown = rt::New<Tests::Countdown>();
  countdown->start = 3;
  rt::Class* enumerator = System::Collections::IEnumerator::StaticClass();
  EXPECT_TRUE(brelt_class_is_interface(enumerator));
  EXPECT_TRUE(brelt_class_is_subclass_of(countdown->GetClass(), enumerator, true));
  EXPECT_FALSE(brelt_class_is_subclass_of(countdown->GetClass(), enumerator, false));

  // As the coroutine scheduler does: resolve the implementations, then invoke them.
  rt::Method* moveNext = brelt_object_get_virtual_method(countdown, rt::FindMethod(enumerator, "MoveNext", 0));
  rt::Method* current = brelt_object_get_virtual_method(countdown, rt::FindMethod(enumerator, "get_Current", 0));
  ASSERT_NE(moveNext, nullptr);
  EXPECT_EQ(brelt_method_get_class(moveNext), Tests::Countdown::StaticClass());
  std::vector<int32_t> seen;
  System::Object* exception = nullptr;
  for (;;) {
    System::Object* moved = brelt_runtime_invoke(moveNext, countdown, nullptr, &exception);
    if (!*static_cast<bool*>(brelt_object_unbox(moved))) break;
    seen.push_back(*static_cast<int32_t*>(brelt_object_unbox(brelt_runtime_invoke(current, countdown, nullptr, &exception))));
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{3, 2, 1}));

  const auto* table = rt::Interface<System::Collections::IEnumerator>(countdown);
  EXPECT_FALSE(table->MoveNext(countdown));
  System::Object* cell = nullptr;
  EXPECT_FALSE(rt::CatchInto(&cell, [&] { table->Reset(countdown); }));
  EXPECT_EQ(cell->GetClass(), System::NotSupportedException::StaticClass());
  EXPECT_FALSE(rt::CatchInto(&cell, [&] { rt::Interface<System::IDisposable>(countdown); }));
  EXPECT_EQ(cell->GetClass(), System::InvalidCastException::StaticClass());
}

TEST(Collections, ListKeepsItsItemsArrayFirstAndIsFoundByName) {
  rt::Class* definition = brelt_class_from_name(brelt_get_corlib(), "System.Collections.Generic", "List`1");
  ASSERT_NE(definition, nullptr);
  EXPECT_TRUE(brelt_class_is_generic(definition));
  auto* list = rt::New<List<int32_t>>();
  rt::Class* klass = list->GetClass();
  EXPECT_TRUE(brelt_class_is_inflated(klass));
  EXPECT_STREQ(brelt_class_get_name(klass), "List`1");
  EXPECT_EQ(brelt_field_get_offset(brelt_class_get_field_from_name(klass, "_items")), 16);
  char* name = brelt_type_get_name(brelt_class_get_type(klass));
  EXPECT_STREQ(name, "System.Collections.Generic.List`1<System.Int32>");
  brelt_free(name);

  for (int32_t value : {5, 3, 9, 1, 3}) list->Add(value);
  EXPECT_EQ(list->get_Count(), 5);
  EXPECT_GE(list->get_Capacity(), 5);
  EXPECT_TRUE(list->Remove(3));
  list->Insert(0, 7);
  list->Sort();
  EXPECT_EQ(std::vector<int32_t>(list->begin(), list->end()), (std::vector<int32_t>{1, 3, 5, 7, 9}));
  System::Object* cell = nullptr;
  EXPECT_FALSE(rt::CatchInto(&cell, [&] { list->get_Item(5); }));
  EXPECT_EQ(cell->GetClass(), System::ArgumentOutOfRangeException::StaticClass());
}

// Objects sort by their CompareTo, nulls first, whatever their addresses; objects
// that cannot compare are refused and left where they were.
TEST(Collections, ListOfObjectsSortsThroughCompareToAndRefusesOthers) {
  auto* ranks = rt::New<List<Tests::Rank*>>();
  for (int32_t value : {5, 3, 9, 1, 3}) {
    auto* rank = rt::New<Tests::Rank>();
    rank->value = value;
    ranks->Add(rank);
  }
  ranks->Insert(2, nullptr);
  ranks->Sort();
  std::vector<int32_t> sorted;
  for (Tests::Rank* rank : *ranks) sorted.push_back(rank ? rank->value : -1);
  EXPECT_EQ(sorted, (std::vector<int32_t>{-1, 1, 3, 3, 5, 9}));

  auto* plain = rt::New<List<Tests::Recorder*>>();
  for (int32_t i = 0; i < 3; ++i) plain->Add(rt::New<Tests::Recorder>());
  const std::vector<Tests::Recorder*> before(plain->begin(), plain->end());
  System::Object* cell = nullptr;
  EXPECT_FALSE(rt::CatchInto(&cell, [&] { plain->Sort(); }));
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->GetClass(), System::InvalidOperationException::StaticClass());
  EXPECT_EQ(std::vector<Tests::Recorder*>(plain->begin(), plain->end()), before);
}

TEST(Collections, DictionaryEnumeratesInInsertionOrderReusingFreedEntries) {
  auto* dictionary = rt::New<Dictionary<System::String*, int32_t>>();
  for (const char* key : {"a", "b", "c", "d"}) dictionary->Add(System::String::FromUtf8(key), key[0]);
  EXPECT_TRUE(dictionary->Remove(System::String::FromUtf8("b")));
  dictionary->set_Item(System::String::FromUtf8("e"), 'e');
  dictionary->set_Item(System::String::FromUtf8("a"), 'A');
  std::string order;
  dictionary->ForEach([&](System::String* key, int32_t value) { order += key->ToUtf8() + char(value); });
  EXPECT_EQ(order, "aAeeccdd");
  EXPECT_EQ(dictionary->get_Count(), 4);

  int32_t value = 0;
  EXPECT_TRUE(dictionary->TryGetValue(System::String::FromUtf8("c"), value));
  EXPECT_EQ(value, 'c');
  System::Object* cell = nullptr;
  EXPECT_FALSE(rt::CatchInto(&cell, [&] { dictionary->get_Item(System::String::FromUtf8("b")); }));
  EXPECT_EQ(cell->GetClass(), System::KeyNotFoundException::StaticClass());
  EXPECT_FALSE(rt::CatchInto(&cell, [&] { dictionary->Add(System::String::FromUtf8("c"), 0); }));
  EXPECT_EQ(cell->GetClass(), System::ArgumentException::StaticClass());
  EXPECT_FALSE(rt::CatchInto(&cell, [&] { dictionary->ContainsKey(nullptr); }));
  EXPECT_EQ(cell->GetClass(), System::ArgumentNullException::StaticClass());
}

TEST(Collections, DictionaryWithACaseInsensitiveComparer) {
  auto* dictionary =
      rt::New<Dictionary<System::String*, int32_t>>(static_cast<System::Object*>(System::StringComparer::get_OrdinalIgnoreCase()));
  dictionary->Add(System::String::FromUtf8("Content-Type"), 1);
  EXPECT_TRUE(dictionary->ContainsKey(System::String::FromUtf8("content-type")));
  System::Object* cell = nullptr;
  EXPECT_FALSE(rt::CatchInto(&cell, [&] { dictionary->Add(System::String::FromUtf8("CONTENT-TYPE"), 2); }));
  EXPECT_EQ(cell->GetClass(), System::ArgumentException::StaticClass());
  EXPECT_TRUE(dictionary->Remove(System::String::FromUtf8("CONTENT-type")));
  EXPECT_EQ(dictionary->get_Count(), 0);

  auto* ordinal = rt::New<Dictionary<System::String*, int32_t>>(static_cast<System::Object*>(System::StringComparer::get_Ordinal()));
  ordinal->Add(System::String::FromUtf8("a"), 1);
  EXPECT_FALSE(ordinal->ContainsKey(System::String::FromUtf8("A")));
}

// A string comparer keying objects compares strings its own way and anything else by
// the object's own equality, so keys that are not text sit beside text keys.
TEST(Collections, StringComparerKeysOtherObjectsByTheirOwnEquality) {
  auto* dictionary = rt::New<Dictionary<System::Object*, int32_t>>(
      static_cast<System::Object*>(System::StringComparer::get_OrdinalIgnoreCase()));
  System::Object* cell = nullptr;
  EXPECT_TRUE(rt::CatchInto(&cell, [&] {
    dictionary->Add(System::String::FromUtf8("Key"), 1);
    dictionary->Add(rt::Box(int32_t{7}), 2);
  }));
  ASSERT_EQ(cell, nullptr) << cell->GetClass()->name;
  EXPECT_TRUE(dictionary->ContainsKey(System::String::FromUtf8("KEY")));
  EXPECT_TRUE(dictionary->ContainsKey(rt::Box(int32_t{7})));
  EXPECT_FALSE(dictionary->ContainsKey(rt::Box(int32_t{8})));
  EXPECT_FALSE(dictionary->ContainsKey(System::String::FromUtf8("7")));
  System::StringComparer* comparer = System::StringComparer::get_Ordinal();
  EXPECT_FALSE(comparer->EqualsPair(System::String::FromUtf8("7"), rt::Box(int32_t{7})));
  EXPECT_TRUE(comparer->EqualsPair(nullptr, nullptr));
  EXPECT_FALSE(comparer->EqualsPair(nullptr, rt::Box(int32_t{7})));
}

TEST(Collections, DictionaryKeepsValuesAliveThroughItsEntries) {
  auto* dictionary = rt::New<Dictionary<System::String*, System::Object*>>();
  uint32_t handle = brelt_gchandle_new(dictionary, true);
  for (int i = 0; i < 200; ++i) {
    dictionary->Add(System::String::FromUtf8(std::to_string(i)), rt::New<Tests::Node>());
  }
  dictionary = nullptr;
  brelt_gc_collect(0);
  auto* kept = static_cast<Dictionary<System::String*, System::Object*>*>(brelt_gchandle_get_target(handle));
  int nodes = 0;
  kept->ForEach([&](System::String* key, System::Object* node) {
    nodes += node->GetClass() == Tests::Node::StaticClass() && !key->ToUtf8().empty();
  });
  EXPECT_EQ(nodes, 200);
  brelt_gchandle_free(handle);
}

namespace meddling {
using Table = Dictionary<System::Object*, System::Object*>;
Table* gTable = nullptr;

Tests::MeddlingKey* Key(int32_t id) {
  auto* key = rt::New<Tests::MeddlingKey>();
  key->id = id;
  return key;
}

// Once: grows the table past its arrays, then collects so the old ones may go.
void AddKeys() {
  Tests::MeddlingKey::meddle = nullptr;
  for (int32_t id = 100; id < 108; ++id) gTable->Add(Key(id), nullptr);
  brelt_gc_collect(0);
}
}  // namespace meddling

// A key whose Equals adds to the dictionary comparing it replaces the arrays the
// search walks: the call refuses, and the dictionary keeps every key it was given.
TEST(Collections, DictionaryRefusesAKeyThatChangesItFromInsideEquals) {
  using meddling::Table;
  struct Case {
    const char* call;
    void (*run)(Table*, System::Object*);
  } cases[] = {
      {"Remove", [](Table* t, System::Object* k) { t->Remove(k); }},
      {"set_Item", [](Table* t, System::Object* k) { t->set_Item(k, k); }},
      {"Add", [](Table* t, System::Object* k) { t->Add(k, k); }},
      {"ContainsKey", [](Table* t, System::Object* k) { t->ContainsKey(k); }},
      {"TryGetValue", [](Table* t, System::Object* k) {
         System::Object* value = nullptr;
         t->TryGetValue(k, value);
       }},
      {"get_Item", [](Table* t, System::Object* k) { t->get_Item(k); }},
  };
  for (const Case& c : cases) {
    auto* table = rt::New<Table>();
    table->Add(meddling::Key(1), nullptr);
    meddling::gTable = table;
    Tests::MeddlingKey::meddle = meddling::AddKeys;
    System::Object* cell = nullptr;
    rt::CatchInto(&cell, [&] { c.run(table, meddling::Key(1)); });
    Tests::MeddlingKey::meddle = nullptr;
    EXPECT_EQ(cell ? cell->GetClass() : nullptr, System::InvalidOperationException::StaticClass()) << c.call;
    EXPECT_EQ(table->get_Count(), 9) << c.call;
    for (int32_t id : {1, 100, 107}) {
      EXPECT_TRUE(table->ContainsKey(meddling::Key(id))) << c.call << " lost key " << id;
    }
  }
  meddling::gTable = nullptr;
}

// A collection that lives long enough changes more than 2^31 times: its version
// then wraps to the lowest value, as the class library's does, instead of overflowing.
TEST(Collections, VersionsWrapPastTheLastValue) {
  struct Case {
    const char* collection;
    int32_t (*change)();  // one change made at the last version; answers the version after it
  } cases[] = {
      {"List", [] {
         auto* list = rt::New<List<int32_t>>();
         list->_version = INT32_MAX;
         list->Add(1);
         return list->_version;
       }},
      {"Dictionary", [] {
         auto* dictionary = rt::New<Dictionary<System::String*, int32_t>>();
         dictionary->version = INT32_MAX;
         dictionary->set_Item(System::String::FromUtf8("a"), 1);
         return dictionary->version;
       }},
      {"Stack", [] {
         auto* stack = rt::New<System::Collections::Generic::Stack<System::Object*>>();
         stack->_version = INT32_MAX;
         stack->Push(nullptr);
         return stack->_version;
       }},
      {"Queue", [] {
         auto* queue = rt::New<System::Collections::Generic::Queue<System::Object*>>();
         queue->_version = INT32_MAX;
         queue->Enqueue(nullptr);
         return queue->_version;
       }},
      {"ArrayList", [] {
         auto* list = rt::New<System::Collections::ArrayList>();
         list->_version = INT32_MAX;
         list->AddObject(nullptr);
         return list->_version;
       }},
  };
  for (const Case& c : cases) EXPECT_EQ(c.change(), INT32_MIN) << c.collection;
}

// Floating-point items compare as the class library's Equals does: NaN equals NaN and
// 0 equals -0, with equal hashes; sorting puts NaN first.
template <class F>
void CheckFloatingPointItems(const char* type) {
  const F nan = std::numeric_limits<F>::quiet_NaN();
  auto* dictionary = rt::New<Dictionary<F, int32_t>>();
  dictionary->set_Item(nan, 1);
  dictionary->set_Item(-nan, 2);
  dictionary->set_Item(F(0), 3);
  dictionary->set_Item(-F(0), 4);
  EXPECT_EQ(dictionary->get_Count(), 2) << type;
  EXPECT_TRUE(dictionary->ContainsKey(nan)) << type;
  EXPECT_EQ(dictionary->get_Item(nan), 2) << type;
  EXPECT_EQ(dictionary->get_Item(F(0)), 4) << type;
  EXPECT_TRUE(dictionary->Remove(-nan)) << type;
  EXPECT_FALSE(dictionary->ContainsKey(nan)) << type;

  auto* set = rt::New<HashSet<F>>();
  EXPECT_TRUE(set->Add(nan)) << type;
  EXPECT_FALSE(set->Add(nan)) << type;
  EXPECT_TRUE(set->Add(-F(0))) << type;
  EXPECT_TRUE(set->Contains(F(0))) << type;

  auto* list = rt::New<List<F>>();
  const F inf = std::numeric_limits<F>::infinity();
  for (F value : {F(3), nan, F(1), -inf, nan, F(2), F(-1), inf, F(0.5)}) list->Add(value);
  EXPECT_EQ(list->IndexOf(nan), 1) << type;
  list->Sort();
  std::vector<F> sorted(list->begin(), list->end());
  ASSERT_EQ(sorted.size(), 9u) << type;
  EXPECT_TRUE(std::isnan(sorted[0]) && std::isnan(sorted[1])) << type;
  EXPECT_EQ(std::vector<F>(sorted.begin() + 2, sorted.end()), (std::vector<F>{-inf, F(-1), F(0.5), F(1), F(2), F(3), inf}))
      << type;
}

TEST(Collections, FloatingPointItemsFollowTheClassLibrarysEqualsAndOrder) {
  CheckFloatingPointItems<float>("float");
  CheckFloatingPointItems<double>("double");
}

TEST(Collections, HashSetAddsOnce) {
  auto* set = rt::New<HashSet<System::String*>>();
  EXPECT_TRUE(set->Add(System::String::FromUtf8("x")));
  EXPECT_FALSE(set->Add(System::String::FromUtf8("x")));
  EXPECT_TRUE(set->Contains(System::String::FromUtf8("x")));
  EXPECT_EQ(set->get_Count(), 1);
  EXPECT_TRUE(set->Remove(System::String::FromUtf8("x")));
  EXPECT_EQ(set->get_Count(), 0);
}

TEST(Attributes, AttributeUsageHasTheFieldNamesNativeCodeSearches) {
  rt::Class* usage = brelt_class_from_name(brelt_get_corlib(), "System", "AttributeUsageAttribute");
  ASSERT_EQ(usage, System::AttributeUsageAttribute::StaticClass());
  for (const char* field : {"m_attributeTarget", "m_inherited", "m_allowMultiple"}) {
    EXPECT_NE(brelt_class_get_field_from_name(usage, field), nullptr) << field;
  }
  rt::CustomAttrInfo* info = brelt_custom_attrs_from_class(usage);
  ASSERT_NE(info, nullptr);
  auto* own = static_cast<System::AttributeUsageAttribute*>(brelt_custom_attrs_get_attr(info, usage));
  EXPECT_EQ(own->m_attributeTarget, System::AttributeTargets::kClass);
  EXPECT_TRUE(own->m_inherited);
  brelt_custom_attrs_free(info);
  EXPECT_EQ(brelt_custom_attrs_from_class(Tests::Node::StaticClass()), nullptr);
}

}  // namespace

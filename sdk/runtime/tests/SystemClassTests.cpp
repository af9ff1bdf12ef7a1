#include <gtest/gtest.h>

#define GC_THREADS
#define GC_NO_THREAD_REDIRECTS
#include <gc/gc.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "sdk/runtime/Embedding.h"
#include "sdk/runtime/Metadata.h"
#include "sdk/runtime/corlib/GC.h"
#include "sdk/runtime/corlib/Interfaces.h"
#include "sdk/runtime/corlib/Monitor.h"
#include "sdk/runtime/corlib/SystemTypes.h"
#include "sdk/runtime/tests/SmallHandleTable.h"
#include "sdk/runtime/tests/TestClasses.h"

namespace Tests {

// Padding inside (after kind) and inside the nested value (after tagged.tag).
struct Wrapped {
  RT_STRUCT(Wrapped)
  uint8_t kind;
  Tagged tagged;
};

}  // namespace Tests

RT_REFLECT(Tests::Wrapped) {
  b.Describe("Tests", "Wrapped", Tests::gTestImage, rt::kTypePublic | rt::kTypeSequentialLayout);
  b.Field("kind", &Tests::Wrapped::kind);
  b.Field("tagged", &Tests::Wrapped::tagged);
}

namespace {

using System::Threading::Monitor;

TEST(SystemClasses, EveryClassNativeCodeLooksUpInTheCoreLibraryExists) {
  struct Name {
    const char* nameSpace;
    const char* name;
  };
  const Name names[] = {
      {"System.Collections", "IEnumerator"}, {"System", "Object"}, {"System", "Type"}, {"System", "ValueType"},
      {"System", "Attribute"}, {"System", "String"}, {"System", "Int32"}, {"System", "Single"}, {"System", "Double"},
      {"System", "SByte"}, {"System", "Byte"}, {"System", "Char"}, {"System", "IntPtr"}, {"System", "UInt16"},
      {"System", "UInt32"}, {"System", "UInt64"}, {"System", "Int16"}, {"System", "Int64"}, {"System", "Boolean"},
      {"System", "Delegate"}, {"System", "MulticastDelegate"}, {"System", "AttributeUsageAttribute"},
      {"System.Collections", "Hashtable"}, {"System.Collections", "ArrayList"}, {"System.Collections", "IList"},
      {"System.Collections", "IDictionary"}, {"System", "DateTime"},
      {"System.Runtime.CompilerServices", "FixedBufferAttribute"}, {"System.Runtime.InteropServices", "GCHandle"},
      {"System", "IDisposable"}, {"System", "Enum"}, {"System", "Exception"}, {"System", "NullReferenceException"},
      {"System", "ArgumentNullException"}, {"System.Threading", "Monitor"}, {"System", "WeakReference"},
  };
  for (const Name& n : names) {
    EXPECT_NE(brelt_class_from_name(brelt_get_corlib(), n.nameSpace, n.name), nullptr) << n.nameSpace << "." << n.name;
  }
  rt::Class* enumerator = brelt_class_from_name(brelt_get_corlib(), "System.Collections", "IEnumerator");
  EXPECT_NE(rt::FindMethod(enumerator, "MoveNext", 0), nullptr);
  EXPECT_NE(rt::FindMethod(enumerator, "get_Current", 0), nullptr);
  EXPECT_NE(rt::FindMethod(System::IDisposable::StaticClass(), "Dispose", 0), nullptr);
  EXPECT_EQ(brelt_array_element_size(brelt_array_class_get(rt::ClassOf<float>(), 1)), 4);
}

TEST(SystemClasses, NonGenericCollectionsWorkThroughTheirInterfaces) {
  System::Object* list = rt::New<System::Collections::ArrayList>();
  const auto* asList = rt::Interface<System::Collections::IList>(list);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(asList->Add(list, rt::Box(i)), i);
  EXPECT_EQ(*static_cast<int32_t*>(brelt_object_unbox(asList->get_Item(list, 4))), 4);
  EXPECT_EQ(rt::Interface<System::Collections::ICollection>(list)->get_Count(list), 5);

  System::Object* table = rt::New<System::Collections::Hashtable>();
  const auto* asDictionary = rt::Interface<System::Collections::IDictionary>(table);
  System::Object* key = System::String::FromUtf8("key");
  asDictionary->set_Item(table, key, list);
  EXPECT_EQ(asDictionary->get_Item(table, System::String::FromUtf8("key")), list);
  EXPECT_EQ(asDictionary->get_Item(table, System::String::FromUtf8("other")), nullptr);
}

// A boxed value equals another box of the same type holding an equal value, and
// equal boxes hash alike, so boxed keys and items are found by value.
// A value built over memory filled with `fill`, so its padding holds that byte.
template <class T, class Set>
System::Object* BoxBuiltOver(unsigned char fill, Set set) {
  alignas(T) unsigned char bytes[sizeof(T)];
  std::memset(bytes, fill, sizeof bytes);
  T& value = *reinterpret_cast<T*>(bytes);
  set(value);
  return rt::Box(value);
}

TEST(SystemClasses, BoxedValuesEqualBoxesOfEqualValues) {
  System::Object* target = rt::New<Tests::Node>();
  auto tagged = [&](int32_t tag) {
    return [=](Tests::Tagged& value) {
      value.target = target;
      value.tag = tag;
    };
  };
  auto wrapped = [&](uint8_t kind, int32_t tag) {
    return [=](Tests::Wrapped& value) {
      value.kind = kind;
      value.tagged.target = target;
      value.tagged.tag = tag;
    };
  };
  struct Case {
    const char* name;
    System::Object* a;
    System::Object* b;
    bool equal;
  };
  const Case cases[] = {
      {"same int", rt::Box(int32_t{7}), rt::Box(int32_t{7}), true},
      {"other int", rt::Box(int32_t{7}), rt::Box(int32_t{8}), false},
      {"int and long", rt::Box(int32_t{7}), rt::Box(int64_t{7}), false},
      {"bool", rt::Box(true), rt::Box(true), true},
      {"NaN", rt::Box(std::nan("")), rt::Box(-std::nan("")), true},
      {"zeros", rt::Box(0.0f), rt::Box(-0.0f), true},
      {"enum", rt::Box(Tests::Mode::kOn), rt::Box(Tests::Mode::kOn), true},
      {"struct", rt::Box(Tests::Vector2{1, 2}), rt::Box(Tests::Vector2{1, 2}), true},
      {"other struct", rt::Box(Tests::Vector2{1, 2}), rt::Box(Tests::Vector2{2, 1}), false},
      {"string", rt::Box(int32_t{7}), System::String::FromUtf8("7"), false},
      {"struct padding", BoxBuiltOver<Tests::Tagged>(0x00, tagged(3)), BoxBuiltOver<Tests::Tagged>(0xAB, tagged(3)), true},
      {"struct padding, other field", BoxBuiltOver<Tests::Tagged>(0x00, tagged(3)),
       BoxBuiltOver<Tests::Tagged>(0xAB, tagged(4)), false},
      {"nested padding", BoxBuiltOver<Tests::Wrapped>(0x00, wrapped(1, 3)),
       BoxBuiltOver<Tests::Wrapped>(0xAB, wrapped(1, 3)), true},
      {"nested padding, other field", BoxBuiltOver<Tests::Wrapped>(0x00, wrapped(1, 3)),
       BoxBuiltOver<Tests::Wrapped>(0xAB, wrapped(2, 3)), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a->Equals(c.b), c.equal) << c.name;
    EXPECT_EQ(c.b->Equals(c.a), c.equal) << c.name;
    if (c.equal) {
      EXPECT_EQ(c.a->GetHashCode(), c.b->GetHashCode()) << c.name;
    }
  }
  EXPECT_FALSE(rt::Box(int32_t{7})->Equals(nullptr));

  auto* table = rt::New<System::Collections::Hashtable>();
  table->set_ItemObject(rt::Box(int32_t{42}), System::String::FromUtf8("answer"));
  table->set_ItemObject(rt::Box(int32_t{42}), System::String::FromUtf8("again"));
  EXPECT_EQ(table->get_Count(), 1);
  System::Object* found = table->get_ItemObject(rt::Box(int32_t{42}));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(static_cast<System::String*>(found)->ToUtf8(), "again");
}

// Engine values fold the hashes of their fields, so a primitive's hash is the class
// library's: an integer or enum its value, a char its code in both halves, a bool 1 or 0,
// a float its bit pattern with both zeros 0 and every NaN 0x7F800000; wider values fold
// their two halves.
TEST(SystemClasses, BoxedPrimitivesHashAsTheClassLibraryDoes) {
  const struct {
    const char* name;
    System::Object* box;
    int32_t hash;
  } cases[] = {
      {"int", rt::Box(int32_t{7}), 7},
      {"negative int", rt::Box(int32_t{-5}), -5},
      {"unsigned int", rt::Box(uint32_t{0xFFFFFFFFu}), -1},
      {"byte", rt::Box(uint8_t{200}), 200},
      {"char", rt::Box(char16_t{u'A'}), 0x00410041},
      {"enum", rt::Box(Tests::Mode::kOn), 3},
      {"true", rt::Box(true), 1},
      {"false", rt::Box(false), 0},
      {"long", rt::Box(int64_t{0x100000005}), 4},
      {"float", rt::Box(1.5f), 0x3FC00000},
      {"negative zero", rt::Box(-0.0f), 0},
      {"NaN", rt::Box(-std::nanf("")), 0x7F800000},
      {"double", rt::Box(2.0), 0x40000000},
      {"double negative zero", rt::Box(-0.0), 0},
      {"double NaN", rt::Box(std::nan("")), 0x7FF00000},
  };
  for (const auto& c : cases) EXPECT_EQ(c.box->GetHashCode(), c.hash) << c.name;
}

TEST(Monitor, IsReentrantAndRefusesExitByNonOwners) {
  System::Object* gate = rt::New<Tests::Node>();
  Monitor::Enter(gate);
  Monitor::Enter(gate);
  EXPECT_TRUE(Monitor::IsEntered(gate));
  bool otherGotIt = true;
  std::thread other([&] {
    rt::RegisterCurrentThread();
    otherGotIt = Monitor::TryEnter(gate, 10);
    System::Object* cell = nullptr;
    EXPECT_FALSE(rt::CatchInto(&cell, [&] { Monitor::Exit(gate); }));
    EXPECT_EQ(cell->GetClass(), System::Threading::SynchronizationLockException::StaticClass());
  });
  other.join();
  EXPECT_FALSE(otherGotIt);
  Monitor::Exit(gate);
  Monitor::Exit(gate);
  EXPECT_FALSE(Monitor::IsEntered(gate));

  // Strings are never scanned; their lock records must survive collections anyway.
  System::Object* text = System::String::FromUtf8("lock me");
  Monitor::Enter(text);
  brelt_gc_collect(0);
  EXPECT_TRUE(Monitor::IsEntered(text));
  Monitor::Exit(text);
}

// A timeout below -1 is refused, as every other wait here refuses it: taken as "forever",
// a script's TryEnter(-2) on a lock held elsewhere never came back.
TEST(Monitor, RefusesTimeoutsBelowMinusOne) {
  System::Object* gate = rt::New<Tests::Node>();
  const struct {
    const char* what;
    int32_t timeoutMs;
    bool (*call)(System::Object*, int32_t);
  } kCases[] = {
      {"TryEnter", -2, &Monitor::TryEnter},
      {"TryEnter", INT32_MIN, &Monitor::TryEnter},
      {"Wait", -2, &Monitor::Wait},
      {"Wait", INT32_MIN, &Monitor::Wait},
  };
  for (const auto& c : kCases) {
    Monitor::Enter(gate);  // Wait needs the lock; TryEnter would take it once more
    System::Object* cell = nullptr;
    EXPECT_FALSE(rt::CatchInto(&cell, [&] { c.call(gate, c.timeoutMs); })) << c.what << " " << c.timeoutMs;
    EXPECT_EQ(brelt_object_get_class(cell), System::ArgumentOutOfRangeException::StaticClass())
        << c.what << " " << c.timeoutMs;
    Monitor::Exit(gate);
    EXPECT_FALSE(Monitor::IsEntered(gate)) << c.what << " " << c.timeoutMs << " left the lock taken";
  }
}

// Bytes the collector handed out less those freed explicitly: what a step kept.
GC_word KeptBytes() {
  GC_prof_stats_s stats{};
  GC_get_prof_stats(&stats, sizeof stats);
  return stats.allocd_bytes_before_gc + stats.bytes_allocd_since_gc - stats.expl_freed_bytes_since_gc;
}

// Threads that race to make the lock record of a string keep one record between them;
// those records are never collected, so a losing one must be freed by its maker.
TEST(Monitor, ThreadsRacingForAStringsFirstLockKeepOneRecord) {
  brelt_gc_set_mode(0);  // explicit frees are counted since the last collection
  auto recordBytes = [](System::Object* target) {
    GC_word before = KeptBytes();
    Monitor::IsEntered(target);
    return KeptBytes() - before;
  };
  GC_word oneRecord = recordBytes(System::String::FromUtf8("alone"));
  ASSERT_GT(oneRecord, 0u);

  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  auto targets = rt::Array<System::String*>::New(kRounds);
  for (int i = 0; i < kRounds; ++i) targets[i] = System::String::FromUtf8("contended");
  std::atomic<int> arrived{0};
  auto meet = [&](int round) {
    arrived.fetch_add(1);
    while (arrived.load() < (round + 1) * kThreads) {
    }
  };
  std::atomic<bool> measured{false};
  GC_word before = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      rt::RegisterCurrentThread();
      meet(0);
      if (t == 0) {
        before = KeptBytes();
        measured = true;
      }
      while (!measured.load()) {
      }
      for (int round = 1; round <= kRounds; ++round) {
        meet(round);
        Monitor::IsEntered(targets[round - 1]);
      }
      meet(kRounds + 1);
    });
  }
  while (arrived.load() < (kRounds + 2) * kThreads) std::this_thread::yield();
  GC_word kept = KeptBytes() - before;
  for (std::thread& thread : threads) thread.join();
  brelt_gc_set_mode(1);
  // The collector's own bookkeeping may move a page either way; a lost race loses a whole record.
  EXPECT_LT(kept, oneRecord * kRounds + oneRecord * kRounds / 4);
  EXPECT_GT(kept, oneRecord * kRounds - oneRecord * kRounds / 4);
}

// Locks and releases `count` objects from `make`, keeping none of them.
__attribute__((noinline)) void LockAndDrop(int count, System::Object* (*make)(), bool suppressFinalize) {
  for (int i = 0; i < count; ++i) {
    System::Object* target = make();
    if (suppressFinalize) System::GC::SuppressFinalize(target);
    Monitor::Enter(target);
    Monitor::Exit(target);
    if (suppressFinalize) System::GC::SuppressFinalize(target);
  }
}

// Objects the collector never scans keep their lock records out of its reach; a record
// must still go with its object, or a script locking many short-lived strings grows
// without bound.
TEST(Monitor, RecordsOfUnscannedObjectsGoWithTheirObjects) {
  auto settle = [] {
    for (int i = 0; i < 3; ++i) {
      brelt_gc_collect(0);
      System::GC::WaitForPendingFinalizers();
    }
  };
  const struct {
    const char* what;
    System::Object* (*make)();
    bool suppressFinalize;
  } kCases[] = {
      {"string", [] { return static_cast<System::Object*>(System::String::FromUtf8("short-lived")); }, false},
      {"byte array", [] { return static_cast<System::Object*>(System::Array::New(rt::ClassOf<uint8_t>(), 8)); },
       false},
      {"string told not to finalize", [] { return static_cast<System::Object*>(System::String::FromUtf8("x")); },
       true},
  };
  constexpr int kObjects = 20000;
  // A record holds a mutex and two condition variables, over 160 bytes, so records kept
  // for two rounds would add more than twice this; what the collector's blocks of short
  // strings hold on to besides swings by a megabyte or two on a loaded machine.
  constexpr int64_t kSmallerThanARecord = 128;
  for (const auto& test : kCases) {
    // The first round may leave the collector's tables grown; later ones must leave nothing.
    LockAndDrop(kObjects, test.make, test.suppressFinalize);
    settle();
    const int64_t used = brelt_gc_get_used_size();
    for (int round = 0; round < 2; ++round) {
      LockAndDrop(kObjects, test.make, test.suppressFinalize);
      settle();
    }
    EXPECT_LT(brelt_gc_get_used_size() - used, kSmallerThanARecord * kObjects) << test.what;
  }
}

TEST(Monitor, WaitReleasesTheLockUntilPulsed) {
  System::Object* gate = rt::New<Tests::Node>();
  std::atomic<int> stage{0};
  std::thread waiter([&] {
    rt::RegisterCurrentThread();
    Monitor::Enter(gate);
    stage = 1;
    bool pulsed = Monitor::Wait(gate, 10000);
    EXPECT_TRUE(pulsed);
    EXPECT_TRUE(Monitor::IsEntered(gate));
    Monitor::Exit(gate);
  });
  while (stage.load() == 0) std::this_thread::yield();
  Monitor::Enter(gate);  // only possible once the waiter released the lock in Wait
  brelt_gc_collect(0);   // the lock record lives as long as its object
  Monitor::Pulse(gate);
  Monitor::Exit(gate);
  waiter.join();
  System::Object* cell = nullptr;
  EXPECT_FALSE(rt::CatchInto(&cell, [&] { Monitor::Wait(gate, 0); }));
  EXPECT_EQ(cell->GetClass(), System::Threading::SynchronizationLockException::StaticClass());
}

// One Pulse releases one waiter, the one waiting longest; the others time out
// unpulsed. PulseAll then releases whoever still waits.
TEST(Monitor, PulseReleasesOneWaiterInArrivalOrder) {
  System::Object* gate = rt::New<Tests::Node>();
  constexpr int kTimed = 4;
  std::atomic<int> waiting{0};
  std::atomic<int> pulsedTimed{0};
  std::atomic<bool> firstPulsed{false};
  std::thread first([&] {
    rt::RegisterCurrentThread();
    Monitor::Enter(gate);
    ++waiting;
    firstPulsed = Monitor::Wait(gate, 60000);
    Monitor::Exit(gate);
  });
  while (waiting.load() < 1) std::this_thread::yield();
  std::vector<std::thread> timed;
  for (int i = 0; i < kTimed; ++i) {
    timed.emplace_back([&] {
      rt::RegisterCurrentThread();
      Monitor::Enter(gate);
      ++waiting;
      if (Monitor::Wait(gate, 300)) ++pulsedTimed;
      Monitor::Exit(gate);
    });
  }
  while (waiting.load() < 1 + kTimed) std::this_thread::yield();
  Monitor::Enter(gate);  // every waiter has released the lock in Wait
  Monitor::Pulse(gate);
  Monitor::Exit(gate);
  for (std::thread& thread : timed) thread.join();
  EXPECT_EQ(pulsedTimed.load(), 0);
  Monitor::Enter(gate);
  Monitor::PulseAll(gate);
  Monitor::Exit(gate);
  first.join();
  EXPECT_TRUE(firstPulsed.load());
}

TEST(Interlocked, UpdatesThroughByReferenceArguments) {
  rt::Method* increment = nullptr;
  void* iterator = nullptr;
  while (rt::Method* m = brelt_class_get_methods(System::Threading::Interlocked::StaticClass(), &iterator)) {
    if (std::string(brelt_method_get_name(m)) == "Increment") {
      increment = m;
      break;
    }
  }
  ASSERT_NE(increment, nullptr);
  int32_t counter = 41;
  void* args[] = {&counter};
  System::Object* exception = nullptr;
  System::Object* result = brelt_runtime_invoke(increment, nullptr, args, &exception);
  EXPECT_EQ(counter, 42);
  EXPECT_EQ(*static_cast<int32_t*>(brelt_object_unbox(result)), 42);

  System::Object* slot = nullptr;
  System::Object* value = rt::New<Tests::Node>();
  EXPECT_EQ(System::Threading::Interlocked::CompareExchangeObject(slot, value, nullptr), nullptr);
  EXPECT_EQ(slot, value);
  EXPECT_EQ(System::Threading::Interlocked::CompareExchangeObject(slot, nullptr, rt::New<Tests::Node>()), value);
  EXPECT_EQ(slot, value);
}

// Counters wrap at the ends of their range, as the class library's interlocked
// arithmetic does: the value stored and the value answered are the wrapped one.
TEST(Interlocked, ArithmeticWrapsAtTheEndsOfTheRange) {
  using System::Threading::Interlocked;
  struct Case32 {
    const char* call;
    int32_t start;
    int32_t (*run)(int32_t&);
    int32_t wrapped;
  } cases32[] = {
      {"Increment", INT32_MAX, [](int32_t& v) { return Interlocked::Increment(v); }, INT32_MIN},
      {"Decrement", INT32_MIN, [](int32_t& v) { return Interlocked::Decrement(v); }, INT32_MAX},
      {"Add", INT32_MAX, [](int32_t& v) { return Interlocked::Add(v, 2); }, INT32_MIN + 1},
      {"Add a negative", INT32_MIN, [](int32_t& v) { return Interlocked::Add(v, -1); }, INT32_MAX},
  };
  for (const Case32& c : cases32) {
    int32_t location = c.start;
    EXPECT_EQ(c.run(location), c.wrapped) << c.call;
    EXPECT_EQ(location, c.wrapped) << c.call;
  }
  struct Case64 {
    const char* call;
    int64_t start;
    int64_t (*run)(int64_t&);
    int64_t wrapped;
  } cases64[] = {
      {"Increment", INT64_MAX, [](int64_t& v) { return Interlocked::Increment64(v); }, INT64_MIN},
      {"Add", INT64_MIN, [](int64_t& v) { return Interlocked::Add64(v, -1); }, INT64_MAX},
  };
  for (const Case64& c : cases64) {
    int64_t location = c.start;
    EXPECT_EQ(c.run(location), c.wrapped) << c.call << " (64-bit)";
    EXPECT_EQ(location, c.wrapped) << c.call << " (64-bit)";
  }
}

System::WeakReference* __attribute__((noinline)) WeakToGarbage() {
  return rt::New<System::WeakReference>(static_cast<System::Object*>(rt::New<Tests::Node>()));
}

TEST(WeakReference, LosesItsTargetOnceCollected) {
  System::Object* kept = rt::New<Tests::Node>();
  auto* strong = rt::New<System::WeakReference>(kept);
  int cleared = 0;
  std::vector<uint32_t> handles;
  for (int i = 0; i < 100; ++i) handles.push_back(brelt_gchandle_new(WeakToGarbage(), true));
  System::GC::Collect();
  for (uint32_t handle : handles) {
    cleared += !static_cast<System::WeakReference*>(brelt_gchandle_get_target(handle))->get_IsAlive();
    brelt_gchandle_free(handle);
  }
  EXPECT_GT(cleared, 90);
  EXPECT_EQ(strong->get_Target(), kept);
}

void __attribute__((noinline)) DropSuppressedWeakReference() {
  auto* reference = rt::New<System::WeakReference>(static_cast<System::Object*>(rt::New<Tests::Node>()));
  System::GC::SuppressFinalize(reference);
}

// Disposable wrappers suppress the finalizers of what they own: a weak reference among
// them must still give its handle back once collected, or the table fills.
TEST(WeakReference, ASuppressedFinalizerStillFreesTheHandle) {
  System::Object* kept = rt::New<Tests::Node>();
  auto* alive = rt::New<System::WeakReference>(kept);
  System::GC::SuppressFinalize(alive);
  {
    SmallHandleTable table(true, 64);
    for (int i = 0; i < 1000; ++i) {
      System::Object* exception = nullptr;
      ASSERT_TRUE(rt::CatchInto(&exception, [] { DropSuppressedWeakReference(); })) << "reference " << i;
      if (i % 16 == 15) {
        System::GC::Collect();
        System::GC::WaitForPendingFinalizers();
      }
    }
  }
  EXPECT_EQ(alive->get_Target(), kept);
}

// A caller that runs the constructor again (through reflection, as the class library
// allows) must not strand the first handle: a few thousand reruns would fill the table.
TEST(WeakReference, AConstructorRunAgainFreesTheHandleItReplaces) {
  System::Object* first = rt::New<Tests::Node>();
  System::Object* second = rt::New<Tests::Node>();
  auto* reference = rt::New<System::WeakReference>(first);
  rt::Method* ctor = rt::FindMethod(System::WeakReference::StaticClass(), ".ctor", 1);
  ASSERT_NE(ctor, nullptr);
  {
    SmallHandleTable table(true, 64);
    for (int i = 0; i < 1000; ++i) {
      void* args[] = {i % 2 ? first : second};
      System::Object* exception = nullptr;
      brelt_runtime_invoke(ctor, reference, args, &exception);
      ASSERT_EQ(exception, nullptr) << "run " << i;
    }
  }
  EXPECT_EQ(reference->get_Target(), first);
}

// Threads setting one reference's target at once must each free the handle they
// replace: two that took the same old handle would strand one of their new ones.
TEST(WeakReference, TargetsSetFromTwoThreadsAtOnceStrandNoHandle) {
  System::Object* targets[] = {rt::New<Tests::Node>(), rt::New<Tests::Node>()};
  auto* reference = rt::New<System::WeakReference>(targets[0]);
  std::atomic<int> failed{0};
  {
    SmallHandleTable table(true, 64);
    std::atomic<int> ready{0};
    auto setting = [&](System::Object* target) {
      rt::RegisterCurrentThread();
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      for (int i = 0; i < 20000 && failed.load() == 0; ++i) {
        System::Object* exception = nullptr;
        if (!rt::CatchInto(&exception, [&] { reference->set_Target(target); })) failed.fetch_add(1);
      }
      rt::UnregisterCurrentThread();
    };
    std::thread first(setting, targets[0]);
    std::thread second(setting, targets[1]);
    first.join();
    second.join();
  }
  EXPECT_EQ(failed.load(), 0);
  System::Object* now = reference->get_Target();
  EXPECT_TRUE(now == targets[0] || now == targets[1]);
}

}  // namespace

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sdk/runtime/Embedding.h"
#include "sdk/runtime/Exception.h"
#include "sdk/runtime/Gc.h"
#include "sdk/runtime/tests/TestClasses.h"
#include "sdk/runtime/tests/SmallHandleTable.h"

namespace Tests {

// Counts its static constructor runs; the constructor reads its own statics
// (re-entering on the same thread) and yields so other threads arrive meanwhile.
class Settings : public System::Object {
  RT_CLASS(Settings, System::Object)

 public:
  static int32_t Greeting() {
    rt::EnsureInitialized(StaticClass());
    return s_greeting;
  }
  static void _cctor() {
    s_runs.fetch_add(1);
    s_seenDuringInit = Greeting();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    s_greeting = 5;
  }
  static std::atomic<int32_t> s_runs;
  static int32_t s_greeting;
  static int32_t s_seenDuringInit;
};
std::atomic<int32_t> Settings::s_runs{0};
int32_t Settings::s_greeting = -1;
int32_t Settings::s_seenDuringInit = 0;

class Broken : public System::Object {
  RT_CLASS(Broken, System::Object)

 public:
  static void _cctor() {
    s_runs.fetch_add(1);
    rt::ThrowInvalidOperation("no configuration");
  }
  static std::atomic<int32_t> s_runs;
};
std::atomic<int32_t> Broken::s_runs{0};

// Nested in Broken, and nested in that, each failing as Broken does.
class BrokenPart : public System::Object {
  RT_CLASS(BrokenPart, System::Object)

 public:
  static void _cctor() { rt::ThrowInvalidOperation("no part"); }
};

class BrokenPiece : public System::Object {
  RT_CLASS(BrokenPiece, System::Object)

 public:
  static void _cctor() { rt::ThrowInvalidOperation("no piece"); }
};

// Fails with a native exception, as a static constructor that runs out of memory does.
class Unmapped : public System::Object {
  RT_CLASS(Unmapped, System::Object)

 public:
  static void _cctor() {
    s_runs.fetch_add(1);
    throw std::runtime_error("no memory map");
  }
  static std::atomic<int32_t> s_runs;
};
std::atomic<int32_t> Unmapped::s_runs{0};

// Fails like Broken; first used while no strong handle is left.
class Starved : public System::Object {
  RT_CLASS(Starved, System::Object)

 public:
  static void _cctor() {
    s_runs.fetch_add(1);
    rt::ThrowInvalidOperation("no handles");
  }
  static std::atomic<int32_t> s_runs;
};
std::atomic<int32_t> Starved::s_runs{0};

// Two classes whose static constructors read each other's static, started on two
// threads at once: each waits for the other, the cycle the runtime must break.
std::latch gBothStarted{2};

template <int kSide>
class Crossing : public System::Object {
  RT_CLASS(Crossing, System::Object)

 public:
  static int32_t Value() {
    rt::EnsureInitialized(StaticClass());
    return s_value;
  }
  static void _cctor() {
    gBothStarted.arrive_and_wait();
    s_seenOther = Crossing<1 - kSide>::Value();
    s_value = 10 + kSide;
  }
  static int32_t s_value;
  static int32_t s_seenOther;
};
template <int kSide>
int32_t Crossing<kSide>::s_value = -1;
template <int kSide>
int32_t Crossing<kSide>::s_seenOther = 0;

// Declares no constructor, so making one runs the constructor it inherits.
class Prepared : public System::Object {
  RT_CLASS(Prepared, System::Object)

 public:
  static void _cctor() { s_runs.fetch_add(1); }
  static std::atomic<int32_t> s_runs;
};
std::atomic<int32_t> Prepared::s_runs{0};

// A base and a derived class, each noting its static constructor's run; the derived one
// declares its own constructor. One pair for each way of making an instance.
template <int kPath>
class Grounded : public System::Object {
  RT_CLASS(Grounded, System::Object)

 public:
  static void _cctor() { s_order += "base "; }
  static inline std::string s_order;
};

template <int kPath>
class Raised : public Grounded<kPath> {
  RT_CLASS(Raised, Grounded<kPath>)

 public:
  void _ctor() {}
  static void _cctor() { Grounded<kPath>::s_order += "derived "; }
};

// The same pair as exceptions, made by name as the host makes one.
class GroundedFailure : public System::Exception {
  RT_CLASS(GroundedFailure, System::Exception)

 public:
  static void _cctor() { s_order += "base "; }
  static inline std::string s_order;
};

class RaisedFailure : public GroundedFailure {
  RT_CLASS(RaisedFailure, GroundedFailure)

 public:
  static void _cctor() { GroundedFailure::s_order += "derived "; }
};

}  // namespace Tests

RT_REFLECT(Tests::GroundedFailure) {
  b.Describe("Tests", "GroundedFailure", Tests::gTestImage, rt::kTypePublic);
  b.StaticConstructor(&Tests::GroundedFailure::_cctor);
}

RT_REFLECT(Tests::RaisedFailure) {
  b.Describe("Tests", "RaisedFailure", Tests::gTestImage, rt::kTypePublic);
  b.StaticConstructor(&Tests::RaisedFailure::_cctor);
}

template <int kSide>
constinit rt::Class Tests::Crossing<kSide>::s_class{&rt::DescribeClass<Tests::Crossing<kSide>>};
template <int kSide>
void Tests::Crossing<kSide>::Reflect(rt::ClassBuilder<Crossing>& b) {
  b.Describe("Tests", kSide == 0 ? "Ping" : "Pong", Tests::gTestImage, rt::kTypePublic);
  b.StaticConstructor(&Crossing::_cctor);
  b.StaticField("s_value", &Crossing::s_value, rt::kFieldPrivate);
}

template <int kPath>
constinit rt::Class Tests::Grounded<kPath>::s_class{&rt::DescribeClass<Tests::Grounded<kPath>>};
template <int kPath>
void Tests::Grounded<kPath>::Reflect(rt::ClassBuilder<Grounded>& b) {
  constexpr const char* kNames[] = {"GroundedMade", "GroundedInitialised", "GroundedInvoked", "GroundedInvokedLater"};
  b.Describe("Tests", kNames[kPath], Tests::gTestImage, rt::kTypePublic);
  b.StaticConstructor(&Grounded::_cctor);
}

template <int kPath>
constinit rt::Class Tests::Raised<kPath>::s_class{&rt::DescribeClass<Tests::Raised<kPath>>};
template <int kPath>
void Tests::Raised<kPath>::Reflect(rt::ClassBuilder<Raised>& b) {
  constexpr const char* kNames[] = {"RaisedMade", "RaisedInitialised", "RaisedInvoked", "RaisedInvokedLater"};
  b.Describe("Tests", kNames[kPath], Tests::gTestImage, rt::kTypePublic);
  b.StaticConstructor(&Raised::_cctor);
  b.Ctor(&Raised::_ctor);
}

RT_REFLECT(Tests::Settings) {
  b.Describe("Tests", "Settings", Tests::gTestImage, rt::kTypePublic);
  b.StaticConstructor(&Tests::Settings::_cctor);
  b.StaticField("s_greeting", &Tests::Settings::s_greeting, rt::kFieldPrivate);
  b.Method("Greeting", &Tests::Settings::Greeting);
}

RT_REFLECT(Tests::Prepared) {
  b.Describe("Tests", "Prepared", Tests::gTestImage, rt::kTypePublic);
  b.StaticConstructor(&Tests::Prepared::_cctor);
}

RT_REFLECT(Tests::Broken) {
  b.Describe("Tests", "Broken", Tests::gTestImage, rt::kTypePublic);
  b.StaticConstructor(&Tests::Broken::_cctor);
}

RT_REFLECT(Tests::BrokenPart) {
  b.Describe("Tests", "Part", Tests::gTestImage, rt::kTypeNestedPublic);
  b.DeclaringType(Tests::Broken::StaticClass());
  b.StaticConstructor(&Tests::BrokenPart::_cctor);
}

RT_REFLECT(Tests::BrokenPiece) {
  b.Describe("Tests", "Piece", Tests::gTestImage, rt::kTypeNestedPublic);
  b.DeclaringType(Tests::BrokenPart::StaticClass());
  b.StaticConstructor(&Tests::BrokenPiece::_cctor);
}

RT_REFLECT(Tests::Unmapped) {
  b.Describe("Tests", "Unmapped", Tests::gTestImage, rt::kTypePublic);
  b.StaticConstructor(&Tests::Unmapped::_cctor);
}

RT_REFLECT(Tests::Starved) {
  b.Describe("Tests", "Starved", Tests::gTestImage, rt::kTypePublic);
  b.StaticConstructor(&Tests::Starved::_cctor);
}

namespace {

TEST(StaticConstructor, RunsOnceAcrossThreadsAndReentersOnItsOwnThread) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      rt::RegisterCurrentThread();
      if (Tests::Settings::Greeting() != 5) wrong.fetch_add(1);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(Tests::Settings::s_runs.load(), 1);
  // The constructor itself saw the statics before it finished.
  EXPECT_EQ(Tests::Settings::s_seenDuringInit, -1);
}

TEST(StaticConstructor, FailureIsStickyAndRaisedAsTypeInitializationException) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    System::Object* cell = nullptr;
    EXPECT_FALSE(rt::CatchInto(&cell, [] { rt::New<Tests::Broken>(); }));
    ASSERT_NE(cell, nullptr);
    auto* exception = static_cast<System::Exception*>(cell);
    EXPECT_EQ(exception->GetClass(), System::TypeInitializationException::StaticClass());
    EXPECT_EQ(exception->_message->ToUtf8(), "The type initializer for 'Tests.Broken' threw an exception.");
    ASSERT_NE(exception->_innerException, nullptr);
    EXPECT_EQ(exception->_innerException->_message->ToUtf8(), "no configuration");
  }
  EXPECT_EQ(Tests::Broken::s_runs.load(), 1);
}

// The message names the class as reflection does: a nested class under its declaring ones,
// not as if it stood alone in their namespace.
TEST(StaticConstructor, FailureOfANestedClassNamesItUnderItsDeclaringClass) {
  struct Case {
    void (*use)();
    const char* message;
  };
  const Case cases[] = {
      {[] { rt::New<Tests::BrokenPart>(); }, "The type initializer for 'Tests.Broken+Part' threw an exception."},
      {[] { rt::New<Tests::BrokenPiece>(); }, "The type initializer for 'Tests.Broken+Part+Piece' threw an exception."},
  };
  for (const Case& c : cases) {
    System::Object* cell = nullptr;
    EXPECT_FALSE(rt::CatchInto(&cell, c.use));
    ASSERT_NE(cell, nullptr) << c.message;
    EXPECT_EQ(static_cast<System::Exception*>(cell)->_message->ToUtf8(), c.message);
  }
}

// The native exception goes on to the first user; the class ends failed, so a
// later user on another thread is not left waiting for a run that is over, and
// the failing thread does not go on with the class half initialised.
// A class fails once a process, so the first use is made in a fresh one.
TEST(StaticConstructor, NativeExceptionFailsTheClassForEveryLaterUser) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        EXPECT_THROW(rt::New<Tests::Unmapped>(), std::runtime_error);
        EXPECT_EQ(static_cast<int>(Tests::Unmapped::StaticClass()->initState.load()), static_cast<int>(rt::InitState::kFailed));

        const auto raisedOnOtherThread = [] {
          System::Object* cell = nullptr;
          if (rt::CatchInto(&cell, [] { rt::New<Tests::Unmapped>(); })) return std::string("constructed");
          return std::string(cell ? cell->GetClass()->name : "nothing caught");
        };
        // Detached, so that a user left waiting fails the test instead of hanging it.
        auto outcome = std::make_shared<std::promise<std::string>>();
        std::future<std::string> answer = outcome->get_future();
        std::thread([outcome, raisedOnOtherThread] {
          rt::RegisterCurrentThread();
          outcome->set_value(raisedOnOtherThread());
        }).detach();
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a later user waits for good";
        EXPECT_EQ(answer.get(), "TypeInitializationException");
        EXPECT_EQ(raisedOnOtherThread(), "TypeInitializationException") << "on the thread that ran the constructor";
        EXPECT_EQ(Tests::Unmapped::s_runs.load(), 1);
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(StaticConstructor, ConstructorsNeedingEachOtherOnTwoThreadsDoNotDeadlock) {
  using Ping = Tests::Crossing<0>;
  using Pong = Tests::Crossing<1>;
  std::thread other([] {
    rt::RegisterCurrentThread();
    Pong::Value();
  });
  Ping::Value();
  other.join();
  EXPECT_EQ(Ping::Value(), 10);
  EXPECT_EQ(Pong::Value(), 11);
  // Exactly one side went on without waiting and saw the other not yet initialised.
  int sawUninitialised = (Ping::s_seenOther == -1) + (Pong::s_seenOther == -1);
  EXPECT_EQ(sawUninitialised, 1) << Ping::s_seenOther << " " << Pong::s_seenOther;
}

TEST(StaticConstructor, RunsBeforeAStaticMethodIsInvoked) {
  rt::Class* settings = Tests::Settings::StaticClass();
  void* iterator = nullptr;
  rt::Method* greeting = brelt_class_get_methods(settings, &iterator);
  System::Object* exception = nullptr;
  System::Object* result = brelt_runtime_invoke(greeting, nullptr, nullptr, &exception);
  ASSERT_EQ(exception, nullptr);
  EXPECT_EQ(*static_cast<int32_t*>(brelt_object_unbox(result)), 5);
}

// An instance's constructor is its class's member, also when it is the one inherited:
// running it runs the class's static constructor first.
TEST(StaticConstructor, RunsBeforeAnInstanceIsConstructed) {
  System::Object* prepared = brelt_object_new(Tests::Prepared::StaticClass());
  ASSERT_NE(prepared, nullptr);
  System::Object* exception = nullptr;
  brelt_runtime_object_init_exception(prepared, &exception);
  EXPECT_EQ(exception, nullptr);
  EXPECT_EQ(Tests::Prepared::s_runs.load(), 1);
}

// Constructing an instance runs its parents' constructors too, so their static
// constructors run as well: the derived class's first, as the platform orders them.
TEST(StaticConstructor, RunsForEveryParentOfAConstructedInstance) {
  const struct {
    const char* path;
    void (*make)();
    const std::string* order;
  } cases[] = {
      {"made natively", [] { rt::New<Tests::Raised<0>>(); }, &Tests::Grounded<0>::s_order},
      {"made and initialised through the embedding interface",
       [] {
         System::Object* made = brelt_object_new(Tests::Raised<1>::StaticClass());
         System::Object* exception = nullptr;
         brelt_runtime_object_init_exception(made, &exception);
         EXPECT_EQ(exception, nullptr);
       },
       &Tests::Grounded<1>::s_order},
      {"made through the embedding interface and its constructor invoked",
       [] {
         rt::Class* klass = Tests::Raised<2>::StaticClass();
         System::Object* made = brelt_object_new(klass);
         System::Object* exception = nullptr;
         brelt_runtime_invoke(rt::FindMethod(klass, ".ctor", 0), made, nullptr, &exception);
         EXPECT_EQ(exception, nullptr);
       },
       &Tests::Grounded<2>::s_order},
      {"its own class initialised first (a static member used), then its constructor invoked",
       [] {
         rt::Class* klass = Tests::Raised<3>::StaticClass();
         rt::EnsureInitialized(klass->Ready());
         System::Object* made = brelt_object_new(klass);
         System::Object* exception = nullptr;
         brelt_runtime_invoke(rt::FindMethod(klass, ".ctor", 0), made, nullptr, &exception);
         EXPECT_EQ(exception, nullptr);
       },
       &Tests::Grounded<3>::s_order},
      {"made as an exception through the embedding interface",
       [] { EXPECT_NE(brelt_exception_from_name_msg(&Tests::gTestImage, "Tests", "RaisedFailure", "failed"), nullptr); },
       &Tests::GroundedFailure::s_order},
  };
  for (const auto& c : cases) {
    c.make();
    EXPECT_EQ(*c.order, "derived base ") << c.path;
  }
}

// A static constructor that throws while every strong handle is taken: there is
// no handle to keep its exception, yet the class must end failed, not "running"
// (where its own thread would go on with it half initialised and other threads
// would wait for good).
TEST(StaticConstructor, FailureWithTheHandleTableFullStillFailsTheClass) {
  rt::Class* starved = Tests::Starved::StaticClass();
  System::Object* target = rt::New<Tests::Node>();
  System::Object* cell = nullptr;
  bool ran;
  {
    SmallHandleTable small(false);
    std::vector<uint32_t> taken;
    for (uint32_t handle; (handle = rt::TryNewHandle(target, false)) != 0;) taken.push_back(handle);
    ran = rt::CatchInto(&cell, [] { rt::New<Tests::Starved>(); });
    for (uint32_t handle : taken) rt::FreeHandle(handle);
  }

  EXPECT_FALSE(ran);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->GetClass(), System::TypeInitializationException::StaticClass());
  EXPECT_EQ(static_cast<System::Exception*>(cell)->_innerException, nullptr) << "no handle was left to keep it";
  EXPECT_EQ(static_cast<int>(starved->initState.load()), static_cast<int>(rt::InitState::kFailed));

  cell = nullptr;
  EXPECT_FALSE(rt::CatchInto(&cell, [] { rt::New<Tests::Starved>(); })) << "the failure is sticky";
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->GetClass(), System::TypeInitializationException::StaticClass());
  EXPECT_EQ(Tests::Starved::s_runs.load(), 1);
}

}  // namespace

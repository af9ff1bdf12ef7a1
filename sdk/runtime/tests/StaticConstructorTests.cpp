#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sdk/runtime/Embedding.h"
#include "sdk/runtime/Exception.h"
#include "sdk/runtime/tests/TestClasses.h"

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

}  // namespace Tests

RT_REFLECT(Tests::Settings) {
  b.Describe("Tests", "Settings", Tests::gTestImage, rt::kTypePublic);
  b.StaticConstructor(&Tests::Settings::_cctor);
  b.StaticField("s_greeting", &Tests::Settings::s_greeting, rt::kFieldPrivate);
  b.Method("Greeting", &Tests::Settings::Greeting);
}

RT_REFLECT(Tests::Broken) {
  b.Describe("Tests", "Broken", Tests::gTestImage, rt::kTypePublic);
  b.StaticConstructor(&Tests::Broken::_cctor);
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

TEST(StaticConstructor, RunsBeforeAStaticMethodIsInvoked) {
  rt::Class* settings = Tests::Settings::StaticClass();
  void* iterator = nullptr;
  rt::Method* greeting = brelt_class_get_methods(settings, &iterator);
  System::Object* exception = nullptr;
  System::Object* result = brelt_runtime_invoke(greeting, nullptr, nullptr, &exception);
  ASSERT_EQ(exception, nullptr);
  EXPECT_EQ(*static_cast<int32_t*>(brelt_object_unbox(result)), 5);
}

}  // namespace

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "sdk/runtime/Embedding.h"
#include "sdk/runtime/Gc.h"
#include "sdk/runtime/RootedAllocator.h"
#include "sdk/runtime/String.h"
#include "sdk/runtime/corlib/Thread.h"

namespace {

TEST(Threads, AttachOnceAndStayAttached) {
  rt::Domain* domain = brelt_init("BRELT Root Domain");
  ASSERT_NE(domain, nullptr);
  EXPECT_EQ(brelt_domain_get(), domain);
  EXPECT_NE(brelt_thread_current(), nullptr);  // start-up attaches the main thread

  int32_t mainId = static_cast<System::Threading::Thread*>(brelt_thread_current())->get_ManagedThreadId();
  std::thread worker([domain, mainId] {
    EXPECT_EQ(brelt_thread_current(), nullptr);
    EXPECT_FALSE(rt::IsCurrentThreadRegistered());
    System::Object* thread = brelt_thread_attach(domain);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(rt::IsCurrentThreadRegistered());
    EXPECT_EQ(brelt_thread_attach(domain), thread);
    EXPECT_EQ(brelt_thread_current(), thread);
    auto* managed = static_cast<System::Threading::Thread*>(thread);
    EXPECT_NE(managed->get_ManagedThreadId(), mainId);
    brelt_gc_collect(0);
  });
  worker.join();
  // The worker left without detaching; collections still work.
  brelt_gc_collect(0);
  EXPECT_NE(brelt_thread_current(), nullptr);
}

TEST(Threads, AThreadThatAllocatesIsRegisteredWithTheCollector) {
  brelt_init("BRELT Root Domain");
  std::thread worker([] {
    EXPECT_FALSE(rt::IsCurrentThreadRegistered());
    System::Object* object = brelt_string_new_wrapper("allocated before any registration");
    EXPECT_TRUE(rt::IsCurrentThreadRegistered());
    brelt_gc_collect(0);
    EXPECT_EQ(static_cast<System::String*>(object)->Length(), 33);
  });
  worker.join();
  brelt_gc_collect(0);
}

// The collector aborts the process when a thread it does not know collects, and
// making handles or rooted storage may collect: each of these registers first.
TEST(Threads, AThreadThatCollectsOrMakesHandlesIsRegisteredWithTheCollector) {
  brelt_init("BRELT Root Domain");
  System::Object* target = brelt_string_new_wrapper("target");
  struct Case {
    const char* name;
    void (*run)(System::Object* target);
  };
  const Case cases[] = {
      {"collect", [](System::Object*) { brelt_gc_collect(0); }},
      {"collect a little", [](System::Object*) { brelt_gc_collect_a_little(); }},
      {"weak handles", [](System::Object* target) {
         std::vector<uint32_t> handles;
         for (int i = 0; i < (1 << 18); ++i) handles.push_back(brelt_gchandle_new_weakref(target, false));
         for (uint32_t handle : handles) brelt_gchandle_free(handle);
       }},
      {"strong handle", [](System::Object* target) { brelt_gchandle_free(brelt_gchandle_new(target, true)); }},
      {"rooted storage", [](System::Object* target) { rt::RootedVector<System::Object*> slots(1024, target); }},
  };
  for (const Case& c : cases) {
    bool registered = false;
    std::thread worker([&] {
      c.run(target);
      registered = rt::IsCurrentThreadRegistered();
    });
    worker.join();
    EXPECT_TRUE(registered) << c.name;
  }
  EXPECT_EQ(static_cast<System::String*>(target)->Length(), 6);
}

// Whichever thread first uses the collector starts it; once that thread has left,
// the others must still collect. A fresh process, so that the test's thread starts it.
TEST(ThreadsDeathTest, TheThreadThatStartedTheCollectorMayLeaveBeforeOthersCollect) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::thread([] { brelt_string_new_wrapper("the collector's first use"); }).join();
        System::Object* kept = brelt_string_new_wrapper("kept");
        for (int i = 0; i < 3; ++i) brelt_gc_collect(0);
        std::_Exit(static_cast<System::String*>(kept)->Length() == 4 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace

#include <gtest/gtest.h>

#include <thread>

#include "sdk/runtime/Embedding.h"
#include "sdk/runtime/Gc.h"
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

}  // namespace

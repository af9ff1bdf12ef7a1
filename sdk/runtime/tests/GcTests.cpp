#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "sdk/runtime/Embedding.h"
#include "sdk/runtime/Gc.h"
#include "sdk/runtime/tests/TestClasses.h"

namespace {

constexpr int kCount = 1000;

class Collector : public testing::Test {
 protected:
  static void SetUpTestSuite() { brelt_init("BRELT Root Domain"); }

  // Collects after wiping the stack below the caller, so stale copies of
  // pointers from finished helper frames do not keep objects alive.
  static void __attribute__((noinline)) CollectClean() {
    WipeStack();
    brelt_gc_collect(0);
    brelt_gc_collect(0);
  }

  static void __attribute__((noinline)) WipeStack() {
    volatile char buffer[64 * 1024];
    std::memset(const_cast<char*>(buffer), 0, sizeof buffer);
  }

  static int CountLive(const std::vector<uint32_t>& handles) {
    int live = 0;
    for (uint32_t handle : handles) live += brelt_gchandle_get_target(handle) != nullptr;
    return live;
  }
};

// Weak handles on fresh nodes whose only strong reference is dropped on return.
std::vector<uint32_t> __attribute__((noinline)) WeakHandlesOnGarbage(rt::Class* klass) {
  std::vector<uint32_t> handles;
  for (int i = 0; i < kCount; ++i) handles.push_back(brelt_gchandle_new_weakref(brelt_object_new(klass), false));
  return handles;
}

TEST_F(Collector, FreesUnreachableObjectsAndClearsTheirWeakHandles) {
  std::vector<uint32_t> handles = WeakHandlesOnGarbage(Tests::Node::StaticClass());
  CollectClean();
  // The scan is conservative: a few stale stack words may retain an object.
  EXPECT_LT(CountLive(handles), kCount / 10);
  for (uint32_t handle : handles) brelt_gchandle_free(handle);
}

// A chain of nodes kept by a strong handle to its head; weak handles watch every node.
uint32_t __attribute__((noinline)) BuildChain(std::vector<uint32_t>& weak) {
  Tests::Node* head = nullptr;
  for (int i = 0; i < kCount; ++i) {
    auto* node = rt::New<Tests::Node>();
    node->next = head;
    node->value = i;
    node->name = System::String::FromUtf8("node");
    node->tagged.target = rt::New<Tests::Leaf>();
    node->items = rt::Array<System::Object*>::New(1);
    node->items.Set(0, rt::New<Tests::Leaf>());
    weak.push_back(brelt_gchandle_new_weakref(node->tagged.target, false));
    weak.push_back(brelt_gchandle_new_weakref(node->items[0], false));
    head = node;
  }
  return brelt_gchandle_new(head, true);
}

TEST_F(Collector, KeepsWhatStrongHandlesReachThroughFieldsStructsAndArrays) {
  std::vector<uint32_t> weak;
  uint32_t strong = BuildChain(weak);
  CollectClean();
  EXPECT_EQ(CountLive(weak), static_cast<int>(weak.size()));
  int length = 0;
  for (auto* node = static_cast<Tests::Node*>(brelt_gchandle_get_target(strong)); node; node = node->next) {
    EXPECT_EQ(node->value, kCount - 1 - length);
    EXPECT_EQ(node->name->ToUtf8(), "node");
    ++length;
  }
  EXPECT_EQ(length, kCount);

  brelt_gchandle_free(strong);
  CollectClean();
  EXPECT_LT(CountLive(weak), static_cast<int>(weak.size()) / 10);
  for (uint32_t handle : weak) brelt_gchandle_free(handle);
}

Tests::Node* gStaticRoot;

TEST_F(Collector, KeepsObjectsReachableFromStaticData) {
  std::vector<uint32_t> weak;
  uint32_t strong = BuildChain(weak);
  gStaticRoot = static_cast<Tests::Node*>(brelt_gchandle_get_target(strong));
  brelt_gchandle_free(strong);
  CollectClean();
  EXPECT_EQ(CountLive(weak), static_cast<int>(weak.size()));
  gStaticRoot = nullptr;
  for (uint32_t handle : weak) brelt_gchandle_free(handle);
}

TEST_F(Collector, KeepsObjectsHeldOnlyByAnotherRegisteredThreadsStack) {
  std::atomic<int> stage{0};
  std::atomic<uint32_t> weak{0};
  std::thread holder([&] {
    rt::RegisterCurrentThread();
    Tests::Node* volatile local = rt::New<Tests::Node>();
    local->value = 42;
    weak = brelt_gchandle_new_weakref(local, false);
    stage = 1;
    while (stage.load() != 2) std::this_thread::yield();
    EXPECT_EQ(local->value, 42);
    rt::UnregisterCurrentThread();
  });
  while (stage.load() != 1) std::this_thread::yield();
  CollectClean();
  EXPECT_NE(brelt_gchandle_get_target(weak), nullptr);
  stage = 2;
  holder.join();
  brelt_gchandle_free(weak);
}

void __attribute__((noinline)) MakeFinalizable(int count, bool suppress) {
  for (int i = 0; i < count; ++i) {
    auto* object = rt::New<Tests::Finalizable>();
    if (suppress) rt::SuppressFinalize(object);
  }
}

TEST_F(Collector, RunsFinalizersOnTheFinalizerThread) {
  Tests::Finalizable::finalized = 0;
  MakeFinalizable(kCount, false);
  CollectClean();
  rt::WaitForPendingFinalizers();
  EXPECT_GT(Tests::Finalizable::finalized.load(), kCount * 9 / 10);
  EXPECT_FALSE(Tests::Finalizable::ranOnCallerThread.load());
}

TEST_F(Collector, SuppressedFinalizersDoNotRun) {
  Tests::Finalizable::finalized = 0;
  MakeFinalizable(kCount, true);
  CollectClean();
  rt::WaitForPendingFinalizers();
  EXPECT_EQ(Tests::Finalizable::finalized.load(), 0);
}

TEST_F(Collector, HandlesAreNonZeroAndSlotsAreReused) {
  System::Object* object = rt::New<Tests::Node>();
  uint32_t strong = brelt_gchandle_new(object, true);
  uint32_t weak = brelt_gchandle_new_weakref(object, false);
  EXPECT_NE(strong, 0u);
  EXPECT_NE(weak, 0u);
  EXPECT_NE(strong, weak);
  EXPECT_EQ(brelt_gchandle_get_target(strong), object);
  EXPECT_EQ(brelt_gchandle_get_target(weak), object);
  brelt_gchandle_free(strong);
  EXPECT_EQ(brelt_gchandle_new(object, true), strong);
  brelt_gchandle_free(strong);
  brelt_gchandle_free(weak);
  EXPECT_EQ(brelt_gchandle_get_target(0), nullptr);
}

TEST_F(Collector, ReportsHeapSizesAndModes) {
  EXPECT_GT(brelt_gc_get_heap_size(), 0);
  EXPECT_GT(brelt_gc_get_used_size(), 0);
  EXPECT_LE(brelt_gc_get_used_size(), brelt_gc_get_heap_size());
  EXPECT_FALSE(brelt_gc_is_incremental());
  brelt_gc_set_max_time_slice_ns(3000000);
  EXPECT_EQ(brelt_gc_get_max_time_slice_ns(), 3000000);
  brelt_gc_set_mode(0);
  brelt_gc_set_mode(2);
  brelt_gc_set_mode(1);
  EXPECT_NE(rt::New<Tests::Node>(), nullptr);
}

}  // namespace

#include <gc/gc.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "sdk/runtime/Embedding.h"
#include "sdk/runtime/Exception.h"
#include "sdk/runtime/Gc.h"
#include "sdk/runtime/RootedAllocator.h"
#include "sdk/runtime/String.h"
#include "sdk/runtime/corlib/GC.h"
#include "sdk/runtime/corlib/ThreadPool.h"
#include "sdk/runtime/fixture/FullHeap.h"
#include "sdk/runtime/tests/TestClasses.h"
#include "sdk/runtime/tests/SmallHandleTable.h"
#include "sdk/runtime/tests/ThreadCreationFails.h"

namespace Tests {

// A finalizer that waits for the pending finalizers, its own among them.
class WaitingFinalizable final : public System::Object {
  RT_CLASS(WaitingFinalizable, System::Object)

 public:
  void Finalize() override {
    rt::WaitForPendingFinalizers();
    finished.fetch_add(1);
  }
  static std::atomic<int32_t> finished;
};
std::atomic<int32_t> WaitingFinalizable::finished{0};

// A finalizer that holds the finalizer thread until the test opens the gate. The first
// one through the gate then runs the test's action, if one is set.
class GatedFinalizable final : public System::Object {
  RT_CLASS(GatedFinalizable, System::Object)

 public:
  void Finalize() override {
    entered.fetch_add(1);
    while (!open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (void (*action)() = then.exchange(nullptr)) {
      action();
      acted = true;
    }
  }
  static std::atomic<int32_t> entered;
  static std::atomic<bool> open;
  static std::atomic<void (*)()> then;
  static std::atomic<bool> acted;
};
std::atomic<int32_t> GatedFinalizable::entered{0};
std::atomic<bool> GatedFinalizable::open{false};
std::atomic<void (*)()> GatedFinalizable::then{nullptr};
std::atomic<bool> GatedFinalizable::acted{false};

// Pool work that waits for the pending finalizers.
class FinalizerWaitingWork final : public System::Object {
  RT_CLASS(FinalizerWaitingWork, System::Object)

 public:
  static void Run(System::Object*) {
    started = true;
    rt::WaitForPendingFinalizers();
    finished = true;
  }
  static std::atomic<bool> started;
  static std::atomic<bool> finished;
};
std::atomic<bool> FinalizerWaitingWork::started{false};
std::atomic<bool> FinalizerWaitingWork::finished{false};

// A finalizer that throws: a managed exception, a native one, or a value no exception class names.
class ThrowingFinalizable final : public System::Object {
  RT_CLASS(ThrowingFinalizable, System::Object)

 public:
  enum class Kind { kManaged, kNative, kOther };
  void Finalize() override {
    ran.fetch_add(1);
    switch (kind.load()) {
      case Kind::kManaged: rt::ThrowArgumentNull("finalized");
      case Kind::kNative: throw std::runtime_error("native failure in a finalizer");
      case Kind::kOther: throw 7;
    }
  }
  static std::atomic<Kind> kind;
  static std::atomic<int32_t> ran;
};
std::atomic<ThrowingFinalizable::Kind> ThrowingFinalizable::kind{ThrowingFinalizable::Kind::kManaged};
std::atomic<int32_t> ThrowingFinalizable::ran{0};

// A finalizer that asks to be finalized again the first time it runs, and when
// `resurrect` is set makes its object reachable again from a static root.
System::Object* volatile gResurrected;
class Reregistering final : public System::Object {
  RT_CLASS(Reregistering, System::Object)

 public:
  void Finalize() override {
    if (runs.fetch_add(1) > 0) return;
    System::GC::ReRegisterForFinalize(this);
    if (resurrect) gResurrected = this;
  }
  static std::atomic<int32_t> runs;
  static std::atomic<bool> resurrect;
};
std::atomic<int32_t> Reregistering::runs{0};
std::atomic<bool> Reregistering::resurrect{false};

}  // namespace Tests

RT_REFLECT(Tests::Reregistering) {
  b.Describe("Tests", "Reregistering", Tests::gTestImage, rt::kTypePublic | rt::kTypeSealed);
}

RT_REFLECT(Tests::ThrowingFinalizable) {
  b.Describe("Tests", "ThrowingFinalizable", Tests::gTestImage, rt::kTypePublic | rt::kTypeSealed);
}

RT_REFLECT(Tests::FinalizerWaitingWork) {
  b.Describe("Tests", "FinalizerWaitingWork", Tests::gTestImage, rt::kTypePublic | rt::kTypeSealed);
  b.Method("Run", &Tests::FinalizerWaitingWork::Run);
}

RT_REFLECT(Tests::WaitingFinalizable) {
  b.Describe("Tests", "WaitingFinalizable", Tests::gTestImage, rt::kTypePublic | rt::kTypeSealed);
}

RT_REFLECT(Tests::GatedFinalizable) {
  b.Describe("Tests", "GatedFinalizable", Tests::gTestImage, rt::kTypePublic | rt::kTypeSealed);
}

namespace {

constexpr int kCount = 1000;

class Collector : public testing::Test {
 public:
  static void SetUpTestSuite() { brelt_init("BRELT Root Domain"); }

  // Collects after wiping the stack below the caller, so stale copies of
  // pointers from finished helper frames do not keep objects alive.
  static void __attribute__((noinline)) CollectClean() {
    WipeStack();
    brelt_gc_collect(0);
    brelt_gc_collect(0);
  }

 protected:
  static void __attribute__((noinline)) WipeStack() {
    // Not memset: the buffer is dead once written, so an optimized build drops the store.
    char buffer[64 * 1024];
    explicit_bzero(buffer, sizeof buffer);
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

// A graph kept by a strong handle on its root, an array of nodes. Each node reaches one
// watched object through a field, one through a struct field and one through an array.
// The nodes are independent, so a stale word that the conservative stack scan mistakes
// for a pointer to a node keeps only a few objects alive; a stale copy of the root's
// address would keep the whole graph, which is why CollectClean wipes the stack first.
uint32_t __attribute__((noinline)) BuildGraph(std::vector<uint32_t>& weak) {
  auto root = rt::Array<Tests::Node*>::New(kCount);
  for (int i = 0; i < kCount; ++i) {
    auto* node = rt::New<Tests::Node>();
    node->value = i;
    node->name = System::String::FromUtf8("node");
    node->next = rt::New<Tests::Node>();
    node->tagged.target = rt::New<Tests::Leaf>();
    node->items = rt::Array<System::Object*>::New(1);
    node->items.Set(0, rt::New<Tests::Leaf>());
    weak.push_back(brelt_gchandle_new_weakref(node->next, false));
    weak.push_back(brelt_gchandle_new_weakref(node->tagged.target, false));
    weak.push_back(brelt_gchandle_new_weakref(node->items[0], false));
    root[i] = node;
  }
  return brelt_gchandle_new(root.get(), true);
}

// Checks the graph in its own frame, so no pointer into it stays in the test's frame.
bool __attribute__((noinline)) GraphIsIntact(uint32_t strong) {
  auto root = rt::Array<Tests::Node*>::Wrap(brelt_gchandle_get_target(strong));
  for (int i = 0; i < kCount; ++i) {
    if (root[i]->value != i || root[i]->name->ToUtf8() != "node") return false;
  }
  return root.Length() == kCount;
}

TEST_F(Collector, KeepsWhatStrongHandlesReachThroughFieldsStructsAndArrays) {
  std::vector<uint32_t> weak;
  uint32_t strong = BuildGraph(weak);
  CollectClean();
  EXPECT_EQ(CountLive(weak), static_cast<int>(weak.size()));
  EXPECT_TRUE(GraphIsIntact(strong));

  brelt_gchandle_free(strong);
  CollectClean();
  EXPECT_LT(CountLive(weak), static_cast<int>(weak.size()) / 10);
  for (uint32_t handle : weak) brelt_gchandle_free(handle);
}

// A native container in malloc'd memory whose storage the collector scans.
rt::RootedVector<Tests::Node*>* __attribute__((noinline)) FillRootedVector(std::vector<uint32_t>& weak) {
  auto* nodes = new rt::RootedVector<Tests::Node*>();
  for (int i = 0; i < kCount; ++i) {
    nodes->push_back(rt::New<Tests::Node>());
    weak.push_back(brelt_gchandle_new_weakref(nodes->back(), false));
  }
  return nodes;
}

TEST_F(Collector, KeepsObjectsHeldByRootedNativeContainers) {
  std::vector<uint32_t> weak;
  rt::RootedVector<Tests::Node*>* nodes = FillRootedVector(weak);
  CollectClean();
  EXPECT_EQ(CountLive(weak), kCount);
  delete nodes;
  CollectClean();
  EXPECT_LT(CountLive(weak), kCount / 10);
  for (uint32_t handle : weak) brelt_gchandle_free(handle);
}

// Volatile: nothing else reads it, so the compiler would otherwise drop the store the test relies on.
System::Object* volatile gStaticRoot;

TEST_F(Collector, KeepsObjectsReachableFromStaticData) {
  std::vector<uint32_t> weak;
  uint32_t strong = BuildGraph(weak);
  gStaticRoot = brelt_gchandle_get_target(strong);
  brelt_gchandle_free(strong);
  CollectClean();
  EXPECT_EQ(CountLive(weak), static_cast<int>(weak.size()));
  gStaticRoot = nullptr;
  for (uint32_t handle : weak) brelt_gchandle_free(handle);
}

// The holder spins, or sleeps in a futex wait that makes no intercepted call: it must
// stop for the collection either way.
TEST_F(Collector, KeepsObjectsHeldOnlyByAnotherRegisteredThreadsStack) {
  const struct {
    const char* name;
    void (*waitForStage2)(std::atomic<int>&);
  } holders[] = {
      {"spinning", [](std::atomic<int>& stage) {
         while (stage.load() != 2) std::this_thread::yield();
       }},
      {"in a futex wait", [](std::atomic<int>& stage) {
         for (int seen = stage.load(); seen != 2; seen = stage.load()) stage.wait(seen);
       }},
  };
  for (const auto& h : holders) {
    SCOPED_TRACE(h.name);
    std::atomic<int> stage{0};
    std::atomic<uint32_t> weak{0};
    std::thread holder([&] {
      rt::RegisterCurrentThread();
      Tests::Node* volatile local = rt::New<Tests::Node>();
      local->value = 42;
      weak = brelt_gchandle_new_weakref(local, false);
      stage = 1;
      h.waitForStage2(stage);
      EXPECT_EQ(local->value, 42);
      rt::UnregisterCurrentThread();
    });
    while (stage.load() != 1) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the holder is waiting
    CollectClean();
    EXPECT_NE(brelt_gchandle_get_target(weak), nullptr);
    stage = 2;
    stage.notify_all();
    holder.join();
    brelt_gchandle_free(weak);
  }
}

// Chains built on several registered threads at once (each from its own
// thread-local free lists) while another thread collects: every node a strong
// handle reaches keeps its value.
uint32_t __attribute__((noinline)) BuildChain(int length, int seed) {
  Tests::Node* head = nullptr;
  for (int i = 0; i < length; ++i) {
    auto* node = rt::New<Tests::Node>();
    node->value = seed + i;
    node->next = head;
    head = node;
  }
  return brelt_gchandle_new(head, true);
}

bool __attribute__((noinline)) ChainIsIntact(uint32_t strong, int length, int seed) {
  auto* node = static_cast<Tests::Node*>(brelt_gchandle_get_target(strong));
  for (int i = length - 1; i >= 0; --i, node = node->next) {
    if (node == nullptr || node->value != seed + i) return false;
  }
  return node == nullptr;
}

TEST_F(Collector, KeepsReachableObjectsMadeFromThreadLocalFreeListsWhileAnotherThreadCollects) {
  constexpr int kThreads = 4;
  constexpr int kLength = 20000;
  std::vector<uint32_t> strong(kThreads);
  std::atomic<bool> building{true};
  std::vector<std::thread> builders;
  for (int t = 0; t < kThreads; ++t) {
    builders.emplace_back([&, t] {
      rt::RegisterCurrentThread();
      strong[t] = BuildChain(kLength, t * kLength);
      rt::UnregisterCurrentThread();
    });
  }
  std::thread collector([&] {
    rt::RegisterCurrentThread();
    // A pause between collections: back to back, each stops the builders for the
    // whole mark, and a large heap or many marker threads starved them for minutes.
    while (building.load()) {
      brelt_gc_collect(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    rt::UnregisterCurrentThread();
  });
  for (std::thread& builder : builders) builder.join();
  building = false;
  collector.join();

  CollectClean();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(ChainIsIntact(strong[t], kLength, t * kLength)) << t;
  for (int t = 0; t < kThreads; ++t) brelt_gchandle_free(strong[t]);
}

// A fresh batch of garbage finalizable objects; the caller-thread flag starts over with
// it. A wait with no finalizer thread rightly runs on its caller whatever an earlier
// test left pending (an object a stale stack word held until then).
void __attribute__((noinline)) MakeFinalizable(int count, bool suppress) {
  Tests::Finalizable::ranOnCallerThread = false;
  for (int i = 0; i < count; ++i) {
    auto* object = rt::New<Tests::Finalizable>();
    if (suppress) rt::SuppressFinalize(object);
  }
}

// How many of a batch of garbage finalizable objects were finalized once `drain` returned.
template <class Drain>
int FinalizedAfter(bool suppress, Drain&& drain) {
  Tests::Finalizable::finalized = 0;
  MakeFinalizable(kCount, suppress);
  Collector::CollectClean();
  drain();
  return Tests::Finalizable::finalized.load();
}

TEST_F(Collector, RunsFinalizersOnTheFinalizerThread) {
  EXPECT_GT(FinalizedAfter(false, rt::WaitForPendingFinalizers), kCount * 9 / 10);
  EXPECT_FALSE(Tests::Finalizable::ranOnCallerThread.load());
}

TEST_F(Collector, SuppressedFinalizersDoNotRun) { EXPECT_EQ(FinalizedAfter(true, rt::WaitForPendingFinalizers), 0); }

TEST_F(Collector, ShutdownRunsPendingFinalizersAndStartingAgainResumesThem) {
  rt::Domain* domain = brelt_domain_get();
  EXPECT_GT(FinalizedAfter(false, brelt_shutdown), kCount * 9 / 10);
  EXPECT_EQ(brelt_domain_get(), nullptr);
  ASSERT_EQ(brelt_init("BRELT Root Domain"), domain);
  EXPECT_EQ(brelt_domain_get(), domain);
  EXPECT_GT(FinalizedAfter(false, rt::WaitForPendingFinalizers), kCount * 9 / 10);
  EXPECT_FALSE(Tests::Finalizable::ranOnCallerThread.load());
}

void __attribute__((noinline)) MakeReregistering() { rt::New<Tests::Reregistering>(); }

// A finalizer that registers its object for finalization again, whether or not it also
// makes the object reachable, has it finalized again once it is unreachable.
TEST_F(Collector, AnObjectItsFinalizerRegistersAgainIsFinalizedAgain) {
  for (const bool resurrect : {false, true}) {
    SCOPED_TRACE(resurrect ? "resurrected" : "not resurrected");
    Tests::Reregistering::runs = 0;
    Tests::Reregistering::resurrect = resurrect;
    MakeReregistering();
    CollectClean();
    rt::WaitForPendingFinalizers();
    // The second collection may already have found it again, unless it was made reachable.
    ASSERT_GE(Tests::Reregistering::runs.load(), 1);
    Tests::gResurrected = nullptr;
    // A stale word the conservative scan finds may hold it for a collection or two.
    for (int i = 0; i < 10 && Tests::Reregistering::runs.load() < 2; ++i) {
      CollectClean();
      rt::WaitForPendingFinalizers();
    }
    EXPECT_EQ(Tests::Reregistering::runs.load(), 2);
  }
}

// A wait that runs the pending finalizers itself, with no finalizer thread, leaves
// no stale word below its caller that keeps what it finalized reachable: once the
// collections that follow it, with nothing wiped, find the object unreachable, it is
// finalized again.
TEST_F(Collector, AnObjectAWaitFinalizedAndItsFinalizerRegisteredAgainIsFinalizedAgain) {
  rt::StopFinalizerThread();
  for (const bool resurrect : {false, true}) {
    SCOPED_TRACE(resurrect ? "resurrected" : "not resurrected");
    CollectClean();
    rt::WaitForPendingFinalizers();
    Tests::Reregistering::runs = 0;
    Tests::Reregistering::resurrect = resurrect;
    MakeReregistering();
    CollectClean();
    rt::WaitForPendingFinalizers();
    EXPECT_EQ(Tests::Reregistering::runs.load(), 1);
    Tests::gResurrected = nullptr;
    for (int i = 0; i < 10 && Tests::Reregistering::runs.load() < 2; ++i) {
      brelt_gc_collect(0);
      rt::WaitForPendingFinalizers();
    }
    EXPECT_EQ(Tests::Reregistering::runs.load(), 2);
  }
  rt::StartCollector();
}

void __attribute__((noinline)) MakeThrowingFinalizable(int count) {
  for (int i = 0; i < count; ++i) rt::New<Tests::ThrowingFinalizable>();
}

// Whatever a finalizer throws is reported and the next finalizer runs: nothing can catch
// it on the finalizer thread, and letting it go on would end the process.
TEST_F(Collector, AnExceptionEscapingAFinalizerIsReportedAndTheOthersStillRun) {
  using Kind = Tests::ThrowingFinalizable::Kind;
  const struct {
    const char* name;
    Kind kind;
  } cases[] = {{"managed", Kind::kManaged}, {"native", Kind::kNative}, {"other", Kind::kOther}};
  for (const auto& c : cases) {
    Tests::ThrowingFinalizable::kind = c.kind;
    Tests::ThrowingFinalizable::ran = 0;
    MakeThrowingFinalizable(100);
    CollectClean();
    rt::WaitForPendingFinalizers();
    EXPECT_GT(Tests::ThrowingFinalizable::ran.load(), 90) << c.name;
    EXPECT_GT(FinalizedAfter(false, rt::WaitForPendingFinalizers), kCount * 9 / 10) << c.name;
  }
}

// Hosts may shut down from more than one thread; each shutdown returns with the finalizers run.
TEST_F(Collector, ConcurrentShutdownsEachWaitForThePendingFinalizers) {
  rt::Domain* domain = brelt_domain_get();
  EXPECT_GT(FinalizedAfter(false,
                           [] {
                             std::thread other(brelt_shutdown);
                             brelt_shutdown();
                             other.join();
                           }),
            kCount * 9 / 10);
  ASSERT_EQ(brelt_init("BRELT Root Domain"), domain);
  EXPECT_GT(FinalizedAfter(false, rt::WaitForPendingFinalizers), kCount * 9 / 10);
  EXPECT_FALSE(Tests::Finalizable::ranOnCallerThread.load());
}

// Polls for up to 20 s.
template <class Done>
bool WaitFor(Done&& done) {
  for (int i = 0; i < 20000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

void __attribute__((noinline)) MakeGatedFinalizables(int count) {
  for (int i = 0; i < count; ++i) rt::New<Tests::GatedFinalizable>();
}

// Holds the finalizer thread in a gated finalizer, with the gate closed.
bool HoldTheFinalizerThread() {
  Tests::GatedFinalizable::entered = 0;
  Tests::GatedFinalizable::open = false;
  MakeGatedFinalizables(10);
  Collector::CollectClean();
  return WaitFor([] { return Tests::GatedFinalizable::entered.load() > 0; });
}

// Runs `work` on a detached thread, so that a test can give up on a call that never returns.
std::future<void> RunDetached(void (*work)()) {
  auto returned = std::make_shared<std::promise<void>>();
  std::future<void> done = returned->get_future();
  std::thread([returned, work] {
    work();
    returned->set_value();
  }).detach();
  return done;
}

bool ReturnsInTime(std::future<void>& call) {
  return call.valid() && call.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

// Starts the collector from new threads until one has to wait: only a stop under way holds
// a start that long. Returns that start's call, or none if no start waited within 10 s.
std::future<void> StartOnceAStopIsUnderWay() {
  for (int i = 0; i < 1000; ++i) {
    std::future<void> started = RunDetached(rt::StartCollector);
    if (started.wait_for(std::chrono::milliseconds(200)) == std::future_status::timeout) return started;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

// An init while a shutdown still joins the finalizer thread must leave one running once
// both return, or finalizers would run only when someone waits for them.
TEST_F(Collector, StartingWhileAStopJoinsTheFinalizerThreadLeavesOneRunning) {
  bool held = HoldTheFinalizerThread();
  std::future<void> stopped;
  std::future<void> started;
  if (held) {
    stopped = RunDetached(rt::StopFinalizerThread);
    started = StartOnceAStopIsUnderWay();
  }
  Tests::GatedFinalizable::open = true;
  ASSERT_TRUE(held);
  ASSERT_TRUE(started.valid()) << "no start waited for the stop";
  ASSERT_TRUE(ReturnsInTime(stopped));
  ASSERT_TRUE(ReturnsInTime(started));

  Tests::Finalizable::finalized = 0;
  MakeFinalizable(kCount, false);
  CollectClean();
  EXPECT_TRUE(WaitFor([] { return Tests::Finalizable::finalized.load() > kCount * 9 / 10; }));
  EXPECT_FALSE(Tests::Finalizable::ranOnCallerThread.load());
  rt::WaitForPendingFinalizers();
  rt::StartCollector();
}

// A wait begun while a stop joins the finalizer thread returns only once the finalizers
// pending then have run: a shutdown's callers rely on them having released what they hold.
TEST_F(Collector, WaitingForFinalizersDuringAStopReturnsOnceThePendingOnesHaveRun) {
  bool held = HoldTheFinalizerThread();
  Tests::Finalizable::finalized = 0;
  MakeFinalizable(kCount, false);
  CollectClean();
  std::future<void> stopped;
  std::future<void> started;
  std::future<int> finalizedOnReturn;
  if (held) {
    stopped = RunDetached(rt::StopFinalizerThread);
    started = StartOnceAStopIsUnderWay();
    finalizedOnReturn = std::async(std::launch::async, [] {
      rt::WaitForPendingFinalizers();
      return Tests::Finalizable::finalized.load();
    });
    finalizedOnReturn.wait_for(std::chrono::milliseconds(100));
  }
  Tests::GatedFinalizable::open = true;
  ASSERT_TRUE(held);
  ASSERT_TRUE(ReturnsInTime(stopped));
  ASSERT_TRUE(ReturnsInTime(started));
  EXPECT_GT(finalizedOnReturn.get(), kCount * 9 / 10);
}

// A finalizer may shut the runtime down or start it, alone or while a stop from another
// thread joins the finalizer thread. It can neither join its own thread nor wait for that
// stop, and finalizers run on their thread again once the host starts the runtime.
TEST_F(Collector, AFinalizerThatShutsDownOrStartsTheRuntimeWaitsForNoStop) {
  struct Case {
    const char* name;
    void (*action)();
    bool duringAStop;
  };
  const Case cases[] = {
      {"init during a stop", [] { brelt_init("BRELT Root Domain"); }, true},
      {"shutdown during a stop", brelt_shutdown, true},
      {"shutdown", brelt_shutdown, false},
      {"shutdown and init", [] {
         brelt_shutdown();
         brelt_init("BRELT Root Domain");
       }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tests::GatedFinalizable::acted = false;
    Tests::GatedFinalizable::then = c.action;
    ASSERT_TRUE(HoldTheFinalizerThread());
    std::future<void> stopped;
    std::future<void> started;
    if (c.duringAStop) {
      stopped = RunDetached(rt::StopFinalizerThread);
      started = StartOnceAStopIsUnderWay();
      ASSERT_TRUE(started.valid());
    }
    Tests::GatedFinalizable::open = true;
    ASSERT_TRUE(WaitFor([] { return Tests::GatedFinalizable::acted.load(); }));
    if (c.duringAStop) {
      ASSERT_TRUE(ReturnsInTime(stopped));
      ASSERT_TRUE(ReturnsInTime(started));
    }
    ASSERT_NE(brelt_init("BRELT Root Domain"), nullptr);
    Tests::Finalizable::finalized = 0;
    MakeFinalizable(kCount, false);
    CollectClean();
    EXPECT_TRUE(WaitFor([] { return Tests::Finalizable::finalized.load() > kCount * 9 / 10; }));
    EXPECT_FALSE(Tests::Finalizable::ranOnCallerThread.load());
  }
}

std::atomic<bool> gLeavingThreadHeld{false};
std::atomic<bool> gReleaseTheLeavingThread{false};

void HoldTheLeavingThread() {
  gLeavingThreadHeld = true;
  while (!gReleaseTheLeavingThread.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Once a finalizer's stop lets go of its thread, a new one may run finalizers beside it.
// A wait begun then returns only once the old thread's finalizer has run too, though the
// new thread's pass finds nothing left to take.
TEST_F(Collector, WaitingForFinalizersWhileTheThreadAFinalizerStoppedRunsOneWaitsForIt) {
  struct Case {
    const char* name;
    void (*action)();
    bool hostStarts;
  };
  const Case cases[] = {
      {"the finalizer starts the next thread", [] {
         rt::StopFinalizerThread();
         rt::StartCollector();
         HoldTheLeavingThread();
       }, false},
      {"the host starts the next thread", [] {
         rt::StopFinalizerThread();
         HoldTheLeavingThread();
       }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gLeavingThreadHeld = false;
    gReleaseTheLeavingThread = false;
    Tests::GatedFinalizable::acted = false;
    Tests::GatedFinalizable::then = c.action;
    bool held = HoldTheFinalizerThread();
    Tests::GatedFinalizable::open = true;
    held = held && WaitFor([] { return gLeavingThreadHeld.load(); });
    std::future<void> started;
    if (c.hostStarts) started = RunDetached(rt::StartCollector);
    std::future<void> drained = RunDetached(rt::WaitForPendingFinalizers);
    const bool returnedEarly = drained.wait_for(std::chrono::milliseconds(300)) == std::future_status::ready;
    gReleaseTheLeavingThread = true;
    ASSERT_TRUE(held);
    EXPECT_FALSE(returnedEarly);
    EXPECT_TRUE(ReturnsInTime(drained));
    EXPECT_TRUE(Tests::GatedFinalizable::acted.load());
    if (c.hostStarts) {
      ASSERT_TRUE(ReturnsInTime(started));
    }
    rt::StartCollector();
  }
}

// With no finalizer thread left, a wait runs the pending finalizers itself. A second wait
// begun while it still runs one returns only once that finalizer is done too, whether it
// finds the rest left for itself or a thread the host started meanwhile takes them.
TEST_F(Collector, AWaitBegunWhileAnotherRunsTheFinalizersItselfWaitsForIt) {
  void (*const registeredWait)() = [] {
    rt::RegisterCurrentThread();
    rt::WaitForPendingFinalizers();
    rt::UnregisterCurrentThread();
  };
  for (const bool hostStarts : {true, false}) {
    SCOPED_TRACE(hostStarts ? "the host starts a thread" : "no thread");
    gLeavingThreadHeld = false;
    gReleaseTheLeavingThread = false;
    rt::StopFinalizerThread();
    Tests::GatedFinalizable::acted = false;
    Tests::GatedFinalizable::then = HoldTheLeavingThread;
    Tests::GatedFinalizable::open = true;
    MakeGatedFinalizables(10);
    CollectClean();
    std::future<void> first = RunDetached(registeredWait);
    const bool held = WaitFor([] { return gLeavingThreadHeld.load(); });
    if (hostStarts) rt::StartCollector();
    std::future<void> second = RunDetached(registeredWait);
    const bool returnedEarly = second.wait_for(std::chrono::milliseconds(300)) == std::future_status::ready;
    gReleaseTheLeavingThread = true;
    Tests::GatedFinalizable::then = nullptr;
    ASSERT_TRUE(held);
    EXPECT_FALSE(returnedEarly);
    EXPECT_TRUE(ReturnsInTime(second));
    EXPECT_TRUE(ReturnsInTime(first));
    EXPECT_TRUE(Tests::GatedFinalizable::acted.load());
    rt::StartCollector();
  }
}

// A start whose finalizer thread could not be made leaves none to wait for: a wait
// then runs the pending finalizers itself. They become pending while threads still
// cannot be made, as the collection would otherwise make the thread for them.
TEST_F(Collector, WaitingForFinalizersAfterTheFinalizerThreadCouldNotBeMadeRunsThem) {
  rt::StopFinalizerThread();
  Tests::Finalizable::finalized = 0;
  {
    ThreadCreationFails failing;
    EXPECT_THROW(rt::StartCollector(), std::system_error);
    MakeFinalizable(kCount, false);
    CollectClean();
  }
  std::future<void> drained = RunDetached(rt::WaitForPendingFinalizers);
  const bool returned = ReturnsInTime(drained);
  rt::StartCollector();
  ASSERT_TRUE(returned);
  EXPECT_GT(Tests::Finalizable::finalized.load(), kCount * 9 / 10);
}

// A start whose finalizer thread cannot be made has failed: the host hears it as the
// null domain it checks for, not as an exception thrown through the C interface. The
// runtime stays shut down, so finalizers pending later get no thread of their own.
TEST_F(Collector, AStartWhoseFinalizerThreadCannotBeMadeAnswersNull) {
  rt::Domain* domain = brelt_domain_get();
  brelt_shutdown();
  {
    ThreadCreationFails failing;
    rt::Domain* started = domain;
    EXPECT_NO_THROW(started = brelt_init("BRELT Root Domain"));
    EXPECT_EQ(started, nullptr);
    EXPECT_EQ(brelt_domain_get(), nullptr);
  }
  Tests::Finalizable::ranOnCallerThread = false;
  EXPECT_GT(FinalizedAfter(false, rt::WaitForPendingFinalizers), kCount * 9 / 10);
  EXPECT_TRUE(Tests::Finalizable::ranOnCallerThread.exchange(false));
  ASSERT_EQ(brelt_init("BRELT Root Domain"), domain);
}

// The collector starts on its first use, which may come before the runtime's start and
// from any entry point. Its finalizer thread failing to appear must not fail that use
// with a native exception, which would end the host. A fresh process for each, so that
// the use starts the collector.
TEST(CollectorDeathTest, AFirstUseWhoseFinalizerThreadCannotBeMadeStillSucceeds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    bool (*use)();
  };
  const Case cases[] = {
      {"string", [] { return static_cast<System::String*>(brelt_string_new_wrapper("first"))->Length() == 5; }},
      {"object", [] { return rt::New<Tests::Node>() != nullptr; }},
      {"collection", [] {
         brelt_gc_collect(0);
         return true;
       }},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          bool used = false;
          {
            ThreadCreationFails failing;
            used = c.use();
          }
          std::_Exit(used ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << c.name;
  }
}

// The finalizer thread a failed first use could not make is made once finalizers are
// pending, so they run without anyone waiting for them, as they do after a start.
TEST(CollectorDeathTest, FinalizersRunAfterAFirstUseWhoseFinalizerThreadCouldNotBeMade) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        {
          ThreadCreationFails failing;
          rt::New<Tests::Node>();
        }
        Tests::Finalizable::finalized = 0;
        MakeFinalizable(kCount, false);
        Collector::CollectClean();
        std::_Exit(WaitFor([] { return Tests::Finalizable::finalized.load() > kCount * 9 / 10; }) ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// A start from a thread never attached needs a handle for its thread object: with
// every strong slot taken the runtime still starts, and the thread attaches later.
TEST_F(Collector, AStartFromANewThreadWithAFullHandleTableStillStarts) {
  rt::Domain* domain = brelt_domain_get();
  brelt_shutdown();
  System::Object* target = rt::New<Tests::Node>();
  std::vector<uint32_t> taken;
  rt::Domain* started = nullptr;
  System::Object* attached = nullptr;
  {
    SmallHandleTable small(false);
    for (uint32_t handle; (handle = rt::TryNewHandle(target, false)) != 0;) taken.push_back(handle);
    std::thread([&] {
      EXPECT_NO_THROW(started = brelt_init("BRELT Root Domain"));
      for (uint32_t handle : taken) rt::FreeHandle(handle);
      attached = brelt_thread_attach(started);
    }).join();
  }
  EXPECT_EQ(started, domain);
  EXPECT_EQ(brelt_domain_get(), domain);
  EXPECT_NE(attached, nullptr);
}

// Holds the collector's lock on a thread of its own until released: no thread can
// register with the collector meanwhile.
class CollectorLockHeld {
 public:
  CollectorLockHeld()
      : holder_([this] {
          GC_call_with_alloc_lock(
              [](void* self) -> void* {
                auto* held = static_cast<CollectorLockHeld*>(self);
                held->locked_ = true;
                while (!held->release_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return nullptr;
              },
              this);
        }) {
    while (!locked_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~CollectorLockHeld() {
    release_ = true;
    holder_.join();
  }

 private:
  std::atomic<bool> locked_{false};
  std::atomic<bool> release_{false};
  std::thread holder_;
};

// Registering takes heap memory: a start that returned before its finalizer thread had
// registered would let the caller fill the heap first, and the registration would then
// stop the process. So a start waits for it.
TEST_F(Collector, StartingReturnsOnceTheFinalizerThreadHasRegistered) {
  rt::StopFinalizerThread();
  std::future<void> started;
  bool returnedBeforeRegistering = false;
  {
    CollectorLockHeld lockHeld;
    started = RunDetached(rt::StartCollector);
    returnedBeforeRegistering = started.wait_for(std::chrono::milliseconds(300)) == std::future_status::ready;
  }
  ASSERT_TRUE(ReturnsInTime(started));
  EXPECT_FALSE(returnedBeforeRegistering);
  Tests::Finalizable::finalized = 0;
  MakeFinalizable(kCount, false);
  CollectClean();
  EXPECT_TRUE(WaitFor([] { return Tests::Finalizable::finalized.load() > kCount * 9 / 10; }));
  EXPECT_FALSE(Tests::Finalizable::ranOnCallerThread.load());
}

// The pool's workers may be waiting for the finalizers when a finalizer shuts the runtime
// down: its shutdown cannot wait for them, and the next one from outside joins them.
TEST_F(Collector, AFinalizerThatShutsDownWhileWorkWaitsForTheFinalizersWaitsForNoWorker) {
  using Tests::FinalizerWaitingWork;
  Tests::GatedFinalizable::acted = false;
  Tests::GatedFinalizable::then = brelt_shutdown;
  FinalizerWaitingWork::started = false;
  FinalizerWaitingWork::finished = false;
  ASSERT_TRUE(HoldTheFinalizerThread());
  ASSERT_TRUE(System::Threading::ThreadPool::QueueUserWorkItem(
      System::Threading::WaitCallback::BindStatic<&FinalizerWaitingWork::Run, FinalizerWaitingWork>(), nullptr));
  ASSERT_TRUE(WaitFor([] { return FinalizerWaitingWork::started.load(); }));
  Tests::GatedFinalizable::open = true;
  ASSERT_TRUE(WaitFor([] { return Tests::GatedFinalizable::acted.load(); }));
  EXPECT_TRUE(WaitFor([] { return FinalizerWaitingWork::finished.load(); }));
  ASSERT_NE(brelt_init("BRELT Root Domain"), nullptr);
  std::future<void> shutdown = RunDetached(brelt_shutdown);
  ASSERT_TRUE(ReturnsInTime(shutdown));
  ASSERT_NE(brelt_init("BRELT Root Domain"), nullptr);
}

std::atomic<bool> gShutdownAwaitsWork{false};

// Shuts the runtime down once pool work has begun to wait for the finalizers.
void ShutDownOnceWorkWaitsForTheFinalizers() {
  gShutdownAwaitsWork = true;
  WaitFor([] { return Tests::FinalizerWaitingWork::started.load(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  brelt_shutdown();
}

// With no finalizer thread left, a wait runs the finalizers as that thread would: one that
// shuts the runtime down while pool work waits for the finalizers waits for no worker either.
TEST_F(Collector, AFinalizerAWaitRunsThatShutsDownWhileWorkWaitsForTheFinalizersWaitsForNoWorker) {
  using Tests::FinalizerWaitingWork;
  rt::StopFinalizerThread();
  gShutdownAwaitsWork = false;
  Tests::GatedFinalizable::acted = false;
  Tests::GatedFinalizable::then = ShutDownOnceWorkWaitsForTheFinalizers;
  Tests::GatedFinalizable::open = true;
  FinalizerWaitingWork::started = false;
  FinalizerWaitingWork::finished = false;
  MakeGatedFinalizables(10);
  CollectClean();
  std::future<void> drained = RunDetached([] {
    rt::RegisterCurrentThread();
    rt::WaitForPendingFinalizers();
    rt::UnregisterCurrentThread();
  });
  ASSERT_TRUE(WaitFor([] { return gShutdownAwaitsWork.load(); }));
  ASSERT_TRUE(System::Threading::ThreadPool::QueueUserWorkItem(
      System::Threading::WaitCallback::BindStatic<&FinalizerWaitingWork::Run, FinalizerWaitingWork>(), nullptr));
  ASSERT_TRUE(WaitFor([] { return Tests::GatedFinalizable::acted.load(); }));
  EXPECT_TRUE(WaitFor([] { return FinalizerWaitingWork::finished.load(); }));
  ASSERT_TRUE(ReturnsInTime(drained));
  ASSERT_NE(brelt_init("BRELT Root Domain"), nullptr);
  std::future<void> shutdown = RunDetached(brelt_shutdown);
  ASSERT_TRUE(ReturnsInTime(shutdown));
  ASSERT_NE(brelt_init("BRELT Root Domain"), nullptr);
}

void __attribute__((noinline)) MakeWaitingFinalizables(int count) {
  for (int i = 0; i < count; ++i) rt::New<Tests::WaitingFinalizable>();
}

// The finalizer thread must not wait for itself: that would stop every later
// finalizer and hang whoever waits for them, shutdown included.
TEST_F(Collector, AFinalizerWaitingForPendingFinalizersDoesNotStopTheFinalizerThread) {
  MakeWaitingFinalizables(100);
  CollectClean();
  auto drained = std::make_shared<std::promise<void>>();
  std::thread([drained] {
    rt::WaitForPendingFinalizers();
    drained->set_value();
  }).detach();
  ASSERT_EQ(drained->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_GT(Tests::WaitingFinalizable::finished.load(), 90);
  EXPECT_GT(FinalizedAfter(false, rt::WaitForPendingFinalizers), kCount * 9 / 10);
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
  // The slot comes back under a new generation (the high bits), so the old id stays dead,
  // unless its generations are spent: then it is not handed out again.
  uint32_t reused = brelt_gchandle_new(object, true);
  if (strong >> 25 != 0x7fu) {
    EXPECT_EQ(reused & 0x01ffffffu, strong & 0x01ffffffu);
  }
  EXPECT_NE(reused, strong);
  EXPECT_EQ(brelt_gchandle_get_target(strong), nullptr);
  brelt_gchandle_free(reused);
  brelt_gchandle_free(weak);
  EXPECT_EQ(brelt_gchandle_get_target(0), nullptr);
}

TEST_F(Collector, WeakHandlesOnNullStayNullAndWeakReferencesAcceptNull) {
  uint32_t weak = brelt_gchandle_new_weakref(nullptr, false);
  EXPECT_NE(weak, 0u);
  EXPECT_EQ(brelt_gchandle_get_target(weak), nullptr);
  CollectClean();
  EXPECT_EQ(brelt_gchandle_get_target(weak), nullptr);
  brelt_gchandle_free(weak);

  auto* reference = rt::New<System::WeakReference>(static_cast<System::Object*>(nullptr));
  EXPECT_FALSE(reference->get_IsAlive());
  System::Object* object = rt::New<Tests::Node>();
  reference->set_Target(object);
  EXPECT_EQ(reference->get_Target(), object);
  reference->set_Target(nullptr);
  EXPECT_EQ(reference->get_Target(), nullptr);
}

TEST_F(Collector, StaleForgedAndTwiceFreedHandlesAnswerNullAndChangeNothing) {
  System::Object* object = rt::New<Tests::Node>();
  for (bool weak : {false, true}) {
    uint32_t handle = weak ? brelt_gchandle_new_weakref(object, false) : brelt_gchandle_new(object, false);
    brelt_gchandle_free(handle);
    EXPECT_EQ(brelt_gchandle_get_target(handle), nullptr) << "freed, weak " << weak;
    brelt_gchandle_free(handle);  // a second free must not list the slot twice
    uint32_t first = weak ? brelt_gchandle_new_weakref(object, false) : brelt_gchandle_new(object, false);
    uint32_t second = weak ? brelt_gchandle_new_weakref(object, false) : brelt_gchandle_new(object, false);
    EXPECT_NE(first, second) << "weak " << weak;
    brelt_gchandle_free(first);
    EXPECT_EQ(brelt_gchandle_get_target(second), object) << "weak " << weak;
    brelt_gchandle_free(second);
  }
  // Ids far past every slot handed out, in both tables, and the largest id.
  for (uint32_t forged : {0x7ffffff0u, 0x7ffffff1u, 0xfffffffeu, 0xffffffffu, 1u}) {
    EXPECT_EQ(brelt_gchandle_get_target(forged), nullptr) << forged;
    brelt_gchandle_free(forged);
  }
}

TEST_F(Collector, FreedHandleStaysDeadWhenItsSlotIsReused) {
  System::Object* first = rt::New<Tests::Node>();
  System::Object* second = rt::New<Tests::Node>();
  for (bool weak : {false, true}) {
    auto make = [&](System::Object* target) {
      return weak ? brelt_gchandle_new_weakref(target, false) : brelt_gchandle_new(target, false);
    };
    // Free and reuse one slot more often than its generations can tell apart: no
    // earlier id may come back, resolve while the newest lives, nor free it.
    std::vector<uint32_t> stale;
    uint32_t live = make(first);
    for (int round = 0; round < 300; ++round) {
      brelt_gchandle_free(live);
      stale.push_back(live);
      live = make(second);
    }
    for (uint32_t id : stale) {
      ASSERT_NE(id, live) << std::hex << id << " weak " << weak;
      ASSERT_EQ(brelt_gchandle_get_target(id), nullptr) << std::hex << id << " weak " << weak;
      brelt_gchandle_free(id);
    }
    EXPECT_EQ(brelt_gchandle_get_target(live), second) << "weak " << weak;
    brelt_gchandle_free(live);
    EXPECT_EQ(brelt_gchandle_get_target(live), nullptr) << "weak " << weak;
  }
}

// Threads making and freeing handles at once share the free slots: an id freed on
// one thread never resolves again, whichever thread's handle its slot serves now,
// also past the generations a slot can tell apart.
TEST_F(Collector, HandlesMadeAndFreedOnManyThreadsNeverResolveStaleIds) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  // No collection starts while the threads churn: the handles are what is tested.
  brelt_gc_set_mode(2);
  std::vector<System::Object*> targets;
  for (int t = 0; t < kThreads; ++t) targets.push_back(rt::New<Tests::Node>());
  std::mutex staleMutex;
  std::vector<uint32_t> stale;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (bool weak : {false, true}) {
        auto make = [&] {
          return weak ? brelt_gchandle_new_weakref(targets[t], false) : brelt_gchandle_new(targets[t], false);
        };
        uint32_t live = make();
        for (int round = 0; round < kRounds; ++round) {
          brelt_gchandle_free(live);
          std::vector<uint32_t> seen;
          {
            std::lock_guard lock(staleMutex);
            stale.push_back(live);
            seen = stale;
          }
          live = make();
          if (brelt_gchandle_get_target(live) != targets[t]) ++wrong;
          for (uint32_t id : seen)
            if (brelt_gchandle_get_target(id) != nullptr) ++wrong;
        }
        brelt_gchandle_free(live);
      }
    });
  for (std::thread& thread : threads) thread.join();
  brelt_gc_set_mode(1);
  EXPECT_EQ(wrong.load(), 0);
  int resolving = 0;
  for (uint32_t id : stale) resolving += brelt_gchandle_get_target(id) != nullptr;
  EXPECT_EQ(resolving, 0);
}

TEST_F(Collector, ReportsHeapSizesAndTimeSlice) {
  EXPECT_GT(brelt_gc_get_heap_size(), 0);
  EXPECT_GT(brelt_gc_get_used_size(), 0);
  EXPECT_LE(brelt_gc_get_used_size(), brelt_gc_get_heap_size());
  EXPECT_FALSE(brelt_gc_is_incremental());
  const GC_timeval_s saved = GC_get_time_limit_tv();
  brelt_gc_set_max_time_slice_ns(3000000);
  EXPECT_EQ(brelt_gc_get_max_time_slice_ns(), 3000000);

  // A slice shorter than nothing is the shortest one, not an endless pause.
  const struct {
    int64_t ns;
    unsigned long ms, nsec;
  } kSlices[] = {{2500000, 2, 500000}, {0, 0, 0}, {-1, 0, 0}, {-3000000, 0, 0}, {INT64_MIN, 0, 0}};
  for (const auto& slice : kSlices) {
    brelt_gc_set_max_time_slice_ns(slice.ns);
    GC_timeval_s limit = GC_get_time_limit_tv();
    EXPECT_EQ(limit.tv_ms, slice.ms) << slice.ns;
    EXPECT_EQ(limit.tv_nsec, slice.nsec) << slice.ns;
    EXPECT_EQ(brelt_gc_get_max_time_slice_ns(), std::max<int64_t>(slice.ns, 0));
  }
  brelt_gc_set_max_time_slice_ns(0);
  GC_set_time_limit_tv(saved);
}

// The engine's incremental collection saves the slice, lends the collector its frame's
// budget and puts the saved slice back: the collector must be left with the limit it had,
// its own default included, not with a slice of nothing.
TEST_F(Collector, TimeSliceSavedAndRestoredLeavesTheCollectorsLimit) {
  const GC_timeval_s saved = GC_get_time_limit_tv();
  const struct {
    unsigned long ms, nsec;
    int64_t ns;  // what the slice reads as
  } kLimits[] = {
      {saved.tv_ms, saved.tv_nsec, static_cast<int64_t>(saved.tv_ms) * 1000000 + static_cast<int64_t>(saved.tv_nsec)},
      {7, 250000, 7250000},
      {0, 0, 0},
      {GC_TIME_UNLIMITED, 0, int64_t{GC_TIME_UNLIMITED} * 1000000},
  };
  for (const auto& limit : kLimits) {
    GC_set_time_limit_tv({limit.ms, limit.nsec});
    const int64_t kept = brelt_gc_get_max_time_slice_ns();
    EXPECT_EQ(kept, limit.ns) << limit.ms;
    brelt_gc_set_max_time_slice_ns(1500000);
    brelt_gc_set_max_time_slice_ns(kept);
    GC_timeval_s now = GC_get_time_limit_tv();
    EXPECT_EQ(now.tv_ms, limit.ms) << limit.ms;
    EXPECT_EQ(now.tv_nsec, limit.nsec) << limit.ms;
  }
  GC_set_time_limit_tv(saved);
  EXPECT_NE(saved.tv_ms, 0u) << "the collector's own default is a real slice";
}

constexpr int kGarbageNodes = 300000;

// Allocates far more small garbage than the heap holds, enough for the
// collector to start collections of its own when it may.
void __attribute__((noinline)) AllocateGarbage() {
  for (int i = 0; i < kGarbageNodes; ++i) brelt_object_new(Tests::Node::StaticClass());
}

TEST_F(Collector, ModeDecidesWhichCollectionsRun) {
  // 0: none at all, not even an explicit one.
  brelt_gc_set_mode(0);
  std::vector<uint32_t> handles = WeakHandlesOnGarbage(Tests::Node::StaticClass());
  CollectClean();
  EXPECT_EQ(CountLive(handles), kCount);

  // 2: only explicit collections; allocating far more than the heap holds starts none.
  brelt_gc_set_mode(2);
  AllocateGarbage();
  EXPECT_EQ(CountLive(handles), kCount);
  CollectClean();
  EXPECT_LT(CountLive(handles), kCount / 10);
  for (uint32_t handle : handles) brelt_gchandle_free(handle);

  // 1: the collector starts collections by itself again. Garbage of twice
  // the heap cannot fit without one, however far earlier work grew the heap.
  brelt_gc_set_mode(1);
  handles = WeakHandlesOnGarbage(Tests::Node::StaticClass());
  WipeStack();
  const size_t roundBytes = size_t{kGarbageNodes} * brelt_class_instance_size(Tests::Node::StaticClass());
  const size_t rounds = 2 * brelt_gc_get_heap_size() / roundBytes + 1;
  for (size_t round = 0; round < rounds; ++round) AllocateGarbage();
  EXPECT_LT(CountLive(handles), kCount);
  for (uint32_t handle : handles) brelt_gchandle_free(handle);
}

// Engine code cannot unwind a managed exception: with every slot of a table
// taken, the embedding interface ends the process with a message instead.
// Each table fills in the child only.
TEST_F(Collector, TheEmbeddingInterfaceStopsTheProcessWhenAHandleTableIsFull) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    bool weak;
    const char* message;
  } cases[] = {{false, "no strong GC handle is left"}, {true, "no weak GC handle is left"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_DEATH(
        {
          System::Object* target = rt::New<Tests::Node>();
          SmallHandleTable small(c.weak);
          // Null targets fill the weak table without a disappearing link each.
          while (rt::TryNewHandle(nullptr, c.weak) != 0) {
          }
          if (c.weak) {
            brelt_gchandle_new_weakref(target, false);
          } else {
            brelt_gchandle_new(target, true);
          }
        },
        c.message);
  }
}

// With the heap full, making the OutOfMemoryException would itself need the heap.
// The heap is limited to its present size in the child only.
TEST_F(Collector, AFullHeapRaisesOutOfMemoryAndRecovers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        rt::SetCollectorMode(0);
        rt::FillHeapAtItsPresentSize(false);
        for (int attempt = 0; attempt < 2; ++attempt) {
          System::Object* thrown = nullptr;
          if (rt::CatchInto(&thrown, [] { rt::New<Tests::Node>(); })) std::exit(1);
          auto* exception = static_cast<System::Exception*>(thrown);
          if (!exception || exception->GetClass() != System::OutOfMemoryException::StaticClass()) std::exit(2);
          if (!exception->_message || exception->_message->ToUtf8().find("Insufficient memory") != 0) std::exit(3);
        }
        rt::SetCollectorMode(1);
        rt::Collect();
        std::exit(rt::New<Tests::Node>() ? 0 : 4);
      },
      testing::ExitedWithCode(0), "");
}

// Weak handles taken on nodes while the heap is full; the nodes are garbage once this returns.
std::vector<uint32_t> __attribute__((noinline)) WeakHandlesTakenOnAFullHeap() {
  auto nodes = rt::Array<Tests::Node*>::New(kCount);
  for (int i = 0; i < kCount; ++i) nodes[i] = rt::New<Tests::Node>();
  rt::FreeHandle(rt::NewHandle(nodes[0], true));  // the weak table has its first chunk
  rt::FillHeapAtItsPresentSize(false);
  std::vector<uint32_t> handles;
  handles.reserve(kCount);
  for (int i = 0; i < kCount; ++i) {
    if (uint32_t handle = rt::TryNewHandle(nodes[i], true)) handles.push_back(handle);
    nodes[i] = nullptr;
  }
  return handles;
}

// The collector's record that clears a weak handle needs heap memory too: a handle handed
// out without one would answer its target's address after the target was freed.
TEST_F(Collector, AWeakHandleTakenOnAFullHeapIsClearedWithItsTarget) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        rt::SetCollectorMode(0);
        std::vector<uint32_t> handles = WeakHandlesTakenOnAFullHeap();
        rt::SetCollectorMode(1);
        CollectClean();
        int live = CountLive(handles);
        std::fprintf(stderr, "%d of %zu weak handles still answer\n", live, handles.size());
        std::exit(live <= kCount / 10 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Finalizable objects made on a full heap, each into a block freed for it, or made before
// with their finalizers suppressed and registered again there: either way only the
// collector's record of the finalizer lacks room. Answers how many calls returned.
int __attribute__((noinline)) FinalizersRegisteredOnAFullHeap(bool again) {
  rt::New<Tests::Finalizable>();  // the collector has its table of finalizers
  auto objects = rt::Array<Tests::Finalizable*>::New(kCount);
  size_t size = static_cast<size_t>(Tests::Finalizable::StaticClass()->instanceSize);
  std::vector<void*> blocks;
  for (int i = 0; i < kCount; ++i) {
    if (again) {
      objects[i] = rt::New<Tests::Finalizable>();
      rt::SuppressFinalize(objects[i]);
    } else {
      blocks.push_back(rt::AllocRaw(size, false));
    }
  }
  rt::FillHeapAtItsPresentSize(true);
  for (void* block : blocks) rt::FreeRoot(block);
  int registered = 0;
  for (int i = 0; i < kCount; ++i) {
    System::Object* thrown = nullptr;
    registered += rt::CatchInto(&thrown, [&] {
      if (again) {
        rt::ReRegisterForFinalize(objects[i]);
      } else {
        rt::New<Tests::Finalizable>();
      }
    });
    objects[i] = nullptr;
  }
  return registered;
}

// A call that returns must leave the object with its finalizer: one that never runs leaks
// what it frees.
TEST_F(Collector, AFinalizerRegisteredOnAFullHeapRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (bool again : {false, true}) {
    SCOPED_TRACE(again ? "registered again" : "made");
    EXPECT_EXIT(
        {
          rt::SetCollectorMode(0);
          Tests::Finalizable::finalized = 0;
          int registered = FinalizersRegisteredOnAFullHeap(again);
          rt::SetCollectorMode(1);
          CollectClean();
          rt::WaitForPendingFinalizers();
          int finalized = Tests::Finalizable::finalized.load();
          std::fprintf(stderr, "%d finalized after %d registrations\n", finalized, registered);
          std::exit(finalized >= registered * 9 / 10 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}

// The heap full before the collector started: the OutOfMemoryException could not be
// prepared, and making one on demand needs the heap it has run out of. The process
// stops with a message instead of recursing into a stack overflow. A fresh child,
// whose collector has not started before the heap is filled.
TEST(CollectorDeathTest, AHeapFullBeforeStartStopsTheProcessWithAMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        GC_INIT();
        GC_disable();
        GC_set_max_heap_size(GC_get_heap_size());
        for (size_t bytes = size_t{1} << 16; bytes >= 16; bytes /= 2) {
          while (GC_MALLOC_ATOMIC(bytes)) {
          }
        }
        rt::StartCollector();
        rt::New<Tests::Node>();
      },
      "out of memory");
}

// The interface's makers that need a strong handle answer null while every strong slot
// is taken, as the object makers do for a full heap: a managed exception thrown through
// the C interface would end the host. The exception was caught there, so the log names
// the function that caught it, not an unhandled exception.
TEST_F(Collector, TheEmbeddingInterfaceAnswersNullForWhatNeedsAHandleOfAFullTable) {
  // A class no System.Type was made for yet.
  rt::Class* fresh = nullptr;
  for (int32_t rank = 3; !fresh && rank <= static_cast<int32_t>(rt::kMaxArrayRank); ++rank) {
    rt::Class* candidate = rt::ArrayClassOf(Tests::Node::StaticClass(), rank)->Ready();
    if (!candidate->typeObject) fresh = candidate;
  }
  ASSERT_NE(fresh, nullptr);
  const struct {
    const char* function;
    System::Object* (*make)(rt::Class* fresh);
  } cases[] = {
      {"brelt_type_get_object", [](rt::Class* klass) { return brelt_type_get_object(brelt_class_get_type(klass)); }},
      {"brelt_thread_attach",
       [](rt::Class*) {
         // Only a thread never attached needs a handle.
         System::Object* attached = nullptr;
         std::thread([&] { attached = brelt_thread_attach(brelt_domain_get()); }).join();
         return attached;
       }},
  };
  System::Object* target = rt::New<Tests::Node>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    std::vector<uint32_t> taken;
    {
      SmallHandleTable small(false);
      for (uint32_t handle; (handle = rt::TryNewHandle(target, false)) != 0;) taken.push_back(handle);
      System::Object* made = target;
      testing::internal::CaptureStderr();
      EXPECT_NO_THROW(made = c.make(fresh));
      const std::string log = testing::internal::GetCapturedStderr();
      EXPECT_EQ(made, nullptr);
      EXPECT_NE(log.find("caught by " + std::string(c.function) + ": System.OutOfMemoryException"), std::string::npos)
          << log;
      EXPECT_EQ(log.find("Unhandled"), std::string::npos) << log;
    }
    for (uint32_t handle : taken) rt::FreeHandle(handle);
    EXPECT_NE(c.make(fresh), nullptr);
  }
}

// Every strong slot taken: a further handle raises OutOfMemoryException (whose
// own throw needs a handle too), and handles work again once one is freed.
TEST_F(Collector, AFullStrongHandleTableRaisesOutOfMemoryAndRecovers) {
  System::Object* target = rt::New<Tests::Node>();
  SmallHandleTable small(false);
  std::vector<uint32_t> taken;
  for (uint32_t handle; (handle = rt::TryNewHandle(target, false)) != 0;) taken.push_back(handle);
  System::Object* thrown = nullptr;
  EXPECT_FALSE(rt::CatchInto(&thrown, [&] { taken.push_back(rt::NewHandle(target, false)); }));
  ASSERT_NE(thrown, nullptr);
  EXPECT_EQ(thrown->GetClass(), System::OutOfMemoryException::StaticClass());
  EXPECT_EQ(rt::TryNewHandle(target, false), 0u);
  uint32_t weak = rt::TryNewHandle(target, true);
  EXPECT_NE(weak, 0u) << "the weak table is apart";
  rt::FreeHandle(weak);

  rt::FreeHandle(taken.back());
  taken.back() = rt::NewHandle(target, false);
  EXPECT_EQ(rt::HandleTarget(taken.back()), target);
  for (uint32_t handle : taken) rt::FreeHandle(handle);
}

}  // namespace

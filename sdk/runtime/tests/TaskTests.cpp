#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "sdk/runtime/Embedding.h"
#include "sdk/runtime/corlib/List.h"
#include "sdk/runtime/corlib/Monitor.h"
#include "sdk/runtime/corlib/Tasks.h"
#include "sdk/runtime/corlib/Thread.h"
#include "sdk/runtime/corlib/ThreadPool.h"
#include "sdk/runtime/tests/TestClasses.h"
#include "sdk/runtime/tests/ThreadCreationFails.h"

namespace TaskTests {

using System::Object;
using System::Threading::SendOrPostCallback;

// What the callbacks of these tests saw, in order: a letter each, and the threads they ran on.
struct Journal {
  std::mutex mutex;
  std::string letters;
  int32_t lastThreadId = 0;
  std::atomic<int32_t> counted{0};

  void Note(char letter) {
    std::lock_guard lock(mutex);
    letters += letter;
    lastThreadId = System::Threading::Thread::get_CurrentThread()->get_ManagedThreadId();
  }
  bool Empty() {
    std::lock_guard lock(mutex);
    return letters.empty();
  }
  std::string Take() {
    std::lock_guard lock(mutex);
    return std::exchange(letters, {});
  }
};
Journal gJournal;

class Callbacks final : public Object {
  RT_CLASS(Callbacks, Object)

 public:
  static void Count(Object*) { gJournal.counted.fetch_add(1); }
  static void CountSlowly(Object*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gJournal.counted.fetch_add(1);
  }
  static void Raise(Object*) { rt::ThrowInvalidOperation("work item failed on purpose"); }
  static void RaiseNative(Object*) { throw std::runtime_error("native failure in a work item"); }
  static void RaiseOther(Object*) { throw 7; }
  static void NoteA() { gJournal.Note('A'); }
  static void NoteB() { gJournal.Note('B'); }
  static void RaiseNow() { rt::ThrowInvalidOperation("continuation failed on purpose"); }
  static void RaiseNativeNow() { throw std::runtime_error("native failure in a continuation"); }
  static void NoteState(Object* state) { gJournal.Note(static_cast<char>(*static_cast<int32_t*>(brelt_object_unbox(state)))); }
  static void SetEvent(Object* event) { static_cast<System::Threading::ManualResetEvent*>(event)->Set(); }
  static void StopPool(Object*) { rt::StopThreadPool(); }
  // Holds its worker until the gate opens.
  static void WaitAtGate(Object*) {
    gJournal.counted.fetch_add(1);
    while (!gateOpen.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Holds its worker until released, and says when it began and ended.
  static void Hold(Object*) {
    held = true;
    while (!released.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    heldDone = true;
  }
  static inline std::atomic<bool> gateOpen{false};
  static inline std::atomic<bool> held{false};
  static inline std::atomic<bool> released{false};
  static inline std::atomic<bool> heldDone{false};
};

// Queues what is posted to it and runs it when told to, as a main-thread context does.
class QueueingContext final : public System::Threading::SynchronizationContext {
  RT_CLASS(QueueingContext, System::Threading::SynchronizationContext)

 public:
  void _ctor() { pending = rt::New<System::Collections::Generic::List<Object*>>(); }
  void Post(SendOrPostCallback* d, Object* state) override {
    System::Threading::Monitor::Enter(this);
    pending->Add(d);
    pending->Add(state);
    System::Threading::Monitor::Exit(this);
  }
  int32_t RunPending() {
    System::Threading::Monitor::Enter(this);
    auto items = pending->ToArray();
    pending->Clear();
    System::Threading::Monitor::Exit(this);
    for (int32_t i = 0; i < items.Length(); i += 2) static_cast<SendOrPostCallback*>(items[i])->Invoke(items[i + 1]);
    return items.Length() / 2;
  }

  System::Collections::Generic::List<Object*>* pending;
};

// A context that refuses every post, as one that has shut down may.
class RefusingContext final : public System::Threading::SynchronizationContext {
  RT_CLASS(RefusingContext, System::Threading::SynchronizationContext)

 public:
  void Post(SendOrPostCallback*, Object*) override { rt::ThrowInvalidOperation("context refused the post"); }
};

}  // namespace TaskTests

RT_REFLECT(TaskTests::Callbacks) {
  using TaskTests::Callbacks;
  b.Describe("Tests", "TaskCallbacks", Tests::gTestImage, rt::kTypePublic);
  b.Method("Count", &Callbacks::Count);
  b.Method("CountSlowly", &Callbacks::CountSlowly);
  b.Method("Raise", &Callbacks::Raise);
  b.Method("RaiseNative", &Callbacks::RaiseNative);
  b.Method("RaiseOther", &Callbacks::RaiseOther);
  b.Method("NoteA", &Callbacks::NoteA);
  b.Method("NoteB", &Callbacks::NoteB);
  b.Method("RaiseNow", &Callbacks::RaiseNow);
  b.Method("RaiseNativeNow", &Callbacks::RaiseNativeNow);
  b.Method("NoteState", &Callbacks::NoteState);
  b.Method("SetEvent", &Callbacks::SetEvent);
  b.Method("StopPool", &Callbacks::StopPool);
  b.Method("WaitAtGate", &Callbacks::WaitAtGate);
  b.Method("Hold", &Callbacks::Hold);
}

RT_REFLECT(TaskTests::QueueingContext) {
  using TaskTests::QueueingContext;
  b.Describe("Tests", "QueueingContext", Tests::gTestImage, rt::kTypePublic);
  b.Field("pending", &QueueingContext::pending);
  b.Ctor(&QueueingContext::_ctor);
  b.Method("Post", &QueueingContext::Post, rt::kMethodPublic | rt::kMethodVirtual);
}

RT_REFLECT(TaskTests::RefusingContext) {
  using TaskTests::RefusingContext;
  b.Describe("Tests", "RefusingContext", Tests::gTestImage, rt::kTypePublic);
  b.Method("Post", &RefusingContext::Post, rt::kMethodPublic | rt::kMethodVirtual);
}

namespace {

using System::Threading::ManualResetEvent;
using System::Threading::SendOrPostCallback;
using System::Threading::SynchronizationContext;
using System::Threading::ThreadPool;
using System::Threading::WaitCallback;
using System::Threading::Tasks::Task;
using System::Threading::Tasks::TaskCompletionSource;
using TaskTests::Callbacks;
using TaskTests::gJournal;

template <auto Fn>
WaitCallback* Callback() {
  return WaitCallback::BindStatic<Fn, Callbacks>();
}

template <auto Fn>
rt::Action<>* Continuation() {
  return rt::Action<>::BindStatic<Fn, Callbacks>();
}

int32_t CurrentThreadId() { return System::Threading::Thread::get_CurrentThread()->get_ManagedThreadId(); }

// The class of the exception the body raised, or null.
rt::Class* Raised(auto&& body) {
  System::Object* cell = nullptr;
  rt::CatchInto(&cell, body);
  return cell ? cell->GetClass() : nullptr;
}

class Threading : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { brelt_init("BRELT Root Domain"); }
  void SetUp() override {
    gJournal.Take();
    gJournal.counted = 0;
    SynchronizationContext::SetSynchronizationContext(nullptr);
  }
  void TearDown() override { SynchronizationContext::SetSynchronizationContext(nullptr); }
};

TEST_F(Threading, PoolRunsEveryItemOnItsWorkersAndSurvivesAFailingOne) {
  int32_t workers = 0, io = 0;
  ThreadPool::GetMaxThreads(workers, io);
  EXPECT_GE(workers, 2);
  EXPECT_EQ(io, workers);

  ASSERT_TRUE(ThreadPool::QueueUserWorkItem(Callback<&Callbacks::Raise>()));
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(ThreadPool::QueueUserWorkItem(Callback<&Callbacks::Count>(), nullptr));
  auto* done = rt::New<ManualResetEvent>(false);
  ThreadPool::QueueUserWorkItem(Callback<&Callbacks::SetEvent>(), done);
  ASSERT_TRUE(done->WaitOne(10000));
  // Items start in queue order, so the last one starting means all others started.
  for (int spin = 0; gJournal.counted < 200 && spin < 10000; ++spin) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(gJournal.counted.load(), 200);

  auto* state = rt::Box(int32_t{'S'});
  ThreadPool::QueueUserWorkItem(WaitCallback::BindStatic<&Callbacks::NoteState, Callbacks>(), state);
  for (int spin = 0; gJournal.Empty() && spin < 10000; ++spin) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(gJournal.Take(), "S");
  EXPECT_NE(gJournal.lastThreadId, CurrentThreadId());
  EXPECT_EQ(Raised([] { ThreadPool::QueueUserWorkItem(nullptr, nullptr); }), System::ArgumentNullException::StaticClass());
}

// Nothing on a worker can catch what an item lets escape: a native exception is reported
// as a managed one is, and the worker goes on with the queue.
TEST_F(Threading, PoolSurvivesAnItemThatThrowsANativeException) {
  const struct {
    const char* name;
    WaitCallback* (*raise)();
  } cases[] = {{"native", &Callback<&Callbacks::RaiseNative>}, {"other", &Callback<&Callbacks::RaiseOther>}};
  int32_t workers = 0, io = 0;
  ThreadPool::GetMaxThreads(workers, io);
  for (const auto& c : cases) {
    gJournal.counted = 0;
    // One failing item per worker, so that every worker meets one.
    for (int32_t i = 0; i < workers; ++i) ASSERT_TRUE(ThreadPool::QueueUserWorkItem(c.raise())) << c.name;
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(ThreadPool::QueueUserWorkItem(Callback<&Callbacks::Count>())) << c.name;
    rt::StopThreadPool();
    EXPECT_EQ(gJournal.counted.load(), 50) << c.name;
    rt::OpenThreadPool();
  }
}

TEST_F(Threading, StoppingThePoolRunsWhatWasQueuedThenRefusesUntilReopened) {
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(ThreadPool::QueueUserWorkItem(Callback<&Callbacks::CountSlowly>()));
  rt::StopThreadPool();
  EXPECT_EQ(gJournal.counted.load(), 40);
  EXPECT_FALSE(ThreadPool::QueueUserWorkItem(Callback<&Callbacks::Count>()));
  rt::OpenThreadPool();
  auto* done = rt::New<ManualResetEvent>(false);
  ASSERT_TRUE(ThreadPool::QueueUserWorkItem(Callback<&Callbacks::SetEvent>(), done));
  EXPECT_TRUE(done->WaitOne(10000));
}

// A pool that cannot make its workers refuses the item, as a shut-down one does, so a
// post runs it at once; no native error reaches the caller. It makes them once it can.
TEST_F(Threading, APoolThatCannotMakeItsWorkersRefusesItemsUntilItCan) {
  rt::StopThreadPool();
  rt::OpenThreadPool();
  {
    ThreadCreationFails failing;
    bool queued = true;
    EXPECT_NO_THROW(queued = ThreadPool::QueueUserWorkItem(Callback<&Callbacks::Count>()));
    EXPECT_FALSE(queued);
    auto* context = rt::New<SynchronizationContext>();
    EXPECT_NO_THROW(context->Post(Callback<&Callbacks::Count>(), nullptr));
    EXPECT_EQ(gJournal.counted.load(), 1);
  }
  auto* done = rt::New<ManualResetEvent>(false);
  ASSERT_TRUE(ThreadPool::QueueUserWorkItem(Callback<&Callbacks::SetEvent>(), done));
  EXPECT_TRUE(done->WaitOne(10000));
}

TEST_F(Threading, ReopeningThePoolWhileAStopDrainsKeepsWorkersForLaterItems) {
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(ThreadPool::QueueUserWorkItem(Callback<&Callbacks::CountSlowly>()));
  std::thread stopper([] { rt::StopThreadPool(); });
  while (ThreadPool::QueueUserWorkItem(Callback<&Callbacks::Count>())) std::this_thread::yield();  // until the stop began
  rt::OpenThreadPool();
  auto* duringStop = rt::New<ManualResetEvent>(false);
  ASSERT_TRUE(ThreadPool::QueueUserWorkItem(Callback<&Callbacks::SetEvent>(), duringStop));
  stopper.join();
  EXPECT_TRUE(duringStop->WaitOne(10000));

  auto* afterStop = rt::New<ManualResetEvent>(false);
  ASSERT_TRUE(ThreadPool::QueueUserWorkItem(Callback<&Callbacks::SetEvent>(), afterStop));
  EXPECT_TRUE(afterStop->WaitOne(10000));
  // The reopen's workers stay: a stop from outside joins them, so no item counts into the next test.
  rt::StopThreadPool();
  rt::OpenThreadPool();
}

// A reopen during a stop's drain starts workers that may take an item queued before the
// stop while the stop's own workers are busy: the stop returns only once that item has run.
TEST_F(Threading, AStopWaitsForTheItemsQueuedBeforeItThatAReopensWorkersTook) {
  int32_t workers = 0, io = 0;
  ThreadPool::GetMaxThreads(workers, io);
  Callbacks::gateOpen = false;
  Callbacks::held = false;
  Callbacks::released = false;
  Callbacks::heldDone = false;
  for (int32_t i = 0; i < workers; ++i) ASSERT_TRUE(ThreadPool::QueueUserWorkItem(Callback<&Callbacks::WaitAtGate>()));
  for (int spin = 0; gJournal.counted < workers && spin < 20000; ++spin) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(gJournal.counted.load(), workers);
  ASSERT_TRUE(ThreadPool::QueueUserWorkItem(Callback<&Callbacks::Hold>()));

  // Detached, so that a stop that never returns fails the test instead of hanging it.
  auto returned = std::make_shared<std::promise<bool>>();
  std::future<bool> stopped = returned->get_future();
  std::thread([returned] {
    rt::StopThreadPool();
    returned->set_value(Callbacks::heldDone.load());
  }).detach();
  while (ThreadPool::QueueUserWorkItem(Callback<&Callbacks::Count>())) std::this_thread::yield();  // until the stop began
  rt::OpenThreadPool();
  ASSERT_TRUE(ThreadPool::QueueUserWorkItem(Callback<&Callbacks::Count>()));
  for (int spin = 0; !Callbacks::held && spin < 20000; ++spin) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Callbacks::gateOpen = true;
  const bool returnedEarly = stopped.wait_for(std::chrono::milliseconds(300)) == std::future_status::ready;
  Callbacks::released = true;
  ASSERT_TRUE(Callbacks::held.load());
  EXPECT_FALSE(returnedEarly);
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(stopped.get());
  rt::StopThreadPool();
  rt::OpenThreadPool();
}

TEST_F(Threading, EveryConcurrentStopReturnsOnlyOnceTheQueueIsDrained) {
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(ThreadPool::QueueUserWorkItem(Callback<&Callbacks::CountSlowly>()));
  std::atomic<int32_t> seenByStops[2];
  std::thread stoppers[2];
  for (int i = 0; i < 2; ++i) {
    stoppers[i] = std::thread([&, i] {
      rt::StopThreadPool();
      seenByStops[i] = gJournal.counted.load();
    });
  }
  for (std::thread& stopper : stoppers) stopper.join();
  EXPECT_EQ(seenByStops[0].load(), 200);
  EXPECT_EQ(seenByStops[1].load(), 200);
  rt::OpenThreadPool();
}

TEST_F(Threading, AWorkItemThatStopsThePoolWaitsNeitherForItselfNorForAStopJoiningIt) {
  // Beside a stop from outside, which is joining the item's worker.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(ThreadPool::QueueUserWorkItem(Callback<&Callbacks::CountSlowly>()));
  ASSERT_TRUE(ThreadPool::QueueUserWorkItem(Callback<&Callbacks::StopPool>()));
  rt::StopThreadPool();
  EXPECT_EQ(gJournal.counted.load(), 100);

  // Alone: it closes the pool, which once reopened has workers again.
  rt::OpenThreadPool();
  ASSERT_TRUE(ThreadPool::QueueUserWorkItem(Callback<&Callbacks::StopPool>()));
  while (ThreadPool::QueueUserWorkItem(Callback<&Callbacks::Count>())) std::this_thread::yield();
  rt::OpenThreadPool();
  auto* done = rt::New<ManualResetEvent>(false);
  ASSERT_TRUE(ThreadPool::QueueUserWorkItem(Callback<&Callbacks::SetEvent>(), done));
  EXPECT_TRUE(done->WaitOne(10000));
  // The next stop from outside joins the workers the item's stop told to leave.
  rt::StopThreadPool();
  rt::OpenThreadPool();
}

TEST_F(Threading, SynchronizationContextIsPerThreadAndTheBaseSendsInlineAndPostsToThePool) {
  EXPECT_EQ(SynchronizationContext::get_Current(), nullptr);
  auto* context = rt::New<SynchronizationContext>();
  SynchronizationContext::SetSynchronizationContext(context);
  EXPECT_EQ(SynchronizationContext::get_Current(), context);
  std::thread([] { EXPECT_EQ(SynchronizationContext::get_Current(), nullptr); }).join();

  auto* note = SendOrPostCallback::BindStatic<&Callbacks::NoteState, Callbacks>();
  context->Send(note, rt::Box(int32_t{'s'}));
  EXPECT_EQ(gJournal.Take(), "s");  // ran before Send returned
  EXPECT_EQ(gJournal.lastThreadId, CurrentThreadId());

  auto* done = rt::New<ManualResetEvent>(false);
  context->Post(SendOrPostCallback::BindStatic<&Callbacks::SetEvent, Callbacks>(), done);
  EXPECT_TRUE(done->WaitOne(10000));

  SynchronizationContext* copy = context->CreateCopy();
  EXPECT_NE(copy, context);
  EXPECT_EQ(copy->GetClass(), SynchronizationContext::StaticClass());
}

TEST_F(Threading, AwaitingContinuesOnTheCapturedContextInRegistrationOrder) {
  auto* context = rt::New<TaskTests::QueueingContext>();
  SynchronizationContext::SetSynchronizationContext(context);
  auto* source = rt::New<TaskCompletionSource>();
  Task* task = source->get_Task();
  EXPECT_FALSE(task->get_IsCompleted());
  EXPECT_EQ(task->get_Status(), Task::kWaitingForActivation);
  task->OnCompleted(Continuation<&Callbacks::NoteA>());
  task->OnCompleted(Continuation<&Callbacks::NoteB>());
  EXPECT_FALSE(task->Wait(1));

  std::thread([source] { source->SetResult(); }).join();
  EXPECT_TRUE(task->get_IsCompleted());
  EXPECT_EQ(task->get_Status(), Task::kRanToCompletion);
  EXPECT_TRUE(task->Wait(0));
  EXPECT_EQ(gJournal.Take(), "");  // nothing ran on the completing thread
  EXPECT_EQ(context->RunPending(), 2);
  EXPECT_EQ(gJournal.Take(), "AB");
  EXPECT_EQ(gJournal.lastThreadId, CurrentThreadId());

  // A completed task still posts: the continuation never runs inside OnCompleted.
  task->OnCompleted(Continuation<&Callbacks::NoteA>());
  EXPECT_EQ(gJournal.Take(), "");
  EXPECT_EQ(context->RunPending(), 1);
  EXPECT_EQ(gJournal.Take(), "A");

  EXPECT_FALSE(source->TrySetResult());
  EXPECT_EQ(Raised([source] { source->SetResult(); }), System::InvalidOperationException::StaticClass());
}

TEST_F(Threading, WithoutAContextContinuationsRunOnThePoolAndWaitersWake) {
  auto* source = rt::New<TaskCompletionSource>();
  Task* task = source->get_Task();
  task->OnCompleted(Continuation<&Callbacks::NoteB>());
  std::atomic<bool> woke{false};
  std::thread waiter([task, &woke] {
    task->Wait();
    woke = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(woke.load());
  EXPECT_TRUE(source->TrySetResult());
  waiter.join();
  EXPECT_TRUE(woke.load());
  for (int spin = 0; gJournal.Empty() && spin < 10000; ++spin) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(gJournal.Take(), "B");
  EXPECT_NE(gJournal.lastThreadId, CurrentThreadId());

  EXPECT_TRUE(Task::get_CompletedTask()->get_IsCompleted());
  EXPECT_EQ(Task::get_CompletedTask(), Task::get_CompletedTask());
}

// A shut-down pool refuses work: what the base context posts runs on the posting thread
// instead, as a continuation without a context does, rather than being dropped.
TEST_F(Threading, WhileThePoolIsStoppedPostsAndContinuationsStillRun) {
  rt::StopThreadPool();
  struct Reopen {
    ~Reopen() { rt::OpenThreadPool(); }
  } reopen;
  auto* context = rt::New<SynchronizationContext>();
  context->Post(SendOrPostCallback::BindStatic<&Callbacks::NoteState, Callbacks>(), rt::Box(int32_t{'p'}));
  EXPECT_EQ(gJournal.Take(), "p");

  for (SynchronizationContext* captured : {static_cast<SynchronizationContext*>(nullptr), context}) {
    SynchronizationContext::SetSynchronizationContext(captured);
    auto* source = rt::New<TaskCompletionSource>();
    source->get_Task()->OnCompleted(Continuation<&Callbacks::NoteA>());
    source->SetResult();
    EXPECT_EQ(gJournal.Take(), "A") << (captured ? "base context" : "no context");
  }
}

// A continuation that throws, or a context that refuses its post, fails alone: the
// completion still returns and every later continuation still runs, the failure
// reported as one on a pool thread is.
TEST_F(Threading, AFailingContinuationNeitherEscapesTheCompletionNorStopsTheOthers) {
  rt::StopThreadPool();  // continuations without a context run inline, on this thread
  struct Reopen {
    ~Reopen() { rt::OpenThreadPool(); }
  } reopen;
  struct Case {
    const char* name;
    SynchronizationContext* context;
    rt::Action<>* first;
    const char* reported;
  };
  const Case cases[] = {
      {"throwing continuation", nullptr, Continuation<&Callbacks::RaiseNow>(), "continuation failed on purpose"},
      {"natively throwing continuation", nullptr, Continuation<&Callbacks::RaiseNativeNow>(),
       "native failure in a continuation"},
      {"refusing context", rt::New<TaskTests::RefusingContext>(), Continuation<&Callbacks::NoteA>(),
       "context refused the post"},
  };
  for (const Case& c : cases) {
    auto* later = rt::New<TaskTests::QueueingContext>();
    auto* source = rt::New<TaskCompletionSource>();
    Task* task = source->get_Task();
    SynchronizationContext::SetSynchronizationContext(c.context);
    task->OnCompleted(c.first);
    SynchronizationContext::SetSynchronizationContext(later);
    task->OnCompleted(Continuation<&Callbacks::NoteB>());
    SynchronizationContext::SetSynchronizationContext(nullptr);
    task->OnCompleted(Continuation<&Callbacks::NoteA>());

    bool completed = false;
    testing::internal::CaptureStderr();
    rt::Class* escaped = Raised([&] { completed = source->TrySetResult(); });
    std::string reported = testing::internal::GetCapturedStderr();
    EXPECT_EQ(escaped, nullptr) << c.name;
    EXPECT_TRUE(completed) << c.name;
    EXPECT_NE(reported.find(c.reported), std::string::npos) << c.name << ": " << reported;
    EXPECT_EQ(later->RunPending(), 1) << c.name;
    EXPECT_EQ(gJournal.Take(), "AB") << c.name;  // the inline one, then the posted one
  }
}

// A continuation added once the task is complete is dispatched at once; its failure, or
// its context's refusal, is reported as on completion and never raised at the awaiter.
TEST_F(Threading, AContinuationOnACompletedTaskFailsWithoutRaisingAtTheAwaiter) {
  rt::StopThreadPool();  // what is not posted elsewhere runs inline, on this thread
  struct Reopen {
    ~Reopen() { rt::OpenThreadPool(); }
  } reopen;
  struct Case {
    const char* name;
    SynchronizationContext* context;
    rt::Action<>* continuation;
    const char* reported;
  };
  const Case cases[] = {
      {"throwing continuation", nullptr, Continuation<&Callbacks::RaiseNow>(), "continuation failed on purpose"},
      {"natively throwing continuation", nullptr, Continuation<&Callbacks::RaiseNativeNow>(),
       "native failure in a continuation"},
      {"refusing context", rt::New<TaskTests::RefusingContext>(), Continuation<&Callbacks::NoteA>(),
       "context refused the post"},
      {"throwing continuation on the base context", rt::New<SynchronizationContext>(),
       Continuation<&Callbacks::RaiseNow>(), "continuation failed on purpose"},
  };
  for (const Case& c : cases) {
    auto* source = rt::New<TaskCompletionSource>();
    source->SetResult();
    SynchronizationContext::SetSynchronizationContext(c.context);
    testing::internal::CaptureStderr();
    rt::Class* escaped = Raised([&] { source->get_Task()->OnCompleted(c.continuation); });
    std::string reported = testing::internal::GetCapturedStderr();
    SynchronizationContext::SetSynchronizationContext(nullptr);
    EXPECT_EQ(escaped, nullptr) << c.name;
    EXPECT_NE(reported.find(c.reported), std::string::npos) << c.name << ": " << reported;
  }
}

// Posting hands the callback over: with the pool stopped the base context runs it on the
// posting thread, but its failure is reported as a pool thread's is, not raised at the poster.
TEST_F(Threading, ACallbackPostedWhileThePoolIsStoppedFailsWithoutRaisingAtThePoster) {
  rt::StopThreadPool();
  struct Reopen {
    ~Reopen() { rt::OpenThreadPool(); }
  } reopen;
  auto* context = rt::New<SynchronizationContext>();
  testing::internal::CaptureStderr();
  rt::Class* escaped = Raised([&] { context->Post(SendOrPostCallback::BindStatic<&Callbacks::Raise, Callbacks>(), nullptr); });
  std::string reported = testing::internal::GetCapturedStderr();
  EXPECT_EQ(escaped, nullptr);
  EXPECT_NE(reported.find("work item failed on purpose"), std::string::npos) << reported;
  // A post that cannot be made at all is still refused to the poster.
  EXPECT_EQ(Raised([&] { context->Post(nullptr, nullptr); }), System::ArgumentNullException::StaticClass());
}

TEST_F(Threading, ManualResetEventWakesWaitersUntilResetAndRefusesUseAfterDispose) {
  auto* event = rt::New<ManualResetEvent>(false);
  EXPECT_FALSE(event->WaitOne(0));
  EXPECT_FALSE(event->WaitOne(5));
  std::thread setter([event] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    event->Set();
  });
  EXPECT_TRUE(event->WaitOne(10000));
  setter.join();
  EXPECT_TRUE(event->WaitOne(0));  // stays set for every later waiter
  event->Reset();
  EXPECT_FALSE(event->WaitOne(0));
  EXPECT_TRUE(rt::New<ManualResetEvent>(true)->WaitOne(0));
  EXPECT_EQ(Raised([event] { event->WaitOne(-2); }), System::ArgumentOutOfRangeException::StaticClass());
  event->Dispose();
  EXPECT_EQ(Raised([event] { event->Set(); }), System::ObjectDisposedException::StaticClass());
}

}  // namespace

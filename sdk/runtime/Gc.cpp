#include "sdk/runtime/Gc.h"

#define GC_THREADS
#define GC_NO_THREAD_REDIRECTS
#include <gc/gc.h>
#include <gc/gc_typed.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "sdk/runtime/Exception.h"
#include "sdk/runtime/Metadata.h"
#include "sdk/runtime/Object.h"

namespace rt {
namespace {

// ---- finalizer thread ---------------------------------------------------------

// Also set while a wait runs the pending finalizers itself: they run as on the thread.
thread_local bool tFinalizerThread = false;

// Zeroes the stack below the caller. A finalizer thread going idle would otherwise keep the
// objects its pass finalized in stale words the collector scans, with all they reach, for
// as long as it waits, and an object its finalizer registered again would never be finalized.
[[gnu::noinline]] void ClearStackBelow() {
  char words[32 * 1024];
  explicit_bzero(words, sizeof words);
}

class FinalizerThread {
 public:
  // A start or stop from a finalizer neither joins its own thread nor waits for a stop
  // that may be joining it: a stop tells the thread to leave and lets go of it at once,
  // so a start begins a new one. Threads a finalizer's stop told to leave are joined
  // by the next start or stop from outside, outside the lock, which they take to finish.
  void Start() {
    const bool fromFinalizer = tFinalizerThread;
    std::unique_lock stopping(stopMutex_, std::defer_lock);
    if (!fromFinalizer) stopping.lock();
    std::vector<std::thread> leaving;
    {
      std::unique_lock lock(mutex_);
      MakeThread(lock);
      stopped_ = false;
      if (!fromFinalizer) leaving.swap(leaving_);
    }
    for (std::thread& thread : leaving) thread.join();
  }

  void Stop() {
    const bool fromFinalizer = tFinalizerThread;
    std::unique_lock stopping(stopMutex_, std::defer_lock);
    if (!fromFinalizer) stopping.lock();
    std::vector<std::thread> leaving;
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      if (thread_.joinable()) {
        ++stops_;
        leaving_.push_back(std::move(thread_));
      }
      if (!fromFinalizer) leaving.swap(leaving_);
    }
    wake_.notify_all();
    for (std::thread& thread : leaving) thread.join();
  }

  void Notify() {
    {
      std::unique_lock lock(mutex_);
      pending_ = true;
      // A start that could not make the thread left none: finalizers now wait for it.
      // One stopped stays so until a start makes it again, whether or not a start failed since.
      if (!stopped_ && !thread_.joinable()) {
        try {
          MakeThread(lock);
        } catch (const std::system_error&) {
        }
      }
    }
    wake_.notify_all();
  }

  // Waits until every finalizer that was pending when called has run. A finalizer
  // that asks returns at once: the pass it would wait for is its own.
  void Drain() {
    if (tFinalizerThread) return;
    std::unique_lock lock(mutex_);
    const uint64_t ticket = ++requested_;
    if (runners_ > 0) {
      wake_.notify_all();
      idle_.wait(lock, [&] { return completed_ >= ticket || runners_ == 0; });
      if (completed_ >= ticket) return;
    }
    // The threads left before they came to this wait: what they left pending runs here,
    // in a pass like theirs. Another wait may still run a finalizer it took: this one
    // is served, as theirs are, once no pass is under way.
    const uint64_t serves = requested_;
    ++passes_;
    lock.unlock();
    tFinalizerThread = true;
    while (GC_invoke_finalizers() > 0) {
    }
    tFinalizerThread = false;
    // The caller's next calls, a collection among them, would run over what the pass left.
    ClearStackBelow();
    lock.lock();
    ended_ = std::max(ended_, serves);
    if (--passes_ == 0) completed_ = ended_;
    idle_.notify_all();
    idle_.wait(lock, [&] { return completed_ >= ticket; });
  }

 private:
  // Under the lock held by `lock`.
  void MakeThread(std::unique_lock<std::mutex>& lock) {
    if (!thread_.joinable()) {
      // Counted once it exists: a wait would hang for a thread that could not be made.
      thread_ = std::thread([this, stops = stops_] { Run(stops); });
      ++runners_;
      ++registering_;
    }
    // Registering takes heap memory: had it to race a caller filling the heap, the
    // collector would stop the process for want of room.
    registered_.wait(lock, [&] { return registering_ == 0; });
  }

  // Told to leave by any stop after the `startedAfter`th.
  void Run(uint64_t startedAfter) {
    tFinalizerThread = true;
    RegisterCurrentThread();
    std::unique_lock lock(mutex_);
    --registering_;
    registered_.notify_all();
    for (bool last = false; !last;) {
      wake_.wait(lock, [&] { return stops_ != startedAfter || pending_ || requested_ > ended_; });
      // The last pass begins after the stop: it runs what was pending then and serves
      // every wait begun before it.
      last = stops_ != startedAfter;
      uint64_t ticket = requested_;
      pending_ = false;
      ++passes_;
      lock.unlock();
      while (GC_invoke_finalizers() > 0) {
      }
      ClearStackBelow();
      lock.lock();
      // A thread leaving and the one started after it run passes at once: one may find
      // the queue empty while the other still runs a finalizer it took. A wait is served
      // once a pass begun after it has ended and no pass is under way.
      ended_ = std::max(ended_, ticket);
      if (--passes_ == 0) completed_ = ended_;
      if (last) --runners_;
      idle_.notify_all();
    }
    lock.unlock();
    UnregisterCurrentThread();
  }

  std::mutex stopMutex_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::condition_variable registered_;
  std::thread thread_;                // the thread no stop has told to leave
  std::vector<std::thread> leaving_;  // told to leave, not joined yet
  uint64_t stops_ = 0;
  int runners_ = 0;      // threads whose last pass is not done
  int registering_ = 0;  // threads not registered with the collector yet
  bool stopped_ = false;  // stopped, and no start made a thread since
  bool pending_ = false;
  uint64_t requested_ = 0;
  uint64_t ended_ = 0;      // the latest wait a pass begun after it has ended for
  uint64_t completed_ = 0;  // the latest wait served
  int passes_ = 0;          // passes under way, on any thread
};

FinalizerThread& Finalizers() {
  static FinalizerThread* thread = new FinalizerThread();
  return *thread;
}

void RunFinalizer(void* object, void*) {
  try {
    static_cast<System::Object*>(object)->Finalize();
  } catch (const ManagedThrow& thrown) {
    ReportUnhandledException(thrown.Get());
  } catch (...) {
    // Unwinding into the collector would end the process.
    ReportUnhandledNativeException("in a finalizer");
  }
}

void RunRelease(void* object, void* release) {
  try {
    reinterpret_cast<void (*)(System::Object*)>(release)(static_cast<System::Object*>(object));
  } catch (...) {
    ReportUnhandledNativeException("in a finalizer");
  }
}

// The collector's record of a finalizer takes heap memory. Without room it keeps the
// object's previous registration and says so only by leaving the previous values it
// hands back untouched; an object it forgets would never be finalized.
void RegisterFinalizer(void* object) {
  static char unchanged;
  GC_finalization_proc previous = nullptr;
  void* previousData = &unchanged;
  GC_register_finalizer_no_order(object, &RunFinalizer, nullptr, &previous, &previousData);
  if (previousData == &unchanged) ThrowOutOfMemory();
}

// ---- handle tables ------------------------------------------------------------

// Handle ids: bit 0 the weak flag, bits 1-24 the slot index, bits 25-31 the slot's
// generation, which a free advances and which is never 0 (so neither is an id).
// An id kept past its free no longer matches its reused slot and answers null; a
// slot is not reused once its generations are spent, until the table is full.
constexpr uint32_t kIndexBits = 24;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr uint32_t kGenerationShift = kIndexBits + 1;
constexpr uint8_t kMaxGeneration = 0x7f;

uint32_t HandleId(uint32_t index, uint8_t generation, bool weak) {
  return static_cast<uint32_t>(generation) << kGenerationShift | index << 1 | (weak ? 1u : 0u);
}
bool HandleIsWeak(uint32_t id) { return (id & 1) != 0; }
uint32_t HandleIndex(uint32_t id) { return (id >> 1) & kIndexMask; }
uint8_t HandleGeneration(uint32_t id) { return static_cast<uint8_t>(id >> kGenerationShift); }

// Slots live in chunks that never move, so a slot address stays valid while held.
class HandleTable {
 public:
  explicit HandleTable(bool weak) : weak_(weak) {}

  // 0 when no slot is left. Nothing is thrown here: the throw itself takes a
  // strong handle, which would wait for the lock this call holds.
  uint32_t Add(System::Object* target) {
    std::lock_guard lock(mutex_);
    uint32_t index;
    if (free_.empty() && count_.load(std::memory_order_relaxed) >= limit_) {
      // Every slot was handed out: retired slots serve again, their generations restarting.
      for (uint32_t retired : retired_) Generation(retired).store(1, std::memory_order_seq_cst);
      free_.swap(retired_);
    }
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
    } else {
      index = count_.load(std::memory_order_relaxed);
      if (index >= limit_) return 0;
      size_t chunk = index / kChunkSlots;
      if (!chunks_[chunk].load(std::memory_order_relaxed)) {
        void* memory = weak_ ? GC_MALLOC_ATOMIC_UNCOLLECTABLE(kChunkSlots * sizeof(uintptr_t))
                             : GC_MALLOC_UNCOLLECTABLE(kChunkSlots * sizeof(uintptr_t));
        if (!memory) return 0;
        std::memset(memory, 0, kChunkSlots * sizeof(uintptr_t));
        auto* generations = new std::atomic<uint8_t>[kChunkSlots];
        for (size_t i = 0; i < kChunkSlots; ++i) generations[i].store(1, std::memory_order_relaxed);
        generations_[chunk].store(generations, std::memory_order_release);
        chunks_[chunk].store(static_cast<uintptr_t*>(memory), std::memory_order_release);
      }
      count_.store(index + 1, std::memory_order_release);
    }
    uintptr_t* slot = Slot(index);
    if (weak_) {
      // A weak handle on null has nothing to watch: it stays null. The collector's record of
      // the link takes heap memory; without it the slot would outlive its target uncleared.
      *slot = target ? GC_HIDE_POINTER(target) : 0;
      if (target && GC_general_register_disappearing_link(reinterpret_cast<void**>(slot), target) != GC_SUCCESS) {
        *slot = kFreeSlot;
        free_.push_back(index);
        return 0;
      }
    } else {
      *slot = reinterpret_cast<uintptr_t>(target);
    }
    return HandleId(index, Generation(index).load(std::memory_order_relaxed), weak_);
  }

  System::Object* Target(uint32_t id) {
    uint32_t index = HandleIndex(id);
    uintptr_t* slot = Slot(index);
    if (!slot || !Current(index, id)) return nullptr;
    System::Object* target;
    if (!weak_) {
      target = *slot == kFreeSlot ? nullptr : reinterpret_cast<System::Object*>(*slot);
    } else {
      // The collector clears the link under its lock; read it under the same lock.
      target = static_cast<System::Object*>(GC_call_with_alloc_lock(
          [](void* link) -> void* {
            uintptr_t hidden = *static_cast<uintptr_t*>(link);
            return hidden && hidden != kFreeSlot ? GC_REVEAL_POINTER(hidden) : nullptr;
          },
          slot));
    }
    // A free racing with this read may have handed the slot on: answer null then.
    return Current(index, id) ? target : nullptr;
  }

  void Remove(uint32_t id) {
    std::lock_guard lock(mutex_);
    uint32_t index = HandleIndex(id);
    uintptr_t* slot = Slot(index);
    // Freeing twice, or through a stale id, would hand one slot to two later handles.
    if (!slot || !Current(index, id) || *slot == kFreeSlot) return;
    std::atomic<uint8_t>& generation = Generation(index);
    uint8_t current = generation.load(std::memory_order_relaxed);
    // A slot whose generations are spent retires: handing it out again would bring
    // back an id given before, and a stale copy of it would reach the new target.
    bool retire = current == kMaxGeneration;
    if (!retire) generation.store(current + 1, std::memory_order_seq_cst);
    if (weak_) GC_unregister_disappearing_link(reinterpret_cast<void**>(slot));
    *slot = kFreeSlot;
    (retire ? retired_ : free_).push_back(index);
  }

  void Limit(uint32_t more) {
    std::lock_guard lock(mutex_);
    limit_ = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{count_.load(std::memory_order_relaxed)} + more, kCapacity));
  }

 private:
  static constexpr size_t kChunkSlots = 4096;
  static constexpr size_t kMaxChunks = (kIndexMask + 1) / kChunkSlots;
  static constexpr uint32_t kCapacity = kMaxChunks * kChunkSlots;
  // Marks a freed slot; neither an object address nor a hidden one.
  static constexpr uintptr_t kFreeSlot = 1;

  // Null for an index never handed out (a stale or forged handle id).
  uintptr_t* Slot(uint32_t index) {
    if (index >= count_.load(std::memory_order_acquire)) return nullptr;
    uintptr_t* chunk = chunks_[index / kChunkSlots].load(std::memory_order_acquire);
    return chunk ? chunk + index % kChunkSlots : nullptr;
  }
  // Only for an index Slot() answered.
  std::atomic<uint8_t>& Generation(uint32_t index) {
    return generations_[index / kChunkSlots].load(std::memory_order_acquire)[index % kChunkSlots];
  }
  bool Current(uint32_t index, uint32_t id) {
    return Generation(index).load(std::memory_order_seq_cst) == HandleGeneration(id);
  }

  const bool weak_;
  std::mutex mutex_;
  std::array<std::atomic<uintptr_t*>, kMaxChunks> chunks_{};
  std::array<std::atomic<std::atomic<uint8_t>*>, kMaxChunks> generations_{};
  std::vector<uint32_t> free_;
  std::vector<uint32_t> retired_;
  std::atomic<uint32_t> count_{0};
  uint32_t limit_ = kCapacity;  // below kCapacity only in tests
};

HandleTable& Handles(bool weak) {
  static HandleTable* strong = new HandleTable(false);
  static HandleTable* weakTable = new HandleTable(true);
  return weak ? *weakTable : *strong;
}

// ---- typed allocation ------------------------------------------------------------

// Which words of an instance the collector scans: the registered reference slots and the sync word.
GC_descr Descriptor(Class* klass) {
  std::atomic_ref<uint64_t> cached(klass->gcDescriptor);
  uint64_t descriptor = cached.load(std::memory_order_acquire);
  if (descriptor) return descriptor;
  size_t words = (static_cast<size_t>(klass->instanceSize) + sizeof(GC_word) - 1) / sizeof(GC_word);
  std::vector<GC_word> bitmap(words / GC_WORDSZ + 1, 0);
  bitmap[0] |= GC_word{1} << 1;  // the sync word may point at a lock record
  for (uint32_t offset : klass->referenceOffsets) {
    size_t word = offset / sizeof(GC_word);
    bitmap[word / GC_WORDSZ] |= GC_word{1} << (word % GC_WORDSZ);
  }
  descriptor = GC_make_descriptor(bitmap.data(), words);
  cached.store(descriptor, std::memory_order_release);
  return descriptor;
}

// Whether the collector knows this thread (registered by us or by its start-up).
// Apart from the registration below and initial-exec, so that the check every
// allocation makes is one load rather than a call.
thread_local bool tKnownToCollector __attribute__((tls_model("initial-exec"))) = false;

struct ThreadRegistration {
  bool ownsRegistration = false;  // registered by RegisterCurrentThread, so unregistered at exit
  ~ThreadRegistration() {
    if (ownsRegistration) GC_unregister_my_thread();
  }
};
thread_local ThreadRegistration tRegistration;

// Instances up to this size are allocated from thread-local free lists.
constexpr size_t kThreadLocalObjectLimit = 256;
constexpr size_t kInitialHeapBytes = 32u << 20;

std::atomic<bool> gCollectorStarted{false};
bool gCollectorDisabled = false;
std::mutex gTimeSliceMutex;  // the collector's getter and setter are unsynchronized
std::mutex gModeMutex;

}  // namespace

void StartCollector() {
  static std::once_flag once;
  std::call_once(once, [] {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer holds an asynchronous signal back until the thread next enters a
    // call it intercepts: a thread spinning, or waiting in a raw futex call, would never
    // stop for a collection, which then gives up on it and aborts. A signal it takes for
    // a fault it hands on at once; this program never raises this one itself.
    GC_set_suspend_signal(SIGSYS);
#endif
    GC_set_finalize_on_demand(1);
    GC_set_finalizer_notifier([] { Finalizers().Notify(); });
    GC_INIT();
    // Room for a few frames' garbage before the first collection.
    GC_expand_hp(kInitialHeapBytes);
    GC_allow_register_threads();
    // The collector has taken the starting thread for its own. Any thread but the
    // process's first may leave while others run, and must then be forgotten:
    // every later collection would wait in vain for it to stop.
    if (gettid() != getpid()) {
      tKnownToCollector = true;
      tRegistration.ownsRegistration = true;
    }
    gCollectorStarted.store(true, std::memory_order_release);
  });
  PrepareOutOfMemory();
  Finalizers().Start();
}

namespace {
// A first use may come from any entry point, before the runtime's start: a finalizer
// thread that cannot be made then must not fail it, as a native exception would end the
// host. The thread is made again once finalizers are pending or at the start; until then
// a wait runs the pending finalizers itself.
void EnsureCollector() {
  if (gCollectorStarted.load(std::memory_order_acquire)) return;
  try {
    StartCollector();
  } catch (const std::system_error&) {
  }
}

// A thread that allocates, makes a handle or collects without having registered
// is registered now: the collector must scan its stack, which holds the new
// object, and refuses to collect for a thread it does not know (it aborts).
void EnsureThreadRegistered() {
  if (!tKnownToCollector) RegisterCurrentThread();
}
}  // namespace

void StopFinalizerThread() { Finalizers().Stop(); }

System::Object* AllocObject(Class* klass) {
  EnsureCollector();
  EnsureThreadRegistered();
  size_t size = static_cast<size_t>(klass->instanceSize);
  // Small objects come from the thread's own free lists (no collector lock),
  // which serve only the collector's untyped kind: their words are scanned
  // conservatively. Larger ones keep their precise layout.
  void* memory = size <= kThreadLocalObjectLimit ? GC_MALLOC(size) : GC_malloc_explicitly_typed(size, Descriptor(klass));
  if (!memory) ThrowOutOfMemory();
  System::Object* object = klass->rawNew(memory);
  if (klass->hasFinalizer) RegisterFinalizer(memory);
  return object;
}

void* AllocRaw(size_t bytes, bool pointerFree) {
  EnsureCollector();
  EnsureThreadRegistered();
  void* memory = pointerFree ? GC_MALLOC_ATOMIC(bytes) : GC_MALLOC(bytes);
  if (!memory) ThrowOutOfMemory();
  if (pointerFree) std::memset(memory, 0, bytes);
  return memory;
}

void* AllocRoot(size_t bytes) {
  EnsureCollector();
  EnsureThreadRegistered();
  void* memory = GC_MALLOC_UNCOLLECTABLE(bytes);
  if (!memory) ThrowOutOfMemory();
  return memory;
}

void FreeRoot(void* block) { GC_FREE(block); }

void RegisterCurrentThread() {
  EnsureCollector();
  if (GC_thread_is_registered()) {
    tKnownToCollector = true;
    return;
  }
  GC_stack_base base;
  GC_get_stack_base(&base);
  if (GC_register_my_thread(&base) == GC_SUCCESS) {
    tKnownToCollector = true;
    tRegistration.ownsRegistration = true;
  }
}

void UnregisterCurrentThread() {
  if (!tRegistration.ownsRegistration) return;
  tRegistration.ownsRegistration = false;
  tKnownToCollector = false;
  GC_unregister_my_thread();
}

bool IsCurrentThreadRegistered() { return GC_thread_is_registered() != 0; }

bool IsHeapBlockStart(const void* address) {
  EnsureCollector();
  return GC_base(const_cast<void*>(address)) == address;
}

uint32_t TryNewHandle(System::Object* target, bool weak) {
  EnsureCollector();
  EnsureThreadRegistered();
  return Handles(weak).Add(target);
}

uint32_t NewHandle(System::Object* target, bool weak) {
  uint32_t handle = TryNewHandle(target, weak);
  if (handle == 0) ThrowOutOfMemory();
  return handle;
}

System::Object* HandleTarget(uint32_t handle) {
  if (handle == 0) return nullptr;
  return Handles(HandleIsWeak(handle)).Target(handle);
}

void FreeHandle(uint32_t handle) {
  if (handle == 0) return;
  Handles(HandleIsWeak(handle)).Remove(handle);
}

void LimitHandleSlotsForTesting(bool weak, uint32_t more) { Handles(weak).Limit(more); }

void Collect() {
  EnsureThreadRegistered();
  GC_gcollect();
}

bool CollectALittle() {
  EnsureThreadRegistered();
  return GC_collect_a_little() != 0;
}

// The heap size already excludes memory returned to the system.
int64_t UsedHeapBytes() {
  GC_word heap = 0, free = 0;
  GC_get_heap_usage_safe(&heap, &free, nullptr, nullptr, nullptr);
  return heap > free ? static_cast<int64_t>(heap - free) : 0;
}

int64_t HeapBytes() {
  GC_word heap = 0;
  GC_get_heap_usage_safe(&heap, nullptr, nullptr, nullptr, nullptr);
  return static_cast<int64_t>(heap);
}

void SetCollectorMode(int mode) {
  std::lock_guard lock(gModeMutex);
  bool disable = mode == 0;
  if (disable != gCollectorDisabled) {
    disable ? GC_disable() : GC_enable();
    gCollectorDisabled = disable;
  }
  GC_set_disable_automatic_collection(mode == 2 ? 1 : 0);
}

void SetMaxTimeSliceNs(int64_t ns) {
  EnsureCollector();  // its start-up sets a limit of its own, which would replace this one
  ns = std::max<int64_t>(ns, 0);  // the limit is unsigned: a negative one would never end a step
  GC_timeval_s limit{static_cast<unsigned long>(ns / 1000000), static_cast<unsigned long>(ns % 1000000)};
  std::lock_guard lock(gTimeSliceMutex);
  GC_set_time_limit_tv(limit);
}

// Read from the collector, not remembered: until a slice is set, its own default is the
// answer, and a caller that saves and restores the slice must get that default back.
int64_t MaxTimeSliceNs() {
  EnsureCollector();
  GC_timeval_s limit;
  {
    std::lock_guard lock(gTimeSliceMutex);
    limit = GC_get_time_limit_tv();
  }
  constexpr unsigned long kMaxMs = INT64_MAX / 1000000;
  if (limit.tv_ms > kMaxMs) return INT64_MAX;
  // An unlimited slice has no fraction.
  unsigned long fraction = limit.tv_ms >= GC_TIME_UNLIMITED ? 0 : limit.tv_nsec % 1000000;
  return static_cast<int64_t>(limit.tv_ms) * 1000000 + static_cast<int64_t>(fraction);
}

void StopWorld() { GC_stop_world_external(); }
void StartWorld() { GC_start_world_external(); }

void SuppressFinalize(System::Object* object, void (*release)(System::Object*)) {
  // Only a managed finalizer is suppressed: a string's lock record is freed by one of ours.
  if (!object->GetClass()->hasFinalizer) return;
  GC_register_finalizer_no_order(object, release ? &RunRelease : nullptr, reinterpret_cast<void*>(release), nullptr,
                                 nullptr);
}

void ReRegisterForFinalize(System::Object* object) {
  if (object->GetClass()->hasFinalizer) RegisterFinalizer(object);
}

void WaitForPendingFinalizers() { Finalizers().Drain(); }

bool IsFinalizerThread() { return tFinalizerThread; }

}  // namespace rt

#pragma once
// The collector: Boehm GC with precise object layouts, a conservative scan of
// the stacks of registered threads and of static data, GC handles and a
// finalizer thread. Incremental mode stays off.

#include <cstddef>
#include <cstdint>

namespace System {
class Object;
}

namespace rt {

struct Class;

// Starts the collector (idempotent); allocation starts it on demand too. Returns once
// the finalizer thread it starts, if any, has registered with the collector.
void StartCollector();
// Stops the finalizer thread after running pending finalizers. Called from a finalizer,
// it only tells the thread to leave when done; the next stop from another thread joins it.
void StopFinalizerThread();

// Zeroed object of a non-array class, its vtable pointer installed, no constructor run.
System::Object* AllocObject(Class* klass);
// Zeroed block for strings and arrays; `pointerFree` blocks are never scanned.
void* AllocRaw(size_t bytes, bool pointerFree);

// Memory the collector scans but never frees: the storage of native containers
// that hold managed references (see RootedAllocator).
void* AllocRoot(size_t bytes);
void FreeRoot(void* block);

// Registers the calling thread with the collector so its stack is scanned and it
// may hold managed references; idempotent. Every engine thread calls this when it
// starts (a thread that allocates, makes a handle or collects first is registered
// then, but references it held before that were invisible). A thread registered here that exits without
// unregistering is unregistered at its exit, and so is the thread that started the collector unless it
// is the process's first.
void RegisterCurrentThread();
void UnregisterCurrentThread();
bool IsCurrentThreadRegistered();

// Whether the address is the start of a block on the collected heap.
bool IsHeapBlockStart(const void* address);

// GC handles: 32-bit ids, never 0. Strong handles keep and pin their target;
// weak ones read null once the target was collected (no resurrection tracking).
// A freed id stays dead when its slot is reused: it answers null and frees nothing.

// Raises OutOfMemoryException when the table is full or a weak handle's link finds no
// memory; TryNewHandle answers 0 then.
uint32_t NewHandle(System::Object* target, bool weak);
uint32_t TryNewHandle(System::Object* target, bool weak);
System::Object* HandleTarget(uint32_t handle);
void FreeHandle(uint32_t handle);
// Tests only: the table is full once `more` slots beyond those handed out so far are
// taken, so a test fills it with thousands of handles, not millions; UINT32_MAX lifts it.
void LimitHandleSlotsForTesting(bool weak, uint32_t more);

void Collect();
bool CollectALittle();
int64_t UsedHeapBytes();
int64_t HeapBytes();
// 0 disabled, 1 enabled, 2 only explicit collections.
void SetCollectorMode(int mode);
void SetMaxTimeSliceNs(int64_t ns);
int64_t MaxTimeSliceNs();
void StopWorld();
void StartWorld();

// Unregisters the managed finalizer of an object (GC.SuppressFinalize). `release`, when
// given, still runs once the object is collected: it frees what the runtime itself holds
// for the object, such as a weak reference's handle, which no suppression may strand.
void SuppressFinalize(System::Object* object, void (*release)(System::Object*) = nullptr);
void ReRegisterForFinalize(System::Object* object);

// Runs pending finalizers and waits until the finalizer thread is idle.
void WaitForPendingFinalizers();
// Whether the calling thread runs finalizers: the finalizer thread, or a wait that,
// with no finalizer thread left, runs them itself.
bool IsFinalizerThread();

}  // namespace rt

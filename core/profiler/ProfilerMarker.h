#pragma once

#include <atomic>
#include <cstdint>

// A named event source in one profiler category. Code that wants to be measured
// owns a marker and reports begin, end and single-sample events on it; nothing
// is recorded unless a listener has attached a callback node, so an event on a
// marker without listeners costs one load and one branch.

struct ProfilerMarker;
struct ProfilerCounterData;

enum ProfilerMarkerFlags : uint16_t
{
    kProfilerMarkerScriptApi = 0x0002,
    kProfilerMarkerInternal = 0x0008,
    kProfilerMarkerCounter = 0x0080,
    kProfilerMarkerGpu = 0x0100,
    kProfilerMarkerMemoryCounter = 0x1000,
    kProfilerMarkerPlaceholder = 0x8000,
};

enum ProfilerMarkerEventType : uint16_t
{
    kProfilerMarkerEventBegin = 0,
    kProfilerMarkerEventEnd = 1,
    kProfilerMarkerEventSingleSample = 2,
};

// The unit of event payloads.
struct ProfilerMetadataItem
{
    uint8_t dataType;
    uint8_t reserved0;
    uint16_t reserved1;
    uint32_t size;
    const void* data;
};

// Data types 1 and 2 int32, 3 uint32, 4 and 5 64-bit, 6 float, 7 double;
// units 1 nanoseconds, 2 bytes, 3 a count.
struct ProfilerMarkerMetadataDesc
{
    ProfilerMarkerMetadataDesc* next;
    uint8_t dataType;
    uint8_t unit;
    const char* name;
};

using ProfilerMarkerEventCallback = void (*)(const ProfilerMarker* marker, uint16_t eventType, uint16_t metadataCount,
                                             const ProfilerMetadataItem* metadata, void* userData);

// Owned by whoever attaches it; it must stay valid until no emitter can still walk past it.
struct ProfilerMarkerEventCallbackNode
{
    ProfilerMarkerEventCallback callback;
    void* userData;
    std::atomic<ProfilerMarkerEventCallbackNode*> next{nullptr};
};

using ProfilerMarkerChain = std::atomic<ProfilerMarkerEventCallbackNode*>;

struct ProfilerMarker
{
    // A static marker of the engine: linked into the static-marker list at load
    // time and registered at once when the registry already exists.
    ProfilerMarker(uint16_t category, const char* name, uint16_t flags = 0);

    struct RunTime {};
    // A marker created by the registry; `name` is stored behind the record.
    ProfilerMarker(RunTime, uint16_t category, const char* name, uint16_t flags);

    ProfilerMarker(const ProfilerMarker&) = delete;
    ProfilerMarker& operator=(const ProfilerMarker&) = delete;

    bool HasListeners() const { return callbacks.load(std::memory_order_acquire) != nullptr; }

    void Begin() const
    {
        if (HasListeners())
            Emit(kProfilerMarkerEventBegin, 0, nullptr);
    }
    void End() const
    {
        if (HasListeners())
            Emit(kProfilerMarkerEventEnd, 0, nullptr);
    }
    // Calls every node of the chain in list order.
    void Emit(uint16_t eventType, uint16_t metadataCount, const ProfilerMetadataItem* metadata) const;
    // The same on the GPU chain, whose events carry a GPU timestamp as their one item.
    void EmitGpu(uint16_t eventType, uint16_t metadataCount, const ProfilerMetadataItem* metadata) const;
    // Returns once every walk of either chain that may have loaded a node unlinked
    // before the call has left it: the node may be freed then.
    void WaitForWalksBeforeUnlink() const;

    // Lookups on any thread define placeholders and switch the GPU bit under the
    // create-marker mutex; readers outside it load the flags, the category and
    // the head of the descriptors.
    uint16_t Flags() const { return flags.load(std::memory_order_acquire); }
    uint16_t Category() const { return category.load(std::memory_order_acquire); }
    const ProfilerMarkerMetadataDesc* Metadata() const { return metadata.load(std::memory_order_acquire); }

    ProfilerMarkerChain callbacks{nullptr};
    int32_t id = -1;
    std::atomic<uint16_t> flags;
    std::atomic<uint16_t> category;
    const char* name;
    std::atomic<ProfilerMarkerMetadataDesc*> metadata{nullptr};
    // The next static marker for a static marker, the counter record for a counter marker.
    union
    {
        ProfilerMarker* nextStatic;
        ProfilerCounterData* counter;
    };
    ProfilerMarkerChain gpuCallbacks{nullptr};
    // Walks in progress, counted by the parity of the epoch at their start: a
    // waiter flips the epoch, so later walks cannot keep it waiting.
    mutable std::atomic<uint32_t> walkEpoch{0};
    mutable std::atomic<uint32_t> walksInProgress[2] = {};
    // Set while a waiter flips this marker's epoch and waits: one waiter at a time.
    mutable std::atomic_flag waiterPresent;
};

// Begins on construction and ends on destruction.
class ProfilerMarkerScope
{
public:
    explicit ProfilerMarkerScope(const ProfilerMarker& marker) : m_Marker(marker) { m_Marker.Begin(); }
    ~ProfilerMarkerScope() { m_Marker.End(); }
    ProfilerMarkerScope(const ProfilerMarkerScope&) = delete;
    ProfilerMarkerScope& operator=(const ProfilerMarkerScope&) = delete;

private:
    const ProfilerMarker& m_Marker;
};

// Whether a handler of any marker's chain is running on the calling thread: a
// wait for walks made there may wait for its own, or for one waiting for it.
bool IsInMarkerHandlerOnCurrentThread();

// The plug-in entry: a chain test, then Emit.
void EmitMarkerEvent(const ProfilerMarker* marker, uint16_t eventType, uint32_t metadataCount, const ProfilerMetadataItem* metadata);

// The most recently constructed static marker; the list runs through nextStatic.
ProfilerMarker* GetStaticMarkerListHead();

// The static markers of the profiler itself.
ProfilerMarker& GetInvalidProfilerMarker();
ProfilerMarker& GetMainThreadProfilerMarker();

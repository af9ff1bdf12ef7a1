#include "core/profiler/ProfilerMarker.h"

#include "core/profiler/ProfilerCategories.h"
#include "core/profiler/ProfilerMarkerRegistry.h"

#include <thread>

namespace
{
    // Constant-initialised: static markers of any unit link in during load.
    // Function-local ones link in on first use, on any thread: the push is atomic.
    std::atomic<ProfilerMarker*> g_StaticMarkers{nullptr};
}

ProfilerMarker::ProfilerMarker(uint16_t markerCategory, const char* markerName, uint16_t markerFlags)
    : flags(markerFlags), category(markerCategory), name(markerName), nextStatic(g_StaticMarkers.load(std::memory_order_relaxed))
{
    // The push and the registry load are sequentially consistent, as are the
    // registry's publication and its walk's head load: either the walk lists
    // this marker or this sees the registry.
    while (!g_StaticMarkers.compare_exchange_weak(nextStatic, this, std::memory_order_seq_cst, std::memory_order_relaxed))
    {
    }
    if (ProfilerMarkerRegistry* registry = GetProfilerMarkerRegistry())
        RegisterMarker(*registry, this, true);
}

ProfilerMarker::ProfilerMarker(RunTime, uint16_t markerCategory, const char* markerName, uint16_t markerFlags)
    : id(0), flags(markerFlags), category(markerCategory), name(markerName), counter(nullptr)
{
}

namespace
{
    // Walks in progress on this thread: handlers may emit other markers.
    thread_local uint32_t t_WalkDepth = 0;

    // Both chains count their walks alike: a waiter cannot tell which chain a node it unlinked was on.
    void WalkChain(const ProfilerMarker& marker, const ProfilerMarkerChain& chain, uint16_t eventType, uint16_t metadataCount,
                   const ProfilerMetadataItem* items)
    {
        // Counted under the epoch still current once counted: a walk that read an
        // epoch a waiter has since flipped may go on to load a node linked after
        // that waiter, and only the waiter of that node's epoch would know it.
        std::atomic<uint32_t>* walks = nullptr;
        for (;;)
        {
            const uint32_t epoch = marker.walkEpoch.load();
            walks = &marker.walksInProgress[epoch & 1];
            walks->fetch_add(1);
            if (marker.walkEpoch.load() == epoch)
                break;
            walks->fetch_sub(1, std::memory_order_release);
        }
        ++t_WalkDepth;
        for (ProfilerMarkerEventCallbackNode* node = chain.load(std::memory_order_acquire); node != nullptr;
             node = node->next.load(std::memory_order_acquire))
        {
            node->callback(&marker, eventType, metadataCount, items, node->userData);
        }
        --t_WalkDepth;
        walks->fetch_sub(1, std::memory_order_release);
    }
}

void ProfilerMarker::Emit(uint16_t eventType, uint16_t metadataCount, const ProfilerMetadataItem* items) const
{
    WalkChain(*this, callbacks, eventType, metadataCount, items);
}

void ProfilerMarker::EmitGpu(uint16_t eventType, uint16_t metadataCount, const ProfilerMetadataItem* items) const
{
    WalkChain(*this, gpuCallbacks, eventType, metadataCount, items);
}

void ProfilerMarker::WaitForWalksBeforeUnlink() const
{
    // Walks counted under the new epoch see the unlink; those counted under the
    // old one are waited for. One waiter at a time: a walk counted under an
    // older epoch than the one flipped here is waited for by that epoch's waiter,
    // which must be done first. The turn is this marker's alone: a waiter on
    // another marker may be what one of its walks waits for.
    while (waiterPresent.test_and_set(std::memory_order_acquire))
        std::this_thread::yield();
    std::atomic<uint32_t>& walks = walksInProgress[walkEpoch.fetch_add(1) & 1];
    while (walks.load(std::memory_order_acquire) != 0)
        std::this_thread::yield();
    waiterPresent.clear(std::memory_order_release);
}

bool IsInMarkerHandlerOnCurrentThread()
{
    return t_WalkDepth != 0;
}

void EmitMarkerEvent(const ProfilerMarker* marker, uint16_t eventType, uint32_t metadataCount, const ProfilerMetadataItem* items)
{
    if (marker->HasListeners())
        marker->Emit(eventType, static_cast<uint16_t>(metadataCount), items);
}

ProfilerMarker* GetStaticMarkerListHead()
{
    return g_StaticMarkers.load(std::memory_order_seq_cst);
}

namespace
{
    ProfilerMarker g_InvalidMarker(kProfilerCategoryOther, "<Invalid marker>", kProfilerMarkerInternal);
    ProfilerMarker g_MainThreadMarker(kProfilerCategoryInternal, "Main Thread", kProfilerMarkerInternal);
    ProfilerMarker g_UninitializedMarker(kProfilerCategoryScripts, "<Uninitialized ProfilerMarker>");
    ProfilerMarker g_CallstackMarker(kProfilerCategoryInternal, "Profiler.Callstack");
    ProfilerMarker g_SortedHashArraySortMarker(kProfilerCategoryLighting, "SortedHashArray.sort");
}

ProfilerMarker& GetInvalidProfilerMarker()
{
    return g_InvalidMarker;
}

ProfilerMarker& GetMainThreadProfilerMarker()
{
    return g_MainThreadMarker;
}

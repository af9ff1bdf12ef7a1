#include "core/profiler/ProfilerRecorder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <cstring>
#include <pthread.h>
#include <thread>
#include <vector>

#include "core/memory/MemoryManager.h"
#include "core/memory/MemorySetup.h"
#include "core/profiler/ProfilerCounters.h"
#include "core/profiler/ProfilerMarkerRegistryData.h"

namespace
{
    constexpr uint32_t kShareMatchFlags = kRecorderKeepAlive | kRecorderWrapAround | kRecorderSumAllSamplesInFrame |
                                          kRecorderGpuTiming | kRecorderShareable;
    constexpr const char* kNotSupportedMessage =
        "ProfilerRecorder can collect samples from ProfilerMarkers only with SumAllSamplesInFrame or CollectOnlyOnCurrentThread flags";

    uint64_t CurrentThreadId()
    {
        return static_cast<uint64_t>(pthread_self());
    }

    // The platform clock counts nanoseconds already: the conversion ratio is 1/1.
    uint64_t TicksToNanoseconds(uint64_t ticks)
    {
        constexpr double kRatio = 1.0;
        return static_cast<uint64_t>(static_cast<double>(static_cast<int64_t>(ticks)) * kRatio + 0.5);
    }

    // The last owner's release lets a recorder go before it is unlinked and
    // delisted: only a recorder some owner still holds may gain another.
    bool AddOwner(NativeProfilerRecorder& recorder)
    {
        int32_t count = recorder.referenceCount.load();
        while (count > 0)
        {
            if (recorder.referenceCount.compare_exchange_weak(count, count + 1))
                return true;
        }
        return false;
    }

    bool IsSumRecorder(const NativeProfilerRecorder& recorder) { return (recorder.flags & kRecorderSumAllSamplesInFrame) != 0; }
    bool IsCounterMarker(const ProfilerMarker* marker) { return marker != nullptr && (marker->Flags() & kProfilerMarkerCounter) != 0; }

    ProfilerMarkerChain& ChainOf(NativeProfilerRecorder& recorder)
    {
        return (recorder.flags & kRecorderGpuTiming) != 0 ? recorder.marker->gpuCallbacks : recorder.marker->callbacks;
    }

    ProfilerRecorderSample* NextRecorderSample(NativeProfilerRecorder& recorder)
    {
        const uint64_t capacity = recorder.capacity();
        if (capacity == 0)
            return nullptr;
        const uint64_t index = recorder.writeIndex.fetch_add(1, std::memory_order_acq_rel);
        if (index < capacity)
            return &recorder.samples[index];
        if ((recorder.flags & kRecorderWrapAround) == 0)
            return nullptr;
        recorder.wrapped = 1;
        if (capacity == 1)
        {
            recorder.writeIndex.store(1, std::memory_order_release);
            return &recorder.samples[0];
        }
        uint64_t expected = index + 1;
        recorder.writeIndex.compare_exchange_strong(expected, index % capacity + 1, std::memory_order_acq_rel);
        return &recorder.samples[index % capacity];
    }

    void EndOfFrameRecorderSample(NativeProfilerRecorder& recorder, uint64_t now)
    {
        // The owner may read the last value on another thread: the slot is
        // claimed and its value finished under the lock the read takes.
        SpinWriteGuard lock(recorder.accumulatorLock);
        ProfilerRecorderSample* sample = NextRecorderSample(recorder);
        if (sample == nullptr)
            return;
        *sample = recorder.accumulator;
        const int32_t openDepth = recorder.depth;
        recorder.depth = 0;
        recorder.accumulator = {};
        if (IsCounterMarker(recorder.marker))
            return;
        // Open samples subtracted their start; close them at the frame end. A
        // begin counted here may have read the clock after the caller did: its
        // pair closes no earlier than now, read under the lock it took.
        if (openDepth > 0)
            sample->value += std::max(now, profiler::NowNanoseconds()) * static_cast<uint64_t>(openDepth);
        if ((recorder.flags & kRecorderGpuTiming) == 0)
            sample->value = TicksToNanoseconds(sample->value);
    }

    // Plug-ins emit 4-byte values too: read no more than the item holds.
    uint64_t ItemValue(const ProfilerMetadataItem& item)
    {
        uint64_t value = 0;
        std::memcpy(&value, item.data, std::min<size_t>(item.size, sizeof(value)));
        return value;
    }

    // A float or double sample no 64-bit integer holds saturates and NaN reads 0:
    // converting it as it is would be undefined.
    int64_t TruncateToInt64(double value)
    {
        constexpr double kTwoTo63 = 9223372036854775808.0;
        if (std::isnan(value))
            return 0;
        if (value >= kTwoTo63)
            return std::numeric_limits<int64_t>::max();
        if (value < -kTwoTo63)
            return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(value);
    }

    bool AcceptsCallingThread(const NativeProfilerRecorder& recorder)
    {
        const uint64_t owner = recorder.ownerThread.load(std::memory_order_relaxed);
        return owner == 0 || owner == CurrentThreadId();
    }

    void CpuEventHandler(const ProfilerMarker*, uint16_t eventType, uint16_t metadataCount, const ProfilerMetadataItem* metadata, void* userData)
    {
        NativeProfilerRecorder& recorder = *static_cast<NativeProfilerRecorder*>(userData);
        if (!AcceptsCallingThread(recorder))
            return;
        const bool sum = IsSumRecorder(recorder);
        const bool bound = recorder.ownerThread.load(std::memory_order_relaxed) != 0;
        if (eventType == kProfilerMarkerEventSingleSample)
        {
            if (metadataCount == 0)
                return;
            const uint64_t value = ItemValue(metadata[0]);
            if (sum)
            {
                SpinWriteGuard lock(recorder.accumulatorLock);
                recorder.accumulator.count += 1;
                recorder.accumulator.value += value;
            }
            else
            {
                // Counters are flushed and emitted on any thread while the owner
                // reads the last value: a slot is claimed and written as one step.
                const bool timestamp = (recorder.flags & kRecorderCollectStartTimestamp) != 0;
                const uint64_t now = timestamp ? profiler::NowNanoseconds() : 0;
                SpinWriteGuard lock(recorder.accumulatorLock);
                if (ProfilerRecorderSample* sample = NextRecorderSample(recorder))
                    *sample = { value, now, 0, 1 };
            }
            return;
        }
        if ((eventType != kProfilerMarkerEventBegin && eventType != kProfilerMarkerEventEnd) || (!sum && !bound))
            return;
        // A stop on another thread closes a bound recorder's open pair: pairs
        // are counted under the lock for either kind. The clock is read under it
        // too: an end may close another thread's begin, and one counted after a
        // later begin would give the sum a pair of negative time.
        SpinWriteGuard lock(recorder.accumulatorLock);
        const uint64_t now = profiler::NowNanoseconds();
        if (eventType == kProfilerMarkerEventBegin)
        {
            if (sum)
            {
                recorder.accumulator.count += 1;
                recorder.accumulator.value -= now;
                recorder.depth += 1;
            }
            else if (recorder.depth++ == 0)
            {
                recorder.openSample = NextRecorderSample(recorder);
                if (recorder.openSample != nullptr)
                {
                    const bool timestamp = (recorder.flags & kRecorderCollectStartTimestamp) != 0;
                    *recorder.openSample = { 0 - now, timestamp ? now : 0, 0, 1 };
                }
            }
            return;
        }
        if (recorder.depth == 0)
            return;
        recorder.depth -= 1;
        if (sum)
        {
            recorder.accumulator.value += now;
        }
        else if (recorder.depth == 0 && recorder.openSample != nullptr)
        {
            recorder.openSample->value = TicksToNanoseconds(now + recorder.openSample->value);
            recorder.openSample = nullptr;
        }
    }

    void GpuEventHandler(const ProfilerMarker*, uint16_t eventType, uint16_t metadataCount, const ProfilerMetadataItem* metadata, void* userData)
    {
        NativeProfilerRecorder& recorder = *static_cast<NativeProfilerRecorder*>(userData);
        if (metadataCount != 1)
            return;
        const uint64_t timestamp = ItemValue(metadata[0]);
        const bool sum = IsSumRecorder(recorder);
        SpinWriteGuard lock(recorder.accumulatorLock);
        if (eventType == kProfilerMarkerEventBegin)
        {
            if (sum)
            {
                recorder.accumulator.count += 1;
                recorder.accumulator.value -= timestamp;
            }
            else if (recorder.depth == 0)
            {
                recorder.openSample = NextRecorderSample(recorder);
                if (recorder.openSample != nullptr)
                    *recorder.openSample = { 0 - timestamp, 0, 0, 1 };
            }
            recorder.depth += 1;
        }
        else if (eventType == kProfilerMarkerEventEnd && recorder.depth > 0)
        {
            recorder.depth -= 1;
            if (sum)
                recorder.accumulator.value += timestamp;
            else if (recorder.depth == 0 && recorder.openSample != nullptr)
            {
                recorder.openSample->value += timestamp;
                recorder.openSample = nullptr;
            }
        }
    }

    void CallCounterHook(ProfilerMarker* marker, bool activate)
    {
        if (!IsCounterMarker(marker) || marker->counter == nullptr)
            return;
        ProfilerCounterData& counter = *marker->counter;
        if (auto hook = activate ? counter.activate : counter.deactivate)
            hook(counter.userData);
    }

    // A counter's values reach the CPU chain alone: a GPU recorder is no
    // listener its hooks count.
    bool IsCpuCounterListener(const NativeProfilerRecorder& recorder) { return (recorder.flags & kRecorderGpuTiming) == 0; }

    // Called under the chain lock when the recorder's node may be linked
    // (`registry` given), as it is unlinked.
    void StopMarkerRecorder(NativeProfilerRecorder& recorder, ProfilerMarkerRegistry* registry)
    {
        if (!recorder.IsRunning())
            return;
        if (IsSumRecorder(recorder))
            EndOfFrameRecorderSample(recorder, profiler::NowNanoseconds());
        if (registry != nullptr)
        {
            ProfilerMarkerChain& chain = ChainOf(recorder);
            bool unlinked = false;
            for (ProfilerMarkerChain* link = &chain; ProfilerMarkerEventCallbackNode* node = link->load(std::memory_order_relaxed); link = &node->next)
            {
                if (node == &recorder.node)
                {
                    link->store(node->next.load(std::memory_order_relaxed), std::memory_order_release);
                    unlinked = true;
                    recorder.relinkWaits = true;
                    recorder.unlinks += 1;
                    break;
                }
            }
            if (unlinked && IsCpuCounterListener(recorder) && !recorder.marker->HasListeners())
                CallCounterHook(recorder.marker, false);
        }
        // A pair still open would keep its start as the sample's value, and the depth
        // left behind would swallow every later pair: close it here, as a frame end does.
        // No GPU time is known here to close a GPU pair with: its sample is left empty.
        if (!IsSumRecorder(recorder))
        {
            const bool gpu = (recorder.flags & kRecorderGpuTiming) != 0;
            SpinWriteGuard lock(recorder.accumulatorLock);
            if (recorder.depth > 0)
            {
                if (recorder.openSample != nullptr)
                    recorder.openSample->value = gpu ? 0 : TicksToNanoseconds(profiler::NowNanoseconds() + recorder.openSample->value);
                recorder.openSample = nullptr;
                recorder.depth = 0;
            }
        }
        recorder.flags &= ~kRecorderRunning;
    }

    // Called under the chain lock.
    void LinkMarkerRecorder(NativeProfilerRecorder& recorder)
    {
        if (IsCpuCounterListener(recorder) && !recorder.marker->HasListeners())
            CallCounterHook(recorder.marker, true);
        ProfilerMarkerChain& chain = ChainOf(recorder);
        recorder.node.next.store(chain.load(std::memory_order_relaxed), std::memory_order_relaxed);
        chain.store(&recorder.node, std::memory_order_release);
    }

    // The recorder is stopped: an event that loaded its node before the stop
    // unlinked it may still be inside its handler.
    void FreeRecorder(ProfilerMarkerRegistry& registry, NativeProfilerRecorder* recorder)
    {
        if (recorder->marker != nullptr)
        {
            // A start still waiting for walks reads the recorder after, and may link it:
            // once none is left it is stopped again, unlinked, before the walks are waited for.
            for (bool waiting = true; waiting;)
            {
                {
                    SpinWriteGuard lock(registry.chainLock);
                    waiting = recorder->startsWaiting != 0;
                    if (!waiting)
                        StopMarkerRecorder(*recorder, &registry);
                }
                if (waiting)
                    std::this_thread::yield();
            }
            recorder->marker->WaitForWalksBeforeUnlink();
        }
        recorder->~NativeProfilerRecorder();
        VISTREL_FREE(registry.label, recorder);
    }

    void FreePendingRecorders(ProfilerMarkerRegistry& registry)
    {
        std::vector<NativeProfilerRecorder*> pending;
        {
            std::lock_guard lock(registry.pendingMutex);
            pending.swap(registry.pendingDeletion);
        }
        for (NativeProfilerRecorder* recorder : pending)
            FreeRecorder(registry, recorder);
    }

    // Capacities come from scripts unchecked: storage beyond the device's memory
    // (an unknown size bounds nothing) could only abort or exhaust it.
    bool SamplesFitInMemory(uint32_t capacity)
    {
        const uint64_t physicalBytes = GetPhysicalMemoryMB() << 20;
        return physicalBytes == 0 || uint64_t{ capacity } * sizeof(ProfilerRecorderSample) <= physicalBytes;
    }

    void SampleSumRecorders(ProfilerMarkerRegistry& registry, bool gpuTimedMarkers)
    {
        const uint64_t now = profiler::NowNanoseconds();
        std::lock_guard lock(registry.recorderMutex);
        for (NativeProfilerRecorder* recorder : registry.activeRecorders)
        {
            if (!recorder->IsRunning() || !IsSumRecorder(*recorder) || (recorder->flags & kRecorderGpuTiming) != 0 || recorder->marker == nullptr)
                continue;
            if (((recorder->marker->Flags() & kProfilerMarkerGpu) != 0) != gpuTimedMarkers)
                continue;
            // A stop on another thread samples the frame's sum and clears the
            // running bit under the chain lock: seen running under it, the
            // recorder is not stopped before this sample is taken.
            SpinWriteGuard chain(registry.chainLock);
            if (recorder->IsRunning())
                EndOfFrameRecorderSample(*recorder, now);
        }
    }
}

NativeProfilerRecorder::NativeProfilerRecorder(ProfilerMarker* recordedMarker, uint32_t capacity, uint32_t recorderFlags, MemLabelId label)
    : flags(recorderFlags), samples(label), marker(recordedMarker)
{
    // A refused block leaves no samples, and the recorder is not handed out.
    if (samples.TryReserve(capacity))
        samples.resize_initialized(capacity, ProfilerRecorderSample{}, true);
    node.callback = (recorderFlags & kRecorderGpuTiming) != 0 ? &GpuEventHandler : &CpuEventHandler;
    node.userData = this;
}

int64_t ConvertSampleValue(uint64_t value, uint8_t dataType)
{
    switch (dataType)
    {
        case 1:
        case 2:
            return static_cast<int32_t>(static_cast<uint32_t>(value));
        case 3:
            return static_cast<uint32_t>(value);
        case 6:
        {
            float f;
            const uint32_t bits = static_cast<uint32_t>(value);
            std::memcpy(&f, &bits, sizeof(f));
            return TruncateToInt64(f);
        }
        case 7:
        {
            double d;
            std::memcpy(&d, &value, sizeof(d));
            return TruncateToInt64(d);
        }
        default:
            return static_cast<int64_t>(value);
    }
}

NativeProfilerRecorder* GetOrCreateRecorder(ProfilerMarker* marker, uint32_t capacity, uint32_t flags, bool* created)
{
    if (created != nullptr)
        *created = false;
    ProfilerMarkerRegistry* registry = GetProfilerMarkerRegistry();
    if (registry == nullptr || !SamplesFitInMemory(capacity))
        return nullptr;
    std::lock_guard lock(registry->recorderMutex);
    if ((flags & kRecorderShareable) != 0)
    {
        auto matches = [&](const NativeProfilerRecorder* candidate) {
            return candidate->marker == marker && candidate->capacity() == capacity &&
                   (candidate->flags & kShareMatchFlags) == (flags & kShareMatchFlags);
        };
        if (marker != nullptr)
        {
            // Not an event walk, which owners wait for before freeing a detached node:
            // the chain lock keeps every node seen here attached, and so allocated.
            SpinWriteGuard chain(registry->chainLock);
            for (ProfilerMarkerEventCallbackNode* node = marker->callbacks.load(std::memory_order_acquire); node != nullptr;
                 node = node->next.load(std::memory_order_acquire))
            {
                auto* candidate = static_cast<NativeProfilerRecorder*>(node->userData);
                if (node->callback == &CpuEventHandler && matches(candidate) && AddOwner(*candidate))
                    return candidate;
            }
        }
        for (NativeProfilerRecorder* candidate : registry->activeRecorders)
        {
            if (matches(candidate) && AddOwner(*candidate))
                return candidate;
        }
    }
    void* memory = VISTREL_MALLOC_ALIGNED(registry->label, sizeof(NativeProfilerRecorder), 64);
    auto* recorder = new (memory) NativeProfilerRecorder(marker, capacity, flags, registry->label);
    // Within the device's memory the samples may still not be had: no recorder then.
    if (recorder->capacity() != capacity)
    {
        recorder->~NativeProfilerRecorder();
        VISTREL_FREE(registry->label, recorder);
        return nullptr;
    }
    registry->activeRecorders.push_back(recorder);
    if (created != nullptr)
        *created = true;
    return recorder;
}

NativeProfilerRecorder* CreateRecorderForMarker(intptr_t markerHandle, uint32_t capacity, uint32_t options, const char** notSupported)
{
    if (markerHandle == -1)
        return nullptr;
    ProfilerMarker* marker = reinterpret_cast<ProfilerMarker*>(markerHandle);
    if (marker != nullptr && (marker->Flags() & (kProfilerMarkerCounter | kProfilerMarkerPlaceholder)) == 0 &&
        (options & (kRecorderSumAllSamplesInFrame | kRecorderOptionCollectOnlyOnCurrentThread)) == 0)
    {
        if (notSupported != nullptr)
            *notSupported = kNotSupportedMessage;
        return nullptr;
    }
    uint32_t flags = (options & kRecorderOptionKeepAlive) != 0 ? (kRecorderKeepAlive | kRecorderShareable) : (options & kRecorderShareable);
    flags |= options & (kRecorderWrapAround | kRecorderSumAllSamplesInFrame | kRecorderCollectStartTimestamp | kRecorderGpuTiming);
    // Whether this call made the recorder, not its reference count: an owner on
    // another thread may share it before the count is read.
    bool created = false;
    NativeProfilerRecorder* recorder = GetOrCreateRecorder(marker, capacity, flags, &created);
    if (recorder == nullptr)
        return nullptr;
    if ((options & kRecorderOptionCollectOnlyOnCurrentThread) != 0)
        recorder->ownerThread.store(CurrentThreadId());
    if ((options & kRecorderOptionStartImmediately) != 0 && created)
        StartRecorder(recorder);
    return recorder;
}

void StartRecorder(NativeProfilerRecorder* recorder)
{
    if (recorder->marker == nullptr)
    {
        // A kept-alive timer is shared too: its start time and duration
        // change with the running bit, under the recorder's lock.
        SpinWriteGuard lock(recorder->accumulatorLock);
        if ((recorder->flags.fetch_or(kRecorderRunning) & kRecorderRunning) == 0)
            recorder->accumulator.value = profiler::NowNanoseconds();
        return;
    }
    ProfilerMarkerRegistry* registry = GetProfilerMarkerRegistry();
    if (recorder->capacity() == 0 || registry == nullptr)
    {
        recorder->flags.fetch_or(kRecorderRunning);
        return;
    }
    // Owners of a shared recorder on several threads may start and stop it at
    // once: the running bit changes with the node's link, under the chain lock.
    // Stops never wait, so that one made from a handler or under the recorder
    // mutex cannot wait for a walk that needs it; the relink waits instead.
    // Counted in startsWaiting from its first wait until it returns: a free of the
    // recorder meanwhile, after a domain unload, waits for it.
    bool counted = false;
    for (;;)
    {
        uint32_t unlinks = 0;
        {
            SpinWriteGuard lock(registry->chainLock);
            const bool wasRunning = (recorder->flags.fetch_or(kRecorderRunning) & kRecorderRunning) != 0;
            if (!recorder->relinkWaits)
            {
                if (!wasRunning)
                    LinkMarkerRecorder(*recorder);
                recorder->startsWaiting -= counted;
                return;
            }
            // A wait in a handler may wait for its own walk, or for a walk whose thread
            // waits for this one; and no later start may come to link the node: it is
            // linked at once, at the cost of a rare repeat to the listeners ahead of it
            // for an event still at it on another thread.
            if (IsInMarkerHandlerOnCurrentThread())
            {
                recorder->relinkWaits = false;
                LinkMarkerRecorder(*recorder);
                return;
            }
            unlinks = recorder->unlinks;
            recorder->startsWaiting += !counted;
            counted = true;
        }
        recorder->marker->WaitForWalksBeforeUnlink();
        SpinWriteGuard lock(registry->chainLock);
        // A stop meanwhile may have unlinked it again after the walks waited for.
        if (recorder->relinkWaits && recorder->unlinks == unlinks)
        {
            recorder->relinkWaits = false;
            if (recorder->IsRunning())
                LinkMarkerRecorder(*recorder);
            recorder->startsWaiting -= 1;
            return;
        }
    }
}

void StopRecorder(NativeProfilerRecorder* recorder)
{
    if (!recorder->IsRunning())
        return;
    if (recorder->marker == nullptr)
    {
        // Only the stop that clears the running bit turns the start into the duration.
        SpinWriteGuard lock(recorder->accumulatorLock);
        if ((recorder->flags.fetch_and(~kRecorderRunning) & kRecorderRunning) != 0)
            recorder->accumulator.value = TicksToNanoseconds(profiler::NowNanoseconds() - recorder->accumulator.value);
        return;
    }
    ProfilerMarkerRegistry* registry = GetProfilerMarkerRegistry();
    if (recorder->capacity() == 0 || registry == nullptr)
    {
        StopMarkerRecorder(*recorder, nullptr);
        return;
    }
    // Only the stop that finds it still running under the lock samples and
    // unlinks it: the others, on other threads, come after and find it stopped.
    SpinWriteGuard lock(registry->chainLock);
    StopMarkerRecorder(*recorder, registry);
}

void ResetRecorder(NativeProfilerRecorder* recorder)
{
    StopRecorder(recorder);
    // An event on another thread that reached the recorder before the stop
    // unlinked it may still be counting a pair or claiming a slot.
    SpinWriteGuard lock(recorder->accumulatorLock);
    recorder->writeIndex.store(0);
    recorder->wrapped = 0;
    recorder->depth = 0;
    recorder->openSample = nullptr;
    recorder->accumulator = {};
}

void ReleaseRecorder(NativeProfilerRecorder* recorder)
{
    if (recorder->referenceCount.fetch_sub(1) != 1)
        return;
    StopRecorder(recorder);
    ProfilerMarkerRegistry* registry = GetProfilerMarkerRegistry();
    if (registry == nullptr)
        return;
    {
        std::lock_guard lock(registry->recorderMutex);
        auto& active = registry->activeRecorders;
        auto it = std::find(active.begin(), active.end(), recorder);
        if (it != active.end())
        {
            *it = active.back();
            active.pop_back();
        }
    }
    std::lock_guard lock(registry->pendingMutex);
    registry->pendingDeletion.push_back(recorder);
}

void ControlRecorder(NativeProfilerRecorder* recorder, int32_t code)
{
    switch (code)
    {
        case kRecorderControlStart: StartRecorder(recorder); break;
        case kRecorderControlStop: StopRecorder(recorder); break;
        case kRecorderControlReset: ResetRecorder(recorder); break;
        case kRecorderControlRelease: ReleaseRecorder(recorder); break;
        case kRecorderControlBindToCurrentThread: recorder->ownerThread.store(CurrentThreadId()); break;
        case kRecorderControlAcceptAllThreads: recorder->ownerThread.store(0); break;
        default: break;
    }
}

int64_t GetRecorderLastValue(const NativeProfilerRecorder* recorder)
{
    if (recorder->marker == nullptr)
    {
        SpinWriteGuard lock(recorder->accumulatorLock);
        if (recorder->IsRunning())
            return static_cast<int64_t>(TicksToNanoseconds(profiler::NowNanoseconds() - recorder->accumulator.value));
        return static_cast<int64_t>(recorder->accumulator.value);
    }
    const uint64_t capacity = recorder->capacity();
    SpinWriteGuard lock(recorder->accumulatorLock);
    const uint64_t writeIndex = recorder->writeIndex.load();
    const bool canWrap = recorder->wrapped && (recorder->flags & kRecorderWrapAround) != 0;
    if (capacity == 0 || (writeIndex == 0 && !canWrap))
        return 0;
    const uint64_t position = writeIndex == 0 ? capacity - 1 : std::min(writeIndex, capacity) - 1;
    const ProfilerMarkerMetadataDesc* slot0 = recorder->marker->Metadata();
    return ConvertSampleValue(recorder->samples[position].value, slot0 != nullptr ? slot0->dataType : 4);
}

bool IsRecorderValid(const NativeProfilerRecorder* recorder)
{
    return recorder->marker != nullptr && (recorder->marker->Flags() & kProfilerMarkerPlaceholder) == 0;
}

ProfilerRecorderDescription GetRecorderDescription(intptr_t markerHandle)
{
    const ProfilerMarker* marker = reinterpret_cast<const ProfilerMarker*>(markerHandle);
    // The flags first: a marker seen defined has its category and descriptors stored.
    const uint16_t flags = marker->Flags();
    ProfilerRecorderDescription description{ marker->Category(), flags, 4, 1, 0,
                                             static_cast<int32_t>(std::strlen(marker->name)), marker->name };
    if ((flags & kProfilerMarkerCounter) != 0)
    {
        const ProfilerMarkerMetadataDesc* slot0 = marker->Metadata();
        description.dataType = slot0 != nullptr ? slot0->dataType : 2;
        description.unit = slot0 != nullptr ? slot0->unit : 0;
    }
    return description;
}

void ProfilerFrameTick()
{
    ProfilerMarkerRegistry* registry = GetProfilerMarkerRegistry();
    if (registry == nullptr)
        return;
    SampleSumRecorders(*registry, false);
    FreePendingRecorders(*registry);
    registry->frameCallbacks.Invoke();
}

void ProfilerSampleGpuRecorders()
{
    if (ProfilerMarkerRegistry* registry = GetProfilerMarkerRegistry())
        SampleSumRecorders(*registry, true);
}

void StopNonPersistentRecorders()
{
    ProfilerMarkerRegistry* registry = GetProfilerMarkerRegistry();
    if (registry == nullptr)
        return;
    std::vector<NativeProfilerRecorder*> stopped;
    {
        std::lock_guard lock(registry->recorderMutex);
        auto& active = registry->activeRecorders;
        for (size_t i = 0; i < active.size();)
        {
            if ((active[i]->flags & kRecorderKeepAlive) != 0)
            {
                ++i;
                continue;
            }
            StopRecorder(active[i]);
            stopped.push_back(active[i]);
            active[i] = active.back();
            active.pop_back();
        }
    }
    std::lock_guard lock(registry->pendingMutex);
    registry->pendingDeletion.insert(registry->pendingDeletion.end(), stopped.begin(), stopped.end());
}

void DestroyAllRecorders(ProfilerMarkerRegistry& registry)
{
    FreePendingRecorders(registry);
    std::lock_guard lock(registry.recorderMutex);
    for (NativeProfilerRecorder* recorder : registry.activeRecorders)
    {
        StopRecorder(recorder);
        FreeRecorder(registry, recorder);
    }
    registry.activeRecorders.clear();
}

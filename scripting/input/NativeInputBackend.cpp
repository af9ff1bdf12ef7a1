#include "scripting/input/NativeInputBackend.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/log/Console.h"
#include "core/log/Log.h"
#include "core/memory/Groundlib.h"
#include "core/utilities/StaticInstance.h"
#include "scripting/playerloop/TimeSinceStartup.h"

namespace
{
    constexpr int32_t kInitialBufferSize = 8192;
    constexpr int32_t kStatePayloadOffset = 24;
    constexpr int32_t kDeltaPayloadOffset = 28;
    // An event ending at the bound grows the size by at most one step past it.
    constexpr size_t kBufferCapacityLimit = size_t(NativeInputBackend::kMaximumBufferedBytes) + 2 * NativeInputBackend::kMaximumEventSize;

    StaticInstance<NativeInputBackend> s_Backend(MemLabelId::Input, 16, 0);

    // The back end whose polling thread this is, else null.
    thread_local const NativeInputBackend* t_PollingBackend = nullptr;

    int32_t RoundUp4(int32_t value)
    {
        return (value + 3) & ~3;
    }

    // Where an event of `size` bytes written after `position` ends in the buffer.
    int64_t AlignedEnd(int64_t position, int32_t size)
    {
        return ((position + 3) & ~int64_t(3)) + size;
    }

    double TimeOrNow(double time)
    {
        return time < 0.0 ? InputGetCurrentTime() : time;
    }

    void FillHeader(InputEventHeader& header, uint32_t type, int32_t size, int32_t deviceId, double time)
    {
        header.type = type;
        header.sizeInBytes = static_cast<uint16_t>(size);
        header.deviceId = static_cast<uint16_t>(deviceId);
        header.time = TimeOrNow(time);
        header.eventId = 0;
    }

    class ReadLock
    {
    public:
        explicit ReadLock(pthread_rwlock_t& lock) : m_Lock(lock) { pthread_rwlock_rdlock(&m_Lock); }
        ~ReadLock() { pthread_rwlock_unlock(&m_Lock); }

    private:
        pthread_rwlock_t& m_Lock;
    };

    class WriteLock
    {
    public:
        explicit WriteLock(pthread_rwlock_t& lock) : m_Lock(lock) { pthread_rwlock_wrlock(&m_Lock); }
        ~WriteLock() { pthread_rwlock_unlock(&m_Lock); }

    private:
        pthread_rwlock_t& m_Lock;
    };
}

NativeInputBackend::NativeInputBackend()
{
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&m_DeviceLock, &attributes);
    pthread_rwlockattr_destroy(&attributes);
    m_Buffer.reserve(kInitialBufferSize);
    m_Buffer.resize_uninitialized(kInitialBufferSize);
    m_PollingThread.SetName("Input Device Polling");
}

NativeInputBackend::~NativeInputBackend()
{
    Shutdown();
    pthread_rwlock_destroy(&m_DeviceLock);
}

int32_t NativeInputBackend::AddDevice(const InputDeviceRegistration& registration)
{
    const int32_t previous = m_DeviceCounter.load(std::memory_order_relaxed);
    // The counter keeps growing, so every later registration fails too.
    if (previous < kMaximumDeviceRegistrations + 1)
        m_DeviceCounter.store(previous + 1, std::memory_order_release);
    if (previous >= kMaximumDeviceRegistrations)
    {
        PrintToConsole("Couldn't register input device (%s); exceeded maximum number of device registrations (65535)\n",
                       registration.description.c_str());
        return 0;
    }
    const int32_t id = previous + 1;
    m_Devices.push_back(Device{ id, core::string(registration.description, MemLabelId::String), registration.callbacks });
    return id;
}

int32_t NativeInputBackend::RegisterInputDevice(const InputDeviceRegistration& registration)
{
    // From a Poll the polling thread holds the lock for reading and the write
    // lock would wait for good. As the lock's only reader it keeps every writer
    // out, so the id and the device list can change here; the polling list it
    // walks takes the entry once the round of polls ends.
    if (t_PollingBackend == this)
    {
        const int32_t id = AddDevice(registration);
        if (id == 0 || registration.callbacks == nullptr)
            return id;
        const bool needsPolling = registration.callbacks->NeedsPolling();
        m_RegistrationsAfterPoll.push_back(PolledDevice{ id, registration.callbacks, needsPolling });
        // After a shut-down from this Poll the thread cannot start another one
        // for it: it goes on polling instead of ending.
        if (needsPolling && m_StopAfterRound.load(std::memory_order_relaxed))
            m_ResumeAfterRound = true;
        return id;
    }
    int32_t id = 0;
    {
        WriteLock lock(m_DeviceLock);
        id = AddDevice(registration);
    }
    if (id == 0 || registration.callbacks == nullptr)
        return id;
    // Asked outside the lock: the owner's answer may call back into the back end.
    const bool needsPolling = registration.callbacks->NeedsPolling();
    {
        WriteLock lock(m_DeviceLock);
        m_PolledDevices.push_back(PolledDevice{ id, registration.callbacks, needsPolling });
    }
    // Outside the lock: a thread still ending may want it before it is joined.
    if (needsPolling)
        StartDevicePollingThread();
    return id;
}

void NativeInputBackend::RemoveInputDevice(int32_t deviceId, double time)
{
    QueueDeviceEvent(kInputEventDeviceRemoved, deviceId, time);
    // From a Poll the polling thread holds the lock for reading: the write lock
    // would wait for good. The entry goes once the round of polls ends.
    if (t_PollingBackend == this)
    {
        m_RemovalsAfterPoll.push_back(deviceId);
        return;
    }
    // A device registered from a Poll of the round this waited for is not in
    // the polling list yet: ErasePolledDevice drops it from the pending ones too.
    WriteLock lock(m_DeviceLock);
    ErasePolledDevice(deviceId);
}

void NativeInputBackend::ErasePolledDevice(int32_t deviceId)
{
    for (dynamic_array<PolledDevice>* list : { &m_PolledDevices, &m_RegistrationsAfterPoll })
    {
        for (PolledDevice* device = list->begin(); device != list->end(); ++device)
        {
            if (device->id == deviceId)
            {
                list->erase(device);
                break;
            }
        }
    }
}

void NativeInputBackend::QueueDeviceEvent(uint32_t type, int32_t deviceId, double time)
{
    // The counter also counts the first failed registration, which got no id.
    const int32_t handedOut = std::min(m_DeviceCounter.load(std::memory_order_acquire), kMaximumDeviceRegistrations);
    if (deviceId < 1 || deviceId > handedOut)
        return;
    InputEventHeader event;
    FillHeader(event, type, sizeof(InputEventHeader), deviceId, time);
    QueueInputEvent(&event);
}

void NativeInputBackend::QueueCharacterEvent(uint32_t type, int32_t deviceId, uint32_t value, double time)
{
    struct
    {
        InputEventHeader header;
        uint32_t value;
    } event;
    static_assert(sizeof(event) == 24);
    FillHeader(event.header, type, sizeof(event), deviceId, time);
    event.value = value;
    QueueInputEvent(&event.header);
}

void NativeInputBackend::QueueIMECompositionEvent(int32_t deviceId, const uint16_t* characters, int32_t count, double time)
{
    // A record over the largest event would only be dropped: build none (more than 500 units).
    if (count < 0 || count > (kMaximumEventSize - kStatePayloadOffset) / 2)
        return;
    const int32_t size = kStatePayloadOffset + 2 * count;
    alignas(8) uint8_t record[kMaximumEventSize];
    InputEventHeader* header = reinterpret_cast<InputEventHeader*>(record);
    FillHeader(*header, kInputEventIMEComposition, size, deviceId, time);
    std::memcpy(record + sizeof(InputEventHeader), &count, sizeof(count));
    if (count != 0)
        std::memcpy(record + kStatePayloadOffset, characters, 2 * static_cast<size_t>(count));
    QueueInputEvent(header);
}

int32_t NativeInputBackend::QueueStateInDeltas(const InputEventHeader* state)
{
    const uint8_t* source = reinterpret_cast<const uint8_t*>(state);
    alignas(8) uint8_t chunk[kMaximumEventSize + 16];
    InputEventHeader* delta = reinterpret_cast<InputEventHeader*>(chunk);
    delta->type = kInputEventDelta;
    delta->deviceId = state->deviceId;
    delta->time = state->time;
    std::memcpy(chunk + sizeof(InputEventHeader), source + sizeof(InputEventHeader), sizeof(uint32_t));

    const uint32_t stateSize = state->sizeInBytes - kStatePayloadOffset;
    uint32_t sizes[kMaximumStateSize / kMaximumDeltaStateSize + 1];
    uint32_t count = 0;
    for (uint32_t offset = 0; offset < stateSize; offset += kMaximumDeltaStateSize)
        sizes[count++] = std::min<uint32_t>(stateSize - offset, kMaximumDeltaStateSize) + kDeltaPayloadOffset;

    // All the deltas or none: a reader given only some would take the device's
    // state as half updated. Dropped ones use their ids as any dropped event
    // does, so the gap shows.
    auto drop = [&](std::atomic<bool>& warned, const char* store) {
        m_NextEventId.fetch_add(count, std::memory_order_relaxed);
        NoteDropped(warned, store, count);
        return 0;
    };
    const bool mainThread = IsMainThread();
    void* record = nullptr;
    if (mainThread)
    {
        int64_t end = m_BufferWritePos;
        for (uint32_t i = 0; i < count; ++i)
            end = AlignedEnd(end, static_cast<int32_t>(sizes[i]));
        if (end > kMaximumBufferedBytes)
            return drop(m_WarnedBufferFull, "main-thread event buffer");
    }
    else if ((record = m_Ring.ReserveAll(sizes, count)) == nullptr)
        return drop(m_WarnedRingFull, "event ring");
    void* current = record;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t offset = i * kMaximumDeltaStateSize;
        std::memcpy(chunk + kStatePayloadOffset, &offset, sizeof(offset));
        std::memcpy(chunk + kDeltaPayloadOffset, source + kStatePayloadOffset + offset, sizes[i] - kDeltaPayloadOffset);
        delta->sizeInBytes = static_cast<uint16_t>(sizes[i]);
        delta->eventId = static_cast<uint32_t>(m_NextEventId.fetch_add(1, std::memory_order_relaxed));
        if (mainThread)
        {
            AppendToBuffer(delta);
            continue;
        }
        m_Ring.Write(current, delta, 0, sizes[i]);
        current = m_Ring.NextRecord(current);
    }
    // Published together: a reader between two of them would see half the state.
    if (!mainThread)
    {
        m_Ring.CommitAll(record, count);
        m_RingEventCount.fetch_add(count, std::memory_order_acq_rel);
    }
    return 1;
}

bool NativeInputBackend::AppendToBuffer(const InputEventHeader* event)
{
    const int32_t size = event->sizeInBytes;
    const int64_t position = AlignedEnd(m_BufferWritePos, 0);
    // With no reader, a player that runs for long (or sits paused while the
    // host sends touches) would otherwise keep every event it ever got.
    if (position + size > kMaximumBufferedBytes)
        return false;
    if (position + size > static_cast<int64_t>(m_Buffer.size()))
    {
        const int32_t growth = std::max(RoundUp4(size), 1024) + (4 - m_BufferWritePos % 4);
        const size_t newSize = m_Buffer.size() + static_cast<size_t>(growth);
        // The size grows by the step, the capacity by doubling (an exact
        // reservation would copy the whole buffer again for every event), but
        // not past what the position can reach.
        if (newSize > m_Buffer.capacity())
            m_Buffer.reserve(std::min(std::max(newSize, 2 * m_Buffer.capacity()), kBufferCapacityLimit));
        m_Buffer.resize_uninitialized(newSize);
    }
    std::memcpy(m_Buffer.data() + position, event, static_cast<size_t>(size));
    m_BufferWritePos = static_cast<int32_t>(position + size);
    ++m_BufferEventCount;
    return true;
}

int32_t NativeInputBackend::QueueInputEvent(InputEventHeader* event)
{
    const int32_t size = event->sizeInBytes;
    if (size > kMaximumEventSize)
        return event->type == kInputEventState ? QueueStateInDeltas(event) : 0;
    if (size < 8)
        return 0;

    event->eventId = static_cast<uint32_t>(m_NextEventId.fetch_add(1, std::memory_order_relaxed));
    if (IsMainThread())
    {
        if (AppendToBuffer(event))
            return 1;
        NoteDropped(m_WarnedBufferFull, "main-thread event buffer");
        return 0;
    }
    void* record = m_Ring.Reserve(static_cast<uint32_t>(size));
    if (record == nullptr)
    {
        NoteDropped(m_WarnedRingFull, "event ring");
        return 0;
    }
    m_Ring.Commit(record, event, 0, static_cast<uint32_t>(size));
    m_RingEventCount.fetch_add(1, std::memory_order_acq_rel);
    return 1;
}

void NativeInputBackend::NoteDropped(std::atomic<bool>& warned, const char* store, uint32_t count)
{
    m_DroppedEventCount.fetch_add(count, std::memory_order_relaxed);
    if (!warned.exchange(true, std::memory_order_relaxed))
        LogFormat(kLogScriptingWarning, "Input events are being dropped: the new input system's %s is full and nothing reads it", store);
}

void NativeInputBackend::StartDevicePollingThread()
{
    std::lock_guard<Mutex> lock(m_PollingThreadLock);
    // One shut down from its own Poll polls nothing more, though it may not
    // have ended yet (or may go on for a device registered there): it is told
    // to quit, joined and another one started.
    if (IsPollingThreadRunning() && !m_StopAfterRound.load(std::memory_order_acquire))
        return;
    m_PollingThread.WaitForExit(true);
    m_StopAfterRound.store(false, std::memory_order_relaxed);
    m_ResumeAfterRound = false;
    m_PollingThreadRunning.store(true, std::memory_order_release);
    m_PollingThread.Run(&DevicePollingThreadMain, this);
}

void* NativeInputBackend::DevicePollingThreadMain(void* userData)
{
    NativeInputBackend& backend = *static_cast<NativeInputBackend*>(userData);
    t_PollingBackend = &backend;
    constexpr double kPeriod = 1.0 / 60.0;
    while (!backend.m_PollingThread.IsQuitSignaled())
    {
        const uint64_t start = Groundlib_Timer_NowNanoseconds();
        {
            ReadLock lock(backend.m_DeviceLock);
            for (const PolledDevice& device : backend.m_PolledDevices)
            {
                // After a shut-down from a Poll the owner may free its devices at once.
                if (backend.m_PollingThread.IsQuitSignaled() || backend.m_StopAfterRound.load(std::memory_order_relaxed))
                    break;
                // One removed by an earlier Poll of this round may be freed already.
                const dynamic_array<int32_t>& removed = backend.m_RemovalsAfterPoll;
                if (device.needsPolling && std::find(removed.begin(), removed.end(), device.id) == removed.end())
                    device.callbacks->Poll();
            }
        }
        {
            // Under the write lock even to look: a removal from another thread
            // may have taken an entry from the pending registrations.
            // Registrations first: a device registered and removed in one round goes.
            WriteLock lock(backend.m_DeviceLock);
            for (const PolledDevice& device : backend.m_RegistrationsAfterPoll)
                backend.m_PolledDevices.push_back(device);
            backend.m_RegistrationsAfterPoll.clear();
            for (int32_t deviceId : backend.m_RemovalsAfterPoll)
                backend.ErasePolledDevice(deviceId);
            backend.m_RemovalsAfterPoll.clear();
            if (backend.m_StopAfterRound.load(std::memory_order_relaxed))
            {
                if (!backend.m_ResumeAfterRound)
                    break;
                backend.m_ResumeAfterRound = false;
                backend.m_StopAfterRound.store(false, std::memory_order_release);
            }
        }
        const double elapsed = static_cast<double>(Groundlib_Timer_NowNanoseconds() - start) * 1e-9;
        if (kPeriod - elapsed > 0.0)
            ThreadSleep(kPeriod - elapsed);
    }
    backend.m_PollingThreadRunning.store(false, std::memory_order_release);
    return nullptr;
}

void NativeInputBackend::Shutdown()
{
    // The polling thread cannot wait for itself: it polls nothing more, ends
    // once the Poll returns and is joined by the next shut-down or start.
    if (t_PollingBackend == this)
    {
        m_StopAfterRound.store(true, std::memory_order_release);
        return;
    }
    std::lock_guard<Mutex> lock(m_PollingThreadLock);
    m_PollingThread.WaitForExit(true);
}

NativeInputBackend& GetNativeInputBackend()
{
    return s_Backend.Get();
}

void InitializeNativeInputBackend()
{
    PrintToConsole("New input system (experimental) initialized\n");
}

void ShutdownNativeInputBackend()
{
    if (NativeInputBackend* backend = s_Backend.TryGet())
        backend->Shutdown();
}

double InputGetCurrentTime()
{
    return GetTimeSinceStartup();
}

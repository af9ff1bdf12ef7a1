#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <pthread.h>

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"
#include "core/threads/Mutex.h"
#include "core/threads/Thread.h"
#include "core/threads/ThreadedRecordRing.h"
#include "scripting/input/InputEventHeader.h"

// Implemented by the owners of input devices.
class InputDeviceCallbacks
{
public:
    virtual ~InputDeviceCallbacks() = default;
    // -1 when the command is not supported.
    virtual int64_t DeviceCommand(uint32_t command, void* buffer, int32_t bufferSize) = 0;
    // Called on the polling thread for devices that need polling.
    virtual void Poll() {}
    // Asked once, at registration.
    virtual bool NeedsPolling() { return false; }
};

struct InputDeviceRegistration
{
    // The owner's JSON description of the device.
    core::string description;
    InputDeviceCallbacks* callbacks = nullptr;
};

// The event-based input back end: devices register here and queue binary
// event records, which are stamped with a process-wide event id and kept for a
// consumer. Events queued on the main thread go to a growable buffer, events
// from other threads to a lock-free ring. Devices that ask for it are polled
// at 60 Hz on a thread of their own.
class NativeInputBackend
{
public:
    static constexpr int32_t kMaximumEventSize = 1024;
    static constexpr int32_t kMaximumDeltaStateSize = 996;
    // A state's size in bytes is 16 bits wide.
    static constexpr int32_t kMaximumStateSize = 65535;
    static constexpr int32_t kRingSize = 8192;
    static constexpr int32_t kMaximumDeviceRegistrations = 65535;
    // Nothing takes main-thread events out of the buffer: past this many bytes
    // they are dropped, as the full ring drops the others. Each store warns
    // once when it first drops one, and the drops are counted.
    static constexpr int32_t kMaximumBufferedBytes = 1 << 20;

    NativeInputBackend();
    ~NativeInputBackend();
    NativeInputBackend(const NativeInputBackend&) = delete;
    NativeInputBackend& operator=(const NativeInputBackend&) = delete;

    // The device id, or 0 once every id has been handed out. From a Poll the
    // device is polled from the next round on.
    int32_t RegisterInputDevice(const InputDeviceRegistration& registration);
    // Queues its removal and stops polling it. A negative time means now. From
    // a Poll the entry goes once that round ends; the device is not polled again.
    void RemoveInputDevice(int32_t deviceId, double time);
    // A 20-byte event; ignored for ids never handed out.
    void QueueDeviceEvent(uint32_t type, int32_t deviceId, double time);
    // The device's configuration changed.
    void QueueDeviceConfigurationEvent(int32_t deviceId, double time) { QueueDeviceEvent(kInputEventDeviceConfiguration, deviceId, time); }
    void QueueCharacterEvent(uint32_t type, int32_t deviceId, uint32_t value, double time);
    void QueueIMECompositionEvent(int32_t deviceId, const uint16_t* characters, int32_t count, double time);
    // 1 when queued (a large state event in deltas, all of them or none), 0
    // when dropped (also once the main-thread buffer is full). Any thread.
    int32_t QueueInputEvent(InputEventHeader* event);
    // Stops the polling thread; from a Poll nothing more is polled, and the
    // thread ends once that Poll returns, unless that round then registered a
    // device that needs polling.
    void Shutdown();

    const uint8_t* GetBuffer() const { return m_Buffer.data(); }
    int32_t GetBufferWritePos() const { return m_BufferWritePos; }
    int32_t GetBufferEventCount() const { return m_BufferEventCount; }
    uint64_t GetRingEventCount() const { return m_RingEventCount.load(std::memory_order_acquire); }
    // Events that the full buffer or the full ring had no room for.
    uint64_t GetDroppedEventCount() const { return m_DroppedEventCount.load(std::memory_order_relaxed); }
    ThreadedRecordRing& GetRing() { return m_Ring; }
    bool IsPollingThreadRunning() const { return m_PollingThreadRunning.load(std::memory_order_acquire); }

private:
    struct Device
    {
        int32_t id;
        core::string description;
        InputDeviceCallbacks* callbacks;
    };
    struct PolledDevice
    {
        int32_t id;
        InputDeviceCallbacks* callbacks;
        bool needsPolling;
    };

    // Hands out the next id and records the device; 0 past the limit. The
    // caller keeps the writers out.
    int32_t AddDevice(const InputDeviceRegistration& registration);
    int32_t QueueStateInDeltas(const InputEventHeader* state);
    // From the polling list and the pending registrations. The caller holds the write lock.
    void ErasePolledDevice(int32_t deviceId);
    // False when the event would end past the buffer's bound.
    bool AppendToBuffer(const InputEventHeader* event);
    // Counts the drops; the first of the store also logs a warning.
    void NoteDropped(std::atomic<bool>& warned, const char* store, uint32_t count = 1);
    void StartDevicePollingThread();
    static void* DevicePollingThreadMain(void* backend);

    ThreadedRecordRing m_Ring{ kRingSize };
    std::atomic<uint64_t> m_RingEventCount{ 0 };
    std::atomic<uint64_t> m_NextEventId{ 1 };
    std::atomic<uint64_t> m_DroppedEventCount{ 0 };
    std::atomic<bool> m_WarnedBufferFull{ false };
    std::atomic<bool> m_WarnedRingFull{ false };
    dynamic_array<uint8_t> m_Buffer{ MemLabelId::Input };
    int32_t m_BufferWritePos = 0;
    int32_t m_BufferEventCount = 0;
    // Writer-preferring: registration and removal write, the polling thread reads.
    pthread_rwlock_t m_DeviceLock;
    // Written with the writers kept out, read without the lock: a poll that
    // queues a device event already holds the lock for reading, and a second
    // read lock would wait behind a waiting writer for good.
    std::atomic<int32_t> m_DeviceCounter{ 0 };
    dynamic_array<Device> m_Devices{ MemLabelId::DynamicArray };
    dynamic_array<PolledDevice> m_PolledDevices{ MemLabelId::DynamicArray };
    // Registrations and removals asked for from a Poll: written by the polling
    // thread while it holds the read lock, by others under the write lock only.
    dynamic_array<PolledDevice> m_RegistrationsAfterPoll{ MemLabelId::DynamicArray };
    dynamic_array<int32_t> m_RemovalsAfterPoll{ MemLabelId::DynamicArray };
    // Starts and joins of the polling thread, from any thread but its own.
    Mutex m_PollingThreadLock;
    Thread m_PollingThread;
    std::atomic<bool> m_PollingThreadRunning{ false };
    // Set by a shut-down from a Poll: the thread ends after that round, unless
    // a Poll registered a device that needs polling after it.
    std::atomic<bool> m_StopAfterRound{ false };
    bool m_ResumeAfterRound = false;
};

// The player's back end, made at engine start-up and freed at clean-up.
NativeInputBackend& GetNativeInputBackend();
void InitializeNativeInputBackend();
void ShutdownNativeInputBackend();
double InputGetCurrentTime();

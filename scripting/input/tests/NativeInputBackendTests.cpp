#include "scripting/input/NativeInputBackend.h"

#include <gtest/gtest.h>

#include "core/utilities/tests/LogCapture.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
    struct Event
    {
        InputEventHeader header;
        std::vector<uint8_t> payload;
        int32_t offset;
    };

    // The main-thread records, laid out from offset 0 at 4-byte boundaries.
    std::vector<Event> BufferedEvents(const NativeInputBackend& backend)
    {
        std::vector<Event> events;
        int32_t offset = 0;
        for (int32_t i = 0; i < backend.GetBufferEventCount(); ++i)
        {
            offset = (offset + 3) & ~3;
            Event event;
            std::memcpy(&event.header, backend.GetBuffer() + offset, sizeof(InputEventHeader));
            const uint8_t* payload = backend.GetBuffer() + offset + sizeof(InputEventHeader);
            event.payload.assign(payload, payload + event.header.sizeInBytes - sizeof(InputEventHeader));
            event.offset = offset;
            offset += event.header.sizeInBytes;
            events.push_back(event);
        }
        EXPECT_EQ(offset, backend.GetBufferWritePos());
        return events;
    }

    std::vector<uint8_t> Record(uint32_t type, size_t size, uint16_t deviceId = 1)
    {
        // Room for the header also when the record claims less.
        std::vector<uint8_t> bytes(std::max(size, sizeof(InputEventHeader)));
        for (size_t i = sizeof(InputEventHeader); i < size; ++i)
            bytes[i] = static_cast<uint8_t>(i * 7);
        InputEventHeader header{ type, static_cast<uint16_t>(size), deviceId, 1.5, 0 };
        std::memcpy(bytes.data(), &header, sizeof(header));
        return bytes;
    }

    int32_t Queue(NativeInputBackend& backend, std::vector<uint8_t>& record)
    {
        return backend.QueueInputEvent(reinterpret_cast<InputEventHeader*>(record.data()));
    }

    uint32_t U32(const std::vector<uint8_t>& payload, size_t offset)
    {
        uint32_t value;
        std::memcpy(&value, payload.data() + offset, sizeof(value));
        return value;
    }

    class PolledDevice : public InputDeviceCallbacks
    {
    public:
        int64_t DeviceCommand(uint32_t, void*, int32_t) override { return -1; }
        void Poll() override { ++polls; }
        bool NeedsPolling() override { return true; }
        std::atomic<int> polls{ 0 };
    };

    class PlainDevice : public InputDeviceCallbacks
    {
    public:
        int64_t DeviceCommand(uint32_t, void*, int32_t) override { return -1; }
    };

    InputDeviceRegistration Registration(InputDeviceCallbacks* callbacks, const char* description = "{\"type\":\"Pad\"}")
    {
        InputDeviceRegistration registration;
        registration.description = description;
        registration.callbacks = callbacks;
        return registration;
    }
}

TEST(NativeInputBackend, EventTypeCodesAreTheirFourCharacters)
{
    EXPECT_EQ(kInputEventState, 0x53544154u);
    EXPECT_EQ(kInputEventDelta, 0x444C5441u);
    EXPECT_EQ(kInputEventIMESelection, 0x494D4553u);
    EXPECT_EQ(kInputEventDeviceConfiguration, 0x44434647u);
}

TEST(NativeInputBackend, LargeStateGoesOutInDeltas)
{
    NativeInputBackend backend;
    std::vector<uint8_t> state = Record(kInputEventState, 2024, 7);
    const uint32_t format = 0x50414420;
    std::memcpy(state.data() + 20, &format, sizeof(format));
    ASSERT_EQ(Queue(backend, state), 1);

    const std::vector<Event> events = BufferedEvents(backend);
    ASSERT_EQ(events.size(), 3u);
    const uint32_t offsets[] = { 0, 996, 1992 };
    const uint16_t sizes[] = { 1024, 1024, 36 };
    for (size_t i = 0; i < 3; ++i)
    {
        const Event& delta = events[i];
        EXPECT_EQ(delta.header.type, kInputEventDelta);
        EXPECT_EQ(delta.header.sizeInBytes, sizes[i]);
        EXPECT_EQ(delta.header.deviceId, 7);
        EXPECT_EQ(delta.header.time, 1.5);
        EXPECT_EQ(delta.header.eventId, i + 1);
        EXPECT_EQ(U32(delta.payload, 0), format);
        EXPECT_EQ(U32(delta.payload, 4), offsets[i]);
        EXPECT_EQ(std::memcmp(delta.payload.data() + 8, state.data() + 24 + offsets[i], sizes[i] - 28u), 0);
    }
}

TEST(NativeInputBackend, OversizedAndUndersizedEventsAreDropped)
{
    NativeInputBackend backend;
    std::vector<uint8_t> text = Record(kInputEventText, 1025);
    std::vector<uint8_t> tiny = Record(kInputEventText, 7);
    EXPECT_EQ(Queue(backend, text), 0);
    EXPECT_EQ(Queue(backend, tiny), 0);
    const std::vector<uint16_t> composition(501, u'x');
    backend.QueueIMECompositionEvent(1, composition.data(), 501, 0.0);
    EXPECT_EQ(backend.GetBufferEventCount(), 0);

    backend.QueueIMECompositionEvent(1, composition.data(), 500, 0.0);
    backend.QueueCharacterEvent(kInputEventText, 9, u'é', 2.0);
    const std::vector<Event> events = BufferedEvents(backend);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].header.sizeInBytes, 1024);
    EXPECT_EQ(U32(events[0].payload, 0), 500u);
    EXPECT_EQ(events[1].header.sizeInBytes, 24);
    EXPECT_EQ(events[1].header.deviceId, 9);
    EXPECT_EQ(U32(events[1].payload, 0), static_cast<uint32_t>(u'é'));
}

// A composition too long for one event is dropped before anything is built
// from it: its units, here in memory that faults when read, are never copied.
TEST(NativeInputBackend, AnOversizedCompositionIsDroppedWithoutCopyingIt)
{
    const size_t bytes = 2 * static_cast<size_t>(INT32_MAX);
    void* units = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(units, MAP_FAILED);
    NativeInputBackend backend;
    for (int32_t count : { 501, 988, 100000, INT32_MAX })
    {
        SCOPED_TRACE(count);
        backend.QueueIMECompositionEvent(1, static_cast<const uint16_t*>(units), count, 0.0);
        EXPECT_EQ(backend.GetBufferEventCount(), 0);
    }
    munmap(units, bytes);
}

TEST(NativeInputBackend, MainThreadEventsSitAtFourByteBoundariesAndTheBufferGrows)
{
    NativeInputBackend backend;
    std::vector<uint8_t> odd = Record(kInputEventText, 22);
    ASSERT_EQ(Queue(backend, odd), 1);
    for (int i = 0; i < 12; ++i)
    {
        std::vector<uint8_t> record = Record(kInputEventState, 1000);
        ASSERT_EQ(Queue(backend, record), 1);
    }
    const std::vector<Event> events = BufferedEvents(backend);
    ASSERT_EQ(events.size(), 13u);
    EXPECT_EQ(events[1].offset, 24);
    EXPECT_EQ(events[12].header.eventId, 13u);
    const std::vector<uint8_t> last = Record(kInputEventState, 1000);
    EXPECT_EQ(events[12].payload, std::vector<uint8_t>(last.begin() + 20, last.end()));
}

TEST(NativeInputBackend, TheBufferIsMovedOnlyAFewTimesWhileItGrowsLarge)
{
    NativeInputBackend backend;
    std::vector<uint8_t> record = Record(kInputEventState, NativeInputBackend::kMaximumEventSize);
    int moves = 0;
    const uint8_t* storage = backend.GetBuffer();
    const int32_t fitting = NativeInputBackend::kMaximumBufferedBytes / NativeInputBackend::kMaximumEventSize;
    for (int32_t i = 0; i < fitting; ++i)
    {
        ASSERT_EQ(Queue(backend, record), 1);
        if (backend.GetBuffer() != storage)
        {
            ++moves;
            storage = backend.GetBuffer();
        }
    }
    EXPECT_EQ(backend.GetBufferEventCount(), fitting);
    // 1 MB from an 8 KB start: doubling moves it about eight times, a step per event a thousand.
    EXPECT_LE(moves, 16);
}

// Nothing reads the main-thread buffer: a player that keeps getting events
// (paused, or whose scripts never read input) fills it to its bound and then
// drops what comes, keeping what it holds in order.
TEST(NativeInputBackend, MainThreadEventsThatWouldEndPastTheBoundAreDropped)
{
    NativeInputBackend backend;
    std::vector<uint8_t> record = Record(kInputEventState, 1000);
    const int32_t fitting = NativeInputBackend::kMaximumBufferedBytes / 1000;
    for (int32_t i = 0; i < fitting; ++i)
    {
        ASSERT_EQ(Queue(backend, record), 1) << i;
    }
    const int32_t full = backend.GetBufferWritePos();
    int32_t dropped = 0;
    for (int i = 0; i < 100; ++i)
        dropped += Queue(backend, record) == 0;
    EXPECT_EQ(dropped, 100);
    EXPECT_EQ(backend.GetBufferEventCount(), fitting);
    EXPECT_EQ(backend.GetBufferWritePos(), full);
    // A record that still ends within the bound is kept, whole and after the others.
    std::vector<uint8_t> small = Record(kInputEventText, 24);
    EXPECT_EQ(Queue(backend, small), 1);
    EXPECT_EQ(backend.GetBufferEventCount(), fitting + 1);
    EXPECT_EQ(backend.GetBufferWritePos(), full + 24);
    InputEventHeader last;
    std::memcpy(&last, backend.GetBuffer() + full, sizeof(last));
    EXPECT_EQ(last.type, kInputEventText);
    EXPECT_EQ(last.eventId, uint32_t(fitting) + 101);
    EXPECT_LE(backend.GetBufferWritePos(), NativeInputBackend::kMaximumBufferedBytes);
}

TEST(NativeInputBackend, OtherThreadsQueueIntoTheRingUntilItIsFull)
{
    NativeInputBackend backend;
    std::vector<int32_t> results;
    std::thread producer([&] {
        for (int i = 0; i < 10; ++i)
        {
            std::vector<uint8_t> record = Record(kInputEventState, 1000);
            results.push_back(Queue(backend, record));
        }
    });
    producer.join();
    // 8192 bytes hold eight records of 1004 bytes; the dropped ones still used their ids.
    EXPECT_EQ(results, (std::vector<int32_t>{ 1, 1, 1, 1, 1, 1, 1, 1, 0, 0 }));
    EXPECT_EQ(backend.GetRingEventCount(), 8u);
    EXPECT_EQ(backend.GetBufferEventCount(), 0);
    std::vector<uint8_t> record = Record(kInputEventText, 24);
    Queue(backend, record);
    EXPECT_EQ(BufferedEvents(backend)[0].header.eventId, 11u);

    std::vector<uint8_t> read(1004);
    ASSERT_TRUE(backend.GetRing().Read(read.data()));
    InputEventHeader header;
    std::memcpy(&header, read.data(), sizeof(header));
    EXPECT_EQ(header.eventId, 1u);
    EXPECT_EQ(header.sizeInBytes, 1000);
}

// Nothing drains either store yet, so a long run fills them; what they then
// refuse is counted, and the first refusal of each says so in the log.
TEST(NativeInputBackend, EventsAFullStoreRefusesAreCountedAndWarnedOfOnce)
{
    const struct
    {
        const char* what;
        bool fromAnotherThread;
        int32_t fitting;  // 1000-byte records the store holds
    } cases[] = {
        {"main-thread event buffer", false, NativeInputBackend::kMaximumBufferedBytes / 1000},
        {"event ring", true, 8},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        LogCapture log;
        NativeInputBackend backend;
        int32_t queued = 0;
        auto produce = [&] {
            for (int32_t i = 0; i < c.fitting + 50; ++i)
            {
                std::vector<uint8_t> record = Record(kInputEventState, 1000);
                queued += Queue(backend, record);
            }
        };
        if (c.fromAnotherThread)
            std::thread(produce).join();
        else
            produce();
        EXPECT_EQ(queued, c.fitting);
        EXPECT_EQ(backend.GetDroppedEventCount(), 50u);
        EXPECT_EQ(log.Count(std::string("Input events are being dropped: the new input system's ") + c.what + " is full"), 1);
        EXPECT_EQ(log.Count("Input events are being dropped"), 1);
    }
}

// A large state goes out in deltas, all of them or none: a reader given only
// some would take the device's state as half updated, the rest still old.
TEST(NativeInputBackend, ALargeStateIsQueuedWholeOrNotAtAll)
{
    struct Case
    {
        bool fromAnotherThread;
        int32_t filling;  // 1000-byte records in the store first
        int32_t result;
        uint64_t events;  // in the store after the state
        uint64_t dropped;
    };
    // Deltas of 1024, 1024 and 36 bytes take 1028, 1028 and 40 bytes of the
    // ring's 8192, and end 2084 bytes on in the buffer; the buffer's bound is
    // reached after the first delta past 1046 records, before it past 1047.
    const Case cases[] = {
        { true, 0, 1, 3, 0 },
        { true, 6, 1, 9, 0 },
        { true, 7, 0, 7, 3 },
        { true, 8, 0, 8, 3 },
        { false, 1046, 1, 1049, 0 },
        { false, 1047, 0, 1047, 3 },
        { false, 1048, 0, 1048, 3 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.fromAnotherThread ? "ring " : "buffer ") << c.filling);
        NativeInputBackend backend;
        int32_t result = -1;
        auto produce = [&] {
            for (int32_t i = 0; i < c.filling; ++i)
            {
                std::vector<uint8_t> record = Record(kInputEventState, 1000);
                ASSERT_EQ(Queue(backend, record), 1);
            }
            std::vector<uint8_t> state = Record(kInputEventState, 2024);
            result = Queue(backend, state);
        };
        if (c.fromAnotherThread)
            std::thread(produce).join();
        else
            produce();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(c.fromAnotherThread ? backend.GetRingEventCount() : uint64_t(backend.GetBufferEventCount()), c.events);
        EXPECT_EQ(backend.GetDroppedEventCount(), c.dropped);
        // Queued or dropped, the deltas used their ids: a reader sees the gap.
        std::vector<uint8_t> text = Record(kInputEventText, 24);
        Queue(backend, text);
        EXPECT_EQ(BufferedEvents(backend).back().header.eventId, uint32_t(c.filling) + 4);
    }
}

// Taken together, the deltas still wrap round the ring's end one by one.
TEST(NativeInputBackend, ALargeStateReadsBackFromTheRingAcrossItsEnd)
{
    NativeInputBackend backend;
    std::vector<uint8_t> read(1024);
    std::vector<uint8_t> state = Record(kInputEventState, 2024, 7);
    std::thread([&] {
        // Seven records read leave the next ones starting at 7028 of the 8192.
        for (int32_t i = 0; i < 7; ++i)
        {
            std::vector<uint8_t> record = Record(kInputEventState, 1000);
            Queue(backend, record);
            ASSERT_TRUE(backend.GetRing().Read(read.data()));
        }
        ASSERT_EQ(Queue(backend, state), 1);
    }).join();
    const uint32_t offsets[] = { 0, 996, 1992 };
    const uint16_t sizes[] = { 1024, 1024, 36 };
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        ASSERT_TRUE(backend.GetRing().Read(read.data()));
        InputEventHeader header;
        std::memcpy(&header, read.data(), sizeof(header));
        EXPECT_EQ(header.type, kInputEventDelta);
        EXPECT_EQ(header.sizeInBytes, sizes[i]);
        EXPECT_EQ(header.eventId, 8 + i);
        uint32_t offset;
        std::memcpy(&offset, read.data() + 24, sizeof(offset));
        EXPECT_EQ(offset, offsets[i]);
        EXPECT_EQ(std::memcmp(read.data() + 28, state.data() + 24 + offsets[i], sizes[i] - 28u), 0);
    }
    EXPECT_FALSE(backend.GetRing().Read(read.data()));
}

// The reader drains the ring while another thread queues large states: it
// must never find the ring empty with only some of a state's deltas read.
TEST(NativeInputBackend, AReaderOfTheRingSeesALargeStatesDeltasAllAtOnce)
{
    NativeInputBackend backend;
    constexpr int32_t kStates = 300;
    std::atomic<bool> done{ false };
    std::thread producer([&] {
        std::vector<uint8_t> state = Record(kInputEventState, 2024);
        for (int32_t i = 0; i < kStates; ++i)
        {
            while (Queue(backend, state) == 0)
                std::this_thread::yield();
        }
        done.store(true);
    });
    std::vector<uint8_t> read(1024);
    int32_t deltasOfState = 0;
    int32_t partial = 0;
    int32_t states = 0;
    for (;;)
    {
        const bool finished = done.load();
        if (backend.GetRing().Read(read.data()))
        {
            uint32_t offset;
            std::memcpy(&offset, read.data() + 24, sizeof(offset));
            deltasOfState = offset == 0 ? 1 : deltasOfState + 1;
            states += deltasOfState == 3;
            continue;
        }
        partial += deltasOfState % 3 != 0;
        if (finished)
            break;
    }
    producer.join();
    EXPECT_EQ(states, kStates);
    EXPECT_EQ(partial, 0) << "times the ring held only some of a state's deltas";
}

TEST(NativeInputBackend, DeviceEventsNeedAnIdThatWasHandedOut)
{
    NativeInputBackend backend;
    PlainDevice plain;
    EXPECT_EQ(backend.RegisterInputDevice(Registration(nullptr)), 1);
    EXPECT_EQ(backend.RegisterInputDevice(Registration(&plain)), 2);
    EXPECT_FALSE(backend.IsPollingThreadRunning());

    backend.QueueDeviceEvent(kInputEventDeviceConfiguration, 0, 1.0);
    backend.QueueDeviceEvent(kInputEventDeviceConfiguration, 3, 1.0);
    backend.QueueDeviceConfigurationEvent(2, -1.0);
    backend.RemoveInputDevice(1, 4.0);
    backend.RemoveInputDevice(9, 4.0);
    const std::vector<Event> events = BufferedEvents(backend);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].header.type, kInputEventDeviceConfiguration);
    EXPECT_EQ(events[0].header.deviceId, 2);
    EXPECT_GE(events[0].header.time, 0.0);
    EXPECT_EQ(events[1].header.type, kInputEventDeviceRemoved);
    EXPECT_EQ(events[1].header.sizeInBytes, 20);
    EXPECT_EQ(events[1].header.time, 4.0);
}

TEST(NativeInputBackend, DevicesThatNeedPollingShareOnePollingThread)
{
    NativeInputBackend backend;
    PolledDevice first;
    PolledDevice second;
    backend.RegisterInputDevice(Registration(&first));
    const int32_t secondId = backend.RegisterInputDevice(Registration(&second));
    EXPECT_TRUE(backend.IsPollingThreadRunning());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((first.polls < 2 || second.polls < 2) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(first.polls, 2);
    EXPECT_GE(second.polls, 2);

    backend.RemoveInputDevice(secondId, -1.0);
    const int afterRemoval = second.polls;
    const int firstBefore = first.polls;
    while (first.polls < firstBefore + 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_LE(second.polls, afterRemoval + 1);

    backend.Shutdown();
    EXPECT_FALSE(backend.IsPollingThreadRunning());
}

// A polled device that queues a configuration event from its Poll while another
// thread waits to register: the event must not wait behind that registration,
// which waits for the poll to end.
TEST(NativeInputBackend, APollQueuesDeviceEventsWhileARegistrationWaits)
{
    class ReconfiguringDevice : public InputDeviceCallbacks
    {
    public:
        explicit ReconfiguringDevice(NativeInputBackend& backend) : m_Backend(backend) {}
        int64_t DeviceCommand(uint32_t, void*, int32_t) override { return -1; }
        bool NeedsPolling() override { return true; }
        void Poll() override
        {
            if (queued || id == 0)
                return;
            polling = true;
            while (!registrationWaiting)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Long enough for the registration to reach the lock.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            m_Backend.QueueDeviceConfigurationEvent(id, -1.0);
            queued = true;
        }
        std::atomic<int32_t> id{ 0 };
        std::atomic<bool> polling{ false };
        std::atomic<bool> registrationWaiting{ false };
        std::atomic<bool> queued{ false };

    private:
        NativeInputBackend& m_Backend;
    };

    // Left alive on a failure: its threads would never end.
    auto* backend = new NativeInputBackend();
    auto* device = new ReconfiguringDevice(*backend);
    device->id = backend->RegisterInputDevice(Registration(device));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!device->polling && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(device->polling);

    std::thread registering([backend] { backend->RegisterInputDevice(Registration(nullptr)); });
    device->registrationWaiting = true;
    const auto queueDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!device->queued && std::chrono::steady_clock::now() < queueDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!device->queued)
    {
        registering.detach();
        FAIL() << "the poll never got its event queued";
    }
    registering.join();
    backend->Shutdown();
    delete backend;
    delete device;
}

// A device that finds itself gone during its Poll removes itself there: its
// removal is queued and it is polled no more, while the others go on.
TEST(NativeInputBackend, ADeviceRemovesItselfFromItsOwnPoll)
{
    class SelfRemovingDevice : public PolledDevice
    {
    public:
        explicit SelfRemovingDevice(NativeInputBackend& backend) : m_Backend(backend) {}
        void Poll() override
        {
            if (id != 0 && ++polls == 1)
            {
                m_Backend.RemoveInputDevice(id, 2.0);
                removed = true;
            }
        }
        std::atomic<int32_t> id{ 0 };
        std::atomic<bool> removed{ false };

    private:
        NativeInputBackend& m_Backend;
    };

    // Left alive on a failure: the polling thread would never end.
    auto* backend = new NativeInputBackend();
    auto* leaving = new SelfRemovingDevice(*backend);
    auto* staying = new PolledDevice();
    const uint64_t ringBefore = backend->GetRingEventCount();
    leaving->id = backend->RegisterInputDevice(Registration(leaving));
    backend->RegisterInputDevice(Registration(staying));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((!leaving->removed || staying->polls < 3) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (staying->polls < 3)
        FAIL() << "polling stopped after the device removed itself";
    EXPECT_EQ(leaving->polls, 1);
    EXPECT_EQ(backend->GetRingEventCount(), ringBefore + 1) << "the removal, queued from the polling thread";
    backend->Shutdown();
    delete backend;
    delete leaving;
    delete staying;
}

TEST(NativeInputBackend, RegistrationsStopAtTheLimit)
{
    NativeInputBackend backend;
    for (int32_t i = 1; i <= NativeInputBackend::kMaximumDeviceRegistrations; ++i)
        ASSERT_EQ(backend.RegisterInputDevice(Registration(nullptr, "")), i);
    EXPECT_EQ(backend.RegisterInputDevice(Registration(nullptr, "{\"product\":\"Late\"}")), 0);
    EXPECT_EQ(backend.RegisterInputDevice(Registration(nullptr)), 0);

    // The failed registrations handed out no id: one past the last would be
    // device 0 in the 16-bit field.
    backend.QueueDeviceConfigurationEvent(NativeInputBackend::kMaximumDeviceRegistrations + 1, 1.0);
    backend.RemoveInputDevice(NativeInputBackend::kMaximumDeviceRegistrations + 1, 1.0);
    backend.QueueDeviceConfigurationEvent(NativeInputBackend::kMaximumDeviceRegistrations, 2.0);
    const std::vector<Event> events = BufferedEvents(backend);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].header.deviceId, NativeInputBackend::kMaximumDeviceRegistrations);
    EXPECT_EQ(events[0].header.time, 2.0);
}

// A device that brings a companion device (a pad's headset) registers it from
// its own Poll: the companion gets an id there and is polled from the next round.
TEST(NativeInputBackend, ADeviceRegistersAnotherFromItsOwnPoll)
{
    class SpawningDevice : public PolledDevice
    {
    public:
        SpawningDevice(NativeInputBackend& backend, PolledDevice& companion) : m_Backend(backend), m_Companion(companion) {}
        void Poll() override
        {
            if (++polls == 1)
                companionId = m_Backend.RegisterInputDevice(Registration(&m_Companion));
        }
        std::atomic<int32_t> companionId{ -1 };

    private:
        NativeInputBackend& m_Backend;
        PolledDevice& m_Companion;
    };

    // Left alive on a failure: the polling thread would never end.
    auto* backend = new NativeInputBackend();
    auto* companion = new PolledDevice();
    auto* spawning = new SpawningDevice(*backend, *companion);
    ASSERT_EQ(backend->RegisterInputDevice(Registration(spawning)), 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((spawning->polls < 3 || companion->polls < 2) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (spawning->polls < 3)
        FAIL() << "polling hung in the registration from a Poll";
    EXPECT_EQ(spawning->companionId, 2);
    EXPECT_GE(companion->polls, 2);
    EXPECT_EQ(backend->RegisterInputDevice(Registration(nullptr)), 3);

    // Registered and removed again within one round: polled never.
    class FleetingDevice : public PolledDevice
    {
    public:
        FleetingDevice(NativeInputBackend& backend, PolledDevice& guest) : m_Backend(backend), m_Guest(guest) {}
        void Poll() override
        {
            if (++polls == 1)
                m_Backend.RemoveInputDevice(m_Backend.RegisterInputDevice(Registration(&m_Guest)), -1.0);
        }

    private:
        NativeInputBackend& m_Backend;
        PolledDevice& m_Guest;
    };
    auto* guest = new PolledDevice();
    auto* fleeting = new FleetingDevice(*backend, *guest);
    backend->RegisterInputDevice(Registration(fleeting));
    while (fleeting->polls < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(fleeting->polls, 3);
    EXPECT_EQ(guest->polls, 0);

    backend->Shutdown();
    delete backend;
    delete spawning;
    delete companion;
    delete fleeting;
    delete guest;
}

// Shutting the back end down from a Poll (the owner's last device reports the
// end) stops polling after that round, without the thread joining itself; a
// later registration polls again.
TEST(NativeInputBackend, ShutdownFromAPollStopsPollingAfterThatRound)
{
    LogCapture log;
    class ClosingDevice : public PolledDevice
    {
    public:
        explicit ClosingDevice(NativeInputBackend& backend) : m_Backend(backend) {}
        void Poll() override
        {
            if (++polls == 2)
            {
                m_Backend.Shutdown();
                shutDown = true;
            }
        }
        std::atomic<bool> shutDown{ false };

    private:
        NativeInputBackend& m_Backend;
    };

    // Left alive on a failure: the polling thread would never end.
    auto* backend = new NativeInputBackend();
    auto* closing = new ClosingDevice(*backend);
    backend->RegisterInputDevice(Registration(closing));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((!closing->shutDown || backend->IsPollingThreadRunning()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (backend->IsPollingThreadRunning())
        FAIL() << "the polling thread went on after a shut-down from its Poll";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(closing->polls, 2);

    auto* later = new PolledDevice();
    backend->RegisterInputDevice(Registration(later));
    while (later->polls < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(later->polls, 2) << "a registration after the shut-down starts polling again";
    backend->Shutdown();
    EXPECT_FALSE(backend->IsPollingThreadRunning());
    EXPECT_EQ(log.entries().size(), 0u) << log.entries().front().message;
    delete backend;
    delete closing;
    delete later;
}

// A device that needs polling, registered after a shut-down from a Poll while
// the polling thread still sleeps out that round, is polled by a new thread
// once the old one ends. A few rounds, as the registration has to come within
// the sleep.
TEST(NativeInputBackend, ARegistrationWhileTheThreadEndsFromAShutdownIsPolled)
{
    class ClosingDevice : public PolledDevice
    {
    public:
        explicit ClosingDevice(NativeInputBackend& backend) : m_Backend(backend) {}
        void Poll() override
        {
            if (++polls != 1)
                return;
            m_Backend.Shutdown();
            shutDown = true;
        }
        std::atomic<bool> shutDown{ false };

    private:
        NativeInputBackend& m_Backend;
    };

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        // Left alive on a failure: the polling thread would never end.
        auto* backend = new NativeInputBackend();
        auto* closing = new ClosingDevice(*backend);
        auto* later = new PolledDevice();
        backend->RegisterInputDevice(Registration(closing));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!closing->shutDown && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_TRUE(closing->shutDown);
        backend->RegisterInputDevice(Registration(later));
        while (later->polls < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_GE(later->polls, 2) << "the device registered while the thread ended is never polled";
        EXPECT_TRUE(backend->IsPollingThreadRunning());
        backend->Shutdown();
        EXPECT_FALSE(backend->IsPollingThreadRunning());
        delete backend;
        delete closing;
        delete later;
    }
}

// A hub that finds one of its devices unplugged removes it from its own Poll
// and frees it: the removed device is polled no more, not even in the rest of
// that round.
TEST(NativeInputBackend, ADeviceRemovedFromAnotherPollIsNotPolledInTheRestOfTheRound)
{
    class HubDevice : public PolledDevice
    {
    public:
        explicit HubDevice(NativeInputBackend& backend) : m_Backend(backend) {}
        void Poll() override
        {
            ++polls;
            if (childId == 0 || removed)
                return;
            m_Backend.RemoveInputDevice(childId, -1.0);
            delete child;
            child = nullptr;
            removed = true;
        }
        PolledDevice* child = new PolledDevice();
        std::atomic<int32_t> childId{ 0 };
        std::atomic<bool> removed{ false };

    private:
        NativeInputBackend& m_Backend;
    };

    // Left alive on a failure: the polling thread would never end.
    auto* backend = new NativeInputBackend();
    auto* hub = new HubDevice(*backend);
    backend->RegisterInputDevice(Registration(hub));
    hub->childId = backend->RegisterInputDevice(Registration(hub->child));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((!hub->removed || hub->polls < 4) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(hub->removed);
    EXPECT_GE(hub->polls, 4) << "polling goes on for the hub";
    backend->Shutdown();
    delete backend;
    delete hub;
}

// An owner that shuts the back end down from a Poll frees its other devices
// right after: none of them is polled again, not even later in that round.
TEST(NativeInputBackend, NothingIsPolledAfterAShutdownFromAPoll)
{
    class ClosingDevice : public PolledDevice
    {
    public:
        explicit ClosingDevice(NativeInputBackend& backend) : m_Backend(backend) {}
        void Poll() override
        {
            ++polls;
            if (other == nullptr || otherId == 0)
                return;
            m_Backend.Shutdown();
            delete other.exchange(nullptr);
        }
        std::atomic<PolledDevice*> other{ new PolledDevice() };
        std::atomic<int32_t> otherId{ 0 };

    private:
        NativeInputBackend& m_Backend;
    };

    // Left alive on a failure: the polling thread would never end.
    auto* backend = new NativeInputBackend();
    auto* closing = new ClosingDevice(*backend);
    backend->RegisterInputDevice(Registration(closing));
    closing->otherId = backend->RegisterInputDevice(Registration(closing->other));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((closing->other != nullptr || backend->IsPollingThreadRunning()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(backend->IsPollingThreadRunning());
    backend->Shutdown();
    delete backend;
    delete closing;
}

// An owner asked whether its new device needs polling may call back into the
// back end while another device is being polled: each call returns, a
// shut-down too, which waits for the polling thread.
TEST(NativeInputBackend, TheAnswerToNeedsPollingMayCallBackIntoTheBackEnd)
{
    enum class Call
    {
        kRegister,
        kRemove,
        kShutdown,
    };
    class AskedDevice : public PlainDevice
    {
    public:
        AskedDevice(NativeInputBackend& backend, Call call) : m_Backend(backend), m_Call(call) {}
        bool NeedsPolling() override
        {
            if (m_Call == Call::kRegister)
                m_Backend.RegisterInputDevice(Registration(nullptr));
            else if (m_Call == Call::kRemove)
                m_Backend.RemoveInputDevice(1, 3.0);
            else
                m_Backend.Shutdown();
            return false;
        }

    private:
        NativeInputBackend& m_Backend;
        Call m_Call;
    };

    // Polls for longer than the polling period: the polling thread goes
    // straight on to the next round and waits for the lock again.
    class SlowDevice : public PolledDevice
    {
    public:
        void Poll() override
        {
            ++polls;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };

    for (Call call : { Call::kRegister, Call::kRemove, Call::kShutdown })
    {
        SCOPED_TRACE(static_cast<int>(call));
        // Left alive on a failure: a registration would never return.
        auto* backend = new NativeInputBackend();
        auto* polled = new SlowDevice();
        auto* asked = new AskedDevice(*backend, call);
        backend->RegisterInputDevice(Registration(polled));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (polled->polls < 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::atomic<int32_t> askedId{ -1 };
        std::thread registering([&] { askedId = backend->RegisterInputDevice(Registration(asked)); });
        while (askedId < 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (askedId < 0)
        {
            registering.detach();
            FAIL() << "the registration hung in the owner's answer";
        }
        registering.join();
        EXPECT_EQ(askedId, 2);
        EXPECT_EQ(backend->RegisterInputDevice(Registration(nullptr)), call == Call::kRegister ? 4 : 3);
        backend->Shutdown();
        delete backend;
        delete polled;
        delete asked;
    }
}

// A hub registers a companion from its Poll while another thread unplugs that
// companion before the round ends: the removal, waiting for the round, must
// still drop the companion, which its owner may free at once.
TEST(NativeInputBackend, ADeviceRegisteredFromAPollAndRemovedByAnotherThreadInThatRoundIsNotPolled)
{
    class HubDevice : public PolledDevice
    {
    public:
        HubDevice(NativeInputBackend& backend, PolledDevice& companion) : m_Backend(backend), m_Companion(companion) {}
        void Poll() override
        {
            if (++polls != 1)
                return;
            const uint64_t ringBefore = m_Backend.GetRingEventCount();
            companionId = m_Backend.RegisterInputDevice(Registration(&m_Companion));
            // Held until the removal has queued its event and waits for the lock.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (m_Backend.GetRingEventCount() == ringBefore && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::atomic<int32_t> companionId{ 0 };

    private:
        NativeInputBackend& m_Backend;
        PolledDevice& m_Companion;
    };

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        // Left alive on a failure: the polling thread would never end.
        auto* backend = new NativeInputBackend();
        auto* companion = new PolledDevice();
        auto* hub = new HubDevice(*backend, *companion);
        backend->RegisterInputDevice(Registration(hub));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (hub->companionId == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(hub->companionId, 2);
        std::thread removing([backend, hub] { backend->RemoveInputDevice(hub->companionId, -1.0); });
        removing.join();
        const int hubPolls = hub->polls;
        while (hub->polls < hubPolls + 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_GE(hub->polls, hubPolls + 3) << "polling goes on for the hub";
        EXPECT_EQ(companion->polls, 0) << "the removed companion is still polled";
        backend->Shutdown();
        delete backend;
        delete companion;
        delete hub;
    }
}

// An owner that shuts the back end down from a Poll and then registers a new
// device there (a hub swapping its pads) gets that device polled, as it would
// from any other thread after a shut-down.
TEST(NativeInputBackend, ADeviceRegisteredInAPollAfterItsShutdownIsPolled)
{
    class SwappingDevice : public PolledDevice
    {
    public:
        SwappingDevice(NativeInputBackend& backend, PolledDevice& next) : m_Backend(backend), m_Next(next) {}
        void Poll() override
        {
            if (++polls != 1)
                return;
            m_Backend.Shutdown();
            nextId = m_Backend.RegisterInputDevice(Registration(&m_Next));
        }
        std::atomic<int32_t> nextId{ 0 };

    private:
        NativeInputBackend& m_Backend;
        PolledDevice& m_Next;
    };

    // Left alive on a failure: the polling thread would never end.
    auto* backend = new NativeInputBackend();
    auto* next = new PolledDevice();
    auto* swapping = new SwappingDevice(*backend, *next);
    backend->RegisterInputDevice(Registration(swapping));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (next->polls < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(swapping->nextId, 2);
    EXPECT_GE(next->polls, 2) << "the device registered after the shut-down is never polled";
    EXPECT_TRUE(backend->IsPollingThreadRunning());
    backend->Shutdown();
    EXPECT_FALSE(backend->IsPollingThreadRunning());
    delete backend;
    delete next;
    delete swapping;
}

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/log/Console.h"
#include "core/threads/Thread.h"
#include "scripting/input/NativeInputBackend.h"

// Devices queue event records of any type and size, large state events in
// deltas, IME compositions of any length. Whatever is queued, the main-thread
// buffer holds exactly the records a plain list given the same events keeps,
// each at a 4-byte boundary with its own id, and nothing else.
namespace
{
class Input
{
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t word() { return uint16_t(byte() | byte() << 8); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

struct Expected
{
    uint32_t type;
    std::vector<uint8_t> payload;  // the bytes after the header
};

const uint32_t kTypes[] = {kInputEventState, kInputEventDelta, kInputEventText, kInputEventIMEComposition, kInputEventDeviceRemoved, 0};

// A raw record of `size` bytes as a device hands it over: the queue keeps it
// whole, cuts a large state event into deltas, or drops it.
void QueueRaw(NativeInputBackend& backend, std::vector<Expected>& expected, uint32_t type, uint16_t size, uint8_t fill)
{
    std::vector<uint8_t> record(std::max<size_t>(size, sizeof(InputEventHeader)));
    for (size_t i = 0; i < record.size(); ++i)
    {
        record[i] = uint8_t(fill + i);
    }
    InputEventHeader header{};
    header.type = type;
    header.sizeInBytes = size;
    header.deviceId = 1;
    header.time = 1.0;
    std::memcpy(record.data(), &header, sizeof header);
    InputEventHeader* event = reinterpret_cast<InputEventHeader*>(record.data());
    const int32_t queued = backend.QueueInputEvent(event);
    const bool kept = size >= 8 && size <= NativeInputBackend::kMaximumEventSize;
    const bool split = size > NativeInputBackend::kMaximumEventSize && type == kInputEventState;
    if (queued != ((kept || split) ? 1 : 0))
    {
        __builtin_trap();
    }
    if (kept)
    {
        // A record under a header's size is checked by its type only.
        expected.push_back({type, {}});
        if (size > sizeof(InputEventHeader))
        {
            expected.back().payload.assign(record.begin() + sizeof(InputEventHeader), record.begin() + size);
        }
    }
    if (split)
    {
        // Each delta: the state's format, its offset in the state, then that part of the state.
        const std::vector<uint8_t> stateFormat(record.begin() + sizeof(InputEventHeader), record.begin() + sizeof(InputEventHeader) + 4);
        for (uint32_t offset = 0; offset < uint32_t(size) - 24; offset += NativeInputBackend::kMaximumDeltaStateSize)
        {
            const uint32_t count = std::min<uint32_t>(uint32_t(size) - 24 - offset, NativeInputBackend::kMaximumDeltaStateSize);
            Expected delta{kInputEventDelta, stateFormat};
            const uint8_t* offsetBytes = reinterpret_cast<const uint8_t*>(&offset);
            delta.payload.insert(delta.payload.end(), offsetBytes, offsetBytes + 4);
            delta.payload.insert(delta.payload.end(), record.begin() + 24 + offset, record.begin() + 24 + offset + count);
            expected.push_back(delta);
        }
    }
}

void Check(const NativeInputBackend& backend, const std::vector<Expected>& expected)
{
    if (backend.GetBufferEventCount() != int32_t(expected.size()))
    {
        __builtin_trap();
    }
    int32_t offset = 0;
    uint32_t lastId = 0;
    for (const Expected& event : expected)
    {
        offset = (offset + 3) & ~3;
        // A record under a header's size may end the buffer: only its own bytes are read.
        const int32_t left = backend.GetBufferWritePos() - offset;
        if (left < 8)
        {
            __builtin_trap();
        }
        InputEventHeader header{};
        std::memcpy(&header, backend.GetBuffer() + offset, std::min<size_t>(sizeof header, size_t(left)));
        if (header.type != event.type)
        {
            __builtin_trap();
        }
        if (header.sizeInBytes >= sizeof(InputEventHeader))
        {
            if (header.eventId <= lastId || header.sizeInBytes != sizeof(InputEventHeader) + event.payload.size() ||
                (!event.payload.empty() &&
                 std::memcmp(backend.GetBuffer() + offset + sizeof header, event.payload.data(), event.payload.size()) != 0))
            {
                __builtin_trap();
            }
            lastId = header.eventId;
        }
        offset += header.sizeInBytes;
    }
    if (offset != backend.GetBufferWritePos())
    {
        __builtin_trap();
    }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceConsole();
    SetCurrentThreadAsMainThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input input(data, size);
    const auto backend = std::make_unique<NativeInputBackend>();
    std::vector<Expected> expected;
    for (int ops = 0; ops < 48 && !input.empty(); ++ops)
    {
        const uint8_t op = input.byte();
        switch (op % 3)
        {
            case 0:
            case 1:
            {
                const uint32_t type = kTypes[(op >> 2) % (sizeof kTypes / sizeof kTypes[0])];
                // Sizes near the largest event and past it, or any.
                const uint16_t word = input.word();
                const uint16_t eventSize = (op & 0x80) ? uint16_t(NativeInputBackend::kMaximumEventSize - 8 + word % 16) : uint16_t(word % 4096);
                QueueRaw(*backend, expected, type, eventSize, op);
                break;
            }
            case 2:
            {
                const int32_t count = int32_t(input.word() % 600) - 50;
                std::vector<uint16_t> characters(size_t(std::max(count, 0)));
                for (size_t i = 0; i < characters.size(); ++i)
                {
                    characters[i] = uint16_t(0x41 + i);
                }
                backend->QueueIMECompositionEvent(1, characters.data(), count, 2.0);
                if (count >= 0 && 24 + 2 * count <= NativeInputBackend::kMaximumEventSize)
                {
                    Expected composition{kInputEventIMEComposition, std::vector<uint8_t>(4)};
                    std::memcpy(composition.payload.data(), &count, 4);
                    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(characters.data());
                    composition.payload.insert(composition.payload.end(), bytes, bytes + 2 * characters.size());
                    expected.push_back(composition);
                }
                break;
            }
        }
    }
    Check(*backend, expected);
    return 0;
}

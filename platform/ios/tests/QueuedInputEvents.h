#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "scripting/input/NativeInputBackend.h"

// The records the player's input back end has buffered on the main thread,
// from the given event on, each copied whole (header included).
inline std::vector<std::vector<uint8_t>> QueuedInputEventsFrom(int32_t firstEvent)
{
    const NativeInputBackend& backend = GetNativeInputBackend();
    std::vector<std::vector<uint8_t>> events;
    int32_t offset = 0;
    for (int32_t i = 0; i < backend.GetBufferEventCount(); ++i)
    {
        offset = (offset + 3) & ~3;
        InputEventHeader header;
        std::memcpy(&header, backend.GetBuffer() + offset, sizeof(header));
        if (i >= firstEvent)
            events.emplace_back(backend.GetBuffer() + offset, backend.GetBuffer() + offset + header.sizeInBytes);
        offset += header.sizeInBytes;
    }
    return events;
}

// A record read back as the event type it was queued as.
template<class Event>
Event AsInputEvent(const std::vector<uint8_t>& record)
{
    Event event{};
    std::memcpy(&event, record.data(), std::min(sizeof(Event), record.size()));
    return event;
}

inline uint32_t InputEventFormat(const std::vector<uint8_t>& record)
{
    uint32_t format = 0;
    if (record.size() >= sizeof(InputEventHeader) + 4)
        std::memcpy(&format, record.data() + sizeof(InputEventHeader), 4);
    return format;
}

#pragma once

#include <cstdint>

// Four characters as one event type code: "STAT" is 0x53544154.
constexpr uint32_t InputEventType(const char (&code)[5])
{
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) | (uint32_t(uint8_t(code[2])) << 8) |
           uint32_t(uint8_t(code[3]));
}

constexpr uint32_t kInputEventState = InputEventType("STAT");
constexpr uint32_t kInputEventDelta = InputEventType("DLTA");
constexpr uint32_t kInputEventText = InputEventType("TEXT");
constexpr uint32_t kInputEventIMEComposition = InputEventType("IMEC");
constexpr uint32_t kInputEventIMESelection = InputEventType("IMES");
constexpr uint32_t kInputEventDeviceRemoved = InputEventType("DREM");
constexpr uint32_t kInputEventDeviceConfiguration = InputEventType("DCFG");

// The 20-byte header of every input event record; the payload follows it.
#pragma pack(push, 4)
struct InputEventHeader
{
    uint32_t type;
    // The whole record, header included.
    uint16_t sizeInBytes;
    uint16_t deviceId;
    // Seconds on the InputGetCurrentTime clock.
    double time;
    uint32_t eventId;
};
#pragma pack(pop)

static_assert(sizeof(InputEventHeader) == 20);

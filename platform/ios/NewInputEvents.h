#pragma once
// State event records this platform queues for the new input system, as the
// back end reads them: the header, the state format and the state.

#include <cstdint>

#include "scripting/input/InputEventHeader.h"

class InputDeviceCallbacks;

#pragma pack(push, 4)
struct TouchStateEvent
{
    InputEventHeader header;
    uint32_t format;
    int32_t touchId;
    float x, y;
    float deltaX, deltaY;
    float pressure;
    float radiusX, radiusY;
    uint8_t phase;
    uint8_t tapCount;
    uint8_t displayIndex;
    // Bit 0: an indirect touch.
    uint8_t flags;
};

struct PenStateEvent
{
    InputEventHeader header;
    uint32_t format;
    float x, y;
    float deltaX, deltaY;
    float tiltX, tiltY;
    float pressure;
    float twist;
    // Bit 0: the tip is down.
    uint16_t buttons;
    uint8_t padding[2];
};

struct VectorStateEvent
{
    InputEventHeader header;
    uint32_t format;
    float x, y, z;
};

struct QuaternionStateEvent
{
    InputEventHeader header;
    uint32_t format;
    float x, y, z, w;
};
#pragma pack(pop)

static_assert(sizeof(TouchStateEvent) == 60);
static_assert(sizeof(PenStateEvent) == 60);
static_assert(sizeof(VectorStateEvent) == 36);
static_assert(sizeof(QuaternionStateEvent) == 40);

constexpr uint32_t kTouchStateFormat = InputEventType("TOUC");
constexpr uint32_t kPenStateFormat = InputEventType("PEN ");
constexpr uint32_t kAccelerometerStateFormat = InputEventType("ACCL");
constexpr uint32_t kGyroscopeStateFormat = InputEventType("GYRO");
constexpr uint32_t kGravityStateFormat = InputEventType("GRV ");
constexpr uint32_t kAttitudeStateFormat = InputEventType("ATTD");
constexpr uint32_t kLinearAccelerationStateFormat = InputEventType("LAAC");

// A zeroed state event of the device with its header and format set.
template<class Event>
Event MakeStateEvent(int32_t deviceId, uint32_t format)
{
    Event event{};
    event.header.type = kInputEventState;
    event.header.sizeInBytes = uint16_t(sizeof(Event));
    event.header.deviceId = uint16_t(deviceId);
    event.format = format;
    return event;
}

// Registers a device of this platform (interface "iOS") under its type and product.
int32_t ReportNewInputDevice(const char* type, const char* product, InputDeviceCallbacks* callbacks);
// A platform timestamp on the back end's input clock.
double ConvertEventTime(double timestamp);

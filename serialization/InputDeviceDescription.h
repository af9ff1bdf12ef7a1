#pragma once
// The description with which a device of the player announces itself to the
// new input system's back end, and its registration.

#include <cstdint>

#include "core/strings/String.h"

class InputDeviceCallbacks;

struct InputDeviceDescription
{
    core::string interfaceName{MemLabelId::String};
    core::string type{MemLabelId::String};
    core::string product{MemLabelId::String};
    core::string manufacturer{MemLabelId::String};
    core::string serial{MemLabelId::String};
    core::string version{MemLabelId::String};
    // Written as a seventh member only when set (game controllers).
    core::string capabilities{MemLabelId::String};
};

// The compact JSON object of the description's members, in their fixed order.
void WriteInputDeviceDescriptionJson(const InputDeviceDescription& description, core::string& json);
// The back end's device id; 0 when it refuses the device.
int32_t RegisterInputDeviceWithDescription(const InputDeviceDescription& description, InputDeviceCallbacks* callbacks);

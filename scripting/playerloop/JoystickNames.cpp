#include "scripting/playerloop/JoystickNames.h"

#include <cstring>

#include "scripting/playerloop/TimeSinceStartup.h"

namespace
{
    struct RegisteredJoystick
    {
        core::string name;
        bool connected;
    };

    struct JoystickRegistry
    {
        double lastRefresh = -2.0;
        dynamic_array<core::string> platformNames{ MemLabelId::DynamicArray };
        dynamic_array<RegisteredJoystick> joysticks{ MemLabelId::DynamicArray };
        PlatformJoystickNamesSource source = nullptr;
    };

    JoystickRegistry& Registry()
    {
        static JoystickRegistry registry;
        return registry;
    }

    // Asks the platform at most once a second.
    void RefreshPlatformNames(JoystickRegistry& registry)
    {
        const double now = GetTimeSinceStartup();
        if (now - registry.lastRefresh <= 1.0)
            return;
        registry.platformNames.clear();
        if (registry.source != nullptr)
            registry.source(registry.platformNames);
        registry.lastRefresh = now;
    }
}

void SetPlatformJoystickNamesSource(PlatformJoystickNamesSource source)
{
    JoystickRegistry& registry = Registry();
    registry.source = source;
    registry.lastRefresh = -2.0;
}

int32_t GetJoystickIndex(const char* name)
{
    if (name == nullptr)
        return -1;
    JoystickRegistry& registry = Registry();
    RefreshPlatformNames(registry);
    const int32_t offset = static_cast<int32_t>(registry.platformNames.size());
    for (size_t i = 0; i < registry.joysticks.size(); ++i)
    {
        if (registry.joysticks[i].name == name)
            return offset + static_cast<int32_t>(i);
    }
    registry.joysticks.push_back(RegisteredJoystick{ core::string(name, MemLabelId::String), true });
    return offset + static_cast<int32_t>(registry.joysticks.size() - 1);
}

void GetJoystickNames(dynamic_array<core::string>& names)
{
    names.clear();
    for (const RegisteredJoystick& joystick : Registry().joysticks)
        names.push_back(joystick.connected ? joystick.name : core::string(MemLabelId::String));
}

void SetJoystickConnected(const char* name, bool connected)
{
    if (name == nullptr)
        return;
    for (RegisteredJoystick& joystick : Registry().joysticks)
    {
        if (joystick.name == name)
            joystick.connected = connected;
    }
}

#pragma once

#include <cstdint>
#include <string_view>

#include "core/strings/String.h"

class InputManager;

// FNV-1a (32-bit) over the bytes of an axis name.
uint32_t HashInputAxisName(std::string_view name);

// One named input axis: a pair of buttons, the mouse movement or a joystick axis.
struct InputAxis
{
    enum Type : int32_t
    {
        kKeyOrMouseButton = 0,
        kMouseMovement = 1,
        kJoystickAxis = 2,
    };

    InputAxis() = default;
    explicit InputAxis(std::string_view name) { SetName(name); }

    void SetName(std::string_view name);
    // Evaluates the axis for a frame of `deltaTime` seconds.
    void Update(float deltaTime, const InputManager& input);

    static const char* GetTypeString() { return "InputAxis"; }
    // Buttons are stored by key name; reading recomputes the name hash.
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    core::string m_Name;
    uint32_t nameHash = HashInputAxisName({});
    core::string descriptiveName;
    core::string descriptiveNegativeName;
    int32_t positiveButton = 0;
    int32_t negativeButton = 0;
    int32_t altPositiveButton = 0;
    int32_t altNegativeButton = 0;
    int32_t joyNum = 0;
    int32_t type = kKeyOrMouseButton;
    float value = 0.0f;
    float rawValue = 0.0f;
    int32_t axis = 0;
    float gravity = 0.0f;
    float dead = 0.001f;
    float sensitivity = 0.1f;
    bool snap = false;
    bool invert = false;

private:
    void UpdateButtons(float deltaTime, const InputManager& input);
};

#include "scripting/input/InputManager.h"

#include <cmath>

#include "objects/managers/ManagerContext.h"
#include "objects/types/ObjectTransfer.h"

VISTREL_IMPLEMENT_CLASS(InputManager, 13, {});

namespace
{
    constexpr int kInputManagerVersion = 2;
    constexpr int32_t kRightCmd = 309;
    constexpr int32_t kRightSuper = 312;
}

InputManager::InputManager(MemLabelId label) : GlobalGameManager(label)
{
    MakeDefault();
    m_KeysHeld.Resize(kKeyCodeCount, false);
    m_KeysDown.Resize(kKeyCodeCount, false);
    m_KeysUp.Resize(kKeyCodeCount, false);
    m_JoystickAxes.reserve(kJoystickArrayCount);
    for (int32_t j = 0; j < kJoystickArrayCount; ++j)
        m_JoystickAxes.emplace_back(kJoystickAxisCount, 0.0f, MemLabelId::DynamicArray);
}

void InputManager::AddAxis(std::string_view name, const char* positive, const char* negative, const char* altPositive,
                           const char* altNegative, float gravity, float dead, float sensitivity, bool snap, bool invert,
                           int32_t type, int32_t axis)
{
    InputAxis& entry = m_Axes.emplace_back(name);
    entry.positiveButton = KeyNameToCode(positive);
    entry.negativeButton = KeyNameToCode(negative);
    entry.altPositiveButton = KeyNameToCode(altPositive);
    entry.altNegativeButton = KeyNameToCode(altNegative);
    entry.gravity = gravity;
    entry.dead = dead;
    entry.sensitivity = sensitivity;
    entry.snap = snap;
    entry.invert = invert;
    entry.type = type;
    entry.axis = axis;
}

void InputManager::MakeDefault()
{
    constexpr int32_t keys = InputAxis::kKeyOrMouseButton;
    constexpr int32_t mouse = InputAxis::kMouseMovement;
    constexpr int32_t joystick = InputAxis::kJoystickAxis;
    AddAxis("Horizontal", "right", "left", "d", "a", 3, 0.001f, 3, true, false, keys, 0);
    AddAxis("Vertical", "up", "down", "w", "s", 3, 0.001f, 3, true, false, keys, 0);
    AddAxis("Fire1", "left ctrl", "", "mouse 0", "", 1000, 0.001f, 1000, false, false, keys, 0);
    AddAxis("Fire2", "left alt", "", "mouse 1", "", 1000, 0.001f, 1000, false, false, keys, 0);
    AddAxis("Fire3", "left shift", "", "mouse 2", "", 1000, 0.001f, 1000, false, false, keys, 0);
    AddAxis("Jump", "space", "", "", "", 1000, 0.001f, 1000, false, false, keys, 0);
    AddAxis("Mouse X", "", "", "", "", 0, 0, 0.1f, false, false, mouse, 0);
    AddAxis("Mouse Y", "", "", "", "", 0, 0, 0.1f, false, false, mouse, 1);
    AddAxis("Mouse ScrollWheel", "", "", "", "", 0, 0, 0.1f, false, false, mouse, 2);
    AddAxis("Horizontal", "", "", "", "", 0, 0.19f, 1, false, false, joystick, 0);
    AddAxis("Vertical", "", "", "", "", 0, 0.19f, 1, false, true, joystick, 1);
    AddAxis("Fire1", "joystick button 0", "", "", "", 1000, 0.001f, 1000, false, false, keys, 0);
    AddAxis("Fire2", "joystick button 1", "", "", "", 1000, 0.001f, 1000, false, false, keys, 0);
    AddAxis("Fire3", "joystick button 2", "", "", "", 1000, 0.001f, 1000, false, false, keys, 0);
    AddAxis("Jump", "joystick button 3", "", "", "", 1000, 0.001f, 1000, false, false, keys, 0);
    AddSubmitAndCancelAxes();
    m_UsePhysicalKeys = false;
}

void InputManager::AddSubmitAndCancelAxes()
{
    constexpr int32_t keys = InputAxis::kKeyOrMouseButton;
    AddAxis("Submit", "return", "", "joystick button 0", "", 1000, 0.001f, 1000, false, false, keys, 0);
    AddAxis("Submit", "enter", "", "space", "", 1000, 0.001f, 1000, false, false, keys, 0);
    AddAxis("Cancel", "escape", "", "joystick button 1", "", 1000, 0.001f, 1000, false, false, keys, 0);
}

template<class TransferFunction>
void InputManager::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(kInputManagerVersion);
    transfer.Transfer(m_Axes, "m_Axes");
    transfer.Align();
    TRANSFER(m_UsePhysicalKeys);
    transfer.Align();
    // Data of the first version predates the submit and cancel axes.
    if (transfer.IsSafeBinaryRead() && transfer.IsVersionAtMost(1))
        AddSubmitAndCancelAxes();
}

VISTREL_IMPLEMENT_TRANSFER(InputManager)

void InputManager::Reset()
{
    m_Axes.clear_dealloc();
    m_CompositionString.clear();
    MakeDefault();
}

void InputManager::ApplyKeyState(int32_t code, bool pressed)
{
    const bool held = m_KeysHeld.Test(code);
    if (pressed)
    {
        if (!held)
            m_KeysDown.Set(code);
        m_KeysHeld.Set(code);
    }
    else
    {
        if (held)
            m_KeysUp.Set(code);
        m_KeysHeld.Reset(code);
    }
}

void InputManager::SetKeyState(int32_t code, bool pressed)
{
    // Code 0 is no key: recorded, it would press every empty button of the axes.
    if (code == 0 || !IsKeyCode(code))
        return;
    ApplyKeyState(code, pressed);
    // Command and super keys are one physical key each: 309 with 312, 310 with 311.
    if (m_UsePhysicalKeys && code >= kRightCmd && code <= kRightSuper)
        ApplyKeyState(kRightCmd + kRightSuper - code, pressed);
}

void InputManager::SetJoystickAxis(int32_t joystick, int32_t axis, float value)
{
    if (joystick < 0 || static_cast<size_t>(joystick) >= m_JoystickAxes.size())
        return;
    dynamic_array<float>& values = m_JoystickAxes[joystick];
    if (axis < 0 || static_cast<size_t>(axis) >= values.size())
        return;
    values[axis] = value;
}

float InputManager::GetJoystickAxis(int32_t joystick, int32_t axis) const
{
    if (joystick < 0 || static_cast<size_t>(joystick) >= m_JoystickAxes.size())
        return 0.0f;
    const dynamic_array<float>& values = m_JoystickAxes[joystick];
    if (axis < 0 || static_cast<size_t>(axis) >= values.size())
        return 0.0f;
    return values[axis];
}

template<typename Visit>
void InputManager::ForEachAxisNamed(std::string_view name, Visit visit) const
{
    const uint32_t hash = HashInputAxisName(name);
    for (const InputAxis& axis : m_Axes)
    {
        if (axis.nameHash == hash && axis.m_Name.view() == name)
            visit(axis);
    }
}

bool InputManager::AnyButtonOfAxes(std::string_view name, const DynamicBitset& keys, const DynamicBitset* alsoKeys,
                                   bool keyAxesOnly) const
{
    bool any = false;
    ForEachAxisNamed(name, [&](const InputAxis& axis) {
        if (keyAxesOnly && axis.type != InputAxis::kKeyOrMouseButton)
            return;
        for (int32_t code : { axis.positiveButton, axis.negativeButton, axis.altPositiveButton, axis.altNegativeButton })
        {
            if (static_cast<uint32_t>(code) < static_cast<uint32_t>(kKeyCodeCount))
                any = any || keys.Test(code) || (alsoKeys != nullptr && alsoKeys->Test(code));
        }
    });
    return any;
}

bool InputManager::GetButton(std::string_view name) const
{
    return AnyButtonOfAxes(name, m_KeysHeld, &m_KeysDown, false);
}

bool InputManager::GetButtonDown(std::string_view name) const
{
    return AnyButtonOfAxes(name, m_KeysDown, nullptr, true);
}

bool InputManager::GetButtonUp(std::string_view name) const
{
    return AnyButtonOfAxes(name, m_KeysUp, nullptr, true);
}

float InputManager::LargestAxisValue(std::string_view name, bool raw) const
{
    float largest = 0.0f;
    ForEachAxisNamed(name, [&](const InputAxis& axis) {
        const float value = raw && axis.type == InputAxis::kKeyOrMouseButton ? axis.rawValue : axis.value;
        if (std::fabs(value) > std::fabs(largest))
            largest = value;
    });
    return largest;
}

float InputManager::GetAxis(std::string_view name) const
{
    return LargestAxisValue(name, false);
}

float InputManager::GetAxisRaw(std::string_view name) const
{
    return LargestAxisValue(name, true);
}

void InputManager::Update(float deltaTime, int32_t activeInputHandler)
{
    if ((activeInputHandler & ~2) != 0)
        return;

    // Joystick 0 is the largest-magnitude value of every joystick per axis.
    if (!m_JoystickAxes.empty())
    {
        dynamic_array<float>& combined = m_JoystickAxes[0];
        for (float& value : combined)
            value = 0.0f;
        for (size_t j = 1; j < m_JoystickAxes.size(); ++j)
        {
            const dynamic_array<float>& values = m_JoystickAxes[j];
            const size_t count = values.size() < combined.size() ? values.size() : combined.size();
            for (size_t k = 0; k < count; ++k)
            {
                if (std::fabs(values[k]) > std::fabs(combined[k]))
                    combined[k] = values[k];
            }
        }
    }

    for (InputAxis& axis : m_Axes)
        axis.Update(deltaTime, *this);
}

void InputManager::ResetInputAxes()
{
    for (InputAxis& axis : m_Axes)
    {
        axis.value = 0.0f;
        axis.rawValue = 0.0f;
    }
    m_KeysHeld.ClearAll();
    m_KeysDown.ClearAll();
    m_KeysUp.ClearAll();
    for (dynamic_array<float>& values : m_JoystickAxes)
    {
        for (float& value : values)
            value = 0.0f;
    }
    m_MouseDelta = Vector2f();
    m_ScrollDelta = Vector2f();
}

void InputManager::AppendInputCharacter(char c)
{
    if (m_InputString.size() >= kMaximumInputStringLength)
        m_InputString.erase(0, m_InputString.size() - kMaximumInputStringLength + 1);
    m_InputString.PushBack(c);
}

void InputManager::EndFrame()
{
    m_KeysDown.ClearAll();
    m_KeysUp.ClearAll();
    m_MouseDelta = Vector2f();
    m_ScrollDelta = Vector2f();
    m_InputString.clear();
}

void InputManager::RequestQuit(int32_t exitCode)
{
    m_UnloadRequested = true;
    m_QuitRequested = true;
    m_ExitCode = exitCode;
}

void InputManager::CancelQuit()
{
    m_UnloadRequested = false;
    m_QuitRequested = false;
    m_ExitCode = 0;
}

InputManager* GetInputManagerPtr()
{
    return static_cast<InputManager*>(ManagerContextTryGet(ManagerContext::kInputManager));
}

InputManager& GetInputManager()
{
    // Stops naming the manager when it is not loaded, rather than binding a null reference.
    return *static_cast<InputManager*>(GetManagerFromContext(ManagerContext::kInputManager));
}

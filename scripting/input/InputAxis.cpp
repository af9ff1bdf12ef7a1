#include "scripting/input/InputAxis.h"

#include <cmath>

#include "files/serialization/Transfer.h"
#include "scripting/input/InputManager.h"

uint32_t HashInputAxisName(std::string_view name)
{
    uint32_t hash = 2166136261u;
    for (char c : name)
    {
        hash ^= static_cast<uint8_t>(c);
        hash *= 16777619u;
    }
    return hash;
}

namespace
{
    constexpr int kInputAxisVersion = 3;

    // A button is stored as its key name. Data without the field keeps the code.
    template<class TransferFunction>
    void TransferButton(TransferFunction& transfer, int32_t& code, const char* name)
    {
        core::string keyName(MemLabelId::String);
        if (transfer.IsWriting())
        {
            const std::string_view stored = KeyCodeToName(code);
            keyName.AssignChars(stored.data(), stored.size());
        }
        transfer.Transfer(keyName, name);
        if (!transfer.IsReading())
            return;
        if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
        {
            if (!transfer.DidReadLastProperty())
                return;
        }
        code = KeyNameToCode(std::string_view(keyName.c_str(), keyName.size()));
    }
}

template<class TransferFunction>
void InputAxis::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(kInputAxisVersion);
    TRANSFER(m_Name);
    if (transfer.IsReading() || transfer.IsRemapPPtrTransfer())
        nameHash = HashInputAxisName(std::string_view(m_Name.c_str(), m_Name.size()));
    TRANSFER(descriptiveName);
    TRANSFER(descriptiveNegativeName);
    TransferButton(transfer, negativeButton, "negativeButton");
    TransferButton(transfer, positiveButton, "positiveButton");
    TransferButton(transfer, altNegativeButton, "altNegativeButton");
    TransferButton(transfer, altPositiveButton, "altPositiveButton");
    TRANSFER(gravity);
    TRANSFER(dead);
    TRANSFER(sensitivity);
    TRANSFER(snap);
    TRANSFER(invert);
    transfer.Align();
    TRANSFER(type);
    TRANSFER(axis);
    TRANSFER(joyNum);
}

INSTANTIATE_TEMPLATE_TRANSFER(InputAxis)

void InputAxis::SetName(std::string_view name)
{
    m_Name.AssignChars(name.data(), name.size());
    nameHash = HashInputAxisName(name);
}

void InputAxis::UpdateButtons(float deltaTime, const InputManager& input)
{
    const bool positive = input.IsKeyHeldOrDown(positiveButton) || input.IsKeyHeldOrDown(altPositiveButton);
    const bool negative = input.IsKeyHeldOrDown(negativeButton) || input.IsKeyHeldOrDown(altNegativeButton);
    rawValue = 0.0f;
    if (positive && negative)
        return;
    if (positive)
    {
        if (snap && value < 0.0f)
        {
            value = 0.0f;
        }
        else
        {
            value += deltaTime * sensitivity;
            if (value < 0.0f)
                value += deltaTime * gravity;
        }
        if (!(value < 1.0f))
            value = 1.0f;
        rawValue = 1.0f;
    }
    else if (negative)
    {
        if (snap && value > 0.0f)
        {
            value = 0.0f;
        }
        else
        {
            value -= deltaTime * sensitivity;
            if (value > 0.0f)
                value -= deltaTime * gravity;
        }
        if (!(value > -1.0f))
            value = -1.0f;
        rawValue = -1.0f;
    }
    else if (gravity != 0.0f)
    {
        // Falls back towards 0 without passing it.
        if (value > 0.0f)
            value = std::fmax(value - deltaTime * gravity, 0.0f);
        else if (value < 0.0f)
            value = std::fmin(value + deltaTime * gravity, 0.0f);
    }
}

void InputAxis::Update(float deltaTime, const InputManager& input)
{
    // Undo the negation stored by the previous update.
    if (invert)
        value = -value;

    switch (type)
    {
        case kKeyOrMouseButton:
            UpdateButtons(deltaTime, input);
            break;
        case kMouseMovement:
        {
            const Vector2f mouse = input.GetMouseDelta();
            const Vector2f scroll = input.GetScrollDelta();
            rawValue = axis == 0 ? mouse.x : axis == 1 ? mouse.y : axis == 3 ? scroll.x : scroll.y;
            value = sensitivity * rawValue;
            break;
        }
        case kJoystickAxis:
        {
            rawValue = input.GetJoystickAxis(joyNum, axis);
            const float v = rawValue * sensitivity;
            if (v > 1.0f)
                value = 1.0f;
            else if (v < -1.0f)
                value = -1.0f;
            // The zone's edges are inside it: a dead zone of 1 would divide 0 by 0 there.
            else if (-dead <= v && v <= dead)
                value = 0.0f;
            else if (v > 0.0f)
                value = (v - dead) / (1.0f - dead);
            else
                value = -((-v - dead) / (1.0f - dead));
            break;
        }
        default:
            break;
    }

    if (invert)
    {
        value = -value;
        rawValue = -rawValue;
    }
}

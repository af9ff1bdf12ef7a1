#pragma once

#include <cstdint>
#include <string_view>

#include "core/math/Vector3f.h"
#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"
#include "objects/managers/GameManager.h"
#include "core/utilities/DynamicBitset.h"
#include "scripting/input/InputAxis.h"
#include "scripting/input/KeyCodes.h"

// The legacy input service: the named axes and the per-frame key, button,
// mouse, scroll and joystick state that platform code writes and scripts read.
// Main thread only.
class InputManager : public GlobalGameManager
{
    VISTREL_CLASS(InputManager, GlobalGameManager)
    VISTREL_DECLARE_TRANSFER
public:
    static constexpr int32_t kJoystickArrayCount = 17;
    static constexpr int32_t kJoystickAxisCount = 28;

    explicit InputManager(MemLabelId label);

    // Appends the default axes.
    void MakeDefault();
    void AddSubmitAndCancelAxes();
    // Back to the default axes.
    void Reset() override;
    void CheckConsistency() override { ResetInputAxes(); }

    // Records a key or button transition; `code` is below kKeyCodeCount.
    void SetKeyState(int32_t code, bool pressed);
    // Out-of-range joysticks and axes are ignored.
    void SetJoystickAxis(int32_t joystick, int32_t axis, float value);
    float GetJoystickAxis(int32_t joystick, int32_t axis) const;

    // The key queries answer false for codes outside the key table.
    bool IsKeyHeldOrDown(int32_t code) const
    {
        return IsKeyCode(code) && (m_KeysHeld.Test(code) || m_KeysDown.Test(code));
    }
    bool GetKey(int32_t code) const { return IsKeyHeldOrDown(code); }
    bool GetKeyDown(int32_t code) const { return IsKeyCode(code) && m_KeysDown.Test(code); }
    bool GetKeyUp(int32_t code) const { return IsKeyCode(code) && m_KeysUp.Test(code); }
    // Buttons outside 0..6 answer false rather than the keys beside the mouse codes.
    bool GetMouseButton(int32_t button) const { return IsMouseButton(button) && GetKey(kMouseButtonKeyCode + button); }
    bool GetMouseButtonDown(int32_t button) const { return IsMouseButton(button) && GetKeyDown(kMouseButtonKeyCode + button); }
    bool GetMouseButtonUp(int32_t button) const { return IsMouseButton(button) && GetKeyUp(kMouseButtonKeyCode + button); }
    bool GetAnyKey() const { return m_KeysHeld.Any() || m_KeysDown.Any(); }
    bool GetAnyKeyDown() const { return m_KeysDown.Any(); }

    // Queries by axis name; an unknown name answers false or 0.
    bool GetButton(std::string_view name) const;
    bool GetButtonDown(std::string_view name) const;
    bool GetButtonUp(std::string_view name) const;
    float GetAxis(std::string_view name) const;
    float GetAxisRaw(std::string_view name) const;

    // Evaluates every axis; does nothing while only the new input system is
    // active (`activeInputHandler` neither 0 nor 2).
    void Update(float deltaTime, int32_t activeInputHandler);
    void ResetInputAxes();
    void EndFrame();

    void RequestQuit(int32_t exitCode);
    void CancelQuit();
    void RequestUnload() { m_UnloadRequested = true; }
    bool IsQuitRequested() const { return m_QuitRequested; }
    bool IsUnloadRequested() const { return m_UnloadRequested; }
    int32_t GetExitCode() const { return m_ExitCode; }

    dynamic_array<InputAxis>& GetAxes() { return m_Axes; }
    Vector2f GetMouseDelta() const { return m_MouseDelta; }
    Vector2f GetScrollDelta() const { return m_ScrollDelta; }
    Vector2f GetMousePosition() const { return m_MousePosition; }
    void SetMouseDelta(Vector2f delta) { m_MouseDelta = delta; }
    void SetScrollDelta(Vector2f delta) { m_ScrollDelta = delta; }
    void SetMousePosition(Vector2f position) { m_MousePosition = position; }
    core::string& GetInputString() { return m_InputString; }
    // Only the end of a frame empties the text, and a paused player still gets
    // keys but runs no frames: past this length the oldest characters go.
    static constexpr size_t kMaximumInputStringLength = 1024;
    void AppendInputCharacter(char c);
    bool GetTextFieldInput() const { return m_TextFieldInput; }
    void SetTextFieldInput(bool textFieldInput) { m_TextFieldInput = textFieldInput; }
    bool GetSimulateMouseWithTouches() const { return m_SimulateMouseWithTouches; }
    void SetSimulateMouseWithTouches(bool simulate) { m_SimulateMouseWithTouches = simulate; }
    bool GetUsePhysicalKeys() const { return m_UsePhysicalKeys; }
    void SetUsePhysicalKeys(bool usePhysicalKeys) { m_UsePhysicalKeys = usePhysicalKeys; }
    // The input method's state as scripts see it; stored, not acted on here.
    core::string& GetCompositionString() { return m_CompositionString; }
    Vector2f GetCompositionCursorPos() const { return m_CompositionCursorPos; }
    void SetCompositionCursorPos(Vector2f position) { m_CompositionCursorPos = position; }
    bool GetEatKeyPressOnTextFieldFocus() const { return m_EatKeyPressOnTextFieldFocus; }
    void SetEatKeyPressOnTextFieldFocus(bool eat) { m_EatKeyPressOnTextFieldFocus = eat; }
    int32_t GetIMECompositionMode() const { return m_IMECompositionMode; }
    void SetIMECompositionMode(int32_t mode) { m_IMECompositionMode = mode; }
    bool GetIMEIsSelected() const { return m_IMEIsSelected; }
    void SetIMEIsSelected(bool selected) { m_IMEIsSelected = selected; }

private:
    static bool IsKeyCode(int32_t code) { return static_cast<uint32_t>(code) < static_cast<uint32_t>(kKeyCodeCount); }
    static bool IsMouseButton(int32_t button) { return static_cast<uint32_t>(button) < static_cast<uint32_t>(kMouseButtonCount); }
    void AddAxis(std::string_view name, const char* positive, const char* negative, const char* altPositive,
                 const char* altNegative, float gravity, float dead, float sensitivity, bool snap, bool invert,
                 int32_t type, int32_t axis);
    void ApplyKeyState(int32_t code, bool pressed);
    template<typename Visit>
    void ForEachAxisNamed(std::string_view name, Visit visit) const;
    bool AnyButtonOfAxes(std::string_view name, const DynamicBitset& keys, const DynamicBitset* alsoKeys, bool keyAxesOnly) const;
    float LargestAxisValue(std::string_view name, bool raw) const;

    dynamic_array<InputAxis> m_Axes{ MemLabelId::DynamicArray };
    bool m_UsePhysicalKeys = false;
    DynamicBitset m_KeysHeld{ MemLabelId::Default };
    DynamicBitset m_KeysDown{ MemLabelId::Default };
    DynamicBitset m_KeysUp{ MemLabelId::Default };
    Vector2f m_MouseDelta;
    Vector2f m_ScrollDelta;
    Vector2f m_MousePosition;
    dynamic_array<dynamic_array<float>> m_JoystickAxes{ MemLabelId::DynamicArray };
    core::string m_InputString{ MemLabelId::String };
    core::string m_CompositionString{ MemLabelId::String };
    Vector2f m_CompositionCursorPos;
    bool m_TextFieldInput = false;
    bool m_EatKeyPressOnTextFieldFocus = true;
    int32_t m_IMECompositionMode = 0;
    bool m_IMEIsSelected = false;
    bool m_UnloadRequested = false;
    bool m_QuitRequested = false;
    int32_t m_ExitCode = 0;
    bool m_SimulateMouseWithTouches = true;
};

// The input manager of the manager context; the pointer form is null before the managers exist.
InputManager* GetInputManagerPtr();
InputManager& GetInputManager();

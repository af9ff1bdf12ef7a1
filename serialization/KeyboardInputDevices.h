#pragma once
// The player's two keyboard devices of the new input system: the hardware
// keyboard (key bits and typed text) and the on-screen keyboard (its layout
// query). Main thread, except the layout query.

#include <cstdint>

#include "core/strings/String.h"
#include "core/threads/Mutex.h"
#include "scripting/input/InputEventHeader.h"
#include "scripting/input/NativeInputBackend.h"

constexpr int32_t kKeyboardHighestKeyCode = 310;
constexpr uint32_t kKeyboardStateFormat = InputEventType("KEYS");
constexpr uint32_t kKeyboardLayoutCommand = InputEventType("KBLT");

#pragma pack(push, 4)
struct KeyboardStateEvent
{
    InputEventHeader header;
    uint32_t format;
    // Bit k in byte k / 8 at position k % 8.
    uint8_t keys[16];
};
#pragma pack(pop)
static_assert(sizeof(KeyboardStateEvent) == 40);

struct KeyboardDeviceState;

namespace iphone
{
// Answers the on-screen keyboard's layout query.
class KeyboardCallbacks : public InputDeviceCallbacks
{
public:
    explicit KeyboardCallbacks(const KeyboardDeviceState& state) : m_State(state) {}
    int64_t DeviceCommand(uint32_t command, void* buffer, int32_t bufferSize) override;

private:
    const KeyboardDeviceState& m_State;
};
}  // namespace iphone

struct KeyboardDeviceState
{
    KeyboardDeviceState() = default;
    // The layout handler refers to this state.
    KeyboardDeviceState(const KeyboardDeviceState&) = delete;
    KeyboardDeviceState& operator=(const KeyboardDeviceState&) = delete;

    // Engine key code to the key's bit index; 0 for codes without a key.
    int32_t keyCodeTable[kKeyboardHighestKeyCode + 1] = {};
    KeyboardStateEvent event{};
    int32_t onScreenKeyboardId = 0;
    // The layout query reads it on the thread that sends it.
    mutable Mutex layoutMutex;
    core::string layoutName{MemLabelId::String};
    iphone::KeyboardCallbacks callbacks{*this};
};

// Fills the key table, registers the hardware keyboard and prepares its event.
void InitKeyboardDeviceState(KeyboardDeviceState& state);
// Queues the whole key field; codes above the highest are ignored.
void SetKeyboardKeyState(KeyboardDeviceState& state, int32_t keyCode, bool down);
// One text event per UTF-16 unit of a key command's input.
void SendKeyboardTextEvents(const KeyboardDeviceState& state, const core::string& input);
void RegisterOnScreenKeyboardDevice(KeyboardDeviceState& state);
// The on-screen keyboard's language (empty when it hides); announces the change.
void SetKeyboardLayoutName(KeyboardDeviceState& state, const core::string& name);
// A uint16 count then the UTF-16 units; -1 without writing when the text does not fit
// the buffer or has more units than the count holds.
int64_t CopyStringAsUtf16Command(void* buffer, const core::string& text, int32_t bufferSize);

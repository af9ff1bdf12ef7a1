/*
 * Maps engine key codes to bits of a key field that is queued whole on a key change, sends typed
 * text as character events, and answers the layout query from a stored name.
 * InitKeyboardDeviceState must run before the key and text functions, because it fills the table
 * and sets the device id they use. RegisterOnScreenKeyboardDevice must run before
 * SetKeyboardLayoutName, whose event carries the id it stores. The layout name is shared with the
 * querying thread, so both sides take layoutMutex.
 */
#include "serialization/KeyboardInputDevices.h"

#include <cstdint>
#include <cstring>
#include <mutex>

#include "core/strings/UTF8.h"
#include "serialization/InputDeviceDescription.h"

namespace
{
void FillKeyCodeTable(int32_t (&table)[kKeyboardHighestKeyCode + 1])
{
    std::memset(table, 0, sizeof(table));
    // The letters run from 'a' at 15 to 'z' at 40.
    for (int32_t c = 'a'; c <= 'z'; ++c)
        table[c] = 15 + (c - 'a');
    // '1' to '9' take 41 to 49; '0' follows at 50, out of character order, so it stands among the
    // pairs.
    for (int32_t c = '1'; c <= '9'; ++c)
        table[c] = 41 + (c - '1');
    for (int32_t code = 256; code <= 265; ++code)
        table[code] = 84 + (code - 256);
    // The last code, 310, is also the table's last slot: a higher one here needs a larger
    // kKeyboardHighestKeyCode.
    const int32_t pairs[][2] = {{'0', 50},  {' ', 1},   {13, 2},    {9, 3},     {'`', 4},   {'\'', 5},  {';', 6},
                                {',', 7},   {'.', 8},   {'/', 9},   {'\\', 10}, {'[', 11},  {']', 12},  {'-', 13},
                                {'=', 14},  {27, 60},   {8, 65},    {266, 82},  {267, 78},  {268, 79},  {269, 81},
                                {270, 80},  {271, 77},  {272, 83},  {273, 63},  {274, 64},  {275, 62},  {276, 61},
                                {280, 67},  {281, 66},  {301, 72},  {304, 51},  {306, 55},  {308, 53},  {310, 57}};
    for (const auto& pair : pairs)
        table[pair[0]] = pair[1];
}

InputDeviceDescription KeyboardDescription(const char* product)
{
    InputDeviceDescription description;
    description.interfaceName = "iOS";
    description.type = "Keyboard";
    description.product = product;
    return description;
}
}  // namespace

int64_t iphone::KeyboardCallbacks::DeviceCommand(uint32_t command, void* buffer, int32_t bufferSize)
{
    if (command != kKeyboardLayoutCommand)
        return -1;
    core::string layout(MemLabelId::TempAlloc);
    {
        // The lock covers only the copy, so converting the text never holds up
        // SetKeyboardLayoutName.
        std::lock_guard lock(m_State.layoutMutex);
        layout = m_State.layoutName;
    }
    return CopyStringAsUtf16Command(buffer, layout, bufferSize);
}

int64_t CopyStringAsUtf16Command(void* buffer, const core::string& text, int32_t bufferSize)
{
    if (buffer == nullptr || bufferSize < 0)
        return -1;
    // The room is counted in UTF-16 units: a text of letters beyond ASCII has
    // fewer of them than UTF-8 bytes.
    dynamic_array<uint16_t> units(MemLabelId::TempAlloc);
    ConvertUTF8ToUTF16Array(text, units);
    // The count takes one unit of room and one more stays spare: with 10 bytes the limit is 4, so
    // at most 3 units pass and 8 bytes are written. Below 4 bytes even an empty text is refused.
    if (int64_t(units.size()) >= int64_t(bufferSize / 2 - 1))
        return -1;
    // The answer's count is 16 bits wide: a longer text is refused rather than cut short.
    if (units.size() > UINT16_MAX)
        return -1;
    const uint16_t count = uint16_t(units.size());
    std::memcpy(buffer, &count, sizeof(count));
    if (count != 0)
        std::memcpy(static_cast<uint8_t*>(buffer) + sizeof(count), units.data(), sizeof(uint16_t) * count);
    return 1;
}

void InitKeyboardDeviceState(KeyboardDeviceState& state)
{
    FillKeyCodeTable(state.keyCodeTable);
    const int32_t id = RegisterInputDeviceWithDescription(KeyboardDescription(""), nullptr);
    // The reset also releases all keys, and must come before the header fields are set.
    state.event = KeyboardStateEvent{};
    state.event.header.type = kInputEventState;
    state.event.header.sizeInBytes = sizeof(KeyboardStateEvent);
    state.event.header.deviceId = uint16_t(id);
    state.event.format = kKeyboardStateFormat;
}

void SetKeyboardKeyState(KeyboardDeviceState& state, int32_t keyCode, bool down)
{
    if (keyCode < 0 || keyCode > kKeyboardHighestKeyCode)
        return;
    state.event.header.time = InputGetCurrentTime();
    // A code without a key gives index 0, the field's no-key bit (no real key
    // sits there); the state is still sent, as for any code in range.
    const int32_t index = state.keyCodeTable[keyCode];
    if (index < 128)
    {
        // Key 'a' has index 15: byte 1, mask 0x80.
        const uint8_t bit = uint8_t(1u << (index % 8));
        if (down)
            state.event.keys[index / 8] |= bit;
        else
            state.event.keys[index / 8] &= uint8_t(~bit);
    }
    GetNativeInputBackend().QueueInputEvent(&state.event.header);
}

void SendKeyboardTextEvents(const KeyboardDeviceState& state, const core::string& input)
{
    dynamic_array<uint16_t> units(MemLabelId::TempAlloc);
    ConvertUTF8ToUTF16Array(input, units);
    // Taken once, so all units of one input carry the same time. A character outside the basic
    // plane arrives as two events, one per surrogate.
    const double time = InputGetCurrentTime();
    for (uint16_t unit : units)
        GetNativeInputBackend().QueueCharacterEvent(kInputEventText, state.event.header.deviceId, unit, time);
}

void RegisterOnScreenKeyboardDevice(KeyboardDeviceState& state)
{
    // The callbacks live inside the state, so it must outlive their use by the input system.
    state.onScreenKeyboardId = RegisterInputDeviceWithDescription(KeyboardDescription("On-Screen Keyboard"), &state.callbacks);
}

void SetKeyboardLayoutName(KeyboardDeviceState& state, const core::string& name)
{
    {
        // The name is stored and the lock released before the event is queued: a query prompted by
        // the event finds the new name and a free lock.
        std::lock_guard lock(state.layoutMutex);
        state.layoutName = name;
    }
    GetNativeInputBackend().QueueDeviceConfigurationEvent(state.onScreenKeyboardId, InputGetCurrentTime());
}

#pragma once
// Game controllers as devices of the new input system: one device per
// connected controller, its full 84-byte state queued on every change. Lives in
// the new input context; main thread.

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "scripting/input/InputEventHeader.h"

class GCController;
class GCControllerElement;
struct NewInputContext;

constexpr uint32_t kGameControllerStateFormat = InputEventType("IGC ");

#pragma pack(push, 4)
struct GameControllerStateEvent
{
    InputEventHeader header;
    uint32_t format;
    // Bit i while button i is pressed.
    uint32_t buttons;
    float buttonValues[16];
    // Left x, left y, right x, right y.
    float sticks[4];
};
#pragma pack(pop)
static_assert(sizeof(GameControllerStateEvent) == 108);

struct GameControllerBinding
{
    enum Kind : int32_t { kButton = 0, kDirectionPad = 1, kThumbstick = 3 };
    int32_t kind;
    // The button index; 4 or 5 for the left or right thumbstick.
    int32_t index;
};

struct GameControllerEntry
{
    std::shared_ptr<GCController> controller;
    GameControllerStateEvent event;
    std::unordered_map<const GCControllerElement*, GameControllerBinding> elements;
    bool connected = false;
};

struct GameControllerTable
{
    GameControllerTable() = default;
    GameControllerTable(const GameControllerTable&) = delete;
    GameControllerTable& operator=(const GameControllerTable&) = delete;
    // Unbinds the controllers, which may outlive the table.
    ~GameControllerTable();

    // False when the game-controller framework is missing.
    bool frameworkLoaded = false;
    bool observing = false;
    std::unordered_map<int32_t, GameControllerEntry> entries;
};

struct InputDeviceDescription;
// The description a controller registers with: its vendor (or "Unknown") and its kind.
InputDeviceDescription DescribeGameController(const GCController& controller);

void InitGameControllers(NewInputContext& context);
// Registers new controllers and removes the devices of vanished ones.
void ScanGameControllers(NewInputContext& context);
void RemoveGameControllerObservers(NewInputContext& context);

/*
 * Keeps a table of connected controllers in step with the system and turns their element changes
 * into input events. A scan runs at start and on each connect or disconnect notification; it
 * registers new controllers as devices, binds their elements and drops those that have gone. From
 * then on a value change finds its table entry, updates the stored state and queues the whole of
 * it. The handlers hold a raw pointer to the input context, so observers must be removed and
 * controllers unbound before the context goes away.
 */
#include "platform/ios/GameControllers.h"

#include "platform/ios/NewInputDevices.h"
#include "scripting/input/NativeInputBackend.h"
#include "sdk/apple/foundation/NSBundle.h"
#include "sdk/apple/foundation/NSClassRegistry.h"
#include "sdk/apple/foundation/NSNotificationCenter.h"
#include "sdk/apple/gamecontroller/GCController.h"
#include "serialization/InputDeviceDescription.h"
#include "serialization/JsonTransferWriter.h"

namespace
{
// These match the button indices of the two stick clicks, so a binding's kind, not its index
// alone, tells a stick from its button.
constexpr int32_t kLeftThumbstick = 4, kRightThumbstick = 5;

void Bind(GameControllerEntry& entry, const GCControllerElement* element, int32_t kind, int32_t index)
{
    // Some elements are optional and arrive here as null; they get no binding. The element's
    // address is the key by which OnValueChanged finds it again.
    if (element != nullptr)
        entry.elements[element] = GameControllerBinding{kind, index};
}

void BindButton(GameControllerEntry& entry, const GCControllerElement* button, int32_t index)
{
    Bind(entry, button, GameControllerBinding::kButton, index);
}

// The buttons both profiles have, in the order they are bound.
template<class Profile>
void BindFaceAndShoulders(GameControllerEntry& entry, const Profile& pad)
{
    BindButton(entry, &pad.buttonA, 12);
    BindButton(entry, &pad.buttonX, 10);
    BindButton(entry, &pad.buttonB, 13);
    BindButton(entry, &pad.buttonY, 11);
    BindButton(entry, &pad.leftShoulder, 6);
    BindButton(entry, &pad.rightShoulder, 7);
}

void SetButton(GameControllerStateEvent& event, int32_t index, const GCControllerButtonInput& button)
{
    // The pressed bit and the analog value are updated together. Button index 13, for example,
    // sets or clears bit 0x2000 of buttons and writes buttonValues[13]; the other bits keep their
    // state. The index must stay in 0 to 15, the size of buttonValues.
    if (button.isPressed())
        event.buttons |= 1u << index;
    else
        event.buttons &= ~(1u << index);
    event.buttonValues[index] = button.value();
}

void OnValueChanged(NewInputContext& context, GCPhysicalInputProfile& profile, GCControllerElement& element)
{
    GameControllerEntry* entry = nullptr;
    for (auto& [id, candidate] : context.gameControllers.entries)
    {
        // The handler knows just the profile, so the entry is found through the profile's
        // controller. A change from a controller no longer in the table is ignored.
        if (candidate.controller.get() == profile.controller())
            entry = &candidate;
    }
    if (entry == nullptr)
        return;
    const auto binding = entry->elements.find(&element);
    if (binding == entry->elements.end())
        return;
    // The event is kept between changes and updated in place, so each queued copy also carries the
    // last known state of the elements that did not change.
    GameControllerStateEvent& event = entry->event;
    event.header.time = InputGetCurrentTime();
    switch (binding->second.kind)
    {
    case GameControllerBinding::kButton:
        SetButton(event, binding->second.index, static_cast<GCControllerButtonInput&>(element));
        break;
    case GameControllerBinding::kDirectionPad:
    {
        auto& pad = static_cast<GCControllerDirectionPad&>(element);
        // The pad reports as one element, so all four directions are refreshed at once. They take
        // button indices 0 to 3, which is why BindElements starts its button indices at 4.
        SetButton(event, 0, pad.up());
        SetButton(event, 1, pad.down());
        SetButton(event, 2, pad.left());
        SetButton(event, 3, pad.right());
        break;
    }
    case GameControllerBinding::kThumbstick:
    {
        auto& stick = static_cast<GCControllerDirectionPad&>(element);
        // Each stick fills two neighbouring floats: the left one writes sticks[0] and sticks[1],
        // the right one sticks[2] and sticks[3].
        const int32_t slot = binding->second.index == kLeftThumbstick ? 0 : 2;
        event.sticks[slot] = stick.xAxis().value();
        event.sticks[slot + 1] = stick.yAxis().value();
        break;
    }
    }
    GetNativeInputBackend().QueueInputEvent(&event.header);
}

void BindElements(NewInputContext& context, GameControllerEntry& entry)
{
    GCPhysicalInputProfile* profile = nullptr;
    // The extended profile is tried first because it adds sticks, triggers and menu buttons. Only
    // one profile is bound, so a controller offering both does not report a press twice.
    if (GCExtendedGamepad* pad = entry.controller->extendedGamepad())
    {
        BindButton(entry, pad->leftThumbstickButton.get(), 4);
        BindButton(entry, pad->rightThumbstickButton.get(), 5);
        BindButton(entry, pad->buttonMenu.get(), 14);
        BindButton(entry, pad->buttonOptions.get(), 15);
        BindFaceAndShoulders(entry, *pad);
        BindButton(entry, &pad->leftTrigger, 8);
        BindButton(entry, &pad->rightTrigger, 9);
        Bind(entry, &pad->dpad, GameControllerBinding::kDirectionPad, 0);
        Bind(entry, &pad->leftThumbstick, GameControllerBinding::kThumbstick, kLeftThumbstick);
        Bind(entry, &pad->rightThumbstick, GameControllerBinding::kThumbstick, kRightThumbstick);
        profile = pad;
    }
    else if (GCGamepad* basic = entry.controller->gamepad())
    {
        Bind(entry, &basic->dpad, GameControllerBinding::kDirectionPad, 0);
        BindFaceAndShoulders(entry, *basic);
        profile = basic;
    }
    if (profile != nullptr)
    {
        NewInputContext* owner = &context;
        // The handler captures the context rather than the entry, so it holds no pointer to an
        // entry that a later scan may erase.
        profile->valueChangedHandler = [owner](GCPhysicalInputProfile& p, GCControllerElement& e) { OnValueChanged(*owner, p, e); };
    }
}

void UnbindElements(GCController& controller)
{
    // Both profiles are cleared, so there is no need to remember which one BindElements chose.
    if (controller.extendedGamepad() != nullptr)
        controller.extendedGamepad()->valueChangedHandler = nullptr;
    if (controller.gamepad() != nullptr)
        controller.gamepad()->valueChangedHandler = nullptr;
}

core::string CapabilitiesJson(const GCController& controller)
{
    JsonTransferWriter writer(0);
    // The value is 1 for a controller with the extended profile and 0 for any other.
    writer.TransferInt(controller.extendedGamepad() != nullptr ? 1 : 0, "controllerType", 0);
    core::string json(MemLabelId::String);
    writer.OutputToString(json, 0);
    return json;
}

void AddController(NewInputContext& context, const std::shared_ptr<GCController>& controller)
{
    const int32_t id = RegisterInputDeviceWithDescription(DescribeGameController(*controller), nullptr);
    const auto [slot, added] = context.gameControllers.entries.try_emplace(id);
    GameControllerEntry& entry = slot->second;
    // Only refused controllers share an id (0); the one replaced must stop reporting here.
    if (!added)
        UnbindElements(*entry.controller);
    // Resetting the entry also drops the old bindings and state when an id is reused. It must
    // follow the unbinding above, which still needs the old controller pointer.
    entry = GameControllerEntry{};
    entry.event.header.type = kInputEventState;
    // The size covers header and payload: 20 bytes of header plus 4 for the format, 4 for the
    // buttons, 64 for their values and 16 for the sticks make 108.
    entry.event.header.sizeInBytes = sizeof(GameControllerStateEvent);
    entry.event.header.deviceId = uint16_t(id);
    entry.event.format = kGameControllerStateFormat;
    entry.controller = controller;
    entry.connected = true;
    BindElements(context, entry);
}
}  // namespace

InputDeviceDescription DescribeGameController(const GCController& controller)
{
    InputDeviceDescription description;
    description.interfaceName = "iOS";
    description.type = "iOSGameController";
    description.product = controller.vendorName() ? controller.vendorName()->c_str() : "Unknown";
    description.capabilities = CapabilitiesJson(controller);
    return description;
}

GameControllerTable::~GameControllerTable()
{
    for (auto& [id, entry] : entries)
        UnbindElements(*entry.controller);
}

void InitGameControllers(NewInputContext& context)
{
    GameControllerTable& table = context.gameControllers;
    const NSBundlePtr framework = NSBundle::bundleWithPath("/System/Library/Frameworks/GameController.framework");
    // The class lookup confirms that the framework really provides controllers.
    // ScanGameControllers relies on this flag before it touches GCController.
    table.frameworkLoaded = framework != nullptr && framework->load() && NSClassFromString("GCController") != nullptr;
    // Controllers connected before start are picked up here, as the observers below report later
    // changes only.
    ScanGameControllers(context);
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    NewInputContext* owner = &context;
    for (const char* name : {GCControllerDidConnectNotification, GCControllerDidDisconnectNotification})
        center.addObserver(&table, [owner](const NSNotification&) { ScanGameControllers(*owner); }, name, nullptr);
    table.observing = true;
}

void ScanGameControllers(NewInputContext& context)
{
    GameControllerTable& table = context.gameControllers;
    // Every entry is first marked as gone; the loop over the current controllers marks the
    // survivors, and the last loop removes the rest.
    for (auto& [id, entry] : table.entries)
        entry.connected = false;
    if (table.frameworkLoaded)
    {
        for (const std::shared_ptr<GCController>& controller : GCController::controllers())
        {
            bool known = false;
            for (auto& [id, entry] : table.entries)
            {
                if (entry.controller == controller)
                    known = entry.connected = true;
            }
            // Adding waits until the search has ended, because inserting into the map could
            // invalidate its iterators. AddController marks the new entry connected, so the
            // removal loop keeps it.
            if (!known)
                AddController(context, controller);
        }
    }
    for (auto it = table.entries.begin(); it != table.entries.end();)
    {
        if (it->second.connected)
        {
            ++it;
            continue;
        }
        // The device is removed and the controller unbound while the entry still exists, since
        // both calls read from it. Erasing then yields the next valid iterator.
        GetNativeInputBackend().RemoveInputDevice(it->first, -1.0);
        UnbindElements(*it->second.controller);
        it = table.entries.erase(it);
    }
}

void RemoveGameControllerObservers(NewInputContext& context)
{
    // The flag makes a second call, or one without a prior InitGameControllers, do nothing.
    if (!context.gameControllers.observing)
        return;
    NSNotificationCenter::defaultCenter().removeObserver(&context.gameControllers);
    context.gameControllers.observing = false;
}

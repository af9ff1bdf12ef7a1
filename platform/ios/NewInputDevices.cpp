/*
 * Turns touches, stylus samples, on-screen keyboard text and sensor devices into events on the
 * native input back end. InitNewInput builds the context and registers the devices, and
 * ShutdownNewInput takes both down again. In between, SendNewInputTouches splits each delivery:
 * stylus samples update the one kept pen event, while other touches go through MapTouch, which
 * pairs the touch with an id in touchIds. CancelNewInputTouchesOnGoneViews closes what can no
 * longer end by itself, using the positions, pressures and views stored with the last sample. The
 * keyboard calls reach the context through s_Context and do nothing while it is null.
 */
#include "platform/ios/NewInputDevices.h"

#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/strings/UTF8.h"
#include "platform/ios/AppControllerAccess.h"
#include "platform/ios/NewInputSensors.h"
#include "platform/ios/TouchInput.h"
#include "platform/ios/ZerozaView.h"
#include "scripting/input/NativeInputBackend.h"
#include "serialization/InputDeviceDescription.h"
#include "sdk/apple/coremotion/CMMotionManager.h"
#include "sdk/apple/foundation/NSProcessInfo.h"

namespace
{
using namespace iphone::NewInput;

// The fixed room for text in one selection event. With the 20-byte header and the 4-byte count, 64
// units of 2 bytes make the 152 bytes asserted below.
constexpr int32_t kCompositionUnits = 64;
constexpr int32_t kStatusDone = 1;

// The input system's touch phases.
constexpr uint8_t kTouchBegan = 1, kTouchMoved = 2, kTouchEnded = 3, kTouchCanceled = 4;

#pragma pack(push, 4)
// Carries the start of the on-screen keyboard's text; count tells how many of the units are valid.
// The packing keeps the layout free of padding.
struct CompositionStringEvent
{
    InputEventHeader header;
    uint32_t count;
    uint16_t units[kCompositionUnits];
};
#pragma pack(pop)
static_assert(sizeof(CompositionStringEvent) == 152);

// Owned here: set before the devices start and cleared only after they are released, so code
// running in either step still finds the context.
NewInputContext* s_Context = nullptr;

template<class Device>
Device* MakeSensor(const std::shared_ptr<CMMotionManager>& manager, bool available)
{
    return available ? VISTREL_NEW(Device, MemLabelId::Input)(manager) : nullptr;
}

// Takes the pointer by reference so that the context's own field becomes null, which makes a
// second call, or one for a sensor never made, harmless.
template<class Device>
void DestroySensor(Device*& device)
{
    if (device != nullptr)
        VISTREL_DELETE(device, MemLabelId::Input);
    device = nullptr;
}

// All three sensors share one motion manager, and each holds a reference to it. A sensor the
// hardware lacks gets no device, so nothing is registered for it.
void CreateSensorDevices(NewInputContext& context)
{
    context.motionManager = std::make_shared<CMMotionManager>();
    const std::shared_ptr<CMMotionManager>& manager = context.motionManager;
    context.accelerometer = MakeSensor<AccelerometerDevice>(manager, manager->isAccelerometerAvailable());
    context.gyroscope = MakeSensor<GyroscopeDevice>(manager, manager->isGyroAvailable());
    context.motion = MakeSensor<MotionDevice>(manager, manager->isDeviceMotionAvailable());
}

// Also replaces the kept pen event with a zeroed one, so the tip starts out lifted.
void CreatePenDevice(NewInputContext& context)
{
    context.penId = ReportNewInputDevice("Pen", "", nullptr);
    context.penEvent = MakeStateEvent<PenStateEvent>(context.penId, kPenStateFormat);
}

// Touch locations in engine pixels, scaled by the rendering view.
void ConvertForEngine(const UITouch& touch, float& x, float& y)
{
    // The location is asked for in the touch's own view, but the scale comes from the rendering
    // view when there is one. With neither view the position stays 0, 0.
    const std::shared_ptr<UIView> own = touch.view();
    const std::shared_ptr<ZerozaView> rendering = GetMainRenderingView();
    const UIView* scale = rendering ? static_cast<const UIView*>(rendering.get()) : own.get();
    x = y = 0;
    if (scale != nullptr)
        ConvertTouchLocation(touch.locationInView(own.get()), *scale, x, y);
}

// The condition groups as (pencil or force-capable) ? force : 1, so a finger on a screen without
// force sensing reports a full 1.0.
float TouchPressure(const UITouch& touch)
{
    return touch.type() == UITouchTypePencil || IsForceTouchCapable() ? FiniteFloat(touch.force()) : 1.0f;
}

// Updates the kept pen event in place and queues it. What a sample does not set, such as the tip
// bit in an unknown phase, carries over from the sample before.
void SendStylusSample(NewInputContext& context, const UITouchPtr& held)
{
    const UITouch& touch = *held;
    // Registers the pen late when it was not made at start, since the event needs a device id
    // before it can be queued.
    if (context.penId == 0)
    {
        LogFormat(kLogScriptingWarning, "Received stylus event from a device which shouldn't have supported it. Check "
                               "IsStylusTouchSupported implementation");
        CreatePenDevice(context);
    }
    PenStateEvent& pen = context.penEvent;
    switch (touch.phase())
    {
    case UITouchPhaseBegan:
    case UITouchPhaseMoved:
    case UITouchPhaseStationary:
        // The tip bit, the touch that holds it and whether that touch has a view are renewed
        // together; CancelNewInputTouchesOnGoneViews decides from these three whether to lift the
        // tip.
        pen.buttons |= 1;
        context.penTouch = held;
        context.penOnView = touch.view() != nullptr;
        break;
    case UITouchPhaseEnded:
    case UITouchPhaseCancelled:
        pen.buttons &= uint16_t(~1u);
        context.penTouch.reset();
        break;
    default: LogFormat(kLogError, "Unknown stylus event: %d", int(touch.phase())); break;
    }
    ConvertForEngine(touch, pen.x, pen.y);
    const std::shared_ptr<UIView> view = touch.view();
    // The pointer keeps the raw force while the pen event gets a fraction of the maximum: a force
    // of 2 with a maximum of 4 is stored as 2 here and sent as 0.5 below.
    context.penPointerPressure = TouchPressure(touch);
    context.penView = view;
    const double azimuth = touch.azimuthAngleInView(view.get());
    const double altitude = touch.altitudeAngle();
    // The stylus direction projected onto the view. Upright (altitude a quarter turn) gives 0, 0
    // whatever the azimuth; lying flat with azimuth 0 gives 1, 0.
    pen.tiltX = FiniteFloat(std::cos(azimuth) * std::cos(altitude));
    pen.tiltY = FiniteFloat(std::sin(azimuth) * std::cos(altitude));
    // A stylus that reports no force range has no pressure: 0, never NaN or infinity.
    const double maximumForce = touch.maximumPossibleForce();
    pen.pressure = maximumForce > 0.0 ? FiniteFloat(touch.force() / maximumForce) : 0.0f;
    pen.header.time = ConvertEventTime(touch.timestamp());
    GetNativeInputBackend().QueueInputEvent(&pen.header);
}

// A touch the system released without an end: the touchscreen and the GUI's
// pointer would hold its finger down for good.
void CancelDroppedTouch(NewInputContext& context, const NewInputContext::TouchId& entry)
{
    // The touch object is gone, so the event is built from the entry alone, and its time is now.
    // The entry is not erased here; callers do that afterwards, because it is still read to the
    // end of this function.
    TouchStateEvent event = MakeStateEvent<TouchStateEvent>(context.touchscreenId, kTouchStateFormat);
    event.header.time = InputGetCurrentTime();
    event.touchId = entry.id;
    event.x = entry.x;
    event.y = entry.y;
    event.pressure = entry.pressure;
    event.phase = kTouchCanceled;
    GetNativeInputBackend().QueueInputEvent(&event.header);
    // Scaled as its touches were: by the rendering view, else by its own.
    const std::shared_ptr<ZerozaView> rendering = GetMainRenderingView();
    const std::shared_ptr<UIView> own = entry.view.lock();
    QueuePointerUpOfDroppedTouch(entry.x, entry.y, entry.pressure,
                                 rendering ? static_cast<const UIView*>(rendering.get()) : own.get());
}

void CancelDroppedTouches(NewInputContext& context)
{
    // Erasing gives back the next entry, so the iterator is advanced by hand only when an entry is
    // kept.
    for (auto entry = context.touchIds.begin(); entry != context.touchIds.end();)
    {
        if (!entry->second.touch.expired())
        {
            ++entry;
            continue;
        }
        CancelDroppedTouch(context, entry->second);
        entry = context.touchIds.erase(entry);
    }
}

// The touch's entry; an entry left by a gone touch at the same address is canceled.
auto FindTouchId(NewInputContext& context, const UITouchPtr& touch)
{
    // The map is keyed by address, which a new touch may reuse. Comparing the locked pointer with
    // the touch tells the two apart: an expired entry locks to null and so never matches.
    const auto found = context.touchIds.find(touch.get());
    if (found == context.touchIds.end() || found->second.touch.lock() == touch)
        return found;
    CancelDroppedTouch(context, found->second);
    context.touchIds.erase(found);
    return context.touchIds.end();
}

// False, with the error logged, when the touch already has an id.
bool AllocateTouchId(NewInputContext& context, const UITouchPtr& touch, int32_t& id)
{
    if (FindTouchId(context, touch) != context.touchIds.end())
    {
        LogFormat(kLogError, "Touch was already allocated");
        return false;
    }
    // Touches the system dropped without an end are gone by now; their entries would pile up.
    CancelDroppedTouches(context);
    // Ids count on for the process's life: past the int32 range they wrap round (skipping 0 from -1).
    context.touchIdCounter = context.touchIdCounter == -1 ? 1 : int32_t(uint32_t(context.touchIdCounter) + 1u);
    // The first touch after a start gets 1. After 2147483647 comes -2147483648; the addition is
    // done unsigned because signed overflow is undefined.
    id = context.touchIdCounter;
    NewInputContext::TouchId& entry = context.touchIds[touch.get()];
    entry = {};
    entry.touch = touch;
    entry.id = id;
    // A touch that began without a view must not count later as one whose view has gone, so this
    // is recorded once and not updated.
    entry.onView = touch->view() != nullptr;
    return true;
}

// Reads the id before erasing the entry, so the last event still carries the id the touch began
// with. An unknown touch yields false and sends nothing.
bool ReleaseTouchId(NewInputContext& context, const UITouchPtr& touch, int32_t& id)
{
    const auto found = FindTouchId(context, touch);
    if (found == context.touchIds.end())
    {
        LogFormat(kLogError, "Touch was already deallocated");
        return false;
    }
    id = found->second.id;
    context.touchIds.erase(found);
    return true;
}

// The touch's id and input-system phase; false when nothing is to be sent.
bool MapTouch(NewInputContext& context, const UITouchPtr& touch, int32_t& id, uint8_t& phase)
{
    switch (touch->phase())
    {
    case UITouchPhaseBegan: phase = kTouchBegan; return AllocateTouchId(context, touch, id);
    case UITouchPhaseMoved:
    case UITouchPhaseStationary:
    {
        const auto found = FindTouchId(context, touch);
        // A touch first seen in mid-course, or one whose entry was already canceled, is turned
        // into a begin, so that no move goes out under an id that never began.
        if (found == context.touchIds.end())
        {
            phase = kTouchBegan;
            return AllocateTouchId(context, touch, id);
        }
        phase = kTouchMoved;
        id = found->second.id;
        return true;
    }
    case UITouchPhaseEnded: phase = kTouchEnded; return ReleaseTouchId(context, touch, id);
    case UITouchPhaseCancelled: phase = kTouchCanceled; return ReleaseTouchId(context, touch, id);
    default: LogFormat(kLogError, "Unknown touch event: %d", int(touch->phase())); return false;
    }
}

// Returns the event as sent, so that SendTouch can store the converted position and pressure
// without converting the touch a second time.
TouchStateEvent QueueTouchEvent(NewInputContext& context, const UITouch& touch, int32_t id, uint8_t phase)
{
    TouchStateEvent event = MakeStateEvent<TouchStateEvent>(context.touchscreenId, kTouchStateFormat);
    event.header.time = ConvertEventTime(touch.timestamp());
    event.touchId = id;
    ConvertForEngine(touch, event.x, event.y);
    event.pressure = TouchPressure(touch);
    event.radiusX = event.radiusY = FiniteFloat(touch.majorRadius());
    event.phase = phase;
    event.flags = touch.type() == UITouchTypeIndirect ? 1 : 0;
    GetNativeInputBackend().QueueInputEvent(&event.header);
    return event;
}

void SendTouch(NewInputContext& context, const UITouchPtr& held)
{
    int32_t id = 0;
    uint8_t phase = 0;
    if (!MapTouch(context, held, id, phase))
        return;
    const TouchStateEvent sent = QueueTouchEvent(context, *held, id, phase);
    // Looked up again after the event is queued: an ended or canceled touch has lost its entry by
    // now and needs no last position.
    const auto entry = context.touchIds.find(held.get());
    if (entry == context.touchIds.end())
        return;
    entry->second.x = sent.x;
    entry->second.y = sent.y;
    entry->second.pressure = sent.pressure;
    // Refreshed with each sample, unlike onView, since a later cancel may have to scale by the
    // view the touch was last on.
    entry->second.view = held->view();
}

// The sensors go first: their destructors remove their ids from the back end, which therefore has
// to be running until the last line. It also copes with a start that stopped halfway, as sensors
// not yet made are null.
void ReleaseDevices(NewInputContext& context)
{
    DestroySensor(context.accelerometer);
    DestroySensor(context.gyroscope);
    DestroySensor(context.motion);
    context.motionManager = nullptr;
    RemoveGameControllerObservers(context);
    ShutdownNativeInputBackend();
}

// The back end comes first because the registrations below go to it. The keyboard state is
// initialized before the on-screen keyboard is registered with that same state.
void StartDevices(NewInputContext& context)
{
    InitializeNativeInputBackend();
    InitGameControllers(context);
    CreateSensorDevices(context);
    InitKeyboardDeviceState(context.keyboard);
    context.touchscreenId = ReportNewInputDevice("Touchscreen", "", nullptr);
    context.touchIdCounter = 0;
    if (IsStylusTouchSupported())
        CreatePenDevice(context);
    RegisterOnScreenKeyboardDevice(context.keyboard);
}
}  // namespace

NewInputContext::NewInputContext() = default;
NewInputContext::~NewInputContext() = default;

// The touchscreen and the pen pass null callbacks; the sensors pass themselves to receive device
// commands.
int32_t ReportNewInputDevice(const char* type, const char* product, InputDeviceCallbacks* callbacks)
{
    InputDeviceDescription description;
    description.interfaceName = "iOS";
    description.type = type;
    description.product = product;
    return RegisterInputDeviceWithDescription(description, callbacks);
}

double ConvertEventTime(double timestamp)
{
    // A host time that is no finite number is taken as now.
    const double uptime = NSProcessInfo::processInfo().systemUptime();
    // Subtracts the age of the event from the input clock. With an uptime of 100.00, a timestamp
    // of 99.98 and an input clock at 5.00, the event is 0.02 s old and gets 4.98.
    return InputGetCurrentTime() - (uptime - HostTime(timestamp, uptime));
}

NewInputContext* GetNewInputContext()
{
    return s_Context;
}

void InitNewInput()
{
    if (s_Context != nullptr)
        return;
    // Stored before the devices start, because the catch below relies on ShutdownNewInput, which
    // returns at once when no context is set.
    s_Context = VISTREL_NEW(NewInputContext, MemLabelId::Input)();
    // A step that throws (a host's console hook, say) undoes the start: the next
    // one would otherwise find the context and leave input half started for good.
    try
    {
        StartDevices(*s_Context);
    }
    catch (...)
    {
        ShutdownNewInput();
        throw;
    }
}

void ShutdownNewInput()
{
    if (s_Context == nullptr)
        return;
    ReleaseDevices(*s_Context);
    VISTREL_DELETE(s_Context, MemLabelId::Input);
    s_Context = nullptr;
}

void SendNewInputTouches(NewInputContext& context, const UITouchSet& changed)
{
    for (const UITouchPtr& touch : changed)
    {
        if (touch->type() == UITouchTypePencil)
            SendStylusSample(context, touch);
        else
            SendTouch(context, touch);
    }
}

std::vector<std::shared_ptr<const UITouch>> CancelNewInputTouchesOnGoneViews(NewInputContext& context)
{
    std::vector<std::shared_ptr<const UITouch>> canceled;
    // Touches already released by the system go first, as they have no object to return; the loop
    // below deals with those still alive.
    CancelDroppedTouches(context);
    for (auto entry = context.touchIds.begin(); entry != context.touchIds.end();)
    {
        const std::shared_ptr<const UITouch> touch = entry->second.touch.lock();
        // Entries stay when the touch began without a view or still has one. Only a touch that had
        // a view and lost it is canceled.
        if (touch == nullptr || !entry->second.onView || touch->view() != nullptr)
        {
            ++entry;
            continue;
        }
        QueueTouchEvent(context, *touch, entry->second.id, kTouchCanceled);
        entry = context.touchIds.erase(entry);
        canceled.push_back(touch);
    }
    PenStateEvent& pen = context.penEvent;
    // With the tip already up there is nothing to lift, and sending the pen event again would only
    // repeat its last state.
    if ((pen.buttons & 1) == 0)
        return canceled;
    const std::shared_ptr<const UITouch> penTouch = context.penTouch.lock();
    // The tip stays down while its touch lives and either still has a view or had none at its last
    // down sample.
    if (penTouch != nullptr && (!context.penOnView || penTouch->view() != nullptr))
        return canceled;
    context.penTouch.reset();
    pen.buttons &= uint16_t(~1u);
    // Only the tip bit and the time change; position, tilt and pressure are those of the last
    // sample.
    pen.header.time = InputGetCurrentTime();
    GetNativeInputBackend().QueueInputEvent(&pen.header);
    if (penTouch != nullptr)
        canceled.push_back(penTouch);
    else
    {
        // Dropped: no touch is left to place the pointer's up, so it goes where the pen was.
        const std::shared_ptr<ZerozaView> rendering = GetMainRenderingView();
        const std::shared_ptr<UIView> own = context.penView.lock();
        QueuePointerUpOfDroppedTouch(pen.x, pen.y, context.penPointerPressure,
                                     rendering ? static_cast<const UIView*>(rendering.get()) : own.get());
    }
    return canceled;
}

// Null counts as empty text, which clears the composition.
void OnScreenKeyboardTextChanged(const char* text)
{
    OnScreenKeyboardTextChanged(std::string(text != nullptr ? text : ""));
}

// Sends the text twice: the whole of it as a composition event, then at most 64 units as a
// selection event with the same time. It is also stored, as the done status later sends it as
// characters.
void OnScreenKeyboardTextChanged(const std::string& text)
{
    if (s_Context == nullptr)
        return;
    s_Context->onScreenKeyboardText = core::string(text.data(), text.size(), MemLabelId::Input);
    dynamic_array<uint16_t> units(MemLabelId::TempAlloc);
    ConvertUTF8ToUTF16Array(s_Context->onScreenKeyboardText, units);
    const double time = InputGetCurrentTime();
    NativeInputBackend& backend = GetNativeInputBackend();
    backend.QueueIMECompositionEvent(s_Context->keyboard.onScreenKeyboardId, units.data(), int32_t(units.size()), time);
    CompositionStringEvent event{};
    event.header.type = kInputEventIMESelection;
    // The size is always the full record, even for short text; units beyond count stay zero.
    event.header.sizeInBytes = sizeof(event);
    event.header.deviceId = uint16_t(s_Context->keyboard.onScreenKeyboardId);
    event.header.time = time;
    // A text of 70 units gives 64, or 63 when the 64th is the first half of a pair. An empty text
    // gives 0 and fails the first test below, so the unit before the start is never read.
    event.count = uint32_t(std::min<size_t>(units.size(), kCompositionUnits));
    // Cut between the halves of a pair, the string would end in half a character.
    if (event.count < units.size() && units[event.count - 1] >= 0xD800 && units[event.count - 1] <= 0xDBFF)
        --event.count;
    if (event.count > 0)
        std::memcpy(event.units, units.data(), sizeof(uint16_t) * event.count);
    backend.QueueInputEvent(&event.header);
}

void OnScreenKeyboardStatusChanged(int32_t status)
{
    if (s_Context == nullptr)
        return;
    // Any status but done empties the stored text, so canceled input sends no characters, nor does
    // a later done without new text.
    if (status != kStatusDone)
    {
        s_Context->onScreenKeyboardText.clear();
        return;
    }
    dynamic_array<uint16_t> units(MemLabelId::TempAlloc);
    ConvertUTF8ToUTF16Array(s_Context->onScreenKeyboardText, units);
    // One event per UTF-16 unit: a character outside the basic plane arrives as two events, high
    // half first.
    for (uint16_t unit : units)
        GetNativeInputBackend().QueueCharacterEvent(kInputEventText, s_Context->keyboard.onScreenKeyboardId, unit, -1.0);
}

// A null language sets an empty layout name.
void OnScreenKeyboardLayoutChanged(const char* language)
{
    if (s_Context == nullptr)
        return;
    SetKeyboardLayoutName(s_Context->keyboard, core::string(language ? language : "", MemLabelId::TempAlloc));
}

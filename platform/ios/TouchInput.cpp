#include "platform/ios/TouchInput.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include "core/log/Log.h"
#include "objects/settings/PlayerSettings.h"
#include "platform/ios/AppControllerAccess.h"
#include "platform/ios/DeviceQueries.h"
#include "platform/ios/MotionSensors.h"
#include "platform/ios/NewInputDevices.h"
#include "platform/ios/PellionVistrel.h"
#include "platform/ios/ScreenManager.h"
#include "platform/ios/ZerozaView.h"
#include "scripting/input/MouseEmulation.h"
#include "scripting/playerloop/GUIEventManager.h"
#include "sdk/apple/foundation/NSThread.h"
#include "sdk/apple/uikit/UIDevice.h"
#include "sdk/apple/uikit/UIScreen.h"

float FiniteFloat(double value)
{
    if (std::isnan(value))
        return 0;
    return float(std::clamp(value, double(-FLT_MAX), double(FLT_MAX)));
}

double HostTime(double time, double kept)
{
    return std::isfinite(time) ? std::max(0.0, time) : kept;
}

namespace
{
constexpr int32_t kPhaseBegan = UITouchPhaseBegan;
constexpr int32_t kPhaseMoved = UITouchPhaseMoved;
constexpr int32_t kPhaseStationary = UITouchPhaseStationary;
constexpr int32_t kPhaseEnded = UITouchPhaseEnded;
constexpr int32_t kPhaseCanceled = UITouchPhaseCancelled;

struct TouchSlot
{
    TouchRecord record;
    UITouchPtr touch;
    uint32_t frameStamp = 0;
    double timestamp = 0;
    int32_t deferredPhase = 0;
    // Whether the touch was on a view when first seen: once that view is gone, its end never comes.
    bool onView = false;
};

std::array<TouchSlot, kMaxTouches> s_Slots;
std::array<TouchSlot, kMaxTouches> s_Published;
uint32_t s_FrameCounter = 0;
uint32_t s_HighWater = 0;
uint32_t s_PublishedCount = 0;
// Held weakly: excluding a view must not keep it alive after its owner lets it go.
std::vector<std::weak_ptr<UIView>> s_ExcludedViews;
bool s_PreciseStylusLocations = false;
// Read from any thread: off the main thread it stands in for the view.
std::atomic<bool> s_MultiTouchCache{false};
bool s_LegacyInput = false;
// A host may keep its own hold on the notifications: the player ends only its own.
bool s_OrientationBegun = false;
// Touches whose pointer the GUI has down: after a restart into the touch table
// their end must still let go of it, as the mouse emulation never pressed it.
struct HeldPointer
{
    std::weak_ptr<const UITouch> touch;
    // On a view when it pressed: once that view is gone, its end never comes.
    bool onView = false;
    // Pressed before input last started and followed by nothing since: once the
    // touch is dropped, no one else lets the pointer go.
    bool orphan = false;
    // Where the pointer was last sent, and the view that scaled it.
    float x = 0, y = 0, pressure = 1;
    std::weak_ptr<const UIView> scale;
};
std::vector<HeldPointer> s_PointerDown;

bool HoldsPointer(const UITouch& touch)
{
    return std::any_of(s_PointerDown.begin(), s_PointerDown.end(),
                       [&touch](const HeldPointer& held) { return held.touch.lock().get() == &touch; });
}

void SetPointerDown(const std::shared_ptr<const UITouch>& touch, bool down)
{
    std::erase_if(s_PointerDown, [&touch](const HeldPointer& held) {
        const std::shared_ptr<const UITouch> kept = held.touch.lock();
        return (kept == nullptr && !held.orphan) || kept == touch;
    });
    if (!down)
        return;
    HeldPointer& held = s_PointerDown.emplace_back();
    held.touch = touch;
    held.onView = touch->view() != nullptr;
}

bool IsEndPhase(int32_t phase)
{
    return phase == kPhaseEnded || phase == kPhaseCanceled;
}

bool IsFinished(const TouchSlot& slot)
{
    return IsEndPhase(slot.deferredPhase) || (slot.frameStamp >= s_FrameCounter && IsEndPhase(slot.record.phase));
}

// The host may hand over any number: only the platform's five phases step a touch.
bool IsKnownPhase(long phase)
{
    return phase >= kPhaseBegan && phase <= kPhaseCanceled;
}

bool IsLive(const TouchSlot& slot)
{
    return slot.touch != nullptr && !IsEndPhase(slot.record.phase);
}

// An entry whose view has gone locks to null: it must not match a touch without a view.
bool IsExcluded(const UIView* view)
{
    return view != nullptr && std::any_of(s_ExcludedViews.begin(), s_ExcludedViews.end(),
                       [view](const std::weak_ptr<UIView>& excluded) { return excluded.lock().get() == view; });
}

TouchSlot* FindOrTakeSlot(const UITouchPtr& touch)
{
    for (uint32_t i = 0; i < s_HighWater; ++i)
        if (s_Slots[i].touch == touch && !IsFinished(s_Slots[i]))
            return &s_Slots[i];
    for (uint32_t i = 0; i < uint32_t(kMaxTouches); ++i)
        if (s_Slots[i].touch == nullptr)
        {
            s_Slots[i].touch = touch;
            s_Slots[i].onView = touch->view() != nullptr;
            // Time is measured between this touch's deliveries, never from the slot's last occupant.
            s_Slots[i].timestamp = HostTime(touch->timestamp(), 0);
            s_HighWater = std::max(s_HighWater, i + 1);
            return &s_Slots[i];
        }
    LogFormat(kLogError, "Out of free touches!");
    return nullptr;
}

void StartFrameRecord(TouchSlot& slot, int32_t phase)
{
    TouchRecord& record = slot.record;
    record.deltaX = record.deltaY = 0;
    record.deltaTime = 0;
    record.tapCount = 0;
    record.phase = phase;
    slot.deferredPhase = 0;
    record.pressure = record.maximumPossiblePressure = 1;
    record.altitudeAngle = record.azimuthAngle = 0;
}

// A begin always opens the frame's record; a second delivery in one frame keeps
// a begin visible by deferring its end to the next frame step.
void MergePhase(TouchSlot& slot, const UITouch& touch)
{
    const int32_t phase = int32_t(touch.phase());
    if (phase == kPhaseBegan)
    {
        slot.timestamp = HostTime(touch.timestamp(), slot.timestamp);
        StartFrameRecord(slot, phase);
    }
    else if (slot.frameStamp < s_FrameCounter)
        StartFrameRecord(slot, phase);
    else if (IsEndPhase(phase))
    {
        if (slot.record.phase == kPhaseBegan)
            slot.deferredPhase = phase;
        else
            slot.record.phase = phase;
    }
    else if (phase == kPhaseMoved && slot.record.phase == kPhaseStationary)
        slot.record.phase = kPhaseMoved;
}

void UpdateSlot(TouchSlot& slot, const UITouch& touch)
{
    const std::shared_ptr<UIView> view = touch.view();
    TouchRecord& record = slot.record;
    // Held at the int range's ends: a plain cast could turn a type the engine does not know into a known one.
    record.type = int32_t(std::clamp<long>(touch.type(), std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    const bool precise = s_PreciseStylusLocations && IsStylusTouchSupported() && touch.type() == UITouchTypePencil;
    const CGPoint current = precise ? touch.preciseLocationInView(view.get()) : touch.locationInView(view.get());
    const CGPoint previous = precise ? touch.precisePreviousLocationInView(view.get()) : touch.previousLocationInView(view.get());
    if (precise)
    {
        record.azimuthAngle = FiniteFloat(touch.azimuthAngleInView(view.get()));
        record.altitudeAngle = FiniteFloat(touch.altitudeAngle());
    }
    float x = 0, y = 0, previousX = 0, previousY = 0;
    if (view != nullptr)
    {
        ConvertTouchLocation(current, *view, x, y);
        ConvertTouchLocation(previous, *view, previousX, previousY);
    }
    record.positionX = x;
    record.positionY = y;
    record.rawPositionX = FiniteFloat(current.x);
    record.rawPositionY = FiniteFloat(current.y);
    record.deltaX = FiniteFloat(double(record.deltaX) + x - previousX);
    record.deltaY = FiniteFloat(double(record.deltaY) + y - previousY);
    record.radius = FiniteFloat(touch.majorRadius());
    record.radiusVariance = FiniteFloat(touch.majorRadiusTolerance());
    // Held at the int range's end: a plain cast wraps a huge count to a negative or small one.
    record.tapCount = int32_t(std::min<unsigned long>(touch.tapCount(), unsigned(std::numeric_limits<int32_t>::max())));
    const double now = HostTime(touch.timestamp(), slot.timestamp);
    record.deltaTime = FiniteFloat(double(record.deltaTime) + std::max(0.0, now - slot.timestamp));
    slot.timestamp = now;
    slot.frameStamp = s_FrameCounter;
    if (touch.type() == UITouchTypePencil || IsForceTouchCapable())
    {
        record.pressure = FiniteFloat(touch.force());
        record.maximumPossiblePressure = FiniteFloat(touch.maximumPossibleForce());
    }
}

// Touches the system dropped without an end are canceled.
void SweepLostTouches(const UITouchSet& allTouches)
{
    for (uint32_t i = 0; i < s_HighWater; ++i)
    {
        TouchSlot& slot = s_Slots[i];
        if (!IsLive(slot) || IsEndPhase(slot.deferredPhase))
            continue;
        if (std::find(allTouches.begin(), allTouches.end(), slot.touch) != allTouches.end())
            continue;
        // A begin of this frame is published before the cancel, as a begin before an end is.
        if (slot.frameStamp >= s_FrameCounter && slot.record.phase == kPhaseBegan)
            slot.deferredPhase = kPhaseCanceled;
        else
            slot.record.phase = kPhaseCanceled;
    }
}

// The published list as the input manager's mouse emulation reads it.
class PublishedTouchScreen : public TouchScreen
{
public:
    size_t CountActiveTouches() const override { return size_t(GetActiveTouchCount()); }
    size_t GetTouchCount() const override { return s_PublishedCount; }
    bool GetTouch(size_t slot, Touch& touch) const override
    {
        if (slot >= s_PublishedCount)
            return false;
        const TouchRecord& record = s_Published[slot].record;
        touch.position = Vector2f(record.positionX, record.positionY);
        touch.tapCount = record.tapCount;
        touch.phase = record.phase;
        touch.type = record.type;
        return true;
    }
    float GetScreenHeight() const override
    {
        ScreenManager* screen = GetScreenManagerPtr();
        return screen ? float(screen->GetHeight()) : 0.0f;
    }
};

// Without the legacy input manager, touches reach the immediate-mode GUI as
// pointer events of the main display, y measured from the top; x and y are
// engine pixels as the scaling view gives them.
void QueuePointerEventAt(float x, float y, float pressure, const UIView* scale, int32_t type, int32_t clickCount)
{
    InputEvent event;
    EventObjectInit(event, 0);
    event.type = type;
    event.clickCount = clickCount;
    ScreenManager* screen = GetScreenManagerPtr();
    const float height = screen ? float(screen->GetHeight()) : (scale ? float(scale->bounds().size.height) : 0.0f);
    event.mousePosition = Vector2f(x, height - y);
    event.button = 0;
    event.pressure = pressure;
    GetGUIEventManager().QueueEvent(event);
}

void QueuePointerEvent(const UITouch& touch, int32_t type, int32_t clickCount)
{
    const std::shared_ptr<ZerozaView> rendering = GetMainRenderingView();
    const std::shared_ptr<UIView> own = touch.view();
    const UIView* scale = rendering ? static_cast<const UIView*>(rendering.get()) : own.get();
    float x = 0, y = 0;
    if (scale != nullptr)
        ConvertTouchLocation(touch.locationInView(own.get()), *scale, x, y);
    const float pressure =
        touch.type() == UITouchTypePencil || IsForceTouchCapable() ? FiniteFloat(touch.force()) : 1.0f;
    QueuePointerEventAt(x, y, pressure, scale, type, clickCount);
    for (HeldPointer& held : s_PointerDown)
        if (held.touch.lock().get() == &touch)
        {
            held.x = x;
            held.y = y;
            held.pressure = pressure;
            held.scale = rendering ? std::shared_ptr<const UIView>(rendering) : std::shared_ptr<const UIView>(own);
        }
}

void SendPointerEvents(const UITouchSet& changed)
{
    // The new input system follows from now on those of these touches it takes
    // up: none in a phase it does not know.
    if (GetNewInputContext() != nullptr)
        for (HeldPointer& held : s_PointerDown)
            held.orphan = held.orphan && std::none_of(changed.begin(), changed.end(), [&held](const UITouchPtr& touch) {
                const UITouchPhase phase = touch->phase();
                return touch == held.touch.lock() &&
                       (phase == UITouchPhaseBegan || phase == UITouchPhaseMoved || phase == UITouchPhaseStationary);
            });
    for (const UITouchPtr& touch : changed)
    {
        switch (touch->phase())
        {
        case UITouchPhaseBegan:
            SetPointerDown(touch, true);
            QueuePointerEvent(*touch, InputEvent::kMouseDown, 1);
            break;
        case UITouchPhaseEnded:
        case UITouchPhaseCancelled:
            QueuePointerEvent(*touch, InputEvent::kMouseUp, 1);
            SetPointerDown(touch, false);
            break;
        case UITouchPhaseMoved: QueuePointerEvent(*touch, InputEvent::kMouseDrag, 0); break;
        default: break;
        }
    }
}

void ReleaseFinishedSlots()
{
    for (uint32_t i = 0; i < s_HighWater; ++i)
        if (s_Slots[i].touch == nullptr || IsEndPhase(s_Slots[i].record.phase))
            s_Slots[i].touch = nullptr;
    while (s_HighWater > 0 && s_Slots[s_HighWater - 1].touch == nullptr)
        --s_HighWater;
}
}  // namespace

// The rendering view's four touch callbacks are one delivery each. Without the
// event (a host handing its touches on) nothing tells which touches the system
// still holds: none is taken as dropped.
void ZerozaView::touchesBegan(const UITouchSet& touches, const UIEvent* event)
{
    CollectDelivery(touches, event ? &event->allTouches() : nullptr);
}

void ZerozaView::touchesMoved(const UITouchSet& touches, const UIEvent* event)
{
    CollectDelivery(touches, event ? &event->allTouches() : nullptr);
}

void ZerozaView::touchesEnded(const UITouchSet& touches, const UIEvent* event)
{
    CollectDelivery(touches, event ? &event->allTouches() : nullptr);
}

void ZerozaView::touchesCancelled(const UITouchSet& touches, const UIEvent* event)
{
    CollectDelivery(touches, event ? &event->allTouches() : nullptr);
}

void ConvertTouchLocation(const CGPoint& point, const UIView& view, float& x, float& y)
{
    const CGSize size = view.bounds().size;
    ScreenManager* screen = GetScreenManagerPtr();
    const double width = screen ? screen->GetWidth() : size.width;
    const double height = screen ? screen->GetHeight() : size.height;
    // A view without extent on an axis, or a host coordinate that is not finite,
    // maps that axis to its origin rather than to NaN or infinity.
    const double across = size.width > 0 && std::isfinite(point.x) ? point.x / size.width : 0;
    const double down = size.height > 0 && std::isfinite(point.y) ? point.y / size.height : 0;
    x = FiniteFloat(across * width);
    y = FiniteFloat((1 - down) * height);
}

void CollectTouches(const UITouchSet& delivered, const UITouchSet& allTouches)
{
    CollectDelivery(delivered, &allTouches);
}

void CollectDelivery(const UITouchSet& delivered, const UITouchSet* allTouches)
{
    // Touches on an excluded view reach no consumer: not the touch table, the new input system or the GUI.
    UITouchSet changed;
    std::copy_if(delivered.begin(), delivered.end(), std::back_inserter(changed),
                 [](const UITouchPtr& touch) { return !IsExcluded(touch->view().get()); });
    if (NewInputContext* context = GetNewInputContext())
        SendNewInputTouches(*context, changed);
    if (!s_LegacyInput)
    {
        SendPointerEvents(changed);
        return;
    }
    for (const UITouchPtr& touch : changed)
    {
        if (!IsKnownPhase(touch->phase()))
            continue;
        // Once the table follows the touch, its emulated mouse carries the press.
        if (HoldsPointer(*touch))
        {
            if (IsEndPhase(int32_t(touch->phase())))
                QueuePointerEvent(*touch, InputEvent::kMouseUp, 1);
            SetPointerDown(touch, false);
        }
        TouchSlot* slot = FindOrTakeSlot(touch);
        if (slot == nullptr)
            continue;
        MergePhase(*slot, *touch);
        UpdateSlot(*slot, *touch);
    }
    if (allTouches != nullptr)
        SweepLostTouches(*allTouches);
}

namespace
{
// Pointers whose touch's end never comes: dropped, or its view gone.
void ReleaseLostPointers()
{
    if (NewInputContext* context = GetNewInputContext())
    {
        // Their ends never come: the GUI's pointer would stay down too.
        for (const std::shared_ptr<const UITouch>& touch : CancelNewInputTouchesOnGoneViews(*context))
            if (!s_LegacyInput)
            {
                QueuePointerEvent(*touch, InputEvent::kMouseUp, 1);
                SetPointerDown(touch, false);
            }
    }
    // A pointer pressed before input restarted, by a finger neither the table nor
    // the new input system follows: with its view gone, its end never comes.
    std::erase_if(s_PointerDown, [](const HeldPointer& held) {
        const std::shared_ptr<const UITouch> touch = held.touch.lock();
        if (touch == nullptr)
        {
            // Dropped: the new input system lets go of those it follows, the others go up where they were last.
            if (held.orphan)
            {
                const std::shared_ptr<const UIView> scale = held.scale.lock();
                QueuePointerEventAt(held.x, held.y, held.pressure, scale.get(), InputEvent::kMouseUp, 1);
            }
            return true;
        }
        if (!held.onView || touch->view() != nullptr)
            return false;
        QueuePointerEvent(*touch, InputEvent::kMouseUp, 1);
        return true;
    });
}
}  // namespace

void ProcessFrameInput()
{
    ReleaseLostPointers();
    if (!s_LegacyInput)
    {
        // Still a frame step: the acceleration history, which scripts read under
        // every input setting, holds the samples since the last one.
        ++s_FrameCounter;
        // The table is empty: input restarted without it, the emulation lets go
        // of the mouse buttons its fingers held (with none held it does nothing).
        EmulateMouseWithTouches(0, PublishedTouchScreen());
        return;
    }
    for (uint32_t i = 0; i < s_HighWater; ++i)
    {
        TouchSlot& slot = s_Slots[i];
        if (slot.frameStamp >= s_FrameCounter || !IsLive(slot))
            continue;
        if (IsEndPhase(slot.deferredPhase))
        {
            slot.record.phase = slot.deferredPhase;
            slot.deferredPhase = 0;
        }
        else if (slot.onView && slot.touch->view() == nullptr)
            slot.record.phase = kPhaseCanceled;
        else
            slot.record.phase = kPhaseStationary;
        slot.record.deltaX = slot.record.deltaY = 0;
        slot.frameStamp = s_FrameCounter;
    }
    s_PublishedCount = 0;
    for (uint32_t i = 0; i < s_HighWater; ++i)
        if (s_Slots[i].touch != nullptr)
            s_Published[s_PublishedCount++] = s_Slots[i];
    for (uint32_t i = s_PublishedCount; i < uint32_t(kMaxTouches) && s_Published[i].touch != nullptr; ++i)
        s_Published[i].touch = nullptr;
    ++s_FrameCounter;
    ReleaseFinishedSlots();
    EmulateMouseWithTouches(0, PublishedTouchScreen());
}

void ResetPlatformInput()
{
    s_FrameCounter = 1;
    for (int32_t i = 0; i < kMaxTouches; ++i)
    {
        TouchSlot& slot = s_Slots[size_t(i)];
        slot = TouchSlot();
        slot.record.fingerId = i;
        slot.record.phase = kPhaseCanceled;
        s_Published[size_t(i)].touch = nullptr;
    }
    s_HighWater = 0;
    s_PublishedCount = 0;
    ClearAccelerationHistory();
}

void InitPlatformInput()
{
    const int32_t handler = GetActiveInputHandler();
    if (handler == 1 || handler == 2)
        InitNewInput();
    s_LegacyInput = handler == 0 || handler == 2;
    if (s_LegacyInput)
        ResetPlatformInput();
    // Those dropped before the restart went with the input that followed them.
    std::erase_if(s_PointerDown, [](const HeldPointer& held) { return held.touch.expired(); });
    for (HeldPointer& held : s_PointerDown)
        held.orphan = true;
}

void BeginOrientationNotifications()
{
    if (s_OrientationBegun)
        return;
    UIDevice::currentDevice().beginGeneratingDeviceOrientationNotifications();
    s_OrientationBegun = true;
}

void EndOrientationNotifications()
{
    if (std::exchange(s_OrientationBegun, false))
        UIDevice::currentDevice().endGeneratingDeviceOrientationNotifications();
}

void ShutdownPlatformInput()
{
    // Those lost since the last frame step: no input after this one would let them go.
    ReleaseLostPointers();
    ShutdownNewInput();
    // The launch began them whatever input runs, and before any input started.
    EndOrientationNotifications();
    if (!s_LegacyInput)
        return;
    ResetPlatformInput();
    ClearAccelerationHistory();
}

void QueuePointerUpOfDroppedTouch(float x, float y, float pressure, const UIView* scale)
{
    if (!s_LegacyInput)
        QueuePointerEventAt(x, y, pressure, scale, InputEvent::kMouseUp, 1);
}

void ExcludeViewFromTouches(const std::shared_ptr<UIView>& view)
{
    std::erase_if(s_ExcludedViews, [&view](const std::weak_ptr<UIView>& excluded) {
        const std::shared_ptr<UIView> held = excluded.lock();
        return held == nullptr || held == view;
    });
    if (view != nullptr)
        s_ExcludedViews.push_back(view);
}

void SetPreciseStylusLocations(bool precise)
{
    s_PreciseStylusLocations = precise;
}

uint32_t GetPlatformInputFrameCounter()
{
    return s_FrameCounter;
}

int32_t GetTouchCount()
{
    return int32_t(s_PublishedCount);
}

bool GetTouch(int32_t index, TouchRecord& record)
{
    if (index < 0 || uint32_t(index) >= s_PublishedCount)
        return false;
    record = s_Published[size_t(index)].record;
    return true;
}

int32_t GetActiveTouchCount()
{
    return int32_t(std::count_if(s_Published.begin(), s_Published.begin() + s_PublishedCount, [](const TouchSlot& slot) {
        return IsLive(slot) && slot.record.type != UITouchTypeIndirect;
    }));
}

bool GetMultiTouchEnabled()
{
    if (!NSThread::isMainThread())
        return s_MultiTouchCache.load(std::memory_order_relaxed);
    const std::shared_ptr<ZerozaView> view = GetMainRenderingView();
    return view ? view->isMultipleTouchEnabled() : s_MultiTouchCache.load(std::memory_order_relaxed);
}

void SetMultiTouchEnabled(bool enabled)
{
    if (const std::shared_ptr<ZerozaView> view = GetMainRenderingView())
        view->setMultipleTouchEnabled(enabled);
    s_MultiTouchCache.store(enabled, std::memory_order_relaxed);
}

bool IsForceTouchCapable()
{
    static const bool s_Capable = UIScreen::mainScreen() != nullptr &&
                                  UIScreen::mainScreen()->traitCollection().forceTouchCapability == UIForceTouchCapabilityAvailable;
    return s_Capable;
}

bool IsStylusTouchSupported()
{
    static const bool s_Supported = IsOSVersionAtLeast("9.1") && IsDeviceGenerationInGroup(GetDeviceGeneration());
    return s_Supported;
}

bool IsTouchPressureSupported()
{
    static const bool s_Supported = IsForceTouchCapable() || IsStylusTouchSupported();
    return s_Supported;
}

#pragma once
// The devices this platform gives the new input system when it runs: the
// touchscreen, the pen, the motion sensors, the keyboards and the game
// controllers. One context per process, made by InitPlatformInput and freed by
// ShutdownPlatformInput. Main thread.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/strings/String.h"
#include "platform/ios/GameControllers.h"
#include "platform/ios/NewInputEvents.h"
#include "sdk/apple/uikit/UITouch.h"
#include "serialization/KeyboardInputDevices.h"

class CMMotionManager;
namespace iphone::NewInput
{
class AccelerometerDevice;
class GyroscopeDevice;
class MotionDevice;
}  // namespace iphone::NewInput

struct NewInputContext
{
    NewInputContext();
    ~NewInputContext();

    int32_t touchIdCounter = 0;
    int32_t touchscreenId = 0;
    // A touch keeps its id from its begin to its end. Held weakly: a touch the
    // system dropped without an end leaves an entry whose touch is gone, and a
    // new touch made at its address must not be taken for it.
    struct TouchId
    {
        std::weak_ptr<const UITouch> touch;
        int32_t id = 0;
        // On a view when it began: once that view is gone, the touch's end never comes.
        bool onView = false;
        // Where it was last sent, and the view it was on: a touch released
        // without an end is canceled there.
        float x = 0, y = 0, pressure = 1;
        std::weak_ptr<UIView> view;
    };
    std::unordered_map<const UITouch*, TouchId> touchIds;
    // 0 until a pen is registered; the event keeps the tip bit between samples.
    int32_t penId = 0;
    PenStateEvent penEvent{};
    // The stylus touch holding the tip down, and whether it began on a view: its
    // end never comes once that view or the touch itself is gone.
    std::weak_ptr<const UITouch> penTouch;
    bool penOnView = false;
    // The GUI pointer's last pressure and the view the stylus was on: a stylus
    // touch dropped without an end lets the pointer go where the pen was last.
    float penPointerPressure = 1;
    std::weak_ptr<UIView> penView;
    core::string onScreenKeyboardText{MemLabelId::Input};
    // The hardware keyboard and the on-screen keyboard's device.
    KeyboardDeviceState keyboard;
    GameControllerTable gameControllers;
    std::shared_ptr<CMMotionManager> motionManager;
    // Null for sensors the device lacks.
    iphone::NewInput::AccelerometerDevice* accelerometer = nullptr;
    iphone::NewInput::GyroscopeDevice* gyroscope = nullptr;
    iphone::NewInput::MotionDevice* motion = nullptr;
};

// Null unless the new input system runs.
NewInputContext* GetNewInputContext();
// Makes the context and registers its devices.
void InitNewInput();
// Removes the devices, stops the back end and frees the context.
void ShutdownNewInput();
// One delivery of touches: stylus samples go to the pen, the others become touch events.
void SendNewInputTouches(NewInputContext& context, const UITouchSet& changed);
// At each frame step: the touches whose view is gone, or that the system
// released without an end, are sent as canceled, and
// a pen tip held by a gone view or touch is lifted. Answers those touches that
// still live, the pen's among them.
std::vector<std::shared_ptr<const UITouch>> CancelNewInputTouchesOnGoneViews(NewInputContext& context);

// The on-screen keyboard's text while editing, its status (0 editing, 1 done,
// 2 canceled, 3 lost focus) and its language (null when it hides).
void OnScreenKeyboardTextChanged(const char* text);
// The whole text, a NUL inside among it.
void OnScreenKeyboardTextChanged(const std::string& text);
void OnScreenKeyboardStatusChanged(int32_t status);
void OnScreenKeyboardLayoutChanged(const char* language);

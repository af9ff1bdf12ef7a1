#include "sdk/apple/gamecontroller/GCController.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "sdk/apple/foundation/NSBundle.h"
#include "sdk/apple/foundation/NSClassRegistry.h"
#include "sdk/apple/foundation/NSNotificationCenter.h"

const char* const GCControllerDidConnectNotification = "GCControllerDidConnectNotification";
const char* const GCControllerDidDisconnectNotification = "GCControllerDidDisconnectNotification";

namespace {
// Missing until a host installs it: a plain process has no game controllers.
const bool registered = (NSRegisterFramework("GameController"), NSSetFrameworkAbsent("GameController", true),
                         NSRegisterClass({"GCController", nullptr}), true);

struct ConnectedControllers {
    std::mutex mutex;
    std::vector<std::shared_ptr<GCController>> list;
};

ConnectedControllers& connected()
{
    static ConnectedControllers controllers;
    return controllers;
}
}  // namespace

void GCControllerElement::reportChange()
{
    GCControllerElement* outermost = this;
    while (outermost->collection_ != nullptr)
        outermost = outermost->collection_;
    // A copy runs: the handler may clear or replace itself while it reports.
    if (const auto handler = profile_.valueChangedHandler)
        handler(profile_, *outermost);
}

namespace {
// The host's readings may overshoot or be NaN; games rely on the documented ranges.
float inRange(float value, float low)
{
    return std::isnan(value) ? 0.0f : std::clamp(value, low, 1.0f);
}
}  // namespace

void GCControllerButtonInput::set(float value)
{
    value_ = inRange(value, 0.0f);
    pressed_ = value_ > 0;
}

void GCControllerButtonInput::hostSetValue(float value)
{
    set(value);
    reportChange();
}

GCControllerDirectionPad::GCControllerDirectionPad(GCPhysicalInputProfile& profile)
    : GCControllerElement(profile), xAxis_(profile, this), yAxis_(profile, this), up_(profile, this), down_(profile, this),
      left_(profile, this), right_(profile, this)
{
}

void GCControllerDirectionPad::hostSetValues(float x, float y)
{
    x = inRange(x, -1.0f);
    y = inRange(y, -1.0f);
    xAxis_.value_ = x;
    yAxis_.value_ = y;
    up_.set(std::max(y, 0.0f));
    down_.set(std::max(-y, 0.0f));
    right_.set(std::max(x, 0.0f));
    left_.set(std::max(-x, 0.0f));
    reportChange();
}

GCGamepad::GCGamepad()
    : dpad(*this), buttonA(*this), buttonB(*this), buttonX(*this), buttonY(*this), leftShoulder(*this), rightShoulder(*this)
{
}

GCExtendedGamepad::GCExtendedGamepad(bool withOptionalButtons)
    : dpad(*this), leftThumbstick(*this), rightThumbstick(*this), buttonA(*this), buttonB(*this), buttonX(*this), buttonY(*this),
      leftShoulder(*this), rightShoulder(*this), leftTrigger(*this), rightTrigger(*this)
{
    if (!withOptionalButtons)
        return;
    leftThumbstickButton = std::make_unique<GCControllerButtonInput>(*this);
    rightThumbstickButton = std::make_unique<GCControllerButtonInput>(*this);
    buttonMenu = std::make_unique<GCControllerButtonInput>(*this);
    buttonOptions = std::make_unique<GCControllerButtonInput>(*this);
}

GCController::GCController(std::optional<std::string> vendorName, Profile profile, bool withOptionalButtons)
    : vendorName_(std::move(vendorName))
{
    if (profile == Profile::extendedGamepad)
        (extended_ = std::make_unique<GCExtendedGamepad>(withOptionalButtons))->controller_ = this;
    else if (profile == Profile::gamepad)
        (gamepad_ = std::make_unique<GCGamepad>())->controller_ = this;
}

GCController::~GCController() = default;

std::vector<std::shared_ptr<GCController>> GCController::controllers()
{
    std::lock_guard<std::mutex> lock(connected().mutex);
    return connected().list;
}

void GCController::hostConnect(const std::shared_ptr<GCController>& controller)
{
    {
        std::lock_guard<std::mutex> lock(connected().mutex);
        std::vector<std::shared_ptr<GCController>>& list = connected().list;
        // As on the platform, a connected controller is listed once and announced once;
        // a null one is no controller, and whoever walks the list would use it.
        if (!controller || std::find(list.begin(), list.end(), controller) != list.end())
            return;
        list.push_back(controller);
    }
    NSNotificationCenter::defaultCenter().postNotificationName(GCControllerDidConnectNotification, controller.get());
}

void GCController::hostDisconnect(const std::shared_ptr<GCController>& controller)
{
    {
        std::lock_guard<std::mutex> lock(connected().mutex);
        std::vector<std::shared_ptr<GCController>>& list = connected().list;
        // Only a controller that was connected is announced gone.
        const auto found = std::find(list.begin(), list.end(), controller);
        if (found == list.end())
            return;
        list.erase(found);
    }
    NSNotificationCenter::defaultCenter().postNotificationName(GCControllerDidDisconnectNotification, controller.get());
}

void GCController::hostSetFrameworkInstalled(bool installed)
{
    (void)registered;
    NSSetFrameworkAbsent("GameController", !installed);
}

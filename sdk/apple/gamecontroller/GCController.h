#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/apple/foundation/NSObject.h"

class GCController;
class GCControllerElement;

// What a controller offers as one set of inputs; every input of the profile
// reports its changes through the profile's handler.
class GCPhysicalInputProfile {
public:
    using ValueChangedHandler = std::function<void(GCPhysicalInputProfile& profile, GCControllerElement& element)>;

    virtual ~GCPhysicalInputProfile() = default;
    GCController* controller() const { return controller_; }
    ValueChangedHandler valueChangedHandler;

private:
    friend class GCController;
    GCController* controller_ = nullptr;
};

class GCControllerElement {
public:
    explicit GCControllerElement(GCPhysicalInputProfile& profile, GCControllerElement* collection = nullptr)
        : profile_(profile), collection_(collection) {}
    virtual ~GCControllerElement() = default;
    GCControllerElement(const GCControllerElement&) = delete;
    GCControllerElement& operator=(const GCControllerElement&) = delete;
    // The element this one belongs to (a direction pad's buttons and axes), or null.
    GCControllerElement* collection() const { return collection_; }

protected:
    // Tells the profile's handler, naming the outermost element that changed.
    void reportChange();

private:
    GCPhysicalInputProfile& profile_;
    GCControllerElement* collection_;
};

class GCControllerButtonInput : public GCControllerElement {
public:
    using GCControllerElement::GCControllerElement;
    float value() const { return value_; }
    bool isPressed() const { return pressed_; }
    // The host's hand on the button, held in 0..1: a value above 0 presses it.
    void hostSetValue(float value);

private:
    friend class GCControllerDirectionPad;
    void set(float value);
    float value_ = 0;
    bool pressed_ = false;
};

class GCControllerAxisInput : public GCControllerElement {
public:
    using GCControllerElement::GCControllerElement;
    float value() const { return value_; }

private:
    friend class GCControllerDirectionPad;
    float value_ = 0;
};

// A direction pad or a thumbstick: two axes in -1..1 and four direction buttons.
class GCControllerDirectionPad : public GCControllerElement {
public:
    explicit GCControllerDirectionPad(GCPhysicalInputProfile& profile);
    GCControllerAxisInput& xAxis() { return xAxis_; }
    GCControllerAxisInput& yAxis() { return yAxis_; }
    GCControllerButtonInput& up() { return up_; }
    GCControllerButtonInput& down() { return down_; }
    GCControllerButtonInput& left() { return left_; }
    GCControllerButtonInput& right() { return right_; }
    // Moves the pad: positive y is up, positive x right. One report.
    void hostSetValues(float x, float y);

private:
    GCControllerAxisInput xAxis_, yAxis_;
    GCControllerButtonInput up_, down_, left_, right_;
};

class GCGamepad : public GCPhysicalInputProfile {
public:
    GCGamepad();
    GCControllerDirectionPad dpad;
    GCControllerButtonInput buttonA, buttonB, buttonX, buttonY, leftShoulder, rightShoulder;
};

// The optional buttons are null on controllers without them.
class GCExtendedGamepad : public GCPhysicalInputProfile {
public:
    explicit GCExtendedGamepad(bool withOptionalButtons);
    GCControllerDirectionPad dpad, leftThumbstick, rightThumbstick;
    GCControllerButtonInput buttonA, buttonB, buttonX, buttonY, leftShoulder, rightShoulder, leftTrigger, rightTrigger;
    std::unique_ptr<GCControllerButtonInput> leftThumbstickButton, rightThumbstickButton, buttonMenu, buttonOptions;
};

extern const char* const GCControllerDidConnectNotification;
extern const char* const GCControllerDidDisconnectNotification;

// A connected game controller. The host (or a test) connects and disconnects
// them; the framework counts as installed only while the host enables it.
class GCController : public NSObject {
public:
    enum class Profile { none, gamepad, extendedGamepad };
    GCController(std::optional<std::string> vendorName, Profile profile, bool withOptionalButtons = true);
    ~GCController() override;

    static std::vector<std::shared_ptr<GCController>> controllers();

    const std::optional<std::string>& vendorName() const { return vendorName_; }
    // Null when the controller lacks the profile.
    GCExtendedGamepad* extendedGamepad() const { return extended_.get(); }
    GCGamepad* gamepad() const { return gamepad_.get(); }

    // Adds or removes the controller and posts the matching notification.
    static void hostConnect(const std::shared_ptr<GCController>& controller);
    static void hostDisconnect(const std::shared_ptr<GCController>& controller);
    // Makes "/System/Library/Frameworks/GameController.framework" present or missing.
    static void hostSetFrameworkInstalled(bool installed);

private:
    std::optional<std::string> vendorName_;
    std::unique_ptr<GCExtendedGamepad> extended_;
    std::unique_ptr<GCGamepad> gamepad_;
};

#pragma once

#include "sdk/apple/foundation/NSObject.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class UITouch;
class UIEvent;
class UIKeyCommand;

using UITouchSet = std::vector<std::shared_ptr<UITouch>>;

// Touch and key handling. The first responder is one per process (the key
// window's), changed only by become/resign.
class UIResponder : public NSObject {
public:
    ~UIResponder() override;

    virtual void touchesBegan(const UITouchSet&, const UIEvent*) {}
    virtual void touchesMoved(const UITouchSet&, const UIEvent*) {}
    virtual void touchesEnded(const UITouchSet&, const UIEvent*) {}
    virtual void touchesCancelled(const UITouchSet&, const UIEvent*) {}

    virtual bool canBecomeFirstResponder() const { return false; }
    // Fails (false) for a responder that cannot become first responder; the
    // previous first responder resigns first.
    virtual bool becomeFirstResponder();
    virtual bool resignFirstResponder();
    bool isFirstResponder() const;
    static UIResponder* currentFirstResponder();

    virtual std::vector<std::shared_ptr<UIKeyCommand>> keyCommands() const { return {}; }
};

// A hardware-key shortcut; the action runs when the host presses the key with
// the modifiers while the owning responder is first responder.
class UIKeyCommand : public NSObject {
public:
    using Action = std::function<void(UIKeyCommand&)>;

    static std::shared_ptr<UIKeyCommand> keyCommandWithInput(std::string input, long modifierFlags, Action action);
    UIKeyCommand(std::string input, long modifierFlags, Action action)
        : input_(std::move(input)), modifierFlags_(modifierFlags), action_(std::move(action))
    {
    }

    const std::string& input() const { return input_; }
    long modifierFlags() const { return modifierFlags_; }
    void perform() { if (action_) action_(*this); }
    bool wantsPriorityOverSystemBehavior() const { return wantsPriority_; }
    void setWantsPriorityOverSystemBehavior(bool wants) { wantsPriority_ = wants; }

    // Runs the first responder's command for the key; false when none matches.
    static bool hostPressKey(const std::string& input, long modifierFlags);

private:
    std::string input_;
    long modifierFlags_;
    Action action_;
    bool wantsPriority_ = false;
};

enum UIKeyModifierFlags : long {
    UIKeyModifierAlphaShift = 1 << 16,
    UIKeyModifierShift = 1 << 17,
    UIKeyModifierControl = 1 << 18,
    UIKeyModifierAlternate = 1 << 19,
    UIKeyModifierCommand = 1 << 20,
    UIKeyModifierNumericPad = 1 << 21,
};

extern const std::string UIKeyInputUpArrow;
extern const std::string UIKeyInputDownArrow;
extern const std::string UIKeyInputLeftArrow;
extern const std::string UIKeyInputRightArrow;
extern const std::string UIKeyInputEscape;

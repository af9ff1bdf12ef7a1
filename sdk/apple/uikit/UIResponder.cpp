/*
 * Tracks the single first responder of the process and sends host key presses to its key commands.
 * The tracked pointer does not own its object, so resigning and destruction both clear it, but
 * only if it still points to that responder.
 */
#include "sdk/apple/uikit/UIResponder.h"

#include <atomic>

const std::string UIKeyInputUpArrow = "UIKeyInputUpArrow";
const std::string UIKeyInputDownArrow = "UIKeyInputDownArrow";
const std::string UIKeyInputLeftArrow = "UIKeyInputLeftArrow";
const std::string UIKeyInputRightArrow = "UIKeyInputRightArrow";
const std::string UIKeyInputEscape = "UIKeyInputEscape";

namespace {

// UIKit runs on the main thread; the atomic only keeps stray readers sound.
std::atomic<UIResponder*> firstResponder{nullptr};

} // namespace

UIResponder::~UIResponder()
{
    // A failed exchange overwrites its expected value, hence the local copy. Without this step a
    // destroyed first responder would leave a dangling pointer behind.
    UIResponder* self = this;
    firstResponder.compare_exchange_strong(self, nullptr);
}

bool UIResponder::becomeFirstResponder()
{
    if (!canBecomeFirstResponder())
        return false;
    // The previous responder resigns before the new one is stored, so its override runs while it
    // is still current.
    if (UIResponder* previous = firstResponder.load(); previous && previous != this)
        previous->resignFirstResponder();
    firstResponder = this;
    return true;
}

bool UIResponder::resignFirstResponder()
{
    UIResponder* self = this;
    firstResponder.compare_exchange_strong(self, nullptr);
    return true;
}

bool UIResponder::isFirstResponder() const
{
    return firstResponder.load() == this;
}

UIResponder* UIResponder::currentFirstResponder()
{
    return firstResponder.load();
}

std::shared_ptr<UIKeyCommand> UIKeyCommand::keyCommandWithInput(std::string input, long modifierFlags, Action action)
{
    return std::make_shared<UIKeyCommand>(std::move(input), modifierFlags, std::move(action));
}

bool UIKeyCommand::hostPressKey(const std::string& input, long modifierFlags)
{
    UIResponder* responder = UIResponder::currentFirstResponder();
    if (!responder)
        return false;
    for (const auto& command : responder->keyCommands()) {
        // Input and modifier flags must both match exactly, and only the first matching command
        // runs.
        if (command->input() == input && command->modifierFlags() == modifierFlags) {
            command->perform();
            return true;
        }
    }
    return false;
}

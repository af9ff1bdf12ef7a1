#include "platform/ios/AppControllerAccess.h"
#include "platform/ios/HardwareKeyboard.h"
#include "platform/ios/KeyboardDelegate.h"
#include "platform/ios/ZerozaView.h"
#include "sdk/apple/uikit/UIResponder.h"

namespace
{
void HandleKeyCommand(UIKeyCommand& command)
{
    GetHeldKeyTable().HandleCommand(command);
}

// Built on first request and kept for the process.
const std::vector<std::shared_ptr<UIKeyCommand>>& KeyCommandTable()
{
    static const std::vector<std::shared_ptr<UIKeyCommand>> table = CreateKeyCommandTable(HandleKeyCommand);
    return table;
}
}  // namespace

std::vector<std::shared_ptr<UIKeyCommand>> ZerozaView::keyCommands() const
{
    // Asking must not make a keyboard: after the player's teardown none may come back.
    // Without one there is no player to take the keys.
    const KeyboardDelegate* keyboard = KeyboardDelegate::Existing();
    if (keyboard == nullptr || keyboard->status() == KeyboardDelegate::kStatusVisible)
        return {};
    if (keyboard->hasExternalKeyboard())
    {
        const std::shared_ptr<ZerozaView> rendering = GetMainRenderingView();
        if (rendering && hasFirstResponderInHeirachy(*rendering))
            return {};
    }
    return KeyCommandTable();
}

bool ZerozaView::hasFirstResponderInHeirachy(const UIView& view)
{
    if (view.isFirstResponder())
        return true;
    for (const std::shared_ptr<UIView>& subview : view.subviews())
    {
        if (hasFirstResponderInHeirachy(*subview))
            return true;
    }
    return false;
}

bool ZerozaView::isValidCodeForButton(int32_t code)
{
    return IsValidCodeForButton(code);
}

void ZerozaView::handleCommand(UIKeyCommand& command)
{
    HandleKeyCommand(command);
}

void ZerozaView::processKeyboard()
{
    GetHeldKeyTable().ReleaseStaleKeys();
}

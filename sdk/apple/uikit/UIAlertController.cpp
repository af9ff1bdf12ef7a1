/*
 * Answers alerts without a user and keeps one process-wide text pasteboard. When an alert appears
 * it queues a block on the main queue; that block asks the installed policy for an index,
 * dismisses the alert and then performs the chosen action. The policy and the pasteboard text are
 * each guarded by a mutex of their own.
 */
#include "sdk/apple/uikit/UIAlertController.h"

#include "sdk/apple/dispatch/dispatch.h"
#include "sdk/apple/foundation/NSLog.h"

#include <mutex>

namespace {

// Styles cancel, default give 1; cancel, destructive hold no default and give 0; an empty list
// gives -1, which viewDidAppear takes as no action.
long defaultChoice(const UIAlertController& alert)
{
    NSLog("Alert \"%@\": %@", alert.title().c_str(), alert.message().c_str());
    const auto& actions = alert.actions();
    for (std::size_t i = 0; i < actions.size(); ++i)
        if (actions[i]->style() == UIAlertActionStyleDefault)
            return static_cast<long>(i);
    return actions.empty() ? -1 : 0;
}

std::mutex policyMutex;
UIAlertController::Policy& policy()
{
    static auto* installed = new UIAlertController::Policy(defaultChoice);
    return *installed;
}

std::mutex pasteboardMutex;

} // namespace

std::shared_ptr<UIAlertAction> UIAlertAction::actionWithTitle(std::string title, UIAlertActionStyle style,
                                                              Handler handler)
{
    return std::make_shared<UIAlertAction>(std::move(title), style, std::move(handler));
}

std::shared_ptr<UIAlertController> UIAlertController::alertControllerWithTitle(std::string title, std::string message,
                                                                               UIAlertControllerStyle style)
{
    return std::make_shared<UIAlertController>(std::move(title), std::move(message), style);
}

void UIAlertController::hostSetPolicy(Policy replacement)
{
    // An empty replacement restores the default, so policy() never holds an empty function, which
    // would throw when called.
    std::lock_guard lock(policyMutex);
    policy() = replacement ? std::move(replacement) : Policy(defaultChoice);
}

void UIAlertController::viewDidAppear(bool)
{
    // The block captures this shared reference, which keeps the alert alive until it has run. An
    // alert that no shared_ptr owns yields null here and goes unanswered.
    auto self = std::static_pointer_cast<UIAlertController>(weak_from_this().lock());
    if (!self)
        return;
    dispatch_async(dispatch_get_main_queue(), [self] {
        // Closed meanwhile (or already answered for a later showing): nobody can tap it now.
        if (self->presentingViewController() == nullptr)
            return;
        Policy choose;
        {
            // Copied under the lock but called after its release, so a policy may itself call
            // hostSetPolicy without deadlocking.
            std::lock_guard lock(policyMutex);
            choose = policy();
        }
        const long index = choose(*self);
        self->dismissViewControllerAnimated(false, nullptr);
        if (index >= 0 && static_cast<std::size_t>(index) < self->actions_.size())
            self->actions_[static_cast<std::size_t>(index)]->perform();
    });
}

UIPasteboard& UIPasteboard::generalPasteboard()
{
    static auto* pasteboard = new UIPasteboard;
    return *pasteboard;
}

std::string UIPasteboard::string() const
{
    std::lock_guard lock(pasteboardMutex);
    return text_;
}

void UIPasteboard::setString(const std::string& text)
{
    std::lock_guard lock(pasteboardMutex);
    text_ = text;
}

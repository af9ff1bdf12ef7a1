#pragma once

#include "sdk/apple/uikit/UIViewController.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

using UIAlertActionStyle = long;
constexpr UIAlertActionStyle UIAlertActionStyleDefault = 0;
constexpr UIAlertActionStyle UIAlertActionStyleCancel = 1;
constexpr UIAlertActionStyle UIAlertActionStyleDestructive = 2;

class UIAlertAction : public NSObject {
public:
    using Handler = std::function<void(UIAlertAction&)>;
    static std::shared_ptr<UIAlertAction> actionWithTitle(std::string title, UIAlertActionStyle style, Handler handler);
    UIAlertAction(std::string title, UIAlertActionStyle style, Handler handler)
        : title_(std::move(title)), style_(style), handler_(std::move(handler))
    {
    }
    const std::string& title() const { return title_; }
    UIAlertActionStyle style() const { return style_; }
    void perform() { if (handler_) handler_(*this); }

private:
    std::string title_;
    UIAlertActionStyle style_;
    Handler handler_;
};

using UIAlertControllerStyle = long;
constexpr UIAlertControllerStyle UIAlertControllerStyleActionSheet = 0;
constexpr UIAlertControllerStyle UIAlertControllerStyleAlert = 1;

// There is nobody to tap: once presented, the alert asks the host's policy
// which action to take (by default it logs the alert and takes the first
// default-style action, else the first one), dismisses itself and runs it, all
// on a later pass of the main run loop. An alert closed before then takes none.
class UIAlertController : public UIViewController {
public:
    static std::shared_ptr<UIAlertController> alertControllerWithTitle(std::string title, std::string message,
                                                                       UIAlertControllerStyle style);
    UIAlertController(std::string title, std::string message, UIAlertControllerStyle style)
        : title_(std::move(title)), message_(std::move(message)), style_(style)
    {
    }

    void addAction(std::shared_ptr<UIAlertAction> action) { actions_.push_back(std::move(action)); }
    const std::vector<std::shared_ptr<UIAlertAction>>& actions() const { return actions_; }
    const std::string& title() const { return title_; }
    const std::string& message() const { return message_; }
    UIAlertControllerStyle preferredStyle() const { return style_; }

    // Returns the index of the action to take, or a negative number for none.
    using Policy = std::function<long(const UIAlertController&)>;
    static void hostSetPolicy(Policy policy);

    void viewDidAppear(bool animated) override;

private:
    std::string title_;
    std::string message_;
    UIAlertControllerStyle style_;
    std::vector<std::shared_ptr<UIAlertAction>> actions_;
};

// The general pasteboard's text, shared by the process.
class UIPasteboard : public NSObject {
public:
    static UIPasteboard& generalPasteboard();
    std::string string() const;
    void setString(const std::string& text);

private:
    std::string text_;
};


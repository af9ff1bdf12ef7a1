#pragma once

#include "sdk/apple/foundation/NSObject.h"

#include <memory>
#include <string>

// A URL kept as its text: a scheme followed by ':' and no white space or
// control characters, as the platform's parser demands.
class NSURL : public NSObject {
public:
    // Null for text that is not a URL.
    static std::shared_ptr<NSURL> URLWithString(const std::string& text);
    explicit NSURL(std::string text) : text_(std::move(text)) {}

    const std::string& absoluteString() const { return text_; }
    std::string scheme() const { return text_.substr(0, text_.find(':')); }
    bool isEqual(const NSObject* other) const override;

private:
    std::string text_;
};

using NSURLPtr = std::shared_ptr<NSURL>;

class NSUserActivity : public NSObject {
public:
    explicit NSUserActivity(std::string activityType) : activityType_(std::move(activityType)) {}
    const std::string& activityType() const { return activityType_; }
    NSURLPtr webpageURL() const { return webpageURL_; }
    void setWebpageURL(NSURLPtr url) { webpageURL_ = std::move(url); }

private:
    std::string activityType_;
    NSURLPtr webpageURL_;
};

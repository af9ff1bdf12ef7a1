/*
 * Carries an error as a domain, a code within it and two texts, all fixed at construction and read
 * through const accessors.
 */
#pragma once

#include "sdk/apple/foundation/NSObject.h"
#include "sdk/apple/foundation/PlistValue.h"

#include <memory>
#include <string>

class NSError : public NSObject {
public:
    NSError(std::string domain, NSInteger code, std::string description, std::string failureReason = {})
        : domain_(std::move(domain)), code_(code), description_(std::move(description)), failureReason_(std::move(failureReason))
    {
    }

    // Builds the error already shared-owned, the form an NSErrorPtr out-parameter takes.
    static std::shared_ptr<NSError> errorWithDomain(std::string domain, NSInteger code, std::string description, std::string failureReason = {})
    {
        return std::make_shared<NSError>(std::move(domain), code, std::move(description), std::move(failureReason));
    }

    // The string accessors return references into the error, so keep its shared pointer while
    // using them.
    const std::string& domain() const { return domain_; }
    NSInteger code() const { return code_; }
    const std::string& localizedDescription() const { return description_; }
    // Empty when the error gives no reason.
    const std::string& localizedFailureReason() const { return failureReason_; }

private:
    std::string domain_;
    NSInteger code_;
    std::string description_;
    std::string failureReason_;
};

using NSErrorPtr = std::shared_ptr<NSError>;

// domain() is a std::string, so comparing it with this constant compares characters, not
// addresses.
inline constexpr const char* NSCocoaErrorDomain = "NSCocoaErrorDomain";

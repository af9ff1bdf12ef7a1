#pragma once

#include "sdk/apple/foundation/NSObject.h"
#include "sdk/apple/foundation/PlistValue.h"

#include <memory>
#include <string>

class NSError : public NSObject {
public:
    NSError(std::string domain, NSInteger code, std::string description)
        : domain_(std::move(domain)), code_(code), description_(std::move(description))
    {
    }

    static std::shared_ptr<NSError> errorWithDomain(std::string domain, NSInteger code, std::string description)
    {
        return std::make_shared<NSError>(std::move(domain), code, std::move(description));
    }

    const std::string& domain() const { return domain_; }
    NSInteger code() const { return code_; }
    const std::string& localizedDescription() const { return description_; }

private:
    std::string domain_;
    NSInteger code_;
    std::string description_;
};

using NSErrorPtr = std::shared_ptr<NSError>;

inline constexpr const char* NSCocoaErrorDomain = "NSCocoaErrorDomain";

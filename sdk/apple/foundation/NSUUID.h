#pragma once

#include "sdk/apple/foundation/NSObject.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

// A random (version 4) UUID, or one parsed from its text.
class NSUUID : public NSObject {
public:
    NSUUID();
    // Null when the text is not 8-4-4-4-12 hexadecimal digits.
    static std::shared_ptr<NSUUID> initWithUUIDString(const std::string& text);

    // Upper-case "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
    std::string UUIDString() const;
    bool isEqual(const NSObject* other) const override;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

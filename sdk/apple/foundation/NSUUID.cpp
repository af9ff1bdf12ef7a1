/*
 * Fills sixteen bytes at random or from hexadecimal text and prints them back, so a parsed UUID
 * gives its input in upper case.
 */
#include "sdk/apple/foundation/NSUUID.h"

#include <cctype>
#include <random>

NSUUID::NSUUID()
{
    std::random_device entropy;
    for (auto& byte : bytes_)
        byte = static_cast<std::uint8_t>(entropy());
    // Version 4 goes in the high half of byte 6 and the variant in the top two bits of byte 8:
    // 0xFF becomes 0x4F and 0xBF.
    bytes_[6] = static_cast<std::uint8_t>((bytes_[6] & 0x0F) | 0x40);
    bytes_[8] = static_cast<std::uint8_t>((bytes_[8] & 0x3F) | 0x80);
}

std::shared_ptr<NSUUID> NSUUID::initWithUUIDString(const std::string& text)
{
    if (text.size() != 36)
        return nullptr;
    auto uuid = std::make_shared<NSUUID>();
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return nullptr;
            ++i;
            continue;
        }
        // Every group has an even length, so the last pair starts at 34 and i + 1 stays in range.
        // Checking both digits keeps std::stoi from throwing.
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
            return nullptr;
        uuid->bytes_[byte++] = static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16));
        i += 2;
    }
    return uuid;
}

std::string NSUUID::UUIDString() const
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += digits[bytes_[i] >> 4];
        text += digits[bytes_[i] & 0x0F];
    }
    return text;
}

bool NSUUID::isEqual(const NSObject* other) const
{
    const auto* uuid = dynamic_cast<const NSUUID*>(other);
    return uuid && uuid->bytes_ == bytes_;
}

/*
 * Checks a text's scheme and characters before wrapping it as a URL, and compares URLs by exact
 * text, case included.
 */
#include "sdk/apple/foundation/NSURL.h"

#include <cctype>

std::shared_ptr<NSURL> NSURL::URLWithString(const std::string& text)
{
    const auto colon = text.find(':');
    if (colon == 0 || colon == std::string::npos || !std::isalpha(static_cast<unsigned char>(text[0])))
        return nullptr;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return nullptr;
    }
    // Compared unsigned, so UTF-8 bytes from 0x80 up pass; as negative chars they would count as
    // below a space.
    for (const char c : text)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F)
            return nullptr;
    return std::make_shared<NSURL>(text);
}

bool NSURL::isEqual(const NSObject* other) const
{
    const auto* url = dynamic_cast<const NSURL*>(other);
    return url && url->text_ == text_;
}

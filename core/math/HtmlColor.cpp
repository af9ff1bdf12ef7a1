#include <cstring>

#include "core/math/ColorUtility.h"

namespace
{
struct NamedColor
{
    const char* name;
    ColorRGBA32 color;
};

// Searched in this order; the first match wins.
const NamedColor kNamedColors[] = {
    { "red", { 255, 0, 0, 255 } },
    { "cyan", { 0, 255, 255, 255 } },
    { "blue", { 0, 0, 255, 255 } },
    { "darkblue", { 0, 0, 160, 255 } },
    { "lightblue", { 173, 216, 230, 255 } },
    { "purple", { 128, 0, 128, 255 } },
    { "yellow", { 255, 255, 0, 255 } },
    { "lime", { 0, 255, 0, 255 } },
    { "fuchsia", { 255, 0, 255, 255 } },
    { "white", { 255, 255, 255, 255 } },
    { "silver", { 192, 192, 192, 255 } },
    { "grey", { 128, 128, 128, 255 } },
    { "black", { 0, 0, 0, 255 } },
    { "orange", { 255, 165, 0, 255 } },
    { "brown", { 165, 42, 42, 255 } },
    { "maroon", { 128, 0, 0, 255 } },
    { "green", { 0, 128, 0, 255 } },
    { "olive", { 128, 128, 0, 255 } },
    { "navy", { 0, 0, 128, 255 } },
    { "teal", { 0, 128, 128, 255 } },
    { "aqua", { 0, 255, 255, 255 } },
    { "magenta", { 255, 0, 255, 255 } },
};

char ToLowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringAsciiCase(core::string_ref text, const char* name)
{
    if (std::strlen(name) != text.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (ToLowerAscii(text[i]) != name[i])
            return false;
    return true;
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = ToLowerAscii(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}
} // namespace

bool ParseHtmlColor(core::string_ref text, ColorRGBA32& out)
{
    out = ColorRGBA32(255, 255, 255, 255);
    const size_t length = text.size();
    if (length == 0 || text[0] != '#')
    {
        for (const NamedColor& named : kNamedColors)
            if (EqualsIgnoringAsciiCase(text, named.name))
            {
                out = named.color;
                return true;
            }
        return false;
    }

    if (length < 2 || length > 9)
        return false;
    int digits[8];
    const size_t digitCount = length - 1;
    for (size_t i = 0; i < digitCount; ++i)
        if ((digits[i] = HexDigitValue(text[i + 1])) < 0)
            return false;

    // One digit per channel doubles it (F -> FF); two digits make one byte.
    size_t channelCount;
    bool shortForm;
    switch (digitCount)
    {
        case 3: case 4: channelCount = digitCount; shortForm = true; break;
        case 6: case 8: channelCount = digitCount / 2; shortForm = false; break;
        default: return false;
    }
    uint8_t* channels[4] = { &out.r, &out.g, &out.b, &out.a };
    for (size_t c = 0; c < channelCount; ++c)
        *channels[c] = static_cast<uint8_t>(shortForm ? digits[c] * 17 : digits[2 * c] * 16 + digits[2 * c + 1]);
    return true;
}

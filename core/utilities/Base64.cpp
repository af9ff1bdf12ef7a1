#include "core/utilities/Base64.h"

#include <cstdint>

namespace
{
    constexpr int kSkip = -1;
    constexpr int kPad = -2;
    constexpr int kInvalid = -3;

    int Classify(char c)
    {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        switch (c)
        {
            case '+': return 62;
            case '/': return 63;
            case '=': return kPad;
            case '\0': case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': return kSkip;
            default: return kInvalid;
        }
    }
}

size_t GetBase64DecodedSize(const char* text, size_t length)
{
    size_t values = 0;
    for (size_t i = 0; i < length; ++i)
    {
        const int value = Classify(text[i]);
        if (value == kInvalid)
            return 0;
        if (value >= 0)
            ++values;
    }
    return values / 4 * 3 + (values % 4 != 0 ? values % 4 - 1 : 0);
}

size_t DecodeBase64(const char* text, size_t length, void* buffer, size_t bufferSize)
{
    if (length == 0)
        return 0;
    if (text == nullptr)
        return length * 3 / 4 + 3;
    if (buffer == nullptr || bufferSize == 0)
        return GetBase64DecodedSize(text, length);
    // Checked before writing anything: invalid text (exact size 0) or a buffer
    // that cannot hold the result fails without touching the buffer.
    const size_t exact = GetBase64DecodedSize(text, length);
    if (exact == 0 || bufferSize < exact)
        return 0;

    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t written = 0;
    size_t i = 0;
    while (i < length)
    {
        uint32_t group = 0;
        int collected = 0;
        for (; i < length && collected < 4; ++i)
        {
            const int value = Classify(text[i]);
            if (value == kSkip)
                continue;
            if (value == kPad)
            {
                ++i;
                break;
            }
            group |= static_cast<uint32_t>(value) << (18 - 6 * collected);
            ++collected;
        }
        if (collected < 2)
            continue;
        for (int b = 0; b < collected - 1; ++b)
            out[written++] = static_cast<uint8_t>(group >> (16 - 8 * b));
    }
    return written;
}

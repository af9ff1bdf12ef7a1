#include "sdk/apple/foundation/NSString.h"

#include <rapidjson/encodings.h>
#include <rapidjson/memorystream.h>

#include <cstdio>
#include <cstring>

namespace {

// "%@" has no meaning to vsnprintf; it stands for a C string here, with any
// argument position, flags, width and precision it carries.
std::string translateObjectConversions(const char* format)
{
    std::string translated;
    for (const char* p = format; *p; ++p) {
        translated += *p;
        if (*p != '%')
            continue;
        if (p[1] == '%') {
            translated += *++p;
            continue;
        }
        const std::size_t prefix = std::strspn(p + 1, "0123456789$-+ #'.*");
        if (p[1 + prefix] == '@') {
            translated.append(p + 1, prefix);
            translated += 's';
            p += prefix + 1;
        }
    }
    return translated;
}

} // namespace

NSString stringWithFormatV(const char* format, va_list args)
{
    if (!format)
        return {};
    const std::string translated = translateObjectConversions(format);
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, translated.c_str(), measure);
    va_end(measure);
    if (length <= 0)
        return {};
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), translated.c_str(), args);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

NSString stringWithFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    NSString text = stringWithFormatV(format, args);
    va_end(args);
    return text;
}

NSData dataUsingEncoding(const NSString& text, NSStringEncoding)
{
    return NSData(text.begin(), text.end());
}

NSString stringWithData(const NSData& data)
{
    // Damaged UTF-8 is no string, as on the platform: kept, its damage would
    // surface only in whatever reads it later.
    struct Discard {
        void Put(char) {}
    } discard;
    rapidjson::MemoryStream in(reinterpret_cast<const char*>(data.data()), data.size());
    while (in.Tell() < data.size())
        if (!rapidjson::UTF8<>::Validate(in, discard))
            return {};
    return NSString(data.begin(), data.end());
}

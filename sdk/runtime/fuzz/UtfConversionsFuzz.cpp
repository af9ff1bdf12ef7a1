// The runtime's UTF-8 and UTF-16 conversions, over bytes read both as UTF-8
// and as UTF-16 units, and into managed strings. Bad sequences may be replaced,
// but once converted a text converts back and forth unchanged.
#include "sdk/runtime/String.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string units = rt::Utf8ToUtf16(bytes);
    if (rt::Utf8ToUtf16(rt::Utf16ToUtf8(units)) != units)
        __builtin_trap();
    // A managed string is measured and decoded in place, by a path of its own.
    if (System::String::FromUtf8(bytes)->View() != units)
        __builtin_trap();

    std::u16string raw(size / 2, u'\0');
    if (!raw.empty())
        std::memcpy(raw.data(), data, raw.size() * 2);
    const std::string text = rt::Utf16ToUtf8(raw);
    if (rt::Utf16ToUtf8(rt::Utf8ToUtf16(text)) != text)
        __builtin_trap();
    return 0;
}

/*
 * Turns printf formats, brace templates, numbers and byte counts into text. The variadic printf
 * entry points open a va_list and pass it to their V twin, which ends in vsnprintf; the string
 * versions do this in a stack buffer and then build a string from it. The two buffer families
 * treat a cut differently: FormatToBufferV drops a split character and returns what is left, while
 * BoundedVSNPrintf keeps the cut bytes and returns the buffer size. The brace expander runs twice,
 * first to measure and then to write. No state is kept between calls.
 */
#include "core/strings/FormatToString.h"

#include <cstdio>
#include <cstring>

#include "core/strings/StringBuilder.h"

namespace
{
constexpr size_t kFormatBufferSize = 10240;
constexpr int kMaxTextArgs = 10;

// A cut text may end inside a character; dropping its first bytes keeps the
// message valid UTF-8 for the console and the host. Returns the length kept.
size_t TrimCutUTF8Sequence(char* text, size_t length)
{
    // Steps back over at most four continuation bytes to reach the lead byte of the last
    // character. A three-byte character cut to E2 82 gives start 1 and lead E2, which needs 3
    // bytes but has 2, so both go.
    size_t start = length;
    while (start > 0 && length - start < 4 && (static_cast<uint8_t>(text[start - 1]) & 0xC0u) == 0x80u)
        --start;
    // Nothing but continuation bytes: there is no lead byte to judge by, so the text stays as it
    // is.
    if (start == 0)
        return length;
    const uint8_t lead = static_cast<uint8_t>(text[start - 1]);
    const size_t needed = (lead & 0xE0u) == 0xC0u ? 2 : (lead & 0xF0u) == 0xE0u ? 3 : (lead & 0xF8u) == 0xF0u ? 4 : 1;
    if (needed > 1 && length - (start - 1) < needed)
    {
        text[start - 1] = '\0';
        return start - 1;
    }
    return length;
}
} // namespace

size_t FormatToBufferV(char* buffer, size_t size, const char* format, va_list args)
{
    // Needed before the code below, which writes buffer[0] and computes size - 1; with size 0 the
    // latter would wrap.
    if (size == 0)
        return 0;
    const int written = std::vsnprintf(buffer, size, format, args);
    if (written < 0)
    {
        buffer[0] = '\0';
        return 0;
    }
    if (static_cast<size_t>(written) < size)
        return static_cast<size_t>(written);
    return TrimCutUTF8Sequence(buffer, size - 1);
}

size_t FormatToBuffer(char* buffer, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const size_t length = FormatToBufferV(buffer, size, format, args);
    va_end(args);
    return length;
}

core::string FormatToStringV(const char* format, va_list args)
{
    char buffer[kFormatBufferSize];
    FormatToBufferV(buffer, sizeof(buffer), format, args);
    return core::string(buffer, MemLabelId::TempAlloc);
}

core::string FormatToString(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    core::string result = FormatToStringV(format, args);
    va_end(args);
    return result;
}

// A result equal to `size` means the text was cut: "hello" into 4 bytes leaves "hel" and returns
// 4. With size 0 nothing is written and a successful format returns 0.
int32_t BoundedVSNPrintf(char* buffer, size_t size, const char* format, va_list args)
{
    const int written = std::vsnprintf(buffer, size, format, args);
    if (size != 0)
        buffer[size - 1] = '\0';
    if (written < 0)
        return written;
    return static_cast<size_t>(written) < size ? written : static_cast<int32_t>(size);
}

int32_t BoundedSNPrintf(char* buffer, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int32_t result = BoundedVSNPrintf(buffer, size, format, args);
    va_end(args);
    return result;
}

namespace
{
// One pass of the text-argument expansion: measures when `out` is null, else writes.
size_t ExpandTextArgs(const char* format, const char* const* args, int count, char* out)
{
    // Advances in both modes, so the measuring pass and the writing pass agree as long as format
    // and arguments stay unchanged between them.
    size_t length = 0;
    const auto emit = [&](const char* text, size_t n) {
        if (out != nullptr)
            std::memcpy(out + length, text, n);
        length += n;
    };
    const char* p = format;
    while (*p != '\0')
    {
        if ((p[0] == '{' && p[1] == '{') || (p[0] == '}' && p[1] == '}'))
        {
            emit(p, 1);
            p += 2;
            continue;
        }
        if (p[0] != '{')
        {
            emit(p++, 1);
            continue;
        }
        const char* close = std::strchr(p + 1, '}');
        // Only the first digit selects the argument; whatever follows it up to the brace is
        // ignored. A brace group that does not start with a digit produces no output.
        if (p[1] >= '0' && p[1] <= '9')
        {
            const int index = p[1] - '0';
            const char* contentEnd = close != nullptr ? close : p + std::strlen(p);
            if (index < count)
            {
                emit(args[index], std::strlen(args[index]));
            }
            else
            {
                // An index without an argument is put back as text: "{3}" with two arguments stays
                // "{3}".
                emit("{", 1);
                emit(p + 1, static_cast<size_t>(contentEnd - (p + 1)));
                emit("}", 1);
            }
        }
        // An unclosed group has consumed the rest of the format.
        if (close == nullptr)
            break;
        p = close + 1;
    }
    return length;
}
} // namespace

core::string FormatWithTextArgs(const char* format, ...)
{
    const char* args[kMaxTextArgs];
    int count = 0;
    va_list list;
    va_start(list, format);
    // The null check comes before the store, so the terminating null is never counted, and ten
    // arguments plus their null are read exactly.
    for (const char* arg = va_arg(list, const char*); arg != nullptr && count < kMaxTextArgs; arg = va_arg(list, const char*))
        args[count++] = arg;
    va_end(list);

    // Without arguments the format is returned untouched, so a doubled brace stays doubled here.
    if (count == 0)
        return core::string(format, MemLabelId::String);
    core::string result(MemLabelId::TempAlloc);
    result.ResizeUninitialized(ExpandTextArgs(format, args, count, nullptr));
    ExpandTextArgs(format, args, count, result.MutableDataAt(0));
    return result;
}

namespace
{
template<typename T>
core::string PrintNumber(const char* format, T value)
{
    // The longest 64-bit results, signed or unsigned, take 20 characters, so they fit with room to
    // spare.
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), format, value);
    return core::string(buffer, MemLabelId::TempAlloc);
}
} // namespace

core::string IntToString(int32_t value)
{
    return PrintNumber("%i", value);
}

core::string UnsignedIntToString(uint32_t value)
{
    return PrintNumber("%u", value);
}

core::string Int64ToString(int64_t value)
{
    return PrintNumber("%lli", static_cast<long long>(value));
}

core::string UInt64ToString(uint64_t value)
{
    return PrintNumber("%llu", static_cast<unsigned long long>(value));
}

void AppendIntToStringBuilder(StringBuilder& builder, int32_t value)
{
    builder.Append(IntToString(value));
}

void AppendUInt64ToStringBuilder(StringBuilder& builder, uint64_t value)
{
    builder.Append(UInt64ToString(value));
}

core::string DoubleToString(double value)
{
    // "%f" of the largest doubles needs over 300 digits.
    return FormatToString("%f", value);
}

core::string FormatMemorySize(int64_t bytes)
{
    constexpr int64_t kKiB = 1024;
    constexpr int64_t kMiB = 1024 * kKiB;
    if (bytes < 0)
        return core::string("Unknown", MemLabelId::String);
    // Each unit takes over at half its size: 511 gives "511 B" and 512 gives "0.5 KB".
    if (bytes < 512)
        return FormatToString("%lld B", static_cast<long long>(bytes));
    if (bytes < 512 * kKiB)
        return FormatToString("%01.1f KB", static_cast<double>(bytes) / 1024.0);
    // The integer division drops the part below 1 KB before the fraction is taken: 1,572,864 bytes
    // become 1536, then "1.5 MB".
    if (bytes < 512 * kMiB)
        return FormatToString("%01.1f MB", static_cast<double>(bytes / kKiB) / 1024.0);
    return FormatToString("%01.2f GB", static_cast<double>(bytes / kMiB) / 1024.0);
}

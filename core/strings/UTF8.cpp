/*
 * Converts between UTF-8 and UTF-16 one code point at a time, and each conversion is a decoder
 * feeding an encoder. UTF8DecodeNext and DecodeUTF16 replace what they cannot accept by U+FFFD and
 * use up at least one byte or unit per call, so the loops always end and the conversions return
 * true for all input. The raw-buffer versions write without bounds checks and rely on the caller's
 * sizes; the others fill a container after reserving for the worst case.
 */
#include "core/strings/UTF8.h"

namespace
{
size_t SequenceLength(uint8_t lead)
{
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    // ASCII, stray continuation bytes and leads from 0xF8 up all count as one byte, which the
    // decoder returns by value.
    return 1;
}

bool IsContinuation(char byte)
{
    return (static_cast<uint8_t>(byte) & 0xC0u) == 0x80u;
}

bool IsHighSurrogate(uint32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(uint32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Decodes one unit or pair; `consumed` receives the number of units used.
uint32_t DecodeUTF16(const uint16_t* units, size_t remaining, size_t& consumed)
{
    const uint32_t unit = units[0];
    consumed = 1;
    if (IsHighSurrogate(unit))
    {
        // An unpaired high surrogate stands alone: the unit after it is text of its own.
        if (remaining == 1 || !IsLowSurrogate(units[1]))
            return kUnicodeReplacementCharacter;
        consumed = 2;
        // Each half carries ten bits above its base: D83D DE00 gives (0x3D << 10) + 0x200 +
        // 0x10000 = 0x1F600.
        return ((unit - 0xD800) << 10) + (units[1] - 0xDC00) + 0x10000;
    }
    return IsLowSurrogate(unit) ? kUnicodeReplacementCharacter : unit;
}
} // namespace

uint32_t UTF8DecodeNext(const char*& cursor, const char* end)
{
    const uint8_t lead = static_cast<uint8_t>(*cursor);
    const size_t length = SequenceLength(lead);
    ++cursor;
    if (length == 1)
        return lead;
    // Only continuation bytes belong to the sequence: the byte that cuts it short
    // (often a quote, a slash or a NUL) is decoded afresh, never swallowed.
    uint32_t codePoint = lead & (0x7Fu >> length);
    size_t taken = 1;
    // Each continuation adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    for (; taken < length && cursor < end && IsContinuation(*cursor); ++taken, ++cursor)
        codePoint = (codePoint << 6) | (static_cast<uint8_t>(*cursor) & 0x3Fu);
    if (taken < length)
        return kUnicodeReplacementCharacter;
    // Overlong forms would smuggle ASCII past checks on the bytes; surrogates and
    // values past U+10FFFF have no place in well-formed UTF-16.
    static constexpr uint32_t kShortestForm[] = {0, 0, 0x80, 0x800, 0x10000};
    // The table is indexed by sequence length. C0 AF decodes to 0x2F, below the 0x80 that needs
    // two bytes, and is replaced.
    if (codePoint < kShortestForm[length] || (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF)
        return kUnicodeReplacementCharacter;
    return codePoint;
}

char* UTF8EncodeCodePoint(uint32_t codePoint, char* out)
{
    // The value is not checked: anything past U+10FFFF or in the surrogate range is encoded as it
    // comes, so callers pass decoded code points.
    if (codePoint < 0x80)
    {
        *out++ = static_cast<char>(codePoint);
    }
    else if (codePoint < 0x800)
    {
        *out++ = static_cast<char>(0xC0 | (codePoint >> 6));
        *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    else if (codePoint <= 0xFFFF)
    {
        *out++ = static_cast<char>(0xE0 | (codePoint >> 12));
        *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    else
    {
        *out++ = static_cast<char>(0xF0 | (codePoint >> 18));
        *out++ = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    return out;
}

void UTF8AppendCodePoint(uint32_t codePoint, core::string& out)
{
    char bytes[4];
    const char* end = UTF8EncodeCodePoint(codePoint, bytes);
    for (const char* p = bytes; p != end; ++p)
        out.PushBack(*p);
}

namespace
{
// Calls `emit` with each UTF-16 unit of the UTF-8 text.
template<typename Emit>
void ForEachUTF16Unit(const char* bytes, size_t byteCount, Emit emit)
{
    const char* end = bytes + byteCount;
    for (const char* cursor = bytes; cursor < end;)
    {
        const uint32_t codePoint = UTF8DecodeNext(cursor, end);
        if (codePoint < 0x10000)
        {
            emit(static_cast<uint16_t>(codePoint));
        }
        else
        {
            // 0xD7C0 is 0xD800 less 0x10000 >> 10, which takes off the offset and adds the base in
            // one step: 0x1F600 gives 0x7D + 0xD7C0 = 0xD83D, then 0xDE00 for the low half.
            emit(static_cast<uint16_t>((codePoint >> 10) + 0xD7C0));
            emit(static_cast<uint16_t>((codePoint & 0x3FF) | 0xDC00));
        }
    }
}
} // namespace

bool ConvertUTF8ToUTF16(const char* bytes, size_t byteCount, uint16_t* out, size_t& unitCount)
{
    size_t count = 0;
    // There is no check on out: a unit takes at least one byte of input, and the two units of a
    // pair take four, so byteCount units suffice.
    ForEachUTF16Unit(bytes, byteCount, [&](uint16_t unit) { out[count++] = unit; });
    unitCount = count;
    return true;
}

bool ConvertUTF8ToUTF16Array(const core::string& text, dynamic_array<uint16_t>& out)
{
    out.clear();
    // One unit per byte is the most that can come out, so the array need not grow during the loop.
    if (out.capacity() < text.size())
        out.SetCapacity(text.size());
    ForEachUTF16Unit(text.data(), text.size(), [&](uint16_t unit) { out.push_back(unit); });
    return true;
}

bool ConvertUTF16ToUTF8(const uint16_t* units, size_t unitCount, char* out, size_t& byteCount)
{
    char* cursor = out;
    for (size_t i = 0; i < unitCount;)
    {
        size_t consumed;
        // One unit gives at most three bytes and a pair gives four, which is why three bytes per
        // unit are enough.
        cursor = UTF8EncodeCodePoint(DecodeUTF16(units + i, unitCount - i, consumed), cursor);
        i += consumed;
    }
    byteCount = static_cast<size_t>(cursor - out);
    return true;
}

bool ConvertUTF16ToUTF8String(const uint16_t* units, size_t unitCount, core::string& out)
{
    // The old text goes before the units are read, so units must not point into out.
    out.clear();
    if (4 * unitCount >= out.capacity())
        out.Reserve(4 * unitCount);
    for (size_t i = 0; i < unitCount;)
    {
        size_t consumed;
        UTF8AppendCodePoint(DecodeUTF16(units + i, unitCount - i, consumed), out);
        i += consumed;
    }
    return true;
}

/*
 * Splits UTF-16 text into composed character sequences and uses them to find emoji and to count
 * characters as a user sees them. ForEachSequence drives both, calling SequenceEnd for each
 * boundary. The character limit works apart from that, on plain UTF-16 units, and only takes care
 * not to split a surrogate pair. The conversions at the end let callers holding UTF-8 bytes
 * translate text and offsets to those units and back.
 */
#include "platform/ios/KeyboardTextRules.h"

#include <algorithm>
#include <iterator>

#include "core/strings/UTF8.h"

namespace
{
// Both ends are inclusive. A unit has 16 bits, so code points from 0x10000 up cannot be listed and
// are tested by value instead.
struct CodeRange
{
    char16_t first, last;
};

// First units that make a sequence an emoji on their own.
constexpr CodeRange kEmojiStarts[] = {
    {0x00A9, 0x00A9}, {0x00AE, 0x00AE}, {0x203C, 0x203C}, {0x2049, 0x2049}, {0x2122, 0x2122}, {0x2139, 0x2139}, {0x2194, 0x2199},
    {0x21A9, 0x21AA}, {0x231A, 0x231B}, {0x2328, 0x2328}, {0x23CF, 0x23CF}, {0x23E9, 0x23F3}, {0x23F8, 0x23FA}, {0x25AA, 0x25AB},
    {0x25B6, 0x25B6}, {0x25C0, 0x25C0}, {0x25FB, 0x25FE}, {0x2600, 0x2604}, {0x260E, 0x260E}, {0x2611, 0x2611}, {0x2614, 0x2615},
    {0x2618, 0x2618}, {0x261D, 0x261D}, {0x2620, 0x2620}, {0x2622, 0x2623}, {0x2626, 0x2626}, {0x262A, 0x262A}, {0x262E, 0x262F},
    {0x2638, 0x263A}, {0x2648, 0x2653}, {0x2660, 0x2660}, {0x2663, 0x2663}, {0x2665, 0x2666}, {0x2668, 0x2668}, {0x267B, 0x267B},
    {0x267F, 0x267F}, {0x2692, 0x2694}, {0x2696, 0x2697}, {0x2699, 0x2699}, {0x269B, 0x269C}, {0x26A0, 0x26A1}, {0x26AA, 0x26AB},
    {0x26B0, 0x26B1}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5}, {0x26C8, 0x26C8}, {0x26CE, 0x26CF}, {0x26D1, 0x26D1}, {0x26D3, 0x26D4},
    {0x26E9, 0x26EA}, {0x26F0, 0x26F5}, {0x26F7, 0x26FA}, {0x26FD, 0x26FD}, {0x2702, 0x2702}, {0x2705, 0x2705}, {0x2708, 0x270D},
    {0x270F, 0x270F}, {0x2712, 0x2712}, {0x2714, 0x2714}, {0x2716, 0x2716}, {0x271D, 0x271D}, {0x2721, 0x2721}, {0x2728, 0x2728},
    {0x2733, 0x2734}, {0x2744, 0x2744}, {0x2747, 0x2747}, {0x274C, 0x274C}, {0x274E, 0x274E}, {0x2753, 0x2755}, {0x2757, 0x2757},
    {0x2763, 0x2764}, {0x2795, 0x2797}, {0x27A1, 0x27A1}, {0x27B0, 0x27B0}, {0x27BF, 0x27BF}, {0x2934, 0x2935}, {0x2B05, 0x2B07},
    {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55}, {0x3030, 0x3030}, {0x303D, 0x303D}, {0x3297, 0x3297}, {0x3299, 0x3299},
};

// Units that extend the sequence before them.
constexpr CodeRange kExtenders[] = {
    {0x0300, 0x036F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200D, 0x200D}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
};

constexpr char16_t kJoiner = 0x200D, kKeycap = 0x20E3;

bool InRanges(char16_t unit, const CodeRange* begin, const CodeRange* end)
{
    return std::any_of(begin, end, [unit](const CodeRange& r) { return unit >= r.first && unit <= r.last; });
}

bool IsHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Joins a surrogate pair into one code point: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 =
// 0x1F600. A half without its partner comes back as it is and counts as one unit.
char32_t CodePointAt(const std::u16string& text, size_t i)
{
    if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1]))
        return 0x10000 + ((char32_t(text[i]) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
    return text[i];
}

size_t UnitsOf(char32_t codePoint)
{
    return codePoint >= 0x10000 ? 2 : 1;
}

// The end of the composed character sequence that starts at `begin`.
size_t SequenceEnd(const std::u16string& text, size_t begin)
{
    // The first code point is taken whatever it is, even a stray extender. The result is therefore
    // past `begin`, which is what lets ForEachSequence finish.
    size_t end = begin + UnitsOf(CodePointAt(text, begin));
    while (end < text.size())
    {
        const char32_t next = CodePointAt(text, end);
        // Skin tones lie above 16 bits, so the extender table cannot hold them.
        const bool skinTone = next >= 0x1F3FB && next <= 0x1F3FF;
        if (!skinTone && !InRanges(text[end], std::begin(kExtenders), std::end(kExtenders)))
            break;
        const bool joins = text[end] == kJoiner;
        end += UnitsOf(next);
        // A joiner also takes in the code point after it, so two emoji linked by 0x200D form one
        // sequence. A joiner at the very end of the text simply closes it.
        if (joins && end < text.size())
            end += UnitsOf(CodePointAt(text, end));
    }
    return end;
}

// Calls visit with half-open ranges that cover the text in order without gaps. Empty text gives no
// call.
template<class Visit>
void ForEachSequence(const std::u16string& text, Visit visit)
{
    for (size_t begin = 0; begin < text.size();)
    {
        const size_t end = SequenceEnd(text, begin);
        visit(begin, end);
        begin = end;
    }
}

bool IsEmojiSequence(const std::u16string& text, size_t begin, size_t end)
{
    const char32_t first = CodePointAt(text, begin);
    if (first >= 0x1D000 && first <= 0x1F9FF)
        return true;
    // The base of a keycap is an ordinary character: "1" followed by 0x20E3 matches here, while
    // "1" alone does not.
    if (end - begin >= 2 && text[begin + 1] == kKeycap)
        return true;
    return InRanges(text[begin], std::begin(kEmojiStarts), std::end(kEmojiStarts));
}
}  // namespace

bool ContainsEmoji(const std::u16string& text)
{
    bool found = false;
    ForEachSequence(text, [&](size_t begin, size_t end) { found = found || IsEmojiSequence(text, begin, end); });
    return found;
}

// The letter e followed by 0x0301 counts as one, though it is two units long.
size_t CountComposedCharacters(const std::u16string& text)
{
    size_t count = 0;
    ForEachSequence(text, [&](size_t, size_t) { ++count; });
    return count;
}

CharacterLimitEdit ApplyCharacterLimit(const std::u16string& current, size_t location, size_t length, const std::u16string& replacement,
                                       int32_t limit)
{
    CharacterLimitEdit edit;
    // The location is checked first so that the subtraction after it cannot wrap below zero. A
    // limit of zero or less means no limit.
    if (limit <= 0 || location > current.size() || length > current.size() - location)
        return edit;
    const size_t kept = current.size() - length;
    const size_t newLength = kept + replacement.size();
    // An edit that shortens the text passes even if the result is still too long: with a limit of
    // 5, cutting 10 units to 8 is allowed.
    if (newLength <= size_t(limit) || newLength < current.size())
        return edit;
    // The room left is the limit less the kept units. Replacing 2 of 5 units under a limit of 6
    // keeps 3, so 2 + 6 - 5 = 3 units fit. Adding before subtracting keeps the unsigned value from
    // wrapping.
    size_t fits = kept >= size_t(limit) ? 0 : length + size_t(limit) - current.size();
    // Half a surrogate pair would reach the text as a replacement character.
    if (fits > 0 && IsHighSurrogate(replacement[fits - 1]))
        --fits;
    edit.limited = true;
    edit.text = current;
    edit.text.replace(location, length, replacement.substr(0, fits));
    return edit;
}

std::u16string ToUTF16(const std::string& text)
{
    // UTF-16 never needs more units than UTF-8 has bytes, so this size is enough before the trim.
    std::u16string out(text.size(), u'\0');
    size_t count = 0;
    ConvertUTF8ToUTF16(text.data(), text.size(), reinterpret_cast<uint16_t*>(out.data()), count);
    out.resize(count);
    return out;
}

std::string ToUTF8(const std::u16string& text)
{
    // One unit needs at most three bytes; a surrogate pair needs four for its two units.
    std::string out(text.size() * 3, '\0');
    size_t count = 0;
    ConvertUTF16ToUTF8(reinterpret_cast<const uint16_t*>(text.data()), text.size(), out.data(), count);
    out.resize(count);
    return out;
}

size_t UTF16Offset(const std::string& text, size_t byteOffset)
{
    return ToUTF16(text.substr(0, std::min(byteOffset, text.size()))).size();
}

size_t UTF8Offset(const std::string& text, size_t unitOffset)
{
    const std::u16string units = ToUTF16(text);
    // Offsets past the end are clamped to it. For "a" followed by 0x1F600, offset 2 falls inside
    // the pair, steps back to 1 and gives byte 1.
    size_t end = std::min(unitOffset, units.size());
    // An offset between the halves of a pair stands for the start of its character.
    if (end > 0 && end < units.size() && IsHighSurrogate(units[end - 1]) && IsLowSurrogate(units[end]))
        --end;
    return ToUTF8(units.substr(0, end)).size();
}

/*
 * Tests, searches and edits on C strings and views, with no state kept between calls. Prefix tests
 * and three-way comparisons share templates that take a fold, either the raw byte or its lowercase
 * ASCII form, and both split functions share one walk that hands each part to a callback. Joined,
 * replaced or hex text is assembled in a temporary under the TempAlloc label, then returned or
 * passed to the caller's string, except when ReplaceAll can overwrite in place.
 */
#include "core/strings/StringUtilities.h"

#include <cctype>
#include <cstring>
#include <string.h>

char ToLowerASCII(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

namespace
{
int LowerByte(char c)
{
    // Through unsigned char, so that bytes from 0x80 up sort after ASCII instead of turning
    // negative.
    return static_cast<unsigned char>(ToLowerASCII(c));
}

template<typename Fold>
bool BeginsWithFolded(const char* text, const char* prefix, Fold fold)
{
    for (; *prefix != '\0'; ++text, ++prefix)
    {
        // A text shorter than the prefix stops here: its NUL differs from the prefix byte, so
        // nothing past the terminator is read.
        if (fold(*text) != fold(*prefix))
            return false;
    }
    return true;
}

int Byte(char c)
{
    return static_cast<unsigned char>(c);
}
} // namespace

bool BeginsWith(const char* text, const char* prefix)
{
    return BeginsWithFolded(text, prefix, Byte);
}

bool BeginsWithCaseInsensitive(const char* text, const char* prefix)
{
    return BeginsWithFolded(text, prefix, LowerByte);
}

bool EndsWith(const char* text, size_t textLength, const char* suffix, size_t suffixLength)
{
    // The length test comes first because the subtraction would point before the text for a longer
    // suffix.
    return textLength >= suffixLength && std::memcmp(text + textLength - suffixLength, suffix, suffixLength) == 0;
}

bool EndsWithCaseInsensitive(const char* text, size_t textLength, const char* suffix, size_t suffixLength)
{
    if (textLength < suffixLength)
        return false;
    const char* tail = text + textLength - suffixLength;
    for (size_t i = 0; i < suffixLength; ++i)
    {
        if (LowerByte(tail[i]) != LowerByte(suffix[i]))
            return false;
        // A NUL reached in both ends the comparison as a match; bytes behind it are not looked at.
        if (tail[i] == '\0')
            break;
    }
    return true;
}

namespace
{
template<typename Fold>
int CompareFolded(const char* a, const char* b, size_t n, Fold fold)
{
    for (size_t i = 0; i < n; ++i)
    {
        const int ca = fold(a[i]);
        const int cb = fold(b[i]);
        // ca == 0 here means both strings ended together, so the difference is 0. With LowerByte,
        // "A" against "_" gives 97 - 95 = 2, although the raw 'A' is below '_'.
        if (ca != cb || ca == 0)
            return ca - cb;
    }
    return 0;
}
} // namespace

int CompareCStrings(const char* a, const char* b)
{
    // With SIZE_MAX as the bound only a difference or the terminator ends the loop.
    return CompareFolded(a, b, SIZE_MAX, Byte);
}

int CompareCaseInsensitive(const char* a, const char* b)
{
    return CompareFolded(a, b, SIZE_MAX, LowerByte);
}

int CompareCaseInsensitiveN(const char* a, const char* b, size_t n)
{
    return CompareFolded(a, b, n, LowerByte);
}

const char* FindInBoundedText(const char* text, const char* needle, size_t n)
{
    const size_t needleLength = std::strlen(needle);
    // An empty needle matches at the start, even when n is 0.
    if (needleLength == 0)
        return text;
    if (n < needleLength)
        return nullptr;
    // A match lies before the text's terminator and within the bound; the C library's
    // search stays linear where comparing at each start in turn would not.
    const size_t length = strnlen(text, n);
    return static_cast<const char*>(memmem(text, length, needle, needleLength));
}

bool HasURLScheme(core::string_ref text)
{
    if (text.size() < 4)
        return false;
    size_t i = 0;
    while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i])))
        ++i;
    return i > 0 && text.substr(i).substr(0, 3) == core::string_ref("://", 3);
}

void ConcatWithSeparator(core::string_ref a, core::string_ref separator, core::string_ref b, core::string& out)
{
    // a and b may be views of out's own text, so out stays untouched until all the pieces have
    // been copied.
    core::string result(MemLabelId::TempAlloc);
    result.Reserve(a.size() + separator.size() + b.size());
    result.append(a);
    if (!a.empty() && !b.empty())
        result.append(separator);
    result.append(b);
    out.MoveAssign(result);
}

core::string JoinStrings(const dynamic_array<core::string>& parts, core::string_ref separator)
{
    core::string result(MemLabelId::TempAlloc);
    if (parts.empty())
        return result;
    // The early return for no parts keeps size() - 1 from wrapping.
    size_t total = separator.size() * (parts.size() - 1);
    for (const core::string& part : parts)
        total += part.size();
    if (total > core::StringStorageDefault::kInPlaceCapacity - 1)
        result.Reserve(total);
    for (size_t i = 0; i < parts.size(); ++i)
    {
        if (i != 0)
            result.append(separator);
        result.append(parts[i]);
    }
    return result;
}

namespace
{
// The limit counts down with each part appended and stops the search at 1, leaving the rest whole:
// "a,b,c" with limit 2 gives "a" and "b,c". A limit of 0 never reaches 1 because it is not
// decremented.
template<typename AppendPart>
void Split(core::string_ref text, char separator, size_t limit, AppendPart append)
{
    size_t position = 0;
    while (limit != 1 && position < text.size())
    {
        const size_t found = text.find(separator, position);
        if (found == core::string_ref::npos)
            break;
        // Adjacent separators enclose nothing: they append no part and use up none of the limit.
        if (found > position)
        {
            append(text.substr(position, found - position));
            if (limit != 0)
                --limit;
        }
        position = found + 1;
    }
    if (position < text.size())
        append(text.substr(position));
}
} // namespace

void SplitToViews(core::string_ref text, char separator, dynamic_array<core::string_ref>& out, size_t limit)
{
    // The parts point into text, so its characters must outlive the views in out.
    Split(text, separator, limit, [&](core::string_ref part) { out.push_back(part); });
}

void SplitToStrings(core::string_ref text, char separator, dynamic_array<core::string>& out, size_t limit)
{
    Split(text, separator, limit, [&](core::string_ref part) { out.EmplaceBackFromView(part); });
}

core::string_ref TrimChars(core::string_ref text, const char* set)
{
    if (*set == '\0')
        return text;
    // strchr also finds the set's own terminator, so a NUL in the text has to be excluded
    // explicitly or it would be trimmed.
    const auto inSet = [set](char c) { return c != '\0' && std::strchr(set, c) != nullptr; };
    size_t first = 0;
    size_t last = text.size();
    while (first < last && inSet(text[first]))
        ++first;
    while (last > first && inSet(text[last - 1]))
        --last;
    // When everything is trimmed the result is the default view with null data, not an empty view
    // into text.
    if (first == last)
        return core::string_ref();
    return text.substr(first, last - first);
}

void ReplaceAll(core::string& text, core::string_ref from, core::string_ref to, size_t start)
{
    // An empty needle is found at every position without moving forward, so the loops below would
    // not end.
    if (from.empty())
        return;
    // In place only when neither view lies in the text: the writes would change them.
    const auto inText = [&text](core::string_ref view) { return view.data() < text.data() + text.size() && view.end() > text.data(); };
    if (from.size() == to.size() && !inText(from) && !inText(to))
    {
        char* data = text.MutableDataAt(0);
        const size_t length = text.size();
        for (size_t found = core::string_ref(data, length).find(from, start); found != core::string_ref::npos;
             found = core::string_ref(data, length).find(from, found + from.size()))
            std::memcpy(data + found, to.data(), to.size());
        return;
    }
    // source still views the old text, which has to stay unchanged until the final Assign.
    const core::string_ref source(text);
    core::string result(MemLabelId::TempAlloc);
    if (source.size() > core::StringStorageDefault::kInPlaceCapacity - 1)
        result.Reserve(source.size());
    size_t copied = std::min(start, source.size());
    result.append(source.substr(0, copied));
    // copied is the end of the source already dealt with. Replacing "aa" by "b" in "aaa" finds 0,
    // appends "b", moves copied to 2 and leaves the last "a": "ba".
    for (size_t found = source.find(from, copied); found != core::string_ref::npos; found = source.find(from, copied))
    {
        result.append(source.substr(copied, found - copied));
        result.append(to);
        copied = found + from.size();
    }
    result.append(source.substr(copied));
    text.Assign(result);
}

namespace
{
uint8_t HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<uint8_t>(c - '0');
    // The mask keeps a character that is no digit within four bits: 'f' gives 15, 'g' gives 16 &
    // 0xF = 0.
    return static_cast<uint8_t>((ToLowerASCII(c) - 'a' + 10) & 0xF);
}
} // namespace

void HexToBytes(const char* hex, size_t byteCount, uint8_t* out)
{
    for (size_t i = 0; i < byteCount; ++i)
        out[i] = static_cast<uint8_t>(HexDigitValue(hex[2 * i]) << 4 | HexDigitValue(hex[2 * i + 1]));
}

void BytesToHex(const uint8_t* bytes, size_t count, char* out)
{
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < count; ++i)
    {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0xF];
    }
}

core::string BytesToHexString(const uint8_t* bytes, size_t count)
{
    core::string result(MemLabelId::TempAlloc);
    // The new bytes start undefined; BytesToHex then writes all 2 * count of them.
    result.ResizeUninitialized(2 * count);
    BytesToHex(bytes, count, result.MutableDataAt(0));
    return result;
}

size_t CopyStringTruncated(char* destination, const char* source, size_t capacity, size_t count)
{
    // Without room for the NUL nothing is written, and capacity - 1 below would wrap.
    if (capacity == 0)
        return 0;
    const size_t copied = std::min(count, capacity - 1);
    // The copy does not stop at a NUL, so source must have this many readable bytes.
    std::memcpy(destination, source, copied);
    destination[copied] = '\0';
    return copied;
}

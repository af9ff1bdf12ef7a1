/*
 * Compares and searches text byte by byte, with case folding left to Fold. Exact search is handed
 * to core::Find, while case-insensitive search runs its own matcher over folded bytes.
 */
#include "core/utilities/TextSearch.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

namespace
{
    unsigned char Fold(char c, bool caseInsensitive)
    {
        // tolower is undefined for negative values other than EOF, which a signed char above 127
        // would become.
        const unsigned char byte = static_cast<unsigned char>(c);
        return caseInsensitive ? static_cast<unsigned char>(std::tolower(byte)) : byte;
    }

    // Does no bounds check: the caller ensures that needle.size() bytes follow `at`.
    bool MatchesAt(core::string_ref text, size_t at, core::string_ref needle, bool caseInsensitive)
    {
        for (size_t i = 0; i < needle.size(); ++i)
        {
            if (Fold(text[at + i], caseInsensitive) != Fold(needle[i], caseInsensitive))
                return false;
        }
        return true;
    }

    // Knuth-Morris-Pratt over folded bytes: linear in both lengths, where trying
    // each start in turn would compare most of the needle again at every one.
    ptrdiff_t FindFolded(core::string_ref text, core::string_ref needle, size_t start)
    {
        // start is tested first, because the unsigned subtraction would wrap if it lay past the
        // end.
        if (start > text.size() || needle.size() > text.size() - start)
            return -1;
        if (needle.empty())
            return static_cast<ptrdiff_t>(start);
        // border[i]: length of the longest proper prefix of needle[0..i] that also ends it.
        std::vector<size_t> border(needle.size(), 0);
        // For "abab" the borders become 0, 0, 1, 2.
        for (size_t i = 1, k = 0; i < needle.size(); ++i)
        {
            while (k > 0 && Fold(needle[i], true) != Fold(needle[k], true))
                k = border[k - 1];
            if (Fold(needle[i], true) == Fold(needle[k], true))
                ++k;
            border[i] = k;
        }
        for (size_t at = start, k = 0; at < text.size(); ++at)
        {
            // A mismatch shortens the match but never moves back in the text. Searching "aab" in
            // "aaab", the third 'a' drops k from 2 to 1 and then matches again; the 'b' at 3
            // completes it, giving 3 + 1 - 3 = 1.
            while (k > 0 && Fold(text[at], true) != Fold(needle[k], true))
                k = border[k - 1];
            if (Fold(text[at], true) == Fold(needle[k], true))
                ++k;
            if (k == needle.size())
                return static_cast<ptrdiff_t>(at + 1 - needle.size());
        }
        return -1;
    }
}

int CompareWithCase(core::string_ref view, const core::string& text, bool caseInsensitive)
{
    // Length decides only when the common part is equal: "ab" against "abcd" gives -2.
    const size_t common = view.size() < text.size() ? view.size() : text.size();
    for (size_t i = 0; i < common; ++i)
    {
        const int a = Fold(view[i], caseInsensitive);
        const int b = Fold(text[i], caseInsensitive);
        if (a != b)
            return a - b;
    }
    // Clamped: a difference beyond the int range must keep its sign.
    const ptrdiff_t difference = static_cast<ptrdiff_t>(view.size()) - static_cast<ptrdiff_t>(text.size());
    return static_cast<int>(std::clamp<ptrdiff_t>(difference, INT32_MIN, INT32_MAX));
}

bool StartsWithCase(core::string_ref text, core::string_ref prefix, bool caseInsensitive)
{
    // The size test must come first, as MatchesAt relies on it.
    return text.size() >= prefix.size() && MatchesAt(text, 0, prefix, caseInsensitive);
}

ptrdiff_t FindSubstring(core::string_ref text, core::string_ref needle, size_t start)
{
    return core::Find(text, needle.data(), start, needle.size());
}

ptrdiff_t FindSubstringCaseInsensitive(core::string_ref text, core::string_ref needle, size_t start)
{
    return FindFolded(text, needle, start);
}

core::string AppendCharacterCopy(const core::string& text, char c)
{
    core::string copy(text, text.get_memory_label());
    copy.push_back(c);
    return copy;
}

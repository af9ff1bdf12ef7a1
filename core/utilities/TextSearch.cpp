#include "core/utilities/TextSearch.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace
{
    unsigned char Fold(char c, bool caseInsensitive)
    {
        const unsigned char byte = static_cast<unsigned char>(c);
        return caseInsensitive ? static_cast<unsigned char>(std::tolower(byte)) : byte;
    }

    bool MatchesAt(core::string_ref text, size_t at, core::string_ref needle, bool caseInsensitive)
    {
        for (size_t i = 0; i < needle.size(); ++i)
        {
            if (Fold(text[at + i], caseInsensitive) != Fold(needle[i], caseInsensitive))
                return false;
        }
        return true;
    }

    ptrdiff_t Find(core::string_ref text, core::string_ref needle, size_t start, bool caseInsensitive)
    {
        if (start > text.size() || needle.size() > text.size() - start)
            return -1;
        if (needle.empty())
            return static_cast<ptrdiff_t>(start);
        for (size_t at = start; at + needle.size() <= text.size(); ++at)
        {
            if (MatchesAt(text, at, needle, caseInsensitive))
                return static_cast<ptrdiff_t>(at);
        }
        return -1;
    }
}

int CompareWithCase(core::string_ref view, const core::string& text, bool caseInsensitive)
{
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
    return text.size() >= prefix.size() && MatchesAt(text, 0, prefix, caseInsensitive);
}

ptrdiff_t FindSubstring(core::string_ref text, core::string_ref needle, size_t start)
{
    return Find(text, needle, start, false);
}

ptrdiff_t FindSubstringCaseInsensitive(core::string_ref text, core::string_ref needle, size_t start)
{
    return Find(text, needle, start, true);
}

core::string AppendCharacterCopy(const core::string& text, char c)
{
    core::string copy(text, text.get_memory_label());
    copy.push_back(c);
    return copy;
}

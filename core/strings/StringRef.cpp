/*
 * Substring search, character search and byte ordering for string_ref. The view overload of find
 * goes through the free Find and turns its -1 into npos, while the character overload asks memchr
 * directly.
 */
#include "core/strings/StringRef.h"

#include <string.h>

#include <algorithm>

namespace core
{
size_t string_ref::find(string_ref needle, size_t start) const
{
    const ptrdiff_t index = Find(*this, needle.data(), start, needle.size());
    return index < 0 ? npos : static_cast<size_t>(index);
}

size_t string_ref::find(char c, size_t start) const
{
    if (start >= m_Length)
        return npos;
    const void* hit = std::memchr(m_Data + start, c, m_Length - start);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - m_Data) : npos;
}

bool operator<(string_ref a, string_ref b)
{
    const size_t common = std::min(a.size(), b.size());
    // A default view has a null pointer, which memcmp must not get even for zero bytes.
    const int order = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
    return order != 0 ? order < 0 : a.size() < b.size();
}

ptrdiff_t Find(string_ref view, const char* needle, size_t start, size_t needleLength)
{
    if (start > view.size())
        return -1;
    if (needleLength == 0)
        return static_cast<ptrdiff_t>(start);
    // Subtracting cannot wrap, since start is at most the size here; start + needleLength could.
    if (needleLength > view.size() - start)
        return -1;
    // The C library's search stays linear where trying each start in turn would
    // compare most of the needle again at every one.
    const void* hit = memmem(view.data() + start, view.size() - start, needle, needleLength);
    return hit == nullptr ? -1 : static_cast<const char*>(hit) - view.data();
}
} // namespace core

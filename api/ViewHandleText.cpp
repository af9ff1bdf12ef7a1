#include "api/ViewHandleText.h"

#include <charconv>

std::optional<int64_t> ParseViewHandle(const std::string& text)
{
    const char* first = text.data();
    const char* const last = text.data() + text.size();
    if (first != last && *first == '+' && last - first > 1 && first[1] != '-')
        ++first;
    int64_t handle = 0;
    const auto [end, error] = std::from_chars(first, last, handle, 10);
    if (error != std::errc() || end != last)
        return std::nullopt;
    return handle;
}

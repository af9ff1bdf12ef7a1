/*
 * Keeps one lasting copy of each distinct text and hands out plain pointers to it, with a single
 * mutex guarding both containers. Nothing is erased, and neither container moves its elements as
 * it grows, so pointers given out earlier stay valid.
 */
#include "serialization/SerializationNames.h"

#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace
{
std::mutex gNamesMutex;
std::set<std::string, std::less<>> gNames;
std::deque<std::vector<const char*>> gNameLists;

// The caller must already hold gNamesMutex, which cannot be locked twice by one thread.
const char* InternLocked(std::string_view text)
{
    auto found = gNames.find(text);
    if (found == gNames.end())
        found = gNames.emplace(text).first;
    return found->c_str();
}
}

const char* InternSerializationName(std::string_view text)
{
    std::lock_guard lock(gNamesMutex);
    return InternLocked(text);
}

const char* const* InternSerializationNameList(const std::string_view* names, size_t count)
{
    if (count == 0)
        return nullptr;
    std::lock_guard lock(gNamesMutex);
    std::vector<const char*>& list = gNameLists.emplace_back();
    for (size_t i = 0; i < count; ++i)
        list.push_back(InternLocked(names[i]));
    list.push_back(nullptr);
    // Taken only after the last push_back, since any push may move the list's storage.
    return list.data();
}

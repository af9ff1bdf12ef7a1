#include "sdk/apple/foundation/DictionaryEntries.h"

#include <string>
#include <unordered_map>
#include <utility>

PlistValue::Dictionary WithUniqueKeys(PlistValue::Dictionary entries)
{
    std::unordered_map<std::string, std::size_t> firstPlace;
    PlistValue::Dictionary unique;
    unique.reserve(entries.size());
    for (PlistValue::Entry& entry : entries) {
        const auto [place, isNew] = firstPlace.emplace(entry.first, unique.size());
        if (isNew)
            unique.push_back(std::move(entry));
        else
            unique[place->second].second = std::move(entry.second);
    }
    return unique;
}

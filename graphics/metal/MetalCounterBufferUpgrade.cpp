#include "graphics/metal/MetalCounterBufferUpgrade.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>

namespace
{
const char* const kDataPointerPattern =
    R"((\s*)(\S+) = reinterpret_cast<device (\S+)_Type \*> \(reinterpret_cast<device atomic_uint \*> \((\S+)\) \+ 1\);)";
const char* const kCounterDeclarationPattern = R"((\s*)device atomic_uint \*(\S+)_counter = reinterpret_cast<device atomic_uint \*> \((\S+)\);)";
const char* const kBufferParameterPattern = R"(( \*|\& )(\S+) \[\[ buffer\((\d+)\) \]\])";

// Removes the counters declared inside their own buffer and names those buffers.
std::string RemoveInBufferCounters(const std::string& text, std::map<std::string, int32_t>& counted)
{
    const std::regex pattern(kCounterDeclarationPattern);
    std::string kept;
    auto position = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
    {
        const std::smatch& match = *it;
        if (match[2].str() != match[3].str())
            continue;
        kept.append(position, match[0].first);
        position = match[0].second;
        counted.emplace(match[2].str(), 0);
    }
    kept.append(position, text.cend());
    return kept;
}
}  // namespace

bool UpgradeCounterBuffers(const char* source, size_t length, std::string& upgraded, uint8_t counterRemap[kMetalBufferSlotCount],
                           std::string& error)
{
    const std::string text(source, length);
    const std::regex dataPointer(kDataPointerPattern);
    if (!std::regex_search(text, dataPointer))
        return false;

    std::map<std::string, int32_t> counted;
    const std::string working = RemoveInBufferCounters(text, counted);
    std::string output;
    auto position = working.cbegin();
    if (!counted.empty())
    {
        uint32_t freeSlots = (1u << kMetalBufferSlotCount) - 1;
        const std::regex parameter(kBufferParameterPattern);
        for (std::sregex_iterator it(working.begin(), working.end(), parameter), end; it != end; ++it)
        {
            const std::smatch& match = *it;
            const std::string digits = match[3].str();
            // Indices past the slot table are kept as written and take no slot.
            const int32_t index = digits.size() <= 4 ? std::atoi(digits.c_str()) : -1;
            auto name = counted.find(match[2].str());
            if (name != counted.end())
                name->second = index;
            output.append(position, match[0].second);
            position = match[0].second;
            if (index >= 0 && index < kMetalBufferSlotCount)
                freeSlots &= ~(1u << index);
        }
        for (const auto& [name, index] : counted)
        {
            if (freeSlots == 0)
            {
                char message[256];
                std::snprintf(message, sizeof(message),
                              "[Metal] Binary Shader Upgrade Error: Failed to add counter buffers due to too many buffer bindings (max is "
                              "%d).\nCounters in Metal are bound as separate buffers and they do count towards this limit.\n",
                              kMetalBufferSlotCount);
                error = message;
                return false;
            }
            const int32_t slot = __builtin_ctz(freeSlots);
            freeSlots &= freeSlots - 1;
            output += ",\n\t\tdevice atomic_uint* " + name + "_counter [[ buffer(" + std::to_string(slot) + ") ]]";
            if (index >= 0 && index < kMetalBufferSlotCount)
                counterRemap[index] = static_cast<uint8_t>(slot + 1);
        }
    }
    for (std::sregex_iterator it(position, working.cend(), dataPointer), end; it != end; ++it)
    {
        output.append(position, (*it)[0].first);
        position = (*it)[0].second;
    }
    output.append(position, working.cend());
    upgraded = std::move(output);
    return true;
}

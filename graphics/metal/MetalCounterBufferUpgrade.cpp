#include "graphics/metal/MetalCounterBufferUpgrade.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>

// The three line forms are read by hand rather than with std::regex: its
// executor recurses once per character and ran out of stack on a long line
// (a constant array, minified code). Each reader gives the leftmost match the
// regular expression in its comment gives, with the same captures; \s is
// " \t\n\v\f\r" and \S any other byte, as in the classic locale. A \S+ or \s*
// capture cannot cross into the other class, so a match is fixed by where its
// literal core sits, and the cores in text order give the matches in order.
namespace
{
struct LineMatch
{
    size_t begin;
    size_t end;
    std::string_view name;   // second capture
    std::string_view value;  // third capture (the counter's buffer, or the buffer index)
};

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsNotSpace(char c)
{
    return !IsSpace(c);
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The end of the run of bytes of one class starting at `at`.
template <typename Class>
size_t RunEnd(std::string_view text, size_t at, Class inClass)
{
    while (at < text.size() && inClass(text[at]))
        ++at;
    return at;
}

// The start of the run of bytes of one class ending at `at`, no earlier than `from`.
template <typename Class>
size_t RunStart(std::string_view text, size_t at, size_t from, Class inClass)
{
    while (at > from && inClass(text[at - 1]))
        --at;
    return at;
}

// "(\S+)suffix" where the pattern puts a space after the suffix: the capture
// can only end where the token starting at `at` ends, less the suffix. Gives
// the token's end.
std::optional<size_t> TokenEndingWith(std::string_view text, size_t at, std::string_view suffix)
{
    const size_t end = RunEnd(text, at, IsNotSpace);
    if (end - at <= suffix.size() || text.substr(end - suffix.size(), suffix.size()) != suffix)
        return std::nullopt;
    return end;
}

bool HasAt(std::string_view text, size_t at, std::string_view literal)
{
    return text.substr(at, literal.size()) == literal;
}

// (\s*)(\S+) = reinterpret_cast<device (\S+)_Type \*> \(reinterpret_cast<device atomic_uint \*> \((\S+)\) \+ 1\);
std::optional<LineMatch> FindDataPointer(std::string_view text, size_t from)
{
    constexpr std::string_view kAssign = " = reinterpret_cast<device ";
    constexpr std::string_view kCast = " *> (reinterpret_cast<device atomic_uint *> (";
    constexpr std::string_view kPlusOne = " + 1);";
    for (size_t assign = text.find(kAssign, from); assign != std::string_view::npos; assign = text.find(kAssign, assign + 1))
    {
        const size_t name = RunStart(text, assign, from, IsNotSpace);
        if (name == assign)
            continue;
        const std::optional<size_t> type = TokenEndingWith(text, assign + kAssign.size(), "_Type");
        if (!type || !HasAt(text, *type, kCast))
            continue;
        const std::optional<size_t> buffer = TokenEndingWith(text, *type + kCast.size(), ")");
        if (!buffer || !HasAt(text, *buffer, kPlusOne))
            continue;
        return LineMatch{RunStart(text, name, from, IsSpace), *buffer + kPlusOne.size(), {}, {}};
    }
    return std::nullopt;
}

// (\s*)device atomic_uint \*(\S+)_counter = reinterpret_cast<device atomic_uint \*> \((\S+)\);
std::optional<LineMatch> FindCounterDeclaration(std::string_view text, size_t from)
{
    constexpr std::string_view kDeclaration = "device atomic_uint *";
    constexpr std::string_view kNameSuffix = "_counter";
    constexpr std::string_view kCast = " = reinterpret_cast<device atomic_uint *> (";
    constexpr std::string_view kClose = ");";
    for (size_t declaration = text.find(kDeclaration, from); declaration != std::string_view::npos;
         declaration = text.find(kDeclaration, declaration + 1))
    {
        const size_t name = declaration + kDeclaration.size();
        const std::optional<size_t> nameEnd = TokenEndingWith(text, name, kNameSuffix);
        if (!nameEnd || !HasAt(text, *nameEnd, kCast))
            continue;
        // The buffer capture is greedy and nothing after ");" bounds it: it
        // ends at the token's last ");".
        const size_t buffer = *nameEnd + kCast.size();
        const size_t tokenEnd = RunEnd(text, buffer, IsNotSpace);
        if (tokenEnd - buffer < 1 + kClose.size())
            continue;
        const size_t close = text.rfind(kClose, tokenEnd - kClose.size());
        if (close == std::string_view::npos || close <= buffer)
            continue;
        return LineMatch{RunStart(text, declaration, from, IsSpace), close + kClose.size(),
                         text.substr(name, *nameEnd - kNameSuffix.size() - name), text.substr(buffer, close - buffer)};
    }
    return std::nullopt;
}

// ( \*|\& )(\S+) \[\[ buffer\((\d+)\) \]\]
std::optional<LineMatch> FindBufferParameter(std::string_view text, size_t from)
{
    constexpr std::string_view kAttribute = " [[ buffer(";
    constexpr std::string_view kClose = ") ]]";
    for (size_t attribute = text.find(kAttribute, from); attribute != std::string_view::npos;
         attribute = text.find(kAttribute, attribute + 1))
    {
        const size_t token = RunStart(text, attribute, from, IsNotSpace);
        // "& " starts further left than " *", so it wins when both fit.
        size_t begin = 0;
        size_t name = 0;
        if (token >= from + 2 && HasAt(text, token - 2, "& ") && token < attribute)
        {
            begin = token - 2;
            name = token;
        }
        else if (token >= from + 1 && HasAt(text, token - 1, " *") && token + 1 < attribute)
        {
            begin = token - 1;
            name = token + 1;
        }
        else
        {
            continue;
        }
        const size_t digits = attribute + kAttribute.size();
        const size_t digitsEnd = RunEnd(text, digits, IsDigit);
        if (digitsEnd == digits || !HasAt(text, digitsEnd, kClose))
            continue;
        return LineMatch{begin, digitsEnd + kClose.size(), text.substr(name, attribute - name), text.substr(digits, digitsEnd - digits)};
    }
    return std::nullopt;
}

// Removes the counters declared inside their own buffer and names those buffers.
std::string RemoveInBufferCounters(std::string_view text, std::map<std::string, int32_t>& counted)
{
    std::string kept;
    size_t position = 0;
    for (std::optional<LineMatch> match = FindCounterDeclaration(text, 0); match; match = FindCounterDeclaration(text, match->end))
    {
        if (match->name != match->value)
            continue;
        kept.append(text.substr(position, match->begin - position));
        position = match->end;
        // -1 until its parameter is found: a buffer bound nowhere remaps no entry.
        counted.emplace(match->name, -1);
    }
    kept.append(text.substr(position));
    return kept;
}

// Counters no longer sit in front of the data, in any function of the source.
std::string RemoveDataPointers(std::string_view text)
{
    std::string kept;
    size_t position = 0;
    for (std::optional<LineMatch> match = FindDataPointer(text, 0); match; match = FindDataPointer(text, match->end))
    {
        kept.append(text.substr(position, match->begin - position));
        position = match->end;
    }
    kept.append(text.substr(position));
    return kept;
}
}  // namespace

bool UpgradeCounterBuffers(const char* source, size_t length, std::string& upgraded, uint8_t counterRemap[kMetalBufferSlotCount],
                           std::string& error)
{
    const std::string_view text(source, length);
    if (!FindDataPointer(text, 0))
        return false;

    std::map<std::string, int32_t> counted;
    const std::string working = RemoveDataPointers(RemoveInBufferCounters(text, counted));
    const std::string_view view(working);
    std::string output;
    size_t position = 0;
    if (!counted.empty())
    {
        uint32_t freeSlots = (1u << kMetalBufferSlotCount) - 1;
        for (std::optional<LineMatch> match = FindBufferParameter(view, 0); match; match = FindBufferParameter(view, match->end))
        {
            const std::string digits(match->value);
            // Indices past the slot table are kept as written and take no slot.
            const int32_t index = digits.size() <= 4 ? std::atoi(digits.c_str()) : -1;
            auto name = counted.find(std::string(match->name));
            if (name != counted.end())
                name->second = index;
            output.append(view.substr(position, match->end - position));
            position = match->end;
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
    output.append(view.substr(position));
    upgraded = std::move(output);
    return true;
}

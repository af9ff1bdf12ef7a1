#include "extension/material/ConfigDocument.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <locale>
#include <sstream>
#include <string_view>

namespace
{
// Follows the strings of a text character by character. Inside a string a
// backslash escapes the character after it (an effect's text may hold a quote),
// unless the document is read with backslashes meaning nothing.
class StringTracker
{
public:
    explicit StringTracker(bool escapes) : escapes_(escapes) {}

    // Whether `c` stands outside every string; a quote opening or closing one does not.
    bool outside(char c)
    {
        if (!inString_)
        {
            inString_ = c == '"';
            return !inString_;
        }
        if (escaped_)
            escaped_ = false;
        else if (c == '\\' && escapes_)
            escaped_ = true;
        else if (c == '"')
            inString_ = false;
        return false;
    }

    bool inString() const { return inString_; }

private:
    bool escapes_;
    bool inString_ = false;
    bool escaped_ = false;
};

// Hands `take` each piece of `text` between separators that stand outside
// brackets and strings; brackets inside strings count for nothing (a text or a
// path may hold them). Empty pieces are dropped. The pieces are views: every level of a
// deep file would otherwise hold copies of nearly all of it on the way down.
// Stops handing pieces at the first `take` returns false for. The text ends at
// a bracket closing more than it opened, the one closing the object or list the
// text is the inside of: answers its place, or the text's size when none does
// (a file cut short keeps every byte it has; bytes after it belong to no piece).
template<class Take>
size_t split(std::string_view text, char separator, bool escapes, Take&& take)
{
    int depth = 0;
    StringTracker strings(escapes);
    size_t start = 0;
    bool taking = true;
    size_t i = 0;
    for (; i < text.size(); ++i)
    {
        const char c = text[i];
        if (!strings.outside(c))
            continue;
        if (c == '{' || c == '[')
            ++depth;
        else if (c == '}' || c == ']')
        {
            if (--depth < 0)
                break;
        }
        else if (depth == 0 && c == separator && taking)
        {
            if (i > start)
                taking = take(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (taking && i > start)
        take(text.substr(start, i - start));
    return i;
}

std::string removeSpacesOutsideQuotes(std::string_view text, bool escapes)
{
    std::string kept;
    kept.reserve(text.size());
    StringTracker strings(escapes);
    for (const char c : text)
    {
        // Tabs and carriage returns too: files indented with tabs or ending their
        // lines with "\r\n" would otherwise lose every member that begins a line.
        if (strings.outside(c) && (c == ' ' || c == '\n' || c == '\t' || c == '\r'))
            continue;
        kept.push_back(c);
    }
    return kept;
}

// `text` has no spaces outside quotes left: the document's text lost them once,
// and every piece of it starts outside quotes. `budget` is the nodes still to be
// made; a node takes its place before its children are made.
ConfigNode parseNode(std::string key, std::string_view text, bool escapes, ConfigNodeList* nodes, int32_t depth, int32_t& budget)
{
    ConfigNode node;
    node.key = std::move(key);
    node.nodes = nodes;
    node.text = text;
    if (text.size() < 2 || depth >= kMaxConfigDepth || (text[0] != '{' && text[0] != '['))
    {
        node.kind = ConfigNode::kValue;
        return node;
    }
    node.kind = text[0] == '{' ? ConfigNode::kObject : ConfigNode::kArray;
    const std::string_view inside = text.substr(1);
    const size_t insideEnd = split(inside, ',', escapes, [&](std::string_view piece) {
        if (budget == 0)
            return false;
        --budget;
        std::string_view parts[2];
        size_t partCount = 0;
        split(piece, ':', escapes, [&](std::string_view part) {
            if (partCount < 2)
                parts[partCount] = part;
            ++partCount;
            return true;
        });
        std::string childKey;
        std::string_view value;
        if (partCount > 1 && parts[0].size() > 1)
        {
            childKey = parts[0].substr(1, parts[0].size() - 2);
            value = parts[1];
        }
        else if (partCount != 0)
            value = parts[0];
        ConfigNode child = parseNode(std::move(childKey), value, escapes, nodes, depth + 1, budget);
        nodes->push_back(std::move(child));
        node.children.push_back(int64_t(nodes->size()) - 1);
        return true;
    });
    node.text = inside.substr(0, insideEnd);
    return node;
}

// The files write numbers with a dot and no grouping, whatever locale the host made global.
std::istringstream numberStream(std::string_view text)
{
    std::istringstream stream{std::string(text)};
    stream.imbue(std::locale::classic());
    return stream;
}

template<class Integer>
Integer readInteger(std::string_view text)
{
    std::istringstream stream = numberStream(text);
    Integer value = 0;
    stream >> value;  // out of range: the nearest limit; no number: 0
    return value;
}
}  // namespace

ConfigNode parseDocument(const std::string& text)
{
    auto nodes = std::make_shared<ConfigNodeList>();
    // A UTF-8 byte-order mark some editors save first is no part of the text: kept, the document would read as one value.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    std::string_view body = text;
    if (body.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        body.remove_prefix(kByteOrderMark.size());
    // Written by hand, a folder path may end in a lone backslash: read as an escape,
    // it leaves the rest of the file inside that string, whose end never comes.
    StringTracker strings(true);
    for (const char c : body)
        strings.outside(c);
    const bool escapes = !strings.inString();
    auto kept = std::make_shared<const std::string>(removeSpacesOutsideQuotes(body, escapes));
    int32_t budget = kMaxConfigNodes;
    ConfigNode root = parseNode("", *kept, escapes, nodes.get(), 0, budget);
    root.ownedNodes = std::move(nodes);
    root.ownedText = std::move(kept);
    return root;
}

const ConfigNode* findMember(const ConfigNode& node, const std::string& name)
{
    for (size_t i = 0; i < node.children.size(); ++i)
        if (node.child(i).key == name)
            return &node.child(i);
    return nullptr;
}

bool getBool(const ConfigNode& node, bool fallback, const std::string& name)
{
    const ConfigNode* member = findMember(node, name);
    return member == nullptr ? fallback : member->text == "true";
}

int32_t getInt(const ConfigNode& node, int32_t fallback, const std::string& name)
{
    const ConfigNode* member = findMember(node, name);
    return member == nullptr ? fallback : readInteger<int32_t>(member->text);
}

int64_t getWide(const ConfigNode& node, int64_t fallback, const std::string& name)
{
    const ConfigNode* member = findMember(node, name);
    // In 64 bits: a colour word written as its unsigned value is past the 32-bit signed range.
    return member == nullptr ? fallback : readInteger<int64_t>(member->text);
}

float getFloat(const ConfigNode& node, const std::string& name, float fallback)
{
    const ConfigNode* member = findMember(node, name);
    if (member == nullptr)
        return fallback;
    std::istringstream stream = numberStream(member->text);
    double value = 0;
    stream >> value;
    // Beyond float range: the nearest finite limit, as integers take theirs;
    // an infinity would reach the engine's commands as null.
    return float(std::clamp(value, -double(FLT_MAX), double(FLT_MAX)));
}

std::string getString(const ConfigNode& node, const std::string& fallback, const std::string& name, bool stripQuotes)
{
    const ConfigNode* member = findMember(node, name);
    if (member == nullptr)
        return fallback;
    if (stripQuotes && member->text.size() > 1)
        return std::string(member->text.substr(1, member->text.size() - 2));
    return std::string(member->text);
}

bool readRecord(const ConfigNode& node, const std::string& name, ConfigRecord& record)
{
    const ConfigNode* member = name.empty() ? &node : findMember(node, name);
    // Read as a record, a member written as null would set what the file left out.
    if (member == nullptr || (!name.empty() && member->kind != ConfigNode::kObject))
        return false;
    record.read(*member);
    return true;
}

#pragma once
// The small tree reader of the material files: it splits a text by its
// punctuation into nodes that keep their raw text, and converts a member's
// text when a getter asks. It understands objects, arrays, quoted strings,
// numbers, true and false; it decodes no escapes, checks no syntax and never
// fails: what it does not understand reads as missing members.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct ConfigNode;
using ConfigNodeList = std::vector<ConfigNode>;

struct ConfigNode
{
    enum Kind : int32_t
    {
        kObject = 0,
        kValue = 1,
        kArray = 2,
    };

    std::vector<int64_t> children;  // indices into the node list, in text order
    std::string key;                // without quotes; empty for the root and array elements
    // Between the brackets, or the whole value text with its quotes. A view into
    // the document's one text: a copy per node would hold a deep file once per level.
    std::string_view text;
    const ConfigNodeList* nodes = nullptr;
    Kind kind = kValue;
    // Set on the root only (it is not in the list), so the list holds no reference to itself.
    std::shared_ptr<const ConfigNodeList> ownedNodes;
    std::shared_ptr<const std::string> ownedText;

    const ConfigNode& child(size_t index) const { return (*nodes)[size_t(children[index])]; }
};

// Deeper nesting reads as a value, so a hostile file cannot exhaust the stack.
constexpr int32_t kMaxConfigDepth = 64;
// A node costs far more than the two bytes "1," that make one: past this many,
// the rest of a hostile file reads as missing members, so it cannot exhaust memory.
constexpr int32_t kMaxConfigNodes = 1 << 16;

ConfigNode parseDocument(const std::string& text);
// The first child whose key equals `name` exactly; null when there is none.
const ConfigNode* findMember(const ConfigNode& node, const std::string& name);

bool getBool(const ConfigNode& node, bool fallback, const std::string& name);
int32_t getInt(const ConfigNode& node, int32_t fallback, const std::string& name);
// As getInt, read in 64 bits.
int64_t getWide(const ConfigNode& node, int64_t fallback, const std::string& name);
float getFloat(const ConfigNode& node, const std::string& name, float fallback);
// With `stripQuotes`, a text longer than one character loses its first and last characters.
std::string getString(const ConfigNode& node, const std::string& fallback, const std::string& name, bool stripQuotes);

// Records read themselves from a node.
class ConfigRecord
{
public:
    virtual ~ConfigRecord() = default;
    virtual void read(const ConfigNode& node) = 0;
};

// Reads the member `name` (or the node itself for an empty name) into the record; a missing
// member, or one that is no object (null, a value, a list), leaves it untouched.
bool readRecord(const ConfigNode& node, const std::string& name, ConfigRecord& record);

// Each object of the array member `name` read as one record, in order. A member of
// another kind holds none: an object's members are no records of the list. Nor is an
// entry that is no object (a removed one written as null): it would read as all defaults.
// Records that go by their place (`byPlace`) keep such an entry, read as an empty one,
// or the records after it would move to the places before.
template<class Record>
void readRecords(const ConfigNode& node, const std::string& name, std::vector<Record>& records, bool byPlace = false)
{
    const ConfigNode* array = findMember(node, name);
    if (array == nullptr || array->kind != ConfigNode::kArray)
        return;
    for (size_t i = 0; i < array->children.size(); ++i)
    {
        if (array->child(i).kind != ConfigNode::kObject && !byPlace)
            continue;
        Record record;
        record.read(array->child(i));
        records.push_back(std::move(record));
    }
}

/*
 * Builds a JSON document in memory from named values and prints it on request. Each Transfer call
 * fills a local value through State::TransferNamed, which then attaches it to the current node;
 * BeginNode and EndNode open and close nested objects on a stack. Meta flags are kept on a second
 * stack, so a value inherits those of the levels around it. OutputToString prints the document
 * only, so a node shows up once its EndNode has run.
 */
#include "serialization/JsonTransferWriter.h"

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/strings/StringUtilities.h"
#include "core/strings/UTF8.h"

namespace
{
// Every block of a document comes from the engine's temporary label.
struct JsonMemoryAllocator
{
    // Tells rapidjson that blocks must be freed one by one, unlike those of its pool allocator.
    static const bool kNeedFree = true;
    void* Malloc(size_t size) { return size != 0 ? VISTREL_MALLOC(MemLabelId::TempAlloc, size) : nullptr; }
    void* Realloc(void* pointer, size_t, size_t newSize)
    {
        if (newSize == 0)
        {
            Free(pointer);
            return nullptr;
        }
        return VISTREL_REALLOC(MemLabelId::TempAlloc, pointer, newSize);
    }
    // Static because rapidjson frees through the allocator type, without an instance.
    static void Free(void* pointer)
    {
        if (pointer != nullptr)
            VISTREL_FREE(MemLabelId::TempAlloc, pointer);
    }
};

using JsonValue = rapidjson::GenericValue<rapidjson::UTF8<>, JsonMemoryAllocator>;
using JsonDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, JsonMemoryAllocator, JsonMemoryAllocator>;

// An open node, held here with its name until EndNode attaches it to its parent.
struct JsonNodeStackEntry
{
    JsonValue value;
    core::string name{MemLabelId::String};
};

// The printers' output: one growable character buffer.
struct JsonOutputBuffer
{
    using Ch = char;
    // Holds no terminating zero, so readers must use the size.
    std::vector<char> characters;
    void Put(char c) { characters.push_back(c); }
    void Flush() {}
};

// JSON text must be UTF-8, and a reader refuses a document holding anything
// else; strings (device names from the platform among them) may hold any
// bytes. Each malformed sequence becomes one replacement character. False when
// the text is well-formed as it stands.
bool RepairUtf8(const char* text, size_t size, core::string& repaired)
{
    const char* const end = text + size;
    const char* cursor = text;
    bool changed = false;
    while (cursor < end)
    {
        const char* start = cursor;
        // Advances the cursor past the sequence, so the distance from start is the number of bytes
        // consumed.
        uint32_t codePoint = UTF8DecodeNext(cursor, end);
        // The decoder lets a byte that starts no sequence stand for itself.
        if (static_cast<uint8_t>(*start) >= 0x80 && cursor == start + 1)
            codePoint = kUnicodeReplacementCharacter;
        // The text may rightly contain the replacement character itself, stored as the three bytes
        // EF BF BD; that is not counted as damage.
        const bool malformed = codePoint == kUnicodeReplacementCharacter &&
                               !(cursor == start + 3 && std::memcmp(start, "\xEF\xBF\xBD", 3) == 0);
        // The copy starts at the first bad sequence, so well-formed text costs no copy. For "A",
        // FF, "B" it begins as "A", then takes the replacement and "B", 5 bytes in all.
        if (malformed && !changed)
        {
            repaired.AssignChars(text, static_cast<size_t>(start - text));
            changed = true;
        }
        if (malformed)
            UTF8AppendCodePoint(kUnicodeReplacementCharacter, repaired);
        else if (changed)
            repaired.append(start, static_cast<size_t>(cursor - start));
    }
    return changed;
}

// Without this flag rapidjson's writer fails on NaN or an infinity and the output stops there.
constexpr unsigned kWriteFlags = rapidjson::kWriteNanAndInfFlag;

// Debian's pretty printer takes no write flags: it writes NaN and the
// infinities itself, as the compact printer does with the flag.
class PrettyPrinter : public rapidjson::PrettyWriter<JsonOutputBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, JsonMemoryAllocator>
{
    using Base = rapidjson::PrettyWriter<JsonOutputBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, JsonMemoryAllocator>;

public:
    using Base::Base;
    bool Double(double value)
    {
        if (std::isfinite(value))
            return Base::Double(value);
        // Writes the comma, line break and indentation due before a value, which the base class
        // would otherwise do in its own Double.
        PrettyPrefix(rapidjson::kNumberType);
        for (const char* text = std::isnan(value) ? "NaN" : value > 0 ? "Infinity" : "-Infinity"; *text != '\0'; ++text)
            os_->Put(*text);
        return EndValue(true);
    }
};
}  // namespace

struct JsonTransferWriter::State
{
    explicit State(uint64_t flags) : transferFlags(flags), document(&allocator, 1024, &allocator)
    {
        metaFlags.reserve(64);
        // The bottom entry lets metaFlags.back() be read even when nothing has been pushed.
        metaFlags.push_back(0);
        document.SetObject();
        currentNode = &document;
    }

    // True when the value must be left out.
    bool Skips(int32_t fieldMetaFlags) const
    {
        // Needs both the mark on the field and the writer's flag; either alone keeps the value.
        return (fieldMetaFlags & kJsonSkippableField) != 0 && (transferFlags & kSkipMarkedFields) != 0;
    }

    void AppendToCurrentNode(JsonValue& parent, const char* name, JsonValue& value)
    {
        // Elements of an array have no names, so the name is ignored there. The value is moved,
        // not copied, and is null afterwards. Objects do not check for duplicates: adding a name
        // twice writes it twice.
        if (parent.IsArray())
            parent.PushBack(value, allocator);
        else if (parent.IsObject())
            parent.AddMember(JsonValue(name, allocator), value, allocator);
        else
            LogFormat(kLogError, "Unexpected node type.");
    }

    // The named-value protocol: `write` fills the local value that is current.
    template<class Write>
    void TransferNamed(const char* name, int32_t fieldMetaFlags, Write write)
    {
        if (Skips(fieldMetaFlags))
            return;
        // Pushed before `write` runs, so the writer and whatever it transfers see the inherited
        // flags plus these.
        metaFlags.push_back(metaFlags.back() | fieldMetaFlags);
        JsonValue* parent = currentNode;
        JsonValue local(rapidjson::kObjectType);
        currentNode = &local;
        write(local);
        // The value is dropped if currentNode is null after the write. The parent was remembered
        // before the write and is restored below in either case.
        if (currentNode != nullptr)
            AppendToCurrentNode(*parent, name, local);
        metaFlags.pop_back();
        currentNode = parent;
    }

    // A 64-bit integer as a number, or as hexadecimal text under the inherited flag.
    template<class Integer>
    void SetInteger64(JsonValue& node, Integer value)
    {
        if ((metaFlags.back() & kInteger64AsHex) == 0)
        {
            node = JsonValue(value);
            return;
        }
        // Lowest byte first whatever the machine's byte order: the value 1 gives the bytes 01 00
        // 00 00 00 00 00 00.
        uint8_t bytes[8];
        for (int i = 0; i < 8; ++i)
            bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
        char text[16];
        BytesToHex(bytes, 8, text);
        // The text is passed with its length and copied, since the buffer is local and has no room
        // for a terminating zero.
        node.SetString(text, 16, allocator);
    }

    uint64_t transferFlags;
    // Stable addresses: a level's value may be the parent of a deeper one.
    std::deque<JsonNodeStackEntry> nodeStack;
    std::vector<int32_t> metaFlags;
    // Points at the document, an open stack entry or the local value of a running TransferNamed;
    // new values go there.
    JsonValue* currentNode = nullptr;
    JsonMemoryAllocator allocator;
    JsonDocument document;
};

JsonTransferWriter::JsonTransferWriter(uint64_t transferFlags)
    : m_State(VISTREL_NEW(State, MemLabelId::TempAlloc)(transferFlags))
{
}

JsonTransferWriter::~JsonTransferWriter()
{
    VISTREL_DELETE(m_State, MemLabelId::TempAlloc);
}

void JsonTransferWriter::PushMetaFlags(int32_t metaFlags)
{
    // Flags can only be added to the inherited ones, not cleared, until the matching PopMetaFlags.
    m_State->metaFlags.push_back(m_State->metaFlags.back() | metaFlags);
}

void JsonTransferWriter::PopMetaFlags()
{
    // Keeps the bottom entry, so a surplus pop is ignored instead of emptying the stack.
    if (m_State->metaFlags.size() > 1)
        m_State->metaFlags.pop_back();
}

int32_t JsonTransferWriter::GetMetaFlags() const
{
    return m_State->metaFlags.back();
}

void JsonTransferWriter::TransferInt(const int32_t& value, const char* name, int32_t metaFlags)
{
    m_State->TransferNamed(name, metaFlags, [&](JsonValue& node) { node.SetInt(value); });
}

void JsonTransferWriter::TransferUInt8(const uint8_t& value, const char* name, int32_t metaFlags)
{
    m_State->TransferNamed(name, metaFlags, [&](JsonValue& node) {
        // Sees this call's own flags too, as TransferNamed has already pushed them. Any non-zero
        // byte then becomes true.
        if ((GetMetaFlags() & kIntegerAsBoolean) != 0)
            node.SetBool(value != 0);
        else
            node.SetUint(value);
    });
}

void JsonTransferWriter::TransferBool(const bool& value, const char* name, int32_t metaFlags)
{
    m_State->TransferNamed(name, metaFlags, [&](JsonValue& node) { node.SetBool(value); });
}

void JsonTransferWriter::TransferInt64(const int64_t& value, const char* name, int32_t metaFlags)
{
    m_State->TransferNamed(name, metaFlags, [&](JsonValue& node) { m_State->SetInteger64(node, value); });
}

void JsonTransferWriter::TransferUInt64(const uint64_t& value, const char* name, int32_t metaFlags)
{
    m_State->TransferNamed(name, metaFlags, [&](JsonValue& node) { m_State->SetInteger64(node, value); });
}

// Negative zero compares equal to 0 and is replaced by plain zero; NaN does not and passes
// through.
void JsonTransferWriter::TransferDouble(const double& value, const char* name, int32_t metaFlags)
{
    // The printer would write -0.0.
    m_State->TransferNamed(name, metaFlags, [&](JsonValue& node) { node.SetDouble(value == 0 ? 0.0 : value); });
}

void JsonTransferWriter::TransferString(const core::string& value, const char* name, int32_t metaFlags)
{
    m_State->TransferNamed(name, metaFlags, [&](JsonValue& node) {
        core::string repaired(MemLabelId::TempAlloc);
        // Either branch copies the text into the document, which the repaired string needs because
        // it dies with this scope. The explicit size preserves embedded zero characters.
        if (RepairUtf8(value.data(), value.size(), repaired))
            node.SetString(repaired.data(), rapidjson::SizeType(repaired.size()), m_State->allocator);
        else
            node.SetString(value.data(), rapidjson::SizeType(value.size()), m_State->allocator);
    });
}

void JsonTransferWriter::WriteSerializedVersion(int32_t version)
{
    char text[256];
    std::snprintf(text, sizeof(text), "%d", version);
    // Stored as text, so version 2 becomes "2". It lands in the node that is current at the call.
    JsonValue value(text, m_State->allocator);
    m_State->AppendToCurrentNode(*m_State->currentNode, "serializedVersion", value);
}

void JsonTransferWriter::BeginNode(const char* name)
{
    JsonNodeStackEntry& entry = m_State->nodeStack.emplace_back();
    if (name != nullptr)
        entry.name = name;
    entry.value.SetObject();
    // Later values go into this node, although it is not yet part of the document.
    m_State->currentNode = &entry.value;
}

void JsonTransferWriter::EndNode()
{
    std::deque<JsonNodeStackEntry>& stack = m_State->nodeStack;
    if (stack.empty())
    {
        LogFormat(kLogError, "EndNode without BeginNode.");
        return;
    }
    // With two open nodes the parent is the outer one; with a single open node it is the document.
    JsonValue* parent = stack.size() > 1 ? &stack[stack.size() - 2].value : &m_State->document;
    JsonNodeStackEntry& entry = stack.back();
    // Must precede the pop, which destroys the entry and its name.
    m_State->AppendToCurrentNode(*parent, entry.name.c_str(), entry.value);
    m_State->currentNode = parent;
    stack.pop_back();
}

void JsonTransferWriter::OutputToString(core::string& result, int32_t outputFlags) const
{
    JsonOutputBuffer buffer;
    // Declared before the printers, which borrow it for their level stacks and so must be
    // destroyed first.
    JsonMemoryAllocator stackAllocator;
    if ((outputFlags & kOutputPretty) != 0)
    {
        PrettyPrinter printer(buffer, &stackAllocator, 512);
        printer.SetIndent(' ', 4);
        m_State->document.Accept(printer);
    }
    else
    {
        rapidjson::Writer<JsonOutputBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, JsonMemoryAllocator, kWriteFlags> printer(
            buffer, &stackAllocator, 512);
        m_State->document.Accept(printer);
    }
    // Replaces whatever the result held before.
    result.AssignChars(buffer.characters.data(), buffer.characters.size());
}

#pragma once
// Builds a JSON document value by value while a transfer runs, then prints it
// compact or pretty. Named values become members of the object being built, or
// elements when the enclosing value is an array. One thread per writer.

#include <cstdint>

#include "core/strings/String.h"

class JsonTransferWriter
{
public:
    // Transfer flag: leave out the fields whose meta flags hold kJsonSkippableField.
    static constexpr uint64_t kSkipMarkedFields = 2;
    static constexpr int32_t kJsonSkippableField = 0x80000;
    // Meta flag: 8-bit integers of the value and everything inside it print as true or false.
    static constexpr int32_t kIntegerAsBoolean = 0x100;
    // Meta flag: 64-bit integers of the value and everything inside it print as
    // text, their eight bytes least significant first, two lower-case hex digits each.
    static constexpr int32_t kInteger64AsHex = 0x1000000;
    // Output flag: the pretty layout, four spaces per level.
    static constexpr int32_t kOutputPretty = 1;

    explicit JsonTransferWriter(uint64_t transferFlags);
    ~JsonTransferWriter();
    JsonTransferWriter(const JsonTransferWriter&) = delete;
    JsonTransferWriter& operator=(const JsonTransferWriter&) = delete;

    // Named members of the current node.
    void TransferInt(const int32_t& value, const char* name, int32_t metaFlags);
    void TransferString(const core::string& value, const char* name, int32_t metaFlags);
    void TransferUInt8(const uint8_t& value, const char* name, int32_t metaFlags);
    void TransferBool(const bool& value, const char* name, int32_t metaFlags);
    void TransferInt64(const int64_t& value, const char* name, int32_t metaFlags);
    void TransferUInt64(const uint64_t& value, const char* name, int32_t metaFlags);
    // Zero of either sign prints 0.0; NaN and the infinities print unquoted.
    void TransferDouble(const double& value, const char* name, int32_t metaFlags);
    // Adds "serializedVersion" as a string member, without the skip test.
    void WriteSerializedVersion(int32_t version);

    // An object level of its own, open until the matching EndNode.
    void BeginNode(const char* name);
    void EndNode();

    void OutputToString(core::string& result, int32_t outputFlags) const;

    // The effective meta flags: those pushed, OR-ed with every enclosing level's.
    void PushMetaFlags(int32_t metaFlags);
    void PopMetaFlags();
    int32_t GetMetaFlags() const;

    struct State;

private:
    State* m_State;
};

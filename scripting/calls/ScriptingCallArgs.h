#pragma once

// The argument list of one managed call, on the caller's stack. Value arguments
// live in the list's own slots and are passed by pointer, so a callee that takes
// a value by reference writes into the slot and the caller reads it back.

#include <cstdint>

#include "core/scripting/ScriptingTypes.h"
#include "core/strings/String.h"

struct ScriptingCallArgs
{
    static constexpr int32_t kMaxArguments = 12;

    enum Kind : int32_t
    {
        kBool = 0,
        kInt = 1,
        kFloat = 2,
        kValue64 = 3,
        kString = 4,
        kObject = 5,
        kRawPointer = 6,
        kArray = 7,
        kEnum = 8,
        kLong = 9,
        kIntPtr = 10,
        kULong = 11,
        kOutObject = 12,
    };

    uint64_t values[kMaxArguments];
    void* arguments[kMaxArguments];
    int32_t kinds[kMaxArguments];
    int32_t count;

    ScriptingCallArgs() { Init(); }
    ScriptingCallArgs(const ScriptingCallArgs& other)
    {
        Init();
        CopyFrom(other);
    }
    ScriptingCallArgs& operator=(const ScriptingCallArgs& other)
    {
        if (&other != this)
            CopyFrom(other);
        return *this;
    }

    // Clears the argument pointers; value slots and kinds stay as they are.
    void Init();
    void CopyFrom(const ScriptingCallArgs& other);

    // No adder checks the capacity: callers add at most twelve.
    void AddBool(bool value);
    void AddInt(int32_t value);
    void AddFloat(float value);
    // A string without data passes an empty managed string, not null.
    void AddString(const core::string& value);
    void AddManagedString(ScriptingStringPtr value);
    void AddObject(ScriptingObjectPtr value);
    void AddRawPointer(void* value);
    void AddArray(ScriptingArrayPtr value);
    void AddEnum(int32_t value);
    void AddLong(int64_t value);
    void AddIntPtr(void* value);
    void AddULong(uint64_t value);
    // The address of a managed reference variable the callee may write.
    void AddOutObject(ScriptingObjectPtr* variable);

    int32_t GetCount() const { return count; }
    bool GetBoolArgument(int32_t index) const { return static_cast<uint8_t>(values[index]) == 1; }
    int32_t GetIntArgument(int32_t index) const { return static_cast<int32_t>(static_cast<uint32_t>(values[index])); }
    void** GetArgumentPointers() { return arguments; }

private:
    void AddValueBits(int32_t kind, uint64_t bits);
    void AddLow32(int32_t kind, uint32_t bits);
    void AddReference(int32_t kind, ScriptingObjectPtr value);
    void AddPointer(int32_t kind, void* pointer);
};

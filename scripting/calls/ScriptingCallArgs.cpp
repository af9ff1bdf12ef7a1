#include "scripting/calls/ScriptingCallArgs.h"

#include <cstring>

#include "core/log/Log.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingStrings.h"

void ScriptingCallArgs::Init()
{
    std::memset(arguments, 0, sizeof(arguments));
    count = 0;
}

void ScriptingCallArgs::AddValueBits(int32_t kind, uint64_t bits)
{
    values[count] = bits;
    arguments[count] = &values[count];
    kinds[count] = kind;
    ++count;
}

void ScriptingCallArgs::AddLow32(int32_t kind, uint32_t bits)
{
    std::memcpy(&values[count], &bits, sizeof(bits));
    arguments[count] = &values[count];
    kinds[count] = kind;
    ++count;
}

void ScriptingCallArgs::AddReference(int32_t kind, ScriptingObjectPtr value)
{
    ScriptingWriteBarrier(&arguments[count], value);
    kinds[count] = kind;
    ++count;
}

void ScriptingCallArgs::AddPointer(int32_t kind, void* pointer)
{
    arguments[count] = pointer;
    kinds[count] = kind;
    ++count;
}

void ScriptingCallArgs::AddBool(bool value)
{
    reinterpret_cast<uint8_t*>(&values[count])[0] = value ? 1 : 0;
    arguments[count] = &values[count];
    kinds[count] = kBool;
    ++count;
}

void ScriptingCallArgs::AddInt(int32_t value) { AddLow32(kInt, static_cast<uint32_t>(value)); }

void ScriptingCallArgs::AddFloat(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    AddLow32(kFloat, bits);
}

void ScriptingCallArgs::AddString(const core::string& value)
{
    const char* data = value.data() != nullptr ? value.data() : "";
    size_t size = value.size();
    // The managed string takes an int32 byte count.
    if (size > static_cast<size_t>(INT32_MAX))
    {
        LogFormat(kLogError, "A string of %zu bytes is too long to pass to managed code; an empty string is passed", size);
        size = 0;
    }
    AddReference(kString, reinterpret_cast<ScriptingObjectPtr>(ScriptingStringNewLength(data, static_cast<int32_t>(size))));
}

void ScriptingCallArgs::AddManagedString(ScriptingStringPtr value) { AddReference(kString, reinterpret_cast<ScriptingObjectPtr>(value)); }
void ScriptingCallArgs::AddObject(ScriptingObjectPtr value) { AddReference(kObject, value); }
void ScriptingCallArgs::AddRawPointer(void* value) { AddPointer(kRawPointer, value); }
void ScriptingCallArgs::AddArray(ScriptingArrayPtr value) { AddReference(kArray, reinterpret_cast<ScriptingObjectPtr>(value)); }
void ScriptingCallArgs::AddEnum(int32_t value) { AddLow32(kEnum, static_cast<uint32_t>(value)); }
void ScriptingCallArgs::AddLong(int64_t value) { AddValueBits(kLong, static_cast<uint64_t>(value)); }
void ScriptingCallArgs::AddIntPtr(void* value) { AddValueBits(kIntPtr, reinterpret_cast<uintptr_t>(value)); }
void ScriptingCallArgs::AddULong(uint64_t value) { AddValueBits(kULong, value); }
void ScriptingCallArgs::AddOutObject(ScriptingObjectPtr* variable) { AddPointer(kOutObject, variable); }

void ScriptingCallArgs::CopyFrom(const ScriptingCallArgs& other)
{
    count = 0;
    for (int32_t i = 0; i < other.count; ++i)
    {
        const int32_t kind = other.kinds[i];
        switch (kind)
        {
            case kBool:
                AddBool(other.GetBoolArgument(i));
                break;
            case kInt:
            case kFloat:
            case kEnum:
                AddLow32(kind, static_cast<uint32_t>(other.values[i]));
                break;
            case kString:
            case kObject:
            case kArray:
                AddReference(kind, static_cast<ScriptingObjectPtr>(other.arguments[i]));
                break;
            case kRawPointer:
            case kOutObject:
                AddPointer(kind, other.arguments[i]);
                break;
            default:
                AddValueBits(kind, other.values[i]);
                break;
        }
    }
}

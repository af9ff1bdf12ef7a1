/*
 * Turns a typed argument list into two parallel arrays, one of formatter functions and one of
 * 64-bit slots, so that the parsing code needs no templates. FormatterFor and SlotFor classify a
 * type separately and must agree, because a formatter sees only the raw slot and cannot check what
 * was stored there. The variadic overload builds both arrays and calls the plain one. Its slots
 * are local and may point at the caller's objects, so a FormatArgs must not be kept after the
 * call.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/strings/String.h"

// Positional formatting: "{index[,alignment][:specifier]}" with typed arguments,
// e.g. FormatWithPlaceholders("{0}.{1} {2}", "Job", name, 3). Doubled braces
// stand for themselves; placeholders that cannot be resolved are written back.

// Appends the value in `slot` to `output` following `specifier`.
using FormatValueFunction = void (*)(core::string& output, const core::string_ref* specifier, const uint64_t* slot);

void FormatValueInt32(core::string& output, const core::string_ref* specifier, const uint64_t* slot);
void FormatValueUInt32(core::string& output, const core::string_ref* specifier, const uint64_t* slot);
void FormatValueUInt64(core::string& output, const core::string_ref* specifier, const uint64_t* slot);
void FormatValueFloat(core::string& output, const core::string_ref* specifier, const uint64_t* slot);
void FormatValueBool(core::string& output, const core::string_ref* specifier, const uint64_t* slot);
void FormatValueCString(core::string& output, const core::string_ref* specifier, const uint64_t* slot);
void FormatValueString(core::string& output, const core::string_ref* specifier, const uint64_t* slot);
void FormatValueStringRef(core::string& output, const core::string_ref* specifier, const uint64_t* slot);

// One static record per argument-type list.
struct FormatArgsDescriptor
{
    int32_t count;
    int32_t reserved;
    // Parallel to FormatArgs::slots: entry i formats slot i, for i below count.
    const FormatValueFunction* formatters;
};

// The argument pack: the descriptor and one 8-byte slot per argument. Scalars
// travel by value; engine strings and views as a pointer to the object.
struct FormatArgs
{
    const FormatArgsDescriptor* descriptor;
    const uint64_t* slots;
};

core::string FormatWithPlaceholders(core::string_ref format, const FormatArgs& args);

namespace formatargs
{
// The order of the tests matters: bool is also an integral type and would otherwise end at
// FormatValueUInt32. The final assertion depends on V, so it fires only when an unsupported type
// is actually used.
template<typename T>
constexpr FormatValueFunction FormatterFor()
{
    using V = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<V, bool>)
        return &FormatValueBool;
    else if constexpr (std::is_same_v<V, core::basic_string>)
        return &FormatValueString;
    else if constexpr (std::is_same_v<V, core::string_ref>)
        return &FormatValueStringRef;
    else if constexpr (std::is_same_v<V, const char*> || std::is_same_v<V, char*>)
        return &FormatValueCString;
    else if constexpr (std::is_floating_point_v<V>)
        return &FormatValueFloat;
    else if constexpr (std::is_integral_v<V> && sizeof(V) == 8)
        return &FormatValueUInt64;
    else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>)
        return &FormatValueInt32;
    else if constexpr (std::is_integral_v<V> || std::is_enum_v<V>)
        return &FormatValueUInt32;
    else
        static_assert(sizeof(V) == 0, "no formatter for this argument type");
}

template<typename T>
uint64_t SlotFor(const T& value)
{
    using V = std::remove_cv_t<T>;
    // Zeroed first, since a branch that copies fewer than eight bytes leaves the rest untouched.
    uint64_t slot = 0;
    if constexpr (std::is_same_v<V, core::basic_string> || std::is_same_v<V, core::string_ref>)
    {
        // The address is that of the caller's object, which works because value is a reference; a
        // by-value parameter would leave a dangling pointer.
        const void* pointer = &value;
        std::memcpy(&slot, &pointer, sizeof(pointer));
    }
    else if constexpr (std::is_floating_point_v<V>)
    {
        // A double is narrowed here, so digits beyond float precision are lost before formatting.
        const float single = static_cast<float>(value);
        std::memcpy(&slot, &single, sizeof(single));
    }
    else if constexpr (std::is_integral_v<V> && std::is_signed_v<V> && sizeof(V) < 8)
    {
        // Sign-extends to 32 bits, then zero-extends: a short of -1 gives 0x00000000FFFFFFFF.
        slot = static_cast<uint32_t>(static_cast<int32_t>(value));
    }
    else if constexpr (std::is_enum_v<V>)
    {
        slot = static_cast<uint32_t>(value);
    }
    else
    {
        static_assert(sizeof(value) <= sizeof(slot));
        std::memcpy(&slot, &value, sizeof(value));
    }
    return slot;
}
} // namespace formatargs

template<typename... Args>
core::string FormatWithPlaceholders(core::string_ref format, const Args&... args)
{
    // The extra null entry keeps the array from having zero length when there are no arguments.
    // Decaying makes a literal such as "Job" a const char* instead of an array type.
    static constexpr FormatValueFunction kFormatters[sizeof...(Args) + 1] = {formatargs::FormatterFor<std::decay_t<const Args&>>()..., nullptr};
    static constexpr FormatArgsDescriptor kDescriptor = {static_cast<int32_t>(sizeof...(Args)), 0, kFormatters};
    const uint64_t slots[sizeof...(Args) + 1] = {formatargs::SlotFor<std::decay_t<const Args&>>(args)..., 0};
    // With a FormatArgs argument both overloads match equally well, and the language then prefers
    // the non-template one, so this does not recurse.
    return FormatWithPlaceholders(format, FormatArgs{&kDescriptor, slots});
}

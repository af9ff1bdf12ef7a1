#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"

// How each kind of value is transferred and what type name the type tree gives it.
// Classes and structs provide `static const char* GetTypeString()` and
// `template<class TransferFunction> void Transfer(TransferFunction&)`
// (DECLARE_SERIALIZE does both declarations).
template<class T, class Enable = void>
struct SerializeTraits
{
    static constexpr bool kIsBasicType = false;
    static const char* GetTypeString() { return T::GetTypeString(); }
    template<class TransferFunction>
    static void Transfer(T& data, TransferFunction& transfer) { data.Transfer(transfer); }
};

template<class T>
struct SerializeTraitsBasic
{
    static constexpr bool kIsBasicType = true;
    template<class TransferFunction>
    static void Transfer(T& data, TransferFunction& transfer) { transfer.TransferBasicData(data); }
};

#define VISTREL_BASIC_SERIALIZE_TRAITS(Type, Name)                        \
    template<>                                                            \
    struct SerializeTraits<Type> : SerializeTraitsBasic<Type>             \
    {                                                                     \
        static const char* GetTypeString() { return Name; }               \
    };

VISTREL_BASIC_SERIALIZE_TRAITS(bool, "bool")
VISTREL_BASIC_SERIALIZE_TRAITS(char, "char")
VISTREL_BASIC_SERIALIZE_TRAITS(int8_t, "SInt8")
VISTREL_BASIC_SERIALIZE_TRAITS(uint8_t, "UInt8")
VISTREL_BASIC_SERIALIZE_TRAITS(int16_t, "SInt16")
VISTREL_BASIC_SERIALIZE_TRAITS(uint16_t, "UInt16")
VISTREL_BASIC_SERIALIZE_TRAITS(int32_t, "int")
VISTREL_BASIC_SERIALIZE_TRAITS(uint32_t, "unsigned int")
VISTREL_BASIC_SERIALIZE_TRAITS(int64_t, "SInt64")
VISTREL_BASIC_SERIALIZE_TRAITS(uint64_t, "UInt64")
VISTREL_BASIC_SERIALIZE_TRAITS(float, "float")
VISTREL_BASIC_SERIALIZE_TRAITS(double, "double")

#undef VISTREL_BASIC_SERIALIZE_TRAITS

// An engine string: "string" holding an "Array" of "char", aligned after.
template<>
struct SerializeTraits<core::string>
{
    static constexpr bool kIsBasicType = false;
    static const char* GetTypeString() { return "string"; }
    template<class TransferFunction>
    static void Transfer(core::string& data, TransferFunction& transfer) { transfer.TransferString(data); }
};

// Arrays: "vector" holding an "Array" of "size" and "data".
template<class Container>
struct SerializeTraitsArray
{
    static constexpr bool kIsBasicType = false;
    static const char* GetTypeString() { return "vector"; }
    template<class TransferFunction>
    static void Transfer(Container& data, TransferFunction& transfer) { transfer.TransferSTLStyleArray(data); }
};

template<class T>
struct SerializeTraits<dynamic_array<T>> : SerializeTraitsArray<dynamic_array<T>> {};
template<class T>
struct SerializeTraits<std::vector<T>> : SerializeTraitsArray<std::vector<T>> {};

// Declares the two members a serializable struct needs.
#define DECLARE_SERIALIZE(TypeName)                           \
    static const char* GetTypeString() { return #TypeName; }  \
    template<class TransferFunction>                          \
    void Transfer(TransferFunction& transfer);

// Transfers a member under its own name.
#define TRANSFER(x) transfer.Transfer(x, #x)

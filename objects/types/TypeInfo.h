#pragma once

#include <cstdint>

#include "core/memory/MemLabelId.h"

class Object;
struct TypeAttribute;

// Static description of one engine class (or one message parameter pseudo type).
// Classes are referred to by the address of their record everywhere.
struct TypeInfo
{
    using Factory = Object* (*)(MemLabelId label, int32_t creationMode);

    const TypeInfo* base;
    Factory factory;
    const char* className;
    const char* namespaceName;
    const char* module;
    int32_t persistentTypeID;
    int32_t size;
    uint32_t runtimeTypeIndex;
    uint32_t descendantCount;
    bool isAbstract;
    bool reservedFlag;
    bool sealed;
    bool excluded;
    const TypeAttribute* attributes;
    uint32_t attributeCount;
};

// One entry of a class's attribute table: the attribute's identity (the address
// of a type record used for nothing else) and the attribute's static data.
struct TypeAttribute
{
    const TypeInfo* type;
    const void* value;
};

constexpr uint32_t kUnassignedRuntimeTypeIndex = 0x80000000u;

// The image a class's record holds until the class registers.
constexpr TypeInfo kUnregisteredTypeInfo = {
    nullptr, nullptr, "[UNREGISTERED]", "", "undefined", -1, -1, kUnassignedRuntimeTypeIndex, 0, false, false, false, false, nullptr, 0
};

// T is B or derives from it: one unsigned subtraction and compare.
inline bool IsDerivedFromIndex(uint32_t typeIndex, const TypeInfo& base)
{
    return typeIndex - base.runtimeTypeIndex < base.descendantCount;
}

inline bool IsDerivedFrom(const TypeInfo& type, const TypeInfo& base)
{
    return IsDerivedFromIndex(type.runtimeTypeIndex, base);
}

using TypeCallback = void (*)();

struct TypeRegistrationRecord
{
    TypeInfo info;
    TypeInfo* destination;
    TypeCallback initialize;
    TypeCallback postInitialize;
    TypeCallback cleanup;
};

#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"

class ReadWriteSpinLock;

// The parameters a compiled stage program reads: a property id and a packed word
// (low 29 bits a value, top 3 bits the kind), with a count per kind.
enum ShaderParameterKind : uint32_t
{
    kShaderParameterFloat = 0,
    kShaderParameterVector = 1,
    kShaderParameterMatrix = 2,
    kShaderParameterFloatArray = 3,
    kShaderParameterVectorArray = 4,
};

struct ShaderParameterEntry
{
    int32_t propertyID;
    uint32_t packed;

    uint32_t GetKind() const { return packed >> 29; }
    uint32_t GetValue() const { return packed & 0x1FFFFFFF; }
    static uint32_t Pack(uint32_t kind, uint32_t value) { return kind << 29 | (value & 0x1FFFFFFF); }
    friend bool operator==(const ShaderParameterEntry& a, const ShaderParameterEntry& b)
    {
        return a.propertyID == b.propertyID && a.packed == b.packed;
    }
};

struct ShaderParameterList
{
    dynamic_array<ShaderParameterEntry> entries{MemLabelId::Shader};
    int32_t kindCounts[5] = {};
};

// Appends the entry; kinds above 4 are kept but not counted.
void AddParameter(ShaderParameterList& list, const ShaderParameterEntry& entry);
// The first entry of the property, or null.
const ShaderParameterEntry* FindParameter(const ShaderParameterList& list, int32_t propertyID);
// By kind, then by value.
void SortParameters(ShaderParameterList& list);
// Inserts every value of `values` missing from the sorted, duplicate-free `sorted`, in order,
// under the owner's lock.
void MergeKeywordIndices(dynamic_array<int32_t>& sorted, const dynamic_array<int32_t>& values, ReadWriteSpinLock& ownerLock);

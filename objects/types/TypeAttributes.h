#pragma once

#include <cstdint>

#include "objects/types/TypeInfo.h"

struct RuntimeTypeTable;

// The static data of `attributeType` in the attribute table of `type`, or null
// when the class does not carry that attribute.
const void* FindTypeAttribute(const TypeInfo& type, const TypeInfo& attributeType);

// The classes that carry one attribute, one bit per run-time type index.
// Declare a set as a static wherever the attribute is asked about; assigning
// the run-time type indices fills every declared set.
class AttributeClassSet
{
public:
    explicit AttributeClassSet(const TypeInfo& attributeType);
    AttributeClassSet(const AttributeClassSet&) = delete;
    AttributeClassSet& operator=(const AttributeClassSet&) = delete;

    bool Contains(uint32_t runtimeTypeIndex) const;

    // Rebuilds every declared set from the numbered classes.
    static void FillAll(const RuntimeTypeTable& types);

private:
    static constexpr uint32_t kWordCount = 1024 / 32;

    void Fill(const RuntimeTypeTable& types);

    const TypeInfo& m_AttributeType;
    uint32_t m_Bits[kWordCount] = {};
    AttributeClassSet* m_Next;
};

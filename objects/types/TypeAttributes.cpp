#include "objects/types/TypeAttributes.h"

#include "objects/types/TypeRegistry.h"

namespace
{
    AttributeClassSet* g_FirstSet = nullptr;

    const TypeAttribute* FindAttributeEntry(const TypeInfo& type, const TypeInfo& attributeType)
    {
        for (uint32_t i = 0; i < type.attributeCount; ++i)
        {
            if (type.attributes[i].type == &attributeType)
                return &type.attributes[i];
        }
        return nullptr;
    }
}

static_assert(kMaxRuntimeTypeCount == 1024, "an attribute set has one bit per run-time type index");

const void* FindTypeAttribute(const TypeInfo& type, const TypeInfo& attributeType)
{
    const TypeAttribute* entry = FindAttributeEntry(type, attributeType);
    return entry != nullptr ? entry->value : nullptr;
}

AttributeClassSet::AttributeClassSet(const TypeInfo& attributeType)
    : m_AttributeType(attributeType)
    , m_Next(g_FirstSet)
{
    g_FirstSet = this;
}

bool AttributeClassSet::Contains(uint32_t runtimeTypeIndex) const
{
    return runtimeTypeIndex < kMaxRuntimeTypeCount && (m_Bits[runtimeTypeIndex / 32] & (1u << (runtimeTypeIndex % 32))) != 0;
}

void AttributeClassSet::Fill(const RuntimeTypeTable& types)
{
    for (uint32_t& word : m_Bits)
        word = 0;
    for (uint32_t index = 0; index < types.count; ++index)
    {
        const TypeInfo* type = types.types[index];
        if (type != nullptr && FindAttributeEntry(*type, m_AttributeType) != nullptr)
            m_Bits[index / 32] |= 1u << (index % 32);
    }
}

void AttributeClassSet::FillAll(const RuntimeTypeTable& types)
{
    for (AttributeClassSet* set = g_FirstSet; set != nullptr; set = set->m_Next)
        set->Fill(types);
}

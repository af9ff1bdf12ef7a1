#include "objects/types/ClassRegistration.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <vector>

#include "core/memory/MemoryManager.h"
#include "objects/types/MessageParameterTypes.h"
#include "objects/types/TypeRegistry.h"

namespace
{
    NativeClassRegistration* g_FirstRegistration = nullptr;

    const char* UnqualifiedName(const char* qualifiedName)
    {
        const char* separator = std::strrchr(qualifiedName, ':');
        return separator != nullptr ? separator + 1 : qualifiedName;
    }
}

NativeClassRegistration::NativeClassRegistration(Fill fill)
    : m_Fill(fill)
    , m_Next(g_FirstRegistration)
{
    g_FirstRegistration = this;
}

// Grouped by module, by class name within a module, both ignoring case, so
// that the order does not depend on how the linker placed the records.
void NativeClassRegistration::RegisterAll()
{
    std::vector<TypeRegistrationRecord> records;
    for (NativeClassRegistration* entry = g_FirstRegistration; entry != nullptr; entry = entry->m_Next)
    {
        TypeRegistrationRecord record = {};
        entry->m_Fill(record);
        records.push_back(record);
    }
    std::stable_sort(records.begin(), records.end(), [](const TypeRegistrationRecord& a, const TypeRegistrationRecord& b) {
        const int byModule = strcasecmp(a.info.module != nullptr ? a.info.module : "", b.info.module != nullptr ? b.info.module : "");
        return byModule != 0 ? byModule < 0 : strcasecmp(a.info.className, b.info.className) < 0;
    });
    for (TypeRegistrationRecord& record : records)
        RegisterTypeInfo(record);
}

void RegisterAllNativeClasses()
{
    RegisterMessageParameterTypes();
    NativeClassRegistration::RegisterAll();
}

void* AllocateObjectMemory(size_t size, size_t alignment, MemLabelId label)
{
    return VISTREL_MALLOC_ALIGNED(label, size, alignment);
}

void FillClassRecord(TypeRegistrationRecord& record, TypeInfo& destination, const TypeInfo& base, const char* qualifiedName,
                     int32_t persistentTypeID, int32_t size, const ClassTraits& traits, TypeInfo::Factory factory)
{
    record.info = kUnregisteredTypeInfo;
    record.info.base = &base;
    record.info.factory = factory != nullptr ? factory : [](MemLabelId, int32_t) -> Object* { return nullptr; };
    record.info.className = UnqualifiedName(qualifiedName);
    record.info.namespaceName = traits.namespaceName;
    record.info.module = traits.module;
    record.info.persistentTypeID = persistentTypeID;
    record.info.size = size;
    record.info.isAbstract = traits.isAbstract;
    record.info.sealed = traits.sealed;
    record.info.attributes = traits.attributes;
    record.info.attributeCount = traits.attributeCount;
    record.destination = &destination;
    record.initialize = traits.initialize;
    record.postInitialize = traits.postInitialize;
    record.cleanup = traits.cleanup;
}

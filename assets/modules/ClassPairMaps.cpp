/*
 * Indexes pairs of native classes in two hash maps, one per side, so that a lookup from either
 * class is a single find. The constructor writes each declared pair to both maps, and they are
 * only read afterwards.
 */
#include "assets/modules/ClassPairMaps.h"

#include "core/utilities/ModuleRegistry.h"

namespace
{
    // The player fixes no pairs of its own yet: every pair comes from a module.
    const ModuleDescriptor kFixedClassPairs = {nullptr, 0};
}

ClassPairMaps::ClassPairMaps(const ModuleDescriptor& fixedPairs, const ModuleRegistry& registry)
{
    Add(fixedPairs);
    for (const ModuleDescriptor* descriptor : registry.descriptors)
        Add(*descriptor);
}

void ClassPairMaps::Add(const ModuleDescriptor& descriptor)
{
    for (uint64_t i = 0; i < descriptor.count; ++i)
    {
        const ModuleClassPair& pair = descriptor.pairs[i];
        // Repeats are kept: a pair declared twice lists its partner twice.
        m_SecondsByFirst[pair.first].push_back(pair.second);
        m_FirstsBySecond[pair.second].push_back(pair.first);
    }
}

const ClassPairMaps::Classes& ClassPairMaps::Find(const Map& map, const TypeInfo& type)
{
    // One shared empty list, so that a reference can be returned for a class without pairs.
    static const Classes kNone;
    const auto found = map.find(&type);
    return found != map.end() ? found->second : kNone;
}

const ClassPairMaps& GetClassPairMaps()
{
    static const ClassPairMaps maps(kFixedClassPairs, GetModuleRegistry());
    return maps;
}

#pragma once

#include <unordered_map>
#include <vector>

struct ModuleClassPair;
struct ModuleDescriptor;
class ModuleRegistry;
struct TypeInfo;

// The pairs of native classes the engine's modules declare, looked up from
// either side. Built once: the fixed pairs first, then every module
// descriptor of the registry in registration order.
class ClassPairMaps
{
public:
    using Classes = std::vector<const TypeInfo*>;

    ClassPairMaps(const ModuleDescriptor& fixedPairs, const ModuleRegistry& registry);

    // The classes paired with `first` as its second class, in declaration order; empty when none.
    const Classes& GetSecondClasses(const TypeInfo& first) const { return Find(m_SecondsByFirst, first); }
    // The classes paired with `second` as its first class, in declaration order; empty when none.
    const Classes& GetFirstClasses(const TypeInfo& second) const { return Find(m_FirstsBySecond, second); }

private:
    using Map = std::unordered_map<const TypeInfo*, Classes>;
    void Add(const ModuleDescriptor& descriptor);
    static const Classes& Find(const Map& map, const TypeInfo& type);

    Map m_SecondsByFirst;
    Map m_FirstsBySecond;
};

// The process's maps, built on first use from the modules registered by then
// (engine start registers every module before anything asks).
const ClassPairMaps& GetClassPairMaps();

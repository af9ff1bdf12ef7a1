/*
 * Registers the engine's modules in table order and answers which components another component
 * requires. RegisterAllModules turns the class names of a constant table into type pointers, keeps
 * them in static arrays and gives each module its slice. It then installs a hook through which
 * CollectRequiredComponents searches the engine's registry. Types must be findable by name before
 * registration runs, since a pair with an unknown name is dropped.
 */
#include "bindings/modules/ModuleRegistration.h"

#include <algorithm>
#include <iterator>

#include "core/utilities/ModuleRegistry.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "objects/types/TypeInfo.h"
#include "objects/types/TypeRegistry.h"

namespace
{
// Holds names, not type pointers, because the table is built at compile time and the types are
// looked up at run time.
struct RequiredPairNames
{
    const char* component;
    const char* required;
};

struct ModuleTableEntry
{
    // What the module holds; for reading only.
    const char* contents;
    // Null when the module has no pairs; the count of 0 then keeps it from being read.
    const RequiredPairNames* pairs;
    size_t pairCount;
    // The start-up lists reader registers itself with its callbacks.
    bool isStartupListsModule;
};

constexpr RequiredPairNames kCorePairs[] = {
    {"Camera", "Transform"},          {"Renderer", "Transform"},   {"Light", "Transform"},
    {"MeshFilter", "Transform"},      {"SkinnedMeshRenderer", "Transform"}, {"MeshRenderer", "Transform"},
    {"SpriteRenderer", "Transform"},
};
constexpr RequiredPairNames kParticleSystemPairs[] = {{"ParticleSystem", "Transform"}, {"ParticleSystemRenderer", "Transform"}};
constexpr RequiredPairNames kPhysicsPairs[] = {{"Collider", "Transform"}};
constexpr RequiredPairNames kSpriteMaskPairs[] = {{"SpriteMask", "Transform"}};
constexpr RequiredPairNames kUIPairs[] = {{"Canvas", "RectTransform"}};

template<size_t N>
constexpr ModuleTableEntry WithPairs(const char* contents, const RequiredPairNames (&pairs)[N])
{
    // The count is deduced from the array, so it cannot drift from the pairs.
    return ModuleTableEntry{contents, pairs, N, false};
}
constexpr ModuleTableEntry WithoutPairs(const char* contents)
{
    return ModuleTableEntry{contents, nullptr, 0, false};
}

// The modules after the first, which registers nothing. The initialise and
// clean-up work of every module but the start-up lists reader belongs to
// modules not built yet, so only that one adds callbacks.
constexpr ModuleTableEntry kModules[] = {
    WithPairs("Core", kCorePairs),
    WithoutPairs("module without native classes"),
    WithoutPairs("Animation"),
    WithoutPairs("AssetBundle"),
    WithoutPairs("Grid"),
    WithoutPairs("native input back-end"),
    WithoutPairs("ImageConversion"),
    WithoutPairs("IMGUI support"),
    WithoutPairs("IMGUI"),
    WithoutPairs("JSONSerialize"),
    WithPairs("ParticleSystem", kParticleSystemPairs),
    WithoutPairs("ZerozaConnect settings"),
    WithoutPairs("online services"),
    WithoutPairs("PerformanceReporting"),
    WithPairs("Physics", kPhysicsPairs),
    ModuleTableEntry{"RuntimeInitializeOnLoadManagerInitializer", nullptr, 0, true},
    WithPairs("SpriteMask", kSpriteMaskPairs),
    WithoutPairs("TextRendering"),
    WithoutPairs("TLS"),
    WithPairs("UI", kUIPairs),
    WithoutPairs("ZerozaWebRequest"),
    WithoutPairs("ZerozaWebRequest handlers"),
    WithoutPairs("legacy networking"),
};
constexpr size_t kModuleCount = std::size(kModules);
// Room for every pair in the table: 7 + 2 + 1 + 1 + 1 = 12. A new pair array must be added to this
// sum, or the resolved pairs could run past the end.
constexpr size_t kPairCapacity = std::size(kCorePairs) + std::size(kParticleSystemPairs) + std::size(kPhysicsPairs) +
                                 std::size(kSpriteMaskPairs) + std::size(kUIPairs);

// Static, because the registry reaches the descriptors by pointer and they in turn point into this
// array, so both must outlive the registration.
ModuleClassPair gResolvedPairs[kPairCapacity];
ModuleDescriptor gDescriptors[kModuleCount];

void CollectEngineRequiredComponents(const TypeInfo& type, dynamic_array<const TypeInfo*>& out)
{
    // The hook passes no registry, so the engine's own is supplied here.
    CollectRequiredComponents(GetModuleRegistry(), type, out);
}
}

void RegisterAllModules(ModuleRegistry& registry)
{
    // Runs on across the modules, so each one owns an unbroken slice. With all names found, Core
    // takes 0 to 6, ParticleSystem starts at 7 and Physics at 9.
    size_t resolved = 0;
    for (size_t i = 0; i < kModuleCount; ++i)
    {
        const ModuleTableEntry& module = kModules[i];
        if (module.isStartupListsModule)
        {
            // This module brings its own descriptor, so its place in gDescriptors stays unused.
            RegisterScriptingModule(registry);
            continue;
        }
        ModuleDescriptor& descriptor = gDescriptors[i];
        descriptor.pairs = gResolvedPairs + resolved;
        descriptor.count = 0;
        for (size_t p = 0; p < module.pairCount; ++p)
        {
            const TypeInfo* component = FindTypeByName(module.pairs[p].component);
            const TypeInfo* required = FindTypeByName(module.pairs[p].required);
            // Only stored pairs advance the index and the count, so a skipped one leaves no gap.
            if (component == nullptr || required == nullptr)
                continue;
            gResolvedPairs[resolved++] = ModuleClassPair{component, required};
            ++descriptor.count;
        }
        registry.RegisterModule(descriptor, nullptr, nullptr);
    }
    // Adding a component consults the engine's module list from now on.
    SetRequiredComponentsHook(&CollectEngineRequiredComponents);
}

void CollectRequiredComponents(const ModuleRegistry& registry, const TypeInfo& type, dynamic_array<const TypeInfo*>& out)
{
    for (const ModuleDescriptor* descriptor : registry.descriptors)
    {
        for (uint64_t p = 0; p < descriptor->count; ++p)
        {
            const ModuleClassPair& pair = descriptor->pairs[p];
            // The output may already hold types, and several pairs may name the same one. A type
            // matching two pairs that both require Transform still gets it once.
            const bool known = std::find(out.begin(), out.end(), pair.second) != out.end();
            // A pair also applies to classes derived from its component. What the added type
            // itself requires is not followed here.
            if (!known && IsDerivedFrom(type, *pair.first))
                out.push_back(pair.second);
        }
    }
}

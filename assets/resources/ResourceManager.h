#pragma once

#include <cstdint>
#include <utility>

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"
#include "core/strings/StringRef.h"
#include "objects/managers/GameManager.h"

// The player's resources: every asset that may be loaded by path, and what
// each needs loaded with it. Held in slot 12 of the global manager context.
class ResourceManager : public GlobalGameManager
{
    VISTREL_CLASS(ResourceManager, GlobalGameManager)
    VISTREL_DECLARE_TRANSFER
public:
    struct Entry
    {
        core::string path;
        int32_t instanceID = 0;
    };
    struct Dependencies
    {
        int32_t instanceID = 0;
        dynamic_array<int32_t> dependencies;
    };
    using Range = std::pair<const Entry*, const Entry*>;

    explicit ResourceManager(MemLabelId label) : GlobalGameManager(label) {}

    // Entries stay ordered by lower-case path, equal paths in the order added.
    void AddResource(core::string_ref path, int32_t instanceID);
    void AddDependencies(int32_t instanceID, const dynamic_array<int32_t>& dependencies);
    // The entries whose path equals `path` ignoring ASCII case, in container order.
    Range FindResourcesByPath(core::string_ref path) const;
    const dynamic_array<Entry>& GetContainer() const { return m_Container; }
    // Loads every object the resource depends on, and theirs, each once.
    void PreloadDependencies(int32_t instanceID);
    // The objects to load with the resource, dependencies included, each once, the resource first.
    void CollectWithDependencies(int32_t instanceID, dynamic_array<int32_t>& out) const;
    // The same for several resources together: what they share is listed once.
    void CollectWithDependencies(const int32_t* instanceIDs, size_t count, dynamic_array<int32_t>& out) const;

    void AwakeFromLoad(int32_t mode) override;

private:
    void SortContainer();
    void IndexDependencies();

    dynamic_array<Entry> m_Container;
    dynamic_array<Dependencies> m_DependentAssets;
    // (asset, its list in m_DependentAssets), by asset then list: a load finds
    // an asset's lists without going over all of them.
    dynamic_array<std::pair<int32_t, size_t>> m_ListsOf;
};

// The resource manager of the manager context, or null.
ResourceManager* GetResourceManagerPtr();

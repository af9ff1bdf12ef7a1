/*
 * Maps resource paths to instance ids, and assets to the objects they depend on, using sorted
 * arrays searched by bisection. Transfer converts between the stored and the in-memory form and
 * rebuilds the dependency index when reading. The path order is only restored by AwakeFromLoad, so
 * path lookups on loaded data depend on it having run. AddResource and AddDependencies insert in
 * place and keep both orders.
 */
#include "assets/resources/ResourceManager.h"

#include <algorithm>
#include <unordered_set>

#include "core/strings/StringUtilities.h"
#include "objects/managers/ManagerContext.h"
#include "objects/types/ObjectTransfer.h"

VISTREL_IMPLEMENT_CLASS(ResourceManager, 147, {});

namespace
{
    // Stored form of an Entry, with the id held as an ObjectReference instead of a plain number.
    struct StoredEntry
    {
        core::string first;
        ObjectReference second;
        static const char* GetTypeString() { return "pair"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(first, "first");
            transfer.Transfer(second, "second");
        }
    };

    struct StoredDependencies
    {
        ObjectReference asset;
        dynamic_array<ObjectReference> dependencies;
        static const char* GetTypeString() { return "ResourceManager_Dependency"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(asset, "m_Key");
            transfer.Transfer(dependencies, "m_Dependencies");
        }
    };

    // Three-way comparison with ASCII case folded: "UI/Icon" equals "ui/icon", and "ui" comes
    // before "ui/icon" because a prefix sorts first. Bytes are compared unsigned, so the order
    // does not depend on whether char is signed.
    int CompareIgnoringCase(core::string_ref a, core::string_ref b)
    {
        const size_t common = std::min(a.size(), b.size());
        for (size_t i = 0; i < common; ++i)
        {
            const unsigned char ca = static_cast<unsigned char>(ToLowerASCII(a.data()[i]));
            const unsigned char cb = static_cast<unsigned char>(ToLowerASCII(b.data()[i]));
            if (ca != cb)
                return ca < cb ? -1 : 1;
        }
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    }

    // The one order of m_Container. Sorting, insertion and search must all use it, or the
    // bisection misses entries.
    bool PathLess(const ResourceManager::Entry& a, const ResourceManager::Entry& b)
    {
        return CompareIgnoringCase(a.path, b.path) < 0;
    }
}

template<class TransferFunction>
void ResourceManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    dynamic_array<StoredEntry> container(MemLabelId::TempAlloc);
    for (const Entry& entry : m_Container)
        container.push_back({entry.path, {entry.instanceID}});
    dynamic_array<StoredDependencies> dependents(MemLabelId::TempAlloc);
    for (const Dependencies& entry : m_DependentAssets)
    {
        StoredDependencies stored{{entry.instanceID}, dynamic_array<ObjectReference>(MemLabelId::TempAlloc)};
        for (int32_t id : entry.dependencies)
            stored.dependencies.push_back({id});
        dependents.push_back(stored);
    }
    transfer.Transfer(container, "m_Container");
    transfer.Transfer(dependents, "m_DependentAssets");
    // The members are replaced only by a transfer that reads references; any other has finished
    // with the copies here.
    if (!transfer.IsReadingPPtr())
        return;
    m_Container.clear();
    for (const StoredEntry& stored : container)
        m_Container.push_back({stored.first, stored.second.instanceID});
    m_DependentAssets.clear();
    for (const StoredDependencies& stored : dependents)
    {
        Dependencies entry;
        entry.instanceID = stored.asset.instanceID;
        for (const ObjectReference& dependency : stored.dependencies)
            entry.dependencies.push_back(dependency.instanceID);
        m_DependentAssets.push_back(entry);
    }
    // The index holds positions in m_DependentAssets, which was just refilled, so the old ones no
    // longer apply.
    IndexDependencies();
}

VISTREL_IMPLEMENT_TRANSFER(ResourceManager)

void ResourceManager::AwakeFromLoad(int32_t mode)
{
    Super::AwakeFromLoad(mode);
    SortContainer();
}

void ResourceManager::SortContainer()
{
    // Stable, so that entries of an equal path keep their stored order, which is the order lookups
    // return them in.
    std::stable_sort(m_Container.begin(), m_Container.end(), PathLess);
}

void ResourceManager::AddResource(core::string_ref path, int32_t instanceID)
{
    // Behind the entries of an equal path, as a stable sort would put it, without sorting all again.
    Entry entry{core::string(path), instanceID};
    Entry* end = m_Container.data() + m_Container.size();
    m_Container.insert(std::upper_bound(m_Container.data(), end, entry, PathLess), entry);
}

void ResourceManager::IndexDependencies()
{
    m_ListsOf.clear();
    for (size_t i = 0; i < m_DependentAssets.size(); ++i)
        m_ListsOf.push_back({m_DependentAssets[i].instanceID, i});
    // Pairs sort by asset, then by position: lists of the assets 7, 3, 7 give (3,1), (7,0), (7,2),
    // so the lists of one asset lie side by side.
    std::sort(m_ListsOf.begin(), m_ListsOf.end());
}

void ResourceManager::AddDependencies(int32_t instanceID, const dynamic_array<int32_t>& dependencies)
{
    Dependencies entry;
    entry.instanceID = instanceID;
    entry.dependencies = dependencies;
    m_DependentAssets.push_back(entry);
    // The new list is the last: it goes behind the asset's others.
    const std::pair<int32_t, size_t> key{instanceID, m_DependentAssets.size() - 1};
    m_ListsOf.insert(std::upper_bound(m_ListsOf.begin(), m_ListsOf.end(), key), key);
}

ResourceManager::Range ResourceManager::FindResourcesByPath(core::string_ref path) const
{
    Entry key;
    key.path = path;
    const Entry* begin = m_Container.data();
    const Entry* end = begin + m_Container.size();
    // The range points into m_Container, so adding a resource may invalidate it. An unknown path
    // gives an empty range, with both ends equal.
    return std::equal_range(begin, end, key, PathLess);
}

void ResourceManager::CollectWithDependencies(int32_t instanceID, dynamic_array<int32_t>& out) const
{
    CollectWithDependencies(&instanceID, 1, out);
}

void ResourceManager::CollectWithDependencies(const int32_t* instanceIDs, size_t count, dynamic_array<int32_t>& out) const
{
    // The stored lists name each other and one asset may be listed many times:
    // each list is found through the index and each object walked once.
    std::unordered_set<int32_t> seen;
    dynamic_array<int32_t> pending(MemLabelId::TempAlloc);
    // Pushed backwards because the stack pops from its end. With roots 1 and 2, where 1 needs 3
    // and 4, and 3 needs 2, the output is 1, 3, 2, 4: the later copy of 2 is skipped as already
    // seen.
    for (size_t root = count; root-- > 0;)
        pending.push_back(instanceIDs[root]);
    while (!pending.empty())
    {
        const int32_t id = pending.back();
        pending.pop_back();
        // An id is marked when popped, not when pushed, so it may wait on the stack more than
        // once. This test is what ends a cycle; it also drops 0, which names no object.
        if (id == 0 || !seen.insert(id).second)
            continue;
        out.push_back(id);
        // Position 0 is the lowest there is, so this lands on the asset's first list. An asset
        // without lists skips the loop.
        auto list = std::lower_bound(m_ListsOf.begin(), m_ListsOf.end(), std::pair<int32_t, size_t>{id, 0});
        for (; list != m_ListsOf.end() && list->first == id; ++list)
        {
            const dynamic_array<int32_t>& dependencies = m_DependentAssets[list->second].dependencies;
            // Backwards again, to keep the order within a list. Where an asset has several lists,
            // the last one is walked first.
            for (size_t i = dependencies.size(); i-- > 0;)
                pending.push_back(dependencies[i]);
        }
    }
}

void ResourceManager::PreloadDependencies(int32_t instanceID)
{
    dynamic_array<int32_t> objects(MemLabelId::TempAlloc);
    CollectWithDependencies(instanceID, objects);
    // Index 0 is the resource itself, which is not loaded here. For the id 0 the list is empty and
    // nothing is loaded.
    for (size_t i = 1; i < objects.size(); ++i)
        Object::LoadByInstanceID(objects[i]);
}

ResourceManager* GetResourceManagerPtr()
{
    Object* manager = ManagerContextTryGet(ManagerContext::kResourceManager);
    // The slot gives a plain Object, so its class is tested before the cast; an object of another
    // class answers null, like an empty slot.
    return manager != nullptr && manager->Is<ResourceManager>() ? static_cast<ResourceManager*>(manager) : nullptr;
}

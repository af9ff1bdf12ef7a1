/*
 * Keeps a table of named resources and resolves a class and a name to a loaded object of one
 * serialized file. Registrations carry ids local to that file; InitializeResources turns them into
 * instance ids, and lookups answer null until it has run. Unloading destroys the objects but keeps
 * the table, so InitializeResources can map it again.
 */
#include "assets/resources/BuiltinResourceManager.h"

#include "core/log/Log.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/types/Object.h"
#include "objects/types/TypeInfo.h"

void BuiltinResourceManager::RegisterResource(core::string_ref name, const TypeInfo& type, int64_t localID)
{
    // The size before the push below is the index the new entry gets. Entries are never removed,
    // so the stored indexes stay valid.
    m_ByName[std::string(name.data(), name.size())].push_back(m_Resources.size());
    // Once the others are mapped, a late one is mapped at once or it would never be.
    const int32_t instanceID = m_Initialized ? GetPersistentManager().InstanceIDForPathAndLocalID(kResourcePath, localID) : 0;
    m_Resources.push_back({core::string(name), &type, localID, instanceID});
}

void BuiltinResourceManager::InitializeResources()
{
    PersistentManager& manager = GetPersistentManager();
    for (Resource& resource : m_Resources)
        resource.instanceID = manager.InstanceIDForPathAndLocalID(kResourcePath, resource.localID);
    m_Initialized = true;
}

BuiltinResourceManager::Resource* BuiltinResourceManager::Find(const TypeInfo& type, core::string_ref name)
{
    const auto named = m_ByName.find(std::string(name.data(), name.size()));
    if (named == m_ByName.end())
        return nullptr;
    // Classes may share a name: the first one registered that is, or derives from, the type wins.
    for (size_t index : named->second)
    {
        if (IsDerivedFrom(*m_Resources[index].type, type))
            return &m_Resources[index];
    }
    return nullptr;
}

Object* BuiltinResourceManager::FindBuiltinResource(const TypeInfo& type, core::string_ref name)
{
    if (!m_Initialized)
        return nullptr;
    Resource* resource = Find(type, name);
    Object* object = resource != nullptr ? Object::LoadByInstanceID(resource->instanceID) : nullptr;
    // One a script destroyed left its file under that id: the file still holds
    // it, under the id the file gives it now.
    if (object == nullptr && resource != nullptr)
    {
        resource->instanceID = GetPersistentManager().InstanceIDForPathAndLocalID(kResourcePath, resource->localID);
        object = Object::LoadByInstanceID(resource->instanceID);
    }
    // The live object's class is tested too, as the lookup matched only the registered one. A name
    // that was never registered also ends here.
    if (object == nullptr || !IsDerivedFromIndex(object->GetRuntimeTypeIndex(), type))
    {
        const core::string text(name);
        LogFormat(kLogError, "The resource %s could not be loaded from the resource file!", text.c_str());
        return nullptr;
    }
    return object;
}

void BuiltinResourceManager::DestroyBuiltinResource(const TypeInfo& type, core::string_ref name)
{
    // An id of 0 means the entry was never mapped, so there is nothing to destroy.
    if (Resource* resource = Find(type, name); resource != nullptr && resource->instanceID != 0)
        Object::DestroyByInstanceID(resource->instanceID);
}

void BuiltinResourceManager::UnloadAllResources()
{
    for (const Resource& resource : m_Resources)
    {
        if (resource.instanceID != 0)
            Object::DestroyByInstanceID(resource.instanceID);
    }
    // The old ids stay in the entries, but FindBuiltinResource does not use them until
    // InitializeResources has replaced them.
    m_Initialized = false;
}

BuiltinResourceManager& GetBuiltinResourceManager()
{
    static BuiltinResourceManager manager;
    return manager;
}

Object* FindBuiltinResource(const TypeInfo& type, core::string_ref name)
{
    return GetBuiltinResourceManager().FindBuiltinResource(type, name);
}

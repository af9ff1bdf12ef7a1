/*
 * Loads the assets of one path with their dependencies as a queued operation. The constructor
 * gathers the ids, Perform reads them in one batch, and IntegrateMainThread integrates the objects
 * and picks the result. The id lists are filled only in the constructor, so Perform does not touch
 * the resource manager.
 */
#include "assets/resources/LoadResourceOperation.h"

#include "assets/loading/LoadOperation.h"
#include "assets/resources/ResourceManager.h"
#include "core/utilities/FirstThrow.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/types/Object.h"

LoadResourceOperation::LoadResourceOperation(core::string_ref path, const TypeInfo& type)
    : PreloadManagerOperation(MemLabelId::Resource), m_Type(type)
{
    const ResourceManager* resources = GetResourceManagerPtr();
    // Both lists then stay empty, and the operation ends with the result 0.
    if (resources == nullptr)
        return;
    const ResourceManager::Range range = resources->FindResourcesByPath(path);
    for (const ResourceManager::Entry* entry = range.first; entry != range.second; ++entry)
        m_Candidates.push_back(entry->instanceID);
    // Entries of one path may name one asset, or assets sharing dependencies: each loads once.
    resources->CollectWithDependencies(m_Candidates.data(), m_Candidates.size(), m_ToLoad);
}

void LoadResourceOperation::Perform()
{
    GetPersistentManager().LoadObjectsBatch(m_ToLoad.data(), m_ToLoad.size());
}

bool LoadResourceOperation::EndDropped()
{
    DiscardDroppedLoad(*this);
    SetProgress(1.0f);
    return true;
}

void LoadResourceOperation::IntegrateMainThread()
{
    // An awake that throws leaves the rest awake: the asset is found all the same.
    FirstThrow thrown;
    thrown.Run([] { GetPersistentManager().IntegrateAllThreadedObjects(); });
    SetProgress(1.0f);
    // Candidates are in container order, so the first loaded one of a fitting class wins. The
    // rethrow waits until the result is set.
    for (int32_t id : m_Candidates)
    {
        Object* object = Object::IDToPointer(id);
        if (object != nullptr && IsDerivedFromIndex(object->GetRuntimeTypeIndex(), m_Type))
        {
            m_Result = id;
            break;
        }
    }
    thrown.Rethrow();
}

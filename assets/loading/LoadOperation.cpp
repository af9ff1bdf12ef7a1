/*
 * Reads a list of objects on the loading thread, then takes them in on the main thread, or
 * discards them if the load is dropped. Both ends set progress to 1. Sorting is a separate step
 * that nothing here runs, so ids load in the order the list holds.
 */
#include "assets/loading/LoadOperation.h"

#include <algorithm>
#include <climits>
#include <tuple>

#include "core/threads/Thread.h"
#include "core/utilities/FirstThrow.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/types/TypeInfo.h"
#include "scripting/scripts/MonoScript.h"

void LoadOperation::Perform()
{
    GetPersistentManager().LoadObjectsBatch(m_ToLoad.data(), m_ToLoad.size());
}

void DiscardDroppedLoad(const PreloadManagerOperation& operation)
{
    // A load dropped while still queued never reached kPerformed, so it has nothing to discard.
    if (operation.GetState() == PreloadManagerOperation::kPerformed && IsMainThread())
        GetPersistentManager().DiscardThreadedObjects();
}

bool LoadOperation::EndDropped()
{
    DiscardDroppedLoad(*this);
    SetProgress(1.0f);
    // True lets PreloadManager::Drop mark the operation done.
    return true;
}

// Only integrated are the objects there to use: until then the load is not through.
// An awake that throws leaves the rest awake: the load is through all the same.
void LoadOperation::IntegrateMainThread()
{
    FirstThrow thrown;
    thrown.Run([] { GetPersistentManager().IntegrateAllThreadedObjects(); });
    SetProgress(1.0f);
    thrown.Rethrow();
}

void SortInstanceIDsForLoading(dynamic_array<int32_t>& instanceIDs, bool scriptsOnly)
{
    PersistentManager& manager = GetPersistentManager();
    if (scriptsOnly)
    {
        dynamic_array<const TypeInfo*> types;
        manager.GetTypesOfInstanceIDs(instanceIDs.data(), instanceIDs.size(), types);
        size_t kept = 0;
        for (size_t i = 0; i < instanceIDs.size(); ++i)
        {
            // An id without a known type goes too. kept never passes i, so no untested id is
            // overwritten.
            if (types[i] != nullptr && IsDerivedFrom(*types[i], MonoScript::GetTypeInfo()))
                instanceIDs[kept++] = instanceIDs[i];
        }
        instanceIDs.resize_uninitialized(kept);
    }

    // Keys are looked up once per id, not at each comparison.
    struct Keyed
    {
        int32_t fileIndex;
        int64_t localID;
        int32_t instanceID;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(instanceIDs.size());
    for (int32_t id : instanceIDs)
    {
        SerializedObjectIdentifier identifier;
        // INT_MAX puts unknown ids last: 30 at (1, 5), 10 unknown and 20 at (0, 9) become 20, 30,
        // 10.
        if (!manager.InstanceIDToSerializedObjectIdentifier(id, identifier))
            identifier = {INT_MAX, 0};
        keyed.push_back({identifier.serializedFileIndex, identifier.localIdentifierInFile, id});
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return std::tie(a.fileIndex, a.localID, a.instanceID) < std::tie(b.fileIndex, b.localID, b.instanceID);
    });
    for (size_t i = 0; i < keyed.size(); ++i)
        instanceIDs[i] = keyed[i].instanceID;
}

/*
 * Marks with a worklist instead of recursion: MarkReferenced queues an id the first time it is
 * seen, and MarkTransitively pops ids and hands their objects to MarkReferencesOf, whose finds
 * come back through MarkReferenced.
 */
#include "assets/collection/AssetGarbageCollector.h"

#include "assets/resources/ResourceManager.h"
#include "files/serialization/RemapPPtrTransfer.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/types/Object.h"

namespace
{
    // Reports each reference of a transfer pass to the collector, changing nothing.
    class MarkingFunctor final : public GenerateIDFunctor
    {
    public:
        explicit MarkingFunctor(GarbageCollector& collector) : m_Collector(collector) {}
        int32_t GenerateInstanceID(int32_t instanceID, TransferMetaFlags) override
        {
            m_Collector.MarkReferenced(instanceID);
            return instanceID;
        }

    private:
        GarbageCollector& m_Collector;
    };
}

void AssetGarbageCollector::MarkReferenced(int32_t instanceID)
{
    // Only a new id is queued, so cycles end: if 5 and 7 refer to each other, 7's report of 5 adds
    // nothing.
    if (instanceID != 0 && m_Marked.insert(instanceID).second)
        m_Pending.push_back(instanceID);
}

void AssetGarbageCollector::MarkTransitively()
{
    while (!m_Pending.empty())
    {
        const int32_t id = m_Pending.back();
        // Popped before the walk, which may push new ids onto this same array.
        m_Pending.pop_back();
        // An id that finds no object stays marked, with nothing to walk.
        if (Object* object = Object::LookupInstanceIDShared(id, true))
            MarkReferencesOf(*object);
    }
}

void AssetGarbageCollector::MarkReferencesOf(Object& object)
{
    // Its path table lists what may be loaded by path, which is no use of it.
    if (object.Is<ResourceManager>())
        return;
    if (object.Is<GameObject>())
    {
        static_cast<GameObject&>(object).ReportReferencedObjects(*this);
        return;
    }
    // The transfer is given this local's address, so it must outlive the TransferRemapPPtr call.
    MarkingFunctor functor(*this);
    RemapPPtrTransfer transfer(0, false);
    transfer.SetGenerateIDFunctor(&functor);
    object.TransferRemapPPtr(transfer);
}

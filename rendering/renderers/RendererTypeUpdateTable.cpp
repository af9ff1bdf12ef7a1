/*
 * Keeps the cached matrices and bounds of renderers in step with their transforms, with one table
 * entry per renderer type. Registering a type gives it a system in the transform change dispatch,
 * and subscribing a renderer sets that system's interest on its transform, so that later changes
 * show up as bits there. The type's job then runs either in bulk for the whole scene or for one
 * transform when a renderer's cached values are asked for. Both routes create job data, stamp it
 * with the frame counter and system bit, run the job and call finish. A type must be registered
 * before its renderers subscribe, or the subscription does nothing.
 */
#include "rendering/renderers/RendererTypeUpdateTable.h"

#include "core/memory/MemoryManager.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"
#include "objects/transforms/TransformChangeDispatch.h"
#include "objects/transforms/TransformHierarchy.h"
#include "rendering/camera/RendererScene.h"
#include "rendering/renderers/Renderer.h"

namespace
{
    // Change kind 3 (bit value 8): a renderer said its transform info is stale.
    constexpr uint32_t kRendererChangedKind = 8;
    // Bits 0 to 3, so it includes the renderer-changed kind 8.
    constexpr uint32_t kAllRendererChangeKinds = 15;

    // Null before creation and after destruction, which is why callers test the getter's result.
    RendererTypeUpdateTable* s_Table = nullptr;

    // Lives on the stack of RunTypeJob, so the dispatch has to be finished with it by the time
    // RunSystemJobs returns.
    struct TypeJobContext
    {
        RendererTypeJob job;
        RendererJobData* data;
    };

    // Adapts the dispatch's callback to a type's job. Batches pass null for the change masks while
    // a single update passes a real one, so every type's job has to accept both.
    void RunTypeJobBatch(void* userData, const TransformAccess* transforms, uint32_t count)
    {
        const TypeJobContext& context = *static_cast<const TypeJobContext*>(userData);
        context.job(context.data, 0, transforms, nullptr, count);
    }

    // Another renderer of the type on the game object still needs the transform's changes.
    bool HasSiblingInScene(const Renderer& renderer)
    {
        const GameObject* gameObject = renderer.GetGameObjectPtr();
        const int32_t components = gameObject != nullptr ? gameObject->GetComponentCount() : 0;
        for (int32_t c = 0; c < components; ++c)
        {
            const Zeroza::Component* component = gameObject->ComponentAt(c);
            if (component == &renderer || !component->Is<Renderer>())
                continue;
            const Renderer& sibling = *static_cast<const Renderer*>(component);
            if (sibling.GetRendererType() == renderer.GetRendererType() && sibling.IsInScene())
                return true;
        }
        return false;
    }

    // A null hierarchy stands for a renderer without a game object or transform, and callers test
    // for it before using the index.
    TransformAccess AccessOf(Renderer& renderer)
    {
        GameObject* gameObject = renderer.GetGameObjectPtr();
        Transform* transform = gameObject != nullptr ? gameObject->GetTransform() : nullptr;
        return transform != nullptr ? transform->GetTransformAccess() : TransformAccess{ nullptr, 0 };
    }

    AutoInitializeAndCleanup s_TableLifetime([](void*) { CreateRendererTypeUpdateTable(); },
                                             [](void*) { DestroyRendererTypeUpdateTable(); }, 0);
}

// Registering a type again first gives back its old system. The prepare hook is not touched, so it
// may be set before or after this call.
void RendererTypeUpdateTable::RegisterType(RendererType type, uint64_t extraMask, RendererTypeJob job,
                                           RendererCreateBatchJobData createBatchJobData, RendererCreateSingleJobData createSingleJobData,
                                           RendererFinishJobData finish)
{
    TransformChangeDispatch& dispatch = GetTransformChangeDispatch();
    Entry& entry = m_Entries[type];
    if (entry.registered)
        dispatch.UnregisterSystem(entry.changeSystem);
    entry.changeSystem = dispatch.RegisterSystem(GetRendererTypeName(type), kAllRendererChangeKinds);
    // The type's own system joins the extra ones: with an extra mask of 3 and system 5 the result
    // is 3 | 32 = 35. A negative system adds no bit, since shifting by it would be undefined.
    entry.interestMask = extraMask | (entry.changeSystem >= 0 ? uint64_t(1) << entry.changeSystem : 0);
    entry.job = job;
    entry.createBatchJobData = createBatchJobData;
    entry.createSingleJobData = createSingleJobData;
    entry.finish = finish;
    entry.registered = entry.changeSystem >= 0;
    // Asked for again after each registration, because the mask spans the systems of all types
    // that listen for kind 8.
    m_RendererUpdateChangeMask = dispatch.GetSystemMaskForChangeKinds(kRendererChangedKind);
}

void RendererTypeUpdateTable::SetPrepareHook(RendererType type, RendererTypePrepareHook hook)
{
    m_Entries[type].prepareHook = hook;
}

// Hooks run for any type that has one, registered or not.
void RendererTypeUpdateTable::CallPrepareHooks(RendererScene& registry)
{
    for (const Entry& entry : m_Entries)
    {
        if (entry.prepareHook != nullptr)
            entry.prepareHook(registry, m_FrameCounter);
    }
}

// Null means there is nothing to do for this type, and the job and finish steps both accept it.
RendererJobData* RendererTypeUpdateTable::CreateBatchJobData(RendererScene& registry, RendererType type)
{
    const Entry& entry = m_Entries[type];
    // Most frames move nothing: a type without pending changes needs no job data, job or finish.
    if (!entry.registered || entry.createBatchJobData == nullptr || !GetTransformChangeDispatch().MayHavePendingChanges(entry.interestMask))
        return nullptr;
    RendererJobData* data = entry.createBatchJobData(registry, true);
    if (data != nullptr)
    {
        // SetWorldMatrixForFrame compares this number with the renderer's last one to decide when
        // the previous matrix turns over.
        data->frameCounter = m_FrameCounter;
        data->systemBit = uint64_t(1) << entry.changeSystem;
    }
    return data;
}

void RendererTypeUpdateTable::RunTypeJob(RendererType type, RendererJobData* data)
{
    const Entry& entry = m_Entries[type];
    if (data == nullptr || entry.job == nullptr)
        return;
    TypeJobContext context{ entry.job, data };
    GetTransformChangeDispatch().RunSystemJobs(entry.interestMask, &RunTypeJobBatch, &context);
}

void RendererTypeUpdateTable::ScheduleTypeJob(RendererScene& registry, RendererType type)
{
    RendererJobData* data = CreateBatchJobData(registry, type);
    RunTypeJob(type, data);
    FinishTypeJob(type, data);
}

void RendererTypeUpdateTable::FinishTypeJob(RendererType type, RendererJobData* data)
{
    if (data != nullptr && m_Entries[type].finish != nullptr)
        m_Entries[type].finish(data, true);
}

// Works in three passes: job data for all types is created before the first job runs, and all jobs
// are started before the first finish is called.
void RendererTypeUpdateTable::ScheduleAllTypeJobs(RendererScene& registry)
{
    // Only the types with job data go on to the jobs and finishes.
    RendererType types[kRendererTypeCount];
    RendererJobData* data[kRendererTypeCount];
    int32_t count = 0;
    for (int32_t type = 0; type < kRendererTypeCount; ++type)
    {
        if (RendererJobData* typeData = CreateBatchJobData(registry, static_cast<RendererType>(type)))
        {
            types[count] = static_cast<RendererType>(type);
            data[count++] = typeData;
        }
    }
    for (int32_t i = 0; i < count; ++i)
        RunTypeJob(types[i], data[i]);
    for (int32_t i = 0; i < count; ++i)
        FinishTypeJob(types[i], data[i]);
}

void ScheduleRendererTypeJobs(RendererScene& registry)
{
    if (RendererTypeUpdateTable* table = GetRendererTypeUpdateTable())
        table->ScheduleAllTypeJobs(registry);
}

// Entries are reset whole, so callbacks and prepare hooks go too. With the change mask at zero,
// SetTransformInfoDirty no longer marks anything.
void RendererTypeUpdateTable::UnregisterAll()
{
    TransformChangeDispatch& dispatch = GetTransformChangeDispatch();
    for (Entry& entry : m_Entries)
    {
        if (entry.registered)
            dispatch.UnregisterSystem(entry.changeSystem);
        entry = Entry();
    }
    m_RendererUpdateChangeMask = 0;
}

void RendererTypeUpdateTable::SubscribeTransform(Renderer& renderer)
{
    const Entry& entry = m_Entries[renderer.GetRendererType()];
    const TransformAccess access = AccessOf(renderer);
    if (!entry.registered || access.hierarchy == nullptr)
        return;
    // Interest has to be set before the mark, because SetTransformInfoDirty only marks systems
    // that already follow the transform.
    SetTransformSystemInterest(*access.hierarchy, access.index, entry.changeSystem, true);
    SetTransformInfoDirty(renderer);
}

// Interest belongs to the transform and type, not to one renderer, so it stays on while a sibling
// of the same type is in the scene.
void RendererTypeUpdateTable::UnsubscribeTransform(Renderer& renderer)
{
    const Entry& entry = m_Entries[renderer.GetRendererType()];
    const TransformAccess access = AccessOf(renderer);
    if (entry.registered && access.hierarchy != nullptr && !HasSiblingInScene(renderer))
        SetTransformSystemInterest(*access.hierarchy, access.index, entry.changeSystem, false);
}

void RendererTypeUpdateTable::SetTransformInfoDirty(Renderer& renderer)
{
    const TransformAccess access = AccessOf(renderer);
    if (access.hierarchy == nullptr)
        return;
    // Jobs may still be writing to the hierarchy, so they have to end before the change bits are
    // read or set.
    access.hierarchy->WaitForWriteJobs();
    // Keeps the systems that both listen for kind 8 and follow this transform. Renderers of other
    // types on the same game object are therefore marked as well.
    uint64_t bits = m_RendererUpdateChangeMask & access.hierarchy->GetInterestMask(access.index);
    // Walks the mask from the lowest bit: a value of 40, binary 101000, marks systems 3 and 5 and
    // then stops.
    for (uint32_t system = 0; bits != 0; ++system, bits >>= 1)
    {
        if ((bits & 1u) != 0)
            access.hierarchy->SetSystemChanged(access.index, system, true);
    }
}

// True needs proof that nothing changed. Whenever the change bits cannot tell, the answer is false
// and the caller recomputes.
bool RendererTypeUpdateTable::IsTransformInfoUpToDate(Renderer& renderer) const
{
    const Entry& entry = m_Entries[renderer.GetRendererType()];
    const TransformAccess access = AccessOf(renderer);
    if (!entry.registered || access.hierarchy == nullptr)
        return false;
    // With no interest set, a move leaves no bit for this type, so an empty changed mask would
    // prove nothing.
    if (!access.hierarchy->IsSystemInterested(access.index, static_cast<uint32_t>(entry.changeSystem)))
        return false;
    // The transform follows the type for a renderer beside this one: its bits
    // miss this one's own bounds and root, as when nothing follows it.
    if (!renderer.IsInScene() && HasSiblingInScene(renderer))
        return false;
    return (access.hierarchy->GetChangedMask(access.index) & entry.interestMask) == 0;
}

void RendererTypeUpdateTable::UpdateTransformInfo(RendererScene& registry, Renderer& renderer)
{
    const Entry& entry = m_Entries[renderer.GetRendererType()];
    // A type the dispatch refused has no system, so no system bit for its job.
    if (!entry.registered || IsTransformInfoUpToDate(renderer) || entry.createSingleJobData == nullptr || entry.job == nullptr)
        return;
    RendererJobData* data = entry.createSingleJobData(registry, renderer, true);
    if (data == nullptr)
        return;
    data->frameCounter = m_FrameCounter;
    data->systemBit = uint64_t(1) << entry.changeSystem;
    // The job refreshes every renderer of the type on the transform, and each
    // publishes only when in the scene; the changes taken here are gone for the culling pass.
    TransformAccess access = AccessOf(renderer);
    // Starts with the type's own bit, so the job sees a change even when the transform has none
    // recorded, as for a renderer outside the scene. With system 5 and a pending bit for system 2,
    // the mask becomes 32 | 4 = 36.
    uint64_t mask = data->systemBit;
    if (access.hierarchy != nullptr)
    {
        access.hierarchy->WaitForWriteJobs();
        // Limited to the systems this type listens to, so changes pending for other systems stay
        // in place.
        const uint64_t bits = entry.interestMask & access.hierarchy->GetChangedMask(access.index);
        for (uint32_t system = 0; system < 64; ++system)
        {
            if ((bits >> system & 1u) != 0)
                access.hierarchy->SetSystemChanged(access.index, system, false);
        }
        mask |= bits;
    }
    entry.job(data, 0, &access, &mask, 1);
    if (entry.finish != nullptr)
        entry.finish(data, true);
}

RendererTypeUpdateTable* GetRendererTypeUpdateTable() { return s_Table; }

void CreateRendererTypeUpdateTable()
{
    // A second call keeps the existing table and its registrations.
    if (s_Table == nullptr)
        s_Table = VISTREL_NEW(RendererTypeUpdateTable, MemLabelIdentifier::Renderer)();
}

void DestroyRendererTypeUpdateTable()
{
    if (s_Table == nullptr)
        return;
    // The systems are given back while the table still holds their numbers. The pointer is cleared
    // last, so later callers of the getter see null and skip their work.
    s_Table->UnregisterAll();
    VISTREL_DELETE(s_Table, MemLabelIdentifier::Renderer);
    s_Table = nullptr;
}

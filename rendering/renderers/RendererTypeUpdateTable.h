#pragma once

#include <cstdint>

#include "core/math/AABB.h"
#include "rendering/renderers/RendererTypes.h"

class Renderer;
class RendererScene;
struct TransformAccess;

// The first fields of every renderer type's job data; the type owns the rest.
struct RendererJobData
{
    // The registry's world-AABB array; null when the job must not write it.
    AABB* worldAABBs = nullptr;
    int32_t frameCounter = 0;
    uint64_t systemBit = 0;
};

using RendererTypePrepareHook = void (*)(RendererScene& registry, int32_t frameCounter);
using RendererCreateBatchJobData = RendererJobData* (*)(RendererScene& registry, bool flag);
using RendererCreateSingleJobData = RendererJobData* (*)(RendererScene& registry, Renderer& renderer, bool flag);
using RendererFinishJobData = void (*)(RendererJobData* data, bool flag);
// Recomputes the renderers of `count` transforms; `changeMasks` is null in a
// culling pass (every transform changed for the type's system).
using RendererTypeJob = void (*)(RendererJobData* data, uint32_t first, const TransformAccess* transforms, const uint64_t* changeMasks,
                                 uint32_t count);

// Per renderer type: the transform change system that flags its renderers and
// the job that brings their matrices and bounds up to date, in bulk before
// culling or one renderer on demand.
class RendererTypeUpdateTable
{
public:
    struct Entry
    {
        bool registered = false;
        RendererTypePrepareHook prepareHook = nullptr;
        int32_t changeSystem = -1;
        uint64_t interestMask = 0;
        RendererCreateBatchJobData createBatchJobData = nullptr;
        RendererCreateSingleJobData createSingleJobData = nullptr;
        RendererFinishJobData finish = nullptr;
        RendererTypeJob job = nullptr;
    };

    void RegisterType(RendererType type, uint64_t extraMask, RendererTypeJob job, RendererCreateBatchJobData createBatchJobData,
                      RendererCreateSingleJobData createSingleJobData, RendererFinishJobData finish);
    void SetPrepareHook(RendererType type, RendererTypePrepareHook hook);
    void CallPrepareHooks(RendererScene& registry);
    void ScheduleTypeJob(RendererScene& registry, RendererType type);
    // Every type's job data first, then the jobs, then the finishes, types in
    // increasing order; types whose transforms did not change take no part.
    void ScheduleAllTypeJobs(RendererScene& registry);
    void UnregisterAll();

    void SubscribeTransform(Renderer& renderer);
    // The transform keeps following the type while another renderer of it on the game object is in the scene.
    void UnsubscribeTransform(Renderer& renderer);
    bool IsTransformInfoUpToDate(Renderer& renderer) const;
    void UpdateTransformInfo(RendererScene& registry, Renderer& renderer);
    // Flags the renderer's transform changed for every renderer-update system it is in.
    void SetTransformInfoDirty(Renderer& renderer);

    const Entry& GetEntry(RendererType type) const { return m_Entries[type]; }
    uint64_t GetRendererUpdateChangeMask() const { return m_RendererUpdateChangeMask; }
    int32_t GetFrameCounter() const { return m_FrameCounter; }
    // One more frame renders (the player loop's render step, before the cameras).
    void AdvanceFrameCounter() { ++m_FrameCounter; }

    // The steps of a culling pass for one type: job data (null when the type
    // has none or none of its transforms changed), the job over the changed
    // transforms, then the type's finish.
    RendererJobData* CreateBatchJobData(RendererScene& registry, RendererType type);
    void RunTypeJob(RendererType type, RendererJobData* data);
    void FinishTypeJob(RendererType type, RendererJobData* data);

private:

    Entry m_Entries[kRendererTypeCount];
    uint64_t m_RendererUpdateChangeMask = 0;
    int32_t m_FrameCounter = 0;
};

// Null before CreateRendererTypeUpdateTable and after DestroyRendererTypeUpdateTable.
RendererTypeUpdateTable* GetRendererTypeUpdateTable();
void CreateRendererTypeUpdateTable();
// Unregisters every type's change system first.
void DestroyRendererTypeUpdateTable();

// Brings every registered type's renderers up to date before culling (the global table's ScheduleAllTypeJobs).
void ScheduleRendererTypeJobs(RendererScene& registry);

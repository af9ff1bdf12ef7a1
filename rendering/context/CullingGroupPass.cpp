// The per-cull pass of the culling groups: state jobs over chunks of every
// group's spheres, then the changes reported on the calling thread.
#include <algorithm>

#include "core/jobs/JobBlocks.h"
#include "core/jobs/JobSystem.h"
#include "core/memory/MemoryManager.h"
#include "objects/types/Object.h"
#include "rendering/context/CullingGroupPassAccess.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/classes/ScriptingShimCall.h"

namespace
{
    using Access = CullingGroupPassAccess;

    constexpr uint32_t kMaxJobs = 16;
    constexpr uint64_t kMinimumSpheresPerJob = 256;
    constexpr int32_t kMaxPlanes = kMaxTransposedPlaneGroups * 4;

    // The values combine as bits: visibility 1 with bands 2 gives 3, which MakeGroupRecord relies
    // on.
    enum GroupMode : uint8_t
    {
        kModeNone = 0,
        kModeVisibility = 1,
        kModeBands = 2,
        kModeBandsThenVisibility = 3,
    };

    // A snapshot of one group for the jobs. The pointers lead into arrays the group uses, so those
    // must not be resized or freed until the fence has been waited for.
    struct GroupRecord
    {
        const BoundingSphere* spheres;
        uint32_t sphereCount;
        Vector3f referencePoint;
        const CullingGroupDistance* distances;
        int32_t distanceCount;
        uint8_t mode;
        bool clearBeyondLastDistance;
        uint8_t* states;
    };

    // Heads one allocation that also holds the arrays behind the three pointers. The jobs share it
    // read-only and write only through each record's states.
    struct PassJobData
    {
        Plane planes[kMaxPlanes];
        int32_t planeCount;
        GroupRecord* groups;
        JobItemRange* chunks;
        // Parallel to chunks: entry c is the index in groups of the record that chunk c belongs
        // to.
        uint32_t* chunkGroups;
        JobBlockRanges jobs[kMaxJobs];
    };

    void SendEventsToManaged(CullingGroup& group, CullingGroupEvent* events, int32_t count)
    {
        ShimCall shim(GetCoreScriptingClasses()->cullingGroup_SendEvents, nullptr);
        shim.call.arguments.AddObject(group.GetManagedObject());
        shim.call.arguments.AddRawPointer(events);
        shim.call.arguments.AddInt(count);
        shim.Invoke();
    }

    CullingGroupEventSender s_Sender = SendEventsToManaged;

    // Compares squares to spare a root. With radius 1, distances 10 and 20 and a centre 15 away,
    // 225 exceeds 121 but not 441, so the band is 1. An infinite distance is never exceeded. At
    // most 127 distances keep the count within the seven band bits.
    uint8_t CountBand(const BoundingSphere& sphere, const GroupRecord& group)
    {
        const Vector3f d = sphere.center - group.referencePoint;
        const float distanceSquared = Dot(d, d);
        uint8_t band = 0;
        for (int32_t k = 0; k < group.distanceCount; ++k)
        {
            const float reach = sphere.radius + group.distances[k].lanes[0];
            band += distanceSquared > reach * reach ? 1 : 0;
        }
        return band;
    }

    void ComputeChunk(const PassJobData& data, const TransposedPlaneGroup* planes, const GroupRecord& group, const JobItemRange& chunk)
    {
        uint8_t* states = group.states + chunk.offset;
        const BoundingSphere* spheres = group.spheres + chunk.offset;
        // Bands come before visibility because CountBand's result replaces the whole byte, the
        // visible bit included; the visibility step then rewrites only that bit.
        if (group.mode == kModeBands || group.mode == kModeBandsThenVisibility)
            for (uint32_t i = 0; i < chunk.length; ++i)
                states[i] = CountBand(spheres[i], group);
        if (group.mode == kModeVisibility || group.mode == kModeBandsThenVisibility)
            for (uint32_t i = 0; i < chunk.length; ++i)
            {
                const bool inside = SphereInsideTransposedPlanes(spheres[i], planes, data.planeCount);
                states[i] = uint8_t((states[i] & kCullingGroupBandMask) | (inside ? kCullingGroupVisible : 0));
            }
        // With neither test to run, the last band is kept and a visible bit left by an earlier
        // pass is dropped.
        if (group.mode == kModeNone)
            for (uint32_t i = 0; i < chunk.length; ++i)
                states[i] &= kCullingGroupBandMask;
        // A sphere beyond a finite last distance is hidden whatever the planes say: with 2
        // distances, state 0x82 becomes 0x02. The band itself stays.
        if (group.clearBeyondLastDistance)
            for (uint32_t i = 0; i < chunk.length; ++i)
                if ((states[i] & kCullingGroupBandMask) >= group.distanceCount)
                    states[i] &= kCullingGroupBandMask;
    }

    void ComputeStatesJob(void* userData, uint32_t jobIndex)
    {
        const PassJobData& data = *static_cast<const PassJobData*>(userData);
        TransposedPlaneGroup planes[kMaxTransposedPlaneGroups];
        TransposePlanes(data.planes, data.planeCount, planes);
        const JobBlockRanges& job = data.jobs[jobIndex];
        for (uint32_t c = job.firstRange; c < job.firstRange + job.rangeCount; ++c)
            ComputeChunk(data, planes, data.groups[data.chunkGroups[c]], data.chunks[c]);
    }

    // Releases the whole block, trailing arrays included. It is handed to the scheduler with the
    // job, or called directly when no sphere needs work.
    void FreePassJobData(void* userData)
    {
        VISTREL_FREE(MemLabelId::TempJobAlloc, userData);
    }

    // Target 0 and a target whose object is gone both give false, so such groups are still
    // processed by this cull, though without visibility.
    bool TargetsAnotherLiveCamera(const CullingGroup& group, int32_t cameraInstanceID)
    {
        const int32_t target = group.GetTargetCamera();
        return target != 0 && target != cameraInstanceID && Object::IDToPointer(target) != nullptr;
    }

    GroupRecord MakeGroupRecord(CullingGroup& group, bool targetsThisCamera)
    {
        const int32_t distanceCount = Access::DistanceCount(group);
        GroupRecord record{};
        record.spheres = Access::Spheres(group);
        record.sphereCount = uint32_t(group.GetSphereCount());
        record.states = Access::CurrentStates(group);
        // Visibility only means something for the camera the group follows.
        record.mode = uint8_t((targetsThisCamera ? kModeVisibility : kModeNone) | (distanceCount > 0 ? kModeBands : kModeNone));
        if (distanceCount > 0)
        {
            record.referencePoint = Access::ReferencePoint(group);
            record.distances = Access::Distances(group);
            record.distanceCount = distanceCount;
            record.clearBeyondLastDistance = !Access::LastDistanceInfinite(group);
        }
        return record;
    }

    void ComputeStates(const dynamic_array<CullingGroup*>& groups, const Plane* planes, int32_t planeCount, int32_t cameraInstanceID,
                       JobFence dependsOn)
    {
        const size_t groupCapacity = groups.size();
        // A group can take one chunk, and each of up to 16 job boundaries can split off one more,
        // so 3 groups get room for 19.
        const size_t chunkCapacity = groupCapacity + kMaxJobs;
        const size_t size = sizeof(PassJobData) + groupCapacity * sizeof(GroupRecord) + chunkCapacity * (sizeof(JobItemRange) + sizeof(uint32_t));
        auto* data = static_cast<PassJobData*>(VISTREL_MALLOC_ALIGNED(MemLabelId::TempJobAlloc, size, 16));
        data->groups = reinterpret_cast<GroupRecord*>(data + 1);
        data->chunks = reinterpret_cast<JobItemRange*>(data->groups + groupCapacity);
        data->chunkGroups = reinterpret_cast<uint32_t*>(data->chunks + chunkCapacity);
        data->planeCount = std::clamp(planeCount, 0, kMaxPlanes);
        std::copy_n(planes, data->planeCount, data->planes);

        uint32_t recordCount = 0;
        uint64_t total = 0;
        for (CullingGroup* group : groups)
        {
            // Groups that follow another live camera keep their states untouched. Skipping makes
            // record indices differ from registry indices, so chunkGroups refers to records.
            if (Access::DisposePending(*group) || TargetsAnotherLiveCamera(*group, cameraInstanceID))
                continue;
            data->groups[recordCount++] = MakeGroupRecord(*group, group->GetTargetCamera() == cameraInstanceID);
            total += uint64_t(group->GetSphereCount());
        }
        if (total == 0)
        {
            FreePassJobData(data);
            return;
        }
        const uint32_t jobCount = GetJobBlockCount(total, kMinimumSpheresPerJob);
        JobBlockFiller filler;
        // Rounds the block size up so that jobCount blocks hold everything: 1000 spheres over 3
        // blocks give 334 each.
        JobBlockFillerInit(filler, data->jobs, uint32_t((total + jobCount - 1) / jobCount));
        for (uint32_t g = 0; g < recordCount; ++g)
            AddWorkToJobBlocks(filler, data->groups[g].sphereCount, data->chunks, data->chunkGroups);
        JobFence fence;
        ScheduleParallelJobAfter(fence, ComputeStatesJob, data, GetJobBlockFillerBlockCount(filler), FreePassJobData, dependsOn);
        // The jobs write straight into the groups' state arrays, which ReportEvents reads next.
        WaitForFence(fence);
    }

    // Reports, in sphere order, every sphere whose state differs from the one
    // last reported and passes `wanted`; those become the reported states.
    template<class Wanted>
    void ReportChanges(CullingGroup& group, Wanted wanted)
    {
        const int32_t count = group.GetSphereCount();
        auto* events = count > 0 ? static_cast<CullingGroupEvent*>(VISTREL_MALLOC(MemLabelId::TempAlloc, sizeof(CullingGroupEvent) * size_t(count)))
                                 : nullptr;
        const uint8_t* current = Access::CurrentStates(group);
        uint8_t* previous = Access::PreviousStates(group);
        int32_t found = 0;
        for (int32_t s = 0; s < count; ++s)
        {
            if (current[s] == previous[s] || !wanted(current[s]))
                continue;
            events[found++] = { s, previous[s], current[s], {} };
            // Recorded before the sender runs, so a nested pass started by the callback does not
            // report the same change again.
            previous[s] = current[s];
        }
        // Called even when nothing changed, with count 0 and, for a group without spheres, null
        // events. The group's arrays are not touched after this, so the callback may resize them.
        s_Sender(group, events, found);
        VISTREL_FREE(MemLabelId::TempAlloc, events);
    }

    // A group disposed or re-registered by a callback moves in the registry, so
    // each step looks its group up again and skips groups disposed meanwhile.
    void ReportEvents(dynamic_array<CullingGroup*>& groups, int32_t cameraInstanceID)
    {
        Access::BeginReporting();
        // The size is read afresh at each step because callbacks can add groups.
        for (size_t i = 0; i < groups.size(); ++i)
        {
            CullingGroup* group = groups[i];
            if (Access::DisposePending(*group) || group->GetTargetCamera() != cameraInstanceID)
                continue;
            // Visible spheres are reported first. A sphere going from 0x00 to 0x81 is sent now
            // and, being recorded, not again; one going from 0x80 to 0x00 waits for the second
            // call.
            ReportChanges(*group, [](uint8_t state) { return (state & kCullingGroupVisible) != 0; });
            // Disposal inside the first callback only marks the group, so the pointer is still
            // valid to ask.
            if (!Access::DisposePending(*group))
                ReportChanges(*group, [](uint8_t) { return true; });
        }
        Access::EndReporting();
    }
}

CullingGroupEventSender SetCullingGroupEventSender(CullingGroupEventSender sender)
{
    const CullingGroupEventSender previous = s_Sender;
    // Null restores the managed sender, so s_Sender always has a function to call.
    s_Sender = sender != nullptr ? sender : SendEventsToManaged;
    return previous;
}

void CullingGroupsCullAndNotify(dynamic_array<CullingGroup*>* groups, const Plane* planes, int32_t planeCount, int32_t cameraInstanceID,
                                JobFence dependsOn)
{
    if (groups == nullptr || groups->empty())
        return;
    ComputeStates(*groups, planes, planeCount, cameraInstanceID, dependsOn);
    ReportEvents(*groups, cameraInstanceID);
}

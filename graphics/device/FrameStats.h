#pragma once
// What rendering submitted in a frame: counters every renderer adds to,
// published to the profiler as named counters (some sampled through
// callbacks), and a snapshot of the last finished frame that drew anything.

#include <cstdint>

#include "core/profiler/ProfilerCounters.h"

class FrameStats
{
public:
    enum Counter
    {
        kBatches,
        kDrawCalls,
        kTriangles,
        kVertices,
        kSetPassCalls,
        kShadowCasters,
        kVisibleSkinnedMeshes,
        kRenderTextureChanges,
        kUsedBuffers,
        kUsedBufferBytes,
        kVertexUploads,
        kVertexUploadBytes,
        kIndexUploads,
        kIndexUploadBytes,
        kVideoMemoryBytes,
        kCounterCount,
    };

    struct Snapshot
    {
        uint64_t vertexUploadBytes = 0;
        uint64_t indexUploadBytes = 0;
        uint32_t vertexUploads = 0;
        uint32_t indexUploads = 0;
        uint32_t renderTextureChanges = 0;
        uint32_t batches = 0;
        uint32_t drawCalls = 0;
        uint64_t triangles = 0;
        uint64_t trianglesCopy = 0;
        uint64_t vertices = 0;
        uint32_t shadowCasters = 0;
        float frameTime = 0.0f;
        float deviceTime = 0.0f;
    };

    using Clock = double (*)();
    explicit FrameStats(Clock clock);
    FrameStats(const FrameStats&) = delete;
    FrameStats& operator=(const FrameStats&) = delete;

    // Any thread; sampled counters ignore additions.
    void Add(Counter counter, uint64_t amount)
    {
        ProfilerCounterData& data = *m_Counters[counter];
        if ((data.counterFlags & kCounterGetter) == 0)
            AddToHeldValue(data.value.value, amount);
    }
    // Upload counts include what write windows and recording threads summed
    // and have not handed over yet: read on the thread that renders.
    uint64_t Get(Counter counter) const
    {
        if (counter >= kVertexUploads && counter <= kIndexUploadBytes)
            TakePendingUploads();
        return Value(counter);
    }
    // The word Add adds to; null for a counter read through a callback.
    uint64_t* GetAddedWord(Counter counter)
    {
        ProfilerCounterData& data = *m_Counters[counter];
        return (data.counterFlags & kCounterGetter) == 0 ? &data.value.value : nullptr;
    }

    void Reset();
    // A begin and end pair adds the time between them to the device time.
    double Begin();
    double End();
    // Samples every counter, measures the frame, keeps a snapshot of a frame
    // that drew, and clears the frame's counts.
    void Finish();

    const Snapshot& GetSnapshot() const { return m_Snapshot; }
    double GetFrameTime() const { return m_FrameTime; }
    double GetDeviceTime() const { return m_DeviceTime; }
    bool IsTimingActive() const { return m_TimingActive; }

private:
    uint64_t Value(Counter counter) const { return GetCounterValue(*m_Counters[counter]); }
    // Clears the held counts, or takes away only the amounts `taken` (one per counter) when given.
    void ClearCounts(const uint64_t* taken);
    // Adds the uploads summed elsewhere to the process's record (others have none).
    void TakePendingUploads() const;

    Clock m_Clock;
    bool m_TimingActive = false;
    double m_PreviousFrameTimestamp = 0.0;
    bool m_HasPreviousFrame = false;
    double m_FrameTime = 0.0;
    double m_DeviceTime = 0.0;
    ProfilerCounterData* m_Counters[kCounterCount] = {};
    // Without a profiler the counters live here.
    ProfilerCounterData m_LocalCounters[kCounterCount] = {};
    Snapshot m_Snapshot;
};

// The process's record, made by graphics start-up; null before and after.
FrameStats* GetFrameStats();
void CreateFrameStats();
void DestroyFrameStats();

struct GfxUploadTally;
struct GfxBufferWriteWindow;
// Where uploads to a buffer of `target` are counted in the process's record:
// a vertex buffer (bit 0) in the vertex-upload counters, an index buffer
// (bit 1) in the index-upload ones. Making or destroying the record ends the
// open write windows, whose tallies point into it.
GfxUploadTally GetUploadTally(uint32_t target);
// A window that opens over a buffer of `target` joins the windows whose sums
// the record takes (while a record exists and the buffer counts); one that
// closes hands its sums over and leaves. The thread that renders calls both.
void StartWindowUploads(GfxBufferWriteWindow& window, uint32_t target);
void FinishWindowUploads(GfxBufferWriteWindow& window);
// An upload a recording thread ended: it waits in atomic words until the
// thread that renders takes the uploads summed elsewhere.
void CountRecordingThreadUpload(uint32_t target, uint64_t bytes);

// Sampled through a hook: the skinned-mesh renderer registry is filled above
// the device. Without a hook the counter reads 0.
using VisibleSkinnedMeshCountHook = uint32_t (*)();
void SetVisibleSkinnedMeshCountHook(VisibleSkinnedMeshCountHook hook);

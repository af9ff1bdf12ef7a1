#include "graphics/device/FrameStats.h"

#include <atomic>
#include <mutex>

#include "core/memory/MemoryManager.h"
#include "core/profiler/ProfilerCategories.h"
#include "core/threads/Mutex.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "scripting/playerloop/TimeSinceStartup.h"

namespace
{
FrameStats* s_FrameStats = nullptr;
VisibleSkinnedMeshCountHook s_VisibleSkinnedMeshCount = nullptr;
// The open windows whose tallies point into the record. Windows open and
// close on the threads that write their buffers (job contexts too), so the
// list has a lock; the sums are written by each window's owner thread only.
GfxBufferWriteWindow* s_CountingWindows = nullptr;
Mutex& CountingWindowsLock()
{
    static Mutex lock;
    return lock;
}
// Uploads recording threads ended, in the order of the four upload counters.
std::atomic<uint64_t> s_RecordingThreadUploads[4] = {};
constexpr FrameStats::Counter kUploadCounters[4] = {FrameStats::kVertexUploads, FrameStats::kVertexUploadBytes, FrameStats::kIndexUploads,
                                                     FrameStats::kIndexUploadBytes};
// A buffer counts as a vertex upload (kind 0, target bit 0) and as an index
// upload (kind 1, bit 1) by its bits: kind k's count and bytes are the
// counters 2k and 2k + 1 above.
constexpr int32_t kUploadKinds = 2;
static_assert(kGfxBufferTargetIndex == kGfxBufferTargetVertex << 1);
bool CountsAsUploadKind(uint32_t target, int32_t kind) { return (target & (kGfxBufferTargetVertex << kind)) != 0; }

void LeaveCountingWindows(GfxBufferWriteWindow& window)
{
    GfxWindowUploads& uploads = window.uploads;
    (uploads.previous != nullptr ? uploads.previous->uploads.next : s_CountingWindows) = uploads.next;
    if (uploads.next != nullptr)
        uploads.next->uploads.previous = uploads.previous;
    uploads = {};
}

void HandOverWindowSums(GfxWindowUploads& uploads)
{
    uploads.tally.Add(uploads.count, uploads.bytes);
    uploads.count = uploads.bytes = 0;
}

constexpr uint16_t kInternal = 8;
constexpr uint16_t kSampled = 4096;
constexpr uint8_t kUnitBytes = 2;
constexpr uint8_t kUnitCount = 3;

void VisibleSkinnedMeshes(uint64_t* value) { *value = s_VisibleSkinnedMeshCount != nullptr ? s_VisibleSkinnedMeshCount() : 0; }
void UsedBuffers(uint64_t* value)
{
    GfxDevice* device = GetThreadOrMainGfxDevice();
    *value = device != nullptr ? device->GetUsedBufferCount() : 0;
}
void UsedBufferBytes(uint64_t* value)
{
    GfxDevice* device = GetThreadOrMainGfxDevice();
    *value = device != nullptr ? device->GetUsedBufferBytes() : 0;
}
// The caps hold megabytes as a float; rounded half up, then times 1024.
void VideoMemoryBytes(uint64_t* value)
{
    const float megabytes = GetGraphicsCaps().videoMemoryMB;
    *value = megabytes > 0.0f ? static_cast<uint64_t>(megabytes + 0.5f) * 1024u : 0;
}

struct CounterDescription
{
    const char* name;
    bool wide;
    uint16_t flags;
    uint8_t unit;
    ProfilerCounterGetter getter;
};

// In the order of FrameStats::Counter.
const CounterDescription kCounters[FrameStats::kCounterCount] = {
    {"Batches Count", false, 0, kUnitCount, nullptr},
    {"Draw Calls Count", false, kInternal, kUnitCount, nullptr},
    {"Triangles Count", true, kInternal, kUnitCount, nullptr},
    {"Vertices Count", true, kInternal, kUnitCount, nullptr},
    {"SetPass Calls Count", false, kInternal, kUnitCount, nullptr},
    {"Shadow Casters Count", false, kInternal, kUnitCount, nullptr},
    {"Visible Skinned Meshes Count", false, kSampled, kUnitCount, &VisibleSkinnedMeshes},
    {"Render Textures Changes Count", false, kSampled, kUnitCount, nullptr},
    {"Used Buffers Count", false, kSampled, kUnitCount, &UsedBuffers},
    {"Used Buffers Bytes", true, kSampled, kUnitBytes, &UsedBufferBytes},
    {"Vertex Buffer Upload In Frame Count", false, kSampled, kUnitCount, nullptr},
    {"Vertex Buffer Upload In Frame Bytes", true, kSampled, kUnitBytes, nullptr},
    {"Index Buffer Upload In Frame Count", false, kSampled, kUnitCount, nullptr},
    {"Index Buffer Upload In Frame Bytes", true, kSampled, kUnitBytes, nullptr},
    {"Video Memory Bytes", true, kSampled, kUnitBytes, &VideoMemoryBytes},
};
}  // namespace

FrameStats::FrameStats(Clock clock) : m_Clock(clock)
{
    for (int32_t i = 0; i < kCounterCount; ++i)
    {
        const CounterDescription& description = kCounters[i];
        ProfilerCounterValue source{0};
        uint16_t counterFlags = 0;
        if (description.getter != nullptr)
        {
            source.getter = description.getter;
            counterFlags = kCounterGetter;
        }
        const uint8_t size = description.wide ? 8 : 4;
        // Profiler data types: 2 a 32-bit and 4 a 64-bit integer.
        const uint8_t dataType = description.wide ? 4 : 2;
        m_Counters[i] = CreateCounter(source, {kProfilerCategoryRender, description.name, description.flags, dataType, description.unit, size, counterFlags});
        if (m_Counters[i] == nullptr)
        {
            m_LocalCounters[i] = ProfilerCounterData{source, nullptr, nullptr, nullptr, counterFlags, dataType, size, nullptr};
            m_Counters[i] = &m_LocalCounters[i];
        }
    }
    // A record made again finds the counters of the one before.
    Reset();
}

void FrameStats::Reset()
{
    // What was summed elsewhere belongs to the frame cleared; a window that
    // hands its sums over meanwhile counts in the next.
    std::lock_guard<Mutex> guard(CountingWindowsLock());
    TakePendingUploads();
    ClearCounts(nullptr);
}

void FrameStats::ClearCounts(const uint64_t* taken)
{
    m_FrameTime = 0.0;
    m_DeviceTime = 0.0;
    for (int32_t i = 0; i < kCounterCount; ++i)
    {
        if ((m_Counters[i]->counterFlags & kCounterGetter) != 0)
            continue;
        std::atomic_ref<uint64_t> word(m_Counters[i]->value.value);
        if (taken == nullptr)
            word.store(0, std::memory_order_relaxed);
        else
            word.fetch_sub(taken[i], std::memory_order_relaxed);
    }
}

double FrameStats::Begin()
{
    m_TimingActive = true;
    m_DeviceTime -= m_Clock();
    return m_DeviceTime;
}

double FrameStats::End()
{
    m_TimingActive = false;
    m_DeviceTime += m_Clock();
    return m_DeviceTime;
}

void FrameStats::Finish()
{
    // From the uploads taken to the counts cleared no hand-over may slip in:
    // what arrives later waits for the next frame.
    std::lock_guard<Mutex> guard(CountingWindowsLock());
    TakePendingUploads();
    for (ProfilerCounterData* counter : m_Counters)
        if (counter->marker != nullptr)
            FlushCounter(*counter);
    // Other threads add while the frame finishes: each held count is read once,
    // and only what was read is cleared, so a later addition counts next frame.
    uint64_t taken[kCounterCount] = {};
    for (int32_t i = 0; i < kCounterCount; ++i)
        if ((m_Counters[i]->counterFlags & kCounterGetter) == 0)
            taken[i] = std::atomic_ref<uint64_t>(m_Counters[i]->value.value).load(std::memory_order_relaxed);
    const double now = m_Clock();
    if (m_HasPreviousFrame)
        m_FrameTime = now - m_PreviousFrameTimestamp;
    m_PreviousFrameTimestamp = now;
    m_HasPreviousFrame = true;
    if (taken[kDrawCalls] > 0)
    {
        m_Snapshot.vertexUploadBytes = taken[kVertexUploadBytes];
        m_Snapshot.indexUploadBytes = taken[kIndexUploadBytes];
        m_Snapshot.vertexUploads = static_cast<uint32_t>(taken[kVertexUploads]);
        m_Snapshot.indexUploads = static_cast<uint32_t>(taken[kIndexUploads]);
        m_Snapshot.renderTextureChanges = static_cast<uint32_t>(taken[kRenderTextureChanges]);
        m_Snapshot.batches = static_cast<uint32_t>(taken[kBatches]);
        m_Snapshot.drawCalls = static_cast<uint32_t>(taken[kDrawCalls]);
        m_Snapshot.triangles = taken[kTriangles];
        m_Snapshot.trianglesCopy = m_Snapshot.triangles;
        m_Snapshot.vertices = taken[kVertices];
        m_Snapshot.shadowCasters = static_cast<uint32_t>(taken[kShadowCasters]);
        m_Snapshot.frameTime = static_cast<float>(m_FrameTime);
        m_Snapshot.deviceTime = static_cast<float>(m_DeviceTime);
    }
    ClearCounts(taken);
}

FrameStats* GetFrameStats() { return s_FrameStats; }

void CreateFrameStats()
{
    if (s_FrameStats == nullptr)
    {
        s_FrameStats = VISTREL_NEW(FrameStats, MemLabelId::Profiler)(&GetTimeSinceStartup);
        // Uploads ended while no record existed are not counted.
        for (std::atomic<uint64_t>& words : s_RecordingThreadUploads)
            words.store(0, std::memory_order_relaxed);
        AdvanceWriteWindowEpoch();
    }
}

void DestroyFrameStats()
{
    if (s_FrameStats != nullptr)
    {
        // No window may keep pointers into the record.
        std::lock_guard<Mutex> guard(CountingWindowsLock());
        while (s_CountingWindows != nullptr)
            LeaveCountingWindows(*s_CountingWindows);
        VISTREL_DELETE(s_FrameStats, MemLabelId::Profiler);
        AdvanceWriteWindowEpoch();
    }
    s_FrameStats = nullptr;
}

GfxUploadTally GetUploadTally(uint32_t target)
{
    GfxUploadTally tally;
    if (s_FrameStats == nullptr)
        return tally;
    int32_t taken = 0;
    for (int32_t kind = 0; kind < kUploadKinds; ++kind)
        if (CountsAsUploadKind(target, kind))
        {
            tally.counts[taken] = s_FrameStats->GetAddedWord(kUploadCounters[2 * kind]);
            tally.bytes[taken++] = s_FrameStats->GetAddedWord(kUploadCounters[2 * kind + 1]);
        }
    return tally;
}

void StartWindowUploads(GfxBufferWriteWindow& window, uint32_t target)
{
    GfxWindowUploads& uploads = window.uploads;
    std::lock_guard<Mutex> guard(CountingWindowsLock());
    // Still on the list from before: its tally is the same.
    if (!uploads.tally.IsEmpty())
        return;
    uploads.tally = GetUploadTally(target);
    if (uploads.tally.IsEmpty())
        return;
    uploads.next = s_CountingWindows;
    if (s_CountingWindows != nullptr)
        s_CountingWindows->uploads.previous = &window;
    s_CountingWindows = &window;
}

void FinishWindowUploads(GfxBufferWriteWindow& window)
{
    GfxWindowUploads& uploads = window.uploads;
    std::lock_guard<Mutex> guard(CountingWindowsLock());
    if (!uploads.tally.IsEmpty())
    {
        HandOverWindowSums(uploads);
        LeaveCountingWindows(window);
    }
    // One that counts nothing drops its sums; only a window that took writes is written.
    else if (uploads.count != 0)
        uploads.count = uploads.bytes = 0;
}

void CountRecordingThreadUpload(uint32_t target, uint64_t bytes)
{
    for (int32_t kind = 0; kind < kUploadKinds; ++kind)
        if (CountsAsUploadKind(target, kind))
        {
            s_RecordingThreadUploads[2 * kind].fetch_add(1, std::memory_order_relaxed);
            s_RecordingThreadUploads[2 * kind + 1].fetch_add(bytes, std::memory_order_relaxed);
        }
}

void FrameStats::TakePendingUploads() const
{
    if (this != s_FrameStats)
        return;
    const uint64_t epoch = GetWriteWindowEpoch();
    std::lock_guard<Mutex> guard(CountingWindowsLock());
    for (GfxBufferWriteWindow* window = s_CountingWindows; window != nullptr;)
    {
        GfxBufferWriteWindow* next = window->uploads.next;
        HandOverWindowSums(window->uploads);
        // A window its epoch left takes no more writes: it joins again when it opens again.
        if (window->epoch != epoch)
            LeaveCountingWindows(*window);
        window = next;
    }
    for (int32_t i = 0; i < 4; ++i)
        if (const uint64_t amount = s_RecordingThreadUploads[i].exchange(0, std::memory_order_relaxed))
            AddToHeldValue(m_Counters[kUploadCounters[i]]->value.value, amount);
}

void SetVisibleSkinnedMeshCountHook(VisibleSkinnedMeshCountHook hook) { s_VisibleSkinnedMeshCount = hook; }

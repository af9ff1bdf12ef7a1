#include "graphics/device/FrameStats.h"

#include "core/memory/MemoryManager.h"
#include "core/profiler/ProfilerCategories.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "scripting/playerloop/TimeSinceStartup.h"

namespace
{
FrameStats* s_FrameStats = nullptr;
VisibleSkinnedMeshCountHook s_VisibleSkinnedMeshCount = nullptr;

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
    m_FrameTime = 0.0;
    m_DeviceTime = 0.0;
    for (ProfilerCounterData* counter : m_Counters)
        if ((counter->counterFlags & kCounterGetter) == 0)
            counter->value.value = 0;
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
    for (ProfilerCounterData* counter : m_Counters)
        if (counter->marker != nullptr)
            FlushCounter(*counter);
    const double now = m_Clock();
    if (m_HasPreviousFrame)
        m_FrameTime = now - m_PreviousFrameTimestamp;
    m_PreviousFrameTimestamp = now;
    m_HasPreviousFrame = true;
    if (Get(kDrawCalls) > 0)
    {
        m_Snapshot.vertexUploadBytes = Get(kVertexUploadBytes);
        m_Snapshot.indexUploadBytes = Get(kIndexUploadBytes);
        m_Snapshot.vertexUploads = static_cast<uint32_t>(Get(kVertexUploads));
        m_Snapshot.indexUploads = static_cast<uint32_t>(Get(kIndexUploads));
        m_Snapshot.renderTextureChanges = static_cast<uint32_t>(Get(kRenderTextureChanges));
        m_Snapshot.batches = static_cast<uint32_t>(Get(kBatches));
        m_Snapshot.drawCalls = static_cast<uint32_t>(Get(kDrawCalls));
        m_Snapshot.triangles = Get(kTriangles);
        m_Snapshot.trianglesCopy = m_Snapshot.triangles;
        m_Snapshot.vertices = Get(kVertices);
        m_Snapshot.shadowCasters = static_cast<uint32_t>(Get(kShadowCasters));
        m_Snapshot.frameTime = static_cast<float>(m_FrameTime);
        m_Snapshot.deviceTime = static_cast<float>(m_DeviceTime);
    }
    Reset();
}

FrameStats* GetFrameStats() { return s_FrameStats; }

void CreateFrameStats()
{
    if (s_FrameStats == nullptr)
    {
        s_FrameStats = VISTREL_NEW(FrameStats, MemLabelId::Profiler)(&GetTimeSinceStartup);
        AdvanceWriteWindowEpoch();
    }
}

void DestroyFrameStats()
{
    if (s_FrameStats != nullptr)
    {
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
    int32_t kinds = 0;
    if ((target & kGfxBufferTargetVertex) != 0)
    {
        tally.counts[kinds] = s_FrameStats->GetAddedWord(FrameStats::kVertexUploads);
        tally.bytes[kinds++] = s_FrameStats->GetAddedWord(FrameStats::kVertexUploadBytes);
    }
    if ((target & kGfxBufferTargetIndex) != 0)
    {
        tally.counts[kinds] = s_FrameStats->GetAddedWord(FrameStats::kIndexUploads);
        tally.bytes[kinds] = s_FrameStats->GetAddedWord(FrameStats::kIndexUploadBytes);
    }
    return tally;
}

void SetVisibleSkinnedMeshCountHook(VisibleSkinnedMeshCountHook hook) { s_VisibleSkinnedMeshCount = hook; }

// GPU timer queries on Metal: timestamps sampled into the context's counter
// buffer at encoder boundaries, resolved into a CPU array, and a CPU/GPU clock
// pair per query index to relate the two clocks.

#include <memory>

#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/MetalCounters.h"
#include "graphics/metal/MetalTimestampResults.h"
#include "sdk/apple/metal/MTLDevice.h"

namespace
{
bool InRange(uint64_t first, uint64_t count) { return first + count <= metal::kCounterSampleCount; }
}  // namespace

bool GfxDeviceMetal::BeginTimerQueries()
{
    if (!GetGraphicsCaps().hasCounterSamplingAtDraw || !m_Context.CreateCounters())
        return false;
    if (m_TimestampResults == nullptr)
    {
        m_TimestampResults = std::make_shared<MetalTimestampResults>();
        m_ClockCorrelations = std::make_unique<ClockCorrelation[]>(metal::kCounterSampleCount);
    }
    return true;
}

void GfxDeviceMetal::EndTimerQueries()
{
    // A resolve still pending in a completion handler writes into the results: let the GPU finish first.
    if (m_TimestampResults != nullptr)
        FinishCommands();
    m_Context.DestroyCounters();
    m_TimestampResults.reset();
    m_ClockCorrelations.reset();
}

GfxTimerQuery GfxDeviceMetal::CreateTimerQuery(int32_t index)
{
    if (!GetGraphicsCaps().hasCounterSamplingAtDraw || index < 0 || uint32_t(index) >= metal::kCounterSampleCount)
        return 0;
    return m_Context.SampleTimestamp(uint32_t(index)) ? 1 : 0;
}

void GfxDeviceMetal::ResolveTimerQueries(uint32_t first, uint32_t count)
{
    if (m_TimestampResults == nullptr || !m_Context.HasOS14Features() || !InRange(first, count))
        return;
    // Indices are reused: until the new resolve has run, the previous round's values must not read as results.
    m_Context.ResolveMetalCounters(first, count, m_TimestampResults, m_TimestampResults->Claim(first, count));
}

bool GfxDeviceMetal::GetTimerQueryData(uint64_t* values, uint32_t first, uint32_t count)
{
    if (m_TimestampResults == nullptr || !m_Context.HasOS14Features() || !InRange(first, count))
        return false;
    return m_TimestampResults->Read(values, first, count);
}

void GfxDeviceMetal::MeasureTimerQueryStart(GfxTimerQuery index)
{
    if (m_ClockCorrelations == nullptr || index >= metal::kCounterSampleCount || m_MetalDevice == nullptr)
        return;
    ClockCorrelation& record = m_ClockCorrelations[index];
    m_MetalDevice->sampleTimestamps(&record.cpuStart, &record.gpuStart);
}

void GfxDeviceMetal::MeasureTimerQueryEnd(GfxTimerQuery index)
{
    if (m_ClockCorrelations == nullptr || index >= metal::kCounterSampleCount || m_MetalDevice == nullptr)
        return;
    ClockCorrelation& record = m_ClockCorrelations[index];
    m_MetalDevice->sampleTimestamps(&record.cpuEnd, &record.gpuEnd);
}

bool GfxDeviceMetal::GetTimerQueryElapsed(GfxTimerQuery index, uint64_t* ticks)
{
    if (m_ClockCorrelations == nullptr || index >= metal::kCounterSampleCount)
        return false;
    const ClockCorrelation& record = m_ClockCorrelations[index];
    if (record.cpuEnd <= record.cpuStart || record.gpuEnd <= record.gpuStart)
        return false;
    const double cpu = double(record.cpuEnd - record.cpuStart);
    const double gpu = double(record.gpuEnd - record.gpuStart);
    *ticks = uint64_t(cpu / gpu * 1000000000.0);
    return true;
}

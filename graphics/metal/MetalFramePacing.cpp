#include "graphics/metal/MetalFramePacing.h"

#include <atomic>
#include <bit>

#include "core/memory/MemoryManager.h"
#include "core/threads/Semaphore.h"

namespace
{
struct FramePacing
{
    Semaphore semaphore;
    std::atomic<int32_t> count{0};
    int32_t maximum = 0;
};

FramePacing* s_Pacing = nullptr;
std::atomic<uint64_t> s_LastPresentationTime{0};  // bits of a double
double s_LastReturnedTime = 0.0;

// Two times this close count as the same presentation.
constexpr double kSamePresentation = 0.001;
}  // namespace

void InitializeMetalFramePacing(int32_t maxFramesInFlight)
{
    s_Pacing = VISTREL_NEW(FramePacing, MemLabelId::GfxDevice)();
    s_Pacing->maximum = maxFramesInFlight;
    s_Pacing->count.store(maxFramesInFlight, std::memory_order_release);
    s_LastPresentationTime.store(0, std::memory_order_relaxed);
    s_LastReturnedTime = 0.0;
}

void ShutdownMetalFramePacing()
{
    VISTREL_DELETE(s_Pacing, MemLabelId::GfxDevice);
    s_Pacing = nullptr;
}

void FramePacingTick(double presentationTime)
{
    s_LastPresentationTime.store(std::bit_cast<uint64_t>(presentationTime), std::memory_order_release);
    if (s_Pacing == nullptr)
        return;
    int32_t count = s_Pacing->count.load(std::memory_order_acquire);
    while (count < s_Pacing->maximum)
    {
        if (s_Pacing->count.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel))
        {
            if (count < 0)
                s_Pacing->semaphore.Release();
            return;
        }
    }
}

double WaitForNextMetalFrame()
{
    if (s_Pacing != nullptr && s_Pacing->count.fetch_sub(1, std::memory_order_acq_rel) <= 0)
        s_Pacing->semaphore.Acquire();
    const double time = std::bit_cast<double>(s_LastPresentationTime.load(std::memory_order_acquire));
    if (time < s_LastReturnedTime + kSamePresentation)
        return time > s_LastReturnedTime ? time : s_LastReturnedTime;
    s_LastReturnedTime = time;
    return time;
}

int32_t GetMetalFramePacingCount()
{
    return s_Pacing ? s_Pacing->count.load(std::memory_order_acquire) : 0;
}

/*
 * Keeps the process-wide hooks for the present wait in atomic slots that can be set and read from
 * different threads. Setters publish with release and readers load with acquire, so a reader also
 * sees the set-up done before the hook was installed.
 */
#include "graphics/device/GfxPresentWait.h"

#include <atomic>

#include "core/log/Log.h"

namespace
{
std::atomic<GfxPresentWaitHook*> s_PresentWaitHook{nullptr};
std::atomic<GfxFrameTimingMarkHook> s_FrameTimingMarkHook{nullptr};
std::atomic<bool> s_ReportedMissingTimingHook{false};
}  // namespace

void SetGfxPresentWaitHook(GfxPresentWaitHook* hook) { s_PresentWaitHook.store(hook, std::memory_order_release); }
GfxPresentWaitHook* GetGfxPresentWaitHook() { return s_PresentWaitHook.load(std::memory_order_acquire); }

void SetGfxFrameTimingMarkHook(GfxFrameTimingMarkHook hook) { s_FrameTimingMarkHook.store(hook, std::memory_order_release); }

void EmitGfxFrameTimingMark(int32_t mark)
{
    // Loaded once into a local, so uninstalling the hook meanwhile cannot turn the call into a
    // null call.
    if (GfxFrameTimingMarkHook hook = s_FrameTimingMarkHook.load(std::memory_order_acquire))
    {
        hook(mark);
        return;
    }
    // The exchange lets exactly one caller log, even when several arrive together.
    if (!s_ReportedMissingTimingHook.exchange(true))
        LogFormat(kLogMessage, "Frame timing marks are not recorded: no frame timing module is installed");
}

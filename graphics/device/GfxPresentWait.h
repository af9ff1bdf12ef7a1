#pragma once
// What the device client's wait for the render thread's present may hand to
// other modules: a process-wide object that can take the wait over, and the
// frame-timing marks around the wait. Both slots are empty until a module fills them.

#include <cstdint>

class GfxDevice;

class GfxPresentWaitHook
{
public:
    virtual ~GfxPresentWaitHook() = default;
    // True when the hook has handled the wait for `client`.
    virtual bool WaitForPresent(GfxDevice& client) = 0;
};

// Not owned; null uninstalls.
void SetGfxPresentWaitHook(GfxPresentWaitHook* hook);
GfxPresentWaitHook* GetGfxPresentWaitHook();

// A device's present-wait point: the frame step before which the threaded
// client waits for the previous present; any other value never waits.
constexpr int32_t kGfxPresentWaitAtFrameBegin = 0;
constexpr int32_t kGfxPresentWaitAtFrameEnd = 1;

// Marks around the present wait: 2 before it, 3 after it.
constexpr int32_t kGfxFrameTimingMarkPresentWaitBegin = 2;
constexpr int32_t kGfxFrameTimingMarkPresentWaitEnd = 3;
using GfxFrameTimingMarkHook = void (*)(int32_t mark);
void SetGfxFrameTimingMarkHook(GfxFrameTimingMarkHook hook);
// Emits a mark through the slot; an empty slot is logged once.
void EmitGfxFrameTimingMark(int32_t mark);

#pragma once
// The graphics device of a player frame test: it records the frame calls the
// player makes of it and is usable until told otherwise. It is the device of
// the test's thread while it lives.

#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/tests/StubGfxDevice.h"

class FrameRecordingDevice final : public StubGfxDevice
{
public:
    using Record = void (*)(const char* call);

    explicit FrameRecordingDevice(Record record) : m_Record(record) { SetGfxDevice(this); }
    ~FrameRecordingDevice() override { SetGfxDevice(nullptr); }

    bool valid = true;
    bool presentsAfterDraw = true;

    bool IsValidState() override { return valid; }
    bool IsPresentAfterDraw() override { return presentsAfterDraw; }
    void BeginFrame() override
    {
        m_InsideFrame = true;
        m_Record("begin frame");
    }
    void EndFrame() override
    {
        m_InsideFrame = false;
        m_Record("end frame");
    }
    void PresentFrame() override { m_Record("present"); }
    void BlitToBackBuffer(RenderSurfaceBase*) override { m_Record("finish frame"); }
    GfxCpuFence InsertCPUFence() override
    {
        m_Record("device marker");
        return 0;
    }

private:
    Record m_Record;
};

// GPU captures of the frame's device. Starting and stopping submit and drain
// the submission queue first, so a capture begins and ends between command buffers.

#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/MetalGpuCapture.h"
#include "graphics/metal/MetalSubmissionQueue.h"

void GfxDeviceMetal::BeginGpuCapture(int32_t kind, const char* destination)
{
    EndCurrentRenderPass(kMetalCommitWaitScheduled);
    m_Context.Submit(kMetalCommitWaitScheduled);
    m_Submission->Flush();
    StartGpuCapture(m_MetalDevice, kind, destination);
    // The captured work starts in a command buffer of its own.
    m_Context.GetCommandBuffer(true);
}

void GfxDeviceMetal::EndGpuCapture()
{
    EndCurrentRenderPass(kMetalCommitWaitScheduled);
    m_Context.Submit(kMetalCommitWaitScheduled);
    m_Submission->Flush();
    StopGpuCapture();
}

void GfxDeviceMetal::SetGpuCaptureOptions(int32_t kind, const char* destination)
{
    m_CaptureKind = kind;
    m_CaptureDestination = kind == kGpuCaptureToTraceDocument && destination != nullptr ? destination : "";
    m_CaptureRequested = true;
}

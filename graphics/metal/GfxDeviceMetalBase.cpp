#include "graphics/metal/GfxDeviceMetalBase.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "core/jobs/JobSystem.h"
#include "core/math/ColorRGBA.h"
#include "core/profiler/ProfilerMarker.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxDeviceStateCaches.h"
#include "graphics/device/GfxRenderStates.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/SinglePassStereoSupport.h"
#include "graphics/metal/MetalClearShader.h"
#include "graphics/metal/MetalDeviceMemory.h"
#include "graphics/metal/MetalDrawCalls.h"
#include "graphics/metal/MetalTextureBindings.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"

std::atomic<uint64_t> g_MetalFrameNumber{1};

namespace
{
std::atomic<uint64_t> s_LastCompletedFrame{0};
}  // namespace

uint64_t GetMetalLastCompletedFrame() { return s_LastCompletedFrame.load(std::memory_order_acquire); }

void AdvanceMetalFrameNumber()
{
    AdvanceWriteWindowEpoch();
    g_MetalFrameNumber.fetch_add(1, std::memory_order_acq_rel);
}
void SetMetalLastCompletedFrame(uint64_t frame)
{
    uint64_t current = s_LastCompletedFrame.load(std::memory_order_acquire);
    while (current < frame && !s_LastCompletedFrame.compare_exchange_weak(current, frame, std::memory_order_acq_rel))
    {
    }
}

GfxDeviceMetalBase::GfxDeviceMetalBase(MemLabelId label)
    : GfxThreadableDevice(label),
      m_StateCaches(VISTREL_NEW(GfxDeviceStateCaches, MemLabelId::GfxDevice)(),
                    [](GfxDeviceStateCaches* caches) { VISTREL_DELETE(caches, MemLabelId::GfxDevice); }),
      m_Draw(VISTREL_NEW(MetalDrawState, MemLabelId::GfxDevice)())
{
    m_Context.SetDevice(this);
    // Job contexts write their constants into the frame device's per-frame
    // scratch, which any recording thread may allocate from.
    MetalDeviceMemory* memory = GetMetalDeviceMemory();
    m_Context.GetBindingState().Setup(&m_Context, memory != nullptr ? &memory->scratch : nullptr, MakeSpecialConstantBufferKeys());
    ClearRandomWriteTargets();
    InvalidateState();
    ResetFrameStats();
    m_Renderer = kGfxRendererMetal;
    m_MaxQueuedFrames = 3;
    m_StateDirty = true;
    InitStereoSupport(this);
}

GfxDeviceMetalBase::~GfxDeviceMetalBase()
{
    // A buffer that outlives the device must not reach for its list.
    FinishPendingCarries();
    m_Context.Shutdown();
    VISTREL_DELETE(m_Draw, MemLabelId::GfxDevice);
}

void GfxDeviceMetalBase::InvalidateState()
{
    GfxDevice::InvalidateState();
    m_LateLatch = false;
    m_StencilRef = -1;
    m_PipelineDirty = m_DepthStencilDirty = true;
}

int32_t GfxDeviceMetalBase::GetGraphicsJobCount(int32_t itemCount)
{
    (void)itemCount;
    const int32_t mode = GetGfxThreadingMode();
    const bool jobs = mode == kGfxThreadingModeLegacyGraphicsJobs ||
                      ((mode == kGfxThreadingModeNativeGraphicsJobs || mode == kGfxThreadingModeDirectGraphicsJobs) &&
                       !GetGraphicsCaps().disableNativeGraphicsJobs);
    if (!jobs)
        return 1;
    const int32_t workers = static_cast<int32_t>(GetJobWorkerCount());
    return workers > 0 ? workers : 1;
}

const DeviceBlendState* GfxDeviceMetalBase::CreateBlendState(const GfxBlendState& state) { return m_StateCaches->GetBlendState(state); }
const DeviceDepthState* GfxDeviceMetalBase::CreateDepthState(const GfxDepthState& state) { return m_StateCaches->GetDepthState(state); }
const DeviceStencilState* GfxDeviceMetalBase::CreateStencilState(const GfxStencilState& state) { return m_StateCaches->GetStencilState(state); }
const DeviceRasterState* GfxDeviceMetalBase::CreateRasterState(const GfxRasterState& state) { return m_StateCaches->GetRasterState(state); }

void GfxDeviceMetalBase::SetRasterState(const DeviceRasterState* state)
{
    if (state == m_RasterState)
        return;
    m_RasterState = state;
    m_PipelineDirty = true;
}

void GfxDeviceMetalBase::SetDepthState(const DeviceDepthState* state)
{
    if (state == m_DepthState)
        return;
    m_DepthState = state;
    m_DepthStencilDirty = true;
}

void GfxDeviceMetalBase::SetStencilState(const DeviceStencilState* state, int32_t stencilRef)
{
    if (state == m_StencilState && stencilRef == m_StencilRef)
        return;
    m_StencilState = state;
    m_StencilRef = stencilRef;
    m_DepthStencilDirty = true;
}

void GfxDeviceMetalBase::SetInvertCulling(bool invert)
{
    if (invert == m_InvertCulling)
        return;
    m_InvertCulling = invert;
    m_StateDirty = true;
    m_PipelineDirty = m_DepthStencilDirty = true;
}

void GfxDeviceMetalBase::SetForcedCullMode(int32_t cullMode)
{
    if (cullMode == m_ForcedCullMode)
        return;
    m_ForcedCullMode = cullMode;
    m_StateDirty = true;
    m_PipelineDirty = true;
}

void GfxDeviceMetalBase::SetWireframe(bool wireframe)
{
    const int32_t fillMode = wireframe ? 1 : 0;
    if (fillMode == m_FillMode)
        return;
    m_FillMode = fillMode;
    m_PipelineDirty = true;
}

void GfxDeviceMetalBase::SetGlobalDepthBias(float bias, float slopeBias)
{
    GfxDevice::SetGlobalDepthBias(bias, slopeBias);
    m_PipelineDirty = true;
}

void GfxDeviceMetalBase::SetInvertProjectionMatrix(bool enable)
{
    if (enable == m_InvertProjectionMatrix)
        return;
    GfxDevice::SetInvertProjectionMatrix(enable);
    m_PipelineDirty = m_DepthStencilDirty = true;
}

void GfxDeviceMetalBase::SetFrontFaceFlip(bool flip)
{
    if (flip == m_FrontFaceFlip)
        return;
    m_FrontFaceFlip = flip;
    m_PipelineDirty = m_DepthStencilDirty = true;
}

RectInt GfxDeviceMetalBase::FlipRect(const RectInt& rect) const
{
    RectInt flipped = rect;
    // In 64 bits, saturated: a rectangle near the integer limits would wrap round.
    const int64_t y = int64_t(m_Context.GetRenderTargetHeight()) - rect.y - rect.height;
    flipped.y = int32_t(std::clamp<int64_t>(y, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    return flipped;
}

void GfxDeviceMetalBase::SetViewport(const RectInt& rect)
{
    m_Viewport = rect;
    if (m_SinglePassStereo != 1)
        SetStereoViewport(FlipRect(rect));
}

void GfxDeviceMetalBase::SetScissorRect(const RectInt& rect)
{
    const int32_t width = m_Context.GetRenderTargetWidth();
    const int32_t height = m_Context.GetRenderTargetHeight();
    const int32_t x0 = std::clamp(rect.x, 0, width), y0 = std::clamp(rect.y, 0, height);
    // The far edges in 64 bits: near the integer limits they would wrap round.
    const int32_t x1 = int32_t(std::clamp<int64_t>(int64_t(rect.x) + rect.width, 0, width));
    const int32_t y1 = int32_t(std::clamp<int64_t>(int64_t(rect.y) + rect.height, 0, height));
    m_ScissorRect = {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
    m_ScissorEnabled = true;
    SetStereoScissorRect(m_ScissorRect);
}

void GfxDeviceMetalBase::DisableScissor()
{
    m_ScissorRect = {0, 0, m_Context.GetRenderTargetWidth(), m_Context.GetRenderTargetHeight()};
    SetStereoScissorRect(m_ScissorRect);
    m_ScissorEnabled = false;
}

void GfxDeviceMetalBase::SetStereoViewport(const RectInt& rect)
{
    // A negative size is an empty viewport, as for the scissor; the encoder
    // would refuse it with an error.
    const double width = std::max(0, rect.width), height = std::max(0, rect.height);
    if (MTLRenderCommandEncoder* encoder = m_Context.GetRenderEncoder())
        encoder->setViewport({double(rect.x), double(rect.y), width, height, 0.0, 1.0});
}

void GfxDeviceMetalBase::SetStereoScissorRect(const RectInt& rect)
{
    MTLRenderCommandEncoder* encoder = m_Context.GetRenderEncoder();
    if (encoder == nullptr || !m_ScissorEnabled)
        return;
    const RectInt flipped = FlipRect(rect);
    encoder->setScissorRect({NSUInteger(std::max(0, flipped.x)), NSUInteger(std::max(0, flipped.y)), NSUInteger(flipped.width),
                             NSUInteger(flipped.height)});
}

void GfxDeviceMetalBase::SetStereoConstants(int32_t slot, uint32_t flags)
{
    MetalBindingState& state = m_Context.GetBindingState();
    if (const int32_t eyeIndex = state.GetStereoEyeIndexBinding(); eyeIndex >= 0)
    {
        const uint32_t eye = slot == kStereoMonoSlot ? 0u : uint32_t(slot);
        state.WriteConstants(eyeIndex, 0, &eye, sizeof(eye));
    }
    if ((flags & kStereoConstantsSwitchingEye) != 0)
    {
        state.CommitDrawCallInfoPool();
        return;
    }
    const StereoConstantBlock& block = slot == kStereoMonoSlot ? GetStereoSupport().GetMonoBlock() : GetStereoSupport().GetPerEyeBlock();
    // The block's layout is the buffer's: both eyes' matrices, positions and scale-offsets.
    if (const int32_t globals = state.GetStereoGlobalsBinding(); globals >= 0)
        state.WriteConstants(globals, 0, &block, sizeof(block));
    state.CommitConstantBuffers();
}

void GfxDeviceMetalBase::InsertGPUFence(GfxGpuFence& fence)
{
    const uint64_t frame = GetMetalFrameNumber();
    const uint64_t afterCompleted = GetMetalLastCompletedFrame() + 1;
    fence = afterCompleted >= frame ? afterCompleted : frame;
}

bool GfxDeviceMetalBase::HasGPUFencePassed(GfxGpuFence fence)
{
    return GetMetalLastCompletedFrame() >= fence;
}

void GfxDeviceMetalBase::SplitCommandBuffer()
{
    if (GetGraphicsCaps().hasCommandBufferSplitting)
        m_Context.RequestSubmit();
}

void GfxDeviceMetalBase::BeginProfileEvent(ProfilerMarker* marker)
{
    m_Context.PushDebugGroup(marker->name);
}

void GfxDeviceMetalBase::EndProfileEvent(ProfilerMarker* marker)
{
    (void)marker;
    m_Context.PopDebugGroup();
}

#pragma once
// The Metal device that owns the frame: it paces, begins, presents and submits
// frames and commits the command buffers the context hands it.

#include "graphics/metal/GfxDeviceMetalBase.h"

class MTLCommandQueue;
class VertexDeclarationCacheMetal;

class GfxDeviceMetal : public GfxDeviceMetalBase
{
public:
    // `queue` stands for the main display surface's queue.
    GfxDeviceMetal(MemLabelId label, std::shared_ptr<MTLCommandQueue> queue);
    ~GfxDeviceMetal() override;

    void OnThreadOwnershipChanged(bool workerOwns) override { (void)workerOwns; }
    void CommitCommandBuffer(const std::shared_ptr<MTLCommandBuffer>& commandBuffer, MetalCommitWaitMode waitMode) override;
    void* GetNativeGfxDevice() override;

    void BeginFrame() override;
    void EndFrame() override;
    void PresentFrame() override;
    void BlitToBackBuffer(RenderSurfaceBase* surface) override;
    double WaitForNextFrame() override;
    void SubmitCommands() override;
    void FinishCommands() override;
    void SetVSyncCount(int32_t count) override { (void)count; }
    uint64_t GetLastCompletedVersion() const override;
    // One shared declaration per layout, kept until the device goes.
    VertexDeclaration* GetVertexDeclaration(const VertexChannelsInfo& layout) override;

    // A render pass of the bound targets that several threads record into:
    // each recording context takes a sub-encoder of it when it needs one.
    // Ending it chooses the deferred store actions and closes the pass.
    MTLParallelRenderCommandEncoder* BeginParallelRenderEncoder();
    void EndParallelRenderEncoder();
    MTLParallelRenderCommandEncoder* GetParallelRenderEncoder() override { return m_ParallelEncoder.get(); }
    const MTLRenderPassDescriptor* GetParallelRenderPass() const override { return m_ParallelPass.get(); }

    // The display's colour and depth surfaces, attached as the back buffer
    // when each frame begins (the display layer keeps them current).
    void SetDisplaySurfaces(RenderSurfaceBase* color, RenderSurfaceBase* depth)
    {
        m_DisplayColor = color;
        m_DisplayDepth = depth;
    }

private:
    // Ends the frame's render pass, submits its command buffer and advances the frame number.
    void SubmitFrame();
    void Submit(MetalCommitWaitMode waitMode);

    uint64_t m_LastBeginFrame = 0;
    RenderSurfaceBase* m_DisplayColor = nullptr;
    RenderSurfaceBase* m_DisplayDepth = nullptr;
    std::shared_ptr<MTLParallelRenderCommandEncoder> m_ParallelEncoder;
    std::unique_ptr<MTLRenderPassDescriptor> m_ParallelPass;
    std::unique_ptr<VertexDeclarationCacheMetal> m_VertexDeclarations;
    // The newest commit, waited for at destruction.
    std::shared_ptr<MTLCommandBuffer> m_LastCommitted;
};

// The display layer's frame steps. The display layer sits above the device,
// so it fills these slots; an empty slot is skipped.
struct MetalDisplayHooks
{
    // As a frame begins: the displays take their frame's surfaces.
    void (*startFrame)() = nullptr;
    // At present, before the frame's command buffer is committed: the
    // displays resolve, hand their frames on and schedule their drawables.
    void (*present)() = nullptr;
    // After the commit: the displays let go of the frame's drawables.
    void (*endFrame)() = nullptr;
};
MetalDisplayHooks& GetMetalDisplayHooks();

// The frame's device, or null.
GfxDeviceMetal* GetGfxDeviceMetal();
// The frame's open command buffer, created when missing; the display layer
// schedules each drawable's presentation on it.
MTLCommandBuffer* GetDisplayCommandBuffer();

#pragma once
// What the camera render tests observe: a device that records clears with the
// target, viewport and scissor they hit, and a behaviour that records its
// camera messages and may act from them.

#include <string>
#include <vector>

#include "graphics/textures/tests/RenderTextureTestFixture.h"
#include "objects/gameobjects/Behaviour.h"
#include "rendering/camera/CameraPerformRender.h"

// Everything the probes see, as "<name> <event>" or "clear <flags>".
std::vector<std::string>& RenderTrace();

class ClearRecordingDevice : public RenderTargetDevice
{
public:
    struct ClearRecord
    {
        uint32_t flags;
        ColorRGBA color;
        RectInt viewport;
        RectInt scissor;
        bool scissorOn;
        RenderSurfaceBase* target;
    };

    void Clear(uint32_t flags, const ColorRGBA& color, float depth, int32_t stencil) override;
    void SetScissorRect(const RectInt& rect) override { scissor = rect, scissorOn = true; }
    void DisableScissor() override { scissorOn = false; }
    bool IsScissorEnabled() const override { return scissorOn; }
    RectInt GetScissorRect() const override { return scissor; }
    void SetSRGBWrite(bool enable) override { srgbWrite = enable; }
    bool GetSRGBWrite() override { return srgbWrite; }
    void SetRendererType(GfxDeviceType type) { m_Renderer = type; }

    std::vector<ClearRecord> clears;
    RectInt scissor{};
    bool scissorOn = false;
    bool srgbWrite = false;
};

// Hands a freed surface out again at the same address, as an allocator reusing
// the block freed last does.
class RecyclingSurfacesDevice : public ClearRecordingDevice
{
public:
    ~RecyclingSurfacesDevice() override;
    RenderSurfaceBase* AllocRenderSurface(bool color) override;
    void DeallocRenderSurface(RenderSurfaceBase* surface) override { m_Freed.push_back(surface); }

private:
    std::vector<RenderSurfaceBase*> m_Freed;
};

class CameraEventProbe : public Behaviour
{
    VISTREL_CLASS(CameraEventProbe, Behaviour)
public:
    explicit CameraEventProbe(MemLabelId label) : Behaviour(label) {}
    void AddToManager() override {}
    void RemoveFromManager() override {}

    void OnPreCull(const MessageData& data);
    void OnPreRender(const MessageData& data);
    void OnPostRender(const MessageData& data);

    std::string name;
    void (*onPreCull)(CameraEventProbe& self) = nullptr;
    void (*onPreRender)(CameraEventProbe& self) = nullptr;
    void (*onPostRender)(CameraEventProbe& self) = nullptr;
};

// Adds a probe to the camera's game object.
CameraEventProbe& AddCameraEventProbe(Camera& camera, const char* name);

// Records "draw <camera name>" and draws nothing.
class TracingPerformRender : public Camera::PerformRenderFunction
{
public:
    void operator()(Camera* camera, int32_t renderingPath, CullResults* results) override;
};

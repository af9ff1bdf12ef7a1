/*
 * Gives the camera render tests one shared, ordered text log: device clears, the pre-render and
 * post-render messages and draw calls push onto the same vector, so a test can compare their
 * relative order. The probe's message handlers are registered by its class's initialize hook and
 * forward to optional function pointers. Nothing here empties the log, so entries carry over until
 * a test clears it.
 */
#include "rendering/camera/tests/CameraRenderProbe.h"

#include <new>

#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/types/MessageHandlerRegistry.h"
#include "objects/types/ModuleMessages.h"
#include "rendering/camera/CameraCulling.h"
#include "rendering/camera/culling/CullResults.h"

namespace
{
    void RegisterProbeHandlers()
    {
        MessageHandlerRegistry& registry = GetMessageHandlerRegistry();
        registry.RegisterMessageCallback(CameraEventProbe::GetTypeInfo(), kOnPreCull, VISTREL_MESSAGE_HANDLER(CameraEventProbe, OnPreCull),
                                         nullptr);
        registry.RegisterMessageCallback(CameraEventProbe::GetTypeInfo(), kOnPreRender, VISTREL_MESSAGE_HANDLER(CameraEventProbe, OnPreRender),
                                         nullptr);
        registry.RegisterMessageCallback(CameraEventProbe::GetTypeInfo(), kOnPostRender,
                                         VISTREL_MESSAGE_HANDLER(CameraEventProbe, OnPostRender), nullptr);
    }
}

VISTREL_IMPLEMENT_CLASS(CameraEventProbe, 905901, { .initialize = &RegisterProbeHandlers });

std::vector<std::string>& RenderTrace()
{
    static std::vector<std::string> trace;
    return trace;
}

void ClearRecordingDevice::Clear(uint32_t flags, const ColorRGBA& color, float, int32_t)
{
    // Viewport, scissor and target are copied at the moment of the clear, since later calls change
    // them on the device.
    clears.push_back({ flags, color, GetViewport(), scissor, scissorOn, GetActiveRenderColorSurface(0) });
    RenderTrace().push_back("clear " + std::to_string(flags));
}

// Not traced: the render traces list what is drawn around a cull.
void CameraEventProbe::OnPreCull(const MessageData&)
{
    if (onPreCull != nullptr)
        onPreCull(*this);
}

void CameraEventProbe::OnPreRender(const MessageData&)
{
    RenderTrace().push_back(name + " pre");
    if (onPreRender != nullptr)
        onPreRender(*this);
}

void CameraEventProbe::OnPostRender(const MessageData&)
{
    RenderTrace().push_back(name + " post");
    if (onPostRender != nullptr)
        onPostRender(*this);
}

CameraEventProbe& AddCameraEventProbe(Camera& camera, const char* name)
{
    CameraEventProbe* probe = NewObject<CameraEventProbe>();
    probe->Reset();
    probe->name = name;
    camera.GetGameObjectPtr()->AppendComponent(*probe);
    probe->SetEnabled(true);
    return *probe;
}

void TracingPerformRender::operator()(Camera* camera, int32_t, CullResults* results)
{
    if (camera == nullptr || results == nullptr)
        return;
    RenderTrace().push_back(std::string("draw ") + camera->GetGameObjectPtr()->GetName());
}

RecyclingSurfacesDevice::~RecyclingSurfacesDevice()
{
    // The qualified call bypasses this class's own override, which would push onto m_Freed while
    // the loop is walking it.
    for (RenderSurfaceBase* surface : m_Freed)
        ClearRecordingDevice::DeallocRenderSurface(surface);
}

RenderSurfaceBase* RecyclingSurfacesDevice::AllocRenderSurface(bool color)
{
    if (m_Freed.empty())
        return ClearRecordingDevice::AllocRenderSurface(color);
    // Last freed, first reused: after freeing A and then B, the next allocation returns B.
    RenderSurfaceBase* surface = m_Freed.back();
    m_Freed.pop_back();
    // Rebuilding in place keeps the address but drops the old field values, so a surface freed as
    // colour can come back as depth.
    surface->~RenderSurfaceBase();
    new (surface) RenderSurfaceBase();
    surface->colorSurface = color ? 1 : 0;
    return surface;
}

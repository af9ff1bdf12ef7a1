#pragma once
// What the Metal graphics device reaches of the main display: its command
// queues and rendering surfaces. Null while there is no main display or it
// has no Metal surface yet.

#include <memory>

class MTLCommandQueue;
struct RenderSurfaceBase;

std::shared_ptr<MTLCommandQueue> GetMainDisplayCommandQueue();
std::shared_ptr<MTLCommandQueue> GetMainDisplaySecondCommandQueue();
RenderSurfaceBase* GetMainDisplayRenderingColorSurface();
RenderSurfaceBase* GetMainDisplayRenderingDepthSurface();
// The main display's rendering surfaces become the device's targets.
void BindMainDisplayRenderTargets();

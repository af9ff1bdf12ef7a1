#include "platform/ios/DisplaySurface.h"

// The Metal surfaces over pixel buffers and the render-surface bridge are not
// built yet: their entry points exist so the display connections already run
// their full sequence.

int32_t SurfaceSRGBRequested() { return 0; }
int32_t SurfaceWideColorRequested() { return 0; }
int32_t SurfaceHDRRequested() { return 0; }
int32_t SurfaceFramebufferOnly() { return 0; }
int32_t SurfaceMemorylessDepth() { return 0; }

void BuildLayerSurfaceMTL(ZerozaDisplaySurfaceMTL&) {}
void BuildTargetTexturesMTL(ZerozaDisplaySurfaceMTL&) {}
void BuildEngineBuffersMTL(ZerozaDisplaySurfaceMTL&) {}
void ReleaseTargetTexturesMTL(ZerozaDisplaySurfaceMTL&) {}
void ReleaseDepthTexturesMTL(ZerozaDisplaySurfaceMTL&) {}
void ReleaseEngineBuffersMTL(ZerozaDisplaySurfaceMTL&) {}
void BeginSurfaceFrameMTL(ZerozaDisplaySurfaceMTL&) {}
void FinishSurfaceFrameMTL(ZerozaDisplaySurfaceMTL&) {}
void PresentSurfaceAndNotifyFrameResolved(ZerozaDisplaySurfaceMTL&) {}
void PresentMTL(ZerozaDisplaySurfaceMTL&) {}

void ZerozaDisableRenderBuffers(RenderSurfaceBase*, RenderSurfaceBase*) {}
void SetMainDisplayRenderTargets(RenderSurfaceBase*, RenderSurfaceBase*) {}

// Operations of the Metal device whose Metal work arrives with the upload,
// program, capture and readback code. Until then they do nothing.

#include "core/memory/MemoryManager.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/metal/GfxDeviceMetalBase.h"

void GfxDeviceMetalBase::SetShaderProperties(const ShaderPropertySheet& properties) { (void)properties; }
void GfxDeviceMetalBase::DestroySubProgram(SubProgram* subProgram) { (void)subProgram; }
void GfxDeviceMetalBase::BeginGpuCapture(int32_t kind, const char* destination) { (void)kind, (void)destination; }
void GfxDeviceMetalBase::EndGpuCapture() {}
void GfxDeviceMetalBase::SetGpuCaptureOptions(int32_t kind, const char* destination) { (void)kind, (void)destination; }
void GfxDeviceMetalBase::ResolveColorSurface(RenderSurfaceBase* source, RenderSurfaceBase* destination) { (void)source, (void)destination; }
void GfxDeviceMetalBase::UploadTexture2D(TextureID texture, int32_t dimension, const void* data, size_t size, int32_t width, int32_t height,
                                         GraphicsFormat format, int32_t mipCount, uint32_t flags)
{
    (void)texture, (void)dimension, (void)data, (void)size, (void)width, (void)height, (void)format, (void)mipCount, (void)flags;
}
void GfxDeviceMetalBase::UploadTextureCube(TextureID texture, const void* data, size_t size, int32_t faceSize, GraphicsFormat format,
                                           int32_t mipCount, uint32_t flags)
{
    (void)texture, (void)data, (void)size, (void)faceSize, (void)format, (void)mipCount, (void)flags;
}
void GfxDeviceMetalBase::UploadTexture3D(TextureID texture, const void* data, size_t size, int32_t width, int32_t height, int32_t depth,
                                         GraphicsFormat format, int32_t mipCount, uint32_t flags)
{
    (void)texture, (void)data, (void)size, (void)width, (void)height, (void)depth, (void)format, (void)mipCount, (void)flags;
}
bool GfxDeviceMetalBase::ReadbackImage(ImageReference& image, int32_t x, int32_t y, int32_t width, int32_t height)
{
    (void)image, (void)x, (void)y, (void)width, (void)height;
    return false;
}
bool GfxDeviceMetalBase::ReadPixels(ImageReference& image, int32_t x, int32_t y, int32_t width, int32_t height, int32_t destinationX,
                                    int32_t destinationY)
{
    (void)image, (void)x, (void)y, (void)width, (void)height, (void)destinationX, (void)destinationY;
    return false;
}
void GfxDeviceMetalBase::GrabIntoRenderTexture(RenderSurfaceBase* surface, RenderSurfaceBase* resolveSurface, int32_t x, int32_t y,
                                               int32_t width, int32_t height)
{
    (void)surface, (void)resolveSurface, (void)x, (void)y, (void)width, (void)height;
}
void GfxDeviceMetalBase::CopyBuffer(GfxBufferID source, GfxBufferID destination) { (void)source, (void)destination; }
void GfxDeviceMetalBase::UploadTextureSubData2DFromBuffer(TextureID texture, const void* data, size_t size, int32_t mip, int32_t x, int32_t y,
                                                          int32_t width, int32_t height, GraphicsFormat format)
{
    (void)texture, (void)data, (void)size, (void)mip, (void)x, (void)y, (void)width, (void)height, (void)format;
}

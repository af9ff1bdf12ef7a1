#pragma once
// How the Metal device describes and allocates textures: descriptors from the
// engine's description, sample counts the GPU supports, usage and storage,
// the textures of render surfaces (with their multisample resolve targets),
// and the load and store bookkeeping of their contents.

#include <cstdint>
#include <memory>

#include "graphics/metal/RenderSurfaceMetal.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"

class MTLBlitCommandEncoder;
class MTLDevice;
class MTLTexture;
struct GraphicsCaps;
struct TextureMetal;

struct TextureDescriptorParams
{
    int32_t width = 1;
    int32_t height = 1;
    // 3D depth, 2D-array slices, cube-array cubes; else 1.
    int32_t depthOrSlices = 1;
    int32_t mipCount = 1;
    int32_t samples = 1;
    int32_t dimension = kTexDim2D;
    MTLPixelFormat pixelFormat = MTLPixelFormatInvalid;
    MTLTextureUsage usage = MTLTextureUsageShaderRead;
    MTLResourceOptions resourceOptions = 0;
};

// "2D", "3D", "CUBE", ... for messages.
const char* GetTextureDimensionName(int32_t dimension);
// Multisampling only for 2D (and 2D arrays where the caps allow): others log
// and get 1; counts the GPU refuses become 4.
int32_t ValidateSampleCount(const MTLDevice& device, int32_t dimension, int32_t samples);
void FillTextureDescriptor(const MTLDevice& device, MTLTextureDescriptor& descriptor, const TextureDescriptorParams& params);

// A texture from the device's heap (`inHeap`, when the heap code is linked in)
// or from the device; null when Metal gives none.
std::shared_ptr<MTLTexture> NewTextureFromDescriptor(MTLDevice& device, const MTLTextureDescriptor& descriptor, bool inHeap);
// A texture shaped like `texture` with more usage bits. `resourceOptions` -1
// keeps the texture's storage and cache modes. From the heap exactly when the
// texture lives in one.
std::shared_ptr<MTLTexture> NewTextureLike(MTLDevice& device, const MTLTexture& texture, MTLTextureUsage extraUsage,
                                           int64_t resourceOptions);
// Slices a copy or view walks: array length, 6 per cube.
uint32_t GetTextureSliceCount(const MTLTexture& texture);
// Copies every slice and mip level of `source` to the same place in `destination`.
void CopyAllTextureSubresources(MTLBlitCommandEncoder& encoder, MTLTexture& source, MTLTexture& destination);
// One mip level of the record's texture as a texture of its own, made once and cached.
MTLTexture* GetMipView(TextureMetal& record, uint64_t mip);

// Surfaces. `frame` stamps the texture versions registered under surface ids.
void ValidateSurfaceSampleCount(const MTLDevice& device, RenderSurfaceMetal& surface);
void CreateColorSurfaceTextures(MTLDevice& device, RenderSurfaceMetal& surface, GraphicsFormat format, int32_t width, int32_t height,
                                uint64_t frame);
void CreateDepthSurfaceTextures(MTLDevice& device, RenderSurfaceMetal& surface, GraphicsFormat depthFormat, int32_t width, int32_t height,
                                uint64_t frame);
void ReleaseSurfaceTextures(RenderSurfaceMetal& surface);
// Re-creates the surface's textures at its size times the scale (rounded up),
// when that differs from its scaled size. `endPassAndWait` runs first whenever
// the scale pair differs from the last one any surface was resized with, so
// the GPU is done with the old textures; it answers the frame to stamp the new
// textures with.
void ResizeSurfaceTextures(MTLDevice& device, RenderSurfaceMetal& surface, float scaleX, float scaleY, uint64_t frame,
                           uint64_t (*endPassAndWait)(void* context), void* context);
// Forgets the scale pair the last resize saw (device shutdown and tests).
void ResetSurfaceResizeScale();
// Registers a stencil-format view of a depth surface's texture under
// `textureId`, again whenever the surface's textures are re-created. False
// only for a surface without textures or when Metal refuses the view.
bool BindStencilView(TextureID textureId, RenderSurfaceMetal* surface, uint32_t flags, uint64_t frame);
// The descriptor of a surface's render texture (width and height 0: the surface's).
MTLTextureDescriptor SurfaceDescriptor(const MTLDevice& device, const RenderSurfaceMetal& surface, MTLPixelFormat pixelFormat, int32_t width,
                                       int32_t height);
// The single-sample texture a multisampled surface resolves into, labelled after the surface's texture.
void CreateResolveTexture(MTLDevice& device, RenderSurfaceMetal& surface, const MTLTextureDescriptor& descriptor, uint64_t frame);
// The single-sample depth texture a multisampled depth surface resolves into.
void CreateSingleSampleDepth(MTLDevice& device, RenderSurfaceMetal& surface, uint64_t frame);
// Pixel format of the surface's render texture, 0 when it has none.
MTLPixelFormat GetSurfacePixelFormat(const RenderSurfaceMetal* surface);

// Content bookkeeping: the store action a pass ended with, and the warning
// when an attachment whose multisampled contents were lost is loaded.
void RecordStoreAction(MetalAttachmentPart& part, MTLStoreAction action);
void CheckLoadAction(MetalAttachmentPart& part, MTLLoadAction action);

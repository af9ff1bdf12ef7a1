#pragma once
// How the Metal device describes and allocates textures: descriptors from the
// engine's description, sample counts the GPU supports, usage and storage,
// the textures of render surfaces (with their multisample resolve targets),
// and the load and store bookkeeping of their contents.

#include <cstdint>
#include <memory>

#include "graphics/metal/RenderSurfaceMetal.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"

class MTLDevice;
struct GraphicsCaps;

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

// Surfaces. `frame` stamps the texture versions registered under surface ids.
void ValidateSurfaceSampleCount(const MTLDevice& device, RenderSurfaceMetal& surface);
void CreateColorSurfaceTextures(MTLDevice& device, RenderSurfaceMetal& surface, GraphicsFormat format, int32_t width, int32_t height,
                                uint64_t frame);
void CreateDepthSurfaceTextures(MTLDevice& device, RenderSurfaceMetal& surface, GraphicsFormat depthFormat, int32_t width, int32_t height,
                                uint64_t frame);
void ReleaseSurfaceTextures(RenderSurfaceMetal& surface);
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

#pragma once
// The native sides of the managed SystemInfo graphics queries: what the
// device's capability record, the calling thread's device and the build
// settings say.

#include <cstdint>

#include "core/strings/String.h"
#include "graphics/textures/GraphicsFormat.h"

namespace SystemInfoQueries
{
core::string GetGraphicsDeviceName();
core::string GetGraphicsDeviceVendor();
int32_t GetGraphicsDeviceType();
bool GetGraphicsUVStartsAtTop();
int32_t GetGraphicsShaderLevel();
bool HasHiddenSurfaceRemovalOnGPU();
bool SupportsShadows();
int32_t GetCopyTextureSupport();
bool SupportsInstancing();
int32_t SupportedRenderTargetCount();
int32_t SupportedRandomWriteTargetCount();
bool SupportsMultisampledTextures();
bool SupportsMultisampleAutoResolve();
bool UsesReversedZBuffer();
bool SupportsGPUFence();
uint64_t MaxGraphicsBufferSize();
bool SupportsStoreAndResolveAction();
// Usage u of the format: bit u, and for sample usages (0-2) also a texture
// format, for render usages (4, 5, 10-15) also bit 4.
bool IsFormatSupported(GraphicsFormat format, int32_t usage);
// The automatic depth and shadow formats (142, 143) give 0 and the argument error.
GraphicsFormat GetCompatibleFormat(GraphicsFormat format, int32_t usage, core::string& argumentError);
GraphicsFormat GetGraphicsFormat(int32_t defaultFormatKind);
} // namespace SystemInfoQueries

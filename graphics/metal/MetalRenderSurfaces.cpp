// The Metal device's render-surface operations: records that carry the Metal
// textures, and the textures made, replaced and released with them.

#include <cstring>
#include <new>
#include <string>

#include "core/memory/MemoryManager.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/GpuProgramMetal.h"
#include "graphics/metal/MetalDrawCalls.h"
#include "graphics/metal/MetalTextureBindings.h"
#include "graphics/metal/MetalTextureTable.h"
#include "graphics/metal/MetalTextures.h"
#include "graphics/metal/RenderSurfaceMetal.h"
#include "sdk/apple/metal/MTLResource.h"

size_t GfxDeviceMetalBase::GetRenderSurfaceSize(bool color)
{
    (void)color;
    return sizeof(RenderSurfaceMetal);
}

RenderSurfaceBase* GfxDeviceMetalBase::AllocRenderSurface(bool color)
{
    void* memory = VISTREL_MALLOC_ALIGNED(m_MemLabel, sizeof(RenderSurfaceMetal), 16);
    std::memset(memory, 0, sizeof(RenderSurfaceMetal));
    RenderSurfaceMetal* surface = new (memory) RenderSurfaceMetal();
    surface->colorSurface = color ? 1 : 0;
    return surface;
}

void GfxDeviceMetalBase::DeallocRenderSurface(RenderSurfaceBase* surface)
{
    // A surface freed inside a pass stays out of it: later subpasses, splits and the active-target queries see none.
    RenderTargetSetup& bound = m_Context.GetPassState().targets;
    for (int32_t i = 0; i < bound.colorCount; ++i)
        if (bound.color[i] == surface)
            bound.color[i] = nullptr;
    if (bound.depth == surface)
        bound.depth = nullptr;
    AsMetalSurface(surface)->~RenderSurfaceMetal();
    VISTREL_FREE(m_MemLabel, surface);
}

void GfxDeviceMetalBase::CopyRenderSurfaceDesc(RenderSurfaceBase* destination, const RenderSurfaceBase* source)
{
    // A redirecting record stands for its linked surface: the copy takes what
    // that surface holds, not a link that may outlive it.
    const RenderSurfaceMetal& from = *static_cast<const RenderSurfaceMetal*>(GetResolvedRenderSurface(const_cast<RenderSurfaceBase*>(source)));
    RenderSurfaceMetal& to = *AsMetalSurface(GetResolvedRenderSurface(destination));
    // Re-describing the same surface must not undo the hints and the format
    // chosen for it since (discard flags, the sRGB rules).
    const bool sameSurface = to.textureID == from.textureID && to.width == from.width && to.height == from.height;
    const uint8_t hints = to.hints;
    const GraphicsFormat colorFormat = to.colorFormat;
    const GraphicsFormat depthFormat = to.depthFormat;
    // A stencil view's id belongs to the record it was bound on, which deletes
    // it on destruction: a copy carrying it would delete the owner's view.
    const TextureID stencilViewTextureID = to.stencilViewTextureID;
    const uint32_t stencilViewFlags = to.stencilViewFlags;
    to = from;
    to.stencilViewTextureID = stencilViewTextureID;
    to.stencilViewFlags = stencilViewFlags;
    if (!sameSurface)
        return;
    to.hints = hints;
    if (from.colorSurface != 0)
        to.colorFormat = colorFormat;
    else
        to.depthFormat = depthFormat;
}

namespace
{
// No name is an empty one, as the render thread's command stream carries it.
void LabelTexturePair(MTLTexture* texture, MTLTexture* resolve, const char* name, bool multisampled)
{
    const std::string label = std::string(name != nullptr ? name : "") + (multisampled ? " MSAA" : "");
    if (texture != nullptr)
        texture->setLabel(label);
    if (resolve != nullptr)
        resolve->setLabel(label + " resolved");
}

// The host keeps a native texture alive while the engine refers to it.
std::shared_ptr<MTLTexture> BorrowNativeTexture(void* native)
{
    return std::shared_ptr<MTLTexture>(std::shared_ptr<MTLTexture>(), static_cast<MTLTexture*>(native));
}
}  // namespace

void GfxDeviceMetalBase::SetTextureName(TextureID texture, const char* name)
{
    const TextureMetal* record = GetTextureVersion(texture, ~uint64_t(0));
    if (record == nullptr || record->texture == nullptr)
        return;
    LabelTexturePair(record->texture.get(), record->secondaryTexture.get(), name, record->texture->sampleCount() > 1);
}

void GfxDeviceMetalBase::SetProgramName(GpuProgram* program, const char* name)
{
    if (program == nullptr || name == nullptr || program->GetKind() == -1)
        return;
    static_cast<GpuProgramMetal*>(program)->SetLabel(name);
}

void GfxDeviceMetalBase::SetRenderSurfaceName(RenderSurfaceBase* base, const char* name)
{
    RenderSurfaceMetal& surface = *AsMetalSurface(base);
    if ((surface.flags & kSurfaceCreateNoTextures) != 0)
        return;
    const bool multisampled = surface.samples > 1;
    LabelTexturePair(surface.main.texture.get(), surface.main.resolveTexture.get(), name, multisampled);
    if (surface.colorSurface == 0)
        LabelTexturePair(surface.stencil.texture.get(), surface.stencil.resolveTexture.get(), name, multisampled);
}

void GfxDeviceMetalBase::RegisterRenderSurfaceTexture(RenderSurfaceBase* base, TextureID texture)
{
    (void)texture;
    const RenderSurfaceMetal& surface = *AsMetalSurface(base);
    const std::shared_ptr<MTLTexture>& sampled = surface.main.resolveTexture != nullptr ? surface.main.resolveTexture : surface.main.texture;
    if (surface.textureID != 0 && sampled != nullptr)
        RegisterTextureObject(surface.textureID, sampled, GetVersionCounter());
}

bool GfxDeviceMetalBase::CreateColorSurfaceResources(RenderSurfaceBase* base, uint32_t flags)
{
    (void)flags;
    RenderSurfaceMetal& surface = *AsMetalSurface(base);
    if (m_MetalDevice == nullptr)
        return false;
    ValidateSurfaceSampleCount(*m_MetalDevice, surface);
    const bool describesOnly = (surface.flags & kSurfaceCreateNoTextures) != 0;
    CreateColorSurfaceTextures(*m_MetalDevice, surface, describesOnly ? kGraphicsFormatNone : surface.format, 0, 0, GetVersionCounter());
    return describesOnly || surface.main.texture != nullptr;
}

bool GfxDeviceMetalBase::CreateDepthSurfaceResources(RenderSurfaceBase* base, uint32_t flags)
{
    (void)flags;
    RenderSurfaceMetal& surface = *AsMetalSurface(base);
    if (m_MetalDevice == nullptr)
        return false;
    ValidateSurfaceSampleCount(*m_MetalDevice, surface);
    CreateDepthSurfaceTextures(*m_MetalDevice, surface, surface.format, 0, 0, GetVersionCounter());
    return (surface.flags & kSurfaceCreateNoTextures) != 0 || surface.main.texture != nullptr || surface.main.resolveTexture != nullptr;
}

bool GfxDeviceMetalBase::CreateColorSurfaceResourcesFromNative(RenderSurfaceBase* base, void* native)
{
    RenderSurfaceMetal& surface = *AsMetalSurface(base);
    if (native == nullptr)
        return false;
    surface.main.texture = BorrowNativeTexture(native);
    if (surface.textureID != 0)
        RegisterTextureObject(surface.textureID, surface.main.texture, GetVersionCounter());
    return true;
}

bool GfxDeviceMetalBase::CreateDepthSurfaceResourcesFromNative(RenderSurfaceBase* surface, void* native)
{
    return CreateColorSurfaceResourcesFromNative(surface, native);
}

void GfxDeviceMetalBase::DestroyRenderSurfaceResources(RenderSurfaceBase* base)
{
    RenderSurfaceMetal& surface = *AsMetalSurface(base);
    GfxDevice* real = GetRealGfxDevice() != nullptr ? GetRealGfxDevice() : this;
    if (surface.textureID != 0)
        real->DeleteTexture(surface.textureID);
    if (surface.stencilViewTextureID != 0)
        real->DeleteTexture(surface.stencilViewTextureID);
    surface.main.textureHeap.reset();
    surface.main.resolveHeap.reset();
    surface.stencil.textureHeap.reset();
    surface.stencil.resolveHeap.reset();
    ReleaseSurfaceTextures(surface);
}

void GfxDeviceMetalBase::ResizeRenderSurface(RenderSurfaceBase* surface, float widthScale, float heightScale)
{
    if (surface == nullptr || m_MetalDevice == nullptr)
        return;
    // The GPU must be done with the textures about to be re-created.
    auto endPassAndWait = [](void* context) {
        GfxDeviceMetalBase& device = *static_cast<GfxDeviceMetalBase*>(context);
        device.EndCurrentRenderPass(kMetalCommitWaitCompleted);
        device.FinishCommands();
        return device.GetVersionCounter();
    };
    ResizeSurfaceTextures(*m_MetalDevice, *AsMetalSurface(surface), widthScale, heightScale, GetVersionCounter(), endPassAndWait, this);
}

bool GfxDeviceMetalBase::BindDepthSurfaceTextureResources(TextureID texture, RenderSurfaceBase* surface, uint32_t flags)
{
    return BindStencilView(texture, surface != nullptr ? AsMetalSurface(surface) : nullptr, flags, GetVersionCounter());
}

void GfxDeviceMetalBase::UnbindDepthSurfaceTexture(TextureID texture, RenderSurfaceBase* surface)
{
    (void)surface;
    if (texture == 0)
        return;
    GfxDevice* real = GetRealGfxDevice() != nullptr ? GetRealGfxDevice() : this;
    real->DeleteTexture(texture);
}

void GfxDeviceMetalBase::DiscardRenderSurfaceContents(RenderSurfaceBase* surface, uint32_t flags)
{
    if (surface == nullptr)
        return;
    RenderSurfaceMetal& metal = *AsMetalSurface(surface);
    // The bound pass and its pipelines keep the sample count they were set up
    // with: a bound target does not turn single-sample under them.
    if ((flags & kSurfaceHintSingleSample) && !GetGraphicsCaps().hasStoreAndResolveAction && metal.main.texture != nullptr)
    {
        const RenderTargetSetup& bound = GetContext().GetPassState().targets;
        bool isBound = bound.depth != nullptr && AsMetalSurface(bound.depth)->main.texture == metal.main.texture;
        for (int32_t i = 0; i < bound.colorCount && !isBound; ++i)
            isBound = bound.color[i] != nullptr && AsMetalSurface(bound.color[i])->main.texture == metal.main.texture;
        if (isBound)
            flags &= ~uint32_t(kSurfaceHintSingleSample);
    }
    metal.hints = static_cast<uint8_t>(flags);
}

void GfxDeviceMetal::DeleteTexture(TextureID texture)
{
    // Slots holding the texture are emptied: the next apply sends nil there.
    if (GetDrawState().textures != nullptr)
        if (TextureMetal* record = GetTextureVersion(texture, ~uint64_t(0)))
            GetDrawState().textures->UnbindTexture(record->texture.get());
    DeleteTextureVersions(texture, GetVersionCounter());
}

void GfxDeviceMetal::RegisterNativeTexture(TextureID texture, void* native, int32_t dimension)
{
    (void)dimension;
    RegisterTextureObject(texture, BorrowNativeTexture(native), GetVersionCounter());
}

void GfxDeviceMetal::TransferTextureResource(TextureID destination, TextureID source)
{
    // Onto itself the texture stays where it is; the steps below would free it.
    if (destination == source)
        return;
    // Stamped with the last completed version, so every frame still in flight sees the moved texture.
    MoveTextureResource(destination, source, GetLastCompletedVersion(), GetVersionCounter());
    DeleteTexture(source);
    FreeTextureID(source);
}

/*
 * Turns render target identifiers into the objects a pass attaches or reads: the surface to render
 * to, the surface for reading depth and the stencil texture. An identifier can stand for the back
 * buffer, a temporary of the context, a script's render buffer or a render texture, and its type
 * decides which of its fields counts. Failure is a null surface or a 0 texture, which callers have
 * to expect, as not each failure is logged here.
 */
#include "core/log/Log.h"
#include "core/strings/FormatToString.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/textures/RenderTexture.h"
#include "rendering/context/ScriptableRenderContext.h"
#include "rendering/context/passes/NativeRenderPassTypes.h"
#include "rendering/context/passes/NativeRenderPasses.h"

namespace
{
    // Resolution runs again for each attachment of each pass, so a lasting mistake would otherwise
    // repeat its message endlessly.
    void LogErrorOnce(const core::string& text) { LogMessageOnce(text.c_str(), kLogError, 0); }

    RenderTexture* FindTemporary(ScriptableRenderContext& context, int32_t nameID)
    {
        for (const ContextTemporaryRenderTexture& entry : context.GetTemporaryRenderTextures())
            if (entry.nameID == nameID)
                return entry.GetTexture();
        return nullptr;
    }

    // The render texture an identifier names, with its resources made; null when it names none.
    RenderTexture* CreatedRenderTexture(const RenderTargetIdentifier& identifier)
    {
        if (identifier.instanceID == 0)
            return nullptr;
        RenderTexture* texture = dynamic_instanceID_cast<RenderTexture>(identifier.instanceID);
        // Created only when neither surface exists; a texture that already has one is left as it
        // is.
        if (texture != nullptr && texture->GetColorSurface() == nullptr && texture->GetDepthSurface() == nullptr)
            texture->Create();
        return texture;
    }

    // A resolved surface is a separate one only for multisampled textures. With antiAliasing at 1,
    // asking for it gives the same surface as rendering does.
    RenderSurfaceBase* SurfaceOf(const RenderTexture& texture, bool resolved)
    {
        if (resolved && texture.GetDescriptor().antiAliasing > 1)
            return texture.GetResolvedColorSurface();
        return texture.IsDepthOnly() ? texture.GetDepthSurface() : texture.GetColorSurface();
    }

    // A script's render buffer keeps the surface its texture had when it was taken, freed once the
    // texture released it: a texture's buffer counts only while the texture still has that surface.
    RenderSurfaceBase* CurrentBufferSurface(const RenderTargetIdentifier& identifier)
    {
        // Without an instance there is no texture to check the pointer against, so it is returned
        // as given.
        if (identifier.instanceID == 0)
            return identifier.bufferPointer;
        const RenderTexture* texture = dynamic_instanceID_cast<RenderTexture>(identifier.instanceID);
        return texture != nullptr && RenderTexture::FindBySurface(identifier.bufferPointer) == texture ? identifier.bufferPointer : nullptr;
    }

    // Gives 0 for a depth format without stencil, so that no stencil texture is offered for
    // reading.
    TextureID StencilOf(const RenderTexture& texture)
    {
        return IsStencilGraphicsFormat(texture.GetDescriptor().depthStencilFormat) ? texture.GetStencilTextureID() : 0;
    }
}

// `resolved` asks for the surface a resolve writes to and matters only for temporaries and render
// textures. Back-buffer and buffer-pointer targets ignore it.
RenderSurfaceBase* ResolveRenderTargetSurface(ScriptableRenderContext& context, const RenderTargetIdentifier& identifier, bool resolved)
{
    GfxDevice* device = GetGfxDevice();
    switch (identifier.type)
    {
    case kRenderTargetCamera:
        return device != nullptr ? device->GetBackBufferColorSurface() : nullptr;
    case kRenderTargetDepth:
        return device != nullptr ? device->GetBackBufferDepthSurface() : nullptr;
    case kRenderTargetPropertyName:
        if (const RenderTexture* texture = FindTemporary(context, identifier.nameID))
            return SurfaceOf(*texture, resolved);
        LogErrorOnce(FormatToString("Could not find temp RT for name %d", identifier.nameID));
        return nullptr;
    case kRenderTargetBufferPointer:
        return CurrentBufferSurface(identifier);
    case kRenderTargetRenderTexture:
        if (identifier.instanceID == 0)
        {
            LogErrorOnce("Missing instance ID from RenderTexture given to RenderTargetIdentifier!");
            return nullptr;
        }
        if (const RenderTexture* texture = CreatedRenderTexture(identifier))
            return SurfaceOf(*texture, resolved);
        return nullptr;
    // Transient targets would end up here too, which is why BuildAttachment handles them before
    // asking.
    default:
        LogErrorOnce(FormatToString("Attempting to render to an unsupported RenderTargetIdentifier type %d", identifier.type));
        return nullptr;
    }
}

RenderSurfaceBase* ResolveDepthReadSurface(ScriptableRenderContext& context, const RenderTargetIdentifier& identifier)
{
    if (identifier.type == kRenderTargetRenderTexture)
    {
        const RenderTexture* texture = CreatedRenderTexture(identifier);
        // A texture that has real colour gives null, because its colour surface does not hold
        // depth.
        return texture != nullptr && texture->IsDepthOnly() ? texture->GetColorSurface() : nullptr;
    }
    if (identifier.type == kRenderTargetPropertyName)
    {
        // A name without a temporary falls through to the back buffer's depth surface below.
        if (const RenderTexture* texture = FindTemporary(context, identifier.nameID))
            return texture->GetColorSurface();
    }
    if (identifier.type == kRenderTargetCamera || identifier.type == kRenderTargetPropertyName)
    {
        GfxDevice* device = GetGfxDevice();
        return device != nullptr ? device->GetBackBufferDepthSurface() : nullptr;
    }
    // For the remaining types the caller falls back on the stencil texture.
    return nullptr;
}

// Back-buffer and buffer-pointer targets give 0, as only render textures and named temporaries are
// looked up here.
TextureID ResolveStencilTexture(ScriptableRenderContext& context, const RenderTargetIdentifier& identifier)
{
    const RenderTexture* texture = identifier.type == kRenderTargetRenderTexture ? CreatedRenderTexture(identifier)
                                   : identifier.type == kRenderTargetPropertyName ? FindTemporary(context, identifier.nameID)
                                                                                  : nullptr;
    return texture != nullptr ? StencilOf(*texture) : 0;
}

// Compares the type and then the one field that type uses. Mip level, cube face and slice are not
// compared, and two identifiers of different types are unequal even if they lead to the same
// surface.
bool SameRenderTarget(const RenderTargetIdentifier& a, const RenderTargetIdentifier& b)
{
    if (a.type != b.type)
        return false;
    switch (a.type)
    {
    case kRenderTargetCamera:
    case kRenderTargetDepth:
        return true;
    case kRenderTargetPropertyName:
        return a.nameID == b.nameID;
    case kRenderTargetBufferPointer:
        return a.bufferPointer == b.bufferPointer;
    case kRenderTargetRenderTexture:
        return a.instanceID == b.instanceID;
    default:
        LogErrorOnce(FormatToString("Attempting to compare an unsupported RenderTargetIdentifier type %d", a.type));
        return false;
    }
}

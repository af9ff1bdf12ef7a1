/*
 * Copies what has been rendered so far into pooled textures and hands them to shaders as a texture
 * property. A render loop does this in two steps: PrepareForLoop takes the texture and stores
 * surface, rectangle and flags in the loop's cache, then ApplyPrepared copies the pixels and sets
 * the property on a sheet. GrabNow does both at once for the current camera. Both paths get their
 * texture from GetGrabTexture, which keeps one unnamed texture and a list of named ones in
 * file-level state. Named ones stay there until ReleaseTextures or ForgetTextures, while a new
 * unnamed grab replaces the last.
 */
#include "graphics/shaders/GrabPass.h"

#include <algorithm>
#include <cmath>

#include "core/math/SaturatedInt32.h"
#include "core/strings/DynamicArray.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/textures/RenderBufferManager.h"
#include "graphics/textures/RenderTexture.h"

namespace
{
    constexpr const char* kGrabTextureName = "GrabPass Temp";
    constexpr int32_t kBilinearFilter = 1;
    // Slot 0 in colour space 3 reads the engine's current default colour format.
    constexpr int32_t kDefaultColorFormatSlot = 0;
    constexpr int32_t kCurrentColorSpace = 3;
    constexpr float kUnitScale[2] = {1.0f, 1.0f};
    constexpr float kZeroOffset[2] = {0.0f, 0.0f};

    // The texture is null when the pool gave none; the entry stays and a later grab of the name
    // fills it.
    struct NamedGrabTexture
    {
        int32_t name;
        RenderTexture* texture;
    };

    FastPropertyName s_GrabTextureName("_GrabTexture");
    RenderTexture* s_SharedGrabTexture = nullptr;
    dynamic_array<NamedGrabTexture> s_NamedGrabTextures(MemLabelId::DynamicArray);

    // x and y rounded half up; width and height from the rounded far edges. The
    // camera's rect may have turned NaN or infinite since it was checked: NaN
    // counts as 0 and edges past the int32 range hold at its ends.
    RectInt RoundToPixels(const Rectf& rect)
    {
        const int32_t x = SaturatedInt32(std::floor(rect.x + 0.5f));
        const int32_t y = SaturatedInt32(std::floor(rect.y + 0.5f));
        // Rounding the far edge instead of the width keeps neighbouring rects touching: x 10.4 and
        // width 20.3 give x 10 and far edge 31, so width 21, not 20. Subtracting in double keeps
        // the difference from overflowing before it is saturated.
        return {x, y, SaturatedInt32(std::floor(rect.x + rect.width + 0.5f) - double(x)),
                SaturatedInt32(std::floor(rect.y + rect.height + 0.5f) - double(y))};
    }


    RenderTexture* TakeTemporaryTexture(const RenderTextureDescriptor& descriptor)
    {
        RenderBufferManager* pool = GetRenderBufferManager();
        RenderTexture* texture = pool != nullptr ? pool->GetTempBuffer(descriptor) : nullptr;
        if (texture != nullptr)
            texture->SetName(kGrabTextureName);
        return texture;
    }

    void ReturnToPool(RenderTexture* texture)
    {
        // Accepts null, so callers can pass a slot that never got a texture.
        if (RenderBufferManager* pool = GetRenderBufferManager(); pool != nullptr && texture != nullptr)
            pool->ReleaseTempBuffer(texture);
    }

    void SetGrabTextureProperty(ShaderPropertySheet& sheet, FastPropertyName name, RenderTexture& texture)
    {
        TextureNameSet names{name, FastPropertyName(), FastPropertyName(), FastPropertyName()};
        sheet.SetTextureWithScaleOffset(names, &texture, kUnitScale, kZeroOffset);
    }

    void CopyGrabTextureProperty(ShaderPropertySheet& target, FastPropertyName name, const ShaderPropertySheet& source)
    {
        TextureNameSet names{name, FastPropertyName(), FastPropertyName(), FastPropertyName()};
        target.CopyTextureFrom(names, source);
    }
}

GrabPassHooks& GetGrabPassHooks()
{
    // Built on the first call, so the hook can be filled in at any point of start-up; until then
    // GrabNow does nothing.
    static GrabPassHooks hooks;
    return hooks;
}

GrabPassEntry* GrabPassLoopCache::Find(FastPropertyName name)
{
    const auto found = m_Entries.find(name.index);
    return found != m_Entries.end() ? found->second.get() : nullptr;
}

GrabPassEntry& GrabPassLoopCache::Add(FastPropertyName name)
{
    // Adding a name again destroys its earlier entry and any pointer to it, so PrepareForLoop
    // calls Find first. Other entries keep their address as the map grows.
    std::unique_ptr<GrabPassEntry>& entry = m_Entries[name.index];
    entry = std::make_unique<GrabPassEntry>(m_Label);
    return *entry;
}

FastPropertyName GrabPass::GetGrabTextureName()
{
    return s_GrabTextureName;
}

FastPropertyName GrabPass::GetGrabName(FastPropertyName passTextureName)
{
    return passTextureName.IsValid() ? passTextureName : s_GrabTextureName;
}

// An active render texture decides size, dimension, format and sample count; without one they come
// from the camera, with a single sample.
RenderTextureDescriptor GrabPass::MakeTextureDesc(const GrabCameraView& camera)
{
    RenderTextureDescriptor descriptor;
    InitRenderTextureDesc(descriptor);
    if (const RenderTexture* active = RenderTexture::GetActive(0))
    {
        const RenderTextureDescriptor& source = active->GetDescriptor();
        descriptor.width = source.width;
        descriptor.height = source.height;
        descriptor.volumeDepth = source.volumeDepth;
        descriptor.dimension = source.dimension;
        descriptor.graphicsFormat = active->ValidateFormat(true);
        descriptor.antiAliasing = source.antiAliasing;
        descriptor.SetFlag(kRTFlagDynamicallyScalable, source.HasFlag(kRTFlagDynamicallyScalable));
    }
    else
    {
        const RectInt pixels = RoundToPixels(camera.pixelRect);
        descriptor.width = pixels.width;
        descriptor.height = pixels.height;
        descriptor.graphicsFormat = camera.defaultTargetFormat;
        descriptor.antiAliasing = 1;
        descriptor.SetFlag(kRTFlagDynamicallyScalable, camera.dynamicallyScalable);
    }
    // Applies to both branches: any format other than the current default one gets the flag, which
    // PrepareForLoop reads back for entries it already has.
    if (descriptor.graphicsFormat != GetGraphicsCaps().GetDefaultFormat(kDefaultColorFormatSlot, kCurrentColorSpace))
        descriptor.SetFlag(kRTFlagSRGB, true);
    return descriptor;
}

RenderTexture* GrabPass::GetGrabTexture(const GrabCameraView& camera, FastPropertyName name, bool unnamed, bool grabNow, bool& reused)
{
    const RenderTextureDescriptor descriptor = MakeTextureDesc(camera);
    // Chosen by the same test as the descriptor, so the copied area has the texture's size.
    // Without an active texture the camera's offset is kept as the place to read from.
    const RectInt rect = RenderTexture::GetActive(0) != nullptr ? RectInt{0, 0, descriptor.width, descriptor.height}
                                                                 : RoundToPixels(camera.pixelRect);
    reused = false;
    RenderTexture* texture = nullptr;
    if (unnamed)
    {
        // Goes back before the next one is taken, so at most one unnamed texture is held. The slot
        // is overwritten even with null, so the same texture can't be returned twice.
        ReturnToPool(s_SharedGrabTexture);
        s_SharedGrabTexture = texture = TakeTemporaryTexture(descriptor);
    }
    else
    {
        const auto found = std::find_if(s_NamedGrabTextures.begin(), s_NamedGrabTextures.end(),
                                        [name](const NamedGrabTexture& grab) { return grab.name == name.index; });
        if (found != s_NamedGrabTextures.end() && found->texture != nullptr)
        {
            // A named texture found here keeps the size, format and pixels of its earlier grab;
            // the descriptor built above is not used.
            reused = true;
            return found->texture;
        }
        texture = TakeTemporaryTexture(descriptor);
        // An entry left without a texture takes this one, so later grabs of the name find it.
        if (found != s_NamedGrabTextures.end())
            found->texture = texture;
        else
            s_NamedGrabTextures.push_back({name.index, texture});
    }
    if (texture == nullptr)
        return nullptr;
    texture->Create();
    RenderTexture::FlipTexelSizeY(*texture, true);
    // PrepareForLoop passes false and leaves the copy to ApplyPrepared, so the pixels are those
    // present when the draw is reached.
    if (grabNow)
        RenderTexture::GrabPixelsInto(*texture, rect.x, rect.y, rect.width, rect.height);
    texture->SetFilterMode(kBilinearFilter);
    return texture;
}

bool GrabPass::PrepareForLoop(GrabPassLoopCache& cache, FastPropertyName passTextureName, const GrabCameraView& camera)
{
    const FastPropertyName name = GetGrabName(passTextureName);
    if (GrabPassEntry* existing = cache.Find(name))
    {
        // A later pass of the same name can only add the flag to the entry; surface, rectangle and
        // texture stay as first prepared.
        if (MakeTextureDesc(camera).HasFlag(kRTFlagSRGB))
            existing->descriptor.SetFlag(kRTFlagSRGB, true);
        return true;
    }
    const bool unnamed = !passTextureName.IsValid();
    bool reused = false;
    RenderTexture* texture = GetGrabTexture(camera, name, unnamed, false, reused);
    // Leaves before anything is cached, so the next pass with this name tries again.
    if (texture == nullptr || texture->GetColorSurface() == nullptr)
        return false;

    GrabPassEntry& entry = cache.Add(name);
    // The entry does not own the surface, so it must be applied before the texture goes back to
    // the pool.
    entry.surface = texture->GetColorSurface();
    if (camera.stereoForVR)
        entry.rect = {0, 0, camera.targetWidth, camera.targetHeight};
    else
        entry.rect = RoundToPixels(camera.viewportPixels);
    RenderTexture::ClampGrabRect(*texture, entry.rect.x, entry.rect.y, entry.rect.width, entry.rect.height);
    SetGrabTextureProperty(entry.sheet, name, *texture);
    entry.flags = (unnamed ? kGrabEntryUnnamed : 0) | (reused ? kGrabEntryGrabbed : 0);
    entry.descriptor = texture->GetDescriptor();
    // The global sheet gets the texture already here, before ApplyPrepared has copied any pixels
    // for this entry.
    if (GlobalShaderState* global = GetGlobalShaderState())
        CopyGrabTextureProperty(*global, name, entry.sheet);
    return true;
}

void GrabPass::ApplyPrepared(FastPropertyName grabName, ShaderPropertySheet& target, GrabPassLoopCache& cache)
{
    GrabPassEntry* entry = cache.Find(grabName);
    if (entry == nullptr)
        return;
    // A new named entry starts with flags 0, is copied once and then holds 2, which skips further
    // copies. A reused one starts at 2 and is not copied at all. An unnamed one goes from 1 to 3
    // and is still copied on every call.
    const bool namedAndGrabbed = !(entry->flags & kGrabEntryUnnamed) && (entry->flags & kGrabEntryGrabbed);
    if (!namedAndGrabbed)
    {
        // A viewport wholly off the texture leaves nothing to copy.
        if (entry->rect.width > 0 && entry->rect.height > 0)
            RenderTexture::GrabPixels(entry->surface, nullptr, entry->rect.x, entry->rect.y, entry->rect.width, entry->rect.height);
        // Set even if the rectangle was empty, so a named grab with nothing to copy is not tried
        // again.
        entry->flags |= kGrabEntryGrabbed;
    }
    CopyGrabTextureProperty(target, grabName, entry->sheet);
}

void GrabPass::GrabNow(FastPropertyName grabName, ShaderPropertySheet& target)
{
    GrabCameraView camera;
    const auto describe = GetGrabPassHooks().describeCurrentCamera;
    if (describe == nullptr || !describe(camera))
        return;
    bool reused = false;
    // Only the name tells an unnamed grab here, so the shared name always takes a fresh texture.
    if (RenderTexture* texture = GetGrabTexture(camera, grabName, grabName == s_GrabTextureName, true, reused))
        SetGrabTextureProperty(target, grabName, *texture);
}

void GrabPass::ReleaseTextures()
{
    ReturnToPool(s_SharedGrabTexture);
    // Cleared so that the next unnamed grab does not return the same texture a second time.
    s_SharedGrabTexture = nullptr;
    for (const NamedGrabTexture& grab : s_NamedGrabTextures)
        ReturnToPool(grab.texture);
    // With the list empty, the next grab of each name takes a texture and copies pixels again.
    s_NamedGrabTextures.clear();
}

void GrabPass::ForgetTextures()
{
    // A later ReleaseTextures then finds nothing to return.
    s_SharedGrabTexture = nullptr;
    s_NamedGrabTextures.clear();
}

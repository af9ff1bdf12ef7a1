/*
 * Lets render texture code run without a GPU and leaves a trail that tests can inspect. The
 * fixture makes its fake device current, so calls from the texture code reach that device, which
 * stores the bound targets, viewport and scissor and appends other calls to public lists. Getters
 * answer from that stored state, and clears and immediate-mode primitives copy parts of it as they
 * are recorded. Public switches make chosen device calls fail or make surface records get reused.
 * The capability record is global, so the fixture saves it, fills in its own values and restores
 * the old ones at the end.
 */
#pragma once
// Render textures made on a device that keeps real surface records, binds
// targets as the device would and records resolves, mip generation and grabs,
// under one of two capability records: the lavapipe device (1 and 4 samples,
// no memoryless targets, explicit resolves) and a richer fake one.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/textures/RenderTexture.h"

// A buffer whose GPU use a test decides.
class TrackedBuffer : public GfxBuffer
{
public:
    using GfxBuffer::GfxBuffer;
    // Idle until a test sets the flag. CreateBuffer below makes buffers of this type but returns
    // the base pointer, so a test casts to reach it.
    bool IsInUseByGpu() const override { return inFlight; }
    bool inFlight = false;
};

// The recorded lists only grow during a test; nothing here empties them, so a test that cares
// about one step compares sizes or clears the list itself.
class RenderTargetDevice : public StubGfxDevice
{
public:
    struct Grab
    {
        RenderSurfaceBase* surface;
        int32_t x, y, width, height;
    };

    // Starts with a 640 by 480 back buffer already bound, so the active target getters have an
    // answer before the first SetRenderTargets.
    RenderTargetDevice()
    {
        RenderSurfaceBase color, depth;
        color.width = depth.width = 640;
        color.height = depth.height = 480;
        color.format = 8;
        color.colorSurface = 1;
        depth.format = 92;
        SetBackBufferColorDepthSurface(&color, &depth);
        // The two records above are locals, so the active setup takes its pointers from the
        // device's getters, which can only be asked once the back buffer is set.
        active.colorCount = 1;
        active.color[0] = GetBackBufferColorSurface();
        active.depth = GetBackBufferDepthSurface();
    }
    ~RenderTargetDevice() override
    {
        ReleaseBackBufferSurfaces();
        // The back buffer goes first, so a record it may hand to DeallocRenderSurface is already
        // in the list. The call names the base class because the override would append to the list
        // being walked when recycling is on.
        for (RenderSurfaceBase* surface : freedSurfaces)
            StubGfxDevice::DeallocRenderSurface(surface);
    }

    // With `recycleSurfaces` a freed surface record is handed out again, last freed first, as an allocator may.
    RenderSurfaceBase* AllocRenderSurface(bool color) override
    {
        if (!recycleSurfaces || freedSurfaces.empty())
            return StubGfxDevice::AllocRenderSurface(color);
        // If A and then B were freed, the next two requests get B and then A, and a third gets a
        // new record. Code that still holds an old pointer then meets a different surface at the
        // same address.
        RenderSurfaceBase* surface = freedSurfaces.back();
        freedSurfaces.pop_back();
        *surface = RenderSurfaceBase();
        // Must follow the reset above, which wipes the flag along with everything else.
        surface->colorSurface = color ? 1 : 0;
        return surface;
    }
    void DeallocRenderSurface(RenderSurfaceBase* surface) override
    {
        if (!recycleSurfaces)
            return StubGfxDevice::DeallocRenderSurface(surface);
        // The record's memory stays allocated here until it is handed out again or the device is
        // destroyed.
        freedSurfaces.push_back(surface);
    }

    size_t GetRenderSurfaceSize(bool) override { return sizeof(RenderSurfaceBase); }
    bool CreateColorSurfaceResources(RenderSurfaceBase*, uint32_t) override { return true; }
    bool CreateDepthSurfaceResources(RenderSurfaceBase*, uint32_t) override { return true; }
    // Counts released resources, not freed surface records, which go through DeallocRenderSurface.
    void DestroyRenderSurfaceResources(RenderSurfaceBase*) override { ++destroyedSurfaces; }
    // Clearing `stencilViewsWork` makes this bind report failure.
    bool BindDepthSurfaceTextureResources(TextureID, RenderSurfaceBase*, uint32_t) override { return stencilViewsWork; }
    // With `failDepthSurfaces` the device makes no depth surface record at all.
    RenderSurfaceBase* CreateRenderDepthSurface(TextureID texture, int32_t width, int32_t height, int32_t samples, int32_t depth, int32_t dimension,
                                                GraphicsFormat format, uint32_t flags) override
    {
        if (failDepthSurfaces)
            return nullptr;
        return StubGfxDevice::CreateRenderDepthSurface(texture, width, height, samples, depth, dimension, format, flags);
    }
    // Keeps a copy of the whole setup; the getters below, and ImmediateBegin, read from it.
    void SetRenderTargets(const RenderTargetSetup& setup) override { active = setup; }
    // An index at or past the colour count gives null, even if the setup's array still holds a
    // pointer there.
    RenderSurfaceBase* GetActiveRenderColorSurface(int32_t index) override { return index < active.colorCount ? active.color[index] : nullptr; }
    RenderSurfaceBase* GetActiveRenderDepthSurface() override { return active.depth; }
    int32_t GetActiveRenderTargetCount() override { return active.colorCount; }
    // Only the pair is recorded; no pixels move.
    void ResolveColorSurface(RenderSurfaceBase* source, RenderSurfaceBase* destination) override { resolves.push_back({source, destination}); }
    // The effect shows on the surface record itself and not in a list.
    void DiscardContents(RenderSurfaceBase* surface) override { surface->loadAction = kRenderLoadDontCare; }
    void GenerateMips(TextureID texture) override { mipGenerations.push_back(texture); }
    void SetViewport(const RectInt& rect) override { viewport = rect; }
    RectInt GetViewport() const override { return viewport; }
    void GrabIntoRenderTexture(RenderSurfaceBase* surface, RenderSurfaceBase*, int32_t x, int32_t y, int32_t width, int32_t height) override
    {
        grabs.push_back({surface, x, y, width, height});
    }
    GfxBuffer* CreateBuffer(const GfxBufferDesc& desc) override
    {
        GfxBuffer* buffer = new TrackedBuffer(desc);
        // The new buffer is entered with empty contents, so Find can locate it in the later update
        // and write calls.
        buffers.push_back({buffer, BufferRecord{desc, {}, {}, false}});
        return buffer;
    }
    // Without data the buffer is only allocated (zeroed).
    void UpdateBuffer(GfxBuffer* buffer, const void* data, int32_t mode) override
    {
        if (data != nullptr)
            StubGfxDevice::UpdateBuffer(buffer, data, mode);
        else
            Find(buffer)->contents.assign(buffer->GetDesc().size, 0);
    }
    void* BeginBufferWriteRangeImpl(GfxBuffer* buffer, size_t offset, size_t size) override
    {
        std::vector<uint8_t>& contents = Find(buffer)->contents;
        // The range must fit the current contents: with 64 bytes, offset 48 and size 16 work, but
        // size 17 gives null. A buffer that was never updated has no contents, so a non-empty
        // range on it gives null too. The pointer is into the vector and ends with its next
        // reallocation.
        return offset + size <= contents.size() ? contents.data() + offset : nullptr;
    }
    // Stores the scissor as it stands at this moment, since code may change or disable it right
    // after. Colour and stencil values are not kept.
    void Clear(uint32_t flags, const ColorRGBA&, float depth, int32_t) override { clears.push_back({flags, depth, scissorOn, scissor}); }
    void SetScissorRect(const RectInt& rect) override
    {
        scissor = rect;
        scissorOn = true;
    }
    // Only the switch goes off; GetScissorRect still returns the last rectangle.
    void DisableScissor() override { scissorOn = false; }
    bool IsScissorEnabled() const override { return scissorOn; }
    RectInt GetScissorRect() const override { return scissor; }
    // Each immediate-mode primitive records the target it went to.
    void ImmediateBegin(int32_t mode) override { quads.push_back({mode, active.color[0], active.depthSlice, viewport, {}}); }
    // Adds to the primitive opened last, so ImmediateBegin must have been called first. Only z is
    // kept.
    void ImmediateVertex(float, float, float z) override { quads.back().z.push_back(z); }
    void SetTextureParams(TextureID texture, const GfxSamplerParams&) override { samplerApplies.push_back(texture); }
    // Opens the base class's projection flag to tests.
    bool IsProjectionInverted() const { return m_InvertProjectionMatrix; }

    struct ClearCall
    {
        uint32_t flags;
        float depth;
        bool scissorOn;
        RectInt scissor;
    };
    // Target, slice and viewport are those bound when the primitive began; later binds do not
    // change them.
    struct Quad
    {
        int32_t mode;
        RenderSurfaceBase* target;
        int32_t slice;
        RectInt viewport;
        std::vector<float> z;
    };

    // Points at surfaces without owning them.
    RenderTargetSetup active;
    RectInt viewport;
    RectInt scissor;
    bool scissorOn = false;
    std::vector<ClearCall> clears;
    std::vector<Quad> quads;
    std::vector<std::pair<RenderSurfaceBase*, RenderSurfaceBase*>> resolves;
    std::vector<TextureID> mipGenerations;
    std::vector<TextureID> samplerApplies;
    std::vector<Grab> grabs;
    int32_t destroyedSurfaces = 0;
    bool stencilViewsWork = true;
    bool failDepthSurfaces = false;
    bool recycleSurfaces = false;
    // Records waiting for reuse, owned by the device; filled only while `recycleSurfaces` is on.
    std::vector<RenderSurfaceBase*> freedSurfaces;
};

// The usage masks of a format that renders, blends, samples and takes random writes, and of a depth format.
constexpr uint32_t kColorUsage = kUsageMaskSample | kUsageMaskRender | kUsageMaskBlend | kUsageMaskLoadStore;
constexpr uint32_t kDepthUsage = kUsageMaskSample | kUsageMaskRender;
// One bit per sample count: 2, 4 and 8 give bits 11, 12 and 13, and any other count gives bit 14.
constexpr uint32_t UsageForSamples(int32_t samples) { return 1u << (samples == 2 ? 11 : samples == 4 ? 12 : samples == 8 ? 13 : 14); }

// Lavapipe: 1 and 4 samples, D24 without stencil not renderable, explicit resolves.
inline void FillLavapipeCaps(GraphicsCaps& caps)
{
    // Starts from nothing, so a format not listed below has no usage at all, whatever the record
    // held before.
    std::fill(std::begin(caps.formatUsage), std::end(caps.formatUsage), 0u);
    for (GraphicsFormat format : {GraphicsFormat(8), GetSRGBFormat(8), GraphicsFormat(48), GraphicsFormat(66), GraphicsFormat(67)})
        caps.formatUsage[format] = kColorUsage | UsageForSamples(4);
    // Format 91 is left out of the list and so stays unsupported.
    for (GraphicsFormat format : {GraphicsFormat(90), GraphicsFormat(92), GraphicsFormat(93), GraphicsFormat(94)})
        caps.formatUsage[format] = kDepthUsage | UsageForSamples(4);
    caps.defaultFormats[kDefaultFormatDepth] = 92;
    // Emptied first because this function can run twice on one record, as when FillRichCaps
    // follows the fixture's constructor; otherwise the entry would be added again.
    caps.stencilTextureFormats.clear();
    caps.stencilTextureFormats.push_back(95);
    caps.maxRenderTextureSize = 4096;
    caps.maxTextureArraySlices = 2048;
    caps.npotSupport = 2;
    caps.hasMultisampling = true;
    caps.hasAutoResolveMSAA = caps.hasAutoResolveMSAA2DArray = false;
    caps.hasMultisampled2DArray = false;
    caps.hasMSAADepthResolve = true;
    caps.has3DTextures = caps.has3DRenderTargets = caps.hasDepthCubeMaps = caps.has2DArrays = caps.hasCubeArrays = true;
    caps.hasDepthTextures = caps.hasShadowCompare = true;
    caps.texCoordsStartAtTop = false;
    caps.hasMemorylessRenderTargets = caps.hasMemorylessMSAA = false;
    caps.hasDynamicResolution = false;
}

// A device with 2, 4 and 8 samples, memoryless targets and resolves on store.
inline void FillRichCaps(GraphicsCaps& caps)
{
    // Everything not changed below keeps its Lavapipe value, including the lack of automatic
    // resolve for 2D arrays.
    FillLavapipeCaps(caps);
    for (GraphicsFormat format = 1; format < kGraphicsFormatCount; ++format)
    {
        // Only formats that already have some usage gain sample counts. Format 8 ends up with the
        // bits for 2, 4 and 8 samples, while an unsupported format stays at zero.
        if (caps.formatUsage[format] != 0)
            caps.formatUsage[format] |= UsageForSamples(2) | UsageForSamples(8);
    }
    caps.hasAutoResolveMSAA = true;
    caps.hasMemorylessRenderTargets = caps.hasMemorylessMSAA = true;
}

class RenderTextureTest : public testing::Test
{
protected:
    // The saved copy is taken in the initialiser list, before the body overwrites the global
    // record. A test wanting the richer device calls FillRichCaps itself.
    RenderTextureTest() : m_SavedCaps(GetGraphicsCaps()) { FillLavapipeCaps(GetGraphicsCaps()); }
    ~RenderTextureTest() override
    {
        // The destructor body runs before any member is destroyed, so the textures go while the
        // fake device is still current and the test's capabilities still apply. The old record
        // comes back only after that.
        for (RenderTexture* texture : m_Textures)
            Object::DestroyAndUnregister(texture);
        GetGraphicsCaps() = m_SavedCaps;
    }

    RenderTexture& NewTexture(int32_t width = 64, int32_t height = 64)
    {
        auto* texture = static_cast<RenderTexture*>(Object::CreateOfType(RenderTexture::GetTypeInfo(), &RenderTexture::GetTypeInfo(), 0,
                                                                         MemLabelId::Texture, kCreateObjectDefault));
        texture->SetWidth(width);
        texture->SetHeight(height);
        // The fixture destroys what is in this list, so a test must end a texture early through
        // DestroyTexture only.
        m_Textures.push_back(texture);
        return *texture;
    }
    void DestroyTexture(RenderTexture& texture)
    {
        // Taken off the list first, or the destructor would destroy it a second time. The texture
        // must have come from NewTexture and still be listed, since erasing the end iterator is
        // undefined.
        m_Textures.erase(std::find(m_Textures.begin(), m_Textures.end(), &texture));
        Object::DestroyAndUnregister(&texture);
    }
    // Returns the text of the captured entries in their stored order, ready to compare with a list
    // of expected messages.
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> messages;
        for (const LogCapture::Entry& entry : m_Log.entries())
            messages.push_back(entry.message);
        return messages;
    }

    // Declaration order matters: the device is built before the scope that makes it current and
    // destroyed after it.
    RenderTargetDevice m_Device;
    CurrentGfxDeviceScope m_CurrentDevice{m_Device};
    LogCapture m_Log;

private:
    GraphicsCaps m_SavedCaps;
    std::vector<RenderTexture*> m_Textures;
};

/*
 * Turns surface calls into log entries that a test can compare, while keeping just enough real
 * behaviour for the calling code to go on. Allocation, freeing and CopyRenderSurfaceDesc also run
 * the GfxDevice version; the other surface operations stop at the log or change a few fields here.
 * A map from address to number, filled on allocation and emptied on freeing, supplies the ids. The
 * four resource creation calls share Created, which settles their result and may fill in a width.
 */
#pragma once
// A recording device that logs the render-surface operations it receives,
// naming each surface by the order the device allocated it (0 for none, -1 for
// a surface it never made), so a log shows whether it got its own surfaces.

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "graphics/device/RenderSurface.h"
#include "graphics/device/tests/RecordingGfxDevice.h"

class SurfaceLogDevice : public RecordingGfxDevice
{
public:
    // Creation succeeds unless told otherwise; a surface made without a width gets this one.
    bool createSucceeds = true;
    // Written after the creation is logged: a surface of width 0 logs 0 there, and a later
    // CopyRenderSurfaceDesc from it logs 77 if nothing else changed the width.
    static constexpr uint16_t kFallbackWidth = 77;
    // What the device binds for a colour entry without a surface.
    RenderSurfaceBase* backBufferColor = nullptr;
    RenderSurfaceBase* backBufferDepth = nullptr;
    // What a refresh makes the back buffer, as a change of display would.
    RenderSurfaceBase* refreshedColor = nullptr;
    // A refresh copies both pointers, so one left null clears that half of the back buffer.
    RenderSurfaceBase* refreshedDepth = nullptr;

    // Allocated minus freed: three allocations and one free give 2, and 0 means every surface came
    // back.
    int32_t LiveSurfaces()
    {
        std::lock_guard<std::mutex> lock(m_SurfaceMutex);
        return static_cast<int32_t>(m_Surfaces.size());
    }
    // Takes the mutex itself, and std::mutex is not recursive, so a caller must not hold it. A
    // freed surface also gives -1, until its address is allocated again.
    int32_t Id(const RenderSurfaceBase* surface)
    {
        if (surface == nullptr)
            return 0;
        std::lock_guard<std::mutex> lock(m_SurfaceMutex);
        const auto found = m_Surfaces.find(surface);
        return found != m_Surfaces.end() ? found->second : -1;
    }

    size_t GetRenderSurfaceSize(bool) override { return sizeof(RenderSurfaceBase); }
    RenderSurfaceBase* AllocRenderSurface(bool color) override
    {
        RenderSurfaceBase* surface = GfxDevice::AllocRenderSurface(color);
        {
            std::lock_guard<std::mutex> lock(m_SurfaceMutex);
            // Counting up first makes the first surface 1 and leaves 0 for null. Numbers are not
            // reused: allocate, free, allocate gives 1 and then 2, even at the same address.
            m_Surfaces[surface] = ++m_Allocated;
        }
        Log("AllocRenderSurface", color);
        return surface;
    }
    void DeallocRenderSurface(RenderSurfaceBase* surface) override
    {
        // The id has to be read before the entry is erased, or each free would log -1.
        Log("DeallocRenderSurface", Id(surface));
        {
            std::lock_guard<std::mutex> lock(m_SurfaceMutex);
            // Erased before the memory goes back; otherwise another thread could be given the same
            // address and lose its new entry here.
            m_Surfaces.erase(surface);
        }
        GfxDevice::DeallocRenderSurface(surface);
    }
    bool CreateColorSurfaceResources(RenderSurfaceBase* surface, uint32_t flags) override { return Created("CreateColorSurfaceResources", surface, flags); }
    bool CreateDepthSurfaceResources(RenderSurfaceBase* surface, uint32_t flags) override { return Created("CreateDepthSurfaceResources", surface, flags); }
    bool CreateColorSurfaceResourcesFromNative(RenderSurfaceBase* surface, void* native) override
    {
        // The log keeps the low 32 bits of the native handle, so 0x100000007 appears as 7.
        return Created("CreateColorSurfaceResourcesFromNative", surface, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(native)));
    }
    bool CreateDepthSurfaceResourcesFromNative(RenderSurfaceBase* surface, void* native) override
    {
        return Created("CreateDepthSurfaceResourcesFromNative", surface, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(native)));
    }
    void ReleaseTempColorSurface(RenderSurfaceBase* s, uint32_t flags) override { Log("ReleaseTempColorSurface", Id(s), flags); }
    void ReleaseTempDepthSurface(RenderSurfaceBase* s, uint32_t flags) override { Log("ReleaseTempDepthSurface", Id(s), flags); }
    void AcquireTempColorSurface(RenderSurfaceBase* s, uint32_t flags) override { Log("AcquireTempColorSurface", Id(s), flags); }
    void AcquireTempDepthSurface(RenderSurfaceBase* s, bool plane, uint32_t flags) override { Log("AcquireTempDepthSurface", Id(s), plane, flags); }
    void ResizeRenderSurface(RenderSurfaceBase* s, float w, float h) override { Log("ResizeRenderSurface", Id(s), w, h); }
    void DestroyRenderSurfaceResources(RenderSurfaceBase* s) override { Log("DestroyRenderSurfaceResources", Id(s)); }
    bool BindDepthSurfaceTextureResources(TextureID texture, RenderSurfaceBase* s, uint32_t flags) override
    {
        // Succeeds whatever createSucceeds says.
        Log("BindDepthSurfaceTextureResources", texture, Id(s), flags);
        return true;
    }
    void UnbindDepthSurfaceTexture(TextureID texture, RenderSurfaceBase* s) override { Log("UnbindDepthSurfaceTexture", texture, Id(s)); }
    void BindDepthSurfaceTexture(RenderSurfaceBase* s, TextureID texture) override { Log("BindDepthSurfaceTexture", Id(s), texture); }
    void CopyRenderSurfaceDesc(RenderSurfaceBase* destination, const RenderSurfaceBase* source) override
    {
        // Id accepts null, but the width is read directly, so the source must be a real surface.
        Log("CopyRenderSurfaceDesc", Id(destination), Id(source), source->width);
        GfxDevice::CopyRenderSurfaceDesc(destination, source);
    }
    void RegisterRenderSurfaceTexture(RenderSurfaceBase* s, TextureID texture) override { Log("RegisterRenderSurfaceTexture", Id(s), texture); }
    void SetRenderSurfaceName(RenderSurfaceBase* s, const char* name) override { Log("SetRenderSurfaceName", Id(s), name); }
    void DiscardRenderSurfaceContents(RenderSurfaceBase* s, uint32_t flags) override { Log("DiscardRenderSurfaceContents", Id(s), flags); }
    void ResolveColorSurface(RenderSurfaceBase* a, RenderSurfaceBase* b) override { Log("ResolveColorSurface", Id(a), Id(b)); }
    void ResolveDepthSurface(RenderSurfaceBase* a, RenderSurfaceBase* b) override { Log("ResolveDepthSurface", Id(a), Id(b)); }
    void DiscardContents(RenderSurfaceBase* s) override { Log("DiscardContents", Id(s)); }
    void GrabIntoRenderTexture(RenderSurfaceBase* a, RenderSurfaceBase* b, int32_t x, int32_t y, int32_t w, int32_t h) override
    {
        Log("GrabIntoRenderTexture", Id(a), Id(b), x, y, w, h);
    }
    void BlitToBackBuffer(RenderSurfaceBase* s) override { Log("BlitToBackBuffer", Id(s)); }
    void SetBackBufferColorDepthSurface(RenderSurfaceBase* color, RenderSurfaceBase* depth) override
    {
        Log("SetBackBufferColorDepthSurface", Id(color), Id(depth));
    }
    void SetRenderTargets(const RenderTargetSetup& setup) override
    {
        // Copied, so it outlives the caller's setup; the surfaces it points to are not kept alive
        // by it.
        boundTargets = setup;
        // Ids cover the first two colours, though the count is the full one: with four colours the
        // entry starts with 4 and then two ids. The last value is the resolve surface of colour 0.
        Log("SetRenderTargets", setup.colorCount, Id(setup.color[0]), Id(setup.color[1]), Id(setup.depth),
            setup.color[0] != nullptr ? Id(setup.color[0]->resolveSurface) : 0);
    }
    void BeginRenderPass(const RenderPassSetup& pass) override
    {
        // Entries past the count are not read: a pass with one attachment logs its id and then 0.
        Log("BeginRenderPass", pass.attachmentCount, pass.attachmentCount > 0 ? Id(pass.attachments[0].surface) : 0,
            pass.attachmentCount > 1 ? Id(pass.attachments[1].surface) : 0, Id(pass.substituteColor));
    }
    void NextSubPass() override { Log("NextSubPass", GetCurrentSubPass()); }
    void EndRenderPass() override { Log("EndRenderPass"); }
    // The back buffer getters do not log, so asking for a surface adds nothing to the expected
    // calls.
    RenderSurfaceBase* GetBackBufferColorSurface() override { return backBufferColor; }
    RenderSurfaceBase* GetBackBufferDepthSurface() override { return backBufferDepth; }
    void RefreshBackBufferSurfaces(void* target) override
    {
        Log("RefreshBackBufferSurfaces", reinterpret_cast<uintptr_t>(target));
        backBufferColor = refreshedColor;
        backBufferDepth = refreshedDepth;
    }

    // The last setup bound, with the load and store requests it carried.
    RenderTargetSetup boundTargets;

private:
    // The surface must not be null, as its fields are logged. A zero width is replaced even when
    // the creation is set to fail.
    bool Created(const char* name, RenderSurfaceBase* surface, uint32_t value)
    {
        Log(name, Id(surface), surface->textureID, surface->width, surface->height, int32_t(surface->redirect), value);
        if (surface->width == 0)
            surface->width = kFallbackWidth;
        return createSucceeds;
    }

    // Guards the map and the counter, so one thread can look up ids while another allocates or
    // frees.
    std::mutex m_SurfaceMutex;
    // Keys are compared as addresses and not followed, so a foreign or freed pointer can be looked
    // up.
    std::unordered_map<const RenderSurfaceBase*, int32_t> m_Surfaces;
    int32_t m_Allocated = 0;
};

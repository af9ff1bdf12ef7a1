/*
 * Lets the services of GfxDevice run without a graphics API. CreateBuffer opens a record, the
 * update calls fill in its contents, and ReleaseBuffer only marks it, so tests can inspect a
 * buffer at any point of its life through Find. Counters and the render thread id are plain public
 * fields that tests read directly. The remaining overrides do nothing or return a fixed neutral
 * value, and tests derive from the class to replace those they need. Buffers passed in must come
 * from this stub, because the record found for them is used without a null check.
 */
#pragma once
// A device that records what the base services ask of it: buffers made,
// uploaded and released, waits for frame jobs and the render thread.

#include <sanitizer/asan_interface.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory/MemoryManager.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDevice.h"

class StubGfxDevice : public GfxDevice
{
public:
    struct BufferRecord
    {
        GfxBufferDesc desc;
        // Empty until the first update, which tells a buffer that was only created from one
        // updated without data.
        std::vector<uint8_t> contents;
        std::string name;
        bool released = false;
    };

    StubGfxDevice() : GfxDevice(MemLabelId::GfxDevice) {}
    ~StubGfxDevice() override
    {
        // Runs here and not in a base destructor, because releases made from it must still reach
        // the ReleaseBuffer override and the records it looks up.
        ReleaseDeviceBuffers();
        for (auto& [buffer, record] : buffers)
        {
            // Lifts the poison left by ReleaseBuffer, since deleting a poisoned object would
            // itself be reported.
            ASAN_UNPOISON_MEMORY_REGION(buffer, sizeof(GfxBuffer));
            delete buffer;
        }
    }

    // In creation order, with the stub owning the buffers. A new entry may move the records, so a
    // pointer from Find holds only until the next CreateBuffer.
    std::vector<std::pair<GfxBuffer*, BufferRecord>> buffers;
    int32_t frameJobWaits = 0;
    int32_t rangeUpdates = 0;
    int32_t sharedMeshDataReleases = 0;
    uint64_t renderThread = 0;

    BufferRecord* Find(GfxBuffer* buffer)
    {
        // Searches from the newest entry back. Only addresses are compared, so released buffers
        // are found too, without touching their memory.
        for (auto it = buffers.rbegin(); it != buffers.rend(); ++it)
            if (it->first == buffer)
                return &it->second;
        return nullptr;
    }

    GfxBuffer* CreateBuffer(const GfxBufferDesc& desc) override
    {
        GfxBuffer* buffer = new GfxBuffer(desc);
        buffers.push_back({buffer, BufferRecord{desc, {}, {}, false}});
        return buffer;
    }
    // The length comes from the buffer's description, not from the caller, so data must hold at
    // least that many bytes unless it is null.
    void UpdateBuffer(GfxBuffer* buffer, const void* data, int32_t) override
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        std::vector<uint8_t>& contents = Find(buffer)->contents;
        // No data: the buffer is made, its contents undefined (zeros here).
        if (bytes == nullptr)
            contents.assign(buffer->GetDesc().size, 0);
        else
            contents.assign(bytes, bytes + buffer->GetDesc().size);
    }
    void UpdateBufferRange(GfxBuffer* buffer, const void* data, size_t size, size_t offset, int32_t) override
    {
        // A refused range leaves both the contents and the counter as they were.
        if (!IsWritableBufferRange(buffer, data, size, offset))
            return;
        std::vector<uint8_t>& contents = Find(buffer)->contents;
        // Gives a buffer without contents its full size in zeros and keeps bytes already there. In
        // a 16-byte buffer, 8 bytes written at offset 4 replace bytes 4 to 11 and leave the others
        // alone. Without this step the copy could run past an empty vector.
        contents.resize(buffer->GetDesc().size);
        std::memcpy(contents.data() + offset, data, size);
        ++rangeUpdates;
    }
    void ReleaseSharedMeshData(SharedMeshData* data) override
    {
        ++sharedMeshDataReleases;
        // The base class still does the actual release, so counting does not change the behaviour
        // under test.
        GfxDevice::ReleaseSharedMeshData(data);
    }
    void ReleaseBuffer(GfxBuffer* buffer) override
    {
        // Freed with the stub: a released buffer's address is not handed out
        // again while tests still look its record up. Poisoned meanwhile, so
        // that a use after release still fails under AddressSanitizer.
        Find(buffer)->released = true;
        // Covers only the GfxBuffer object. Its record lies elsewhere and stays readable. In
        // builds without AddressSanitizer the macro has no effect.
        ASAN_POISON_MEMORY_REGION(buffer, sizeof(GfxBuffer));
    }
    // The text is copied into the record, so name may go away afterwards but must not be null.
    void SetBufferName(GfxBuffer* buffer, const char* name) override { Find(buffer)->name = name; }
    void WaitForFrameJobs() override
    {
        // Counted before the base class waits, so a wait shows up even while it is still in
        // progress.
        ++frameJobWaits;
        GfxDevice::WaitForFrameJobs();
    }
    // Keeps only the latest id. The field is 0 until the first call.
    void SetRenderThread(uint64_t threadId) override { renderThread = threadId; }

    // From here on nothing is recorded. Setters drop their arguments, so a getter such as
    // GetSRGBWrite returns false whatever was set before.
    void Clear(uint32_t, const ColorRGBA&, float, int32_t) override {}
    const DeviceBlendState* CreateBlendState(const GfxBlendState&) override { return nullptr; }
    const DeviceDepthState* CreateDepthState(const GfxDepthState&) override { return nullptr; }
    const DeviceStencilState* CreateStencilState(const GfxStencilState&) override { return nullptr; }
    const DeviceRasterState* CreateRasterState(const GfxRasterState&) override { return nullptr; }
    void SetBlendState(const DeviceBlendState*) override {}
    void SetRasterState(const DeviceRasterState*) override {}
    void SetDepthState(const DeviceDepthState*) override {}
    void SetStencilState(const DeviceStencilState*, int32_t) override {}
    void SetSRGBWrite(bool) override {}
    bool GetSRGBWrite() override { return false; }
    void SetInvertCulling(bool) override {}
    void SetForcedCullMode(int32_t) override {}
    void SetWireframe(bool) override {}
    bool GetWireframe() override { return false; }
    void SetFrontFaceFlip(bool) override {}
    void SetViewport(const RectInt&) override {}
    // Returns a default rectangle. Tests that depend on a viewport override this, as the stereo
    // tests do.
    RectInt GetViewport() const override { return {}; }
    void SetScissorRect(const RectInt&) override {}
    void DisableScissor() override {}
    bool IsScissorEnabled() const override { return false; }
    RectInt GetScissorRect() const override { return {}; }
    void SetTextures(int32_t, int32_t, const GfxTextureBinding*) override {}
    void SetTextureParams(TextureID, const GfxSamplerParams&) override {}
    void SetShaderProperties(const ShaderPropertySheet&) override {}
    void SetShadersMainThread(const GfxProgramStages&) override {}
    bool IsShaderActive(int32_t) const override { return false; }
    void DestroySubProgram(SubProgram*) override {}
    // Data passed here does not reach the record, unlike data passed to UpdateBuffer.
    void SetBufferData(GfxBuffer*, const void*, size_t) override {}
    // Offers no memory to write to. A test of mapped writes has to override this together with
    // EndBufferWriteImpl.
    void* BeginBufferWriteRangeImpl(GfxBuffer*, size_t, size_t) override { return nullptr; }
    void EndBufferWriteImpl(GfxBuffer*, size_t) override {}
    void BeginGpuCapture(int32_t, const char*) override {}
    void EndGpuCapture() override {}
    void SetGpuCaptureOptions(int32_t, const char*) override {}
    void ResolveColorSurface(RenderSurfaceBase*, RenderSurfaceBase*) override {}
    void DiscardContents(RenderSurfaceBase*) override {}
    RenderSurfaceBase* GetActiveRenderColorSurface(int32_t) override { return nullptr; }
    RenderSurfaceBase* GetActiveRenderDepthSurface() override { return nullptr; }
    int32_t GetActiveRenderTargetCount() override { return 0; }
    size_t GetRenderSurfaceSize(bool) override { return 0; }
    // Reports failure, so surfaces get no textures by default. Tests of scaled surfaces return
    // true instead, since a surface without textures is not registered for resizing.
    bool CreateColorSurfaceResources(RenderSurfaceBase*, uint32_t) override { return false; }
    bool CreateDepthSurfaceResources(RenderSurfaceBase*, uint32_t) override { return false; }
    void DestroyRenderSurfaceResources(RenderSurfaceBase*) override {}
    void UploadTexture2D(TextureID, int32_t, const void*, size_t, int32_t, int32_t, GraphicsFormat, int32_t, uint32_t) override {}
    void UploadTextureCube(TextureID, const void*, size_t, int32_t, GraphicsFormat, int32_t, uint32_t) override {}
    void UploadTexture3D(TextureID, const void*, size_t, int32_t, int32_t, int32_t, GraphicsFormat, int32_t, uint32_t) override {}
    void DeleteTexture(TextureID) override {}
    // Reports ready at once, so code that polls before a frame does not wait.
    bool IsReadyToBeginFrame() override { return true; }
    void BeginFrame() override {}
    void EndFrame() override {}
    void PresentFrame() override {}
    void FinishCommands() override {}
    void SetVSyncCount(int32_t) override {}
    // Returning false tells the caller that no pixels were read, and the image is left untouched.
    bool ReadbackImage(ImageReference&, int32_t, int32_t, int32_t, int32_t) override { return false; }
    bool ReadPixels(ImageReference&, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override { return false; }
    void GrabIntoRenderTexture(RenderSurfaceBase*, RenderSurfaceBase*, int32_t, int32_t, int32_t, int32_t) override {}
    void ApplyBuiltinMatrices() override {}
    void CopyBuffer(GfxBufferID, GfxBufferID) override {}
    void SetRenderTargets(const RenderTargetSetup&) override {}
    void UploadTextureSubData2DFromBuffer(TextureID, const void*, size_t, int32_t, int32_t, int32_t, int32_t, int32_t, GraphicsFormat) override {}
};

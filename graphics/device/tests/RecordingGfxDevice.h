/*
 * Each override turns its arguments into text through Log, which tags the line with the calling
 * thread and appends it to a list held under a mutex, so one thread can issue calls while another
 * reads them with Lines or Calls. Bulk data is reduced to a checksum at the moment of the call,
 * and arrays mostly to their last element, so no line depends on memory the caller may later
 * reuse. Some overrides also hand the call on to the stub, and where a buffer is released its size
 * is read first. State objects made here stay stored in the device, because callers keep the
 * returned pointers and pass them back. Two public flags let a test choose what the readiness and
 * validity queries answer.
 */
#pragma once
// A device that writes one line per operation it receives, with its arguments
// and whether it ran on the thread that made the device, so a script of calls
// can be compared between direct calls and any replay of them.

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/math/ColorRGBA.h"
#include "core/math/Matrix4x4f.h"
#include "core/threads/Thread.h"
#include "graphics/device/DrawBuffersBatch.h"
#include "graphics/device/GfxDrawTypes.h"
#include "graphics/device/GfxProgramStages.h"
#include "graphics/device/GfxRenderStates.h"
#include "graphics/device/GfxSamplerParams.h"
#include "graphics/device/GfxTextureBinding.h"
#include "graphics/device/tests/ByteChecksum.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/ShaderPropertySheet.h"

// Two runs compare equal only if they are fed the same handles, because several pointers are
// printed as their numeric address. Where an address would tell nothing useful, the override
// prints whether the pointer is null.
class RecordingGfxDevice : public StubGfxDevice
{
public:
    // The constructing thread is the owner for the life of the object, so make the device on the
    // thread whose calls should read "main". AcquireThreadOwnership and ReleaseThreadOwnership
    // just log and do not change it.
    RecordingGfxDevice() : m_Owner(GetCurrentThreadID()) {}

    // Returns a copy made under the lock, so the caller can walk it while other threads go on
    // logging.
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Lines;
    }
    // Empties the lines but leaves the present count, the two flags and the created state objects
    // as they were.
    void ClearLines()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Lines.clear();
    }
    size_t LineCount() { return Lines().size(); }
    // Lines without the thread tag.
    std::vector<std::string> Calls()
    {
        // Cuts each line after its first space, which is the one behind the thread tag: "other
        // SetViewport(0,0,64,32)" becomes "SetViewport(0,0,64,32)". Later spaces, such as those
        // inside a texture name, are kept.
        std::vector<std::string> calls;
        for (const std::string& line : Lines())
            calls.push_back(line.substr(line.find(' ') + 1));
        return calls;
    }
    // Counts both kinds of present. It is atomic so that a test can poll it while another thread
    // presents, without taking the lock.
    std::atomic<int32_t> presents{0};

    void Clear(uint32_t flags, const ColorRGBA& color, float depth, int32_t stencil) override
    {
        Log("Clear", flags, color.r, color.g, color.b, color.a, depth, stencil);
    }
    void ClearTargets(uint32_t flags, const ColorRGBA* colors, int32_t count, uint32_t mask, float depth, int32_t stencil) override
    {
        // Prints the green of the second colour, which shows that the array was carried past its
        // first element. With fewer than two colours it prints -1, and the array is not read.
        Log("ClearTargets", flags, count, count > 1 ? colors[1].g : -1.0f, mask, depth, stencil);
    }
    void InvalidateState() override { Log("InvalidateState"); }
    void SetShaderPropertiesShared(const ShaderPropertySheet& sheet) override
    {
        // The two counts stand for the whole sheet, so sheets with equal counts but different
        // values give the same line.
        Log("SetShaderPropertiesShared", sheet.GetPropertyCount(), sheet.GetReferenceCount());
    }
    void SetMaxQueuedFrames(int32_t frames) override { Log("SetMaxQueuedFrames", frames); }
    void SetInvertProjectionMatrix(bool enable) override { Log("SetInvertProjectionMatrix", enable); }
    const DeviceBlendState* CreateBlendState(const GfxBlendState& state) override
    {
        Log("CreateBlendState", int(state.sourceBlend), int(state.destinationBlend));
        // Equal states are not shared: creating the same state twice gives two objects with
        // different addresses. The device owns them, and callers must not delete them.
        return &m_Blend.emplace_back(DeviceBlendState{state});
    }
    const DeviceDepthState* CreateDepthState(const GfxDepthState& state) override
    {
        Log("CreateDepthState", state.depthWrite, int(state.depthFunc));
        return &m_Depth.emplace_back(DeviceDepthState{state});
    }
    const DeviceStencilState* CreateStencilState(const GfxStencilState& state) override
    {
        Log("CreateStencilState", state.stencilEnable, int(state.readMask));
        return &m_Stencil.emplace_back(DeviceStencilState{state});
    }
    const DeviceRasterState* CreateRasterState(const GfxRasterState& state) override
    {
        Log("CreateRasterState", state.cullMode, state.depthBias);
        return &m_Raster.emplace_back(DeviceRasterState{state});
    }
    // The state is read through the pointer, so it must be non-null and still alive. Printing a
    // field instead of the address shows that the right state object arrived, whichever device
    // made it.
    void SetBlendState(const DeviceBlendState* state) override { Log("SetBlendState", int(state->sourceState.sourceBlend)); }
    void SetDepthState(const DeviceDepthState* state) override { Log("SetDepthState", int(state->sourceState.depthFunc)); }
    void SetStencilState(const DeviceStencilState* state, int32_t ref) override { Log("SetStencilState", int(state->sourceState.readMask), ref); }
    void SetStencilReference(int32_t ref) override { Log("SetStencilReference", ref); }
    void SetRasterState(const DeviceRasterState* state) override { Log("SetRasterState", state->sourceState.cullMode); }
    void SetSRGBWrite(bool enable) override { Log("SetSRGBWrite", enable); }
    void SetInvertCulling(bool invert) override { Log("SetInvertCulling", invert); }
    void SetForcedCullMode(int32_t mode) override { Log("SetForcedCullMode", mode); }
    void SetWireframe(bool wireframe) override { Log("SetWireframe", wireframe); }
    // A matrix is represented by one or two chosen elements, and the choice differs by call: (0,3)
    // and (3,3) here, (1,3) for the view, (2,3) for the projection. A test needs distinct values
    // in those places to notice a wrong matrix.
    void SetWorldMatrix(const Matrix4x4f& m) override { Log("SetWorldMatrix", m.Get(0, 3), m.Get(3, 3)); }
    void SetViewMatrix(const Matrix4x4f& m) override { Log("SetViewMatrix", m.Get(1, 3)); }
    void SetProjectionMatrix(const Matrix4x4f& m) override { Log("SetProjectionMatrix", m.Get(2, 3)); }
    void UpdateViewProjectionMatrix() override { Log("UpdateViewProjectionMatrix"); }
    void ApplyStereoEyeMatrices(int32_t eye) override { Log("ApplyStereoEyeMatrices", eye); }
    void SetStereoMatrix(int32_t eye, int32_t kind, const Matrix4x4f& m) override { Log("SetStereoMatrix", eye, kind, m.Get(0, 0)); }
    void SetStereoEyeViewport(int32_t eye, const RectInt& r) override { Log("SetStereoEyeViewport", eye, r.x, r.y, r.width, r.height); }
    // Reads two rectangles, so the pointer must refer to at least two. One field from each shows
    // that both were carried.
    void SetStereoScissorRects(const RectInt* r) override { Log("SetStereoScissorRects", r[0].x, r[1].height); }
    void NotifyStereoSetup(int32_t a, int32_t b, int32_t c, int32_t d) override { Log("NotifyStereoSetup", a, b, c, d); }
    void SetStereoActiveEye(int32_t eye) override { Log("SetStereoActiveEye", eye); }
    void PushStereoMatrices() override { Log("PushStereoMatrices"); }
    void PopStereoMatrices() override { Log("PopStereoMatrices"); }
    void SetFrontFaceFlip(bool flip) override { Log("SetFrontFaceFlip", flip); }
    void SetViewport(const RectInt& r) override { Log("SetViewport", r.x, r.y, r.width, r.height); }
    void SetScissorRect(const RectInt& r) override { Log("SetScissorRect", r.x, r.y, r.width, r.height); }
    void DisableScissor() override { Log("DisableScissor"); }
    void SetTextures(int32_t stage, int32_t count, const GfxTextureBinding* b) override
    {
        // The last binding stands for the array, since a copy that stopped short would get that
        // one wrong. The count must be at least 1.
        Log("SetTextures", stage, count, b[count - 1].texture, b[count - 1].samplerIndex);
    }
    void SetSamplers(int32_t stage, int32_t count, const GfxSamplerBinding* b) override { Log("SetSamplers", stage, count, b[count - 1].word); }
    void SetTextureParams(TextureID texture, const GfxSamplerParams& p) override { Log("SetTextureParams", texture, p.filter, p.wrapV, p.mipBias); }
    GpuProgram* CreateGpuProgram(int32_t type, const void* data, GpuProgramOutput&) override
    {
        // The program data is printed as a C string, so callers must pass text that ends in a zero
        // byte.
        Log("CreateGpuProgram", type, static_cast<const char*>(data));
        // The handle is a number made from the type, not an object: type 2 gives 0x1002, which the
        // destroy line prints as 4098. It is the same in each run, and it must not be
        // dereferenced.
        return reinterpret_cast<GpuProgram*>(static_cast<uintptr_t>(0x1000 + type));
    }
    void DestroySubProgram(SubProgram* p) override { Log("DestroySubProgram", reinterpret_cast<uintptr_t>(p)); }
    void DestroyGpuProgram(GpuProgram* p) override { Log("DestroyGpuProgram", reinterpret_cast<uintptr_t>(p)); }
    void UpdateConstantBuffer(ConstantBufferHandle* b, const void* data, uint32_t size) override
    {
        // The buffer handle is printed without being followed, so a made-up value will do, but
        // data must really hold size bytes.
        Log("UpdateConstantBuffer", reinterpret_cast<uintptr_t>(b), size, Checksum(data, size));
    }
    void SetConstantBuffers(ConstantBufferHandle* const* b, const uint64_t* infos, int32_t count, int32_t stage) override
    {
        // Missing infos print as the largest 64-bit value, so a null array can be told from an
        // array whose last entry is zero.
        Log("SetConstantBuffers", count, stage, reinterpret_cast<uintptr_t>(b[count - 1]), infos ? infos[count - 1] : ~uint64_t(0));
    }
    void InvalidateConstantBuffers(ConstantBufferHandle* const* b, int32_t count) override
    {
        Log("InvalidateConstantBuffers", count, reinterpret_cast<uintptr_t>(b[count - 1]));
    }
    void UpdateBuffer(GfxBuffer* buffer, const void* data, int32_t mode) override
    {
        // The call carries no size, so the checksum covers the buffer's full size from its
        // description, and data must hold at least that many bytes.
        StubGfxDevice::UpdateBuffer(buffer, data, mode);
        Log("UpdateBuffer", mode, Checksum(data, buffer->GetDesc().size));
    }
    void* BeginBufferWriteRangeImpl(GfxBuffer* buffer, size_t, size_t) override
    {
        // One scratch block serves every buffer, so finish a write before beginning the next. It
        // spans the whole buffer, ignores the requested range and starts zeroed, so bytes the
        // caller skips do not carry over from an earlier write. No line is logged until the write
        // ends, when the contents are known.
        m_Mapped.assign(buffer->GetDesc().size, 0);
        return m_Mapped.data();
    }
    // Checksums the first written bytes of the scratch block, so written must not exceed the size
    // of the buffer that was begun.
    void EndBufferWriteImpl(GfxBuffer*, size_t written) override { Log("EndBufferWrite", written, Checksum(m_Mapped.data(), written)); }
    void RegisterNativeTextureWithDesc(TextureID id, void* native, int32_t dimension, int32_t width, int32_t height, GraphicsFormat format) override
    {
        // The native pointer is printed as 1 or 0 for present or null, because its address may
        // differ from run to run.
        Log("RegisterNativeTextureWithDesc", id, native != nullptr, dimension, width, height, format);
    }
    void RegisterNativeTexture(TextureID id, void* native, int32_t dimension) override { Log("RegisterNativeTexture", id, native != nullptr, dimension); }
    void UnregisterNativeTexture(TextureID id) override { Log("UnregisterNativeTexture", id); }
    void UploadTexture2D(TextureID id, int32_t dimension, const void* data, size_t size, int32_t width, int32_t height, GraphicsFormat format,
                         int32_t mips, uint32_t flags) override
    {
        // The texels are read during the call, so a replay that hands over a short or overwritten
        // copy gives a different checksum even when the other arguments match.
        Log("UploadTexture2D", id, dimension, size, width, height, format, mips, flags, Checksum(data, size));
    }
    void UploadTextureCube(TextureID id, const void* data, size_t size, int32_t face, GraphicsFormat format, int32_t mips, uint32_t flags) override
    {
        Log("UploadTextureCube", id, size, face, format, mips, flags, Checksum(data, size));
    }
    void UploadTexture3D(TextureID id, const void* data, size_t size, int32_t width, int32_t height, int32_t depth, GraphicsFormat format,
                         int32_t mips, uint32_t flags) override
    {
        Log("UploadTexture3D", id, size, width, height, depth, format, mips, flags, Checksum(data, size));
    }
    void UploadTexture2DArray(TextureID id, const void* data, size_t size, int32_t width, int32_t height, int32_t depth, GraphicsFormat format,
                              int32_t mips, uint32_t flags) override
    {
        Log("UploadTexture2DArray", id, size, width, height, depth, format, mips, flags, Checksum(data, size));
    }
    void UploadTextureCubeArray(TextureID id, const void* data, size_t size, int32_t face, int32_t cubes, GraphicsFormat format, int32_t mips,
                                uint32_t flags) override
    {
        Log("UploadTextureCubeArray", id, size, face, cubes, format, mips, flags, Checksum(data, size));
    }
    void UploadTextureSubData2DFromBuffer(TextureID id, const void* data, size_t size, int32_t mip, int32_t x, int32_t y, int32_t width,
                                          int32_t height, GraphicsFormat format) override
    {
        Log("UploadTextureSubData2DFromBuffer", id, size, mip, x, y, width, height, format, Checksum(data, size));
    }
    void DeleteTexture(TextureID id) override { Log("DeleteTexture", id); }
    void CopyTexture(TextureID source, TextureID destination) override { Log("CopyTexture", source, destination); }
    void CopyTextureElement(TextureID source, int32_t element, int32_t mip, TextureID destination, int32_t destinationElement,
                            int32_t destinationMip) override
    {
        Log("CopyTextureElement", source, element, mip, destination, destinationElement, destinationMip);
    }
    void CopyTextureRegion(TextureID source, int32_t element, int32_t mip, int32_t x, int32_t y, int32_t width, int32_t height,
                           TextureID destination, int32_t destinationElement, int32_t destinationMip, int32_t destinationX,
                           int32_t destinationY) override
    {
        Log("CopyTextureRegion", source, element, mip, x, y, width, height, destination, destinationElement, destinationMip, destinationX,
            destinationY);
    }
    SparseTileSize CreateSparseTexture(TextureID id, int32_t width, int32_t height, GraphicsFormat format, int32_t mips) override
    {
        Log("CreateSparseTexture", id, width, height, format, mips);
        // The result depends on the arguments, so a caller can tell that the answer came from this
        // call: 64 by 32 gives {8, 8}. The division drops remainders, so a width below 8 gives 0.
        return {width / 8, height / 4};
    }
    void SetTextureName(TextureID id, const char* name) override { Log("SetTextureName", id, name); }
    void UpdateBufferRanges(GfxBuffer*, const BufferRange* ranges, int32_t count, size_t begin, size_t end) override
    {
        // Folds the ranges into one number that depends on their order. With checksums 5 and 7 at
        // offsets 0 and 16, the sum goes 5, then 5 * 31 + 7 + 16 = 178; swapped, it goes 23, then
        // 23 * 31 + 5 = 718. Overflow just wraps, and no ranges give 0.
        uint64_t sum = 0;
        for (int32_t i = 0; i < count; ++i)
            sum = sum * 31u + Checksum(ranges[i].source, ranges[i].size) + ranges[i].offset;
        Log("UpdateBufferRanges", count, begin, end, sum);
    }
    void ReleaseSharedMeshData(SharedMeshData* data) override
    {
        Log("ReleaseSharedMeshData");
        StubGfxDevice::ReleaseSharedMeshData(data);
    }
    void ReleaseBuffer(GfxBuffer* buffer) override
    {
        // The size is read before the stub gets the buffer, which must be treated as gone once it
        // has been released.
        Log("ReleaseBuffer", buffer->GetDesc().size);
        StubGfxDevice::ReleaseBuffer(buffer);
    }
    void DrawBuffers(GfxBuffer* index, int32_t topology, const VertexStreamSource* streams, const uint32_t* strides, int32_t streamCount,
                     const DrawBuffersRange* ranges, int32_t rangeCount, VertexDeclaration* declaration) override
    {
        // Uses the last stream and the last range, so both counts must be at least 1. Missing
        // strides print as 0.
        Log("DrawBuffers", index != nullptr, topology, streams[streamCount - 1].buffer != nullptr, strides ? strides[streamCount - 1] : 0u, streamCount,
            ranges[rangeCount - 1].indexCount, rangeCount, reinterpret_cast<uintptr_t>(declaration));
    }
    void DrawBuffersIndirect(GfxBuffer* index, int32_t topology, const VertexStreamSource*, const uint32_t* strides, int32_t streamCount,
                             GfxBufferID arguments, uint32_t offset, VertexDeclaration*) override
    {
        Log("DrawBuffersIndirect", index != nullptr, topology, strides != nullptr, streamCount, arguments, offset);
    }
    void SetShadersMainThread(const GfxProgramStages& stages) override
    {
        // Builds one entry per stage that has a program, as stage:program/params/checksum and a
        // space; a program handle of 0x1001 on stage 1 starts "1:4097/". Stages without a program
        // are left out. When the values pointer is null the size is taken as 0, so no bytes are
        // read.
        std::ostringstream line;
        for (int32_t stage = 0; stage < kGfxProgramStageCount; ++stage)
            if (stages.programs[stage] != nullptr)
                line << stage << ':' << reinterpret_cast<uintptr_t>(stages.programs[stage]) << '/' << reinterpret_cast<uintptr_t>(stages.params[stage]) << '/'
                     << Checksum(stages.values[stage], stages.values[stage] != nullptr ? stages.valueSizes[stage] : 0) << ' ';
        Log("SetShadersMainThread", line.str());
    }
    void SetRealDeviceFlag(uint32_t value) override { Log("SetRealDeviceFlag", value); }
    void DrawBuffersBatched(const DrawBuffersBatch& batch) override
    {
        // A batch without commands prints -1. The batch is read for the line before it is handed
        // to FinishDrawBuffersBatch.
        Log("DrawBuffersBatched", batch.drawCount, batch.commands != nullptr ? batch.commands[0].rangeCount : -1, batch.perDrawConstantSize);
        FinishDrawBuffersBatch(batch);
    }
    // This query and IsValidState log nothing, so how often a caller polls them does not disturb a
    // comparison of lines.
    bool IsReadyToBeginFrame() override { return readyToBeginFrame; }
    bool IsValidState() override { return validState; }
    // Recovers the device.
    bool IsReadyToRender() override
    {
        // Once a test sets validState to false, IsValidState keeps answering false until this call
        // sets it back. Unlike the two queries above, it leaves a line, so a test can see when
        // recovery took place.
        Log("IsReadyToRender");
        validState = true;
        return true;
    }
    // A plain bool, so change it only while no other thread can be asking. validState is atomic
    // because IsReadyToRender may write it on one thread while a test reads it on another.
    bool readyToBeginFrame = true;
    std::atomic<bool> validState{true};
    void BeginFrame() override { Log("BeginFrame"); }
    void EndFrame() override { Log("EndFrame"); }
    void PresentFrame() override
    {
        // The count rises before the line is added, so a thread that waits on presents may see the
        // new count slightly before the line.
        ++presents;
        Log("PresentFrame");
    }
    void PresentFrameForDisplay(int32_t display) override
    {
        ++presents;
        Log("PresentFrameForDisplay", display);
    }
    void SubmitCommands() override { Log("SubmitCommands"); }
    void FinishCommands() override { Log("FinishCommands"); }
    void SetVSyncCount(int32_t count) override { Log("SetVSyncCount", count); }
    void AcquireThreadOwnership() override { Log("AcquireThreadOwnership"); }
    void ReleaseThreadOwnership() override { Log("ReleaseThreadOwnership"); }

    // Public and static, so that a test can work out the checksum it expects to find in a line.
    static uint64_t Checksum(const void* data, size_t size) { return ByteChecksum(data, size); }

protected:
    // Arguments print with default stream formatting: a bool as 1 or 0, a float to six significant
    // digits. A byte-sized value would print as a character and a scoped enum would not compile,
    // so callers convert such values to int first.
    template<typename... Args>
    void Log(const char* name, const Args&... args)
    {
        std::ostringstream line;
        line << (IsCurrentThread(m_Owner) ? "main " : "other ") << name << '(';
        // Writes a comma before each argument except the first. With no arguments the fold does
        // nothing, and the line ends as "EndFrame()".
        bool first = true;
        ((line << (first ? "" : ",") << args, first = false), ...);
        line << ')';
        // The text is built before the lock is taken, so the lock is held just for the append.
        // Lines from different threads stand in the order in which they got the lock.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Lines.push_back(line.str());
    }

private:
    ThreadId m_Owner;
    // Guards m_Lines and nothing else; the scratch block and the state deques are used without it.
    std::mutex m_Mutex;
    std::vector<std::string> m_Lines;
    // Backs the pointer returned by BeginBufferWriteRangeImpl, which holds until the next begin
    // resizes or clears the block.
    std::vector<uint8_t> m_Mapped;
    // Deques, because adding at the end never moves existing elements. In a vector, growth would
    // leave earlier returned state pointers dangling.
    std::deque<DeviceBlendState> m_Blend;
    std::deque<DeviceDepthState> m_Depth;
    std::deque<DeviceStencilState> m_Stencil;
    std::deque<DeviceRasterState> m_Raster;
};

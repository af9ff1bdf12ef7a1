/*
 * Writes each overridden device call to the log of its base class, with its name and arguments,
 * and does no GPU work. Memory passed in is logged as a checksum taken during the call, so the
 * entry reflects the bytes as they were when the call arrived. Calls that have to answer give
 * predictable values: handles are counted up, and read-back bytes follow from the offset. A few
 * also run the GfxDevice version, where a real object or remembered state is needed afterwards.
 */
#pragma once
// A recording device that also logs the readback, buffer, compute, procedural,
// stereo, hint, immediate-mode, statistics, naming, plug-in and capture operations.

#include <atomic>
#include <cstring>

#include "graphics/device/GfxAsyncReadback.h"
#include "graphics/device/GfxViewData.h"
#include "graphics/device/tests/RecordingGfxDevice.h"

// Entries are written on whichever thread makes the call, which for a replaying client is its
// render thread.
class CommandLogDevice : public RecordingGfxDevice
{
public:
    // The real readback object's status after a request and after an update.
    std::atomic<int32_t> requestStatus{GfxAsyncReadbackData::kPending};
    // With the defaults a request leaves the data pending and the first update completes it. Both
    // are atomic, so a test can store another status while a different thread is making the calls.
    std::atomic<int32_t> updateStatus{GfxAsyncReadbackData::kDone};

    // The object is a real one from the base class, so callers can read its status; only the
    // requests and updates on it are simulated.
    GfxAsyncReadbackData* CreateAsyncReadbackData() override
    {
        Log("CreateAsyncReadbackData");
        return GfxDevice::CreateAsyncReadbackData();
    }
    // Logs whether there was data, not its address, which would differ from run to run. The base
    // class frees it because the base class made it.
    void DeleteAsyncReadbackData(GfxAsyncReadbackData* data) override
    {
        Log("DeleteAsyncReadbackData", data != nullptr);
        GfxDevice::DeleteAsyncReadbackData(data);
    }
    // Nothing is read back: the chosen status is written at once, and the request leaves its trace
    // only in the log.
    void RequestAsyncReadback(GfxAsyncReadbackData* data, const GfxAsyncReadbackRequest& request) override
    {
        Log("RequestAsyncReadback", request.id, request.kind, request.x, request.width, request.mip);
        data->status = requestStatus.load();
    }
    // Waiting or not makes no difference to the result here; the flag is only logged, so that a
    // test can tell which was asked for.
    void UpdateAsyncReadback(GfxAsyncReadbackData* data, bool wait) override
    {
        Log("UpdateAsyncReadback", wait);
        data->status = updateStatus.load();
    }

    // The offset is a place in the buffer, not in the data: the checksum covers `size` bytes from
    // the start of `data`.
    void UpdateBufferById(GfxBufferID buffer, const void* data, size_t offset, size_t size) override
    {
        Log("UpdateBufferById", buffer, offset, size, Checksum(data, size));
    }
    // Fills the destination with its offset's low byte.
    void GetBufferDataById(GfxBufferID buffer, void* destination, size_t size, size_t offset) override
    {
        Log("GetBufferDataById", buffer, size, offset);
        // An offset of 260 fills the destination with 4, so a test can tell from the bytes which
        // read they came from. Offsets 256 apart give the same fill.
        std::memset(destination, int(offset & 0xFF), size);
    }
    void SetBufferCounterValue(GfxBufferID buffer, uint32_t value) override { Log("SetBufferCounterValue", buffer, value); }
    void CopyBufferCounterValue(GfxBufferID source, GfxBufferID destination, uint32_t offset) override
    {
        Log("CopyBufferCounterValue", source, destination, offset);
    }
    // The fence is neither waited for nor logged, so the data has to be complete by the time the
    // call arrives: the checksum reads it straight away.
    void UpdateBufferFromJob(const JobFence&, const void* data, GfxBufferID buffer, size_t offset, size_t size) override
    {
        Log("UpdateBufferFromJob", buffer, offset, size, Checksum(data, size));
    }
    void CopyBuffer(GfxBufferID source, GfxBufferID destination) override { Log("CopyBuffer", source, destination); }

    void SetRandomWriteTargetTexture(int32_t index, TextureID texture) override { Log("SetRandomWriteTargetTexture", index, texture); }
    void SetRandomWriteTargetBuffer(int32_t index, GfxBufferID buffer) override { Log("SetRandomWriteTargetBuffer", index, buffer); }
    void ClearRandomWriteTargets() override { Log("ClearRandomWriteTargets"); }

    // Programs are numbered from 0x1001 in creation order.
    GfxComputeProgram CreateComputeProgram(const ComputeProgramData& data) override
    {
        Log("CreateComputeProgram", data.size, Checksum(data.blob, data.size), data.name != nullptr ? data.name : "(no name)");
        // Incremented before use, so the first program is 0x1001 and a handle is not null.
        return reinterpret_cast<GfxComputeProgram>(uintptr_t(0x1000 + ++m_Programs));
    }
    // Logged before the caller's handle is cleared through the reference; the other way round the
    // entry would show 0.
    void DestroyComputeProgram(GfxComputeProgram& program) override
    {
        Log("DestroyComputeProgram", reinterpret_cast<uintptr_t>(program));
        program = nullptr;
    }
    // Answers the flag.
    bool FillComputeProgramInfo(GfxComputeProgram program, void* first, void* second, void* third, bool flag) override
    {
        // The three pointers are logged as addresses and not written through, so a test can pass
        // distinct values and see that each arrived in its place.
        Log("FillComputeProgramInfo", reinterpret_cast<uintptr_t>(program), reinterpret_cast<uintptr_t>(first), reinterpret_cast<uintptr_t>(second),
            reinterpret_cast<uintptr_t>(third), flag);
        return flag;
    }
    // Buffers are numbered from 0x2001 in creation order.
    void CreateComputeConstantBuffers(int32_t count, const uint32_t* sizes, ConstantBufferHandle** buffers) override
    {
        // One entry for each buffer and not one for the call, so a count of 0 leaves no trace in
        // the log.
        for (int32_t i = 0; i < count; ++i)
        {
            buffers[i] = reinterpret_cast<ConstantBufferHandle*>(uintptr_t(0x2000 + ++m_ConstantBuffers));
            Log("CreateComputeConstantBuffer", sizes[i], reinterpret_cast<uintptr_t>(buffers[i]));
        }
    }
    // Unlike destroying a program, this leaves the caller's handles as they were.
    void DestroyComputeConstantBuffers(int32_t count, ConstantBufferHandle** buffers) override
    {
        for (int32_t i = 0; i < count; ++i)
            Log("DestroyComputeConstantBuffer", reinterpret_cast<uintptr_t>(buffers[i]));
    }
    void SetComputeConstantBuffers(int32_t count, ConstantBufferHandle* const* buffers, const uint32_t* sizes, const uint32_t* offsets,
                                   const int32_t* bindPoints, const void* data) override
    {
        // The buffers share one data block, each at its own offset: with offsets 0 and 256 and
        // sizes 64 and 32, the second checksum covers bytes 256 to 287. A negative bind point or
        // null data logs 0 and reads nothing.
        for (int32_t i = 0; i < count; ++i)
            Log("SetComputeConstantBuffer", reinterpret_cast<uintptr_t>(buffers[i]), sizes[i], offsets[i], bindPoints[i],
                bindPoints[i] >= 0 && data != nullptr ? Checksum(static_cast<const uint8_t*>(data) + offsets[i], sizes[i]) : 0);
    }
    void SetComputeResources(const ComputeResourceBindings& b) override
    {
        // Only the last texture and the last buffer are logged, as a sign that the arrays arrived
        // to their end: with three textures it is the sampler slot of index 2. A count of 0 logs 0
        // and avoids indexing before the array.
        Log("SetComputeResources", b.textureCount, b.textureCount > 0 ? b.textures[b.textureCount - 1].samplerSlot : 0, b.bufferCount,
            b.bufferCount > 0 ? b.buffers[b.bufferCount - 1].buffer : 0, b.randomWriteCount);
        for (int32_t i = 0; i < b.randomWriteCount; ++i)
            Log("ComputeRandomWrite", b.randomWrites[i].buffer, b.randomWrites[i].texture, b.randomWrites[i].mip, b.randomWrites[i].slot);
    }
    void SetComputeProgram(GfxComputeProgram program) override { Log("SetComputeProgram", reinterpret_cast<uintptr_t>(program)); }
    void DispatchComputeProgram(GfxComputeProgram program, uint32_t x, uint32_t y, uint32_t z) override
    {
        Log("DispatchComputeProgram", reinterpret_cast<uintptr_t>(program), x, y, z);
    }
    void DispatchComputeProgramIndirect(GfxComputeProgram program, GfxBufferID arguments, uint32_t offset) override
    {
        Log("DispatchComputeProgramIndirect", reinterpret_cast<uintptr_t>(program), arguments, offset);
    }

    void DrawNullGeometry(int32_t topology, int32_t vertexCount, int32_t instanceCount) override
    {
        // The stereo mode is read from the device at the draw, so the entry also shows whether a
        // mode set earlier took effect before it.
        Log("DrawNullGeometry", topology, vertexCount, instanceCount, GetSinglePassStereo());
    }
    void DrawNullGeometryIndirect(int32_t topology, GfxBufferID arguments, uint32_t offset) override
    {
        Log("DrawNullGeometryIndirect", topology, arguments, offset);
    }
    void DrawIndexedNullGeometry(int32_t topology, GfxBufferID indexBuffer, int32_t indexCount, int32_t instanceCount, int32_t baseVertex) override
    {
        Log("DrawIndexedNullGeometry", topology, indexBuffer, indexCount, instanceCount, baseVertex);
    }
    void DrawIndexedNullGeometryIndirect(int32_t topology, GfxBufferID indexBuffer, GfxBufferID arguments, uint32_t offset) override
    {
        Log("DrawIndexedNullGeometryIndirect", topology, indexBuffer, arguments, offset);
    }
    void SetSinglePassStereo(int32_t mode) override
    {
        Log("SetSinglePassStereo", mode);
        // Needed for GetSinglePassStereo, which the null-geometry draw above logs, to answer the
        // new mode.
        GfxDevice::SetSinglePassStereo(mode);
    }
    void SetLateLatchMatrices(int32_t first, int32_t second, int32_t third) override { Log("SetLateLatchMatrices", first, second, third); }
    void SetInstanceMultiplier(int32_t multiplier) override
    {
        Log("SetInstanceMultiplier", multiplier);
        GfxDevice::SetInstanceMultiplier(multiplier);
    }
    void SetPassHint(int32_t value) override { Log("SetPassHint", value); }
    void SetEyePassFlag(int32_t value) override { Log("SetEyePassFlag", value); }
    void SetSecondaryHint(int32_t value) override { Log("SetSecondaryHint", value); }
    void SetTertiaryHint(int32_t value) override { Log("SetTertiaryHint", value); }
    void SetValuePair(int32_t a, int32_t b) override { Log("SetValuePair", a, b); }
    // Reads two matrices in a row from the pointer, so the caller has to supply both.
    void SetMatrixPair(const Matrix4x4f* matrices) override { Log("SetMatrixPair", Checksum(matrices, 2 * sizeof(Matrix4x4f))); }
    // Items reach the device 16-byte aligned.
    void SetViewDataArrays(int32_t count, const GfxViewDataArrays& a) override
    {
        // The remainder logged after the checksum is 0 when the items are aligned as their type
        // asks. An address 8 bytes past a 16-byte boundary would log 8.
        Log("SetViewDataArrays", count, a.itemCount, Checksum(a.items, a.itemCount * sizeof(GfxViewDataItem)),
            reinterpret_cast<uintptr_t>(a.items) % alignof(GfxViewDataItem), a.indexCount, Checksum(a.indices, a.indexCount * sizeof(uint32_t)),
            a.values[0], a.values[1], a.values[2]);
    }

    void ImmediateVertex(float x, float y, float z) override { Log("ImmediateVertex", x, y, z); }
    void ImmediateNormal(float x, float y, float z) override { Log("ImmediateNormal", x, y, z); }
    void ImmediateColor(float r, float g, float b, float a) override { Log("ImmediateColor", r, g, b, a); }
    void ImmediateTexCoordAll(float x, float y, float z) override { Log("ImmediateTexCoordAll", x, y, z); }
    void ImmediateTexCoord(int32_t unit, float x, float y, float z) override { Log("ImmediateTexCoord", unit, x, y, z); }
    void ImmediateBegin(int32_t mode) override { Log("ImmediateBegin", mode); }
    void ImmediateEnd() override { Log("ImmediateEnd"); }

    void BeginFrameStats() override { Log("BeginFrameStats"); }
    void EndFrameStats() override { Log("EndFrameStats"); }
    void FinishFrameStats() override { Log("FinishFrameStats"); }
    void SetGlobalDepthBias(float bias, float slopeBias) override { Log("SetGlobalDepthBias", bias, slopeBias); }
    void BeginProfileEvent(ProfilerMarker* marker) override { Log("BeginProfileEvent", reinterpret_cast<uintptr_t>(marker)); }
    void EndProfileEvent(ProfilerMarker* marker) override { Log("EndProfileEvent", reinterpret_cast<uintptr_t>(marker)); }
    void SetBufferName(GfxBuffer* buffer, const char* name) override { Log("SetBufferName", reinterpret_cast<uintptr_t>(buffer), name); }
    void SetProgramName(GpuProgram* program, const char* name) override { Log("SetProgramName", reinterpret_cast<uintptr_t>(program), name); }
    // The address is left out of the entry, and the buffer itself serves as its native pointer, so
    // a test can compare the answer with what it passed.
    void* GetNativeBufferPointer(GfxBuffer* buffer) override
    {
        Log("GetNativeBufferPointer");
        return buffer;
    }

    // The callback runs inside the call, on the calling thread and after the entry, so anything it
    // logs itself comes later. The data's size is ignored.
    void IssuePluginEventAndData(GfxPluginEventAndDataCallback callback, int32_t eventId, void* data, size_t) override
    {
        Log("IssuePluginEventAndData", eventId);
        callback(eventId, data);
    }
    void IssuePluginEvent(GfxPluginEventCallback callback, int32_t eventId) override
    {
        Log("IssuePluginEvent", eventId);
        callback(eventId);
    }
    // A null path is logged as a placeholder text, which keeps it distinct from an empty one.
    void BeginGpuCapture(int32_t destination, const char* path) override { Log("BeginGpuCapture", destination, path != nullptr ? path : "(no path)"); }
    void EndGpuCapture() override { Log("EndGpuCapture"); }
    void SetGpuCaptureOptions(int32_t destination, const char* path) override
    {
        Log("SetGpuCaptureOptions", destination, path != nullptr ? path : "(no path)");
    }

private:
    // Counts creations and is not lowered on destruction, so a handle is not given out twice.
    // Being plain integers, these two need creations to come from one thread at a time.
    uintptr_t m_Programs = 0;
    uintptr_t m_ConstantBuffers = 0;
};

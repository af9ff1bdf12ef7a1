#pragma once
// A graphics or compute buffer as scripts and command buffers see it: its
// element count and stride, target and usage, and the device buffer behind it
// (its own, a mesh's, or one owned elsewhere).

#include <cstddef>
#include <cstdint>

#include "core/strings/String.h"
#include "graphics/device/GfxDeviceTypes.h"

class GfxBuffer;
class MeshBufferSet;

// Targets that need compute support on the device.
constexpr uint32_t kGraphicsBufferComputeTargets = 0x5F0;

class GraphicsBuffer
{
public:
    // An owning buffer; its device buffer is made now unless the target needs compute and the device has none.
    GraphicsBuffer(uint64_t count, uint64_t stride, uint32_t target, uint32_t usage);
    // The index buffer (negative stream) or a vertex stream of a mesh's set; takes the caller's reference.
    static GraphicsBuffer* WrapMeshBuffer(MeshBufferSet* buffers, int32_t stream);
    // A device buffer owned elsewhere; never released here.
    static GraphicsBuffer* WrapDeviceBuffer(GfxBuffer* buffer);
    // Destroys and frees a wrapper made by WrapMeshBuffer or WrapDeviceBuffer.
    static void Destroy(GraphicsBuffer* buffer);
    ~GraphicsBuffer();
    GraphicsBuffer(const GraphicsBuffer&) = delete;
    GraphicsBuffer& operator=(const GraphicsBuffer&) = delete;

    void CreateDeviceBuffer();
    bool IsValid() const;
    void SetData(const void* bytes, size_t byteCount, size_t byteOffset);
    void SetCounterValue(uint32_t value);
    void* BeginWrite(size_t byteOffset, size_t byteCount);
    void EndWrite(size_t bytesWritten);
    void SetName(const char* name);

    uint64_t GetCount() const { return m_Count; }
    uint64_t GetStride() const { return m_Stride; }
    GfxBufferID GetBufferID() const { return m_BufferID; }
    uint32_t GetTarget() const { return m_Target; }
    uint32_t GetUsage() const { return m_Usage; }
    GfxBuffer* GetDeviceBuffer() const { return m_DeviceBuffer; }
    // Live buffers, for diagnostics and tests.
    static size_t GetLiveCount();

private:
    GraphicsBuffer();
    void AdoptDeviceBuffer(GfxBuffer* buffer);
    void Link();

    uint64_t m_Count = 0;
    uint64_t m_Stride = 0;
    GfxBufferID m_BufferID = 0;
    uint32_t m_Target = 0;
    uint32_t m_Usage = 0;
    GfxBuffer* m_DeviceBuffer = nullptr;
    GraphicsBuffer* m_Previous = nullptr;
    GraphicsBuffer* m_Next = nullptr;
    GraphicsBuffer* m_Owner = nullptr;
    MeshBufferSet* m_SharedBuffers = nullptr;
    bool m_NotOwned = false;
};

// The target bits of a managed compute buffer's type bits.
uint32_t ComputeBufferTypeToTarget(uint32_t type);

// The byte count a data upload of `elementCount` source elements of
// `sourceElementSize` bytes from `startElement` on may copy, or 0 with the
// argument error in `error` (messages start with `caller`).
uint64_t CheckBufferSetDataArguments(const GraphicsBuffer& buffer, uint64_t startElement, uint64_t elementCount, uint64_t sourceElementSize,
                                     const char* caller, core::string& error);

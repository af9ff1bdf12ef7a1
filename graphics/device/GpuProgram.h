#pragma once
// A compiled shader program as the device sees it, and which serialized
// program types this system creates.

#include <cstddef>
#include <cstdint>

#include "core/utilities/ThreadSharedObject.h"

// Serialized program types created here; every other number belongs to
// another graphics API or is retired.
enum GpuProgramType : int32_t
{
    kGpuProgramMetalVertex = 23,
    kGpuProgramMetalFragment = 24,
};

constexpr int32_t kVertexChannelCount = 14;

struct GpuProgramParamBlock;

// What the shader loader hands over with a program blob.
struct GpuProgramCreationData
{
    uint32_t vertexInputMask = ~0u;
    uint8_t attributeMap[kVertexChannelCount];
    // The program's parameters, or null.
    const GpuProgramParamBlock* params = nullptr;
    // Receives a new parameter block when creation must change the bind
    // words (the loader then owns it); may be null.
    GpuProgramParamBlock** upgradedParams = nullptr;
    // For messages; null when unknown.
    const char* shaderName = nullptr;
};

class GpuProgram
{
public:
    GpuProgram();
    virtual ~GpuProgram() = default;
    virtual bool HasStage(int32_t stage) const
    {
        (void)stage;
        return false;
    }
    virtual bool IsSupported() const { return !m_NotSupported; }
    // Four bits per render target.
    virtual uint32_t GetOutputMask() const { return 15; }

    int32_t GetKind() const { return m_Kind; }
    uint32_t GetVertexInputMask() const { return m_VertexInputMask; }
    // The program's attribute of each engine vertex channel; 255 = not read.
    const uint8_t* GetAttributeMap() const { return m_AttributeMap; }
    void TakeCreationData(const GpuProgramCreationData& data);

protected:
    int32_t m_Kind = -1;
    bool m_NotSupported = false;
    uint32_t m_VertexInputMask = ~0u;
    uint8_t m_AttributeMap[kVertexChannelCount];
};

// Stands in for a Metal vertex program without code: binds nothing.
class GpuProgramDummyMetal : public GpuProgram
{
};

// Makes the Metal program of a blob (filled by the Metal device), allocated
// with the GfxDevice label; null on failure.
using CreateGpuProgramMetalFunc = GpuProgram* (*)(int32_t type, const void* blob, size_t size, const GpuProgramCreationData& data);
void SetCreateGpuProgramMetalHook(CreateGpuProgramMetalFunc function);

// Null for types this system never creates (with a warning for unknown ones)
// and for Metal types on another device.
GpuProgram* CreateGpuProgramFromBlob(int32_t type, const void* blob, size_t size, const GpuProgramCreationData& data);
// Whether the shader loader may skip programs of this type on the calling thread's device.
bool ShouldSkipGpuProgramType(int32_t type);

// An object shared between the engine and the device, freed with its own label
// by the release that drops the last reference.
class SharedObject : public ThreadSharedObject<SharedObject>
{
public:
    explicit SharedObject(MemLabelId label) : ThreadSharedObject(label) {}
    virtual ~SharedObject() = default;
};

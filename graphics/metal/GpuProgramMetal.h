#pragma once
// One compiled shader stage on Metal: the program keeps its source and entry
// point, compiles the source into a library on demand with the platform's
// fixed macros and caches one function per output-remap word.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "graphics/device/GpuProgram.h"
#include "graphics/metal/MetalCounterBufferUpgrade.h"
#include "graphics/metal/MetalPipelineStates.h"
#include "graphics/metal/MetalProgramBlob.h"
#include "sdk/apple/metal/MTLTypes.h"

class MetalBindingState;
class MetalContext;
class MTLDevice;
class MTLFunction;
class MTLLibrary;
struct GpuProgramParamBlock;
struct GpuProgramValueEntry;

enum MetalProgramStageKind : int32_t
{
    kMetalProgramVertex = 1,
    kMetalProgramFragment = 2,
};

// What creating a program needs of the device.
struct MetalProgramDeviceInfo
{
    MTLDevice* device = nullptr;
    bool supportsIndirectBuffers = false;
    bool supportsLodQuery = false;
    bool supportsTessellation = false;
    bool supportsProgrammableSamplePositions = false;
};

class GpuProgramMetal : public GpuProgram
{
public:
    explicit GpuProgramMetal(const MetalProgramDeviceInfo& deviceInfo);
    ~GpuProgramMetal() override;

    bool HasStage(int32_t stage) const override;
    uint32_t GetOutputMask() const override { return header.outputMask; }

    // Sets the program up from parsed blob parts. `params` may be null; when
    // the counter upgrade rewrites the source and `upgradedParams` is given,
    // it receives a copy of `params` with the counter slots in the buffers' bind words.
    void Create(int32_t type, std::string_view entry, std::string_view text, const GpuProgramParamBlock* params,
                GpuProgramParamBlock** upgradedParams);
    // For source built into the engine: no upgrade; false when the default function is missing.
    bool CreateFromSource(int32_t kind, std::string_view text, std::string_view entry);

    // Null when the program is not supported or compilation fails.
    MTLFunction* GetFunction(uint64_t remapWord);
    MTLFunction* GetPrePatchVertexKernel() const { return prePatchVertexKernel.get(); }
    MTLFunction* GetPatchKernel() const { return patchKernel.get(); }
    bool HasTessellationComputeForm() const { return (header.flags & kMetalProgramTessellationCompute) != 0; }
    bool HasPointSizeOutput() const { return (header.flags & kMetalProgramNoPointSize) == 0; }
    bool IsVertexProgram() const { return stageKind == kMetalProgramVertex; }
    // Reads one draw's value stream of this program: values go into the
    // constant buffers registered in the context's binding state, textures,
    // buffers and samplers are bound. Returns the position after the stream.
    const uint8_t* ApplyParameters(MetalContext& context, const GpuProgramParamBlock& params, const uint8_t* stream);
    void MarkNotSupported() { m_NotSupported = true; }
    // The debug name: kept for pipelines and messages, and the label of every function compiled.
    void SetLabel(const char* name);
    // Never reused: pipeline keys hold this rather than the address.
    uint64_t GetSerial() const { return m_Serial; }
    // What pipeline creation reads of the program, with its no-remap function;
    // made on first use.
    const MetalPipelineProgram& GetPipelineProgram();
    // The same record with the function compiled for `remapWord` (kept per word).
    const MetalPipelineProgram& GetPipelineProgram(uint64_t remapWord);
    // The pipelines in which this vertex program is the vertex stage.
    MetalPipelineCache& GetPipelineStates() { return m_PipelineStates; }

    std::string label;
    MetalProgramBlobHeader header;
    uint32_t tessFactorStepFunction = 0;
    MTLPatchType patchType = MTLPatchTypeNone;
    int32_t controlPointCount = -1;
    uint8_t counterRemap[kMetalBufferSlotCount] = {};
    uint32_t controlPointStride = 0;
    uint32_t patchDataStride = 0;
    std::string source;
    std::string entryName;
    std::unordered_map<uint64_t, std::shared_ptr<MTLFunction>> functions;
    std::shared_ptr<MTLFunction> prePatchVertexKernel;
    std::shared_ptr<MTLFunction> patchKernel;
    int32_t stageKind = kMetalProgramFragment;

private:
    std::shared_ptr<MTLLibrary> CompileLibrary(uint64_t remapWord, int32_t variant) const;
    void SetUpTessellation(MTLLibrary& library, const MTLFunction& function);

    MetalProgramDeviceInfo m_DeviceInfo;
    uint64_t m_Serial;
    MetalPipelineCache m_PipelineStates;
    MetalPipelineProgram m_PipelineProgram;
    // Per remap word asked for, under the mutex: jobs compile into `functions` one at a time.
    std::mutex m_RemappedMutex;
    std::unordered_map<uint64_t, MetalPipelineProgram> m_RemappedPipelinePrograms;
    std::once_flag m_PipelineProgramMade;
};

// The source text a library is compiled from for a remap word: the remap
// lines joined to the source, or the source alone for kMetalNoRemap.
std::string BuildMetalLibrarySource(std::string_view source, uint64_t remapWord);

// Writes `count` elements of one value record into constant buffer `binding`
// at the entry's offset, converted from 32-bit floats (or integers) to the
// entry's data type.
void WriteProgramValue(MetalBindingState& state, int32_t binding, const GpuProgramValueEntry& entry, const uint8_t* data, int32_t count,
                       bool integer, bool tessellationForm);

// Fills the tessellation fields the blob leaves open once the patch's
// control-point count is known: patches per threadgroup from it, a maximum
// factor of 0 as 64 and an odd one raised to the next even number.
void ApplyTessellationDefaults(MetalProgramBlobHeader& header, int32_t controlPointCount);

// Makes the program of a serialized blob (types 23 vertex, 24 fragment),
// allocated with the GfxDevice label. Malformed blobs give a program marked
// not supported, never a read outside the blob.
GpuProgram* CreateGpuProgramMetal(int32_t type, const void* blob, size_t size, const GpuProgramCreationData& data);
GpuProgram* CreateGpuProgramMetal(int32_t type, const void* blob, size_t size, const GpuProgramCreationData& data,
                                  const MetalProgramDeviceInfo& deviceInfo);
// The Metal device's answers (nothing supported before it exists).
MetalProgramDeviceInfo GetMetalProgramDeviceInfo();

#pragma once
// Builds a pass's stage programs (every usable compiled variant of one stage)
// from the serialized programs, reading a variant's compiled data from the
// shader's platform blob when the record only points there.

#include <cstdint>

#include "core/memory/MemLabelId.h"
#include "core/strings/DynamicArray.h"
#include "graphics/shaders/AlignedVector.h"

class BlobStore;
class LocalKeywordSpace;
class LocalKeywordState;
class ShaderProgram;
class ShaderSubProgram;
struct BufferBinding;
struct GpuProgramNameSet;
struct GpuProgramParamBlock;
struct MatrixParameter;
struct SerializedProgram;
struct SerializedProgramParameters;
struct SerializedSubProgram;
struct VectorParameter;

// What building a shader's stage programs needs of the shader.
struct StageProgramSource
{
    // For messages; null or empty gives "<unknown shader>".
    const char* shaderName = nullptr;
    int32_t instanceID = 0;
    const LocalKeywordSpace* keywordSpace = nullptr;
    // The decompressed programs of the running platform; null when the shader has none.
    const BlobStore* platformBlobs = nullptr;
    MemLabelId label = MemLabelId::Shader;
    // Set while loading off the device thread: constant-buffer keys {name, size}
    // are collected here for the device instead of declared to it directly.
    dynamic_array<uint64_t>* deferredConstantBuffers = nullptr;
    // The graphics settings name a default render pipeline: the stereo buffers'
    // sizes are then the pipeline's business and go unchecked.
    bool hasDefaultRenderPipeline = false;

    // The name messages use.
    const char* NameForMessages() const { return shaderName != nullptr && shaderName[0] != '\0' ? shaderName : "<unknown shader>"; }
};

// The stage program of `serialized` with every variant usable on this device;
// the caller owns it. `stage` is the pass's stage slot (1 vertex, 2 fragment, ...).
ShaderProgram* CreateShaderProgram(const SerializedProgram& serialized, int32_t stage, int32_t programId,
                                   GpuProgramNameSet* referencedNames, const StageProgramSource& shader);

// One variant, or null when it does not suit this device or its parameters
// cannot be laid out. `keywordsOut` receives the keywords of the record used
// (the compiled data's own when read from the blob).
ShaderSubProgram* CreateSubProgram(const SerializedSubProgram& record, const SerializedProgramParameters& common,
                                   GpuProgramNameSet* referencedNames, const StageProgramSource& shader, ShaderProgram* program,
                                   int32_t variantIndex, LocalKeywordState* keywordsOut);

bool IsGpuProgramTypeUsable(int32_t type);

// While one is open on this thread, the variants built from one blob entry
// share the entry's read and one copy of its code, across every program built
// meanwhile: records of a file may name an entry any number of times. A shader's
// build opens one, and so does a program's build when none is open. Closing it
// leaves the code to the variants holding it.
class SharedBlobEntryScope
{
public:
    SharedBlobEntryScope();
    ~SharedBlobEntryScope();
    SharedBlobEntryScope(const SharedBlobEntryScope&) = delete;
    SharedBlobEntryScope& operator=(const SharedBlobEntryScope&) = delete;

    struct Entries;
    // The innermost open scope's entries; null when none is open.
    static Entries* Current();

private:
    Entries* m_Entries;
    SharedBlobEntryScope* m_Outer;
};

// Adds one parameter set to `block`; false when the variant must be dropped
// (texture or random-write limit, or a partial constant buffer with nothing to extend).
bool AddProgramParameters(const SerializedProgramParameters& parameters, const StageProgramSource& shader, int32_t deviceType,
                          bool isCommon, GpuProgramParamBlock& block, GpuProgramNameSet* referencedNames);

// row -1: the block's own values, else that constant buffer; structIndex -1:
// the buffer itself, else that structure of it.
void AddValueParameters(GpuProgramParamBlock& block, const AlignedVector<MatrixParameter>& matrices,
                        const AlignedVector<VectorParameter>& vectors, int32_t row, int32_t structIndex,
                        GpuProgramNameSet* referencedNames);

// Gives each constant buffer named by a binding that binding's index.
void ApplyConstantBufferBindings(const AlignedVector<BufferBinding>& bindings, GpuProgramParamBlock& block);

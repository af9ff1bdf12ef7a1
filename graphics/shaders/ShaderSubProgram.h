#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "core/threads/ReadWriteSpinLock.h"
#include "graphics/shaders/ShaderParameterList.h"

class GpuProgram;
class ShaderProgram;
struct MaterialTextureBinding;
struct ProgramBatchingBindings;
struct GpuProgramCreationData;
struct GpuProgramParamBlock;

// What a stage program's creation needs beyond its own data.
struct ShaderProgramCreationRequest
{
    int32_t programType = 0;
    const GpuProgramCreationData* creationData = nullptr; // null: from the variant's layout
    const char* shaderName = nullptr;
    // The same for every creation of one variant, whoever asks: creations meet on its slot.
    uint64_t creationKey = 0;
    // Sorted keyword indices of the owning program, which the created program's join.
    dynamic_array<int32_t>* keywordIndices = nullptr;
    ReadWriteSpinLock* keywordIndicesLock = nullptr;
    const dynamic_array<int32_t>* createdKeywordIndices = nullptr;
};

uint64_t MakeShaderCreationKey(int32_t high, int32_t low);

// Compiled code that never changes once made, held by every variant built from
// it: variants naming one blob entry keep one copy between them.
class SharedProgramCode
{
public:
    // Holds one reference, for the caller.
    static SharedProgramCode* Create(const void* data, size_t size, MemLabelId label);
    void Retain();
    static void Release(SharedProgramCode* code);

    const uint8_t* data() const { return m_Bytes.data(); }
    size_t size() const { return m_Bytes.size(); }

    explicit SharedProgramCode(MemLabelId label) : m_Bytes(label), m_Label(label) {}
    SharedProgramCode(const SharedProgramCode&) = delete;
    SharedProgramCode& operator=(const SharedProgramCode&) = delete;

private:

    dynamic_array<uint8_t> m_Bytes;
    std::atomic<int32_t> m_References{1};
    MemLabelId m_Label;
};

// Results of ShaderSubProgram::SetParameterBindings.
enum ShaderBindingResult : int32_t
{
    kShaderBindingOK = 0,
    kShaderBindingTooManyShaders = 20,
    kShaderBindingMismatch = 21,
};

// What a variant's parameter bindings keep of the program's parameter layout,
// copied when the bindings are first set.
struct ShaderBindingLayoutHeader
{
    uint8_t blocks[3][64];
};
// The optional extra descriptor of a binding block (per-instance data layout).
struct ShaderBindingExtraDescriptor
{
    uint8_t bytes[280];
};

// What building a variant settles besides its code: which vertex attribute feeds
// each vertex channel, the channels read, and its parameter layout.
struct ShaderVariantLayout
{
    static constexpr int32_t kVertexChannels = 14;
    static constexpr uint8_t kNoAttribute = 0xFF;

    uint8_t vertexInputs[kVertexChannels] = {kNoAttribute, kNoAttribute, kNoAttribute, kNoAttribute, kNoAttribute,
                                             kNoAttribute, kNoAttribute, kNoAttribute, kNoAttribute, kNoAttribute,
                                             kNoAttribute, kNoAttribute, kNoAttribute, kNoAttribute};
    // Bit c set when vertex channel c is read; -1 until computed.
    int32_t vertexInputMask = -1;
    // Owned by the variant.
    GpuProgramParamBlock* params = nullptr;
    ShaderProgram* program = nullptr;
    // The variant's position in its program when it was built.
    int32_t index = -1;
};

// One compiled variant of a stage: it owns the compiled data until its GpuProgram is
// created on the device, on first use and exactly once however many threads ask.
class ShaderSubProgram
{
public:
    static constexpr int32_t kMaxBindingShaders = 4;

    ShaderSubProgram(const void* data, size_t size, MemLabelId label);
    // Takes a reference of `code`, which may be shared with other variants.
    ShaderSubProgram(SharedProgramCode* code, MemLabelId label);
    ~ShaderSubProgram();
    ShaderSubProgram(const ShaderSubProgram&) = delete;
    ShaderSubProgram& operator=(const ShaderSubProgram&) = delete;

    // The device program, created now unless it exists; null when creation failed.
    GpuProgram* EnsureGpuProgram(const ShaderProgramCreationRequest& request);
    bool HasGpuProgram() const { return m_State.load(std::memory_order_acquire) == 1; }
    GpuProgram* GetGpuProgram() const { return HasGpuProgram() ? m_GpuProgram : nullptr; }
    // The compiled data, kept until the device program exists.
    size_t GetDataSize() const { return m_Code != nullptr ? m_Code->size() : 0; }
    // The code the variant holds, shared with the others built from it; null once the device program exists.
    const SharedProgramCode* GetCode() const { return m_Code; }

    // Binds the variant's parameter list (the first call fixes it, with the layout
    // header and extra descriptor) to a shader whose property table gives each
    // parameter `shaderIndices[i]`.
    ShaderBindingResult SetParameterBindings(const ShaderBindingLayoutHeader& layout, int32_t shaderIdentity, const ShaderParameterEntry* entries,
                                             int32_t count, const int32_t* shaderIndices,
                                             const ShaderBindingExtraDescriptor* extra = nullptr);
    void FreeParameterBindings();
    // Null until bindings are set; the extra descriptor also when none was given.
    const ShaderBindingLayoutHeader* GetBindingLayout() const;
    const ShaderBindingExtraDescriptor* GetBindingExtraDescriptor() const;

    // Stores the batching record on the first call; later calls answer
    // kShaderBindingMismatch when the texture bindings' count or bind points
    // differ. The bindings' slots are kept per shader like parameter bindings.
    ShaderBindingResult StoreBatchingBindings(const ProgramBatchingBindings& record, int32_t shaderIdentity, const MaterialTextureBinding* textures,
                                              int32_t count);
    // Null until stored.
    const ProgramBatchingBindings* GetBatchingBindings() const { return m_BatchingBindings; }
    // The material texture slots of each texture binding for that shader; null when none are stored.
    const int32_t* GetMaterialTextureSlots(int32_t shaderIdentity, int32_t& count) const;
    // The texture bindings stored with the batching record, in the order of the
    // slots: {texture bind point, sampler bind point as the packed value}; null when none.
    const ShaderParameterEntry* GetMaterialTextureBindPoints(int32_t& count) const;

    ShaderVariantLayout& GetLayout() { return m_Layout; }
    const ShaderVariantLayout& GetLayout() const { return m_Layout; }

private:
    struct Bindings;

    SharedProgramCode* m_Code = nullptr;
    std::atomic<int64_t> m_State{0};
    GpuProgram* m_GpuProgram = nullptr;
    Bindings* m_Bindings = nullptr;
    ProgramBatchingBindings* m_BatchingBindings = nullptr;
    MemLabelId m_Label;
    ShaderVariantLayout m_Layout;
};

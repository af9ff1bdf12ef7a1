#pragma once
// The run-time state of a compute shader, shared by its object and dispatch code.

#include <cstdint>
#include <utility>

#include "core/strings/DynamicArray.h"
#include "core/utilities/OpenHashTable.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/LocalKeywordState.h"

struct ComputeShaderKernel;

struct ComputeParameterValue
{
    FastPropertyName name;
    uint8_t* bytes = nullptr;
    uint64_t length = 0;
    // {runtime constant buffer, item} pairs this value feeds.
    dynamic_array<std::pair<uint32_t, uint32_t>> users{MemLabelId::Shader};
};

struct ComputeConstantBufferItem
{
    int32_t layout = -1;
    int32_t param = -1;
    int32_t value = -1;
    uint8_t changed = 1;
};

struct ComputeRuntimeConstantBuffer
{
    int32_t layout = -1;
    // A key the device tells buffers apart by; null until a variant uses the buffer.
    ConstantBufferHandle* handle = nullptr;
    dynamic_array<ComputeConstantBufferItem> items{MemLabelId::Shader};
};

struct ComputeKernelTextureBinding
{
    TextureID texture = 0;
    int32_t dimension = -1;
    int32_t mip = 0;
    uint8_t notRandomWrite = 0;
    // The texture-id reuse count at which `texture` last named the texture it was given for.
    uint64_t currentAt = 0;
};

// Names to dense indices; entries are only added, so indices stay valid.
template<class Value>
struct ComputeNamedBindings
{
    Int32PointerHashMap index{MemLabelId::HashMap};
    dynamic_array<Value> values{MemLabelId::Shader};

    int32_t Find(FastPropertyName name)
    {
        auto found = index.find(name.index);
        return found == index.end() ? -1 : int32_t(reinterpret_cast<uintptr_t>(found->value)) - 1;
    }
    Value& FindOrAdd(FastPropertyName name, const Value& initial)
    {
        void*& slot = index.find_or_add(name.index);
        if (slot == nullptr)
        {
            values.push_back(initial);
            slot = reinterpret_cast<void*>(uintptr_t(values.size()));
        }
        return values[reinterpret_cast<uintptr_t>(slot) - 1];
    }
};

struct ComputeKernelVariant
{
    ComputeKernelVariant(const LocalKeywordState& state, uint32_t stateHash) : keywords(state), hash(stateHash) {}
    ~ComputeKernelVariant();

    LocalKeywordState keywords;
    uint32_t hash;
    ComputeKernelVariant* nextWithHash = nullptr;
    const ComputeShaderKernel* kernel = nullptr;
    GfxComputeProgram program = nullptr;

    // Every constant buffer's values in one block; per slot of the kernel the
    // device's handle, size, offset and bind point (bit 31: bound from a buffer id).
    uint8_t* block = nullptr;
    uint64_t blockSize = 0;
    dynamic_array<ConstantBufferHandle*> cbHandles{MemLabelId::Shader};
    dynamic_array<uint32_t> cbSizes{MemLabelId::Shader};
    dynamic_array<uint32_t> cbOffsets{MemLabelId::Shader};
    dynamic_array<int32_t> cbBindPoints{MemLabelId::Shader};
    dynamic_array<uint8_t> cbExternal{MemLabelId::Shader};

    struct TextureSlot
    {
        int32_t resolved = -1;
        int32_t dimension = -1;
    };
    struct BufferSlot
    {
        int32_t resolved = -1;
    };
    struct OutputSlot
    {
        int32_t resolved = -1;
        uint8_t kind = 0;
        int32_t dimension = -1;
    };
    // Slot state beside the device's records of the same order.
    dynamic_array<TextureSlot> textureSlots{MemLabelId::Shader};
    dynamic_array<ComputeTextureBinding> textures{MemLabelId::Shader};
    dynamic_array<BufferSlot> bufferSlots{MemLabelId::Shader};
    dynamic_array<ComputeBufferBinding> buffers{MemLabelId::Shader};
    dynamic_array<OutputSlot> outputSlots{MemLabelId::Shader};
    dynamic_array<ComputeRandomWriteBinding> outputs{MemLabelId::Shader};
};

struct ComputeKernelRuntime
{
    explicit ComputeKernelRuntime(const LocalKeywordState& valid) : validKeywords(valid) {}
    ~ComputeKernelRuntime();

    // Variants by the hash of their keyword bits, chained on equal hashes.
    UInt64PointerHashMap variants{MemLabelId::HashMap};
    ComputeNamedBindings<ComputeKernelTextureBinding> textures;
    ComputeNamedBindings<GfxBufferID> buffers;
    LocalKeywordState validKeywords;
};

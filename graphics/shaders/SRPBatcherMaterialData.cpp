// A material's per-material constant buffer and texture ids for the SRP batcher.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/log/Log.h"
#include "core/math/HalfFloat.h"
#include "core/memory/MemoryManager.h"
#include "core/strings/FormatToString.h"
#include "core/threads/Thread.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/shaders/GpuProgramValueStream.h"
#include "graphics/shaders/ShaderBatchingData.h"
#include "graphics/shaders/ShaderPropertyLookup.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/textures/RenderBufferManager.h"

namespace
{
// Read and written with relaxed ordering: access to the flag is atomic, but it publishes no other
// memory between threads.
std::atomic<bool> s_SRPBatcherActive{false};

constexpr int32_t kStackStagingBytes = 1984;
constexpr uint32_t kConstantBufferTarget = 0x200;

// Bytes one value takes in the constant buffer. There is no range check here, so type must be 0 to
// 5; FillConstants tests that before it calls FitsBuffer or ConvertValue.
int32_t StorageSize(int32_t type)
{
    static constexpr int32_t kSizes[6] = {4, 4, 1, 2, 2, 4};
    return kSizes[type];
}

// Truncated toward zero; out-of-range and NaN values are clamped (0 for NaN).
int32_t ToSigned(float value)
{
    // Written as a negated comparison so that NaN enters the branch too; casting NaN or an
    // out-of-range float to an integer is undefined in C++.
    if (!(value > -2147483648.0f))
        return value < 0 ? INT32_MIN : 0;
    // The float literal rounds up to 2147483648, so a float below it is at most 2147483520 and
    // fits an int32_t.
    return value >= 2147483647.0f ? INT32_MAX : int32_t(value);
}
uint32_t ToUnsigned(float value)
{
    if (!(value > 0.0f))
        return 0;
    return value >= 4294967295.0f ? UINT32_MAX : uint32_t(value);
}

void Store(uint8_t* destination, const void* value, size_t size) { std::memcpy(destination, value, size); }

// Converts one 32-bit source value to the entry's type. For an int source, integer targets take
// asInt directly, which keeps values above 2^24 exact, while float and half targets go through
// asFloat.
void ConvertValue(int32_t type, const uint8_t* source, bool intSource, uint8_t* destination)
{
    int32_t asInt = 0;
    float asFloat = 0;
    std::memcpy(intSource ? static_cast<void*>(&asInt) : static_cast<void*>(&asFloat), source, 4);
    if (intSource)
        asFloat = float(asInt);
    switch (type)
    {
        case 0:
            // Only an int property reaches here: floats are copied as they are.
            return Store(destination, &asFloat, 4);
        case 1:
        case 5:
        {
            // A negative int keeps its bit pattern (-1 becomes 4294967295), whereas a negative
            // float becomes 0.
            const uint32_t stored = intSource ? uint32_t(asInt) : ToUnsigned(asFloat);
            return Store(destination, &stored, 4);
        }
        case 2:
        {
            // The integer is cut to its low eight bits, not clamped: 300 is stored as 44.
            const uint8_t stored = uint8_t(intSource ? asInt : ToSigned(asFloat));
            return Store(destination, &stored, 1);
        }
        case 3:
        {
            const uint16_t stored = FloatToHalfBits(asFloat);
            return Store(destination, &stored, 2);
        }
        default:
        {
            const uint16_t stored = uint16_t(intSource ? asInt : ToSigned(asFloat));
            return Store(destination, &stored, 2);
        }
    }
}

// The sheet's values for a layout entry: the first property of the entry's
// kind (floats fall back to ints) and how many 32-bit values it holds.
struct EntrySource
{
    const uint8_t* values = nullptr;
    int32_t valueCount = 0;
    bool intSource = false;
};

// Null values in the result mean that nothing was found. Otherwise the pointer leads into the
// sheet's own value data, so use it before the sheet changes.
EntrySource FindSource(const ShaderPropertySheet& sheet, const PerMaterialConstant& entry)
{
    EntrySource source;
    int32_t index = -1;
    int32_t valuesPerElement = 1;
    switch (entry.kind)
    {
        case kPerMaterialFloat:
            index = sheet.FindPropertyIndex(entry.name, kShaderPropertyFloat);
            if (index < 0)
            {
                index = sheet.FindPropertyIndex(entry.name, kShaderPropertyInt);
                source.intSource = index >= 0;
            }
            break;
        case kPerMaterialVector: index = sheet.FindPropertyIndex(entry.name, kShaderPropertyVector), valuesPerElement = 4; break;
        case kPerMaterialMatrix: index = sheet.FindPropertyIndex(entry.name, kShaderPropertyMatrix), valuesPerElement = 16; break;
        default: return source;
    }
    if (index < 0)
        return source;
    const uint32_t descriptor = sheet.GetDescriptor(index);
    source.values = sheet.GetValueData() + ShaderPropertyDescriptor::Offset(descriptor);
    // Counted in 32-bit values, not elements: an array of three vectors gives 12, a lone matrix
    // 16, and an array size below 1 counts as one element.
    source.valueCount = std::max(1, ShaderPropertyDescriptor::ArraySize(descriptor)) * valuesPerElement;
    return source;
}

bool FitsBuffer(const PerMaterialConstant& entry, int32_t size, int32_t shaderID)
{
    // Computed in 64 bits so that a large count cannot overflow. With offset 48 and 8 two-byte
    // values the end is 64, which fits a 64-byte buffer; a ninth value would not.
    const int64_t end = int64_t(entry.offset) + int64_t(entry.count) * StorageSize(entry.valueType);
    if (entry.offset >= 0 && entry.count >= 0 && end <= size)
        return true;
    const core::string message =
        FormatToString("Per-material constant \"%s\" (offset %d, %d values) reaches past the %d-byte per-material buffer and is not written.",
                       entry.name.GetName(), entry.offset, entry.count, size);
    LogMessageOnce(message.c_str(), kLogScriptingWarning | kLogNoStackTrace, shaderID);
    return false;
}

void FillConstants(const ShaderPropertySheet& sheet, const ShaderBatchingData& batching, int32_t shaderID, uint8_t* staging)
{
    const int32_t size = batching.perMaterialBufferSize;
    std::memset(staging, 0, size_t(size));
    for (const PerMaterialConstant& entry : batching.perMaterialLayout)
    {
        const EntrySource source = FindSource(sheet, entry);
        // The order of the tests matters: valueType must be known to be in range before FitsBuffer
        // looks up its size. A skipped entry writes nothing.
        if (source.values == nullptr || entry.valueType < 0 || entry.valueType > 5 || !FitsBuffer(entry, size, shaderID))
            continue;
        // A property holding fewer values than the entry (one vector for an
        // array, say) fills the entry's start; the rest stays clear.
        const int32_t count = std::min(entry.count, source.valueCount);
        uint8_t* destination = staging + entry.offset;
        // An int property in a float entry takes its value, as the unbatched path gives it.
        if (entry.valueType == 0 && !source.intSource)
        {
            std::memcpy(destination, source.values, size_t(count) * 4);
            continue;
        }
        // The source advances four bytes a value and the destination by the stored size, so the
        // output is packed: for type 3, value 2 is read at byte 8 and written at byte 4.
        for (int32_t i = 0; i < count; ++i)
            ConvertValue(entry.valueType, source.values + i * 4, source.intSource, destination + i * StorageSize(entry.valueType));
    }
}
} // namespace

bool IsSRPBatcherActive() { return s_SRPBatcherActive.load(std::memory_order_relaxed); }
void SetSRPBatcherActive(bool active) { s_SRPBatcherActive.store(active, std::memory_order_relaxed); }

uint16_t FloatToHalfBits(float value) { return FloatToHalf(value); }

void SharedMaterialData::UpdateSRPBatcherTextures(const ShaderBatchingData& batching)
{
    // Texture ids past the end of this loop keep the values they had.
    for (int32_t i = 0; i < batching.materialTextureCount && i < kSRPBatcherTextureCount; ++i)
    {
        const MaterialTextureSlot& slot = batching.materialTextures[i];
        const PropertyLookupResult found = LookupTextureInSheet(properties, slot.name, slot.dimension);
        TextureID id = 0;
        if (found.value != nullptr && found.source == kPropertyFromBuiltin)
            id = TextureID(static_cast<const BuiltinTextureValue*>(found.value)->texture);
        else if (found.value != nullptr)
        {
            TexEnv env;
            std::memcpy(&env, found.value, sizeof(env));
            // A slot of dimension 1 takes whatever texture the sheet holds. Otherwise a texture of
            // another dimension is refused: id stays 0 and the default for the slot's dimension is
            // used.
            if (slot.dimension == 1 || env.dimension == slot.dimension)
                id = env.texture;
        }
        srpBatcherTextureIds[i] = id != 0 ? id : GetDefaultTextureForDimension(slot.dimension);
    }
}

// Rebuilds the whole content in CPU memory and uploads it in one call, so no value of an earlier
// upload survives. A negative size leaves the current buffer untouched.
void SharedMaterialData::UploadSRPBatcherConstants(const ShaderBatchingData& batching, int32_t shaderID)
{
    const int32_t size = batching.perMaterialBufferSize;
    if (size < 0)
        return;
    alignas(16) uint8_t stackStaging[kStackStagingBytes];
    uint8_t* staging = size <= kStackStagingBytes ? stackStaging : static_cast<uint8_t*>(VISTREL_MALLOC_ALIGNED(MemLabelId::TempAlloc, size_t(size), 16));
    FillConstants(properties, batching, shaderID, staging);
    GfxDevice& device = *GetGfxDevice();
    // A buffer of the right size is reused. Otherwise the old one goes back first, which also
    // nulls the pointer, so without a pool the upload below is skipped.
    if (constantBuffer == nullptr || constantBuffer->GetDesc().size != uint64_t(size))
    {
        ReleaseConstantBuffer();
        if (RenderBufferManager* pool = GetRenderBufferManager())
            constantBuffer = pool->GetTempGfxBuffer(uint64_t(size), kConstantBufferTarget, 0);
    }
    if (constantBuffer != nullptr)
        device.UpdateBufferRange(constantBuffer, staging, size_t(size), 0, kGfxBufferUpdateDynamic);
    if (staging != stackStaging)
        VISTREL_FREE(MemLabelId::TempAlloc, staging);
}

void SharedMaterialData::ReleaseConstantBuffer()
{
    if (constantBuffer == nullptr)
        return;
    // The last holder of shared data may be a render job; the pool belongs to the main thread.
    if (RenderBufferManager* pool = GetRenderBufferManager())
    {
        if (IsMainThread())
            pool->ReleaseTempGfxBuffer(constantBuffer);
        else
            pool->ReleaseGfxBufferDeferred(constantBuffer);
    }
    // Cleared even when there is no pool, so a second call does nothing and the buffer is not
    // returned twice.
    constantBuffer = nullptr;
}

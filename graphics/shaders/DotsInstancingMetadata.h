#pragma once
// The DOTS instancing metadata a shader's programs declare in the three
// metadata constant buffers: which property each metadata constant describes,
// its type, count and where the constant sits.

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "core/utilities/OpenHashTable.h"
#include "graphics/shaders/FastPropertyName.h"

struct GpuProgramValueEntry;

struct DotsInstancingMetadataBuffer
{
    int32_t name = -1;
    int32_t index = -1;
    int32_t usedSize = 0;
};

enum DotsInstancingMetadataType : int32_t
{
    kDotsMetadataOther = 0,
    kDotsMetadataFloat = 1,
    kDotsMetadataHalf = 2,
    kDotsMetadataInt = 3,
    kDotsMetadataUInt = 5,
};

struct DotsInstancingMetadataEntry
{
    int32_t constantName = -1;
    FastPropertyName propertyName;
    int32_t bufferIndex = 0;
    int32_t offset = 0;
    int32_t count = 0;
    int32_t type = kDotsMetadataOther;
    int32_t reserved = 0;
};

class DotsInstancingMetadataBuilder
{
public:
    DotsInstancingMetadataBuilder();
    DotsInstancingMetadataBuilder(const DotsInstancingMetadataBuilder&) = delete;
    DotsInstancingMetadataBuilder& operator=(const DotsInstancingMetadataBuilder&) = delete;

    void Reset();
    // A member of a constant buffer; ignored unless `bufferIndex` is 0-2.
    void AddMetadataConstant(FastPropertyName buffer, const GpuProgramValueEntry& member, int32_t bufferIndex);
    // Exactly 3 buffers when any metadata buffer was met; entries by buffer, then offset.
    void Finish();

    const dynamic_array<DotsInstancingMetadataBuffer>& GetBuffers() const { return m_Buffers; }
    const dynamic_array<DotsInstancingMetadataEntry>& GetEntries() const { return m_Entries; }

private:
    // Values pack {buffer index, used size}.
    Int32PointerHashMap m_BufferMap;
    // Values are entry indices.
    Int32PointerHashMap m_ConstantMap;
    dynamic_array<DotsInstancingMetadataBuffer> m_Buffers;
    dynamic_array<DotsInstancingMetadataEntry> m_Entries;
};

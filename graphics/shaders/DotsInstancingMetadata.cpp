/*
 * Collects DOTS instancing metadata from constant-buffer members and turns it into two ordered
 * lists. An accepted member has its name parsed, extends the used size kept for its buffer in one
 * map, and adds an entry the first time its name is met. Finish then builds the buffer list from
 * that map, sorts the entries and empties both maps, so members must be added before it and the
 * lists read after it.
 */
#include "graphics/shaders/DotsInstancingMetadata.h"

#include <algorithm>
#include <cstdio>

#include "core/log/Log.h"
#include "graphics/shaders/GpuProgramParamBlock.h"

namespace
{
// Index 1 with 32 used bytes packs to 0x100000020, so both halves survive only where pointers have
// 64 bits.
void* PackBuffer(int32_t index, uint32_t usedSize)
{
    return reinterpret_cast<void*>(uintptr_t(uint64_t(uint32_t(index)) << 32 | usedSize));
}
int32_t BufferIndexOf(void* packed) { return int32_t(uint64_t(uintptr_t(packed)) >> 32); }
uint32_t UsedSizeOf(void* packed) { return uint32_t(uint64_t(uintptr_t(packed))); }

int32_t TypeCode(char letter)
{
    switch (letter)
    {
        case 'F': return kDotsMetadataFloat;
        case 'H': return kDotsMetadataHalf;
        case 'I': return kDotsMetadataInt;
        case 'U': return kDotsMetadataUInt;
        default: return kDotsMetadataOther;
    }
}
} // namespace

DotsInstancingMetadataBuilder::DotsInstancingMetadataBuilder()
    : m_BufferMap(MemLabelId::HashMap), m_ConstantMap(MemLabelId::HashMap), m_Buffers(MemLabelId::Shader), m_Entries(MemLabelId::Shader)
{
}

void DotsInstancingMetadataBuilder::Reset()
{
    m_BufferMap.clear();
    m_ConstantMap.clear();
    m_Buffers.clear();
    m_Entries.clear();
}

void DotsInstancingMetadataBuilder::AddMetadataConstant(FastPropertyName buffer, const GpuProgramValueEntry& member, int32_t bufferIndex)
{
    if (bufferIndex < 0)
        return;
    const char* name = member.name.GetName();
    char letter = 0;
    int32_t count = 0;
    char property[256] = {};
    // For "zeroza_DOTSInstancing_F16_Metadata_Color" the first pattern reads the underscore as the
    // letter and fails at F, so the second one yields F, 16 and "Color". Without that underscore
    // the first pattern matches and the property keeps its own: "_Color".
    if (std::sscanf(name, "zeroza_DOTSInstancing%c%d_Metadata%255s", &letter, &count, property) != 3 &&
        std::sscanf(name, "zeroza_DOTSInstancing_%c%d_Metadata_%255s", &letter, &count, property) != 3)
        count = 0;
    if (count <= 0)
    {
        LogFormat(kLogScriptingWarning | kLogNoStackTrace, "DOTS instancing metadata constant \"%s\" does not match expected format, ignoring.",
                  name);
        return;
    }
    void*& packed = m_BufferMap.find_or_add(buffer.index);
    if (packed == nullptr)
        packed = PackBuffer(bufferIndex, 0);
    // A metadata constant takes 4 bytes, so one at offset 12 raises the used size to 16; a lower
    // offset never shrinks it.
    const uint32_t end = uint32_t(member.offset) + 4;
    if (end > UsedSizeOf(packed))
        packed = PackBuffer(BufferIndexOf(packed), end);
    // A constant met again, for instance in another program, keeps its first entry.
    if (!m_ConstantMap.insert_unique(member.name.index, reinterpret_cast<void*>(uintptr_t(m_Entries.size()))).second)
        return;
    DotsInstancingMetadataEntry entry;
    entry.constantName = member.name.index;
    entry.propertyName.Init(property);
    // Taken from the map, so a buffer keeps the index it was first met with.
    entry.bufferIndex = BufferIndexOf(packed);
    entry.offset = member.offset;
    entry.count = count;
    entry.type = TypeCode(letter);
    m_Entries.push_back(entry);
}

void DotsInstancingMetadataBuilder::Finish()
{
    m_Buffers.clear();
    if (!m_BufferMap.empty())
    {
        m_Buffers.resize_initialized(3, DotsInstancingMetadataBuffer{});
        for (auto& slot : m_BufferMap)
        {
            const int32_t index = BufferIndexOf(slot.value);
            if (index >= 0 && index < 3)
                m_Buffers[size_t(index)] = {slot.key, index, int32_t(UsedSizeOf(slot.value))};
        }
        // Slots no buffer filled still report their own position, with name -1 and size 0.
        for (int32_t i = 0; i < 3; ++i)
            if (m_Buffers[size_t(i)].name < 0 || m_Buffers[size_t(i)].usedSize == 0)
                m_Buffers[size_t(i)].index = i;
    }
    std::stable_sort(m_Entries.begin(), m_Entries.end(), [](const DotsInstancingMetadataEntry& a, const DotsInstancingMetadataEntry& b) {
        return a.bufferIndex != b.bufferIndex ? a.bufferIndex < b.bufferIndex : a.offset < b.offset;
    });
    m_BufferMap.clear();
    m_ConstantMap.clear();
}

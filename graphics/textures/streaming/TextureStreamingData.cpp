/*
 * Packs streaming levels into bytes and maintains the record tables, the reference pool and the
 * per-batch results of mipmap streaming. Freed texture records and short pool blocks are recycled
 * through lists whose links live inside the freed slots, so a list head is only meaningful beside
 * the table it was copied with. Clone keeps the pool's layout, while Compacted rewrites the pool
 * and the renderers' indices into it. On the results side, Rebatch adapts the number of level
 * arrays and SizeForTextures their length.
 */
#include "graphics/textures/streaming/TextureStreamingData.h"

#include <algorithm>

#include "core/memory/MemoryManager.h"

int32_t ReadStreamingLevel(uint8_t field)
{
    // Sign-extends the low five bits: 15 stays 15, 16 becomes -16 and 31 becomes -1, the
    // no-request value.
    const int32_t value = field & 0x1f;
    return value >= 16 ? value - 32 : value;
}

void WriteStreamingLevel(uint8_t& field, int32_t level)
{
    // The upper three bits survive, among them the load-all flag in bit 5: writing 3 over 0x25
    // gives 0x23. A level of -1 is stored as 31, and levels outside -16..15 would wrap.
    field = static_cast<uint8_t>((field & 0xe0) | (static_cast<uint32_t>(level) & 0x1f));
}

uint8_t StreamingResultLevel(int32_t level)
{
    // Clamping comes before the cast, which would turn -1 into 255; here -1 gives 0 and 40 gives
    // 15.
    return static_cast<uint8_t>(std::clamp(level, 0, kStreamingHighestLevel));
}

int32_t StreamingLevelsLeft(int32_t levels, int32_t mipsStripped)
{
    const int64_t left = static_cast<int64_t>(levels) - mipsStripped;
    return static_cast<int32_t>(std::clamp<int64_t>(left, INT32_MIN, INT32_MAX));
}

int32_t StreamingBatchCount(int32_t rendererCount, int32_t renderersPerBatch)
{
    // A batch size of 0 would divide by zero below, so such sizes mean a single batch. With 512
    // per batch, 1000 renderers give 1511 / 512 = 2 batches, and 0 renderers still give 1.
    if (renderersPerBatch <= 0)
        return 1;
    // Rounded up in 64 bits: a batch size near the top of the int range would overflow the sum.
    return static_cast<int32_t>(std::max<int64_t>(1, (int64_t(rendererCount) + renderersPerBatch - 1) / renderersPerBatch));
}

TextureStreamingData::TextureStreamingData(MemLabelId memLabel)
    : ThreadSharedObject(memLabel), textures(memLabel), renderers(memLabel), references(memLabel), inUse(memLabel)
{
    // -1 marks an empty list, because 0 is a valid pool index; the array has no initializer of its
    // own.
    std::fill(std::begin(firstFreeBlock), std::end(firstFreeBlock), -1);
}

TextureStreamingData* TextureStreamingData::Create(MemLabelId label)
{
    return VISTREL_NEW(TextureStreamingData, label)(label);
}

void TextureStreamingData::CopyRecordTables(const TextureStreamingData& source)
{
    textures = source.textures;
    renderers = source.renderers;
    inUse = source.inUse;
    // The links of this list sit in the copied texture records, so head and table have to be
    // copied together.
    firstFreeRecord = source.firstFreeRecord;
    recordsInUse = source.recordsInUse;
}

TextureStreamingData* TextureStreamingData::Clone() const
{
    TextureStreamingData* copy = Create(GetMemoryLabel());
    copy->CopyRecordTables(*this);
    copy->references = references;
    // These heads index into the pool, and stay valid here because the pool was copied with its
    // layout unchanged.
    std::copy(std::begin(firstFreeBlock), std::end(firstFreeBlock), copy->firstFreeBlock);
    copy->referencesInUse = referencesInUse;
    copy->referencesFree = referencesFree;
    return copy;
}

int32_t TextureStreamingData::AddTextureRecord()
{
    int32_t index = firstFreeRecord;
    if (index >= 0)
    {
        // A free record keeps the next free index in its first size slot.
        firstFreeRecord = textures[index].levelSize[0];
        // Resetting the record wipes the link, so the list head has to be advanced first.
        textures[index] = StreamingTextureRecord();
    }
    else
    {
        // Both tables grow by one entry together, which keeps an index valid in `textures` valid
        // in `inUse` too.
        ReserveStreamingTable(textures, textures.size() + 1);
        ReserveStreamingTable(inUse, inUse.size() + 1);
        index = static_cast<int32_t>(textures.size());
        textures.push_back(StreamingTextureRecord());
        inUse.push_back(0);
    }
    inUse[index] = 1;
    ++recordsInUse;
    return index;
}

void TextureStreamingData::FreeTextureRecord(int32_t index)
{
    // The index must name a record in use: freeing one twice would link it to itself, and the list
    // would hand it out again and again.
    StreamingTextureRecord& record = textures[index];
    record.texelCount = -1.0f;
    record.levelSize[0] = firstFreeRecord;
    inUse[index] = 0;
    firstFreeRecord = index;
    --recordsInUse;
}

int32_t TextureStreamingData::AllocateReferences(uint32_t count)
{
    if (count == 0)
        return -1;
    referencesInUse += count;
    // One list per exact length from 1 to 31, so a recycled block never needs splitting. Longer
    // blocks always go to the end of the pool.
    if (count < 32 && firstFreeBlock[count] >= 0)
    {
        // A free block keeps the next free block of its length in its first entry.
        const int32_t first = firstFreeBlock[count];
        firstFreeBlock[count] = references[first].textureIndex;
        referencesFree -= count;
        return first;
    }
    ReserveStreamingTable(references, references.size() + count);
    const int32_t first = static_cast<int32_t>(references.size());
    // The new entries are uninitialized, and a recycled block still holds old ones, so the caller
    // has to write all `count` entries.
    references.resize_uninitialized(references.size() + count);
    return first;
}

void TextureStreamingData::ReleaseReferences(int32_t first, uint32_t count)
{
    // Accepts the -1 that AllocateReferences returns for an empty block.
    if (first < 0 || count == 0)
        return;
    referencesInUse -= count;
    referencesFree += count;
    // The count must equal the allocated length, which is not stored anywhere. Blocks of 32 or
    // more join no list; they only raise the free share until Compacted leaves them behind.
    if (count < 32)
    {
        references[first].textureIndex = firstFreeBlock[count];
        firstFreeBlock[count] = first;
    }
}

float TextureStreamingData::FreeReferenceShare() const
{
    return references.empty() ? 0.0f : static_cast<float>(referencesFree) / static_cast<float>(references.size());
}

TextureStreamingData* TextureStreamingData::Compacted() const
{
    TextureStreamingData* compact = Create(GetMemoryLabel());
    compact->CopyRecordTables(*this);
    // The live entry count is known up front, so the pool can be given its capacity before the
    // copying starts.
    compact->references.SetCapacity(static_cast<size_t>(referencesInUse));
    for (StreamingRendererRecord& renderer : compact->renderers)
    {
        const uint32_t count = renderer.ReferenceCount();
        const int32_t first = count == 0 ? -1 : static_cast<int32_t>(compact->references.size());
        for (uint32_t i = 0; i < count; ++i)
            compact->references.push_back(references[renderer.firstReference + i]);
        renderer.firstReference = first;
    }
    compact->referencesInUse = static_cast<int64_t>(compact->references.size());
    return compact;
}

TextureStreamingResults::TextureStreamingResults(MemLabelId memLabel)
    : ThreadSharedObject(memLabel), batchLevels(memLabel), importanceOrder(memLabel), textures(memLabel), requests(memLabel)
{
    // There is always at least one level array; Rebatch reads batchLevels[0] without checking.
    batchLevels.emplace_back(memLabel);
}

TextureStreamingResults* TextureStreamingResults::Create(MemLabelId label)
{
    return VISTREL_NEW(TextureStreamingResults, label)(label);
}

TextureStreamingResults* TextureStreamingResults::Trimmed() const
{
    TextureStreamingResults* copy = Create(GetMemoryLabel());
    copy->maxLevelReduction = maxLevelReduction;
    // The constructor has already added one array, which would shift each copied batch by one.
    copy->batchLevels.clear();
    for (const dynamic_array<StreamingLevelEntry>& levels : batchLevels)
        copy->batchLevels.emplace_back(levels);
    copy->importanceOrder = importanceOrder;
    copy->textures = textures;
    copy->requests = requests;
    copy->rendererCount = rendererCount;
    copy->renderersPerBatch = renderersPerBatch;
    copy->batchCount = batchCount;
    copy->requestCount = requestCount;
    return copy;
}

void TextureStreamingResults::Rebatch(int32_t renderers)
{
    rendererCount = renderers;
    const int32_t wanted = StreamingBatchCount(renderers, renderersPerBatch);
    if (wanted == batchCount && static_cast<int32_t>(batchLevels.size()) == wanted)
        return;
    // New arrays take their length from batch 0, so that all batches cover the same textures.
    const size_t textureCount = batchLevels[0].size();
    while (static_cast<int32_t>(batchLevels.size()) < wanted)
    {
        dynamic_array<StreamingLevelEntry>& added = batchLevels.emplace_back(GetMemoryLabel());
        added.resize_initialized(textureCount, StreamingLevelEntry {kStreamingFarDistance, maxLevelReduction}, true);
    }
    // Taken only after the growth loop, since adding arrays may move the existing ones and leave a
    // reference dangling.
    dynamic_array<StreamingLevelEntry>& merged = batchLevels[0];
    for (size_t b = 1; b < batchLevels.size(); ++b)
        for (size_t t = 0; t < textureCount && t < batchLevels[b].size(); ++t)
            if (batchLevels[b][t].level < merged[t].level)
                merged[t] = batchLevels[b][t];
    // Renderers may now fall into other batches, so each array starts from the overall minimum.
    // Levels 3 and 8 for a texture become 3 and 3, which keeps it at 3 until the batches are
    // evaluated again.
    for (size_t b = 1; b < batchLevels.size(); ++b)
        batchLevels[b] = merged;
    while (static_cast<int32_t>(batchLevels.size()) > wanted)
        batchLevels.pop_back();
    batchCount = wanted;
}

void TextureStreamingResults::SizeForTextures(int32_t textureCount, int32_t reduction)
{
    const size_t count = static_cast<size_t>(textureCount);
    const uint8_t level = static_cast<uint8_t>(reduction);
    for (dynamic_array<StreamingLevelEntry>& levels : batchLevels)
    {
        ReserveStreamingTable(levels, count);
        levels.resize_initialized(count, StreamingLevelEntry {kStreamingFarDistance, level}, false);
    }
    ReserveStreamingTable(textures, count);
    StreamingTextureResult fresh;
    fresh.calculatedLevel = fresh.desiredLevel = fresh.budgetLevel = level;
    textures.resize_initialized(count, fresh, false);
    ReserveStreamingTable(importanceOrder, count);
    // Left unset because SortByImportance writes each entry before sorting.
    importanceOrder.resize_uninitialized(count);
}
